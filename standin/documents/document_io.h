// What the stand-in's document classes share: the bytes of a document read from or written to a
// file name or stream argument, XML parsed by libxml2 with its first error kept for the message,
// and XML written by libxml2.
//
// Test control (ctypes): standin_document_limit(bytes) sets the largest document read (0: the
// default, 256 MiB) and answers the limit in force before.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "members.h"

namespace standin {

// The largest document the stand-in reads.
size_t document_limit();

// A document's source or target: a file name (Kind::Str) or a stream argument (Kind::Stream).
struct DocumentPlace {
    const Arg* arg;
    std::string origin;   // the file name, or "stream": how messages name the document
};
DocumentPlace place_of(const Arg& arg);

// The size of the regular file at `path`, taken before it is read so that a file over a limit is
// refused unread; 0 when there is no such file (reading it then says what is wrong).
size_t regular_file_size(const std::string& path);

// The path a file-name argument names, as UTF-8. False after a managed argument failure, before any
// file is touched, when the name is null, empty, or holds a null character or a lone surrogate,
// none of which a file name can carry; `parameter` names the argument in the message. Every load,
// save and export by file name goes through it, and so does the local cache folder.
bool file_path(const Arg& a, const char* parameter, std::string& path);

// Reads the whole document. False after a failure: a managed one of `exception_type` or of the
// file system reported, or the Python file's own error left pending (nothing is raised over it).
bool read_document(const DocumentPlace& place, const char* exception_type, std::string& data);

// Writes the document: a file name is written atomically, so a failed save leaves no file.
bool write_document(const DocumentPlace& place, const std::string& data);

// "<origin>:<line>: <what>", or "<origin>: <what>" without a line.
std::string located(const std::string& origin, long line, const std::string& what);

// Text of a document as a message quotes it: between single quotes, a backslash and the control
// characters escaped (\r, \n, \t, \xNN), so that what a terminal shows is what the file holds;
// cut after `most` bytes with "..." when longer.
std::string quoted(const std::string& text, size_t most = 80);

// The message of a libxml2 parser error, in the document's terms: without the trailing line break,
// and without the parser's advice to lift its limits (an option the stand-in never sets), a limit
// that was passed being named as such.
std::string parser_message(const xmlError* e, const char* otherwise);

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses XML text with libxml2: no network access, no DTD (a document that has one is refused), the
// parser's own limits on nesting and size. `encoding` forces the text's encoding (null: the
// document's declaration or byte order mark decides). Null after a failure, with `error` set to the
// located libxml2 message.
XmlDocPtr parse_xml(const char* text, size_t size, const std::string& origin, const char* encoding, std::string& error);

// The document as UTF-8 XML, indented, with the XML declaration (`declaration`) or as its root
// element alone.
std::string dump_xml(xmlDoc* doc, bool declaration);

// The XML name and text helpers: the text of an element that holds no elements (false when it
// does), an attribute's value (false when absent, or with no element; `ns` null: the attribute
// without a namespace) or `otherwise`, and whether text is all blanks.
bool element_text(xmlNode* element, std::string& out);
bool attribute(const xmlNode* element, const char* name, std::string& out, const char* ns = nullptr);
std::string attribute_or(const xmlNode* element, const char* name, const std::string& otherwise = std::string(),
                         const char* ns = nullptr);
bool is_blank(const xmlChar* text);
inline const char* name_of(const xmlNode* n)
{
    return reinterpret_cast<const char*>(n->name);
}
inline const xmlChar* x(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

// The first character of UTF-8 text that XML 1.0 cannot carry (a control character, a lone
// surrogate, U+FFFE or U+FFFF), or -1 when there is none.
long first_unwritable(const std::string& utf8, uint32_t* code_point);

}  // namespace standin
