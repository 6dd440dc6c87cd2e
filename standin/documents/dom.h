// The stand-in's document object model: the classes of Brelmo.Finance.Xbrl.Dom (and the HTML,
// inline XBRL, instance and linkbase element classes) as views of a libxml2 tree.
//
// Ownership: a DomTree owns the xmlDoc and every node that was taken out of it (removed, replaced
// or made and not yet inserted); those are freed with the tree, never earlier, so the node of a
// wrapper stays valid while the wrapper lives. The wrapper of the document node owns the tree; the
// wrapper of any other node owns the document's wrapper. A node has at most one live wrapper, so
// the same node always answers the same managed object (managed equality is object identity).
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "members.h"

namespace standin {

struct DomNode;

struct DomTree {
    explicit DomTree(xmlDocPtr d) : doc(d) {}
    ~DomTree();
    DomTree(const DomTree&) = delete;
    DomTree& operator=(const DomTree&) = delete;

    xmlDocPtr doc;
    std::unordered_map<xmlNode*, std::weak_ptr<DomNode>> wrappers;
    std::unordered_set<xmlNode*> detached;   // nodes out of the tree, freed with it when still out
    uint64_t version = 0;                    // changes with every change made through the DOM
};

struct DomNode : Instance {
    DomNode(const ClassSpec& c, std::shared_ptr<DomTree> t, xmlNode* n, std::shared_ptr<DomNode> doc)
        : Instance(c), tree(std::move(t)), node(n), document(std::move(doc))
    {
    }
    ~DomNode() override;

    std::shared_ptr<DomTree> tree;
    xmlNode* node;                       // an xmlAttr for Attr, the xmlDoc for the document
    std::shared_ptr<DomNode> document;   // null for the document node itself
};

// The document node of a parsed or new xmlDoc, which the new tree owns from here on: an object of
// `cls` (Document or a class derived from it) made by `make`, which a part may give to build its
// own kind of DomNode.
using MakeDocument = std::shared_ptr<DomNode> (*)(const ClassSpec& cls, std::shared_ptr<DomTree> tree);
std::shared_ptr<DomNode> adopt_document(xmlDocPtr doc, const ClassSpec& cls, MakeDocument make = nullptr);

// The wrapper of a node of the tree that `any` belongs to (made on first use), or null.
std::shared_ptr<DomNode> wrap_node(const DomNode& any, xmlNode* n);

// The DOM object behind an instance, or null when it is a plain catalog object.
inline DomNode* dom_node(Instance* i)
{
    return dynamic_cast<DomNode*>(i);
}

// Notes a node that is out of the tree (removed, or made and not inserted): the tree frees it with
// itself if it is still out then.
void keep_detached(DomTree& t, xmlNode* n);

// The class of the wrapper of an element: the HTML classes for the XHTML namespace, and the
// inline XBRL, instance and linkbase element classes for theirs (dom_html.cpp).
const ClassSpec& element_class(const xmlNode* n);

constexpr const char* kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr const char* kInlineNs = "http://www.xbrl.org/2013/inlineXBRL";
constexpr const char* kInstanceNs = "http://www.xbrl.org/2003/instance";
constexpr const char* kLinkbaseNs = "http://www.xbrl.org/2003/linkbase";
constexpr const char* kXlinkNs = "http://www.w3.org/1999/xlink";

// A class the generated part registers (every name used here is one of the API's).
const ClassSpec& class_named(const char* managed);

// UTF-8 of libxml2 to managed text; managed text to UTF-8 that XML can carry (false after
// reporting an InvalidCharacterError for a lone surrogate or a character XML 1.0 excludes).
std::u16string u16(const xmlChar* s);
bool xml_text(const Value& v, std::string& out);

// Parses XML text; on failure reports a managed failure that names `what` and `origin` (a file
// name; empty for a stream), the line and column and what the parser expected, and answers null.
xmlDocPtr parse_xml(const std::string& text, const std::string& origin, const char* what);

// Why read_dom_text refused a text: the line (and column, or -1) and what was expected; `reported`
// when a managed failure was reported instead (the parser could not be made).
struct DomTextRefusal {
    long line = 0;
    long column = -1;
    std::string what;
    bool reported = false;
};

// The one way a DOM document's text is parsed, for parse_xml and for the check before a save: the
// same parser options and limits (no network, no DTD loaded, libxml2's nesting limit, the bound on
// what entity references stand for). Null when the text would not load, with `refusal` set.
xmlDocPtr read_dom_text(const std::string& text, const std::string& origin, DomTextRefusal& refusal);

// The largest document accepted, in bytes; standin_dom_document_limit changes it.
size_t dom_document_limit();

// True after reporting that a document of `size` bytes is over that limit (`what` and `origin` as
// for parse_xml); a file is measured before it is read.
bool dom_too_large(size_t size, const std::string& origin, const char* what);

// The depth of the deepest element at or below `top` (which counts as 1), found without recursion.
size_t element_depth(xmlNode* top);

// The tree as UTF-8 XML.
bool serialize(xmlDocPtr doc, std::string& out);

// Reports a DOM failure: kind names the DOM exception code ("HierarchyRequestError", ...).
void dom_error(const char* kind, const std::string& message);

// A new element of namespace `ns` with the qualified name prefix:name (prefix null: the prefix
// the root element binds to `ns`, else none), out of the tree until it is inserted.
std::shared_ptr<DomNode> create_element(const DomNode& doc, const char* ns, const Value& name, const Value& prefix);

}  // namespace standin
