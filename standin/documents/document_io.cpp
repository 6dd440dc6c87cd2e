/*
 * Moves whole documents between file or stream arguments and strings, and turns XML text into
 * libxml2 trees and back. A caller makes a DocumentPlace from its argument, fills a string through
 * read_document, and hands that string to parse_xml with the place's origin, so that messages name
 * the same source. Reading and writing report failures as managed errors or leave them to the file
 * and stream helpers, while parse_xml hands its message back in a string for the caller to raise.
 * The remaining functions read text and attributes out of a parsed tree and prepare document text
 * for messages or for writing.
 */
#include "document_io.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace standin {

namespace {

std::string with_size(size_t n)
{
    return std::to_string(n) + " bytes";
}

// True means the managed exception has already been raised, so a caller must just give up. A size
// equal to the limit passes: with the default of 268435456 bytes, 268435457 is the first size
// refused.
bool too_large(const DocumentPlace& place, size_t size, const char* exception_type)
{
    size_t limit = document_limit();
    if (size <= limit)
        return false;
    raise_managed(exception_type, located(place.origin, 0, "the document is " + with_size(size) +
                                                               "; documents over " + with_size(limit) +
                                                               " are refused"));
    return true;
}

}  // namespace

// The place keeps a pointer to the argument, not a copy, so the argument must outlive it. The name
// is not checked here; file_path does that when the document is read or written.
DocumentPlace place_of(const Arg& arg)
{
    DocumentPlace p{&arg, arg.kind == Kind::Str ? to_utf8(arg.value.text) : std::string("stream")};
    return p;
}

bool file_path(const Arg& a, const char* parameter, std::string& path)
{
    // Raises the exception and answers false, so that each check below can report and return in
    // one statement.
    auto refuse = [parameter](const char* type, const std::string& what) {
        raise_managed(type, what + " (Parameter '" + parameter + "')");
        return false;
    };
    // Null is tested before empty because the two raise different exception types.
    if (a.value.null)
        return refuse("System.ArgumentNullException", "Value cannot be null.");
    const std::u16string& name = a.value.text;
    if (name.empty())
        return refuse("System.ArgumentException", "The value cannot be an empty string.");
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c != 0 && (c < 0xD800 || c >= 0xE000))
            continue;
        // A high surrogate followed by a low one, such as D83D DE00, is stepped over as a whole;
        // otherwise its second half would be taken for a lone surrogate on the next turn. The
        // index reported below therefore counts UTF-16 units, not characters.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            ++i;   // a pair: one character beyond the BMP
            continue;
        }
        char what[32];
        if (c == 0)
            std::snprintf(what, sizeof what, "Null character");
        else
            std::snprintf(what, sizeof what, "Lone surrogate U+%04X", static_cast<unsigned>(c));
        return refuse("System.ArgumentException", what + std::string(" in path (at index ") + std::to_string(i) + ").");
    }
    path = to_utf8(name);
    return true;
}

// A pipe, a device or a directory also gives 0, so a result of 0 does not mean an empty file.
size_t regular_file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
}

bool read_document(const DocumentPlace& place, const char* exception_type, std::string& data)
{
    const Arg& a = *place.arg;
    if (a.kind == Kind::Str) {
        std::string path;
        if (!file_path(a, "fileName", path))
            return false;
        // Refuses an oversized regular file before its bytes are loaded into memory.
        if (too_large(place, regular_file_size(path), exception_type))
            return false;
        if (!read_file_arg(path, data))
            return false;
    } else if (!read_stream_arg(a.stream, data)) {
        return false;
    }
    // The size is checked again on the bytes actually read: a stream has no size beforehand,
    // regular_file_size gives 0 for anything but a regular file, and a file may grow between the
    // two steps.
    return !too_large(place, data.size(), exception_type);
}

bool write_document(const DocumentPlace& place, const std::string& data)
{
    const Arg& a = *place.arg;
    if (a.kind != Kind::Str)
        return write_stream_arg(a.stream, data);
    std::string path;
    // The short circuit matters: a refused name has already raised its exception, and nothing is
    // written.
    return file_path(a, "fileName", path) && write_file_arg(path, data);
}

std::string located(const std::string& origin, long line, const std::string& what)
{
    return line > 0 ? origin + ":" + std::to_string(line) + ": " + what : origin + ": " + what;
}

std::string quoted(const std::string& text, size_t most)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The cut waits for the first byte at or after `most` that starts a character, so slightly
        // more than `most` bytes may be kept: with 80, a three-byte character starting at byte 79
        // stays whole and the cut falls at 82. Escapes do not count, since `i` runs over the
        // input.
        if (i >= most && (c & 0xC0) != 0x80) {   // never inside a character
            out += "...";
            break;
        }
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out.append("\\x").append(1, hex[c >> 4]).append(1, hex[c & 15]);
        else
            out += static_cast<char>(c);
    }
    return out + "'";
}

std::string parser_message(const xmlError* e, const char* otherwise)
{
    std::string message = e && e->message ? e->message : otherwise;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    // Without an error record there are no limits to name, and the fallback text stands as it is.
    if (!e)
        return message;
    // libxml2 ends the messages of the limits it lifts under XML_PARSE_HUGE with that advice.
    if (message.compare(0, 29, "Excessive depth in document: ") == 0)
        return "the elements nest deeper than " + std::to_string(e->int1) + " levels, the most a document may nest";
    if (message.compare(0, 43, "xmlParseElementChildrenContentDecl : depth ") == 0)
        return "an element declaration nests " + std::to_string(e->int1) + " levels deep, deeper than a declaration may nest";
    if (message.find("xmlSAX2Characters: huge text node") != std::string::npos)
        return "a text is longer than the most a text may hold (" + std::to_string(XML_MAX_TEXT_LENGTH) + " bytes)";
    if (message == "Huge input lookup")
        return "the document holds a name or value longer than the parser reads";
    for (const char* advice : {" use XML_PARSE_HUGE option", ", use XML_PARSE_HUGE"}) {
        size_t at = message.find(advice);
        if (at != std::string::npos)
            message.erase(at, std::strlen(advice));
    }
    return message;
}

// The caller owns the returned tree, which stays valid after the parser context is freed. `error`
// is written on failure and left alone on success.
XmlDocPtr parse_xml(const char* text, size_t size, const std::string& origin, const char* encoding, std::string& error)
{
    xmlInitParser();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = located(origin, 0, "out of memory");
        return nullptr;
    }
    // NONET: no network access; NOERROR/NOWARNING: the parser reports nothing on its own, the error
    // it kept goes into the message; COMPACT: short texts kept in their nodes. No entity
    // substitution, no DTD loading.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
    XmlDocPtr doc(xmlCtxtReadMemory(ctxt, text, static_cast<int>(size), nullptr, encoding, options));
    if (!doc) {
        // The error record belongs to the context, so its text and line are copied into `error`
        // before the context is freed below.
        xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
        std::string message = parser_message(e, "the document is not well-formed XML");
        long line = e && e->line > 0 ? e->line : 0;
        error = located(origin, line, message);
    } else if (doc->intSubset || doc->extSubset) {
        // With no internal subset the line number comes back as -1, and located then leaves the
        // line out.
        error = located(origin, xmlGetLineNo(reinterpret_cast<xmlNode*>(doc->intSubset)),
                        "a document type declaration is not accepted");
        doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

std::string dump_xml(xmlDoc* doc, bool declaration)
{
    if (declaration) {
        xmlChar* mem = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
        // The bytes are copied out because the buffer belongs to libxml2 and must go back through
        // xmlFree; a failed dump leaves it null and gives an empty string.
        std::string out(reinterpret_cast<const char*>(mem), mem ? static_cast<size_t>(size) : 0);
        xmlFree(mem);
        return out;
    }
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, doc, xmlDocGetRootElement(doc), 0, 1);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    // Dumping a single node ends without a line break, unlike dumping a whole document, so one is
    // added.
    out += '\n';
    return out;
}

// Text and CDATA pieces are joined and comments or processing instructions skipped, so a<!--n-->b
// gives "ab". On false, `out` may hold the text gathered before the child element.
bool element_text(xmlNode* element, std::string& out)
{
    out.clear();
    for (xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += reinterpret_cast<const char*>(c->content);
        else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE)
            return false;
    }
    return true;
}

bool attribute(const xmlNode* element, const char* name, std::string& out, const char* ns)
{
    if (!element)
        return false;
    for (xmlAttr* a = element->properties; a; a = a->next) {
        // Without `ns`, an attribute that has a namespace is passed over even when its local name
        // matches; with `ns`, the URI is compared, not the prefix.
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0 ||
            (ns ? !a->ns || std::strcmp(reinterpret_cast<const char*>(a->ns->href), ns) != 0 : a->ns != nullptr))
            continue;
        xmlNode* v = a->children;
        if (v && !v->next && v->type == XML_TEXT_NODE) {   // the usual case: read in place
            out = reinterpret_cast<const char*>(v->content);
        } else {
            // An empty value has no child nodes and ends up here as an empty string, while a value
            // split over several nodes is joined. The joined string is libxml2's and is freed
            // after the copy.
            xmlChar* joined = xmlNodeListGetString(element->doc, v, 1);
            out = joined ? reinterpret_cast<const char*>(joined) : "";
            xmlFree(joined);
        }
        return true;
    }
    return false;
}

// An attribute that is present but empty gives the empty string, not `otherwise`.
std::string attribute_or(const xmlNode* element, const char* name, const std::string& otherwise, const char* ns)
{
    std::string v;
    return attribute(element, name, v, ns) ? v : otherwise;
}

// Null and empty text count as blank; the four characters tested are all that XML treats as white
// space.
bool is_blank(const xmlChar* text)
{
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// Returns a byte offset, not a character index, and sets `code_point` just when something is
// found. The lead byte gives the sequence length and the top bits, and each following byte adds
// six more: ED A0 80 goes from 0xD through 0x360 to 0xD800, a surrogate, and is reported.
long first_unwritable(const std::string& s, uint32_t* code_point)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            n = 2;
            cp = c & 0x1F;
        }
        // The bound on i + k keeps a sequence cut off by the end of the string from being read
        // past it.
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        bool bad = (cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || (cp >= 0xD800 && cp < 0xE000) ||
                   cp == 0xFFFE || cp == 0xFFFF;
        if (bad) {
            *code_point = cp;
            return static_cast<long>(i);
        }
        i += n;
    }
    return -1;
}

}  // namespace standin
