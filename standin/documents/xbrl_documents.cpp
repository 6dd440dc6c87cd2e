// XBRL documents: an XbrlDocument holds one XBRL 2.1 instance, loaded from and saved to a file name
// or a stream as instance XML, with the concepts of the taxonomy schemas it references read from
// local files. The subset read and written:
//   link:schemaRef              the schema references (their schemas read for concepts and role types)
//   link:linkbaseRef            linkbase references (the class by xlink:role; their linkbases are
//                               read for the schemas their locators point into)
//   link:roleRef, arcroleRef    role and arcrole references
//   xbrli:context               id, entity (identifier with scheme, segment), period (startDate and
//                               endDate, instant, or forever), scenario; segment and scenario hold
//                               xbrldi:explicitMember and xbrldi:typedMember dimension members
//   xbrli:unit                  id, measures, or a divide of numerator and denominator measures
//   items and tuples            elements named by their concepts: contextRef, unitRef, decimals or
//                               precision (INF allowed), xsi:nil, id; tuples hold their facts
//   link:footnoteLink           locators, footnote arcs and footnotes
// The taxonomy that the schema references lead to is read by taxonomy.cpp.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include "document_io.h"
#include "documents.h"
#include "generic_list.h"
#include "object_xml.h"
#include "taxonomy.h"
#include "xbrl_model.h"

namespace standin {

using namespace xbrl;

std::string linkbase_ref_class(const std::string& role)
{
    for (const char* k : {"Calculation", "Definition", "Label", "Presentation", "Reference"})
        if (role == kRole + xlink_name(k) + "LinkbaseRef")
            return std::string("Brelmo.Finance.Xbrl.") + k + "LinkbaseRef";
    return "Brelmo.Finance.Xbrl.LinkbaseRef";
}

namespace {

// ---- what an object was read with ----------------------------------------------------------------
// What a file says that an object's values cannot: which of decimals and precision an item has (0
// is a value of either, and the default of both), and for each date of a period whether it has
// one and the form it was written in (an instant's bare date is the end of that day, the same date
// at 00:00:00 its start, and both load as the same value; the value 0 of a date nobody gave is
// 0001-01-01T00:00:00, a date a file can hold). The marks are a value of the object's own under a
// property of no class, beside its properties: an object without marks pays nothing, and a copy of
// its values copies them.

const PropSpec kMarks = {"(as read)", Kind::Int32, nullptr, "Brelmo.Finance.Xbrl", nullptr, false, 0};
constexpr int64_t kMarkDecimals = 1, kMarkPrecision = 2;
// The decimals and precision that an item has from its type, where it has none of its own: they
// count as given, and are not written (the file did not say them).
constexpr int64_t kMarkTypeDecimals = int64_t(1) << 8, kMarkTypePrecision = int64_t(1) << 9;
// A period's dates, each marked in three bits from bit 2 (a period has no marks of an item's):
// kNoDate where nothing gave it a date (whatever its value), the DateForm it was read in, or
// kValueDate where a caller gave it (written as its value says).
enum PeriodDate { kInstantDate = 0, kStartDate = 1, kEndDate = 2 };
constexpr int kNoDate = 0, kValueDate = 4;

int64_t marks(const Instance& o)
{
    for (auto& v : o.values)
        if (v.first == &kMarks)
            return v.second.number;
    return 0;
}

void put_marks(Instance& o, int64_t m)
{
    if (m || marks(o))
        o.value(&kMarks).number = m;
}

int date_shift(PeriodDate d)
{
    return 2 + 3 * static_cast<int>(d);
}

int date_mark(const Instance& period, PeriodDate d)
{
    return static_cast<int>(marks(period) >> date_shift(d) & 7);
}

void mark_date(Instance& period, PeriodDate d, int mark)
{
    put_marks(period, (marks(period) & ~(int64_t(7) << date_shift(d))) | (int64_t(mark) << date_shift(d)));
}

// The date of a period that its property names ("InstantDate", "PeriodStartDate", "PeriodEndDate").
PeriodDate period_date_named(const char* property)
{
    return std::strcmp(property, "InstantDate") == 0 ? kInstantDate
         : std::strcmp(property, "PeriodStartDate") == 0 ? kStartDate : kEndDate;
}

const PropSpec* period_date_prop(PeriodDate d)
{
    return d == kInstantDate ? PROP("ContextPeriod", "InstantDate")
         : d == kStartDate ? PROP("ContextPeriod", "PeriodStartDate") : PROP("ContextPeriod", "PeriodEndDate");
}

// Python's writes: decimals or precision set (or their INF) give the item that attribute; a date
// set is a date, whatever its value, and forgets the form it was read in.
Access stored_value(Instance&, const PropSpec&, Value&)
{
    return Access::Declined;
}

Access note_write(Instance& self, const PropSpec& p, const Value&)
{
    const char* name = p.managed;
    if (std::strcmp(name, "Decimals") == 0 || std::strcmp(name, "InfiniteDecimals") == 0)
        put_marks(self, marks(self) | kMarkDecimals);
    else if (std::strcmp(name, "Precision") == 0 || std::strcmp(name, "InfinitePrecision") == 0)
        put_marks(self, marks(self) | kMarkPrecision);
    else
        mark_date(self, period_date_named(name), kValueDate);
    return Access::Declined;   // the value itself is stored
}

struct WriteNotes {
    WriteNotes()
    {
        for (const char* owner : {"Brelmo.Finance.Xbrl.Item", "Brelmo.Finance.Xbrl.Inline.InlineNonfraction"})
            for (const char* p : {"Decimals", "InfiniteDecimals", "Precision", "InfinitePrecision"})
                register_computed(owner, p, {stored_value, note_write});
        for (const char* p : {"InstantDate", "PeriodStartDate", "PeriodEndDate"})
            register_computed("Brelmo.Finance.Xbrl.ContextPeriod", p, {stored_value, note_write});
    }
} write_notes;

// Where the instance's root binds a namespace: the prefix (empty when none does).
std::string root_prefix(xmlNode* root, const std::string& uri)
{
    std::string prefix;
    for (xmlNs* n = root->nsDef; n; n = n->next)
        if (n->prefix && uri == reinterpret_cast<const char*>(n->href))
            prefix = reinterpret_cast<const char*>(n->prefix);
    return prefix;
}

// The message of a concept that none of the instance's schemas declare, at load and at save alike.
std::string undeclared(const char* what, const std::string& uri, const std::string& local)
{
    return std::string("the ") + what + " {" + uri + "}" + local + " is declared by none of the instance's schemas";
}

// ---- concepts and look-ups -----------------------------------------------------------------------

std::vector<Instance*> schema_refs_of(Instance& inst)
{
    Instance* coll = collection(inst, PROP("XbrlInstance", "SchemaRefs"));
    return coll ? instances(collection_items(*coll)) : std::vector<Instance*>();
}

// The first item of a list (of instances of `cls`) that `match` accepts, as a member's answer.
template <typename F>
Outcome first_in(Object* l, const ClassSpec* cls, F match)
{
    for (size_t i = 0, n = list_count(l); i < n; ++i) {
        auto item = list_item(l, i);
        Instance* inst = item ? item->as_instance() : nullptr;
        if (inst && derives_from(inst->cls, *cls) && match(*inst)) {
            Outcome o;
            o.value.null = false;
            o.value.obj = std::move(item);
            return o;
        }
    }
    return Outcome();
}

std::string arg_text(const Arg& a)
{
    return a.value.null ? std::string() : to_utf8(a.value.text);
}

// The concept of the instance's (or a schema reference's) schemas by name, id, namespace URI and
// name, or the id that a locator's href names after its '#'.
enum class By { Name, Id, UriAndName, Loc };

Outcome concept_by(const std::vector<Instance*>& refs, By by, Arg* args)
{
    std::string a = arg_text(args[0]), b;
    if (by == By::UriAndName)
        b = arg_text(args[1]);
    if (by == By::Loc) {
        Instance* loc = args[0].value.obj ? args[0].value.obj->as_instance() : nullptr;
        std::string href = loc ? text(*loc, PROP("Locator", "Href")) : std::string();
        size_t hash = href.find('#');
        if (hash == std::string::npos)
            return Outcome();
        a = href.substr(hash + 1);
    }
    if (a.empty() || (by == By::UriAndName && b.empty()))
        return Outcome();
    for (Instance* ref : refs) {
        Outcome o = first_in(list(*ref, PROP("SchemaRef", "Concepts")), CLS("Concept"), [&](Instance& c) {
            return by == By::Name ? text(c, PROP("Concept", "Name")) == a
                 : by == By::UriAndName ? text(c, PROP("Concept", "NamespaceUri")) == a && text(c, PROP("Concept", "Name")) == b
                                        : text(c, PROP("Concept", "Id")) == a;
        });
        if (o.value.obj)
            return o;
    }
    return Outcome();
}

// The item of a list whose id property (a context's id, a role type's URI) is the argument.
Outcome by_id_in(Object* l, const PropSpec* id, const Arg& arg)
{
    if (arg.value.null)
        return Outcome();
    std::string wanted = to_utf8(arg.value.text);
    return first_in(l, find_class_spec(id->owner), [&](Instance& o) { return has_text(o, id) && text(o, id) == wanted; });
}

Outcome role_type_by(const std::vector<Instance*>& refs, bool arcrole, const Arg& arg)
{
    for (Instance* ref : refs) {
        Object* l = list(*ref, arcrole ? PROP("SchemaRef", "ArcroleTypes") : PROP("SchemaRef", "RoleTypes"));
        Outcome o = by_id_in(l, arcrole ? PROP("ArcroleType", "ArcroleUri") : PROP("RoleType", "RoleUri"), arg);
        if (o.value.obj)
            return o;
    }
    return Outcome();
}

// ---- writing the instance ----------------------------------------------------------------------------

// The instance XML is written by libxml2's streaming writer: the namespaces are planned first (the
// root declares them all), then the references, contexts, units, facts and footnote links follow.
struct Writer {
    xmlTextWriterPtr w;
    std::string error;
    std::unordered_map<std::string, std::string> prefix_of;   // namespace URI to prefix
    std::vector<std::pair<std::string, std::string>> declared;   // prefix and URI, in order
    std::unordered_set<std::string> prefixes;
    std::unordered_map<Instance*, std::string> context_ids, unit_ids;
    std::unordered_map<std::string, Instance*> context_by_id, unit_by_id;
    std::vector<Instance*> contexts, units;
    std::unordered_set<Instance*> facts_seen;
    std::vector<Instance*> facts;
    std::vector<Instance*> tuple_path;   // the tuples being collected, outermost first: for cycles
    bool nil_seen = false, dimensions_seen = false;
    std::string root_default;   // the default namespace that the root declares, if any
    std::unordered_map<std::string, std::string> uri_of_prefix;   // the root's declarations
    std::vector<std::pair<std::string, std::string>> bindings;   // those of the elements being written

    bool fail(const std::string& what)
    {
        error = what;
        return false;
    }

    // "<namespace> <name>" of every concept of the instance's schemas; unknown (and not checked)
    // while a schema reference has no schema found, except in the XML namespace, whose names are
    // those a schema at hand declares. What a load refuses as undeclared (a name that no document at
    // hand declares and none that is not at hand may) is refused with the load's exception, and so
    // is any name in the namespace of namespace declarations, which no element or QName may use.
    std::unordered_set<std::string> concepts_declared;
    std::vector<Instance*> refs_read;
    bool all_found = false;
    const char* error_type = "System.InvalidOperationException";

    bool declared_here(const char* what, const std::string& uri, const std::string& local)
    {
        if (uri == kXmlnsNs)
            return refused_name(std::string("the ") + what, uri, local);
        if (concepts_declared.count(uri + " " + local) || (uri != kXmlNs && (!all_found || may_be_declared_elsewhere(refs_read, uri))))
            return true;
        error_type = kXbrlError;
        return fail(undeclared(what, uri, local));
    }

    bool refused_name(const std::string& what, const std::string& uri, const std::string& local)
    {
        error_type = kXbrlError;
        return fail(what + " {" + uri + "}" + local + " is in the namespace of namespace declarations, which names no element "
                                                     "or qualified name");
    }

    void known_concepts(const std::vector<Instance*>& refs)
    {
        all_found = true;   // no schema at all declares nothing
        refs_read = refs;
        for (Instance* r : refs) {
            all_found = all_found && has_text(*r, PROP("SchemaRef", "TargetNamespace"));
            for (Instance* c : instances(list(*r, PROP("SchemaRef", "Concepts"))))
                concepts_declared.insert(text(*c, PROP("Concept", "NamespaceUri")) + " " + text(*c, PROP("Concept", "Name")));
        }
    }

    // Plans the declaration of a namespace, under the preferred prefix when it is free. The XML
    // namespace is bound to xml in every document and the namespace of declarations names nothing:
    // neither is declared.
    void declare(const std::string& uri, const std::string& preferred)
    {
        if (prefix_of.count(uri) || uri == kXmlnsNs)
            return;
        if (uri == kXmlNs) {
            prefix_of[uri] = "xml";
            return;
        }
        std::string base = usable(preferred) && !preferred.empty() ? preferred : std::string("ns");
        std::string prefix = base;
        for (int n = 1; prefixes.count(prefix); ++n)
            prefix = base + std::to_string(n);
        prefixes.insert(prefix);
        prefix_of[uri] = prefix;
        uri_of_prefix[prefix] = uri;
        declared.emplace_back(prefix, uri);
    }

    // A prefix that can be declared: none, or an XML name that does not begin with "xml".
    static bool usable(const std::string& prefix)
    {
        return prefix.empty() || (xmlValidateNCName(x(prefix.c_str()), 0) == 0 && strncasecmp(prefix.c_str(), "xml", 3) != 0);
    }

    // The URI a prefix is bound to where the writer is ("" for none).
    std::string bound(const std::string& prefix) const
    {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->first == prefix)
                return it->second;
        if (prefix.empty())
            return root_default;
        auto it = uri_of_prefix.find(prefix);
        return it == uri_of_prefix.end() ? std::string() : it->second;
    }

    // The prefix a name is written under: its own, which the element that holds it declares when it
    // is bound to another URI there (true: `bind` it once the element is started), or the planned one
    // when its own cannot be: a prefix that is no XML name, or the one of the namespace `kept`, which
    // the element or what it holds goes on using (a measure's xbrli, the xsi of nil facts).
    bool needs_binding(std::string& prefix, const std::string& uri, const char* kept)
    {
        if (uri == kXmlNs) {
            prefix = "xml";
            return false;
        }
        std::string there = bound(prefix);
        if (there == uri)
            return false;
        if (usable(prefix) && there != kept)
            return true;
        prefix = prefix_of[uri];   // planned for every name written
        return false;
    }

    bool bind(const std::string& prefix, const std::string& uri, const std::string& where)
    {
        if (!checked_attr(prefix.empty() ? "xmlns" : ("xmlns:" + prefix).c_str(), uri, where))
            return false;
        bindings.emplace_back(prefix, uri);
        return true;
    }

    void unbind(bool bound_here)
    {
        if (bound_here)
            bindings.pop_back();
    }

    // A name as QName text: unprefixed in the root's default namespace, else under its prefix.
    std::string qualified(const std::string& uri, const std::string& local)
    {
        auto it = prefix_of.find(uri);
        return it == prefix_of.end() && uri == root_default ? local : prefix_of[uri] + ":" + local;
    }

    // Plans a name's namespace: one without a prefix may be the root's default namespace.
    void declare_name(const std::string& uri, const std::string& preferred)
    {
        if (preferred.empty() && uri == root_default)
            return;
        declare(uri, preferred);
    }

    bool checked(const std::string& value, const std::string& where)
    {
        uint32_t cp = 0;
        if (first_unwritable(value, &cp) < 0)
            return true;
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", cp);
        return fail(where + " holds a character that XML cannot carry (" + hex + ")");
    }

    void start(const std::string& name)
    {
        xmlTextWriterStartElement(w, x(name.c_str()));
    }

    void end()
    {
        xmlTextWriterEndElement(w);
    }

    void attr(const char* name, const std::string& value)
    {
        xmlTextWriterWriteAttribute(w, x(name), x(value.c_str()));
    }

    bool checked_attr(const char* name, const std::string& value, const std::string& where)
    {
        if (!checked(value, where))
            return false;
        attr(name, value);
        return true;
    }

    bool element(const std::string& name, const std::string& content, const std::string& where)
    {
        if (!checked(content, where))
            return false;
        xmlTextWriterWriteElement(w, x(name.c_str()), x(content.c_str()));
        return true;
    }

    // The string properties of an xlink object that hold a value, as xlink attributes.
    bool put_xlink(Instance& o, std::initializer_list<const char*> props, const std::string& what)
    {
        for (const char* p : props) {
            const PropSpec* prop = spec_prop(*o.cls, p);
            std::string name = "xlink:" + xlink_name(p);
            if (has_text(o, prop) && !checked_attr(name.c_str(), text(o, prop), what + "'s " + name))
                return false;
        }
        return true;
    }

    // The parts of a qualified name value (measures); false when it lacks a local name, or has a
    // prefix without a URI. A name without a prefix is written unprefixed: in no namespace, or in the
    // default namespace that its element declares.
    bool qname_parts(Instance* q, std::string& local, std::string& prefix, std::string& uri, const std::string& where)
    {
        local = q ? text(*q, PROP("QualifiedName", "LocalName")) : std::string();
        prefix = q ? text(*q, PROP("QualifiedName", "Namespace")) : std::string();
        uri = q ? text(*q, PROP("QualifiedName", "NamespaceUri")) : std::string();
        if (uri.empty() && prefix == "xbrli")
            uri = kXbrli;
        if (uri.empty() && prefix == "iso4217")
            uri = "http://www.xbrl.org/2003/iso4217";
        if (local.empty())
            return fail(where + " has no local name");
        if (uri.empty() && !prefix.empty())
            return fail(where + " '" + prefix + ":" + local + "' has no namespace URI");
        return checked(local, where);
    }

    bool concept_parts(Instance* concept, std::string& local, std::string& uri, const std::string& where)
    {
        if (!concept || !has_text(*concept, PROP("Concept", "Name")))
            return fail(where + " has no concept with a name");
        local = text(*concept, PROP("Concept", "Name"));
        uri = text(*concept, PROP("Concept", "NamespaceUri"));
        if (uri.empty())
            return fail(where + " names the concept " + local + ", which has no namespace URI");
        declare_name(uri, concept_prefix(concept));
        return true;
    }

    // The name of a fact: its qualified name, completed from its concept.
    bool fact_name(Instance* f, std::string& local, std::string& prefix, std::string& uri, std::string& where)
    {
        Instance* name = object(*f, PROP("Fact", "Name"));
        Instance* concept = is_a(f, CLS("Item")) ? object(*f, PROP("Item", "SchemaConcept")) : nullptr;
        local = name ? text(*name, PROP("QualifiedName", "LocalName")) : std::string();
        prefix = name ? text(*name, PROP("QualifiedName", "Namespace")) : std::string();
        uri = name ? text(*name, PROP("QualifiedName", "NamespaceUri")) : std::string();
        // A name without a URI is completed from the concept, its prefix too; a name with a URI and
        // no prefix is written unprefixed, in the default namespace.
        if (local.empty() && concept)
            local = text(*concept, PROP("Concept", "Name"));
        if (uri.empty() && concept) {
            uri = text(*concept, PROP("Concept", "NamespaceUri"));
            if (prefix.empty())
                prefix = concept_prefix(concept);
        }
        std::string id = text(*f, PROP("Fact", "Id"));
        where = "the fact " + (local.empty() ? std::string("without a name") : local) +
                (id.empty() ? std::string() : " (id '" + id + "')");
        if (local.empty())
            return fail(where + " has no name");
        if (uri.empty())
            return fail(where + " has no namespace URI");
        if (xmlValidateNCName(x(local.c_str()), 0) != 0)
            return fail(where + ": '" + local + "' is no XML name");
        return true;
    }

    // Registers an object of the instance by its id, once, in the order met.
    bool register_id(Instance* o, const PropSpec* id, std::unordered_map<Instance*, std::string>& ids,
                     std::unordered_map<std::string, Instance*>& by_id, std::vector<Instance*>& order, const char* what)
    {
        if (ids.count(o))
            return true;
        if (!has_text(*o, id) || text(*o, id).empty())
            return fail(std::string("a ") + what + " has no id");
        std::string v = text(*o, id);
        if (by_id.count(v))
            return fail(std::string("two ") + what + "s have the id '" + v + "'");
        if (!checked(v, std::string("the id of a ") + what))
            return false;
        ids[o] = v;
        by_id[v] = o;
        order.push_back(o);
        return true;
    }

    // Collects the facts to write (the instance's facts, then its items not among them), the
    // contexts and units their items refer to, and the namespaces of their names.
    bool collect(Instance* fact, bool top, int depth)
    {
        if (depth > kMaxXmlDepth)
            return fail("the tuples are nested deeper than " + std::to_string(kMaxXmlDepth) + " elements");
        auto on_path = std::find(tuple_path.begin(), tuple_path.end(), fact);
        if (on_path != tuple_path.end())
            return fail(cycle(on_path));
        if (!facts_seen.insert(fact).second)
            return true;
        std::string local, prefix, uri, where;
        if (!fact_name(fact, local, prefix, uri, where) || !declared_here("concept", uri, local))
            return false;
        if (!prefix.empty())
            declare_name(uri, prefix);
        if (top)
            facts.push_back(fact);
        if (is_a(fact, CLS("Item"))) {
            Instance* c = object(*fact, PROP("Item", "ContextRef"));
            Instance* u = object(*fact, PROP("Item", "UnitRef"));
            if (!c)
                return fail(where + " has no context");
            nil_seen = nil_seen || number(*fact, PROP("Item", "NilSpecified"));
            return register_id(c, PROP("Context", "Id"), context_ids, context_by_id, contexts, "context") &&
                   (!u || register_id(u, PROP("Unit", "Id"), unit_ids, unit_by_id, units, "unit"));
        }
        if (!is_a(fact, CLS("Tuple")))
            return fail(where + " is neither an item nor a tuple");
        tuple_path.push_back(fact);
        for (Instance* f : instances(list(*fact, PROP("Tuple", "Facts"))))
            if (!collect(f, false, depth + 1))
                return false;
        tuple_path.pop_back();
        return true;
    }

    // The tuples from `first` to the end of the path, each holding the next and the last holding
    // the first, as a message.
    std::string cycle(std::vector<Instance*>::iterator first)
    {
        auto shown = [this](Instance* t) {
            std::string local, prefix, uri, where, id = text(*t, PROP("Fact", "Id"));
            fact_name(t, local, prefix, uri, where);
            return local + (id.empty() ? std::string() : " (id '" + id + "')");
        };
        if (first + 1 == tuple_path.end())
            return "the tuple " + shown(*first) + " holds itself";
        std::string names;
        for (auto t = first; t != tuple_path.end(); ++t)
            names += shown(*t) + " holds ";
        return "the tuples form a cycle: " + names + shown(*first) + " again";
    }

    std::vector<Instance*> dimension_list(Instance* holder, const PropSpec* members)
    {
        return holder ? instances(list(*holder, members)) : std::vector<Instance*>();
    }

    // Plans the namespaces of the contexts' dimension members and of the units' measures.
    bool plan_contexts_and_units()
    {
        std::string local, prefix, uri;
        for (Instance* c : contexts) {
            Instance* entity = object(*c, PROP("Context", "Entity"));
            for (auto dims : {dimension_list(entity, PROP("ContextEntity", "DimensionMemberList")),
                              dimension_list(object(*c, PROP("Context", "Scenario")), PROP("ContextSenario", "DimensionMemberList"))}) {
                for (Instance* d : dims) {
                    dimensions_seen = true;
                    Instance* member = object(*d, PROP("DimensionMember", "ExplicitMemberConcept"));
                    if (!concept_parts(object(*d, PROP("DimensionMember", "DimensionConcept")), local, uri, "a dimension member") ||
                        !declared_here("dimension", uri, local) ||
                        (member && (!concept_parts(member, local, uri, "an explicit dimension member") ||
                                    !declared_here("member", uri, local))))
                        return false;
                }
            }
        }
        for (Instance* u : units)
            for (const PropSpec* p : {PROP("Unit", "MeasureQualifiedNames"), PROP("Unit", "UnitNumeratorQualifiedNames"),
                                      PROP("Unit", "UnitDenominatorQualifiedNames")})
                for (Instance* q : instances(list(*u, p))) {
                    std::string where = "a measure of the unit '" + unit_ids[u] + "'";
                    if (!qname_parts(q, local, prefix, uri, where) || (uri == kXmlnsNs && !refused_name(where, uri, local)))
                        return false;
                    if (!prefix.empty())
                        declare(uri, prefix);
                }
        return true;
    }

    bool simple_link(Instance& link, const char* role, const char* arcrole, const char* what)
    {
        if (text(link, PROP("SimpleLink", "Href")).empty())
            return fail(std::string("a ") + what + " has no href");
        attr("xlink:type", "simple");
        bool has_role = has_text(link, PROP("SimpleLink", "Role")), has_arcrole = has_text(link, PROP("SimpleLink", "Arcrole"));
        std::string r = has_role ? text(link, PROP("SimpleLink", "Role")) : role ? role : "";
        std::string a = has_arcrole ? text(link, PROP("SimpleLink", "Arcrole")) : arcrole ? arcrole : "";
        return checked_attr("xlink:href", text(link, PROP("SimpleLink", "Href")), "a reference's href") &&
               (!(has_role || role) || checked_attr("xlink:role", r, "a reference's role")) &&
               (!(has_arcrole || arcrole) || checked_attr("xlink:arcrole", a, "a reference's arcrole")) &&
               put_xlink(link, {"Title", "Show", "Actuate"}, "a reference");
    }

    bool typed_member(const std::shared_ptr<Object>& element, const std::string& dim)
    {
        if (!element)
            return fail("the typed member of " + dim + " has no element");
        XmlDocPtr scratch(xmlNewDoc(x("1.0")));
        xmlNode* holder = xmlNewDocNode(scratch.get(), nullptr, x("typedMember"), nullptr);
        xmlDocSetRootElement(scratch.get(), holder);
        for (auto& d : declared)   // the root's declarations are in scope where the element goes
            xmlNewNs(holder, x(d.second.c_str()), x(d.first.c_str()));
        if (!dom_element_to_xml(element, holder, error))
            return false;
        if (!holder->children)
            return fail("the typed member of " + dim + " wrote no element");
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, scratch.get(), holder->children, 0, 0);
        xmlTextWriterWriteRaw(w, xmlBufferContent(buf));
        xmlBufferFree(buf);
        return true;
    }

    // The segment or scenario of a context: a segment when it holds members, a scenario whenever
    // the context has one.
    bool dimension_members(const char* container, Instance* holder, const PropSpec* members, bool always = false)
    {
        std::vector<Instance*> dims = dimension_list(holder, members);
        if (dims.empty() && !(always && holder))
            return true;
        start(container);
        for (Instance* d : dims) {
            std::string local, uri, member_local, member_uri;
            concept_parts(object(*d, PROP("DimensionMember", "DimensionConcept")), local, uri, "a dimension member");
            std::string dim = qualified(uri, local);
            Instance* member = object(*d, PROP("DimensionMember", "ExplicitMemberConcept"));
            if (number(*d, PROP("DimensionMember", "IsExplicit")) || member) {
                if (!concept_parts(member, member_local, member_uri, "the explicit member of " + dim))
                    return false;
                start("xbrldi:explicitMember");
                attr("dimension", dim);
                xmlTextWriterWriteString(w, x(qualified(member_uri, member_local).c_str()));
                end();
            } else {
                start("xbrldi:typedMember");
                attr("dimension", dim);
                if (!typed_member(d->value(PROP("DimensionMember", "TypedMemberElement")).obj, dim))
                    return false;
                end();
            }
        }
        end();
        return true;
    }

    // A date of a period as `tag`, in the form it was read in; one set from Python is written as a
    // date where it is midnight without a zone. A date the period does not have is left out.
    void period_date(Instance& period, PeriodDate which, const char* tag, const std::string& where)
    {
        int mark = date_mark(period, which);
        if (mark == kNoDate)
            return;
        const int64_t* dt = period.value(period_date_prop(which)).datetime;
        element(tag, mark == kValueDate ? format_datetime(dt, true) : format_datetime(dt, static_cast<DateForm>(mark)), where);
    }

    bool context(Instance* c)
    {
        std::string id = context_ids[c], where = "the context '" + id + "'";
        Instance* entity = object(*c, PROP("Context", "Entity"));
        Instance* period = object(*c, PROP("Context", "Period"));
        if (!entity)
            return fail(where + " has no entity");
        if (!period)
            return fail(where + " has no period");
        start("xbrli:context");
        attr("id", id);
        start("xbrli:entity");
        bool has_scheme = has_text(*entity, PROP("ContextEntity", "IdentifierScheme"));
        if (has_text(*entity, PROP("ContextEntity", "Identifier"))) {
            start("xbrli:identifier");
            if ((has_scheme && !checked_attr("scheme", text(*entity, PROP("ContextEntity", "IdentifierScheme")), where)) ||
                !checked(text(*entity, PROP("ContextEntity", "Identifier")), where))
                return false;
            xmlTextWriterWriteString(w, x(text(*entity, PROP("ContextEntity", "Identifier")).c_str()));
            end();
        } else if (has_scheme) {
            return fail(where + " has an identifier scheme but no identifier");
        }
        if (!dimension_members("xbrli:segment", entity, PROP("ContextEntity", "DimensionMemberList")))
            return false;
        end();
        start("xbrli:period");
        switch (number(*period, PROP("ContextPeriod", "PeriodType"))) {
        case kInstant:
            // a load reads an instant with its date and a duration with one of its dates at least
            if (date_mark(*period, kInstantDate) == kNoDate)
                return fail(where + " has an instant without a date");
            period_date(*period, kInstantDate, "xbrli:instant", where);
            break;
        case kForever:
            start("xbrli:forever");
            end();
            break;
        default:
            if (date_mark(*period, kStartDate) == kNoDate && date_mark(*period, kEndDate) == kNoDate)
                return fail(where + " has a duration without a start or end date");
            period_date(*period, kStartDate, "xbrli:startDate", where);
            period_date(*period, kEndDate, "xbrli:endDate", where);
        }
        end();
        if (!dimension_members("xbrli:scenario", object(*c, PROP("Context", "Scenario")), PROP("ContextSenario", "DimensionMemberList"),
                               true))
            return false;
        end();
        return true;
    }

    bool measures(Instance& u, const PropSpec* p, const std::string& where)
    {
        std::vector<Instance*> names = instances(list(u, p));
        if (names.empty())
            return fail(where + " has no measure");
        for (Instance* q : names) {
            std::string local, prefix, uri;
            qname_parts(q, local, prefix, uri, where);
            bool bound_here = needs_binding(prefix, uri, kXbrli);
            start("xbrli:measure");
            if (bound_here && !bind(prefix, uri, where))
                return false;
            xmlTextWriterWriteString(w, x((prefix.empty() ? local : prefix + ":" + local).c_str()));
            end();
            unbind(bound_here);
        }
        return true;
    }

    bool unit(Instance* u)
    {
        std::string where = "the unit '" + unit_ids[u] + "'";
        start("xbrli:unit");
        attr("id", unit_ids[u]);
        bool ok;
        if (number(*u, PROP("Unit", "Type")) != kDivide) {
            ok = measures(*u, PROP("Unit", "MeasureQualifiedNames"), where);
        } else {
            start("xbrli:divide");
            start("xbrli:unitNumerator");
            ok = measures(*u, PROP("Unit", "UnitNumeratorQualifiedNames"), where);
            end();
            start("xbrli:unitDenominator");
            ok = ok && measures(*u, PROP("Unit", "UnitDenominatorQualifiedNames"), where);
            end();
            end();
        }
        end();
        return ok;
    }

    bool fact(Instance* f)
    {
        std::string local, prefix, uri, where;
        fact_name(f, local, prefix, uri, where);
        bool bound_here = needs_binding(prefix, uri, kXsi);
        start(prefix.empty() ? local : prefix + ":" + local);
        if (bound_here && !bind(prefix, uri, where))
            return false;
        if (has_text(*f, PROP("Fact", "Id")) && !checked_attr("id", text(*f, PROP("Fact", "Id")), where))
            return false;
        if (is_a(f, CLS("Tuple"))) {
            for (Instance* c : instances(list(*f, PROP("Tuple", "Facts"))))
                if (!fact(c))
                    return false;
            end();
            unbind(bound_here);
            return true;
        }
        attr("contextRef", context_ids[object(*f, PROP("Item", "ContextRef"))]);
        Instance* u = object(*f, PROP("Item", "UnitRef"));
        bool nil = number(*f, PROP("Item", "NilSpecified")) != 0;
        if (u)
            attr("unitRef", unit_ids[u]);
        bool with_decimals, with_precision;
        item_accuracy(*f, with_decimals, with_precision);
        auto accuracy = [&](const char* name, const PropSpec* value, const PropSpec* infinite) {
            attr(name, number(*f, infinite) ? "INF" : std::to_string(number(*f, value)));
        };
        if (with_precision)
            accuracy("precision", PROP("Item", "Precision"), PROP("Item", "InfinitePrecision"));
        if (with_decimals)
            accuracy("decimals", PROP("Item", "Decimals"), PROP("Item", "InfiniteDecimals"));
        if (nil) {
            attr("xsi:nil", "true");
        } else {
            std::string value = text(*f, PROP("Item", "Value"));
            if (!checked(value, "the value of " + where))
                return false;
            xmlTextWriterWriteString(w, x(value.c_str()));
        }
        end();
        unbind(bound_here);
        return true;
    }

    bool footnote_link(Instance& fl)
    {
        start("link:footnoteLink");
        attr("xlink:type", "extended");
        attr("xlink:role", std::string(kRole) + "link");
        if (!put_xlink(fl, {"Title"}, "a footnote link") ||
            (has_text(fl, PROP("FootnoteLink", "Id")) && !checked_attr("id", text(fl, PROP("FootnoteLink", "Id")), "a footnote link's id")))
            return false;
        for (Instance* l : instances(list(fl, PROP("FootnoteLink", "Locators")))) {
            start("link:loc");
            attr("xlink:type", "locator");
            if (!put_xlink(*l, {"Href", "Label", "Role", "Title"}, "a locator"))
                return false;
            end();
        }
        for (Instance* a : instances(list(fl, PROP("FootnoteLink", "FootnoteArcs")))) {
            start("link:footnoteArc");
            attr("xlink:type", "arc");
            if (!put_xlink(*a, {"Arcrole", "From", "To", "Title", "Show", "Actuate"}, "a footnote arc"))
                return false;
            Value& order = a->value(PROP("Arc", "Order"));
            if (order.decimal[0] | order.decimal[1] | order.decimal[2] | order.decimal[3])   // "0.0" and "-0" too
                attr("order", format_decimal(order.decimal));
            if (int64_t use = number(*a, PROP("Arc", "Use")))
                attr("use", use == 2 ? "prohibited" : "optional");
            if (int64_t priority = number(*a, PROP("Arc", "Priority")))
                attr("priority", std::to_string(priority));
            end();
        }
        for (Instance* n : instances(list(fl, PROP("FootnoteLink", "Footnotes")))) {
            start("link:footnote");
            attr("xlink:type", "resource");
            if (!put_xlink(*n, {"Role", "Label", "Title"}, "a footnote") ||
                (has_text(*n, PROP("Resource", "Id")) && !checked_attr("id", text(*n, PROP("Resource", "Id")), "a footnote's id")) ||
                (has_text(*n, PROP("Footnote", "Language")) &&
                 !checked_attr("xml:lang", text(*n, PROP("Footnote", "Language")), "a footnote's language")))
                return false;
            std::string note = text(*n, PROP("Footnote", "Text"));
            if (!checked(note, "a footnote's text"))
                return false;
            xmlTextWriterWriteString(w, x(note.c_str()));
            end();
        }
        end();
        return true;
    }

    // The plan of what the root declares and of what is written: the standard namespaces and the
    // schemas' prefixes first, so that they keep them, then those of the names written.
    bool plan(Instance& inst)
    {
        declare(kXbrli, "xbrli");
        declare(kLink, "link");
        declare(kXlink, "xlink");
        std::vector<Instance*> refs = schema_refs_of(inst);
        known_concepts(refs);
        for (Instance* r : refs) {
            std::string uri = has_text(*r, PROP("SchemaRef", "TargetNamespace")) ? text(*r, PROP("SchemaRef", "TargetNamespace"))
                                                                                : text(*r, PROP("SchemaRef", "NamespaceUri"));
            std::string prefix = text(*r, PROP("SchemaRef", "NamespacePrefix"));
            if (!uri.empty() && prefix.empty() && root_default.empty() && !prefix_of.count(uri) && !reserved_binding("", uri))
                root_default = uri;   // a schema without a prefix: its names are written unprefixed
            else if (!uri.empty())
                declare_name(uri, prefix);
        }
        for (Instance* c : instances(list(inst, PROP("XbrlInstance", "Contexts"))))
            if (!register_id(c, PROP("Context", "Id"), context_ids, context_by_id, contexts, "context"))
                return false;
        for (Instance* u : instances(list(inst, PROP("XbrlInstance", "Units"))))
            if (!register_id(u, PROP("Unit", "Id"), unit_ids, unit_by_id, units, "unit"))
                return false;
        for (const PropSpec* p : {PROP("XbrlInstance", "Facts"), PROP("XbrlInstance", "Items")})
            for (Instance* f : instances(list(inst, p)))
                if (!collect(f, true, 1))
                    return false;
        if (!plan_contexts_and_units())
            return false;
        bool located = has_text(inst, PROP("XbrlInstance", "SchemaLocation"));
        if (located || nil_seen)
            declare(kXsi, "xsi");
        if (dimensions_seen)
            declare(kXbrldi, "xbrldi");
        return true;
    }

    bool instance(Instance& inst)
    {
        if (!plan(inst))
            return false;
        std::vector<Instance*> refs = schema_refs_of(inst);
        bool located = has_text(inst, PROP("XbrlInstance", "SchemaLocation"));
        xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr);
        start("xbrli:xbrl");
        for (auto& d : declared)
            attr(("xmlns:" + d.first).c_str(), d.second);
        if (!root_default.empty())
            attr("xmlns", root_default);
        if (located && !checked_attr((prefix_of[kXsi] + ":schemaLocation").c_str(),
                                     text(inst, PROP("XbrlInstance", "SchemaLocation")), "the schema location"))
            return false;
        for (Instance* r : refs) {
            start("link:schemaRef");
            if (!simple_link(*r, nullptr, nullptr, "schema reference"))
                return false;
            end();
        }
        std::vector<Instance*> linkbases;
        if (Instance* coll = collection(inst, PROP("XbrlInstance", "LinkbaseRefCollection")))
            linkbases = instances(collection_items(*coll));
        std::unordered_set<Instance*> listed(linkbases.begin(), linkbases.end());
        for (Instance* l : instances(list(inst, PROP("XbrlInstance", "LinkbaseRefs"))))
            if (listed.insert(l).second)
                linkbases.push_back(l);
        for (Instance* l : linkbases) {
            std::string kind = l->cls->managed;
            kind = kind.substr(kind.rfind('.') + 1);
            std::string role = kind == "LinkbaseRef" ? std::string() : kRole + xlink_name(kind.c_str());
            start("link:linkbaseRef");
            if (!simple_link(*l, role.empty() ? nullptr : role.c_str(), kLinkbaseArcrole, "linkbase reference"))
                return false;
            end();
        }
        for (bool arcrole : {false, true}) {
            std::string full = std::string("Brelmo.Finance.Xbrl.") + (arcrole ? "ArcroleReference" : "RoleReference");
            std::string type_cls = std::string("Brelmo.Finance.Xbrl.") + (arcrole ? "ArcroleType" : "RoleType");
            const char* uri_prop = arcrole ? "ArcroleUri" : "RoleUri";
            for (Instance* r : instances(list(inst, arcrole ? PROP("XbrlInstance", "ArcroleReferences") : PROP("XbrlInstance", "RoleReferences")))) {
                // its own URI, else its type's; none when neither has one
                const PropSpec* own = catalog_prop(full.c_str(), uri_prop);
                const PropSpec* of_type = catalog_prop(type_cls.c_str(), uri_prop);
                bool has_uri = has_text(*r, own);
                std::string value = text(*r, own);
                Instance* type = object(*r, catalog_prop(full.c_str(), arcrole ? "ArcroleType" : "RoleType"));
                if (value.empty() && type && has_text(*type, of_type)) {
                    value = text(*type, of_type);
                    has_uri = true;
                }
                start(arcrole ? "link:arcroleRef" : "link:roleRef");
                if ((has_uri && !checked_attr(arcrole ? "arcroleURI" : "roleURI", value, "a role reference's URI")) ||
                    !simple_link(*r, nullptr, nullptr, arcrole ? "arcrole reference" : "role reference"))
                    return false;
                end();
            }
        }
        for (Instance* c : contexts)
            if (!context(c))
                return false;
        for (Instance* u : units)
            if (!unit(u))
                return false;
        for (Instance* f : facts)
            if (!fact(f))
                return false;
        for (Instance* fl : instances(list(inst, PROP("XbrlInstance", "FootnoteLinks"))))
            if (!footnote_link(*fl))
                return false;
        end();
        xmlTextWriterEndDocument(w);
        return true;
    }
};


// ---- reading the instance --------------------------------------------------------------------------

struct Reader {
    xmlDoc* doc;
    std::string origin;   // for messages
    std::string folder;   // where relative schema references are looked up
    std::unordered_map<std::string, std::shared_ptr<Instance>> contexts, units;
    std::unordered_map<std::string, std::shared_ptr<Object>> concepts;   // "<uri> <name>"
    struct PairHash {
        size_t operator()(const std::pair<const void*, const void*>& p) const
        {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    std::unordered_map<std::pair<const void*, const void*>, std::shared_ptr<Object>, PairHash> concept_of_name;
    std::vector<std::shared_ptr<Instance>> schema_refs;
    SchemaSet schemas;
    // The role and arcrole types of the schemas read so far by URI, the first schema's first.
    std::unordered_map<std::string, std::shared_ptr<Object>> role_types[2];
    std::shared_ptr<Instance> inst;
    Object *items = nullptr, *facts = nullptr, *schema_ref_items = nullptr, *linkbase_items = nullptr;
    xmlNode* root = nullptr;

    bool fail(xmlNode* at, const std::string& what)
    {
        raise_managed(kXbrlError, located(origin, at ? xmlGetLineNo(at) : 0, what));
        return false;
    }

    static std::string key(const std::string& uri, const std::string& local)
    {
        return uri + " " + local;
    }

    std::string tag(xmlNode* e)
    {
        return e->ns && e->ns->prefix ? std::string(reinterpret_cast<const char*>(e->ns->prefix)) + ":" + name_of(e)
                                      : std::string(name_of(e));
    }

    // A QName in element content ("prefix:local"), resolved against the namespaces in scope.
    std::shared_ptr<Instance> content_qname(xmlNode* e, std::string* uri_out = nullptr, std::string* local_out = nullptr)
    {
        std::string v;
        if (!element_text(e, v))
            return fail(e, "<" + tag(e) + "> holds elements where a qualified name is expected"), nullptr;
        size_t b = v.find_first_not_of(" \t\r\n"), end = v.find_last_not_of(" \t\r\n");
        v = b == std::string::npos ? std::string() : v.substr(b, end - b + 1);
        size_t colon = v.find(':');
        std::string prefix = colon == std::string::npos ? std::string() : v.substr(0, colon);
        std::string local = colon == std::string::npos ? v : v.substr(colon + 1);
        xmlNs* n = xmlSearchNs(doc, e, prefix.empty() ? nullptr : x(prefix.c_str()));
        if (local.empty() || (!n && !prefix.empty()))
            return fail(e, "<" + tag(e) + "> holds '" + v + "', which is no qualified name in scope"), nullptr;
        if (xmlValidateNCName(x(local.c_str()), 0) != 0 ||
            (colon != std::string::npos && xmlValidateNCName(x(prefix.c_str()), 0) != 0))
            return fail(e, "<" + tag(e) + "> holds '" + v + "', which is no qualified name"), nullptr;
        std::string uri = n ? reinterpret_cast<const char*>(n->href) : "";
        if (uri_out)
            *uri_out = uri;
        if (local_out)
            *local_out = local;
        return qualified_name(local, prefix, uri);
    }

    // The concept of a name: the one the schemas declare, or one of that name without a declaration
    // (the same for each use of the name), which the instance keeps where a document that is not at
    // hand may declare it: whether any may is known once the whole instance is read (open_names_kept).
    std::shared_ptr<Object> concept_named(xmlNode* at, const std::string& uri, const std::string& local, const char* what)
    {
        std::string k = key(uri, local);
        auto it = concepts.find(k);
        if (it != concepts.end())
            return it->second;
        it = open_names.find(k);
        if (it != open_names.end())
            return it->second;
        open_uses.push_back(OpenUse{xmlGetLineNo(at), what, uri, local});
        auto c = std::make_shared<ConceptObject>();
        put_text(*c, PROP("Concept", "Name"), local);
        put_text(*c, PROP("Concept", "NamespaceUri"), uri);
        c->key = k;
        c->prefix = root_prefix(root, uri);
        c->declared = false;
        return open_names.emplace(k, c).first->second;
    }
    std::unordered_map<std::string, std::shared_ptr<Object>> open_names;   // "<uri> <name>"
    struct OpenUse {
        long line;
        const char* what;
        std::string uri, local;
    };
    std::vector<OpenUse> open_uses;   // the first use of each, in the order read

    // False after reporting the first name without a declaration that no document not at hand may
    // declare.
    bool open_names_kept()
    {
        std::vector<Instance*> refs = schema_refs_of(*inst);
        for (const OpenUse& u : open_uses)
            if (!may_be_declared_elsewhere(refs, u.uri)) {
                raise_managed(kXbrlError, located(origin, u.line, undeclared(u.what, u.uri, u.local)));
                return false;
            }
        return true;
    }

    // The concepts and role types of a reference (those past what was taken of it before), named by
    // the prefixes the root binds.
    void take(Instance& ref, const Taken& before = Taken())
    {
        name_prefixes(ref, [this](const std::string& uri) { return root_prefix(root, uri); }, before.concepts);
        Object* cs = list(ref, PROP("SchemaRef", "Concepts"));
        for (size_t i = before.concepts, n = list_count(cs); i < n; ++i) {
            auto c = list_item(cs, i);
            if (auto* co = dynamic_cast<ConceptObject*>(c.get()))
                concepts.emplace(co->key, c);
        }
        for (bool arcrole : {false, true}) {
            Object* types = list(ref, arcrole ? PROP("SchemaRef", "ArcroleTypes") : PROP("SchemaRef", "RoleTypes"));
            const PropSpec* uri = arcrole ? PROP("ArcroleType", "ArcroleUri") : PROP("RoleType", "RoleUri");
            for (size_t i = before.types[arcrole], n = list_count(types); i < n; ++i) {
                auto t = list_item(types, i);
                Instance* type = t ? t->as_instance() : nullptr;
                if (type && has_text(*type, uri))
                    role_types[arcrole].emplace(text(*type, uri), t);
            }
        }
    }

    bool schema_ref_element(xmlNode* e)
    {
        std::string href;
        if (!attribute(e, "href", href, kXlink))
            return fail(e, "a link:schemaRef has no xlink:href");
        auto ref = schema_ref(href, std::string(), std::string(), folder, true, origin, schemas);
        if (!ref)
            return false;
        take(*ref);
        schema_refs.push_back(ref);
        return true;
    }

    // The xlink attributes of an element into the string properties of the same names.
    static void get_xlink(xmlNode* e, Instance& o, std::initializer_list<const char*> props)
    {
        std::string v;
        for (const char* p : props)
            if (attribute(e, xlink_name(p).c_str(), v, kXlink))
                put_text(o, spec_prop(*o.cls, p), v);
    }

    // A simple link's attributes; it points somewhere (a saved reference has an href).
    bool simple_link(xmlNode* e, Instance& link)
    {
        std::string href;
        if (!attribute(e, "href", href, kXlink) || href.empty())
            return fail(e, "a <" + tag(e) + "> has no xlink:href");
        put_number(link, PROP("SimpleLink", "Type"), kSimple);
        get_xlink(e, link, {"Href", "Role", "Arcrole", "Title", "Show", "Actuate"});
        return true;
    }

    bool linkbase_ref(xmlNode* e, Object* coll_items)
    {
        std::string role, arcrole;
        if (!attribute(e, "arcrole", arcrole, kXlink))
            return fail(e, "a <" + tag(e) + "> has no xlink:arcrole");
        attribute(e, "role", role, kXlink);
        auto l = make(catalog_class(linkbase_ref_class(role).c_str()));
        if (!simple_link(e, *l))
            return false;
        list_append(coll_items, l);
        return lead_to(*l, false);
    }

    // What a linkbase reference's linkbase (or, `schema`, a role or arcrole reference's schema) leads
    // to, taken with the first schema reference: now, or when that comes.
    bool lead_to(Instance& link, bool schema)
    {
        Taken before = taken_now(first_schema_ref(schemas));
        if (!read_linkbase(schemas, text(link, PROP("SimpleLink", "Href")), folder, schema))
            return false;
        if (first_schema_ref(schemas))
            take(*first_schema_ref(schemas), before);
        return true;
    }

    // A role or arcrole reference; its type is looked up by its URI when the whole instance is read
    // (finish), as a reference may come before the schema reference that its schema waits for.
    bool role_reference(xmlNode* e, bool arcrole)
    {
        std::string full = std::string("Brelmo.Finance.Xbrl.") + (arcrole ? "ArcroleReference" : "RoleReference");
        auto r = make(catalog_class(full.c_str()));
        if (!simple_link(e, *r) || !lead_to(*r, true))
            return false;
        std::string uri;
        if (attribute(e, arcrole ? "arcroleURI" : "roleURI", uri))
            put_text(*r, catalog_prop(full.c_str(), arcrole ? "ArcroleUri" : "RoleUri"), uri);
        list_append(list(*inst, arcrole ? PROP("XbrlInstance", "ArcroleReferences") : PROP("XbrlInstance", "RoleReferences")), r);
        return true;
    }

    // Gives each role and arcrole reference the type of its URI that the schemas read declare.
    void role_reference_types()
    {
        for (bool arcrole : {false, true}) {
            std::string full = std::string("Brelmo.Finance.Xbrl.") + (arcrole ? "ArcroleReference" : "RoleReference");
            const PropSpec* uri = catalog_prop(full.c_str(), arcrole ? "ArcroleUri" : "RoleUri");
            for (Instance* r : instances(list(*inst, arcrole ? PROP("XbrlInstance", "ArcroleReferences") : PROP("XbrlInstance", "RoleReferences")))) {
                auto type = has_text(*r, uri) ? role_types[arcrole].find(text(*r, uri)) : role_types[arcrole].end();
                if (type != role_types[arcrole].end())
                    put_object(*r, catalog_prop(full.c_str(), arcrole ? "ArcroleType" : "RoleType"), type->second);
            }
        }
    }

    bool dimension_members(xmlNode* box, Object* out)
    {
        for (xmlNode* d = box->children; d; d = d->next) {
            if (d->type != XML_ELEMENT_NODE)
                continue;
            bool is_explicit = named(d, kXbrldi, "explicitMember");
            if (!is_explicit && !named(d, kXbrldi, "typedMember"))
                return fail(d, "<" + tag(d) + "> in a segment or scenario; the stand-in reads xbrldi:explicitMember and xbrldi:typedMember");
            std::string uri, local;
            if (!qname_attribute(doc, d, "dimension", uri, local))
                return fail(d, "<" + tag(d) + "> has no dimension attribute naming a dimension in scope");
            auto dim = concept_named(d, uri, local, "dimension");
            auto m = make(CLS("DimensionMember"));
            put_object(*m, PROP("DimensionMember", "DimensionConcept"), dim);
            put_number(*m, PROP("DimensionMember", "IsExplicit"), is_explicit);
            if (is_explicit) {
                std::string muri, mlocal;
                if (!content_qname(d, &muri, &mlocal))
                    return false;
                auto member = concept_named(d, muri, mlocal, "member");
                put_object(*m, PROP("DimensionMember", "ExplicitMemberConcept"), member);
            } else {
                xmlNode* element = xmlFirstElementChild(d);
                if (!element)
                    return fail(d, "the typed member of " + local + " holds no element");
                std::string error;
                auto made = dom_element_from_xml(element, error);
                if (!made)
                    return fail(element, error);
                put_object(*m, PROP("DimensionMember", "TypedMemberElement"), made);
            }
            list_append(out, m);
        }
        return true;
    }

    // A date of a period (its property `which`), marked with the form it is written in.
    bool date(xmlNode* e, Instance& period, const char* which)
    {
        std::string v;
        if (!element_text(e, v) || !read_period_date(v, period, which))
            return fail(e, "<" + tag(e) + "> does not hold a date or date and time: '" + v + "'");
        return true;
    }

    bool context(xmlNode* e)
    {
        std::string id;
        if (!attribute(e, "id", id) || id.empty())
            return fail(e, "a context has no id");
        if (contexts.count(id))
            return fail(e, "two contexts have the id '" + id + "'");
        auto c = make(CLS("Context"));
        put_text(*c, PROP("Context", "Id"), id);
        for (xmlNode* part = e->children; part; part = part->next) {
            if (part->type != XML_ELEMENT_NODE)
                continue;
            if (named(part, kXbrli, "entity")) {
                auto ent = make(CLS("ContextEntity"));
                for (xmlNode* k = part->children; k; k = k->next) {
                    std::string v;
                    if (named(k, kXbrli, "identifier")) {
                        if (!element_text(k, v))
                            return fail(k, "xbrli:identifier holds elements");
                        put_text(*ent, PROP("ContextEntity", "Identifier"), v);
                        if (attribute(k, "scheme", v))
                            put_text(*ent, PROP("ContextEntity", "IdentifierScheme"), v);
                    } else if (named(k, kXbrli, "segment")) {
                        if (!dimension_members(k, list(*ent, PROP("ContextEntity", "DimensionMemberList"))))
                            return false;
                    } else if (k->type == XML_ELEMENT_NODE) {
                        return fail(k, "<" + tag(k) + "> in an entity");
                    }
                }
                put_object(*c, PROP("Context", "Entity"), ent);
            } else if (named(part, kXbrli, "period")) {
                auto per = make(CLS("ContextPeriod"));
                bool any = false;
                std::vector<std::string> seen;   // a period is an instant, forever, or a start and an end
                for (xmlNode* k = part->children; k; k = k->next) {
                    if (k->type != XML_ELEMENT_NODE)
                        continue;
                    bool dates = named(k, kXbrli, "startDate") || named(k, kXbrli, "endDate");
                    for (const std::string& s : seen)
                        if (s == name_of(k) || !dates || (s != "startDate" && s != "endDate"))
                            return fail(k, "<" + tag(k) + "> in a period that already holds its " + s);
                    seen.push_back(name_of(k));
                    any = true;
                    if (named(k, kXbrli, "instant")) {
                        put_number(*per, PROP("ContextPeriod", "PeriodType"), kInstant);
                        if (!date(k, *per, "InstantDate"))
                            return false;
                    } else if (named(k, kXbrli, "forever")) {
                        put_number(*per, PROP("ContextPeriod", "PeriodType"), kForever);
                    } else if (named(k, kXbrli, "startDate") || named(k, kXbrli, "endDate")) {
                        bool start = std::strcmp(name_of(k), "startDate") == 0;
                        if (!date(k, *per, start ? "PeriodStartDate" : "PeriodEndDate"))
                            return false;
                    } else {
                        return fail(k, "<" + tag(k) + "> in a period");
                    }
                }
                if (!any)
                    return fail(part, "the period of the context '" + id + "' is empty");
                put_object(*c, PROP("Context", "Period"), per);
            } else if (named(part, kXbrli, "scenario")) {
                auto sc = make(CLS("ContextSenario"));
                if (!dimension_members(part, list(*sc, PROP("ContextSenario", "DimensionMemberList"))))
                    return false;
                put_object(*c, PROP("Context", "Scenario"), sc);
            } else {
                return fail(part, "<" + tag(part) + "> in a context");
            }
        }
        if (!object(*c, PROP("Context", "Entity")) || !object(*c, PROP("Context", "Period")))
            return fail(e, "the context '" + id + "' lacks its entity or period");
        contexts[id] = c;
        list_append(list(*inst, PROP("XbrlInstance", "Contexts")), c);
        return true;
    }

    bool measures(xmlNode* parent, Instance& u, const PropSpec* p)
    {
        Object* l = list(u, p);
        for (xmlNode* m = parent->children; m; m = m->next) {
            if (m->type != XML_ELEMENT_NODE)
                continue;
            if (!named(m, kXbrli, "measure"))
                return fail(m, "<" + tag(m) + "> where an xbrli:measure is expected");
            auto q = content_qname(m);
            if (!q)
                return false;
            list_append(l, q);
        }
        if (!list_count(l))
            return fail(parent, "<" + tag(parent) + "> holds no measure");
        return true;
    }

    bool unit(xmlNode* e)
    {
        std::string id;
        if (!attribute(e, "id", id) || id.empty())
            return fail(e, "a unit has no id");
        if (units.count(id))
            return fail(e, "two units have the id '" + id + "'");
        auto u = make(CLS("Unit"));
        put_text(*u, PROP("Unit", "Id"), id);
        xmlNode* divide = nullptr;
        for (xmlNode* k = e->children; k; k = k->next)
            if (named(k, kXbrli, "divide"))
                divide = k;
        if (!divide) {
            if (!measures(e, *u, PROP("Unit", "MeasureQualifiedNames")))
                return false;
        } else {
            put_number(*u, PROP("Unit", "Type"), kDivide);
            xmlNode *num = nullptr, *den = nullptr;
            for (xmlNode* k = divide->children; k; k = k->next) {
                if (named(k, kXbrli, "unitNumerator"))
                    num = k;
                else if (named(k, kXbrli, "unitDenominator"))
                    den = k;
            }
            if (!num || !den)
                return fail(divide, "xbrli:divide lacks its xbrli:unitNumerator or xbrli:unitDenominator");
            if (!measures(num, *u, PROP("Unit", "UnitNumeratorQualifiedNames")) ||
                !measures(den, *u, PROP("Unit", "UnitDenominatorQualifiedNames")))
                return false;
        }
        units[id] = u;
        list_append(list(*inst, PROP("XbrlInstance", "Units")), u);
        return true;
    }

    bool int_or_inf(xmlNode* e, const char* name, Instance& item, const PropSpec* value, const PropSpec* infinite)
    {
        std::string v;
        if (!attribute(e, name, v))
            return true;
        if (v == "INF" && infinite) {
            put_number(item, infinite, 1);
            return true;
        }
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX)
            return fail(e, std::string("the ") + name + " of <" + tag(e) + "> is '" + v + "', not an integer" +
                               (infinite ? " or INF" : ""));
        put_number(item, value, n);
        return true;
    }

    // The concept of a fact element, found first by the parser's own strings: its interned name
    // and a namespace that the root declares (one declared deeper goes with its element).
    std::shared_ptr<Object> fact_concept(xmlNode* e)
    {
        bool rooted = false;
        for (xmlNs* n = root->nsDef; n && !rooted; n = n->next)
            rooted = n == e->ns;
        auto k = std::make_pair(static_cast<const void*>(e->ns), static_cast<const void*>(e->name));
        auto it = rooted ? concept_of_name.find(k) : concept_of_name.end();
        if (it != concept_of_name.end())
            return it->second;
        auto c = concept_named(e, reinterpret_cast<const char*>(e->ns->href), name_of(e), "concept");
        if (rooted)
            concept_of_name.emplace(k, c);
        return c;
    }

    // An item's context or unit: found by id, or once the instance has been read (a context or unit
    // may follow the facts that refer to it).
    struct Pending {
        Instance* item;
        std::string id, tag;
        bool unit;
        long line;
    };
    std::vector<Pending> pending;

    void refer(xmlNode* e, Instance& item, std::unordered_map<std::string, std::shared_ptr<Instance>>& by_id,
               const std::string& id, bool unit)
    {
        auto it = by_id.find(id);
        if (it != by_id.end())
            put_object(item, unit ? PROP("Item", "UnitRef") : PROP("Item", "ContextRef"), it->second);
        else
            pending.push_back(Pending{&item, id, tag(e), unit, xmlGetLineNo(e)});
    }

    std::shared_ptr<Instance> fact(xmlNode* e)
    {
        if (!e->ns)
            return fail(e, "<" + tag(e) + "> is in no namespace; facts are named by their concepts"), nullptr;
        std::string uri = reinterpret_cast<const char*>(e->ns->href), local = name_of(e);
        auto concept_obj = fact_concept(e);
        auto* concept = static_cast<ConceptObject*>(concept_obj.get());
        std::string v;
        // A name without a declaration is a tuple's when its element holds facts and no context.
        bool tuple = concept->declared ? number(*concept, PROP("Concept", "SubstitutionGroup")) == kTuple
                                       : !attribute(e, "contextRef", v) && xmlFirstElementChild(e);
        auto f = make(tuple ? CLS("Tuple") : CLS("Item"), 8);   // name, id, concept, context, unit, decimals, marks, value
        put_object(*f, PROP("Fact", "Name"),
                   qualified_name(local, e->ns->prefix ? reinterpret_cast<const char*>(e->ns->prefix) : "", uri));
        if (attribute(e, "id", v))
            put_text(*f, PROP("Fact", "Id"), v);
        if (tuple) {
            Object* children = list(*f, PROP("Tuple", "Facts"));
            for (xmlNode* c = e->children; c; c = c->next) {
                if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !is_blank(c->content))
                    return fail(c, "the tuple <" + tag(e) + "> holds text"), nullptr;
                if (c->type != XML_ELEMENT_NODE)
                    continue;
                auto child = fact(c);
                if (!child)
                    return nullptr;
                list_append(children, child);
            }
            return f;
        }
        if (concept->declared)
            put_object(*f, PROP("Item", "SchemaConcept"), concept_obj);
        if (!attribute(e, "contextRef", v))
            return fail(e, "the item <" + tag(e) + "> has no contextRef"), nullptr;
        refer(e, *f, contexts, v, false);
        if (attribute(e, "unitRef", v))
            refer(e, *f, units, v, true);
        if (!int_or_inf(e, "decimals", *f, PROP("Item", "Decimals"), PROP("Item", "InfiniteDecimals")) ||
            !int_or_inf(e, "precision", *f, PROP("Item", "Precision"), PROP("Item", "InfinitePrecision")))
            return nullptr;
        mark_accuracy(*f, attribute(e, "decimals", v), attribute(e, "precision", v));
        bool nil = attribute(e, "nil", v, kXsi) && (v == "true" || v == "1");
        if (!nil && attribute(e, "nil", v, kXsi) && v != "false" && v != "0")
            return fail(e, "the xsi:nil of <" + tag(e) + "> is '" + v + "', not true or false"), nullptr;
        put_number(*f, PROP("Item", "NilSpecified"), nil);
        if (!nil)
            take_type_accuracy(*f, concept_obj.get());
        if (!element_text(e, v))
            return fail(e, "the item <" + tag(e) + "> holds elements; items hold text"), nullptr;
        if (!nil)
            put_text(*f, PROP("Item", "Value"), v);
        list_append(items, f);
        return f;
    }

    bool footnote_link(xmlNode* e)
    {
        auto fl = make(CLS("FootnoteLink"));
        std::string v;
        if (attribute(e, "title", v, kXlink))
            put_text(*fl, PROP("FootnoteLink", "Title"), v);
        if (attribute(e, "id", v))
            put_text(*fl, PROP("FootnoteLink", "Id"), v);
        for (xmlNode* k = e->children; k; k = k->next) {
            if (k->type != XML_ELEMENT_NODE)
                continue;
            auto read = [&](const char* cls, const std::initializer_list<const char*>& props, int type) {
                auto o = make(catalog_class((std::string("Brelmo.Finance.Xbrl.") + cls).c_str()));
                put_number(*o, PROP("Xlink", "Type"), type);
                get_xlink(k, *o, props);
                return o;
            };
            if (named(k, kLink, "loc")) {
                list_append(list(*fl, PROP("FootnoteLink", "Locators")), read("Loc", {"Href", "Label", "Role", "Title"}, kLocator));
            } else if (named(k, kLink, "footnoteArc")) {
                auto a = read("FootnoteArc", {"From", "To", "Arcrole", "Title", "Show", "Actuate"}, kArc);
                if (attribute(k, "order", v) && !parse_decimal(v, a->value(PROP("Arc", "Order")).decimal))
                    return fail(k, "the order of a footnote arc is '" + v + "', not a decimal");
                if (attribute(k, "use", v)) {
                    if (v != "prohibited" && v != "optional")
                        return fail(k, "the use of a footnote arc is '" + v + "', not optional or prohibited");
                    put_number(*a, PROP("Arc", "Use"), v == "prohibited" ? 2 : 1);
                }
                if (!int_or_inf(k, "priority", *a, PROP("Arc", "Priority"), nullptr))
                    return false;
                list_append(list(*fl, PROP("FootnoteLink", "FootnoteArcs")), a);
            } else if (named(k, kLink, "footnote")) {
                auto n = read("Footnote", {"Label", "Role", "Title"}, kResource);
                if (attribute(k, "id", v))
                    put_text(*n, PROP("Resource", "Id"), v);
                xmlChar* lang = xmlNodeGetLang(k);
                if (lang) {
                    put_text(*n, PROP("Footnote", "Language"), reinterpret_cast<const char*>(lang));
                    xmlFree(lang);
                }
                xmlChar* content = xmlNodeGetContent(k);
                put_text(*n, PROP("Footnote", "Text"), content ? reinterpret_cast<const char*>(content) : "");
                xmlFree(content);
                list_append(list(*fl, PROP("FootnoteLink", "Footnotes")), n);
            } else {
                return fail(k, "<" + tag(k) + "> in a footnote link");
            }
        }
        list_append(list(*inst, PROP("XbrlInstance", "FootnoteLinks")), fl);
        return true;
    }

    // The root element: an XBRL instance.
    bool begin(xmlNode* root_element)
    {
        root = root_element;
        if (!named(root, kXbrli, "xbrl"))
            return fail(root, "expected the root element xbrli:xbrl of an XBRL instance, found <" +
                                  (root ? tag(root) : std::string()) + ">");
        inst = make(CLS("XbrlInstance"));
        items = list(*inst, PROP("XbrlInstance", "Items"));
        facts = list(*inst, PROP("XbrlInstance", "Facts"));
        schema_ref_items = collection_items(*collection(*inst, PROP("XbrlInstance", "SchemaRefs")));
        linkbase_items = collection_items(*collection(*inst, PROP("XbrlInstance", "LinkbaseRefCollection")));
        std::string v;
        if (attribute(root, "schemaLocation", v, kXsi))
            put_text(*inst, PROP("XbrlInstance", "SchemaLocation"), v);
        return true;
    }

    // One element of the instance.
    bool element(xmlNode* e)
    {
        if (named(e, kLink, "schemaRef")) {
            if (!schema_ref_element(e))
                return false;
            list_append(schema_ref_items, schema_refs.back());
            return true;
        }
        if (named(e, kLink, "linkbaseRef"))
            return linkbase_ref(e, linkbase_items);
        if (named(e, kXbrli, "context"))
            return context(e);
        if (named(e, kXbrli, "unit"))
            return unit(e);
        if (named(e, kLink, "roleRef") || named(e, kLink, "arcroleRef"))
            return role_reference(e, std::strcmp(name_of(e), "arcroleRef") == 0);
        if (named(e, kLink, "footnoteLink"))
            return footnote_link(e);
        if (in_ns(e, kXbrli) || in_ns(e, kLink))
            return fail(e, "<" + tag(e) + "> is not read in an XBRL instance");
        if (schema_refs.empty())
            return fail(e, "the fact <" + tag(e) + "> comes before any link:schemaRef");
        auto f = fact(e);
        if (f)
            list_append(facts, f);
        return f != nullptr;
    }

    // The references that waited for the whole instance.
    bool finish(long root_line)
    {
        if (schema_refs.empty()) {
            raise_managed(kXbrlError, located(origin, root_line, "the instance has no link:schemaRef"));
            return false;
        }
        if (!open_names_kept())
            return false;
        for (const Pending& p : pending) {
            auto& by_id = p.unit ? units : contexts;
            auto it = by_id.find(p.id);
            if (it == by_id.end()) {
                raise_managed(kXbrlError, located(origin, p.line, "the item <" + p.tag + "> refers to the " +
                                                                      (p.unit ? "unit '" : "context '") + p.id +
                                                                      "', which the instance does not hold"));
                return false;
            }
            put_object(*p.item, p.unit ? PROP("Item", "UnitRef") : PROP("Item", "ContextRef"), it->second);
        }
        role_reference_types();
        return true;
    }
};

// ---- members -----------------------------------------------------------------------------------------

Outcome load(const MemberSpec& m, Instance*, Arg* args, int)
{
    DocumentPlace place = place_of(args[0]);
    std::string data;
    if (!read_document(place, kXbrlError, data))
        return failed();
    auto doc = std::make_shared<Instance>(*m.cls);
    if (!xbrl_document_from_xml(data, args[0].kind == Kind::Str ? place.origin : std::string(), doc))
        return failed();
    return answer(doc);
}

Outcome save(const MemberSpec&, Instance* self, Arg* args, int count)
{
    Instance* options = count > 1 && args[1].value.obj ? args[1].value.obj->as_instance() : nullptr;
    if (options) {
        int64_t format = number(*options, PROP("SaveOptions", "SaveFormat"));
        if (format != 0 && format != 1) {
            const EnumSpec* e = find_enum_spec("Brelmo.Finance.Xbrl.SaveFormat");
            const char* member = enum_member_name(e, format);
            std::string name = member ? member : std::to_string(format);
            raise_managed("System.NotSupportedException",
                          "XBRL documents are saved as XBRL instance XML; the format " + name + " is not written.");
            return failed();
        }
    }
    std::string xml;
    std::shared_ptr<Instance> doc(std::shared_ptr<Instance>(), self);   // held by the caller's handle
    if (!xbrl_document_xml(doc, xml))
        return failed();
    Outcome o;
    o.failed = !write_document(place_of(args[0]), xml);
    return o;
}

// Constructors that do more than store their arguments.
std::shared_ptr<Instance> constructed(const MemberSpec& m, Arg* args, int count)
{
    auto obj = std::make_shared<Instance>(*m.cls);
    for (int i = 0; i < count; ++i)
        if (m.params[i].sets)
            obj->value(m.params[i].sets) = args[i].value;
    return obj;
}

// An item or tuple is named by its concept.
Outcome new_fact(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto f = constructed(m, args, count);
    if (Instance* concept = args[0].value.obj ? args[0].value.obj->as_instance() : nullptr) {
        if (derives_from(concept->cls, *CLS("Concept")))
            put_object(*f, PROP("Fact", "Name"),
                       qualified_name(text(*concept, PROP("Concept", "Name")), concept_prefix(concept),
                                      text(*concept, PROP("Concept", "NamespaceUri"))));
        take_type_accuracy(*f, concept);   // an item of it has what its type gives, as a load of its save has
    }
    return answer(f);
}

// A period made with its dates has them, whatever their values (an instant with one, a duration
// with two); one made with its type alone has none.
Outcome new_dated_period(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto p = constructed(m, args, count);
    for (int i = 0; i < count; ++i)
        if (m.params[i].sets)
            mark_date(*p, period_date_named(m.params[i].sets->managed), kValueDate);
    if (count == 1)
        put_number(*p, PROP("ContextPeriod", "PeriodType"), kInstant);
    return answer(p);
}

Outcome new_explicit_member(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto d = constructed(m, args, count);
    put_number(*d, PROP("DimensionMember", "IsExplicit"), 1);
    return answer(d);
}

// A typed member keeps its own copy of a DOM element (see dom_element_copy).
Outcome new_typed_member(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto d = constructed(m, args, count);
    std::string error;
    auto element = dom_element_copy(args[1].value.obj, error);
    if (!error.empty()) {
        raise_managed("System.ArgumentException", "The typed member cannot take its element: " + error + ".");
        return failed();
    }
    put_object(*d, PROP("DimensionMember", "TypedMemberElement"), element);
    return answer(d);
}

// Xlink objects know their xlink type, and footnotes and their arcs the standard role and arcrole.
template <int Type>
Outcome new_xlink(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto o = constructed(m, args, count);
    put_number(*o, PROP("Xlink", "Type"), Type);
    if (derives_from(o->cls, *CLS("Footnote")))
        put_text(*o, PROP("Resource", "Role"), std::string(kRole) + "footnote");
    if (derives_from(o->cls, *CLS("FootnoteArc")))
        put_text(*o, PROP("Arc", "Arcrole"), kFactFootnote);
    return answer(o);
}

// A role or arcrole reference takes the URI of its type.
template <bool Arcrole>
Outcome new_role_reference(const MemberSpec& m, Instance*, Arg* args, int count)
{
    auto r = constructed(m, args, count);
    put_number(*r, PROP("Xlink", "Type"), kSimple);
    if (Instance* type = args[0].value.obj ? args[0].value.obj->as_instance() : nullptr) {
        const PropSpec* uri = spec_prop(*type->cls, Arcrole ? "ArcroleUri" : "RoleUri");
        if (uri && has_text(*type, uri))
            put_text(*r, spec_prop(*r->cls, Arcrole ? "ArcroleUri" : "RoleUri"), text(*type, uri));
    }
    return answer(r);
}

// LinkbaseRefCollection.Add<Kind>LinkbaseRef: a reference of that kind, with its standard role.
Outcome add_linkbase_ref(const MemberSpec& m, Instance* coll, Arg* args, int)
{
    std::string kind = std::strrchr(m.key, '_') + 4;   // "<Kind>LinkbaseRef"
    auto l = make(catalog_class(("Brelmo.Finance.Xbrl." + kind).c_str()));
    put_number(*l, PROP("Xlink", "Type"), kSimple);
    if (!args[0].value.null)
        put_text(*l, PROP("SimpleLink", "Href"), arg_text(args[0]));
    put_text(*l, PROP("SimpleLink", "Role"), kRole + xlink_name(kind.c_str()));
    put_text(*l, PROP("SimpleLink", "Arcrole"), kLinkbaseArcrole);
    list_append(collection_items(*coll), l);
    return Outcome();
}

Outcome add_schema_ref(const MemberSpec&, Instance* coll, Arg* args, int count)
{
    std::shared_ptr<Instance> ref;
    if (args[0].value.null) {
        ref = make(CLS("SchemaRef"));
        put_number(*ref, PROP("SchemaRef", "Type"), kSimple);
        if (!args[1].value.null)
            put_text(*ref, PROP("SchemaRef", "NamespacePrefix"), arg_text(args[1]));
    } else {
        SchemaSet schemas;
        ref = schema_ref(arg_text(args[0]), arg_text(args[1]), count > 2 ? arg_text(args[2]) : std::string(),
                         reference_folder(std::string()), false, "schema reference", schemas);
        if (!ref)
            return failed();
        // the prefix given is its schema's namespace's; the documents it leads to bind none
        std::string prefix = arg_text(args[1]), target = text(*ref, PROP("SchemaRef", "TargetNamespace"));
        name_prefixes(*ref, [&](const std::string& uri) { return uri == target ? prefix : std::string(); });
    }
    Outcome o;
    o.value.null = false;
    o.value.number = static_cast<int64_t>(list_append(collection_items(*coll), ref));
    return o;
}

// XbrlInstance.CreateElement: a new element of the instance's object graph, named by its namespace,
// local name and prefix, as the typed members of a loaded instance hold theirs.
Outcome create_element(const MemberSpec&, Instance*, Arg* args, int)
{
    const Value &uri = args[0].value, &name = args[1].value, &prefix = args[2].value;
    if (name.null) {
        raise_managed("System.ArgumentNullException", "Value cannot be null. (Parameter 'name')");
        return failed();
    }
    std::string local = to_utf8(name.text), pfx = prefix.null ? std::string() : to_utf8(prefix.text);
    uint32_t code = 0;
    if (first_unwritable(local, &code) >= 0 || first_unwritable(pfx, &code) >= 0) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
        raise_managed("System.Xml.XmlException",
                      std::string("The element name holds the character ") + shown + ", which XML cannot carry.");
        return failed();
    }
    if (xmlValidateNCName(x(local.c_str()), 0) != 0 || (!pfx.empty() && xmlValidateNCName(x(pfx.c_str()), 0) != 0)) {
        raise_managed("System.Xml.XmlException",
                      "'" + (pfx.empty() ? local : pfx + ":" + local) + "' is not a valid element name.");
        return failed();
    }
    if (!pfx.empty() && (uri.null || uri.text.empty())) {
        raise_managed("System.ArgumentException", "The prefix '" + pfx + "' cannot be bound to no namespace.");
        return failed();
    }
    if (refuse_reserved_prefix(pfx, uri.null ? std::string() : to_utf8(uri.text)))
        return failed();
    const ClassSpec* cls = find_class_spec("Brelmo.Finance.Xbrl.Dom.Element");
    if (!cls) {
        raise_managed("System.TypeLoadException", "The DOM element class is not available.");
        return failed();
    }
    auto e = make(cls);
    put_text(*e, spec_prop(*cls, "LocalName"), local);
    put_text(*e, spec_prop(*cls, "NodeName"), pfx.empty() ? local : pfx + ":" + local);
    if (!uri.null && !uri.text.empty())
        put_text(*e, spec_prop(*cls, "NamespaceURI"), to_utf8(uri.text));
    if (!pfx.empty())
        put_text(*e, spec_prop(*cls, "Prefix"), pfx);
    put_text(*e, spec_prop(*cls, "TextContent"), "");
    return answer(e);
}

// The document of an instance collection and of its instances: the XbrlDocument whose XbrlInstances
// the collection is. Both refer to what holds them weakly (the document holds them), so that no
// cycle keeps a document alive; an instance taken out of its collection answers none.
Access get_collection_document(Instance& self, const PropSpec&, Value& out)
{
    auto doc = holder_of(self);
    Instance* d = doc ? doc->as_instance() : nullptr;
    if (!d || !derives_from(d->cls, *CLS("XbrlDocument")))
        return Access::Declined;
    out.obj = doc;
    out.null = false;
    return Access::Handled;
}

Access get_instance_document(Instance& self, const PropSpec& p, Value& out)
{
    auto coll = holder_of(self);
    Instance* c = coll ? coll->as_instance() : nullptr;
    if (!c || !derives_from(c->cls, *CLS("XbrlInstanceCollection")))
        return Access::Declined;
    Object* items = collection_items(*c);
    for (size_t i = 0, n = list_count(items); i < n; ++i)
        if (list_item(items, i).get() == &self)
            return get_collection_document(*c, p, out);
    return Access::Declined;
}

ComputedRegistration collection_document("Brelmo.Finance.Xbrl.XbrlInstanceCollection", "XbrlDocument",
                                         {get_collection_document, nullptr});
ComputedRegistration instance_document("Brelmo.Finance.Xbrl.XbrlInstance", "XbrlDocument",
                                       {get_instance_document, nullptr});

template <By K>
Outcome instance_concept(const MemberSpec&, Instance* self, Arg* args, int)
{
    return concept_by(schema_refs_of(*self), K, args);
}

template <By K>
Outcome schema_concept(const MemberSpec&, Instance* self, Arg* args, int)
{
    return concept_by({self}, K, args);
}

Outcome context_by_id(const MemberSpec&, Instance* self, Arg* args, int)
{
    return by_id_in(list(*self, PROP("XbrlInstance", "Contexts")), PROP("Context", "Id"), args[0]);
}

Outcome unit_by_id(const MemberSpec&, Instance* self, Arg* args, int)
{
    return by_id_in(list(*self, PROP("XbrlInstance", "Units")), PROP("Unit", "Id"), args[0]);
}

template <bool Arcrole, bool OfInstance>
Outcome role_type_of(const MemberSpec&, Instance* self, Arg* args, int)
{
    return role_type_by(OfInstance ? schema_refs_of(*self) : std::vector<Instance*>{self}, Arcrole, args[0]);
}

// An inline XBRL document answers from the schemas of its references as an instance does.
std::vector<Instance*> inline_schema_refs(Instance& doc)
{
    Instance* refs = object(doc, PROP("Inline.InlineXbrlDocument", "References"));
    Instance* coll = refs ? object(*refs, PROP("Inline.InlineReferences", "SchemaRefs")) : nullptr;
    return coll ? instances(collection_items(*coll)) : std::vector<Instance*>();
}

template <By K>
Outcome inline_concept(const MemberSpec&, Instance* self, Arg* args, int)
{
    return concept_by(inline_schema_refs(*self), K, args);
}

template <bool Arcrole>
Outcome inline_role_type(const MemberSpec&, Instance* self, Arg* args, int)
{
    return role_type_by(inline_schema_refs(*self), Arcrole, args[0]);
}

// The cache folder is checked as a file name is, before the service changes; None switches it off.
Outcome enable_cache_service(const MemberSpec& m, Instance*, Arg* args, int)
{
    std::string folder;
    if (!args[0].value.null && !file_path(args[0], m.params[0].name, folder))
        return failed();
    Outcome o;
    o.declined = true;   // the runtime keeps the folder
    return o;
}

struct Registrations {
    Registrations()
    {
        register_behaviour("Brelmo.Finance.Xbrl.LocalCacheService.call_000_EnableService", &enable_cache_service);
        const std::string x = "Brelmo.Finance.Xbrl.";
        for (const char* ctor : {"ctor_001_", "ctor_002_", "ctor_003_", "ctor_004_"})
            register_behaviour((x + "XbrlDocument." + ctor + "XbrlDocument").c_str(), &load);
        for (const char* entry : {"call_000_Save", "call_001_Save", "call_002_Save"})
            register_behaviour((x + "XbrlDocument." + entry).c_str(), &save);
        register_behaviour((x + "Item.ctor_000_Item").c_str(), &new_fact);
        register_behaviour((x + "Tuple.ctor_000_Tuple").c_str(), &new_fact);
        for (const char* ctor : {"ctor_000_", "ctor_001_"})
            register_behaviour((x + "ContextPeriod." + ctor + "ContextPeriod").c_str(), &new_dated_period);
        register_behaviour((x + "DimensionMember.ctor_000_DimensionMember").c_str(), &new_typed_member);
        register_behaviour((x + "DimensionMember.ctor_001_DimensionMember").c_str(), &new_explicit_member);
        register_behaviour((x + "Loc.ctor_000_Loc").c_str(), &new_xlink<kLocator>);
        register_behaviour((x + "FootnoteArc.ctor_000_FootnoteArc").c_str(), &new_xlink<kArc>);
        register_behaviour((x + "Footnote.ctor_000_Footnote").c_str(), &new_xlink<kResource>);
        register_behaviour((x + "RoleReference.ctor_000_RoleReference").c_str(), &new_role_reference<false>);
        register_behaviour((x + "ArcroleReference.ctor_000_ArcroleReference").c_str(), &new_role_reference<true>);
        for (const char* kind : {"Calculation", "Definition", "Label", "Presentation", "Reference"})
            register_behaviour((x + "LinkbaseRefCollection.call_000_Add" + kind + "LinkbaseRef").c_str(), &add_linkbase_ref);
        register_behaviour((x + "SchemaRefCollection.call_000_Add").c_str(), &add_schema_ref);
        register_behaviour((x + "SchemaRefCollection.call_001_Add").c_str(), &add_schema_ref);
        register_behaviour((x + "XbrlInstance.call_000_GetConceptByName").c_str(), &instance_concept<By::Name>);
        register_behaviour((x + "XbrlInstance.call_000_GetConceptById").c_str(), &instance_concept<By::Id>);
        register_behaviour((x + "XbrlInstance.call_000_GetConceptByUriAndName").c_str(), &instance_concept<By::UriAndName>);
        register_behaviour((x + "XbrlInstance.call_000_GetConceptByLoc").c_str(), &instance_concept<By::Loc>);
        register_behaviour((x + "SchemaRef.call_000_GetConceptByName").c_str(), &schema_concept<By::Name>);
        register_behaviour((x + "SchemaRef.call_000_GetConceptById").c_str(), &schema_concept<By::Id>);
        register_behaviour((x + "SchemaRef.call_000_GetConceptByLoc").c_str(), &schema_concept<By::Loc>);
        register_behaviour((x + "XbrlInstance.call_000_GetContextById").c_str(), &context_by_id);
        register_behaviour((x + "XbrlInstance.call_000_CreateElement").c_str(), &create_element);
        register_behaviour((x + "XbrlInstance.call_000_GetUnitById").c_str(), &unit_by_id);
        register_behaviour((x + "XbrlInstance.call_000_GetRoleTypeByURI").c_str(), &role_type_of<false, true>);
        register_behaviour((x + "XbrlInstance.call_000_GetArcroleTypeByURI").c_str(), &role_type_of<true, true>);
        register_behaviour((x + "SchemaRef.call_000_GetRoleTypeByURI").c_str(), &role_type_of<false, false>);
        register_behaviour((x + "SchemaRef.call_000_GetArcroleTypeByURI").c_str(), &role_type_of<true, false>);
        const std::string ix = x + "Inline.InlineXbrlDocument.";
        register_behaviour((ix + "call_000_GetConceptByName").c_str(), &inline_concept<By::Name>);
        register_behaviour((ix + "call_000_GetConceptById").c_str(), &inline_concept<By::Id>);
        register_behaviour((ix + "call_000_GetConceptByLoc").c_str(), &inline_concept<By::Loc>);
        register_behaviour((ix + "call_000_GetRoleTypeByURI").c_str(), &inline_role_type<false>);
        register_behaviour((ix + "call_000_GetArcroleTypeByURI").c_str(), &inline_role_type<true>);
    }
} registrations;

}  // namespace

void mark_accuracy(Instance& fact, bool decimals, bool precision)
{
    put_marks(fact, marks(fact) | (decimals ? kMarkDecimals : 0) | (precision ? kMarkPrecision : 0));
}

void copy_accuracy(const Instance& from, Instance& to)
{
    put_marks(to, marks(to) | (marks(from) & (kMarkDecimals | kMarkPrecision | kMarkTypeDecimals | kMarkTypePrecision)));
}

bool type_gives_accuracy(const Object* concept)
{
    auto* c = dynamic_cast<const ConceptObject*>(concept);
    return c && (c->accuracy.decimals.valued || c->accuracy.precision.valued);
}

void take_type_accuracy(Instance& fact, const Object* concept)
{
    if (!type_gives_accuracy(concept))
        return;
    auto* c = static_cast<const ConceptObject*>(concept);
    bool item = is_a(&fact, CLS("Item"));
    if (!item && !is_a(&fact, CLS("Inline.InlineNonfraction")))
        return;
    struct Attribute {
        const DeclaredAccuracy& declared;
        int64_t own, by_type;
        const PropSpec *value, *infinite;
    };
    const Attribute attributes[] = {
        {c->accuracy.decimals, kMarkDecimals, kMarkTypeDecimals,
         item ? PROP("Item", "Decimals") : PROP("Inline.InlineNonfraction", "Decimals"),
         item ? PROP("Item", "InfiniteDecimals") : PROP("Inline.InlineNonfraction", "InfiniteDecimals")},
        {c->accuracy.precision, kMarkPrecision, kMarkTypePrecision,
         item ? PROP("Item", "Precision") : PROP("Inline.InlineNonfraction", "Precision"),
         item ? PROP("Item", "InfinitePrecision") : PROP("Inline.InlineNonfraction", "InfinitePrecision")}};
    int64_t m = marks(fact);
    for (const Attribute& a : attributes)
        if (a.declared.valued && !(m & a.own)) {
            put_number(fact, a.value, a.declared.infinite ? 0 : a.declared.value);
            put_number(fact, a.infinite, a.declared.infinite);
            m |= a.by_type;
        }
    put_marks(fact, m);
}

void accuracy_by_type(const Instance& fact, bool& decimals, bool& precision)
{
    int64_t m = marks(fact);
    decimals = (m & kMarkTypeDecimals) != 0;
    precision = (m & kMarkTypePrecision) != 0;
}

bool read_period_date(const std::string& text, Instance& period, const char* property)
{
    const char* blank = " \t\r\n";   // the whitespace XML Schema collapses around a date
    size_t first = text.find_first_not_of(blank);
    std::string date = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blank) - first + 1);
    int64_t dt[2];
    DateForm form;
    if (!parse_datetime(date, dt, &form))
        return false;
    PeriodDate which = period_date_named(property);
    std::copy(dt, dt + 2, period.value(period_date_prop(which)).datetime);
    mark_date(period, which, static_cast<int>(form));
    return true;
}

bool has_period_date(const Instance& period, const char* property)
{
    return date_mark(period, period_date_named(property)) != kNoDate;
}

void item_accuracy(Instance& item, bool& decimals, bool& precision, bool with_type)
{
    int64_t m = marks(item);
    // its own: marked, or a value that its type did not give it
    auto has = [&](int64_t own, int64_t by_type, const PropSpec* value, const PropSpec* infinite) {
        return (m & own) || ((m & by_type) ? with_type : number(item, value) || number(item, infinite));
    };
    decimals = has(kMarkDecimals, kMarkTypeDecimals, PROP("Item", "Decimals"), PROP("Item", "InfiniteDecimals"));
    precision = has(kMarkPrecision, kMarkTypePrecision, PROP("Item", "Precision"), PROP("Item", "InfinitePrecision"));
}

std::unordered_map<std::string, std::string> saved_prefixes(Instance& inst)
{
    Writer w{nullptr};   // planned only: nothing is written
    return w.plan(inst) ? w.prefix_of : std::unordered_map<std::string, std::string>();
}

bool xbrl_document_xml(const std::shared_ptr<Instance>& document, std::string& out)
{
    Instance* coll = collection(*document, PROP("XbrlDocument", "XbrlInstances"));
    std::vector<Instance*> all = coll ? instances(collection_items(*coll)) : std::vector<Instance*>();
    if (all.size() != 1) {
        raise_managed("System.InvalidOperationException",
                      all.empty() ? "The XBRL document holds no instance to save."
                                  : "The XBRL document holds " + std::to_string(all.size()) +
                                        " instances; an instance document holds one.");
        return false;
    }
    xmlBufferPtr buf = xmlBufferCreate();
    xmlTextWriterPtr tw = xmlNewTextWriterMemory(buf, 0);
    xmlTextWriterSetIndent(tw, 1);
    xmlTextWriterSetIndentString(tw, x("  "));
    Writer w{tw};
    bool ok = w.instance(*all[0]);
    xmlFreeTextWriter(tw);   // flushes the buffer
    if (ok)
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    if (!ok)
        raise_managed(w.error_type, "The XBRL instance cannot be saved: " + w.error + ".");
    return ok;
}

namespace {

// The first error the streaming parser met, with its line.
struct FirstError {
    std::string message;
    long line = 0;
    static void take(void* self, xmlErrorPtr e)
    {
        auto* first = static_cast<FirstError*>(self);
        if (e->level == XML_ERR_WARNING || !first->message.empty())
            return;
        first->message = parser_message(e, "the document is not well-formed XML");
        first->line = e->line;
    }
};

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

}  // namespace

// The instance is read by libxml2's streaming reader, one element of the root at a time (expanded
// into a tree of its own, which the reader frees when it moves on), so that a large instance never
// stands as a whole tree beside its objects.
bool xbrl_document_from_xml(const std::string& xml, const std::string& origin, const std::shared_ptr<Instance>& document)
{
    std::string where = origin.empty() ? std::string("stream") : origin;
    xmlInitParser();
    std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
        xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES));
    FirstError first;
    if (!reader) {
        raise_managed(kXbrlError, located(where, 0, "the document cannot be read"));
        return false;
    }
    xmlTextReaderSetStructuredErrorHandler(reader.get(), &FirstError::take, &first);
    xmlTextReader* r = reader.get();
    auto broken = [&]() {
        raise_managed(kXbrlError, located(where, first.line, first.message.empty() ? "the document is not well-formed XML"
                                                                                   : first.message));
        return false;
    };
    if (xml.find_first_not_of(" \t\r\n") == std::string::npos) {
        raise_managed(kXbrlError, located(where, 0, "the document is empty"));
        return false;
    }
    int status;
    while ((status = xmlTextReaderRead(r)) == 1 && xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) {
        if (xmlTextReaderNodeType(r) == XML_READER_TYPE_DOCUMENT_TYPE) {
            size_t at = xml.find("<!DOCTYPE");
            raise_managed(kXbrlError, located(where, 1 + std::count(xml.begin(), xml.begin() + (at == std::string::npos ? 0 : at), '\n'),
                                              "a document type declaration is not accepted"));
            return false;
        }
    }
    if (status != 1)
        return broken();
    // The document is taken from its root node: asking the reader for it would make the reader keep
    // it, and with it every element read, beyond the reader's own life.
    xmlNode* root = xmlTextReaderCurrentNode(r);
    Reader rd{root->doc, where, reference_folder(origin)};
    long root_line = xmlGetLineNo(root);
    if (!rd.begin(root))
        return false;
    bool empty = xmlTextReaderIsEmptyElement(r) == 1;
    status = xmlTextReaderRead(r);
    while (!empty && status == 1 && xmlTextReaderDepth(r) > 0) {
        int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            xmlNode* e = xmlTextReaderExpand(r);
            if (!e)
                return broken();
            if (!rd.element(e))
                return false;
            status = xmlTextReaderNext(r);
            continue;
        }
        if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA)) {
            raise_managed(kXbrlError, located(where, xmlTextReaderGetParserLineNumber(r),
                                              "the instance holds text outside its elements"));
            return false;
        }
        status = xmlTextReaderRead(r);
    }
    while (status == 1)   // what follows the root: the parser's checks go on to the end
        status = xmlTextReaderRead(r);
    if (status < 0 || !first.message.empty())
        return broken();
    if (!rd.finish(root_line))
        return false;
    auto coll = new_instance_of(PROP("XbrlDocument", "XbrlInstances")->type);
    list_append(collection_items(*coll->as_instance()), rd.inst);
    put_object(*document, PROP("XbrlDocument", "XbrlInstances"), coll);
    set_holder(coll, document);
    set_holder(rd.inst, coll);
    return true;
}

}  // namespace standin
