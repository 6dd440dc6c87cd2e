// The DOM classes over libxml2's tree: Node, Element, Attr, Document, the character data nodes
// and the three live collections. Every property reads the tree when it is read, and every change
// goes to the tree, which is what saving writes.
#include "dom.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "document_io.h"
#include "documents.h"
#include "generic_list.h"
#include "object_xml.h"

namespace standin {

namespace {

bool is_attr(const xmlNode* n)
{
    return n->type == XML_ATTRIBUTE_NODE;
}

bool is_document(const xmlNode* n)
{
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

// Whether the DOM shows the node's children: an entity reference's are its declaration's.
bool shows_children(const xmlNode* n)
{
    // An attribute's children in libxml2 are the text and reference nodes that make up its value,
    // so the child getters and the collections must pass this test before they follow n->children.
    return n->type != XML_ATTRIBUTE_NODE && n->type != XML_ENTITY_REF_NODE;
}

bool is_character_data(const xmlNode* n)
{
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
           n->type == XML_PI_NODE;
}

// libxml2 stores its strings as UTF-8 in unsigned char; this and x() only change the pointer type,
// so the result lives no longer than the string it came from.
const char* s(const xmlChar* x)
{
    return reinterpret_cast<const char*>(x);
}

const xmlChar* x(const std::string& str)
{
    return reinterpret_cast<const xmlChar*>(str.c_str());
}

// The name as written in markup: an element "item" whose namespace has the prefix "a" gives
// "a:item", and one in a default namespace gives "item". Only elements and attributes may be
// passed, because libxml2's other node structures need not have an ns field at this place.
std::string qualified_name(const xmlNode* n)
{
    std::string name = n->name ? s(n->name) : "";
    if (n->ns && n->ns->prefix)
        return std::string(s(n->ns->prefix)) + ":" + name;
    return name;
}

// The text of a node's content (freed here).
std::u16string content_of(const xmlNode* n)
{
    // xmlNodeGetContent allocates a new string in which the text of the descendants is joined and
    // entity references are expanded. It can be null, which u16 turns into an empty string, so the
    // result here does not tell missing content from empty content.
    xmlChar* c = xmlNodeGetContent(n);
    std::u16string t = u16(c);
    xmlFree(c);
    return t;
}

// This overload yields a value that is not null, even for an empty string; the xmlChar one below
// passes a null pointer on as a null value. Both return Handled so that a getter can end with a
// single return.
Access text(Value& out, const std::u16string& t)
{
    out.null = false;
    out.text = t;
    return Access::Handled;
}

Access text(Value& out, const xmlChar* t)
{
    out.null = !t;
    if (t)
        out.text = u16(t);
    return Access::Handled;
}

// Booleans travel this way as well, as 1 or 0.
Access number(Value& out, int64_t n)
{
    out.null = false;
    out.number = n;
    return Access::Handled;
}

Access object(Value& out, std::shared_ptr<Object> o)
{
    out.null = !o;
    out.obj = std::move(o);
    return Access::Handled;
}

// Each edit of the tree has to end here. The collections compare this counter with the one they
// last saw, so an edit that skipped it would leave them showing the old nodes.
void changed(DomNode& d)
{
    ++d.tree->version;
}

// ---- the live collections ----------------------------------------------------------------------

enum class Listing { Children, ChildElements, Attributes };

// A live list kept as a snapshot: refresh_items rebuilds the items when the tree's version differs
// from the one seen at the last build. The version belongs to the whole tree, so an edit anywhere
// in the document causes a rebuild on the next refresh, even if this owner's children did not
// change.
struct DomCollection : Instance {
    DomCollection(const ClassSpec& c, std::shared_ptr<DomNode> o, Listing l) : Instance(c), owner(std::move(o)), listing(l) {}
    void refresh_items() override
    {
        // The test of items is needed besides the version: seen starts at 0, so a new collection
        // on a tree whose version is also 0 would otherwise count as up to date and stay unfilled.
        if (items && seen == owner->tree->version)
            return;
        auto list = make_list(cls->element);
        xmlNode* n = owner->node;
        if (listing == Listing::Attributes) {
            // Only elements carry a properties list, so the type is checked before the field is
            // read and other nodes give an empty list. The cast works because xmlAttr begins with
            // the same fields as xmlNode, up to and including doc.
            for (xmlAttr* a = n->type == XML_ELEMENT_NODE ? n->properties : nullptr; a; a = a->next)
                list_append(list.get(), wrap_node(*owner, reinterpret_cast<xmlNode*>(a)));
        } else if (shows_children(n)) {
            // With ChildElements the text, comments and other nodes are passed over: for
            // "<a>x<b/>y</a>" Children lists three nodes and ChildElements one.
            for (xmlNode* c = n->children; c; c = c->next)
                if (listing == Listing::Children || c->type == XML_ELEMENT_NODE)
                    list_append(list.get(), wrap_node(*owner, c));
        }
        items = list;
        seen = owner->tree->version;
    }
    // Holds the wrapper, and through it the tree, so the collection can still be read after the
    // caller has dropped the node it was taken from.
    std::shared_ptr<DomNode> owner;
    Listing listing;
    uint64_t seen = 0;
};

std::shared_ptr<Object> collection(DomNode& owner, const char* cls, Listing l)
{
    // The getters have only a reference to the node, while the collection needs shared ownership;
    // wrap_node finds the live wrapper of the same node and returns its shared pointer.
    auto self = wrap_node(owner, owner.node);
    return std::make_shared<DomCollection>(class_named(cls), self, l);
}

// ---- Node --------------------------------------------------------------------------------------

uint16_t dom_type(const xmlNode* n)
{
    // libxml2 numbers its node types like the DOM for the common kinds (element 1, attribute 2,
    // text 3, comment 8, document 9), so those pass through unchanged. Its numbers for an HTML
    // document and a DTD lie outside the DOM's and are mapped to 9 and 10.
    switch (n->type) {
    case XML_HTML_DOCUMENT_NODE: return 9;
    case XML_DTD_NODE: return 10;
    case XML_DOCUMENT_FRAG_NODE: return 11;
    default: return static_cast<uint16_t>(n->type);
    }
}

Access node_name(DomNode& d, Value& out)
{
    xmlNode* n = d.node;
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return text(out, to_u16(qualified_name(n)));
    case XML_TEXT_NODE: return text(out, u"#text");
    case XML_CDATA_SECTION_NODE: return text(out, u"#cdata-section");
    case XML_COMMENT_NODE: return text(out, u"#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return text(out, u"#document");
    case XML_DOCUMENT_FRAG_NODE: return text(out, u"#document-fragment");
    // For a processing instruction libxml2 keeps the target in name, which is the node name the
    // DOM asks for; an entity reference gives the name of its entity.
    default: return text(out, n->name);
    }
}

// Opens a property accessor: it defines d, the wrapper, and n, its libxml2 node, and returns
// Declined from the accessor when the instance has no tree node behind it. The cast to void quiets
// the warning in accessors that use only d.
#define DOM_NODE()               \
    DomNode* d = dom_node(&self); \
    if (!d)                       \
        return Access::Declined;  \
    xmlNode* n = d->node;         \
    (void)n

Access get_node_type(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return number(out, dom_type(n));
}

Access get_node_name(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return node_name(*d, out);
}

// The parent of a node in the DOM's sense: none for the document, attributes and nodes out of the tree.
xmlNode* parent_of(const xmlNode* n)
{
    // libxml2 sets an attribute's parent to the element that carries it. The DOM shows no parent
    // for an attribute, so the pointer has to be hidden here rather than passed on.
    return is_attr(n) || is_document(n) ? nullptr : n->parent;
}

Access get_parent_node(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, wrap_node(*d, parent_of(n)));
}

Access get_parent_element(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    xmlNode* p = parent_of(n);
    return object(out, p && p->type == XML_ELEMENT_NODE ? wrap_node(*d, p) : nullptr);
}

Access get_base_uri(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // xmlNodeGetBase works out the base from the node and its ancestors and returns an allocated
    // string, or null when there is none. text copies it into the value, so it is freed only after
    // that call.
    xmlChar* base = xmlNodeGetBase(d->tree->doc, n);
    text(out, base);
    xmlFree(base);
    return Access::Handled;
}

Access get_owner_document(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // adopt_document builds its plain document wrapper with a null document pointer, so such a
    // document answers null here, as the DOM has it, and the nodes below it answer the document.
    return object(out, d->document);
}

Access get_child_nodes(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, collection(*d, "Brelmo.Finance.Xbrl.Dom.NodeList", Listing::Children));
}

Access get_child_elements(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, collection(*d, "Brelmo.Finance.Xbrl.Dom.ElementList", Listing::ChildElements));
}

Access get_attributes(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, collection(*d, "Brelmo.Finance.Xbrl.Dom.NamedNodeMap", Listing::Attributes));
}

Access get_node_value(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Elements, documents and the remaining kinds have no value of their own and answer null;
    // their text is reached through get_text_content.
    if (is_character_data(n) || is_attr(n))
        return text(out, content_of(n));
    out.null = true;
    return Access::Handled;
}

// Replaces the whole text of a node. All checks come before the write, so a refused text leaves
// the node and the tree version as they were. False means that an error has already been raised.
bool set_character_data(DomNode& d, const std::u16string& t)
{
    Value v;
    v.null = false;
    v.text = t;
    std::string utf;
    if (!xml_text(v, utf))
        return false;
    // A comment's text is written to the file without escaping, so it must not look like the end
    // of the comment: "a--b" is not allowed in XML, and "a-" would be written as "<!--a--->". Both
    // are refused here, while saving would only produce a file that cannot be read back.
    if (d.node->type == XML_COMMENT_NODE && (utf.find("--") != std::string::npos || (!utf.empty() && utf.back() == '-'))) {
        dom_error("InvalidCharacterError", "A comment cannot hold \"--\" or end with \"-\".");
        return false;
    }
    // The same holds for the other unescaped kinds: "?>" would close a processing instruction
    // early and "]]>" a CDATA section. Ordinary text has no such sequence, as its special
    // characters are escaped on writing, so end stays null.
    const char* end = d.node->type == XML_PI_NODE ? "?>" : d.node->type == XML_CDATA_SECTION_NODE ? "]]>" : nullptr;
    if (end && utf.find(end) != std::string::npos) {
        dom_error("InvalidCharacterError", std::string("The data cannot hold \"") + end + "\".");
        return false;
    }
    xmlNodeSetContent(d.node, x(utf));
    changed(d);
    return true;
}

Access set_node_value(Instance& self, const PropSpec&, const Value& in)
{
    DOM_NODE();
    if (!is_character_data(n) && !is_attr(n))
        return Access::Handled;   // no effect, as the DOM says
    return set_character_data(*d, in.null ? std::u16string() : in.text) ? Access::Handled : Access::Failed;
}

Access get_text_content(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Asked for its text, a document or document type answers null rather than the joined text of
    // what it holds.
    if (is_document(n) || n->type == XML_DTD_NODE) {
        out.null = true;
        return Access::Handled;
    }
    return text(out, content_of(n));
}

// Takes every child out of a node (they stay with the tree until it goes).
void detach_children(DomNode& d)
{
    // xmlUnlinkNode moves the parent's children pointer on to the next sibling, which is what ends
    // the loop. The nodes are kept rather than freed because a wrapper may still point at one of
    // them.
    while (xmlNode* c = d.node->children) {
        xmlUnlinkNode(c);
        keep_detached(*d.tree, c);
    }
}

// Links `child` (out of the tree) into `parent` before `ref` (null: at the end). The links are made
// here rather than by xmlAddChild, which merges adjacent text nodes and so frees nodes that a
// wrapper may hold.
void link_before(xmlNode* parent, xmlNode* child, xmlNode* ref)
{
    // Four neighbours can change. With children A and C, linking B before C sets B's prev to A and
    // its next to C, then A's next and C's prev to B; parent->children and parent->last move only
    // when B lands at an end. The child must be unlinked already and belong to the same xmlDoc, as
    // neither its old neighbours nor its doc pointer is touched here.
    child->parent = parent;
    xmlNode* prev = ref ? ref->prev : parent->last;
    child->prev = prev;
    child->next = ref;
    if (prev)
        prev->next = child;
    else
        parent->children = child;
    if (ref)
        ref->prev = child;
    else
        parent->last = child;
}

Access set_text_content(Instance& self, const PropSpec&, const Value& in)
{
    DOM_NODE();
    if (is_character_data(n))
        return set_character_data(*d, in.null ? std::u16string() : in.text) ? Access::Handled : Access::Failed;
    // Other kinds of node, such as a document or an entity reference, take no text content and are
    // left alone; the call still counts as handled.
    if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_FRAG_NODE)
        return Access::Handled;   // no effect on the document
    std::string utf;
    if (!xml_text(in, utf))
        return Access::Failed;
    // The new text was checked above, before the children go, so a refused text leaves the old
    // content in place.
    detach_children(*d);
    // Empty text adds no node at all, so afterwards the element has no children rather than one
    // empty text node. xmlNewDocText takes the text literally: "a&b" is stored as those three
    // characters and escaped when written.
    if (!utf.empty())
        link_before(n, xmlNewDocText(d->tree->doc, x(utf)), nullptr);
    changed(*d);
    return Access::Handled;
}

Access get_local_name(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    if (n->type == XML_ELEMENT_NODE || is_attr(n))
        return text(out, n->name);
    out.null = true;
    return Access::Handled;
}

Access get_prefix(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // The type is tested before n->ns is read, because only elements and attributes are sure to
    // have that field. A node without a namespace, or in a default namespace, answers null.
    return text(out, (n->type == XML_ELEMENT_NODE || is_attr(n)) && n->ns ? n->ns->prefix : nullptr);
}

Access get_namespace_uri(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return text(out, (n->type == XML_ELEMENT_NODE || is_attr(n)) && n->ns ? n->ns->href : nullptr);
}

// The namespace that binds `prefix` (null: the default namespace) to `href` at an element: the one
// in scope, or a new declaration on the element when the prefix is free there (a prefix bound to
// another namespace is refused rather than redeclared, which would change the names below it; so
// is a new default namespace, which would take in the element's unprefixed descendants). Null
// after reporting a NamespaceError.
xmlNsPtr bind_namespace(DomNode& d, xmlNode* element, const std::string* prefix, const xmlChar* href)
{
    const xmlChar* p = prefix ? x(*prefix) : nullptr;
    // xmlSearchNs climbs from the element through its ancestors, so the declaration found may sit
    // higher up. Example: with "a" bound to "urn:1" above, asking for "a" with "urn:1" returns
    // that declaration, "a" with "urn:2" is refused, and an unused "b" is declared on the element
    // itself.
    xmlNsPtr found = xmlSearchNs(d.tree->doc, element, p);
    if (found && xmlStrEqual(found->href, href))
        return found;
    if (found || !p) {
        dom_error("NamespaceError", std::string(p ? "The prefix '" + std::string(s(p)) + "' is" : "The default namespace is") +
                                        " bound to another namespace here.");
        return nullptr;
    }
    return xmlNewNs(element, href, p);
}

Access set_prefix(Instance& self, const PropSpec&, const Value& in)
{
    DOM_NODE();
    if (n->type != XML_ELEMENT_NODE)
        return Access::Handled;   // no effect on other nodes
    // A prefix is only a shorthand for a namespace, so an element in no namespace has nothing that
    // a prefix could stand for.
    if (!n->ns) {
        dom_error("NamespaceError", "The element has no namespace, so it can have no prefix.");
        return Access::Failed;
    }
    std::string prefix;
    if (!in.null && !xml_text(in, prefix))
        return Access::Failed;
    // Null and the empty string both ask for no prefix, which then needs the element's namespace
    // to be the default one in scope already; bind_namespace refuses otherwise.
    bool none = in.null || prefix.empty();
    if ((!none && xmlValidateNCName(x(prefix), 0) != 0) || reserved_binding(none ? std::string() : prefix, s(n->ns->href))) {
        dom_error("NamespaceError", "'" + prefix + "' cannot be the prefix of this element.");
        return Access::Failed;
    }
    xmlChar* href = xmlStrdup(n->ns->href);
    xmlNsPtr ns = bind_namespace(*d, n, none ? nullptr : &prefix, href);
    xmlFree(href);
    if (!ns)
        return Access::Failed;
    // Only this element is pointed at the other declaration. The old one stays where it was
    // declared, so attributes and descendants that use the former prefix keep their names.
    n->ns = ns;
    changed(*d);
    return Access::Handled;
}

Access get_has_child_nodes(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Uses the same rule as the child getters, so an attribute answers false although its value is
    // stored as child nodes in libxml2.
    return number(out, shows_children(n) && n->children ? 1 : 0);
}

Access get_previous_sibling(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // In libxml2 the attributes of an element are chained through prev and next, which the DOM
    // does not treat as siblings; without this test an attribute would answer its neighbour in the
    // list.
    return object(out, is_attr(n) || is_document(n) ? nullptr : wrap_node(*d, n->prev));
}

Access get_next_sibling(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, is_attr(n) || is_document(n) ? nullptr : wrap_node(*d, n->next));
}

Access get_first_child(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // wrap_node answers null for a null pointer, so a node without children needs no case of its
    // own. For a document, the first child can be its document type or a comment rather than the
    // document element.
    return object(out, shows_children(n) ? wrap_node(*d, n->children) : nullptr);
}

Access get_last_child(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, shows_children(n) ? wrap_node(*d, n->last) : nullptr);
}

// ---- Document ----------------------------------------------------------------------------------

Access get_character_set(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // The encoding recorded on the document, usually from its XML declaration, with UTF-8 when
    // none is recorded. It does not steer writing: serialize writes UTF-8 whatever this says.
    return text(out, d->tree->doc->encoding ? u16(d->tree->doc->encoding) : std::u16string(u"UTF-8"));
}

Access get_content_type(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Decided from the namespace of the root on each read, so replacing the document element can
    // change the answer. A document without a root counts as plain XML.
    xmlNode* root = xmlDocGetRootElement(d->tree->doc);
    bool xhtml = root && root->ns && xmlStrEqual(root->ns->href, BAD_CAST kXhtmlNs);
    return text(out, xhtml ? u"application/xhtml+xml" : u"application/xml");
}

Access get_document_element(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return object(out, wrap_node(*d, xmlDocGetRootElement(d->tree->doc)));
}

Access get_document_uri(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return text(out, d->tree->doc->URL);
}

// ---- Attr --------------------------------------------------------------------------------------

Access get_attr_value(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return text(out, content_of(n));
}

// Sets the value of an attribute, whether it sits on an element or is still loose. False means
// that the text was refused, with the error raised and the old value kept.
bool set_attribute_value(DomNode& d, xmlAttr* a, const Value& in)
{
    std::string v;
    if (!xml_text(in, v))
        return false;
    if (a->parent) {
        // xmlSetNsProp finds the attribute by namespace and local name and changes its value in
        // place, so the xmlAttr and a wrapper that points at it stay valid. The value is taken
        // literally, with no entity references read from it.
        xmlSetNsProp(a->parent, a->ns, a->name, x(v));
    } else {
        // an attribute out of the tree: its value is its one text child
        xmlFreeNodeList(a->children);
        // Both children and last must point at the one text node, and that node back at the
        // attribute, since libxml2 reads and frees the value through these links. The old value
        // nodes can be freed at once because the child getters and collections do not hand out an
        // attribute's children.
        a->children = a->last = xmlNewDocText(d.tree->doc, x(v));
        a->children->parent = reinterpret_cast<xmlNode*>(a);
    }
    changed(d);
    return true;
}

Access set_attr_value(Instance& self, const PropSpec&, const Value& in)
{
    DOM_NODE();
    return set_attribute_value(*d, reinterpret_cast<xmlAttr*>(n), in) ? Access::Handled : Access::Failed;
}

Access get_is_id(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Three things make an attribute an ID: being id in the XML namespace (xml:id), being a plain
    // id in no namespace, or having been typed as an ID by libxml2, for instance from a
    // declaration in the document.
    bool xml_id = n->ns && xmlStrEqual(n->ns->href, BAD_CAST kXmlNs) && xmlStrEqual(n->name, BAD_CAST "id");
    bool html_id = !n->ns && xmlStrEqual(n->name, BAD_CAST "id");
    return number(out, xml_id || html_id || reinterpret_cast<xmlAttr*>(n)->atype == XML_ATTRIBUTE_ID ? 1 : 0);
}

Access get_specified(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    return number(out, 1);   // no attribute of the tree comes from a declared default
}

// ---- CharacterData -----------------------------------------------------------------------------

Access get_length(Instance& self, const PropSpec&, Value& out)
{
    DOM_NODE();
    // Counted in UTF-16 units, the unit of the offsets in the editing methods too: a character
    // beyond U+FFFF, such as U+1F600, counts as 2.
    return number(out, static_cast<int64_t>(content_of(n).size()));
}

// Ties a property, named by its owner class and its own name, to the functions that compute it.
struct Registration {
    const char* owner;
    const char* prop;
    // The getter and then the setter; a null setter means that no write function is offered for
    // the property.
    ComputedProperty access;
};

// The names are matched as strings, so a misspelt one still compiles. Note that Attr spells its
// property "NamespaceUri" where Node and Element have "NamespaceURI". Several accessors serve more
// than one class, and Attr registers Prefix without a setter while Node and Element take
// set_prefix.
const Registration kProperties[] = {
    {"Brelmo.Finance.Xbrl.Dom.Node", "NodeType", {get_node_type, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "ParentNode", {get_parent_node, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "BaseURI", {get_base_uri, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "OwnerDocument", {get_owner_document, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "ChildNodes", {get_child_nodes, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "NodeName", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "NodeValue", {get_node_value, set_node_value}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "TextContent", {get_text_content, set_text_content}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "LocalName", {get_local_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "Prefix", {get_prefix, set_prefix}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "NamespaceURI", {get_namespace_uri, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "HasChildNodes", {get_has_child_nodes, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "PreviousSibling", {get_previous_sibling, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "NextSibling", {get_next_sibling, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "FirstChild", {get_first_child, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Node", "LastChild", {get_last_child, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "Attributes", {get_attributes, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "Prefix", {get_prefix, set_prefix}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "LocalName", {get_local_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "ParentElement", {get_parent_element, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "NamespaceURI", {get_namespace_uri, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "NodeName", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "ChildElements", {get_child_elements, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Element", "TextContent", {get_text_content, set_text_content}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "NodeName", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "CharacterSet", {get_character_set, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "ContentType", {get_content_type, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "DocumentElement", {get_document_element, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "DocumentURI", {get_document_uri, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Document", "ChildElements", {get_child_elements, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "Prefix", {get_prefix, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "LocalName", {get_local_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "NamespaceUri", {get_namespace_uri, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "Value", {get_attr_value, set_attr_value}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "IsId", {get_is_id, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "Specified", {get_specified, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Attr", "Name", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData", "Length", {get_length, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData", "Data", {get_node_value, set_node_value}},
    {"Brelmo.Finance.Xbrl.Dom.Comment", "NodeName", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.Text", "NodeName", {get_node_name, nullptr}},
    {"Brelmo.Finance.Xbrl.Dom.ProcessingInstruction", "NodeName", {get_node_name, nullptr}},
};

// The constructor of the single object declared with this type does the registering during static
// initialisation, so there is no function to call. kProperties stands above it in the same source
// and is therefore ready when the loop runs.
struct RegisterProperties {
    RegisterProperties()
    {
        for (const Registration& r : kProperties)
            register_computed(r.owner, r.prop, r.access);
    }
} register_properties;

// ---- members -----------------------------------------------------------------------------------

Outcome declined()
{
    // For an instance with no tree node or collection of this kind behind it. It differs from
    // failed(), which the methods return once an error has been raised.
    Outcome o;
    o.declined = true;
    return o;
}

Outcome none()
{
    return Outcome();
}

Outcome answer_text(Value v)
{
    Outcome o;
    o.value = std::move(v);
    return o;
}

Outcome answer_bool(bool b)
{
    // A bool is carried in the number field, and null must be cleared for it to count as a value.
    Outcome o;
    o.value.null = false;
    o.value.number = b ? 1 : 0;
    return o;
}

// The node argument of a tree edit: a node of the same document. Null after reporting.
DomNode* node_argument(DomNode& self, const Arg& a, const char* name)
{
    // The checks go from null, to not being a tree node, to belonging to another tree, and the
    // first that fails raises its error, so a caller only has to test for null. Attributes are
    // turned away too: they join an element through set_named, not as children.
    if (!a.value.obj) {
        raise_managed("System.ArgumentNullException", std::string("Value cannot be null. (Parameter '") + name + "')");
        return nullptr;
    }
    Instance* i = a.value.obj->as_instance();
    DomNode* d = i ? dom_node(i) : nullptr;
    if (!d || is_attr(d->node)) {
        dom_error("HierarchyRequestError", "The object is not a node of a document tree.");
        return nullptr;
    }
    // Being in the same tree is what lets the edits below move nodes by changing links alone: doc
    // pointers, and names kept in the document's dictionary, stay right. Nodes that are detached
    // but still kept by this tree pass.
    if (d->tree != self.tree) {
        dom_error("WrongDocumentError", "The node belongs to another document.");
        return nullptr;
    }
    return d;
}

bool is_inclusive_ancestor(const xmlNode* a, const xmlNode* n)
{
    // The walk starts at n itself, so a node counts as its own ancestor and appending a node to
    // itself is caught as well.
    for (; n; n = n->parent)
        if (n == a)
            return true;
    return false;
}

// Whether `child` may go into `parent` (replacing `old`, or null); reports why not.
bool may_insert(DomNode& parent, DomNode& child, const xmlNode* old)
{
    // Checks in turn the kind of parent, the kind of child, whether a cycle would arise, and the
    // extra rules of a document. Nothing is changed here, so callers run it before they unlink
    // anything.
    xmlNode* p = parent.node;
    xmlNode* c = child.node;
    if (p->type != XML_ELEMENT_NODE && !is_document(p) && p->type != XML_DOCUMENT_FRAG_NODE) {
        dom_error("HierarchyRequestError", "This kind of node cannot have children.");
        return false;
    }
    if (is_document(c) || c->type == XML_DTD_NODE || c->type == XML_ENTITY_DECL) {
        dom_error("HierarchyRequestError", "This kind of node cannot be inserted.");
        return false;
    }
    // Without this check the links would form a ring cut off from the document, and walks up the
    // parents or down the children would not end.
    if (is_inclusive_ancestor(c, p)) {
        dom_error("HierarchyRequestError", "A node cannot be inserted into itself or into one of its descendants.");
        return false;
    }
    if (is_document(p)) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) {
            dom_error("HierarchyRequestError", "The document cannot hold text.");
            return false;
        }
        if (c->type == XML_ELEMENT_NODE) {
            xmlNode* root = xmlDocGetRootElement(parent.tree->doc);
            // A document has one root element. An existing root is no obstacle when it is the node
            // being replaced, or when it is the child itself, as when the root is appended again
            // to move it behind a trailing comment.
            if (root && root != old && root != c) {
                dom_error("HierarchyRequestError", "The document already has a document element.");
                return false;
            }
        }
    }
    return true;
}

// Takes a node out of wherever it is (in the tree or out of it) to be inserted.
void take_out(DomNode& child)
{
    // A node kept at the top of a detached subtree has no parent and needs no unlinking. Taking it
    // off the detached list hands it back to the tree, which then frees it along with its new
    // parent; erasing a node that is not listed does nothing.
    if (child.node->parent)
        xmlUnlinkNode(child.node);
    child.tree->detached.erase(child.node);
}

void insert(DomNode& parent, DomNode& child, xmlNode* ref)
{
    // Must come before the linking. With children A and B, appending A first leaves only B, so
    // parent->last is B and the order becomes B, A; linking first would overwrite A's own links
    // while its old neighbours still pointed at it.
    take_out(child);
    link_before(parent.node, child.node, ref);
    if (child.node->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(parent.tree->doc, child.node);   // declares what the node's new place lacks
    changed(parent);
}

Outcome append_child(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomNode* p = dom_node(self);
    if (!p)
        return declined();
    DomNode* c = node_argument(*p, args[0], "node");
    // Everything is checked before insert touches the tree, so a refused node stays where it was.
    // On success the object passed in is itself the answer.
    if (!c || !may_insert(*p, *c, nullptr))
        return failed();
    insert(*p, *c, nullptr);
    return answer(args[0].value.obj);
}

Outcome remove_child(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomNode* p = dom_node(self);
    if (!p)
        return declined();
    DomNode* c = node_argument(*p, args[0], "node");
    if (!c)
        return failed();
    // Only a direct child can be removed; a deeper descendant or a node elsewhere in the document
    // raises NotFoundError.
    if (c->node->parent != p->node) {
        dom_error("NotFoundError", "The node is not a child of this node.");
        return failed();
    }
    // The node is unlinked, not freed: its wrapper remains usable and it can be inserted again.
    // Until then the tree's detached list owns it.
    xmlUnlinkNode(c->node);
    keep_detached(*p->tree, c->node);
    changed(*p);
    return none();
}

// replace_child(node, child): `node` takes the place of the child `child`, which is answered.
Outcome replace_child(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomNode* p = dom_node(self);
    if (!p)
        return declined();
    DomNode* fresh = node_argument(*p, args[0], "node");
    // The second argument is looked at only when the first was accepted, so a call raises one
    // error at most.
    DomNode* old = fresh ? node_argument(*p, args[1], "child") : nullptr;
    if (!old)
        return failed();
    if (old->node->parent != p->node) {
        dom_error("NotFoundError", "The node to replace is not a child of this node.");
        return failed();
    }
    // Replacing a child by itself leaves the tree and its version alone. Without this test
    // take_out would unlink the very node that link_before then uses as its reference.
    if (fresh != old) {
        if (!may_insert(*p, *fresh, old->node))
            return failed();
        take_out(*fresh);
        // The new node goes in before the old one, which is then unlinked, so the position needs
        // no separate record. With children A, B, C and C replacing A: taking C out leaves A, B,
        // linking gives C, A, B, and unlinking A gives C, B.
        link_before(p->node, fresh->node, old->node);
        if (fresh->node->type == XML_ELEMENT_NODE)
            xmlReconciliateNs(p->tree->doc, fresh->node);
        xmlUnlinkNode(old->node);
        keep_detached(*p->tree, old->node);
        changed(*p);
    }
    return answer(args[1].value.obj);
}

// ---- Element's attributes ----------------------------------------------------------------------

bool string_arg(const Arg& a, std::string& out)
{
    // A null argument is read as the empty string and accepted. Text that XML cannot carry returns
    // false, with the error raised by xml_text.
    out.clear();
    return a.value.null || xml_text(a.value, out);
}

xmlAttr* attribute_named(xmlNode* e, const std::string& qname)
{
    // Compares the spelling, prefix included, and so misses an attribute of the same namespace
    // under another prefix; attribute_ns finds that one. The properties of other node kinds are
    // not read.
    for (xmlAttr* a = e->type == XML_ELEMENT_NODE ? e->properties : nullptr; a; a = a->next)
        if (qualified_name(reinterpret_cast<xmlNode*>(a)) == qname)
            return a;
    return nullptr;
}

xmlAttr* attribute_ns(xmlNode* e, const Arg& ns, const std::string& local)
{
    std::string href;
    // A null namespace and an empty one both end as the empty href, which matches only attributes
    // in no namespace. The prefix plays no part in this lookup.
    if (!ns.value.null)
        href = to_utf8(ns.value.text);
    for (xmlAttr* a = e->type == XML_ELEMENT_NODE ? e->properties : nullptr; a; a = a->next) {
        const char* h = a->ns ? s(a->ns->href) : "";
        if (href == h && local == s(a->name))
            return a;
    }
    return nullptr;
}

Value attribute_value(xmlAttr* a)
{
    Value v;
    v.null = false;
    if (a)
        v.text = content_of(reinterpret_cast<xmlNode*>(a));
    return v;   // the empty string for an absent attribute, as the DOM answers
}

// Opens an element method and defines e. An instance with no tree node is declined, while a tree
// node of another kind raises InvalidStateError, so the lines after it may use e->node as an
// element.
#define ELEMENT_SELF()                                   \
    DomNode* e = dom_node(self);                         \
    if (!e)                                              \
        return declined();                               \
    if (e->node->type != XML_ELEMENT_NODE) {             \
        dom_error("InvalidStateError", "The node is not an element."); \
        return failed();                                 \
    }

Outcome get_attribute(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    return answer_text(attribute_value(attribute_named(e->node, to_utf8(args[0].value.text))));
}

Outcome get_attribute_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    return answer_text(attribute_value(attribute_ns(e->node, args[0], to_utf8(args[1].value.text))));
}

Outcome has_attribute(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    // Tells an absent attribute from an empty one, which get_attribute cannot do because it
    // answers the empty string for both.
    return answer_bool(attribute_named(e->node, to_utf8(args[0].value.text)) != nullptr);
}

Outcome has_attribute_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    return answer_bool(attribute_ns(e->node, args[0], to_utf8(args[1].value.text)) != nullptr);
}

bool valid_name(const std::string& qname, bool qualified)
{
    if (qname.empty())
        return false;
    // libxml2's validators return 0 for a valid name, and the second argument 0 means that
    // surrounding blanks are not tolerated. The plain check lets colons stand anywhere a name
    // allows them, while the qualified one accepts at most one, between two names.
    return (qualified ? xmlValidateQName(x(qname), 0) : xmlValidateName(x(qname), 0)) == 0;
}

Outcome set_attribute(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    std::string name, value;
    if (!string_arg(args[0], name) || !string_arg(args[1], value))
        return failed();
    // The two checks differ only in the error they raise: "1a" is no name at all and gives
    // InvalidCharacterError, while "a:b:c" is a name but not a qualified one and gives
    // NamespaceError.
    if (!valid_name(name, false)) {
        dom_error("InvalidCharacterError", "'" + name + "' is not an attribute name.");
        return failed();
    }
    if (!valid_name(name, true)) {   // "a:b:c", ":a", "a:": names that XML with namespaces cannot read
        dom_error("NamespaceError", "'" + name + "' is not a qualified name.");
        return failed();
    }
    size_t colon = name.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    if (name == "xmlns" || prefix == "xmlns") {
        dom_error("NamespaceError", "Namespaces are declared by set_attribute_ns, not as attributes.");
        return failed();
    }
    // For a prefix that it cannot find, xmlSetProp would make an attribute in no namespace whose
    // local name holds the colon. So the prefix must be declared in scope, unless an attribute of
    // that exact name is already there to be updated.
    if (!prefix.empty() && !attribute_named(e->node, name) && !xmlSearchNs(e->tree->doc, e->node, x(prefix))) {
        dom_error("NamespaceError", "The prefix '" + prefix + "' is not declared here; set_attribute_ns names the namespace.");
        return failed();
    }
    // An existing attribute is addressed by its own namespace and local name, so its value changes
    // in place instead of a second attribute being added.
    if (xmlAttr* a = attribute_named(e->node, name))
        xmlSetNsProp(e->node, a->ns, a->name, x(value));
    else
        xmlSetProp(e->node, x(name), x(value));
    changed(*e);
    return none();
}

// Splits a qualified name checked by xmlValidateQName.
void split_qname(const std::string& qname, std::string& prefix, std::string& local)
{
    // "a:item" gives the prefix "a" and the local name "item"; "item" gives an empty prefix and
    // itself.
    size_t colon = qname.find(':');
    prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    local = colon == std::string::npos ? qname : qname.substr(colon + 1);
}

Outcome set_attribute_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    std::string ns, qname, value;
    if (!string_arg(args[0], ns) || !string_arg(args[1], qname) || !string_arg(args[2], value))
        return failed();
    if (!valid_name(qname, true)) {
        dom_error("InvalidCharacterError", "'" + qname + "' is not a qualified name.");
        return failed();
    }
    std::string prefix, local;
    split_qname(qname, prefix, local);
    // Refuses a prefix without a namespace, names and namespaces reserved for declarations, and
    // wrong uses of xml. reserved_binding is asked only when there is a prefix, because an
    // unprefixed name in the XML namespace is acceptable here: the search below finds the built-in
    // prefix xml for it.
    if ((ns.empty() && !prefix.empty()) || qname == "xmlns" || (!prefix.empty() && reserved_binding(prefix, ns)) ||
        ns == kXmlnsNs) {
        dom_error("NamespaceError", "The name '" + qname + "' does not fit the namespace '" + ns + "'.");
        return failed();
    }
    xmlNsPtr bound = nullptr;
    if (!ns.empty()) {
        if (prefix.empty()) {
            // a namespaced attribute needs a prefix: one in scope for the namespace, or a new one
            bound = xmlSearchNsByHref(e->tree->doc, e->node, x(ns));
            // In XML a default namespace does not apply to attributes, so a declaration without a
            // prefix cannot serve and the loop below makes one that has a prefix.
            if (bound && !bound->prefix)
                bound = nullptr;
            // Tries ns0, ns1 and so on until one is not in scope. If an ancestor already declares
            // ns0 for another namespace, the new declaration on this element becomes ns1, so no
            // existing prefix is given a second meaning below it.
            for (int i = 0; !bound; ++i) {
                std::string p = "ns" + std::to_string(i);
                if (!xmlSearchNs(e->tree->doc, e->node, x(p)))
                    bound = xmlNewNs(e->node, x(ns), x(p));
            }
        } else if (!(bound = bind_namespace(*e, e->node, &prefix, x(ns)))) {
            return failed();
        }
    }
    // A null bound puts the attribute in no namespace. An attribute with the same namespace and
    // local name has its value replaced, whatever prefix it was written with.
    xmlSetNsProp(e->node, bound, x(local), x(value));
    changed(*e);
    return none();
}

Outcome remove(DomNode& e, xmlAttr* a)
{
    // Serves both remove methods and the attribute map. The attribute goes to the detached list
    // rather than being freed, since a wrapper may hold it. When there is none, the version is
    // left alone and the answer is false.
    if (a) {
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(a));
        keep_detached(*e.tree, reinterpret_cast<xmlNode*>(a));
        changed(e);
    }
    return answer_bool(a != nullptr);
}

Outcome remove_attribute(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    return remove(*e, attribute_named(e->node, to_utf8(args[0].value.text)));
}

Outcome remove_attribute_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    ELEMENT_SELF();
    return remove(*e, attribute_ns(e->node, args[0], to_utf8(args[1].value.text)));
}

// ---- CharacterData's methods -------------------------------------------------------------------

// Checks an offset (and count) against text of `length` UTF-16 units.
bool within(int64_t offset, int64_t count, size_t length)
{
    // The offset may equal the length, which is the position after the last unit, and a count that
    // runs past the end is accepted because the string functions cut it off there. For a text of
    // 5, offset 5 with count 3 covers nothing and passes, while offset 6 is refused; substr would
    // throw on it.
    if (offset < 0 || offset > static_cast<int64_t>(length) || count < 0) {
        dom_error("IndexSizeError", "The offset " + std::to_string(offset) + (count < 0 ? " or the count " + std::to_string(count) : std::string()) +
                                        " lies outside the text of " + std::to_string(length) + " characters.");
        return false;
    }
    return true;
}

// Opens a character data method and defines c, the wrapper, and data, a private copy of the text.
// Changing data does not reach the tree until it is handed to edit.
#define CHARACTER_DATA_SELF()                                        \
    DomNode* c = dom_node(self);                                     \
    if (!c)                                                          \
        return declined();                                           \
    if (!is_character_data(c->node)) {                               \
        dom_error("InvalidStateError", "The node holds no character data."); \
        return failed();                                             \
    }                                                                \
    std::u16string data = content_of(c->node)

Outcome substring(const MemberSpec&, Instance* self, Arg* args, int)
{
    CHARACTER_DATA_SELF();
    int64_t offset = args[0].value.number, count = args[1].value.number;
    if (!within(offset, count, data.size()))
        return failed();
    Value v;
    v.null = false;
    v.text = data.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
    return answer_text(v);
}

// Writes a fully rebuilt text back. The result is checked as a whole, so an edit that is harmless
// alone can still fail: deleting the x from the comment "a-x-b" would give "a--b", and cutting a
// surrogate pair in half leaves a unit that XML cannot carry. The node then keeps its old text.
Outcome edit(DomNode& c, const std::u16string& data)
{
    return set_character_data(c, data) ? none() : failed();
}

Outcome append_data(const MemberSpec&, Instance* self, Arg* args, int)
{
    CHARACTER_DATA_SELF();
    return edit(*c, data + args[0].value.text);
}

Outcome insert_data(const MemberSpec&, Instance* self, Arg* args, int)
{
    CHARACTER_DATA_SELF();
    int64_t offset = args[0].value.number;
    if (!within(offset, 0, data.size()))
        return failed();
    return edit(*c, data.insert(static_cast<size_t>(offset), args[1].value.text));
}

Outcome delete_data(const MemberSpec&, Instance* self, Arg* args, int)
{
    CHARACTER_DATA_SELF();
    int64_t offset = args[0].value.number, count = args[1].value.number;
    if (!within(offset, count, data.size()))
        return failed();
    return edit(*c, data.erase(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

Outcome replace_data(const MemberSpec&, Instance* self, Arg* args, int)
{
    CHARACTER_DATA_SELF();
    int64_t offset = args[0].value.number, count = args[1].value.number;
    if (!within(offset, count, data.size()))
        return failed();
    return edit(*c, data.replace(static_cast<size_t>(offset), static_cast<size_t>(count), args[2].value.text));
}

// ---- the collections' methods ------------------------------------------------------------------

DomCollection* dom_collection(Instance* self)
{
    // Gives null for an instance that is not one of the live collections built here; the methods
    // then decline.
    return dynamic_cast<DomCollection*>(self);
}

// add of a node list: the node goes at the end of the children that the list shows.
Outcome list_add(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomCollection* l = dom_collection(self);
    if (!l)
        return declined();
    DomNode* c = node_argument(*l->owner, args[0], "node");
    if (!c)
        return failed();
    // NodeList and ElementList share this method, and listing tells them apart. Without the check
    // a text node could be added to the parent through a list that would not show it.
    if (l->listing == Listing::ChildElements && c->node->type != XML_ELEMENT_NODE) {
        dom_error("HierarchyRequestError", "Only an element can be added to a list of elements.");
        return failed();
    }
    if (!may_insert(*l->owner, *c, nullptr))
        return failed();
    // Nothing is added to the list's own items: insert changes the tree and its version, and the
    // next refresh picks the node up.
    insert(*l->owner, *c, nullptr);
    return none();
}

Outcome named_item(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomCollection* l = dom_collection(self);
    if (!l)
        return declined();
    // No attribute of that name gives a null pointer, which wrap_node turns into a null answer.
    return answer(wrap_node(*l->owner, reinterpret_cast<xmlNode*>(attribute_named(l->owner->node, to_utf8(args[0].value.text)))));
}

Outcome named_item_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    DomCollection* l = dom_collection(self);
    if (!l)
        return declined();
    return answer(wrap_node(*l->owner, reinterpret_cast<xmlNode*>(attribute_ns(l->owner->node, args[0], to_utf8(args[1].value.text)))));
}

// set_named_item(_ns): an attribute out of the tree joins the element, in place of the one of the
// same name (answered, now out of the tree).
Outcome set_named(Instance* self, Arg* args, bool by_ns)
{
    DomCollection* l = dom_collection(self);
    if (!l)
        return declined();
    if (!args[0].value.obj) {
        raise_managed("System.ArgumentNullException", "Value cannot be null. (Parameter 'item')");
        return failed();
    }
    Instance* i = args[0].value.obj->as_instance();
    DomNode* a = i ? dom_node(i) : nullptr;
    if (!a || !is_attr(a->node) || a->tree != l->owner->tree) {
        dom_error("WrongDocumentError", "The attribute belongs to another document.");
        return failed();
    }
    xmlNode* e = l->owner->node;
    // An attribute belongs to one element at a time. Setting it again on its own element changes
    // nothing and answers the attribute; one that sits on another element has to be removed there
    // first.
    if (a->node->parent) {
        if (a->node->parent == e)
            return answer(args[0].value.obj);
        dom_error("InUseAttributeError", "The attribute belongs to another element.");
        return failed();
    }
    // Finds the attribute to be replaced. Example for the call without a namespace: the element
    // has a:x and the new attribute is b:x, with both prefixes bound to "urn:1". The search for
    // "b:x" finds nothing, but the later search by namespace and local name finds a:x, so the
    // element does not end up with two attributes that XML counts as the same.
    xmlAttr* old = nullptr;
    if (by_ns) {
        Arg ns;
        ns.value.null = !a->node->ns;
        if (a->node->ns)
            ns.value.text = u16(a->node->ns->href);
        old = attribute_ns(e, ns, s(a->node->name));
    } else {
        old = attribute_named(e, qualified_name(a->node));
    }
    if (!old && !by_ns && a->node->ns) {   // nor can an element hold two attributes of one namespace and name
        Arg ns;
        ns.value.null = false;
        ns.value.text = u16(a->node->ns->href);
        old = attribute_ns(e, ns, s(a->node->name));
    }
    xmlAttr* attr = reinterpret_cast<xmlAttr*>(a->node);
    l->owner->tree->detached.erase(a->node);
    attr->parent = e;
    // The links are made by hand because xmlAddChild would free an attribute of the same name,
    // which a wrapper may still hold and which is the answer here. The new attribute takes over
    // the old one's neighbours, and so its position, before the old one's links are cleared.
    attr->prev = old ? old->prev : nullptr;
    attr->next = old ? old->next : nullptr;
    if (old) {
        (old->prev ? old->prev->next : e->properties) = attr;
        if (old->next)
            old->next->prev = attr;
        // With no parent, the old attribute counts as the top of its own subtree, which is how the
        // tree's destructor picks what to free, and it can be set on an element again.
        old->parent = nullptr;
        old->prev = old->next = nullptr;
        keep_detached(*l->owner->tree, reinterpret_cast<xmlNode*>(old));
    } else {
        // An element has no pointer to its last attribute, so the end is found by walking. When
        // there are no attributes, last stays null and the new one becomes the head of the list.
        xmlAttr* last = e->properties;
        while (last && last->next)
            last = last->next;
        attr->prev = last;
        (last ? last->next : e->properties) = attr;
    }
    // The attribute's ns pointer may refer to a declaration on an element that it left, out of
    // scope here. Reconciling points it at a matching declaration in scope, or adds one to this
    // element.
    if (attr->ns)
        xmlReconciliateNs(l->owner->tree->doc, e);
    changed(*l->owner);
    return answer(wrap_node(*l->owner, reinterpret_cast<xmlNode*>(old)));
}

Outcome set_named_item(const MemberSpec&, Instance* self, Arg* args, int)
{
    return set_named(self, args, false);
}

Outcome set_named_item_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    return set_named(self, args, true);
}

// find does the lookup by name or by namespace. It is a plain function pointer, so the lambdas
// passed below cannot capture anything and get what they need through the collection and the
// arguments.
Outcome remove_named(Instance* self, xmlAttr* (*find)(DomCollection&, Arg*), Arg* args)
{
    DomCollection* l = dom_collection(self);
    if (!l)
        return declined();
    xmlAttr* a = find(*l, args);
    if (!a)
        return answer(nullptr);
    // The removed attribute is the answer, so it needs a wrapper. The node behind it stays valid,
    // as remove only unlinks it and leaves it with the tree.
    auto wrapper = wrap_node(*l->owner, reinterpret_cast<xmlNode*>(a));
    remove(*l->owner, a);
    return answer(wrapper);
}

Outcome remove_named_item(const MemberSpec&, Instance* self, Arg* args, int)
{
    return remove_named(self, [](DomCollection& l, Arg* a) { return attribute_named(l.owner->node, to_utf8(a[0].value.text)); },
                        args);
}

Outcome remove_named_item_ns(const MemberSpec&, Instance* self, Arg* args, int)
{
    return remove_named(
        self, [](DomCollection& l, Arg* a) { return attribute_ns(l.owner->node, a[0], to_utf8(a[1].value.text)); }, args);
}

// ---- Document's constructor --------------------------------------------------------------------

Outcome new_document(const MemberSpec& m, Instance*, Arg*, int)
{
    // The new document is empty, without a document element until one is appended. Its wrapper
    // gets the class named by the constructor's member spec, and the tree made for it takes over
    // the xmlDoc.
    return answer(adopt_document(xmlNewDoc(BAD_CAST "1.0"), *m.cls));
}

// Connects each method, by its full member name, to the function that carries it out. These too
// are plain strings, so they have to match the member names exactly.
const BehaviourRegistration kBehaviours[] = {
    {"Brelmo.Finance.Xbrl.Dom.Node.call_000_AppendChild", append_child},
    {"Brelmo.Finance.Xbrl.Dom.Node.call_000_RemoveChild", remove_child},
    {"Brelmo.Finance.Xbrl.Dom.Node.call_000_ReplaceChild", replace_child},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_GetAttribute", get_attribute},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_GetAttributeNS", get_attribute_ns},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_HasAttribute", has_attribute},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_HasAttributeNS", has_attribute_ns},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_SetAttribute", set_attribute},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_SetAttributeNS", set_attribute_ns},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_RemoveAttribute", remove_attribute},
    {"Brelmo.Finance.Xbrl.Dom.Element.call_000_RemoveAttributeNS", remove_attribute_ns},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_Substring", substring},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_AppendData", append_data},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_InsertData", insert_data},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_DeleteData", delete_data},
    {"Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_ReplaceData", replace_data},
    {"Brelmo.Finance.Xbrl.Dom.NodeList.call_000_Add", list_add},
    {"Brelmo.Finance.Xbrl.Dom.ElementList.call_000_Add", list_add},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_GetNamedItem", named_item},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_GetNamedItemNS", named_item_ns},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_SetNamedItem", set_named_item},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_SetNamedItemNS", set_named_item_ns},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_RemoveNamedItem", remove_named_item},
    {"Brelmo.Finance.Xbrl.Dom.NamedNodeMap.call_000_RemoveNamedItemNS", remove_named_item_ns},
    {"Brelmo.Finance.Xbrl.Dom.Document.ctor_000_Document", new_document},
};

// The parser's first error, kept by the error handler of a parse.
struct ParseErrors {
    // Once set, later errors are ignored. It also makes the parse count as failed, even if the
    // parser still delivered a document.
    bool any = false;
    int line = 0;
    int column = 0;
    std::string message;
};

void keep_first_error(void* data, xmlErrorPtr e)
{
    auto* errors = static_cast<ParseErrors*>(data);
    // Warnings are passed over, and only the first real error is kept, since the ones after it are
    // often just its consequences.
    if (errors->any || !e || e->level < XML_ERR_ERROR)
        return;
    errors->any = true;
    errors->line = e->line;
    // For parser errors libxml2 puts the column in int2.
    errors->column = e->int2;
    errors->message = parser_message(e, "malformed XML");
}

}  // namespace

// ---- the tree and its wrappers -------------------------------------------------------------------

DomTree::~DomTree()
{
    // Nodes still out of the tree go first (their names may live in the document's dictionary);
    // only those at the top of their own subtree, as the others go with it.
    std::vector<xmlNode*> tops;
    // The tops are gathered before anything is freed. Testing n->parent while freeing would read
    // nodes that had already gone with a subtree freed earlier in the loop.
    for (xmlNode* n : detached)
        if (!n->parent)
            tops.push_back(n);
    for (xmlNode* n : tops) {
        // An attribute is a smaller structure with its own cleanup, so it goes through
        // xmlFreeProp.
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttr*>(n));
        else
            xmlFreeNode(n);
    }
    xmlFreeDoc(doc);
}

DomNode::~DomNode()
{
    // By now this wrapper's own entry has expired. An entry that is still live belongs to a newer
    // wrapper made for the same node and must stay, or the node could end up with two wrappers at
    // once.
    auto it = tree->wrappers.find(node);
    if (it != tree->wrappers.end() && it->second.expired())
        tree->wrappers.erase(it);
}

// Makes the tree the owner of a node that is linked nowhere. Whatever unlinks or creates a node
// has to call this, otherwise nothing would free it; take_out and set_named undo it when the node
// is linked in again.
void keep_detached(DomTree& t, xmlNode* n)
{
    t.detached.insert(n);
}

std::shared_ptr<DomNode> adopt_document(xmlDocPtr doc, const ClassSpec& cls, MakeDocument make)
{
    // From here on the tree owns doc and frees it in its destructor, so the caller must not. The
    // tree lives as long as some wrapper shares it.
    auto tree = std::make_shared<DomTree>(doc);
    auto d = make ? make(cls, tree) : std::make_shared<DomNode>(cls, tree, reinterpret_cast<xmlNode*>(doc), nullptr);
    // Entered in the map like any other node's wrapper; wrap_node looks the document up there when
    // it starts from the document itself.
    tree->wrappers[reinterpret_cast<xmlNode*>(doc)] = d;
    return d;
}

// Gives the one live wrapper of a node, making it if there is none, so reading the same property
// twice yields the same object. The map holds weak references: a wrapper goes when its last user
// drops it, and a later read makes a new one. `any` may be any node of the same tree.
std::shared_ptr<DomNode> wrap_node(const DomNode& any, xmlNode* n)
{
    if (!n)
        return nullptr;
    auto& slot = any.tree->wrappers[n];
    if (auto live = slot.lock())
        return live;
    const ClassSpec* cls;
    switch (n->type) {
    // An element's class depends on the element; the other kinds have a fixed one. CDATA sections
    // are shown as Text, and kinds without a class of their own, such as a document type or an
    // entity reference, as plain Node.
    case XML_ELEMENT_NODE: cls = &element_class(n); break;
    case XML_ATTRIBUTE_NODE: cls = &class_named("Brelmo.Finance.Xbrl.Dom.Attr"); break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: cls = &class_named("Brelmo.Finance.Xbrl.Dom.Text"); break;
    case XML_COMMENT_NODE: cls = &class_named("Brelmo.Finance.Xbrl.Dom.Comment"); break;
    case XML_PI_NODE: cls = &class_named("Brelmo.Finance.Xbrl.Dom.ProcessingInstruction"); break;
    default: cls = &class_named("Brelmo.Finance.Xbrl.Dom.Node"); break;
    }
    // A node passes its own document on. The document's wrapper has none, as it would have to hold
    // itself, so in that case its shared pointer is fetched from the map.
    std::shared_ptr<DomNode> document = any.document;
    if (!document)
        document = any.tree->wrappers[reinterpret_cast<xmlNode*>(any.tree->doc)].lock();
    auto w = std::make_shared<DomNode>(*cls, any.tree, n, document);
    any.tree->wrappers[n] = w;   // the slot may have moved while the map grew
    return w;
}

// Finds a class spec by its full managed name. A missing one is a mistake in the program, not in
// the input, so it is recorded and the process stops.
const ClassSpec& class_named(const char* managed)
{
    const ClassSpec* c = find_class_spec(managed);
    if (!c) {
        record(std::string("missing class spec ") + managed);
        std::abort();   // the generated part always registers these
    }
    return *c;
}

std::u16string u16(const xmlChar* t)
{
    // Null and empty both give an empty string here; where the difference matters, the xmlChar
    // overload of text tests the pointer first.
    return t ? to_u16(s(t)) : std::u16string();
}

// The gate for text entering the tree: converts it to UTF-8 if XML can carry every character,
// otherwise raises an error and returns false with out empty. A null value is accepted as empty
// text.
bool xml_text(const Value& v, std::string& out)
{
    out.clear();
    if (v.null)
        return true;
    const std::u16string& t = v.text;
    for (size_t i = 0; i < t.size(); ++i) {
        char16_t c = t[i];
        // A high surrogate followed by a low one is a single character and is allowed: D83D DE00
        // passes as U+1F600, while D83D at the end of the text, or a DE00 on its own, counts as
        // lone and is refused. Below U+0020 only tab, line feed and carriage return are allowed.
        bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000;
        bool lone = !pair && c >= 0xD800 && c < 0xE000;
        if (lone || (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
            dom_error("InvalidCharacterError", std::string("XML cannot carry the character U+") + hex + ".");
            return false;
        }
        // Steps over the low half of a pair, which would otherwise be met on the next turn and
        // refused as lone.
        if (pair)
            ++i;
    }
    out = to_utf8(t);
    return true;
}

void dom_error(const char* kind, const std::string& message)
{
    // The DOM's error name goes into the message, because the managed exception has the same type
    // for each kind.
    raise_managed("System.InvalidOperationException", std::string(kind) + ": " + message);
}

namespace {

// Entity references are kept as references in the tree, and every read of the text they stand in
// (text content, attribute values, the inline facts) expands them again. A document whose
// references stand for more text than kEntityTextFactor times its own size, and more than
// kEntityTextFloor bytes, is refused when it loads, before anything expands them.
constexpr size_t kEntityTextFactor = 10;
constexpr size_t kEntityTextFloor = size_t(1) << 20;

// How much text the references of a document stand for, counted from the declarations without
// expanding anything: an entity's replacement text, each reference in it counted as what it stands
// for (once per declaration).
class EntityText {
  public:
    explicit EntityText(xmlDocPtr doc) : doc_(doc) {}

    size_t of(const xmlChar* name)
    {
        static const char* const predefined[] = {"lt", "gt", "amp", "apos", "quot"};
        // The five entities built into XML stand for one character each and need no declaration,
        // so they are settled before the lookup.
        for (const char* p : predefined)
            if (xmlStrEqual(name, BAD_CAST p))
                return 1;
        xmlEntityPtr e = xmlGetDocEntity(doc_, name);
        if (!e || !e->content)
            return 0;   // an external entity, never read
        // Each declaration is scanned once and its size reused. That keeps the count cheap for
        // nested declarations: if ten levels each refer ten times to the level below, the total is
        // huge but only about a hundred references are looked at.
        auto known = sizes_.find(e);
        if (known != sizes_.end())
            return known->second;
        // With a defined as "x&b;" and b as "&a;", counting a enters b, which meets a again and
        // gets this mark. b then becomes unbounded, and so does a, because add stays at the
        // maximum. The mark is what stops the recursion.
        sizes_[e] = kUnbounded;   // a declaration met again while it is counted: a loop
        size_t total = 0;
        // If c stands for "xyz", the content "ab&c;" counts 2 for its letters and 3 for the
        // reference, 5 in all.
        for (const xmlChar* c = e->content; *c; ++c) {
            if (*c != '&') {
                ++total;
                continue;
            }
            const xmlChar* end = xmlStrchr(c, ';');
            if (!end)
                break;
            // A character reference such as "&#65;" counts as one, however long it is written.
            if (c[1] == '#') {
                ++total;
            } else {
                xmlChar* ref = xmlStrndup(c + 1, static_cast<int>(end - c - 1));
                total = add(total, of(ref));
                xmlFree(ref);
            }
            // Leaves c on the semicolon, and the loop's own step then moves past it.
            c = end;
        }
        sizes_[e] = total;
        return total;
    }

    // Adds without wrapping round: a sum that would pass the maximum stays there. A wrapped total
    // could come out small and slip under the limit.
    static size_t add(size_t a, size_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }

    static constexpr size_t kUnbounded = SIZE_MAX;

  private:
    xmlDocPtr doc_;
    // Sizes found so far, by declaration; while a declaration is still being counted its entry is
    // kUnbounded.
    std::unordered_map<xmlEntityPtr, size_t> sizes_;
};

// The first reference at which the text the document's references stand for passes `allowed`
// (its node, the element for one in an attribute), or null; `total` is what they stand for up to it.
const xmlNode* entity_text_past(xmlDocPtr doc, size_t allowed, size_t& total)
{
    total = 0;
    if (!doc->intSubset || !doc->intSubset->entities)
        return nullptr;   // nothing declared, nothing to expand
    EntityText text(doc);
    // Adds what one reference stands for to the running total and tells whether the limit is
    // passed. The limit itself is still allowed.
    auto count = [&](const xmlNode* ref) {
        total = EntityText::add(total, text.of(ref->name));
        return total > allowed;
    };
    const xmlNode* n = xmlDocGetRootElement(doc);
    while (n) {
        if (n->type == XML_ENTITY_REF_NODE && count(n))
            return n;
        // References in attribute values are not reached by the walk over children, so they are
        // counted at their element, which is also the node reported, for its line number.
        if (n->type == XML_ELEMENT_NODE)
            for (const xmlAttr* a = n->properties; a; a = a->next)
                for (const xmlNode* v = a->children; v; v = v->next)
                    if (v->type == XML_ENTITY_REF_NODE && count(v))
                        return n;
        // Only elements are entered. The child of an entity reference is its declaration, and
        // following it would leave the document's own tree.
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        // Climbs from the last node of a level to the nearest ancestor that has a next sibling. It
        // stops when the parent is no longer an element, which is the document above the root.
        // Walking by links rather than recursion keeps deep documents from using up the stack.
        while (n && !n->next)
            n = n->parent && n->parent->type == XML_ELEMENT_NODE ? n->parent : nullptr;
        if (n)
            n = n->next;
    }
    return nullptr;
}

}  // namespace

bool dom_too_large(size_t size, const std::string& origin, const char* what)
{
    // True means refused, with the error raised. A size equal to the limit still passes.
    if (size <= dom_document_limit())
        return false;
    std::string where = origin.empty() ? std::string("the stream") : "'" + origin + "'";
    raise_managed("System.IO.InvalidDataException",
                  std::string("Could not load ") + what + " from " + where + ": it holds " + std::to_string(size) +
                      " bytes, more than the " + std::to_string(dom_document_limit()) + " allowed.");
    return true;
}

// Parses the text and gives the document to the caller, who must adopt or free it. On failure the
// result is null and refusal holds the line, column and reason, without an exception; the one
// exception raised here, for lack of memory, is marked as reported.
xmlDocPtr read_dom_text(const std::string& text, const std::string& origin, DomTextRefusal& refusal)
{
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        raise_managed("System.OutOfMemoryException", "The XML parser could not be made.");
        refusal.reported = true;
        return nullptr;
    }
    ParseErrors errors;
    // The handler is a setting of the library, not of this parser, so the previous one is saved
    // and put back. It points at errors, which lives on this function's stack, and so must not
    // stay installed after the return.
    xmlStructuredErrorFunc saved = xmlStructuredError;
    void* saved_context = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&errors, keep_first_error);
    // No network, no entity expansion from outside, no DTD loading: the text alone is the document.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), origin.empty() ? nullptr : origin.c_str(),
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES);
    // Read before the context is freed. nsWellFormed covers faults such as an undeclared prefix,
    // which leave wellFormed set.
    bool well_formed = ctxt->wellFormed && ctxt->nsWellFormed;
    xmlSetStructuredErrorFunc(saved_context, saved);
    xmlFreeParserCtxt(ctxt);
    if (!doc || !well_formed || errors.any) {
        if (doc)
            xmlFreeDoc(doc);
        refusal.line = errors.line;
        refusal.column = errors.column;
        refusal.what = errors.any ? errors.message : "the XML is not well-formed";
        return nullptr;
    }
    // The larger of the two limits applies. A document of 50,000 bytes may expand to 1,048,576,
    // because ten times its size is less than that; one of 200,000 bytes may expand to 2,000,000.
    size_t allowed = std::max(kEntityTextFloor, kEntityTextFactor * text.size()), expanded = 0;
    if (const xmlNode* past = entity_text_past(doc, allowed, expanded)) {
        // The node belongs to doc, so its line has to be read before doc is freed below. The tree
        // keeps no column, and -1 tells parse_xml to leave it out of the message.
        refusal.line = xmlGetLineNo(past);
        refusal.column = -1;
        refusal.what = "its entity references stand for " +
                       (expanded == EntityText::kUnbounded ? std::string("text without end")
                                                           : std::to_string(expanded) + " bytes of text up to here") +
                       ", more than the " + std::to_string(allowed) + " that a document of " + std::to_string(text.size()) +
                       " bytes may expand to";
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

// Wraps read_dom_text for callers that want failures raised: size and emptiness are checked first,
// and a refusal becomes an XmlException that names the source and the place. The returned document
// belongs to the caller.
xmlDocPtr parse_xml(const std::string& text, const std::string& origin, const char* what)
{
    std::string where = origin.empty() ? std::string("the stream") : "'" + origin + "'";
    if (dom_too_large(text.size(), origin, what))
        return nullptr;
    if (text.empty()) {
        raise_managed("System.IO.InvalidDataException",
                      std::string("Could not load ") + what + " from " + where + ": it is empty; an XML document was expected.");
        return nullptr;
    }
    DomTextRefusal refusal;
    xmlDocPtr doc = read_dom_text(text, origin, refusal);
    // When reported is set, an exception has already been raised, and a second one would hide its
    // cause.
    if (!doc && !refusal.reported)
        raise_managed("System.Xml.XmlException",
                      std::string("Could not load ") + what + " from " + where + ", line " + std::to_string(refusal.line) +
                          (refusal.column >= 0 ? ", column " + std::to_string(refusal.column) : std::string()) + ": " +
                          refusal.what + ".");
    return doc;
}

bool serialize(xmlDocPtr doc, std::string& out)
{
    xmlChar* mem = nullptr;
    int size = 0;
    // The last argument 0 turns indenting off, so no white space is added that would become part
    // of the text when the file is read again. libxml2 allocates the buffer, which is copied and
    // then freed here.
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 0);
    if (!mem) {
        raise_managed("System.InvalidOperationException", "The document could not be written as XML.");
        return false;
    }
    out.assign(s(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return true;
}

// How many elements are nested in the deepest place, with top counted as 1; a top that is not an
// element gives 0. It goes by links and a counter instead of recursion, so the depth it measures
// does not use stack.
size_t element_depth(xmlNode* top)
{
    size_t depth = 0, deepest = 0;
    for (xmlNode* n = top; n;) {
        if (n->type == XML_ELEMENT_NODE) {
            // Example: a holds b and d, and b holds c. The depth goes 1, 2, 3 at c, falls to 2 on
            // leaving c and to 1 on leaving b, then d makes it 2 again; the answer is 3.
            deepest = std::max(deepest, ++depth);
            if (n->children) {
                n = n->children;
                continue;
            }
            // An element without children is left at once. One with children is left in the loop
            // below, when the walk climbs back through it, so each increase is undone exactly
            // once.
            --depth;
        }
        while (n != top && !n->next) {   // up to the next node after the ones left
            n = n->parent;
            if (n->type == XML_ELEMENT_NODE)
                --depth;
        }
        n = n == top ? nullptr : n->next;
    }
    return deepest;
}

// Gives the reason why a prefix and namespace may not go together, or null when they may. The
// texts are constants, so there is nothing to free. An empty prefix stands for none, and with the
// XML namespace that is refused too.
const char* reserved_binding(const std::string& prefix, const std::string& ns)
{
    if (prefix == "xmlns")
        return "the prefix 'xmlns' is reserved to namespace declarations";
    if (prefix == "xml" && ns != kXmlNs)
        return "the prefix 'xml' is bound to the XML namespace alone";
    if (ns == kXmlNs && prefix != "xml")
        return "the XML namespace is bound to the prefix 'xml' alone";
    if (ns == kXmlnsNs)
        return "the namespace of namespace declarations names no element or attribute";
    return nullptr;
}

// The same rule raised as an ArgumentException on the prefix, for callers that take the prefix as
// an argument. True means refused.
bool refuse_reserved_prefix(const std::string& prefix, const std::string& ns)
{
    const char* why = reserved_binding(prefix, ns);
    if (!why)
        return false;
    std::string name = prefix.empty() ? std::string("no prefix") : "the prefix '" + prefix + "'";
    raise_managed("System.ArgumentException", "A name cannot have " + name + " in the namespace '" + ns + "': " + why +
                                                  ". (Parameter 'prefix')");
    return true;
}

// Makes an element that belongs to the document but is not placed in it yet; it has to be inserted
// by one of the edits. A null prefix means that any will do, while an empty one asks for none.
std::shared_ptr<DomNode> create_element(const DomNode& doc, const char* ns, const Value& name, const Value& prefix)
{
    if (name.null) {
        raise_managed("System.ArgumentNullException", "Value cannot be null. (Parameter 'name')");
        return nullptr;
    }
    std::string local, pfx;
    if (!xml_text(name, local) || !xml_text(prefix, pfx))
        return nullptr;
    if (xmlValidateNCName(x(local), 0) != 0 || (!pfx.empty() && xmlValidateNCName(x(pfx), 0) != 0)) {
        dom_error("InvalidCharacterError", "'" + (pfx.empty() ? local : pfx + ":" + local) + "' is not an element name.");
        return nullptr;
    }
    if (refuse_reserved_prefix(pfx, ns))
        return nullptr;
    xmlDocPtr d = doc.tree->doc;
    xmlNode* e = xmlNewDocNode(d, nullptr, x(local), nullptr);
    xmlNode* root = xmlDocGetRootElement(d);
    xmlNsPtr bound = nullptr;
    if (root) {
        // With no prefix asked for, a declaration on the root for this namespace is reused
        // together with its prefix. With one given, the root's declaration serves only if that
        // prefix is bound to this very namespace; otherwise the element declares its own.
        bound = prefix.null ? xmlSearchNsByHref(d, root, BAD_CAST ns) : xmlSearchNs(d, root, x(pfx));
        if (bound && !xmlStrEqual(bound->href, BAD_CAST ns))
            bound = nullptr;
    }
    if (!bound)
        bound = xmlNewNs(e, BAD_CAST ns, pfx.empty() ? nullptr : x(pfx));
    xmlSetNs(e, bound);
    // Until an insertion takes it off this list, the list is what frees the element if it is never
    // placed.
    keep_detached(*doc.tree, e);
    return wrap_node(doc, e);
}

// ---- typed dimension members' elements ------------------------------------------------------------

namespace {

// The node after `n` in document order within the subtree of `top` (attributes and entity
// references' children not included), or null at its end.
xmlNode* next_within(xmlNode* n, const xmlNode* top)
{
    // Only an element's children are entered. From a node without children the loop below takes
    // its next sibling, or that of the nearest ancestor under top; it stops at top, so the walk
    // does not run on into top's own siblings.
    if (n->children && n->type == XML_ELEMENT_NODE)
        return n->children;
    for (; n && n != top; n = n->parent)
        if (n->next)
            return n->next;
    return nullptr;
}

// Drops the namespace declarations of `e` that its place already makes (the same prefix for the
// same namespace), pointing the names that used them at the ones in scope.
void drop_redundant_declarations(xmlNode* e)
{
    // link is the address of the pointer that leads to the current declaration, so one can be cut
    // out without a special case for the first. After a removal it already leads to the next
    // declaration and is not moved.
    xmlNs** link = &e->nsDef;
    while (xmlNs* ns = *link) {
        // The search begins at the parent, since from e itself it would find the declaration under
        // test. So e must be linked into its place before this is called.
        xmlNs* outer = xmlSearchNs(e->doc, e->parent, ns->prefix);
        if (!outer || !xmlStrEqual(outer->href, ns->href)) {
            link = &ns->next;
            continue;
        }
        // Every element and attribute that uses the declaration is moved to the outer one before
        // it is freed; one left out would keep a pointer to freed memory.
        for (xmlNode* n = e; n; n = next_within(n, e)) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            if (n->ns == ns)
                n->ns = outer;
            for (xmlAttr* a = n->properties; a; a = a->next)
                if (a->ns == ns)
                    a->ns = outer;
        }
        *link = ns->next;
        ns->next = nullptr;
        xmlFreeNs(ns);
    }
}

}  // namespace

// A typed member's element is a DOM element of a document of its own (a copy of the element it was
// read or made from), so that an object graph holding it never holds the document it came from: an
// inline document whose context holds a typed member would otherwise hold itself.
std::shared_ptr<Object> dom_element_from_xml(xmlNode* node, std::string& error)
{
    if (!node || node->type != XML_ELEMENT_NODE) {
        error = "a typed member holds no element";
        return nullptr;
    }
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNode* copy = doc ? xmlDocCopyNode(node, doc, 1) : nullptr;   // declares the namespaces it uses
    if (!copy) {
        // doc is null here if it could not be made; xmlFreeDoc accepts that.
        xmlFreeDoc(doc);
        error = "the element of a typed member could not be copied";
        return nullptr;
    }
    xmlDocSetRootElement(doc, copy);
    // The local pointer goes at the end of the function, but the element's wrapper keeps the
    // document's wrapper, so the new document lives as long as the returned element.
    auto document = adopt_document(doc, class_named("Brelmo.Finance.Xbrl.Dom.Document"));
    return wrap_node(*document, copy);
}

std::shared_ptr<Object> dom_element_copy(const std::shared_ptr<Object>& element, std::string& error)
{
    Instance* i = element ? element->as_instance() : nullptr;
    DomNode* d = i ? dom_node(i) : nullptr;
    // Only an element of a tree is copied. A null, or an object with no tree node behind it, is
    // returned as it came and stays shared with the caller.
    return d ? dom_element_from_xml(d->node, error) : element;
}

// Writes an element under parent, in either of two ways: a tree element is cloned with its
// content, and an object without a tree is rebuilt from its stored properties. On false, error
// says why. element itself must not be null.
bool dom_element_to_xml(const std::shared_ptr<Object>& element, xmlNode* parent, std::string& error)
{
    Instance* e = element->as_instance();
    const ClassSpec& cls = class_named("Brelmo.Finance.Xbrl.Dom.Element");
    if (!e || !derives_from(e->cls, cls)) {
        error = "a typed member holds a " + element->type + ", not an element";
        return false;
    }
    if (DomNode* d = dom_node(e)) {
        // the element with all it holds; the namespaces in scope at `parent` serve where they fit
        xmlNode* copy = nullptr;
        // The clone is made for the target document and resolves its namespaces against parent,
        // where it will stand. The 1 asks for a deep copy; a result other than 0 means failure.
        if (xmlDOMWrapCloneNode(nullptr, d->tree->doc, d->node, &copy, parent->doc, parent, 1, 0) != 0 || !copy) {
            error = "the element of a typed member could not be copied";
            return false;
        }
        xmlAddChild(parent, copy);
        // Has to follow xmlAddChild, because it looks for matching declarations from the copy's
        // parent upwards.
        drop_redundant_declarations(copy);
        return true;
    }
    // a plain Element object: its stored name, namespace and text
    auto stored = [&](const char* name) {
        const Value& v = e->value(spec_prop(cls, name));
        return v.null ? std::string() : to_utf8(v.text);
    };
    std::string local = stored("LocalName"), uri = stored("NamespaceURI"), prefix = stored("Prefix");
    // The stored name is ordinary text that no DOM method has checked, so it is checked here
    // before it becomes markup.
    if (local.empty() || xmlValidateNCName(x(local), 0) != 0) {
        error = "a typed member's element has no valid local name";
        return false;
    }
    // xmlNewTextChild takes the content as plain text, so "a & b" is escaped when written;
    // xmlNewChild would read the ampersand as the start of a reference.
    xmlNode* n = xmlNewTextChild(parent, nullptr, x(local), x(stored("TextContent")));
    if (!uri.empty()) {
        // A declaration in scope for the namespace is used with its own prefix. The stored prefix
        // counts only when a new declaration has to be made.
        xmlNs* ns = xmlSearchNsByHref(parent->doc, parent, x(uri));
        if (!ns)
            ns = xmlNewNs(n, x(uri), prefix.empty() ? nullptr : x(prefix));
        xmlSetNs(n, ns);
    }
    return true;
}

}  // namespace standin
