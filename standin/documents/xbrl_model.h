// The object graph of an XBRL document as the library's XBRL parts see it (the instance's reader
// and writer in xbrl_documents.cpp, the taxonomy in taxonomy.cpp): the namespaces of XBRL, the
// catalog's classes and properties by name, concepts as a schema declares them, and the reading and
// writing of property values.
#pragma once

#include <libxml/tree.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document_io.h"
#include "generic_list.h"
#include "members.h"
#include "object_xml.h"

namespace standin {
namespace xbrl {

constexpr const char* kXbrlError = "Brelmo.Finance.Xbrl.XbrlException";
constexpr const char* kXbrli = "http://www.xbrl.org/2003/instance";
constexpr const char* kLink = "http://www.xbrl.org/2003/linkbase";
constexpr const char* kXlink = "http://www.w3.org/1999/xlink";
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXbrldi = "http://xbrl.org/2006/xbrldi";
constexpr const char* kXbrldt = "http://xbrl.org/2005/xbrldt";
constexpr const char* kXs = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kRole = "http://www.xbrl.org/2003/role/";
constexpr const char* kFactFootnote = "http://www.xbrl.org/2003/arcrole/fact-footnote";
constexpr const char* kLinkbaseArcrole = "http://www.w3.org/1999/xlink/properties/linkbase";

// ContextPeriodType, UnitType and ElementSubstitutionGroup members.
enum { kDuration = 0, kInstant = 1, kForever = 2 };
enum { kMeasure = 0, kDivide = 1 };
enum { kItem = 1, kTuple = 2, kDimensionItem = 3, kHypercubeItem = 4 };

[[noreturn]] inline void catalog_gap(const std::string& what)
{
    std::fprintf(stderr, "standin: the catalog has no %s\n", what.c_str());
    std::abort();
}

inline const ClassSpec* catalog_class(const char* name)
{
    const ClassSpec* c = find_class_spec(name);
    if (!c)
        catalog_gap(std::string("class ") + name);
    return c;
}

inline const PropSpec* catalog_prop(const char* cls, const char* name)
{
    const PropSpec* p = spec_prop(*catalog_class(cls), name);
    if (!p)
        catalog_gap(std::string("property ") + cls + "." + name);
    return p;
}

// A class or property of the catalog by name, looked up once.
#define CLS(name)                                                                                  \
    ([]() -> const ClassSpec* {                                                                    \
        static const ClassSpec* const c = catalog_class("Brelmo.Finance.Xbrl." name);            \
        return c;                                                                                  \
    }())
#define PROP(cls, name)                                                                            \
    ([]() -> const PropSpec* {                                                                     \
        static const PropSpec* const p = catalog_prop("Brelmo.Finance.Xbrl." cls, name);         \
        return p;                                                                                  \
    }())

// What the type of an item declares of one of its decimals and precision attributes: nothing
// (`declared` false), or a declaration, with the value it fixes or defaults (INF, or a number), or
// with none.
struct DeclaredAccuracy {
    bool declared = false, valued = false, infinite = false;
    int64_t value = 0;
};

struct TypeAccuracy {
    DeclaredAccuracy decimals, precision;
};

// What a concept knows beyond its properties: the prefix of its namespace in the document, whether
// a schema at hand declares it, and as its schema declares it, "<namespace> <name>" of itself and
// of its substitution group (empty when none), whether it has a typed domain, and the decimals and
// precision that its type (through the types it derives from) gives its items.
struct ConceptObject : Instance {
    ConceptObject() : Instance(*CLS("Concept")) {}
    std::string prefix;
    std::string key, group;
    bool typed = false;
    bool settled = false;   // its substitution group is known
    bool declared = true;   // false: a name that no document at hand declares, which one not at hand may
    TypeAccuracy accuracy;
};

// ---- property values -------------------------------------------------------------------------------

inline bool has_text(Instance& o, const PropSpec* p)
{
    return !o.value(p).null;
}

inline std::string text(Instance& o, const PropSpec* p)
{
    Value& v = o.value(p);
    return v.null ? std::string() : to_utf8(v.text);
}

inline void put_text(Instance& o, const PropSpec* p, const std::string& s)
{
    Value& v = o.value(p);
    v.null = false;
    v.text = to_u16(s);
}

inline int64_t number(Instance& o, const PropSpec* p)
{
    return o.value(p).number;
}

inline void put_number(Instance& o, const PropSpec* p, int64_t n)
{
    o.value(p).number = n;
}

inline Instance* object(Instance& o, const PropSpec* p)
{
    Object* obj = o.value(p).obj.get();
    return obj ? obj->as_instance() : nullptr;
}

inline void put_object(Instance& o, const PropSpec* p, std::shared_ptr<Object> obj)
{
    o.value(p).obj = std::move(obj);
}

// A list property's list, made on first use as its getter makes it.
inline Object* list(Instance& o, const PropSpec* p)
{
    Value& v = o.value(p);
    if (!v.obj)
        v.obj = make_list(p->type);
    return v.obj.get();
}

// The items of a list that are instances (null items and other objects are passed over).
inline std::vector<Instance*> instances(Object* l)
{
    std::vector<Instance*> out;
    for (size_t i = 0, n = list_count(l); i < n; ++i) {
        auto item = list_item(l, i);
        if (Instance* inst = item ? item->as_instance() : nullptr)
            out.push_back(inst);
    }
    return out;
}

// A collection property's object (made on first use, as its getter does) and its items.
inline Instance* collection(Instance& o, const PropSpec* p)
{
    Value& v = o.value(p);
    if (!v.obj)
        v.obj = new_instance_of(p->type);
    return v.obj ? v.obj->as_instance() : nullptr;
}

inline Object* collection_items(Instance& coll)
{
    if (!coll.items)
        coll.items = make_list(coll.cls->element);
    return coll.items.get();
}

// A new object of a class, with room for the values of `room` properties.
inline std::shared_ptr<Instance> make(const ClassSpec* c, size_t room = 0)
{
    auto obj = std::make_shared<Instance>(*c);
    obj->values.reserve(room);
    return obj;
}

inline std::shared_ptr<Instance> qualified_name(const std::string& local, const std::string& prefix, const std::string& uri)
{
    auto q = make(CLS("QualifiedName"), 3);
    put_text(*q, PROP("QualifiedName", "LocalName"), local);
    if (!prefix.empty())
        put_text(*q, PROP("QualifiedName", "Namespace"), prefix);
    if (!uri.empty())
        put_text(*q, PROP("QualifiedName", "NamespaceUri"), uri);
    return q;
}

inline std::string concept_prefix(Instance* concept)
{
    auto* c = dynamic_cast<ConceptObject*>(concept);
    return c ? c->prefix : std::string();
}

inline bool is_a(Instance* o, const ClassSpec* c)
{
    return o && derives_from(o->cls, *c);
}

// The attribute an xlink property is written in: "Href" in xlink:href.
inline std::string xlink_name(const char* managed)
{
    std::string name = managed;
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}


// ---- mark-up ------------------------------------------------------------------------------------

// The QName value of an attribute, resolved against the namespaces in scope: its namespace URI and
// local name (false when the attribute is absent or its prefix is not declared).
inline bool qname_attribute(xmlDoc* doc, xmlNode* e, const char* name, std::string& uri, std::string& local,
                     const char* ns = nullptr)
{
    std::string v;
    if (!attribute(e, name, v, ns))
        return false;
    size_t colon = v.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : v.substr(0, colon);
    local = colon == std::string::npos ? v : v.substr(colon + 1);
    xmlNs* n = xmlSearchNs(doc, e, prefix.empty() ? nullptr : x(prefix.c_str()));
    if (!n)
        return prefix.empty() ? (uri.clear(), true) : false;
    uri = reinterpret_cast<const char*>(n->href);
    return true;
}

inline bool in_ns(const xmlNode* n, const char* uri)
{
    return n->type == XML_ELEMENT_NODE && n->ns && std::strcmp(reinterpret_cast<const char*>(n->ns->href), uri) == 0;
}

inline bool named(const xmlNode* n, const char* uri, const char* local)
{
    return in_ns(n, uri) && std::strcmp(name_of(n), local) == 0;
}

}  // namespace xbrl
}  // namespace standin
