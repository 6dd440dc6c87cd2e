// InlineXbrlDocument: an XHTML document read into a libxml2 tree (its DOM), and the inline XBRL
// objects read from that tree (Inline XBRL 1.1): the references, contexts and units of the hidden
// header, the facts with their transformation formats, scale and sign, continuations, footnotes and
// relationships. The objects are read when the document loads and again by
// refresh_inline_xbrl_objects, with the concepts of the taxonomy schemas the references name; save
// writes the tree when it would load again; export_to_xbrl builds an XbrlDocument object graph from
// the objects, whose XML the XBRL document part writes.
#include "inline_xbrl.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "document_io.h"
#include "documents.h"
#include "generic_list.h"

namespace standin {

// ---- properties of catalog objects ---------------------------------------------------------------

const PropSpec* find_prop(const ClassSpec& c, const char* managed)
{
    // Searches the class itself before its bases, so a property declared again in a derived class
    // hides the inherited one. The walk ends at a class without a base or with a base that has no
    // spec.
    for (const ClassSpec* k = &c; k; k = k->base ? find_class_spec(k->base) : nullptr)
        for (int i = 0; i < k->prop_count; ++i)
            if (std::strcmp(k->props[i]->managed, managed) == 0)
                return k->props[i];
    return nullptr;
}

// A missing property ends the process after it is recorded. Use it where the class is known; for
// an object that may be of another class, peek_slot and the readers built on it answer empty
// instead.
const PropSpec& prop_of(const ClassSpec& c, const char* managed)
{
    if (const PropSpec* p = find_prop(c, managed))
        return *p;
    record(std::string("missing property ") + c.managed + "." + managed);
    std::abort();   // the objects written here are of classes that have these properties
}

std::shared_ptr<Instance> make_object(const char* managed)
{
    return std::make_shared<Instance>(class_named(managed));
}

// Null for an empty pointer and for objects that are not instances, such as lists. Callers that
// dereference the answer at once rely on having filtered the items or made the objects themselves.
Instance* instance(const std::shared_ptr<Object>& o)
{
    return o ? o->as_instance() : nullptr;
}

// Access for writing: the property must exist on the object's class, or prop_of aborts. For
// reading, peek_slot looks through the values already held and adds none.
Value& slot(Instance& i, const char* managed)
{
    return i.value(&prop_of(*i.cls, managed));
}

const Value* peek_slot(const Instance& i, const char* managed)
{
    const PropSpec* p = find_prop(*i.cls, managed);
    if (!p)
        return nullptr;   // an object of another class than expected reads as empty
    for (const auto& v : i.values)
        if (v.first == p)
            return &v.second;
    return nullptr;
}

void set_text(Instance& i, const char* managed, const std::string& utf8)
{
    Value& v = slot(i, managed);
    v.null = false;
    v.text = to_u16(utf8);
}

void set_null(Instance& i, const char* managed)
{
    Value& v = slot(i, managed);
    v.null = true;
    v.text.clear();
}

void set_number(Instance& i, const char* managed, int64_t n)
{
    Value& v = slot(i, managed);
    v.null = false;
    v.number = n;
}

// The null flag is taken from the pointer before the move, as the pointer is empty afterwards.
void set_object(Instance& i, const char* managed, std::shared_ptr<Object> o)
{
    Value& v = slot(i, managed);
    v.null = !o;
    v.obj = std::move(o);
}

// An unset property, a null value and an empty text all read as "". Where the difference matters,
// as between a nil fact and an empty one, look at peek_slot.
std::string text_of(const Instance& i, const char* managed)
{
    const Value* v = peek_slot(i, managed);
    return v && !v->null ? to_utf8(v->text) : std::string();
}

bool has_text(const Instance& i, const char* managed)
{
    const Value* v = peek_slot(i, managed);
    return v && !v->null && !v->text.empty();
}

// Zero stands for an unset property as well as for a stored 0, and the null flag is not looked at.
int64_t number_of(const Instance& i, const char* managed)
{
    const Value* v = peek_slot(i, managed);
    return v ? v->number : 0;
}

std::shared_ptr<Object> object_of(const Instance& i, const char* managed)
{
    const Value* v = peek_slot(i, managed);
    return v ? v->obj : nullptr;
}

// Makes the list on first use, with the element type the property declares, so callers can append
// without a check. The pointer is borrowed from the property's value.
Object* list_of(Instance& i, const char* managed)
{
    const PropSpec& p = prop_of(*i.cls, managed);
    Value& v = i.value(&p);
    if (!v.obj) {
        v.obj = make_list(p.type);
        v.null = false;
    }
    return v.obj.get();
}

// Answers a copy of the items that shares the objects, so a caller can append to the managed list
// while it walks the result.
std::vector<std::shared_ptr<Object>> items_of_list(const Instance& i, const char* managed)
{
    std::vector<std::shared_ptr<Object>> out;
    auto list = object_of(i, managed);
    for (size_t k = 0, n = list_count(list.get()); k < n; ++k)
        if (auto item = list_item(list.get(), k))
            if (item->as_instance())
                out.push_back(item);   // lists may hold None, which nothing here reads
    return out;
}

// refresh_items must come first, as the items member is what is read afterwards. A collection
// without an items list gives an empty result.
std::vector<std::shared_ptr<Object>> items_of_collection(Instance& collection)
{
    std::vector<std::shared_ptr<Object>> out;
    collection.refresh_items();
    for (size_t k = 0, n = list_count(collection.items.get()); k < n; ++k)
        if (auto item = list_item(collection.items.get(), k))
            if (item->as_instance())
                out.push_back(item);
    return out;
}

// Fills the four words of a managed decimal: low, middle and high part of a 96-bit magnitude, then
// the scale in bits 16 to 23 and the sign in bit 31. "-1.50" gives magnitude 150 with scale 2, so
// the cell is 150, 0, 0, 0x80020000. Empty text is refused, with the cell left at zero.
bool decimal_cell(const std::string& text, uint32_t cell[4])
{
    std::fill(cell, cell + 4, 0u);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    unsigned __int128 magnitude = 0;
    int scale = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        // Leading zeros before the point are passed over. After the point they count, as they set
        // the scale: "0.05" becomes magnitude 5 with scale 2.
        if (digits == 0 && c == '0' && !point)
            continue;
        // The test for a digit stands above this one, so a wrong character after the 28th decimal
        // place still refuses the text.
        if (scale >= 28 && point)
            continue;   // a managed decimal holds 28 decimal places; the rest is cut
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the 128-bit number cannot overflow before a value of more
        // than 96 bits is refused.
        if (magnitude >> 96)
            return false;
        ++digits;
        if (point)
            ++scale;
    }
    cell[0] = static_cast<uint32_t>(magnitude);
    cell[1] = static_cast<uint32_t>(magnitude >> 32);
    cell[2] = static_cast<uint32_t>(magnitude >> 64);
    // Zero gets no sign but keeps its scale: "-0.0" gives scale 1 with the sign bit clear.
    cell[3] = (static_cast<uint32_t>(scale) << 16) | (negative && magnitude ? 0x80000000u : 0u);
    return i == text.size() && !text.empty();
}

// Splits a whitespace-separated list such as the ids of a relationship: " f1  f2 " gives f1 and
// f2. After a last word that ends the text, i is npos, the next search finds nothing and the loop
// ends.
std::vector<std::string> words(const std::string& t)
{
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = t.find_first_not_of(" \t\r\n", i)) != std::string::npos) {
        size_t j = t.find_first_of(" \t\r\n", i);
        out.push_back(t.substr(i, j == std::string::npos ? std::string::npos : j - i));
        i = j;
    }
    return out;
}

namespace {

// s and x only change the character type between libxml2 and the standard library. Nothing is
// copied, so the result lives no longer than the string it was given.
const char* s(const xmlChar* t)
{
    return reinterpret_cast<const char*>(t);
}

const xmlChar* x(const char* t)
{
    return reinterpret_cast<const xmlChar*>(t);
}

// False for null, for nodes that are not elements and for elements without a namespace, so callers
// can pass a node unchecked. Without local, any element of the namespace matches.
bool in_ns(const xmlNode* n, const char* ns, const char* local = nullptr)
{
    return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, x(ns)) &&
           (!local || xmlStrEqual(n->name, x(local)));
}

// Sets text property `managed` of `o` to attribute `name` of `e` where `e` has it.
void copy_attr(const xmlNode* e, const char* name, Instance& o, const char* managed, const char* ns = nullptr)
{
    std::string v;
    if (attribute(e, name, v, ns))
        set_text(o, managed, v);
}

std::string trim(const std::string& t)
{
    const char* space = " \t\r\n";
    size_t a = t.find_first_not_of(space);
    if (a == std::string::npos)
        return std::string();
    return t.substr(a, t.find_last_not_of(space) - a + 1);
}

// Joins the text of the node and its descendants, or gives the value of an attribute. libxml2
// allocates the string, which is copied and freed here.
std::string content(const xmlNode* n)
{
    xmlChar* c = xmlNodeGetContent(n);
    std::string t = c ? s(c) : "";
    xmlFree(c);
    return t;
}

// Direct element children in document order. Without ns all of them are taken, and local is then
// not looked at.
std::vector<xmlNode*> children(const xmlNode* e, const char* ns = nullptr, const char* local = nullptr)
{
    std::vector<xmlNode*> out;
    for (xmlNode* c = e->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!ns || in_ns(c, ns, local)))
            out.push_back(c);
    return out;
}

// The first match among the direct children; later ones of the same name are not seen, nor is
// anything nested deeper.
xmlNode* child(const xmlNode* e, const char* ns, const char* local)
{
    for (xmlNode* c = e->children; c; c = c->next)
        if (in_ns(c, ns, local))
            return c;
    return nullptr;
}

std::string display_name(const xmlNode* e)
{
    std::string n = s(e->name);
    return e->ns && e->ns->prefix ? std::string(s(e->ns->prefix)) + ":" + n : n;
}

// Accepts one optional sign, digits and at most one point, with at least one digit somewhere: "5."
// and ".5" pass, "" and "." do not.
bool is_decimal_text(const std::string& t)
{
    size_t i = 0, digits = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] == '.' && !point)
            point = true;
        else if (t[i] >= '0' && t[i] <= '9')
            ++digits;
        else
            return false;
    }
    return digits > 0;
}

// The digits of a displayed number in one of the transformation formats: `decimal` separates the
// fraction; `groups` holds the characters allowed between groups of digits.
bool transform_number(const std::string& shown, char decimal, const std::string& groups, std::string& out)
{
    // With decimal '.' and groups ", '", the text "1,234.50" gives "1234.50". Group characters are
    // dropped wherever they stand after the first digit and before the decimal character. out is
    // written on success only.
    std::string t = trim(shown);
    std::string digits;
    bool point = false, any = false;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= '0' && c <= '9') {
            digits += static_cast<char>(c);
            any = true;
        } else if (c == static_cast<unsigned char>(decimal) && !point && any) {
            // The fraction is joined with '.', whatever character was displayed. A decimal
            // character before any digit, or a second one, falls through to the refusal, so ".5"
            // does not fit.
            digits += '.';
            point = true;
        } else if (!point && any && groups.find(static_cast<char>(c)) != std::string::npos) {
            continue;
        } else if (!point && any && c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
            ++i;   // a no-break space between groups
        } else {
            return false;
        }
    }
    // A number that ends in its decimal character, such as "5.", is refused; so is text without a
    // digit. The first test guards back(), which needs a digit to be there.
    if (!any || digits.back() == '.')
        return false;
    out = digits;
    return true;
}

// True when the trimmed text is made of one or more of the listed characters and nothing else.
// They differ in length, so the position moves on by the length of the one that matched.
bool is_dash(const std::string& shown)
{
    std::string t = trim(shown);
    if (t.empty())
        return false;
    static const char* dashes[] = {"-", "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93",
                                   "\xE2\x80\x94", "\xE2\x80\x95", "\xE2\x88\x92"};
    for (size_t i = 0; i < t.size();) {
        bool matched = false;
        for (const char* d : dashes) {
            size_t n = std::strlen(d);
            if (t.compare(i, n, d) == 0) {
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

// Shifts a plain decimal number by 10^scale and gives it a sign: the value of a numeric fact.
std::string scaled(const std::string& number, int scale, bool negative)
{
    size_t point = number.find('.');
    std::string digits = point == std::string::npos ? number : number.substr(0, point) + number.substr(point + 1);
    long long at = static_cast<long long>(point == std::string::npos ? number.size() : point) + scale;
    std::string whole, fraction;
    if (at >= static_cast<long long>(digits.size())) {
        // The point lands at or behind the last digit, so zeros fill the gap and there is no
        // fraction.
        whole = digits + std::string(static_cast<size_t>(at - static_cast<long long>(digits.size())), '0');
    } else if (at <= 0) {
        whole = "0";
        // The point lands before the first digit. "5" with scale -3 puts it at -2, so two zeros go
        // in front of the digits, giving "0.005".
        fraction = std::string(static_cast<size_t>(-at), '0') + digits;
    } else {
        whole = digits.substr(0, static_cast<size_t>(at));
        fraction = digits.substr(static_cast<size_t>(at));
    }
    // Leading zeros go, but one digit stays before the point: "007" gives "7" and "000" gives "0".
    size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    std::string out = fraction.empty() ? whole : whole + "." + fraction;
    // A value made of zeros and a point stays unsigned, so that no "-0" is written.
    bool zero = out.find_first_not_of("0.") == std::string::npos;
    return negative && !zero ? "-" + out : out;
}

// Formats are matched by the start of their namespace, so what follows this prefix in a URI is not
// looked at; the local name alone picks the conversion.
const char* const kTransformationPrefix = "http://www.xbrl.org/inlineXBRL/transformation/";
const char* const kInline10Ns = "http://www.xbrl.org/2008/inlineXBRL";
const char* const kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kDimensionNs = "http://xbrl.org/2006/xbrldi";
const char* const kIso4217Ns = "http://www.xbrl.org/2003/iso4217";
const char* const kWhat = "the inline XBRL document";   // as messages name it

// ---- reading the objects ---------------------------------------------------------------------

// Refuses a save whose text would not load again, for `what`: at a line of that text (0: at none;
// -1: at an element made since the tree was read, which has no line).
void would_not_load(long line, const std::string& what)
{
    raise_managed("System.InvalidOperationException",
                  "The inline XBRL document cannot be saved, as it would not load again" +
                      (line > 0 ? " (line " + std::to_string(line) + ")"
                                : line < 0 ? std::string(" (an element made since it was read)") : std::string()) +
                      ": " + what + ".");
}

// The concepts of the schemas of a document's references, by namespace URI and name.
using ConceptIndex = std::unordered_map<std::string, std::shared_ptr<Object>>;

// The space keeps pairs apart that would join to the same text, such as "ab" with "c" and "a" with
// "bc". Lookups have to build their key here as well.
std::string concept_key(const std::string& uri, const std::string& name)
{
    return uri + ' ' + name;
}

// The schema references of a document's references object (none without one).
std::vector<std::shared_ptr<Object>> schema_refs_in(const std::shared_ptr<Object>& references)
{
    Instance* r = instance(references);
    Instance* schemas = r ? instance(object_of(*r, "SchemaRefs")) : nullptr;
    return schemas ? items_of_collection(*schemas) : std::vector<std::shared_ptr<Object>>();
}

// When two schemas declare the same concept, the one found first stays, as emplace does not
// replace. The values are the schemas' own concept objects, not copies. A filter, when given,
// picks the concepts that go in.
ConceptIndex concepts_of(const std::shared_ptr<Object>& references, bool (*only)(const Object*) = nullptr)
{
    ConceptIndex out;
    for (auto& ref : schema_refs_in(references))
        for (auto& c : items_of_list(*instance(ref), "Concepts"))
            if (!only || only(c.get()))
                out.emplace(concept_key(text_of(*instance(c), "NamespaceUri"), text_of(*instance(c), "Name")), c);
    return out;
}

// The result of one read, built apart from the document. It is installed only after the read has
// succeeded, so a failed refresh leaves the document with the objects it had.
struct Model {
    // Stays null when the document has no ix:references element; the lists below are made at the
    // start of a read and may be empty.
    std::shared_ptr<Object> references;
    std::shared_ptr<Object> contexts, units, facts, footnotes, continuations, relationships, roles, arcroles;
    // The element each object was read from. The tree owns the nodes, so these pointers are good
    // for as long as the tree is.
    std::unordered_map<std::shared_ptr<Object>, xmlNode*> source;
};

// Reads one tree into one Model: the tree is checked, walked in document order, then references
// between objects are resolved by id, and last the schemas' declarations are brought in. Make a
// new Reader for each read, as the pending references and the schema set gather in its members.
class Reader {
  public:
    // `saving`: the tree is read to check that what a save writes loads again.
    explicit Reader(InlineDocument& d, bool saving = false) : doc_(d), saving_(saving) {}

    // Order matters here. The lists must exist before walk appends to them, and resolve must wait
    // for the whole walk, since a fact may name a context, tuple or continuation that comes later
    // in the document.
    bool read(Model& m)
    {
        m.contexts = make_list("Brelmo.Finance.Xbrl.Context");
        m.units = make_list("Brelmo.Finance.Xbrl.Unit");
        m.facts = make_list("Brelmo.Finance.Xbrl.Inline.InlineFact");
        m.footnotes = make_list("Brelmo.Finance.Xbrl.Inline.InlineFootnote");
        m.continuations = make_list("Brelmo.Finance.Xbrl.Inline.InlineContinuation");
        m.relationships = make_list("Brelmo.Finance.Xbrl.Inline.InlineRelationship");
        m.roles = make_list("Brelmo.Finance.Xbrl.RoleReference");
        m.arcroles = make_list("Brelmo.Finance.Xbrl.ArcroleReference");
        model_ = &m;
        xmlNode* root = xmlDocGetRootElement(doc_.tree->doc);
        // shape stands first because walk needs a root element and recurses once per level, so the
        // nesting has to be bounded before it starts.
        if (!shape() || !only_inline_1_1(root) || !walk(root, nullptr, false) || !resolve())
            return false;
        // These three passes cannot fail the read: what the schemas do not declare leaves the
        // objects as the mark-up gave them.
        dimension_concepts();
        reference_types();
        type_accuracies();
        return true;
    }

    // The tree's root and nesting: what a tree changed through the DOM may lack before it is read.
    bool shape()
    {
        xmlNode* root = xmlDocGetRootElement(doc_.tree->doc);
        if (!root)
            return fail(nullptr, "the document has no root element; an html element of the XHTML namespace was expected");
        if (!in_ns(root, kXhtmlNs, "html"))
            return fail(root, "the root element is '" + display_name(root) + "'; an html element of the XHTML namespace was expected");
        // a tree changed through the DOM may nest deeper than the parser reads (which opens one
        // element more than it holds open)
        if (element_depth(root) > xmlParserMaxDepth + 1)
            return fail(root, "the elements nest deeper than " + std::to_string(xmlParserMaxDepth + 1));
        return true;
    }

  private:
    // Answers false in both cases, so a caller can report and give up in one return statement.
    // Loading raises an XmlException that names the file or stream, saving the refusal of
    // would_not_load.
    bool fail(const xmlNode* at, const std::string& what)
    {
        std::string where = doc_.origin.empty() ? std::string("the stream") : "'" + doc_.origin + "'";
        long line = at ? xmlGetLineNo(at) : 0;
        if (saving_)   // the element was read from a line of the document, or made since
            would_not_load(at ? (line > 0 ? line : -1) : 0, what);
        else
            raise_managed("System.Xml.XmlException", "Could not load the inline XBRL document from " + where +
                                                         (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " + what + ".");
        return false;
    }

    void keep(const std::shared_ptr<Object>& o, xmlNode* e) { model_->source[o] = e; }

    // Inline XBRL 1.0 mark-up is not read (its elements would pass for plain XHTML and the report
    // would read as empty): an element of its namespace anywhere in the tree refuses the document.
    bool only_inline_1_1(xmlNode* root)
    {
        // Walks the tree in document order with parent and sibling pointers instead of recursion.
        for (xmlNode* n = root; n;) {
            if (in_ns(n, kInline10Ns))
                return fail(n, "the element " + display_name(n) + " is of the inline XBRL 1.0 namespace '" +
                                   kInline10Ns + "', which is not read; the inline XBRL 1.1 namespace '" + kInlineNs +
                                   "' is");
            // Only elements are entered. The child pointer of an entity reference leads to the
            // entity's declaration, and climbing back from there would not return to this tree.
            if (n->type == XML_ELEMENT_NODE && n->children) {
                n = n->children;
                continue;
            }
            // Climbs until a node has a following sibling or the root is reached. Siblings of the
            // root itself are not visited.
            while (n != root && !n->next)
                n = n->parent;
            n = n == root ? nullptr : n->next;
        }
        return true;
    }

    // A QName of an attribute or of element content, resolved at `e`; false after reporting.
    bool qname(xmlNode* e, const std::string& text, std::shared_ptr<Instance>& out, bool default_ns)
    {
        // The text is split at the first colon. In "a:b:c" the local part is then "b:c", which is
        // no NCName, so the text is refused.
        std::string t = trim(text);
        size_t colon = t.find(':');
        std::string prefix = colon == std::string::npos ? std::string() : t.substr(0, colon);
        std::string local = colon == std::string::npos ? t : t.substr(colon + 1);
        if (xmlValidateNCName(x(local.c_str()), 0) != 0 || (!prefix.empty() && xmlValidateNCName(x(prefix.c_str()), 0) != 0))
            return fail(e, "'" + t + "' is not a qualified name");
        // default_ns settles what an unprefixed name means. With false it has no namespace, as
        // used for the name, format and dimension attributes; with true it takes the default
        // namespace in force at e, as used for measures and explicit members.
        xmlNsPtr ns = prefix.empty() && !default_ns ? nullptr : xmlSearchNs(doc_.tree->doc, e, prefix.empty() ? nullptr : x(prefix.c_str()));
        // An undeclared prefix fails, but an unprefixed name without a default namespace does not:
        // its NamespaceUri simply stays unset.
        if (!prefix.empty() && !ns)
            return fail(e, "the prefix '" + prefix + "' of '" + t + "' is not declared");
        out = make_object("Brelmo.Finance.Xbrl.QualifiedName");
        set_text(*out, "LocalName", local);
        // The property Namespace holds the prefix; the URI goes to NamespaceUri.
        if (!prefix.empty())
            set_text(*out, "Namespace", prefix);
        if (ns)
            set_text(*out, "NamespaceUri", s(ns->href));
        return true;
    }

    // A Concept that knows no more than its name. dimension_concepts later puts the schema's own
    // concept in its place where one is declared, so these remain for the undeclared ones.
    std::shared_ptr<Instance> concept_of(const Instance& name)
    {
        auto c = make_object("Brelmo.Finance.Xbrl.Concept");
        set_text(*c, "Name", text_of(name, "LocalName"));
        if (has_text(name, "NamespaceUri"))
            set_text(*c, "NamespaceUri", text_of(name, "NamespaceUri"));
        return c;
    }

    // tuple is the nearest enclosing ix:tuple, or null, and hidden tells whether an ix:hidden lies
    // above. Both are passed down by value, so they end with their subtree. Returns false as soon
    // as one element fails, after that element's reader has reported it.
    bool walk(xmlNode* e, const std::shared_ptr<Instance>& tuple, bool hidden)
    {
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            // Only fact changes inner, and only for an ix:tuple, whose descendants then become its
            // members. For other elements the enclosing tuple is passed on.
            std::shared_ptr<Instance> inner = tuple;
            bool in_hidden = hidden;
            if (in_ns(c, kInlineNs)) {
                std::string k = s(c->name);
                bool ok = true;
                if (k == "references")
                    ok = references(c);
                else if (k == "resources")
                    ok = resources(c);
                else if (k == "hidden")
                    in_hidden = true;
                else if (k == "nonFraction" || k == "nonNumeric" || k == "fraction" || k == "tuple")
                    ok = fact(c, k, tuple, hidden, inner);
                else if (k == "continuation")
                    ok = continuation(c);
                else if (k == "footnote")
                    ok = footnote(c);
                else if (k == "relationship")
                    ok = relationship(c);
                if (!ok)
                    return false;
                // Walking into these as well would read a relationship inside ix:resources a
                // second time and list it twice.
                if (k == "resources" || k == "references")
                    continue;   // read whole above
            }
            // Facts, footnotes and continuations are entered too, so a fact nested in another one
            // is read as a fact of its own.
            if (!walk(c, inner, in_hidden))
                return false;
        }
        return true;
    }

    bool references(xmlNode* e)
    {
        // Several ix:references elements are gathered into one object. The first gives it its id,
        // target and source element; later ones add their schema and linkbase references.
        if (!model_->references) {
            auto r = make_object("Brelmo.Finance.Xbrl.Inline.InlineReferences");
            copy_attr(e, "id", *r, "Id");
            copy_attr(e, "target", *r, "TargetId");
            set_object(*r, "SchemaRefs", make_object("Brelmo.Finance.Xbrl.SchemaRefCollection"));
            set_object(*r, "LinkbaseRefCollection", make_object("Brelmo.Finance.Xbrl.LinkbaseRefCollection"));
            list_of(*r, "LinkbaseRefs");
            model_->references = r;
            keep(r, e);
        }
        Instance& r = *instance(model_->references);
        for (xmlNode* c : children(e)) {
            bool schema = in_ns(c, kLinkbaseNs, "schemaRef");
            if (!schema && !in_ns(c, kLinkbaseNs, "linkbaseRef"))
                continue;   // validation reports what else is there
            auto ref = schema ? make_schema_ref()
                              : make_object(linkbase_ref_class(attribute_or(c, "role", std::string(), kXlinkNs)).c_str());
            simple_link(*ref, c);
            // The document behind the reference is read now, with the origin passed along. If that
            // fails, the whole read ends and the reference is not added.
            if (schema ? !read_referenced_schema(*ref, doc_.origin, c, schemas_)
                       : !read_referenced_linkbase(text_of(*ref, "Href"), doc_.origin, c, schemas_))
                return false;
            keep(ref, c);
            Instance& coll = *instance(object_of(r, schema ? "SchemaRefs" : "LinkbaseRefCollection"));
            if (!coll.items)
                coll.items = make_list(coll.cls->element);
            list_append(coll.items.get(), ref);
            // The same object is in the LinkbaseRefCollection and in the LinkbaseRefs list, so a
            // change to it shows in both.
            if (!schema)
                list_append(list_of(r, "LinkbaseRefs"), ref);
        }
        return true;
    }

    void simple_link(Instance& link, xmlNode* e)
    {
        copy_attr(e, "href", link, "Href", kXlinkNs);
        copy_attr(e, "role", link, "Role", kXlinkNs);
        copy_attr(e, "arcrole", link, "Arcrole", kXlinkNs);
        copy_attr(e, "title", link, "Title", kXlinkNs);
        std::string v;
        // An xlink:type that is missing or different from "simple" leaves 0 here. The export sets
        // its own value, so such a reference is still written as a simple link.
        set_number(link, "Type", attribute(e, "type", v, kXlinkNs) && v == "simple" ? 1 : 0);
    }

    // Looks at the direct children only. Contexts, units and role references are read here and
    // nowhere else, so one placed outside ix:resources does not become an object.
    bool resources(xmlNode* e)
    {
        for (xmlNode* c : children(e)) {
            bool ok = true;
            if (in_ns(c, kInstanceNs, "context"))
                ok = context(c);
            else if (in_ns(c, kInstanceNs, "unit"))
                ok = unit(c);
            else if (in_ns(c, kLinkbaseNs, "roleRef") || in_ns(c, kLinkbaseNs, "arcroleRef"))
                ok = role_ref(c);
            else if (in_ns(c, kInlineNs, "relationship"))
                ok = relationship(c);
            if (!ok)
                return false;
        }
        return true;
    }

    // A role or arcrole reference, and the schema it names (its type found by reference_types).
    bool role_ref(xmlNode* e)
    {
        bool role = xmlStrEqual(e->name, x("roleRef"));
        auto r = make_object(role ? "Brelmo.Finance.Xbrl.RoleReference" : "Brelmo.Finance.Xbrl.ArcroleReference");
        simple_link(*r, e);
        if (!read_referenced_linkbase(text_of(*r, "Href"), doc_.origin, e, schemas_, true))
            return false;
        copy_attr(e, role ? "roleURI" : "arcroleURI", *r, role ? "RoleUri" : "ArcroleUri");
        list_append((role ? model_->roles : model_->arcroles).get(), r);
        keep(r, e);
        return true;
    }

    // Serves segment and scenario alike and adds to the owner's list in document order. Children
    // other than explicitMember and typedMember of the dimension namespace are passed over.
    bool members(xmlNode* container, Instance& owner)
    {
        Object* list = list_of(owner, "DimensionMemberList");
        for (xmlNode* m : children(container)) {
            bool explicit_member = in_ns(m, kDimensionNs, "explicitMember");
            if (!explicit_member && !in_ns(m, kDimensionNs, "typedMember"))
                continue;
            std::shared_ptr<Instance> dimension, member;
            if (!qname(m, attribute_or(m, "dimension"), dimension, false))
                return false;
            auto dm = make_object("Brelmo.Finance.Xbrl.DimensionMember");
            set_number(*dm, "IsExplicit", explicit_member ? 1 : 0);
            set_object(*dm, "DimensionConcept", concept_of(*dimension));
            if (explicit_member) {
                // The dimension attribute was resolved without the default namespace, the member
                // in the content is resolved with it: an unprefixed member belongs to the default
                // namespace, an unprefixed dimension to none.
                if (!qname(m, content(m), member, true))
                    return false;
                // A typed member is carried as an element made from its first element child.
                // Without one, the member is still listed, but has no TypedMemberElement.
                set_object(*dm, "ExplicitMemberConcept", concept_of(*member));
            } else if (xmlNode* element = xmlFirstElementChild(m)) {
                std::string error;
                auto copy = dom_element_from_xml(element, error);
                if (!copy)
                    return fail(element, error);
                set_object(*dm, "TypedMemberElement", copy);
            }
            list_append(list, dm);
        }
        return true;
    }

    bool date(xmlNode* e, Instance& period, const char* prop)
    {
        std::string t = trim(content(e));
        if (t.empty())
            return true;   // no date: the period has none (whatever its value), which validation reports
        if (!read_period_date(t, period, prop))   // read as an instance's are, with its form and zone
            return fail(e, "'" + t + "' is not a date; a date such as 2020-12-31 was expected in " + display_name(e));
        return true;
    }

    // Parts the mark-up lacks stay unset on the object. The context joins the list once all its
    // parts have been read, so a list item is never half filled.
    bool context(xmlNode* e)
    {
        auto c = make_object("Brelmo.Finance.Xbrl.Context");
        copy_attr(e, "id", *c, "Id");
        if (xmlNode* entity = child(e, kInstanceNs, "entity")) {
            auto ent = make_object("Brelmo.Finance.Xbrl.ContextEntity");
            if (xmlNode* ident = child(entity, kInstanceNs, "identifier")) {
                std::string v = trim(content(ident));
                if (!v.empty())
                    set_text(*ent, "Identifier", v);
                copy_attr(ident, "scheme", *ent, "IdentifierScheme");
            }
            list_of(*ent, "DimensionMemberList");
            if (xmlNode* segment = child(entity, kInstanceNs, "segment"))
                if (!members(segment, *ent))
                    return false;
            set_object(*c, "Entity", ent);
        }
        if (xmlNode* period = child(e, kInstanceNs, "period")) {
            auto p = make_object("Brelmo.Finance.Xbrl.ContextPeriod");
            xmlNode* instant = child(period, kInstanceNs, "instant");
            xmlNode* start = child(period, kInstanceNs, "startDate");
            xmlNode* end = child(period, kInstanceNs, "endDate");
            // forever gives 2, an instant alone 1 and the rest 0, which includes a period with an
            // instant beside a start or end date. The dates that are there are read below whatever
            // the type is.
            if (child(period, kInstanceNs, "forever"))
                set_number(*p, "PeriodType", 2);
            else if (instant && !start && !end)
                set_number(*p, "PeriodType", 1);
            else
                set_number(*p, "PeriodType", 0);
            if ((instant && !date(instant, *p, "InstantDate")) || (start && !date(start, *p, "PeriodStartDate")) ||
                (end && !date(end, *p, "PeriodEndDate")))
                return false;
            set_object(*c, "Period", p);
        }
        if (xmlNode* scenario = child(e, kInstanceNs, "scenario")) {
            auto sc = make_object("Brelmo.Finance.Xbrl.ContextSenario");
            list_of(*sc, "DimensionMemberList");
            if (!members(scenario, *sc))
                return false;
            set_object(*c, "Scenario", sc);
        }
        list_append(model_->contexts.get(), c);
        keep(c, e);
        return true;
    }

    // A failure at any measure ends the read. No measure at all is no failure: the list is then
    // empty.
    bool measures(xmlNode* container, Instance& unit, const char* prop)
    {
        Object* list = list_of(unit, prop);
        for (xmlNode* m : children(container, kInstanceNs, "measure")) {
            std::shared_ptr<Instance> q;
            if (!qname(m, content(m), q, true))
                return false;
            list_append(list, q);
        }
        return true;
    }

    // The three lists are made for both kinds of unit, so the ones that do not apply are empty
    // rather than null. Type is 1 with xbrli:divide and 0 for plain measures.
    bool unit(xmlNode* e)
    {
        auto u = make_object("Brelmo.Finance.Xbrl.Unit");
        copy_attr(e, "id", *u, "Id");
        list_of(*u, "MeasureQualifiedNames");
        list_of(*u, "UnitNumeratorQualifiedNames");
        list_of(*u, "UnitDenominatorQualifiedNames");
        if (xmlNode* divide = child(e, kInstanceNs, "divide")) {
            set_number(*u, "Type", 1);
            xmlNode* num = child(divide, kInstanceNs, "unitNumerator");
            xmlNode* den = child(divide, kInstanceNs, "unitDenominator");
            if (!num || !den)
                return fail(divide, "xbrli:divide needs an xbrli:unitNumerator and an xbrli:unitDenominator");
            if (!measures(num, *u, "UnitNumeratorQualifiedNames") || !measures(den, *u, "UnitDenominatorQualifiedNames"))
                return false;
        } else {
            set_number(*u, "Type", 0);
            if (!measures(e, *u, "MeasureQualifiedNames"))
                return false;
        }
        list_append(model_->units.get(), u);
        keep(u, e);
        return true;
    }

    // The value of a numeric element after its transformation format, without scale or sign.
    bool numeric_value(xmlNode* e, std::string& out)
    {
        // Without a format the content must itself be a decimal number; with one, the format's
        // local name picks how the displayed text is read. Either way a leading minus is cut, as
        // the sign of the value comes from the sign attribute.
        std::string shown = content(e);
        std::string format;
        if (!attribute(e, "format", format)) {
            std::string t = trim(shown);
            if (!t.empty() && t[0] == '-')
                t = t.substr(1);   // a sign in the text: validation reports it
            // is_decimal_text allows a plus sign, so that is refused on its own: "+5" fails where
            // "5" passes.
            if (!is_decimal_text(t) || t[0] == '+')
                return fail(e, "the content '" + trim(shown) + "' of " + display_name(e) +
                                   " is not a number; a decimal number or a format attribute was expected");
            out = t;
            return true;
        }
        std::shared_ptr<Instance> q;
        if (!qname(e, format, q, false))
            return false;
        std::string ns = text_of(*q, "NamespaceUri"), name = text_of(*q, "LocalName");
        if (ns.compare(0, std::strlen(kTransformationPrefix), kTransformationPrefix) != 0)
            return fail(e, "the format '" + format + "' is not a transformation format");
        std::string t = trim(shown);
        bool sign = !t.empty() && t[0] == '-';
        if (sign)
            t = t.substr(1);   // a sign in the text: validation reports it
        bool ok;
        // The spellings in one branch are read alike. With the comma as decimal character,
        // "1.234,50" gives "1234.50".
        if (name == "num-dot-decimal" || name == "numdotdecimal" || name == "numcommadot")
            ok = transform_number(t, '.', ", '", out);
        else if (name == "num-comma-decimal" || name == "numcommadecimal" || name == "numdotcomma")
            ok = transform_number(t, ',', ". '", out);
        else if (name == "fixed-zero") {
            // The displayed text is not looked at: whatever it says, the value is 0.
            out = "0";
            ok = true;
        } else if (name == "zerodash") {
            // Tests shown instead of t, because the sign step above has already cut a leading '-'
            // from t, which would leave nothing of a lone dash.
            ok = is_dash(shown);
            out = "0";
        } else {
            return fail(e, "the transformation format '" + format + "' is not supported; num-dot-decimal, "
                                                                    "num-comma-decimal, zerodash and fixed-zero are");
        }
        if (!ok)
            return fail(e, "the content '" + trim(shown) + "' of " + display_name(e) + " does not fit the format '" +
                               format + "'");
        return true;
    }

    // Three results besides failure: absent (given false), INF (infinite true) and a number; in
    // the first two out is 0. Callers for which INF makes no sense have to refuse it themselves,
    // as the scale does.
    bool integer_attr(xmlNode* e, const char* name, int64_t& out, bool& infinite, bool& given)
    {
        std::string v;
        given = attribute(e, name, v);
        infinite = false;
        out = 0;
        if (!given)
            return true;
        v = trim(v);
        if (v == "INF") {
            infinite = true;
            return true;
        }
        char* end = nullptr;
        long long n = std::strtoll(v.c_str(), &end, 10);
        // strtoll answers its own limits on overflow, and these lie outside the 32-bit range, so
        // overlong numbers are refused too. *end catches text after the digits, as in "2x".
        if (v.empty() || *end || n < INT32_MIN || n > INT32_MAX)
            return fail(e, "the " + std::string(name) + " '" + v + "' of " + display_name(e) + " is not an integer");
        out = n;
        return true;
    }

    // Without the attribute the Order slot is not touched. The decimal is built in a local cell
    // first, so a text that is no decimal leaves the object unchanged.
    bool order(xmlNode* e, Instance& o)
    {
        std::string v;
        if (!attribute(e, "order", v))
            return true;
        uint32_t cell[4];
        if (!decimal_cell(trim(v), cell))
            return fail(e, "the order '" + v + "' of " + display_name(e) + " is not a decimal number");
        std::copy(cell, cell + 4, slot(o, "Order").decimal);
        return true;
    }

    // The text of an element for a non-numeric fact or a footnote: its text with what ix:exclude
    // holds left out; or (escape) its mark-up, the inline elements replaced by their content.
    void text(const xmlNode* e, std::string& out, bool markup)
    {
        // For <p class="a">x<ix:nonNumeric>y</ix:nonNumeric></p>, mark-up mode appends <p
        // class="a">xy</p> and plain mode appends xy. It adds to out, which lets the recursion
        // build one string. Comments and processing instructions match neither branch and are left
        // out.
        for (const xmlNode* c = e->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) {
                std::string t = content(c);
                if (!markup) {
                    out += t;
                    continue;
                }
                // The content comes back with its entities resolved, so '<' and '&' must be
                // escaped again or they would read as mark-up in the result.
                xmlChar* escaped = xmlEncodeSpecialChars(doc_.tree->doc, x(t.c_str()));
                out += s(escaped);
                xmlFree(escaped);
            } else if (c->type == XML_ELEMENT_NODE) {
                if (in_ns(c, kInlineNs, "exclude"))
                    continue;
                if (!markup || in_ns(c, kInlineNs)) {
                    text(c, out, markup);
                    continue;
                }
                out += "<" + display_name(c);
                for (xmlAttr* a = c->properties; a; a = a->next) {
                    std::string v = content(reinterpret_cast<xmlNode*>(a));
                    xmlChar* escaped = xmlEncodeSpecialChars(doc_.tree->doc, x(v.c_str()));
                    std::string name = a->ns && a->ns->prefix ? std::string(s(a->ns->prefix)) + ":" + s(a->name) : s(a->name);
                    out += " " + name + "=\"" + s(escaped) + "\"";
                    xmlFree(escaped);
                }
                out += ">";
                text(c, out, markup);
                // The end tag is written out for empty elements too, so a br element comes out as
                // <br></br>.
                out += "</" + display_name(c) + ">";
            }
        }
    }

    // kind must be one of the four names in the map, as at throws for another. Reads what all
    // facts share, then what belongs to the kind. Ids of contexts and units are noted for resolve,
    // and inner is replaced for a tuple only.
    bool fact(xmlNode* e, const std::string& kind, const std::shared_ptr<Instance>& tuple, bool hidden,
              std::shared_ptr<Instance>& inner)
    {
        static const std::map<std::string, const char*> classes = {
            {"nonFraction", "Brelmo.Finance.Xbrl.Inline.InlineNonfraction"},
            {"nonNumeric", "Brelmo.Finance.Xbrl.Inline.InlineNonnumeric"},
            {"fraction", "Brelmo.Finance.Xbrl.Inline.InlineFraction"},
            {"tuple", "Brelmo.Finance.Xbrl.Inline.InlineTuple"}};
        auto f = make_object(classes.at(kind));
        std::string v;
        if (!attribute(e, "name", v))
            return fail(e, display_name(e) + " has no name attribute; the name of its concept was expected");
        std::shared_ptr<Instance> name;
        if (!qname(e, v, name, false))
            return false;
        set_object(*f, "Name", name);
        copy_attr(e, "id", *f, "Id");
        set_number(*f, "Hidden", hidden ? 1 : 0);
        copy_attr(e, "target", *f, "TargetId");
        copy_attr(e, "tupleRef", *f, "TupleRefId");
        if (!order(e, *f))
            return false;
        std::string nil;
        // A nil fact gets no Value. The unset Value is what later marks it as nil, for the
        // continuations, the accuracy taken from types and the export.
        bool is_nil = attribute(e, "nil", nil, kXsiNs) && (trim(nil) == "true" || trim(nil) == "1");
        if (kind == "nonFraction") {
            int64_t n;
            bool infinite, given;
            if (!integer_attr(e, "scale", n, infinite, given))
                return false;
            if (infinite)
                return fail(e, "the scale of " + display_name(e) + " is not an integer");
            set_number(*f, "Scale", n);
            copy_attr(e, "sign", *f, "Sign");
            if (!integer_attr(e, "decimals", n, infinite, given))
                return false;
            set_number(*f, "Decimals", n);
            set_number(*f, "InfiniteDecimals", infinite ? 1 : 0);
            // n is 0 for an absent attribute and for decimals="0" alike, so given is passed along
            // to tell the two apart. Precision does the same below.
            mark_accuracy(*f, given, false);
            if (!integer_attr(e, "precision", n, infinite, given))
                return false;
            set_number(*f, "Precision", n);
            set_number(*f, "InfinitePrecision", infinite ? 1 : 0);
            mark_accuracy(*f, false, given);
            if (!is_nil) {
                // a nonFraction nested in a nonFraction gives the outer one its value
                xmlNode* inside = e;
                // Goes down through nested ix:nonFraction children to the innermost, whose text
                // and format give the number. Scale and sign stay those of the outer element e.
                while (xmlNode* nested = child(inside, kInlineNs, "nonFraction"))
                    inside = nested;
                if (!numeric_value(inside, v))
                    return false;
                set_text(*f, "Value", v);
            }
        } else if (kind == "nonNumeric") {
            std::string escape = trim(attribute_or(e, "escape"));
            bool markup = escape == "true" || escape == "1";
            set_number(*f, "Escape", markup ? 1 : 0);
            copy_attr(e, "continuedAt", *f, "ContinuedAt");
            if (!is_nil) {
                std::string t;
                text(e, t, markup);
                set_text(*f, "Value", t);   // continuations are added once all are read
            }
        } else if (kind == "fraction") {
            xmlNode* num = child(e, kInlineNs, "numerator");
            xmlNode* den = child(e, kInlineNs, "denominator");
            if (!is_nil) {
                // Both parts go through numeric_value, so each may have a format of its own. One
                // third is stored as "1/3".
                std::string a, b;
                if (!num || !den)
                    return fail(e, "ix:fraction needs an ix:numerator and an ix:denominator");
                if (!numeric_value(num, a) || !numeric_value(den, b))
                    return false;
                set_text(*f, "Value", a + "/" + b);
            }
        } else {
            // Facts exists before any member is found, so a tuple without members has an empty
            // list. Setting inner makes walk hand this tuple to the elements below.
            copy_attr(e, "tupleID", *f, "TupleId");
            list_of(*f, "Facts");
            inner = f;
        }
        // Only the ids are kept for now, since ix:resources may stand after the facts. An id that
        // matches nothing later leaves the fact without a ContextRef or UnitRef.
        if (kind != "tuple") {
            if (attribute(e, "contextRef", v))
                context_refs_[f] = v;
            if (attribute(e, "unitRef", v))
                unit_refs_[f] = v;
        }
        // A tupleRef overrides nesting: such a fact is added to the tuple it names in resolve, and
        // adding it here too would make it a member twice.
        if (tuple && !has_text(*f, "TupleRefId"))
            list_append(list_of(*tuple, "Facts"), f);
        // The list is flat: members of tuples are in it as well as in their tuple, in document
        // order.
        list_append(model_->facts.get(), f);
        keep(f, e);
        return true;
    }

    bool continuation(xmlNode* e)
    {
        auto c = make_object("Brelmo.Finance.Xbrl.Inline.InlineContinuation");
        copy_attr(e, "id", *c, "Id");
        copy_attr(e, "continuedAt", *c, "ContinuedAt");
        std::string t;
        text(e, t, false);
        set_text(*c, "Value", t);
        list_append(model_->continuations.get(), c);
        keep(c, e);
        return true;
    }

    bool footnote(xmlNode* e)
    {
        auto f = make_object("Brelmo.Finance.Xbrl.Inline.InlineFootnote");
        copy_attr(e, "id", *f, "Id");
        copy_attr(e, "continuedAt", *f, "ContinuedAt");
        copy_attr(e, "footnoteRole", *f, "FootnoteRole");
        copy_attr(e, "title", *f, "Title");
        // libxml2 looks for xml:lang on the element and then on its ancestors, so a footnote
        // inherits the language of the page. The answer is a copy that has to be freed.
        if (xmlChar* lang = xmlNodeGetLang(e)) {
            set_text(*f, "Language", s(lang));
            xmlFree(lang);
        }
        set_number(*f, "Hidden", 0);
        std::string t;
        text(e, t, false);
        set_text(*f, "Text", t);
        list_append(model_->footnotes.get(), f);
        keep(f, e);
        return true;
    }

    bool relationship(xmlNode* e)
    {
        auto r = make_object("Brelmo.Finance.Xbrl.Inline.InlineRelationship");
        std::string v;
        // Without these attributes the relationship gets the standard fact-footnote arcrole and
        // the standard link role, so both texts are set on each relationship read.
        set_text(*r, "Arcrole", attribute_or(e, "arcrole", "http://www.xbrl.org/2003/arcrole/fact-footnote"));
        set_text(*r, "LinkRole", attribute_or(e, "linkRole", "http://www.xbrl.org/2003/role/link"));
        // The value may hold several ids separated by whitespace. It is stored as one text and
        // split where it is used.
        if (attribute(e, "fromRefs", v))
            set_text(*r, "FromRefsId", trim(v));
        if (attribute(e, "toRefs", v))
            set_text(*r, "ToRefsId", trim(v));
        if (!order(e, *r))
            return false;
        list_append(model_->relationships.get(), r);
        keep(r, e);
        return true;
    }

    // The dimensions and members of the contexts as the schemas declare them, where they do.
    void dimension_concepts()
    {
        // Replaces the name-only concepts from members by the schemas' objects. Contexts that use
        // the same dimension then share one Concept.
        ConceptIndex concepts = concepts_of(model_->references);
        if (concepts.empty())
            return;
        Object* contexts = model_->contexts.get();
        for (size_t i = 0, n = list_count(contexts); i < n; ++i) {
            Instance& c = *instance(list_item(contexts, i));
            for (const char* holder : {"Entity", "Scenario"}) {
                Instance* h = instance(object_of(c, holder));
                for (auto& m : h ? items_of_list(*h, "DimensionMemberList") : std::vector<std::shared_ptr<Object>>())
                    for (const char* p : {"DimensionConcept", "ExplicitMemberConcept"})
                        if (Instance* named = instance(object_of(*instance(m), p))) {
                            // A Concept keeps its local name in Name, a QualifiedName in
                            // LocalName, so the property to read for the key depends on the object
                            // at hand.
                            auto it = concepts.find(concept_key(text_of(*named, "NamespaceUri"), text_of(*named, "Name")));
                            if (it != concepts.end())
                                set_object(*instance(m), p, it->second);
                        }
            }
        }
    }

    // The decimals and precision that the types of their concepts give the non-fraction facts that
    // are not nil, where they have none of their own.
    void type_accuracies()
    {
        ConceptIndex giving = concepts_of(model_->references, type_gives_accuracy);
        if (giving.empty())
            return;
        const ClassSpec* nonfraction = &class_named("Brelmo.Finance.Xbrl.Inline.InlineNonfraction");
        Object* facts = model_->facts.get();
        for (size_t i = 0, n = list_count(facts); i < n; ++i) {
            Instance& f = *instance(list_item(facts, i));
            // Null for facts of another class and for nil ones, which then fall through to
            // giving.end() and are left alone.
            const Value* value = f.cls == nonfraction ? peek_slot(f, "Value") : nullptr;
            Instance* name = value && !value->null ? instance(object_of(f, "Name")) : nullptr;
            auto it = name ? giving.find(concept_key(text_of(*name, "NamespaceUri"), text_of(*name, "LocalName"))) : giving.end();
            if (it != giving.end())
                take_type_accuracy(f, it->second.get());
        }
    }

    // The types of the role and arcrole references, as the schemas declare them for their URIs.
    void reference_types()
    {
        auto schemas = schema_refs_in(model_->references);
        if (schemas.empty())
            return;
        // One pass for roles and one for arcroles. The two differ only in property names and
        // lists; a reference whose URI no schema declares keeps no type.
        for (bool arcrole : {false, true}) {
            const char* uri = arcrole ? "ArcroleUri" : "RoleUri";
            std::map<std::string, std::shared_ptr<Object>> types;
            for (auto& ref : schemas)
                for (auto& t : items_of_list(*instance(ref), arcrole ? "ArcroleTypes" : "RoleTypes"))
                    if (has_text(*instance(t), uri))
                        types.emplace(text_of(*instance(t), uri), t);   // the first schema's, as an instance reads them
            Object* refs = (arcrole ? model_->arcroles : model_->roles).get();
            for (size_t i = 0, n = list_count(refs); i < n; ++i) {
                Instance& ref = *instance(list_item(refs, i));
                auto it = types.find(text_of(ref, uri));
                if (it != types.end())
                    set_object(ref, arcrole ? "ArcroleType" : "RoleType", it->second);
            }
        }
    }

    // After reading: the contexts and units the facts name, tuple members by tupleRef, and the
    // continuations of the non-numeric facts and footnotes.
    bool resolve()
    {
        // Objects without an id cannot be referred to and are left out of the maps. Where an id
        // occurs twice, the first object in document order is the one found.
        std::map<std::string, std::shared_ptr<Object>> contexts, units, tuples, continuations;
        for (Object* list : {model_->contexts.get(), model_->units.get()})
            for (size_t i = 0, n = list_count(list); i < n; ++i) {
                auto o = list_item(list, i);
                if (has_text(*instance(o), "Id"))
                    (list == model_->contexts.get() ? contexts : units).emplace(text_of(*instance(o), "Id"), o);
            }
        for (auto& r : context_refs_) {
            auto it = contexts.find(r.second);
            if (it != contexts.end())
                set_object(*instance(r.first), "ContextRef", it->second);
        }
        for (auto& r : unit_refs_) {
            auto it = units.find(r.second);
            if (it != units.end())
                set_object(*instance(r.first), "UnitRef", it->second);
        }
        Object* facts = model_->facts.get();
        // All tuples are indexed before any tupleRef is followed, as a fact may refer to a tuple
        // further down the document.
        for (size_t i = 0, n = list_count(facts); i < n; ++i) {
            Instance& f = *instance(list_item(facts, i));
            if (f.cls == &class_named("Brelmo.Finance.Xbrl.Inline.InlineTuple") && has_text(f, "TupleId"))
                tuples.emplace(text_of(f, "TupleId"), list_item(facts, i));
        }
        for (size_t i = 0, n = list_count(facts); i < n; ++i) {
            auto f = list_item(facts, i);
            if (!has_text(*instance(f), "TupleRefId"))
                continue;
            auto it = tuples.find(text_of(*instance(f), "TupleRefId"));
            if (it != tuples.end())
                list_append(list_of(*instance(it->second), "Facts"), f);
        }
        Object* conts = model_->continuations.get();
        for (size_t i = 0, n = list_count(conts); i < n; ++i) {
            auto c = list_item(conts, i);
            if (has_text(*instance(c), "Id"))
                continuations.emplace(text_of(*instance(c), "Id"), c);
        }
        // A fact "A" continued at c1 ("B"), which is continued at c2 ("C"), ends up as "ABC". The
        // continuation objects keep their own parts. Each id is followed once, so a chain that
        // leads back to itself ends instead of looping.
        auto continue_text = [&](Instance& o, const char* prop) {
            std::set<std::string> seen;
            std::string next = text_of(o, "ContinuedAt");
            std::string t = text_of(o, prop);
            while (!next.empty() && seen.insert(next).second) {
                auto it = continuations.find(next);
                if (it == continuations.end())
                    break;   // validation reports it
                t += text_of(*instance(it->second), "Value");
                next = text_of(*instance(it->second), "ContinuedAt");
            }
            // Without this test, an object that has no continuation would have its text written
            // again, and an unset text would become an empty one.
            if (has_text(o, "ContinuedAt"))
                set_text(o, prop, t);
        };
        for (size_t i = 0, n = list_count(facts); i < n; ++i) {
            Instance& f = *instance(list_item(facts, i));
            // Nil facts are passed over, as writing the continued text would give them a value and
            // so make them non-nil.
            if (f.cls == &class_named("Brelmo.Finance.Xbrl.Inline.InlineNonnumeric") && peek_slot(f, "Value") &&
                !peek_slot(f, "Value")->null)
                continue_text(f, "Value");
        }
        Object* notes = model_->footnotes.get();
        for (size_t i = 0, n = list_count(notes); i < n; ++i)
            continue_text(*instance(list_item(notes, i)), "Text");
        return true;
    }

    InlineDocument& doc_;
    // Chooses the exception that fail raises; the tree is read in the same way either way.
    bool saving_;
    // Borrowed from the caller of read, and null until read sets it. shape can run without it.
    Model* model_ = nullptr;
    SchemaSet schemas_;   // the documents the references lead to, each read once per read
    // The contextRef and unitRef ids as written, by fact, until resolve turns them into objects.
    std::map<std::shared_ptr<Object>, std::string> context_refs_, unit_refs_;
};

// Swaps in all the objects of a finished read at once. Errors of an earlier validation are
// dropped, since they were about the replaced objects. source is moved, so m is spent afterwards.
void install(InlineDocument& d, Model& m)
{
    set_object(d, "References", m.references);
    set_object(d, "Contexts", m.contexts);
    set_object(d, "Units", m.units);
    set_object(d, "Facts", m.facts);
    set_object(d, "Footnotes", m.footnotes);
    set_object(d, "Continuations", m.continuations);
    set_object(d, "Relationships", m.relationships);
    set_object(d, "RoleReferences", m.roles);
    set_object(d, "ArcroleReferences", m.arcroles);
    set_object(d, "ValidationErrors", make_list("Brelmo.Finance.Xbrl.Validator.ValidationError"));
    d.source = std::move(m.source);
}

std::shared_ptr<DomNode> make_inline_document(const ClassSpec& cls, std::shared_ptr<DomTree> tree)
{
    return std::make_shared<InlineDocument>(cls, tree);
}

// A document read from XML text; the objects read from it, or a failure.
Outcome load(const MemberSpec& m, const std::string& text, const std::string& origin)
{
    xmlDocPtr parsed = parse_xml(text, origin, kWhat);
    if (!parsed)
        return failed();
    // The new tree owns parsed from here on. The static cast holds because make_inline_document is
    // what builds the object.
    auto d = std::static_pointer_cast<InlineDocument>(adopt_document(parsed, *m.cls, make_inline_document));
    // Set before reading, since the Reader passes the origin on when it opens referenced schemas
    // and names it in its messages.
    d->origin = origin;
    Model model;
    if (!Reader(*d).read(model))
        return failed();   // the tree goes with the object
    install(*d, model);
    return answer(d);
}

Outcome from_file(const MemberSpec& m, Instance*, Arg* args, int)
{
    std::string path, text;
    if (!file_path(args[0], "file_name", path))
        return failed();
    // Measured from the file's size, so a file over the limit is refused without being read into
    // memory.
    if (dom_too_large(regular_file_size(path), path, kWhat))
        return failed();
    if (!read_file_arg(path, text))
        return failed();
    return load(m, text, path);
}

Outcome from_stream(const MemberSpec& m, Instance*, Arg* args, int)
{
    std::string text;
    if (!read_stream_arg(args[0].stream, text))
        return failed();
    // A stream has no name, and the empty origin makes the messages speak of "the stream".
    return load(m, text, std::string());
}

InlineDocument* inline_document(Instance* self)
{
    return dynamic_cast<InlineDocument*>(self);
}

// Put this first in a member function: it defines d, and for an object that is not an
// InlineDocument it leaves the function with a declined outcome rather than a failure.
#define INLINE_SELF()                                                                        \
    InlineDocument* d = inline_document(self);                                               \
    if (!d) {                                                                                \
        Outcome o;                                                                           \
        o.declined = true;                                                                   \
        return o;                                                                            \
    }

Outcome refresh(const MemberSpec&, Instance* self, Arg*, int)
{
    INLINE_SELF();
    Model model;
    if (!Reader(*d).read(model))
        return failed();   // the objects read before stay
    install(*d, model);
    // Records the tree version these objects were read at, which lets a save skip its check while
    // the tree stays unchanged.
    d->read_at = d->tree->version;
    return Outcome();
}

// ---- the XBRL document of an inline document -------------------------------------------------

using Memo = std::unordered_map<const Object*, std::shared_ptr<Object>>;

// Declared ahead because lists and objects copy each other in turn. The memo maps each original to
// its copy and has to be the same one throughout a graph, or shared objects would be copied apart.
std::shared_ptr<Object> copy_of(const std::shared_ptr<Object>& o, Memo& memo);

// A copy of a managed list of `element`: objects copied (each once), strings and enumeration values
// as they are.
std::shared_ptr<Object> copy_of_list(Object* from, const char* element, Memo& memo)
{
    // The kind of the source list decides which accessor is valid for its items. Null strings and
    // null objects are carried over as None, so positions stay the same.
    auto to = make_list(element);
    ElementKind kind = ElementKind::Class;
    list_element(from, &kind);
    for (size_t i = 0, n = list_count(from); i < n; ++i) {
        std::u16string t;
        if (kind == ElementKind::Enum)
            list_append_value(to.get(), list_value(from, i));
        else if (kind == ElementKind::String)
            list_append_text(to.get(), list_text(from, i, t) ? &t : nullptr);
        else
            list_append(to.get(), copy_of(list_item(from, i), memo));
    }
    return to;
}

// A deep copy of a catalog object (its object and list values copied too, each once).
std::shared_ptr<Object> copy_of(const std::shared_ptr<Object>& o, Memo& memo)
{
    if (!o)
        return nullptr;
    // An object reached by a second path answers its first copy, so two facts that share a context
    // share its copy too.
    auto it = memo.find(o.get());
    if (it != memo.end())
        return it->second;
    Instance* from = o->as_instance();
    if (!from || dom_node(from))
        return o;   // a DOM element (a typed member's) is in a document of its own: shared
    std::shared_ptr<Instance> to;
    if (auto* ref = dynamic_cast<SchemaRefObject*>(from))
        to = std::make_shared<SchemaRefObject>(*ref);   // what its documents leave open, its values copied below
    else
        to = std::make_shared<Instance>(*from->cls);
    // Entered before the values are copied, so that an object which leads back to itself finds
    // this copy instead of recursing for ever.
    memo[o.get()] = to;
    for (const auto& pv : from->values) {
        // Starts as a plain copy of the value; only objects and lists need replacing by deep
        // copies, while text, numbers and decimals are already complete.
        Value v = pv.second;
        if (pv.first->kind == Kind::Object) {
            v.obj = copy_of(pv.second.obj, memo);
        } else if (pv.first->kind == Kind::List && pv.second.obj) {
            v.obj = copy_of_list(pv.second.obj.get(), pv.first->type, memo);
        }
        to->value(pv.first) = v;
    }
    if (from->items)
        to->items = copy_of_list(from->items.get(), from->cls->element, memo);
    return to;
}

// Builds one XbrlDocument graph from the inline objects, leaving those as they are. One memo
// serves the whole run, so contexts, units, names and concepts that were shared stay shared among
// the copies. Use an Exporter for a single run.
class Exporter {
  public:
    // `to_write`: the graph is made only to be written, and its schema references need not be
    // given the prefixes the writer plans (the writer plans the same ones itself).
    explicit Exporter(InlineDocument& d, bool to_write = false) : doc_(d), to_write_(to_write) {}

    std::shared_ptr<Instance> run()
    {
        auto xbrl = make_object("Brelmo.Finance.Xbrl.XbrlDocument");
        auto coll = make_object("Brelmo.Finance.Xbrl.XbrlInstanceCollection");
        set_object(*xbrl, "XbrlInstances", coll);
        inst_ = make_object("Brelmo.Finance.Xbrl.XbrlInstance");
        coll->items = make_list(coll->cls->element);
        list_append(coll->items.get(), inst_);
        set_holder(coll, xbrl);
        set_holder(inst_, coll);
        // Contexts and units go first and in document order, including those no fact uses. When a
        // fact asks for one later, it gets the copy made here.
        for (auto& c : items_of_list(doc_, "Contexts"))
            context(c);
        for (auto& u : items_of_list(doc_, "Units"))
            unit(u);
        auto schemas = make_object("Brelmo.Finance.Xbrl.SchemaRefCollection");
        auto linkbases = make_object("Brelmo.Finance.Xbrl.LinkbaseRefCollection");
        schemas->items = make_list(schemas->cls->element);
        linkbases->items = make_list(linkbases->cls->element);
        if (Instance* refs = instance(object_of(doc_, "References"))) {
            if (Instance* s = instance(object_of(*refs, "SchemaRefs")))
                for (auto& r : items_of_collection(*s))
                    list_append(schemas->items.get(), reference(r));
            if (Instance* l = instance(object_of(*refs, "LinkbaseRefCollection")))
                for (auto& r : items_of_collection(*l))
                    list_append(linkbases->items.get(), reference(r));
        }
        set_object(*inst_, "SchemaRefs", schemas);
        set_object(*inst_, "LinkbaseRefCollection", linkbases);
        list_of(*inst_, "LinkbaseRefs");   // the collection holds them, as in a loaded instance
        for (const char* p : {"RoleReferences", "ArcroleReferences"}) {
            Object* to = list_of(*inst_, p);
            for (auto& r : items_of_list(doc_, p))
                list_append(to, reference(r));
        }
        // Indexed by the inline document's own concepts; the memo then leads from these to the
        // copies inside the exported schema references, which were made above.
        concepts_ = concepts_of(object_of(doc_, "References"));
        // Facts held by a tuple are written inside it, so they are gathered by address and skipped
        // at the top level below. The document's flat list would otherwise give them twice.
        std::set<const Object*> members;
        for (auto& f : items_of_list(doc_, "Facts"))
            if (Instance* t = instance(f))
                if (t->cls == &class_named("Brelmo.Finance.Xbrl.Inline.InlineTuple"))
                    for (auto& m : items_of_list(*t, "Facts"))
                        members.insert(m.get());
        list_of(*inst_, "Facts");
        list_of(*inst_, "Items");
        for (auto& f : items_of_list(doc_, "Facts")) {
            if (members.count(f.get()))
                continue;
            if (auto out = fact(f, 0))
                list_append(list_of(*inst_, "Facts"), out);
        }
        footnotes();
        // Last, because it looks through the finished items and units for prefixes.
        schema_prefixes(schemas);
        return xbrl;
    }

  private:
    // A reference copied: written as a simple link, whatever its xlink:type said, and so it loads.
    std::shared_ptr<Object> reference(const std::shared_ptr<Object>& r)
    {
        auto out = copy_of(r, memo_);
        set_number(*instance(out), "Type", kSimple);
        return out;
    }

    std::shared_ptr<Object> context(const std::shared_ptr<Object>& c)
    {
        if (!c)
            return nullptr;
        // Has to be asked before copy_of, which enters the object in the memo. A context that a
        // fact refers to but that is not in the document's Contexts list is fresh here and joins
        // the exported list.
        bool fresh = !memo_.count(c.get());
        auto out = copy_of(c, memo_);
        if (fresh)
            list_append(list_of(*inst_, "Contexts"), out);
        return out;
    }

    std::shared_ptr<Object> unit(const std::shared_ptr<Object>& u)
    {
        if (!u)
            return nullptr;
        bool fresh = !memo_.count(u.get());
        auto out = copy_of(u, memo_);
        if (fresh)
            list_append(list_of(*inst_, "Units"), out);
        return out;
    }

    std::shared_ptr<Instance> fact(const std::shared_ptr<Object>& o, int depth)
    {
        Instance* f = instance(o);
        // Facts at depths 0 to 64 are converted; a deeper one gives null, which the caller leaves
        // out.
        if (!f || depth > 64)
            return nullptr;
        std::string kind = f->cls->managed;
        std::shared_ptr<Instance> out;
        if (kind == "Brelmo.Finance.Xbrl.Inline.InlineTuple") {
            // One copy per tuple, made before its members: a tuple held twice is copied once, and
            // one that holds itself gives a copy that does (which saving then refuses).
            auto copied = tuples_.find(f);
            if (copied != tuples_.end())
                return copied->second;
            out = make_object("Brelmo.Finance.Xbrl.Tuple");
            // Stored before the members are converted, since a member may lead back to this same
            // tuple.
            tuples_[f] = out;
            Object* list = list_of(*out, "Facts");
            for (auto& m : items_of_list(*f, "Facts"))
                if (auto e = fact(m, depth + 1))
                    list_append(list, e);
        } else if (kind == "Brelmo.Finance.Xbrl.Inline.InlineNonfraction" || kind == "Brelmo.Finance.Xbrl.Inline.InlineNonnumeric") {
            out = make_object("Brelmo.Finance.Xbrl.Item");
            // Items is the flat list of all items, while Facts of the instance holds top-level
            // facts only. Adding the item before it is filled keeps document order.
            list_append(list_of(*inst_, "Items"), out);   // every item, a tuple's too, in the order written
            set_object(*out, "ContextRef", context(object_of(*f, "ContextRef")));
            const Value* value = peek_slot(*f, "Value");
            // The inline fact has no nil flag of its own: a missing or null Value is what says it.
            bool nil = !value || value->null;
            set_number(*out, "NilSpecified", nil ? 1 : 0);
            if (kind == "Brelmo.Finance.Xbrl.Inline.InlineNonfraction") {
                set_object(*out, "UnitRef", unit(object_of(*f, "UnitRef")));
                for (const char* p : {"Decimals", "InfiniteDecimals", "Precision", "InfinitePrecision"})
                    set_number(*out, p, number_of(*f, p));
                copy_accuracy(*f, *out);
                // Scale and sign are folded into the value. A stored "1234" with Scale 3 and Sign
                // "-" is exported as "-1234000".
                if (!nil)
                    set_text(*out, "Value", scaled(to_utf8(value->text), static_cast<int>(number_of(*f, "Scale")),
                                                   text_of(*f, "Sign") == "-"));
            } else if (!nil) {
                set_text(*out, "Value", to_utf8(value->text));
            }
        } else {
            return nullptr;   // fractions have no item form in the object graph
        }
        set_object(*out, "Name", copy_of(object_of(*f, "Name"), memo_));
        if (Instance* name = instance(object_of(*f, "Name"))) {
            // Only items get a SchemaConcept. A name that no schema declares leaves it unset, and
            // the fact is exported all the same.
            auto it = concepts_.find(concept_key(text_of(*name, "NamespaceUri"), text_of(*name, "LocalName")));
            if (it != concepts_.end() && out->cls == &class_named("Brelmo.Finance.Xbrl.Item"))
                set_object(*out, "SchemaConcept", copy_of(it->second, memo_));   // the exported schema's own
        }
        if (has_text(*f, "Id"))
            set_text(*out, "Id", text_of(*f, "Id"));
        return out;
    }

    // Each schema reference takes the prefix that the root of the export's save binds to its
    // namespace, and so the one a load of that save gives it. A reference whose element bound no
    // prefix there first asks for the one that the first item or measure named in it has (the save
    // plans the references' prefixes before the names', and would make up one of its own).
    void schema_prefixes(const std::shared_ptr<Instance>& schemas)
    {
        // Works in two steps: references without a prefix borrow one from the names used in the
        // graph, then each takes the prefix the writer settles on. References without a
        // TargetNamespace take no part.
        std::vector<Instance*> refs;
        // namespace URI of a reference without a prefix to the prefix first named in it, once named
        std::unordered_map<std::string, std::pair<bool, std::string>> named;
        for (auto& r : items_of_collection(*schemas))
            if (has_text(*instance(r), "TargetNamespace")) {
                refs.push_back(instance(r));
                if (!has_text(*instance(r), "NamespacePrefix"))
                    named.emplace(text_of(*instance(r), "TargetNamespace"), std::make_pair(false, std::string()));
            }
        // The first name with a prefix wins for its namespace: the bool turns true then, and later
        // names are ignored. Names of other namespaces find no entry.
        auto note = [&named](const std::shared_ptr<Object>& name) {
            Instance* q = instance(name);
            auto it = q ? named.find(text_of(*q, "NamespaceUri")) : named.end();
            if (it != named.end() && !it->second.first && has_text(*q, "Namespace"))
                it->second = {true, text_of(*q, "Namespace")};
        };
        if (!named.empty()) {   // the names are looked at only for the references that bound no prefix
            for (auto& f : items_of_list(*inst_, "Items"))
                note(object_of(*instance(f), "Name"));
            for (auto& u : items_of_list(*inst_, "Units"))
                for (const char* p : {"MeasureQualifiedNames", "UnitNumeratorQualifiedNames", "UnitDenominatorQualifiedNames"})
                    for (auto& q : items_of_list(*instance(u), p))
                        note(q);
        }
        // Two references to the same namespace without a prefix both get the one noted for it.
        for (Instance* ref : refs) {
            auto it = named.find(text_of(*ref, "TargetNamespace"));
            if (!has_text(*ref, "NamespacePrefix") && it != named.end() && it->second.first)
                set_text(*ref, "NamespacePrefix", it->second.second);
        }
        if (to_write_)
            return;
        // Asked after the borrowed prefixes are in place, as they are part of what the writer
        // plans from. Its answer replaces whatever prefix a reference had.
        auto saved = saved_prefixes(*inst_);
        for (Instance* ref : refs) {
            auto it = saved.find(text_of(*ref, "TargetNamespace"));
            if (it != saved.end())
                set_text(*ref, "NamespacePrefix", it->second);
        }
    }

    // The footnotes, and the relationships that tie facts to them, as one footnote link.
    void footnotes()
    {
        // Without footnotes no link is made, even if there are relationships, since no arc would
        // have an end.
        auto notes = items_of_list(doc_, "Footnotes");
        if (notes.empty())
            return;
        auto link = make_object("Brelmo.Finance.Xbrl.FootnoteLink");
        Object* locs = list_of(*link, "Locators");
        Object* arcs = list_of(*link, "FootnoteArcs");
        Object* out = list_of(*link, "Footnotes");
        std::set<std::string> note_ids, located;
        for (auto& n : notes) {
            Instance& note = *instance(n);
            auto f = make_object("Brelmo.Finance.Xbrl.Footnote");
            set_number(*f, "Type", kResource);
            std::string id = text_of(note, "Id");
            // The id serves as the label too, which is what the arcs name in To.
            set_text(*f, "Label", id);
            if (!id.empty())
                set_text(*f, "Id", id);
            set_text(*f, "Role", has_text(note, "FootnoteRole") ? text_of(note, "FootnoteRole")
                                                                 : "http://www.xbrl.org/2003/role/footnote");
            set_text(*f, "Text", text_of(note, "Text"));
            if (has_text(note, "Language"))
                set_text(*f, "Language", text_of(note, "Language"));
            list_append(out, f);
            note_ids.insert(id);
        }
        for (auto& r : items_of_list(doc_, "Relationships")) {
            Instance& rel = *instance(r);
            // A relationship from "f1 f2" to "n1" gives two locators and two arcs: f1 has the
            // locator "#f1" labelled fact_f1, and its arc runs from fact_f1 to n1.
            for (const std::string& from : words(text_of(rel, "FromRefsId"))) {
                // One locator per fact id over all relationships; arcs of later relationships
                // reuse it through its label.
                if (located.insert(from).second) {
                    auto loc = make_object("Brelmo.Finance.Xbrl.Loc");
                    set_number(*loc, "Type", kLocator);
                    set_text(*loc, "Href", "#" + from);
                    set_text(*loc, "Label", "fact_" + from);
                    list_append(locs, loc);
                }
                for (const std::string& to : words(text_of(rel, "ToRefsId"))) {
                    // Ids that are not footnotes of this document, such as those of other facts,
                    // get no arc, because a footnote arc has to end at a footnote in the link.
                    if (!note_ids.count(to))
                        continue;
                    auto arc = make_object("Brelmo.Finance.Xbrl.FootnoteArc");
                    set_number(*arc, "Type", kArc);
                    set_text(*arc, "From", "fact_" + from);
                    set_text(*arc, "To", to);
                    set_text(*arc, "Arcrole", text_of(rel, "Arcrole"));
                    std::copy(slot(rel, "Order").decimal, slot(rel, "Order").decimal + 4, slot(*arc, "Order").decimal);
                    list_append(arcs, arc);
                }
            }
        }
        list_append(list_of(*inst_, "FootnoteLinks"), link);
    }


    InlineDocument& doc_;
    std::shared_ptr<Instance> inst_;
    bool to_write_;
    Memo memo_;
    // Filled in run before the first fact is converted, as fact looks its concepts up here.
    ConceptIndex concepts_;
    // Tuples are kept apart from the memo because they change class: an InlineTuple becomes a
    // Tuple, which a plain copy would not do.
    std::unordered_map<const Instance*, std::shared_ptr<Instance>> tuples_;
};

// The instance XML of the export; a report without a schema reference gives none, as the instance
// would not load.
bool xbrl_xml(InlineDocument& d, std::string& out)
{
    // Tested before the graph is built. Exporting to an object does not pass through here, so a
    // graph without schema references can still be obtained that way.
    if (schema_refs_in(object_of(d, "References")).empty()) {
        raise_managed("Brelmo.Finance.Xbrl.XbrlException",
                      "The XBRL instance cannot be saved: the report has no schema reference (link:schemaRef), "
                      "which an XBRL instance must have.");
        return false;
    }
    return xbrl_document_xml(Exporter(d, true).run(), out);
}

Outcome export_to_file(const MemberSpec&, Instance* self, Arg* args, int)
{
    INLINE_SELF();
    std::string path, xml;
    // The conditions run from left to right: the path is checked, the XML is made, and the file is
    // written last. A refused export therefore does not touch an existing file.
    if (!file_path(args[0], "file_name", path) || !xbrl_xml(*d, xml) || !write_file_arg(path, xml))
        return failed();
    return Outcome();
}

Outcome export_to_stream(const MemberSpec&, Instance* self, Arg* args, int)
{
    INLINE_SELF();
    std::string xml;
    if (!xbrl_xml(*d, xml) || !write_stream_arg(args[0].stream, xml))
        return failed();
    return Outcome();
}

Outcome export_to_object(const MemberSpec&, Instance* self, Arg*, int)
{
    INLINE_SELF();
    return answer(Exporter(*d).run());
}

bool within_load_limit(const std::string& text)
{
    if (text.size() <= dom_document_limit())
        return true;
    raise_managed("System.InvalidOperationException", "The inline XBRL document cannot be saved: it would hold " +
                                                          std::to_string(text.size()) + " bytes, more than the " +
                                                          std::to_string(dom_document_limit()) + " a load reads.");
    return false;
}

// What a save writes loads again. Edits that XML could not carry are refused when they are made;
// the tree that `text` was written from has had its shape checked (shaped_to_save) and the text
// fits the size a load reads; here the text is read as a load reads it: parsed with the load's own
// options and limits (read_dom_text), and its inline XBRL objects read from what that gives. A tree
// unchanged since it was last read loads again as it did.
bool savable(InlineDocument& d, const std::string& text)
{
    // Nothing has changed since the version in read_at, so parsing the text again would tell
    // nothing new.
    if (d.read_at == d.tree->version)
        return true;
    DomTextRefusal refusal;
    xmlDocPtr parsed = read_dom_text(text, d.origin, refusal);
    if (!parsed) {
        // A refusal that was already reported must not raise a second managed failure over the
        // first.
        if (!refusal.reported)
            would_not_load(refusal.line, refusal.what);
        return false;
    }
    // A second, temporary document, which is dropped with its tree on return. The objects of d are
    // not replaced by what is read here.
    auto again = std::static_pointer_cast<InlineDocument>(adopt_document(parsed, *d.cls, make_inline_document));
    // The copy gets the same origin, so that its references are looked up from the same place as a
    // load of the document would.
    again->origin = d.origin;
    Model model;
    if (!Reader(*again, true).read(model))
        return false;
    // Marks this version of the tree as one that loads, so the next save without edits skips the
    // work. It does not mean that the objects of d follow the tree; refresh does that.
    d.read_at = d.tree->version;
    return true;
}

// The root and nesting of a changed tree, checked before it is written (they decide whether it can be).
bool shaped_to_save(InlineDocument& d)
{
    return d.read_at == d.tree->version || Reader(d, true).shape();
}

// The text a save writes: the tree as XHTML, or with the XBRL save format the XBRL document.
bool saved_text(InlineDocument& d, const Arg* options, std::string& out)
{
    // Without options, or with options that name no format, 0 applies, which writes the tree just
    // as 2 does.
    int64_t format = 0;
    if (options && options->value.obj)
        if (Instance* o = options->value.obj->as_instance())
            format = number_of(*o, "SaveFormat");
    // Format 1 is built from the inline objects and not from the tree, so edits made through the
    // DOM show in it only after a refresh.
    if (format == 1)
        return xbrl_xml(d, out);
    if (format != 0 && format != 2) {
        const EnumSpec* e = find_enum_spec("Brelmo.Finance.Xbrl.SaveFormat");
        const char* member = enum_member_name(e, format);
        std::string name = member ? member : std::to_string(format);
        raise_managed("System.NotSupportedException",
                      "An inline XBRL document is saved as XBRL or as inline XBRL, not as " + name + ".");
        return false;
    }
    // Each step depends on the one before: the nesting is checked before the tree is written out,
    // and the size before the text is parsed again.
    return shaped_to_save(d) && serialize(d.tree->doc, out) && within_load_limit(out) && savable(d, out);
}

Outcome save_to_file(const MemberSpec&, Instance* self, Arg* args, int count)
{
    INLINE_SELF();
    std::string path, text;
    // args[1] exists only in the overloads with options, which count tells. The file is written
    // last, so a document that cannot be saved leaves the old file in place.
    if (!file_path(args[0], "file_name", path) || !saved_text(*d, count > 1 ? &args[1] : nullptr, text) ||
        !write_file_arg(path, text))
        return failed();
    return Outcome();
}

Outcome save_to_stream(const MemberSpec&, Instance* self, Arg* args, int count)
{
    INLINE_SELF();
    std::string text;
    if (!saved_text(*d, count > 1 ? &args[1] : nullptr, text) || !write_stream_arg(args[0].stream, text))
        return failed();
    return Outcome();
}

// ---- look-ups ----------------------------------------------------------------------------------

std::shared_ptr<Object> by_id(Instance& d, const char* list, const char* prop, const Value& id)
{
    // Compares the managed text exactly, without trimming, and answers the first match in list
    // order. A null id finds nothing, not even objects whose id is null.
    if (id.null)
        return nullptr;
    for (auto& o : items_of_list(d, list)) {
        const Value* v = peek_slot(*instance(o), prop);
        if (v && !v->null && v->text == id.text)
            return o;
    }
    return nullptr;
}

Outcome context_by_id(const MemberSpec&, Instance* self, Arg* args, int)
{
    INLINE_SELF();
    return answer(by_id(*d, "Contexts", "Id", args[0].value));
}

Outcome unit_by_id(const MemberSpec&, Instance* self, Arg* args, int)
{
    INLINE_SELF();
    return answer(by_id(*d, "Units", "Id", args[0].value));
}

// The continuations that follow one another from the one whose id is given (up to a repeat).
Outcome continuation_chain(const MemberSpec& m, Instance* self, Arg* args, int)
{
    // An unknown id gives an empty list, not a failure. With c1 continued at c2, asking for c1
    // gives both and asking for c2 gives c2 alone.
    INLINE_SELF();
    auto list = make_list(m.result_type);
    std::set<const Object*> seen;
    Value id = args[0].value;
    while (auto c = by_id(*d, "Continuations", "Id", id)) {
        // Remembers the objects already listed: a chain c1, c2, c1 stops at the repeat with two
        // entries.
        if (!seen.insert(c.get()).second)
            break;
        list_append(list.get(), c);
        const Value* next = peek_slot(*instance(c), "ContinuedAt");
        if (!next || next->null)
            break;
        id = *next;
    }
    return answer(list);
}

// The template parameter is the address of one of the namespace constants below, which gives each
// namespace its own function to register. The new element is not in the tree, so it must be
// inserted and the objects refreshed before it counts as content.
template <const char* const* Ns>
Outcome create(const MemberSpec&, Instance* self, Arg* args, int)
{
    INLINE_SELF();
    auto e = create_element(*d, *Ns, args[0].value, args[1].value);
    return e ? answer(e) : failed();
}

const char* const kXhtml = kXhtmlNs;
const char* const kInline = kInlineNs;
const char* const kInstance = kInstanceNs;
const char* const kLinkbase = kLinkbaseNs;

Outcome validate(const MemberSpec&, Instance* self, Arg*, int)
{
    INLINE_SELF();
    // Null means that validation itself could not be carried out, and the errors of the last run
    // then stay. Errors in the document are a normal result and come back as the list.
    auto errors = validate_inline(*d);
    if (!errors)
        return failed();
    set_object(*d, "ValidationErrors", errors);
    return Outcome();
}

Outcome is_valid(const MemberSpec& m, Instance* self, Arg* args, int count)
{
    // Runs a full validation on each call and replaces ValidationErrors, so the list can be read
    // afterwards for the reasons. A failed or declined outcome is passed on as it is.
    Outcome o = validate(m, self, args, count);
    if (o.failed || o.declined)
        return o;
    o.value.null = false;
    o.value.number = list_count(object_of(*self, "ValidationErrors").get()) == 0 ? 1 : 0;
    return o;
}

// Ties the API's member names to the functions above. Overloads may share a function: saving to a
// file with and without options both use save_to_file, which tells them apart by the argument
// count. The strings are keys and have to match the registered member names exactly.
const BehaviourRegistration kBehaviours[] = {
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.ctor_000_InlineXbrlDocument", from_file},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.ctor_001_InlineXbrlDocument", from_stream},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.ctor_002_InlineXbrlDocument", from_file},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.ctor_003_InlineXbrlDocument", from_stream},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_ExportToXbrl", export_to_file},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_001_ExportToXbrl", export_to_stream},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_002_ExportToXbrl", export_to_object},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_Save", save_to_file},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_001_Save", save_to_stream},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_002_Save", save_to_file},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_003_Save", save_to_stream},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_RefreshInlineXbrlObjects", refresh},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_GetContextById", context_by_id},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_GetUnitById", unit_by_id},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_GetContinuationChainByContinuationReference",
     continuation_chain},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_CreateHtmlElement", create<&kXhtml>},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_CreateInlineXbrlElement", create<&kInline>},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_CreateXbrlInstanceElement", create<&kInstance>},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_CreateXbrlLinkbaseElement", create<&kLinkbase>},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_Validate", validate},
    {"Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument.call_000_IsValid", is_valid},
};

}  // namespace

}  // namespace standin
