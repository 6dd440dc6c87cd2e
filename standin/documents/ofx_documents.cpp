// The OFX request and response documents: the constructors that load a document from a file name or
// a stream (with or without load options, which hold no settings) and the save methods that write
// it under an OFX version or save options.
//
// The stand-in writes the document's object graph in its XML form (object_xml.h) under the header
// of the OFX version:
//   V2X (and the XML save format): the XML declaration, the processing instruction
//       <?OFX OFXHEADER="200" VERSION="220" SECURITY="NONE" OLDFILEUID="NONE" NEWFILEUID="NONE"?>,
//       then the root element, named by the document class (OfxRequestDocument or OfxResponseDocument);
//   V1X (and the SGML save format): the colon-separated OFX 1 header lines, a blank line, then the
//       same root element (the stand-in writes its body as XML, never as SGML).
// It reads either header. Anything else is an OfxException naming the file (or "stream"), the
// line and what was expected; the document is handed over only when it was read whole.
#include <cstring>

#include "document_io.h"
#include "object_xml.h"

namespace standin {

namespace {

constexpr const char* kOfxError = "Brelmo.Finance.Ofx.OfxException";
constexpr const char* kV2Instruction =
    "OFXHEADER=\"200\" VERSION=\"220\" SECURITY=\"NONE\" OLDFILEUID=\"NONE\" NEWFILEUID=\"NONE\"";
constexpr const char* kV1Header =
    "OFXHEADER:100\n"
    "DATA:OFXSGML\n"
    "VERSION:102\n"
    "SECURITY:NONE\n"
    "ENCODING:UTF-8\n"
    "CHARSET:NONE\n"
    "COMPRESSION:NONE\n"
    "OLDFILEUID:NONE\n"
    "NEWFILEUID:NONE\n"
    "\n";

enum class Header { V1, V2 };

const char* short_name(const char* full)
{
    const char* dot = std::strrchr(full, '.');
    return dot ? dot + 1 : full;
}

// ---- saving --------------------------------------------------------------------------------------

bool save(Instance& doc, const Arg& target, Header header)
{
    XmlDocPtr xml(xmlNewDoc(x("1.0")));
    xml->standalone = 0;
    xmlNode* root = xmlNewDocNode(xml.get(), nullptr, x(short_name(doc.cls->managed)), nullptr);
    xmlDocSetRootElement(xml.get(), root);
    XmlFault fault;
    if (!object_to_xml(doc, root, 1, fault)) {
        raise_managed("System.InvalidOperationException", "The OFX document cannot be saved: " + fault.what + ".");
        return false;
    }
    std::string text;
    if (header == Header::V2) {
        xmlAddPrevSibling(root, xmlNewDocPI(xml.get(), x("OFX"), x(kV2Instruction)));
        text = dump_xml(xml.get(), true);
    } else {
        text = kV1Header + dump_xml(xml.get(), false);
    }
    return write_document(place_of(target), text);
}

Outcome saved(bool ok)
{
    Outcome o;
    o.failed = !ok;
    return o;
}

Outcome save_version(const MemberSpec&, Instance* self, Arg* args, int)
{
    switch (args[1].value.number) {
    case 1:
        return saved(save(*self, args[0], Header::V1));
    case 2:
        return saved(save(*self, args[0], Header::V2));
    case 0:
        raise_managed("System.ArgumentException",
                      "The OFX version UNKOWN cannot be written; choose V1X or V2X. (Parameter 'ofxVersion')");
        return saved(false);
    default:
        raise_managed("System.ArgumentOutOfRangeException",
                      "The OFX version " + std::to_string(args[1].value.number) + " is not defined. (Parameter 'ofxVersion')");
        return saved(false);
    }
}

Outcome save_options(const MemberSpec&, Instance* self, Arg* args, int)
{
    int64_t format = 1;   // no options, or options whose format was never set: XML
    if (Instance* options = args[1].value.obj ? args[1].value.obj->as_instance() : nullptr) {
        if (const PropSpec* p = spec_prop(*options->cls, "SaveFormat"))
            format = options->value(p).number ? options->value(p).number : 1;
    }
    if (format == 1 || format == 2)
        return saved(save(*self, args[0], format == 1 ? Header::V2 : Header::V1));
    static const char* const names[] = {"XLSX", "PDF", "CSV"};
    std::string name = format >= 3 && format <= 5 ? names[format - 3] : std::to_string(format);
    raise_managed("System.NotSupportedException",
                  "OFX documents are saved as XML or SGML (an OFX 1 header over an XML body); the format " + name +
                      " is not written.");
    return saved(false);
}

// ---- loading -------------------------------------------------------------------------------------

struct Loading {
    const DocumentPlace& place;
    const std::string& data;

    bool fail(long line, const std::string& what)
    {
        raise_managed(kOfxError, located(place.origin, line, what));
        return false;
    }

    long line_at(size_t offset) const
    {
        long line = 1;
        for (size_t i = 0; i < offset && i < data.size(); ++i)
            line += data[i] == '\n';
        return line;
    }

    // The line from `at` without its line break; `at` moves past it (to npos after the last line).
    std::string next_line(size_t& at) const
    {
        size_t end = data.find('\n', at);
        std::string line = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end == std::string::npos ? end : end + 1;
        return line;
    }

    // Whether a line is an OFX 1 header line (NAME:VALUE of a known name), split into its parts.
    static bool header_line(const std::string& line, std::string& key, std::string& value)
    {
        static const char* const keys[] = {"OFXHEADER", "DATA",        "VERSION",    "SECURITY",  "ENCODING",
                                           "CHARSET",   "COMPRESSION", "OLDFILEUID", "NEWFILEUID"};
        size_t colon = line.find(':');
        key = line.substr(0, colon);
        value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (colon == std::string::npos)
            return false;
        for (const char* k : keys)
            if (key == k)
                return true;
        return false;
    }

    // The OFX 1 header lines from `at`; sets `body` to the offset after the blank line that ends
    // them and `encoding` to the body's encoding.
    bool v1_header(size_t at, size_t& body, const char*& encoding)
    {
        std::string charset = "NONE", coding = "UTF-8", key, value;
        bool data_seen = false, version_seen = false;
        for (int n = 0;; ++n) {
            if (data.find('\n', at) == std::string::npos)
                return fail(line_at(at), data.find('\r', at) == std::string::npos
                                             ? "the OFX header does not end with a blank line"
                                             : "the OFX header does not end with a blank line (its lines end with a "
                                               "CR alone; lines end with CR LF or LF)");
            long number = line_at(at);
            std::string line = next_line(at);
            if (line.empty()) {
                // A header line after the blank one means the blank line stands inside the header.
                size_t after = at;
                std::string following;
                while (after != std::string::npos && (following = next_line(after)).empty()) {
                }
                if (header_line(following, key, value))
                    return fail(number, "the OFX header holds a blank line before its " + key +
                                            " line; a blank line ends the header");
                if (!data_seen || !version_seen)
                    return fail(number, "the OFX header lacks its DATA or VERSION line");
                body = at;
                break;
            }
            if (!header_line(line, key, value))
                return fail(number, "expected an OFX header line (NAME:VALUE), found " + quoted(line));
            if (n == 0 && (key != "OFXHEADER" || value != "100"))
                return fail(number, "expected 'OFXHEADER:100', found " + quoted(line));
            if (key == "DATA" && value != "OFXSGML")
                return fail(number, "expected 'DATA:OFXSGML', found " + quoted(line));
            if (key == "VERSION" && (value.size() != 3 || value[0] != '1'))
                return fail(number, "expected an OFX 1 version (VERSION:102, ...), found " + quoted(line));
            data_seen = data_seen || key == "DATA";
            version_seen = version_seen || key == "VERSION";
            if (key == "ENCODING")
                coding = value;
            if (key == "CHARSET")
                charset = value;
        }
        if (coding == "USASCII" && charset == "1252")
            encoding = "WINDOWS-1252";
        else if (coding == "USASCII" && charset == "ISO-8859-1")
            encoding = "ISO-8859-1";
        else if (coding == "USASCII" || coding == "UTF-8" || coding == "UNICODE")
            encoding = "UTF-8";
        else
            return fail(line_at(body) - 1, "the OFX header names the encoding " + quoted(coding) + ", which is not read");
        return true;
    }

    // The OFX 2 processing instruction ahead of the root element.
    bool v2_instruction(xmlDoc* doc)
    {
        xmlNode* root = xmlDocGetRootElement(doc);
        for (xmlNode* n = doc->children; n && n != root; n = n->next) {
            if (n->type != XML_PI_NODE || std::strcmp(name_of(n), "OFX") != 0)
                continue;
            std::string content = n->content ? reinterpret_cast<const char*>(n->content) : "";
            if (content.find("OFXHEADER=\"200\"") == std::string::npos)
                return fail(xmlGetLineNo(n), "the OFX processing instruction does not say OFXHEADER=\"200\"");
            size_t v = content.find("VERSION=\"");
            if (v == std::string::npos || content.compare(v + 9, 1, "2") != 0)
                return fail(xmlGetLineNo(n), "the OFX processing instruction does not name an OFX 2 version");
            return true;
        }
        return fail(root ? xmlGetLineNo(root) : 1,
                    "expected the OFX processing instruction <?OFX OFXHEADER=\"200\" ...?> before the root element");
    }

    std::shared_ptr<Instance> document(const ClassSpec& cls)
    {
        size_t at = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (at < data.size() && std::strchr(" \t\r\n", data[at]))
            ++at;
        Header header = data.compare(at, 10, "OFXHEADER:") == 0 ? Header::V1 : Header::V2;
        bool utf16 = data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0;
        if (header == Header::V2 && !utf16 && data.compare(at, 1, "<") != 0) {
            fail(line_at(at), "expected an OFX header: the line OFXHEADER:100 or an XML declaration");
            return nullptr;
        }
        size_t body = 0;
        const char* encoding = nullptr;
        if (header == Header::V1 && !v1_header(at, body, encoding))
            return nullptr;
        // An OFX 1 body is parsed after as many blank lines as the header took, so that every line
        // number, the parser's own included, is the file's.
        std::string padded;
        if (header == Header::V1)
            padded.assign(static_cast<size_t>(line_at(body) - 1), '\n').append(data, body, std::string::npos);
        const std::string& text = header == Header::V1 ? padded : data;
        std::string error;
        XmlDocPtr xml = parse_xml(text.data(), text.size(), place.origin, encoding, error);
        if (!xml) {
            if (header == Header::V1)
                error += " (the body of an OFX 1 document is read as XML)";
            raise_managed(kOfxError, error);
            return nullptr;
        }
        if (header == Header::V2 && !v2_instruction(xml.get()))
            return nullptr;
        xmlNode* root = xmlDocGetRootElement(xml.get());
        const char* expected = short_name(cls.managed);
        if (!root || root->ns || std::strcmp(name_of(root), expected) != 0) {
            fail(root ? xmlGetLineNo(root) : 0, std::string("expected the root element <") + expected +
                                                              ">, found <" + (root ? name_of(root) : "") + ">");
            return nullptr;
        }
        XmlFault fault;
        auto doc = object_from_xml(root, cls, fault);
        if (!doc)
            fail(fault.line, fault.what);
        return doc;
    }
};

Outcome load(const MemberSpec& m, Instance*, Arg* args, int)
{
    Outcome o;
    o.failed = true;
    DocumentPlace place = place_of(args[0]);
    std::string data;
    if (!read_document(place, kOfxError, data))
        return o;
    Loading loading{place, data};
    auto doc = loading.document(*m.cls);
    if (doc) {
        o.failed = false;
        o.value.null = false;
        o.value.obj = doc;
    }
    return o;
}

struct Registrations {
    Registrations()
    {
        for (const char* name : {"OfxRequestDocument", "OfxResponseDocument"}) {
            std::string cls = std::string("Brelmo.Finance.Ofx.") + name + ".";
            for (const char* ctor : {"ctor_001_", "ctor_002_", "ctor_003_", "ctor_004_"})
                register_behaviour((cls + ctor + name).c_str(), &load);
            register_behaviour((cls + "call_000_Save").c_str(), &save_version);
            register_behaviour((cls + "call_001_Save").c_str(), &save_version);
            register_behaviour((cls + "call_002_Save").c_str(), &save_options);
            register_behaviour((cls + "call_003_Save").c_str(), &save_options);
        }
    }
} registrations;

}  // namespace

}  // namespace standin
