// The taxonomy of an XBRL load: the documents its references lead to, found in local files and read
// for their concepts, role types and arcrole types. A reference's href is looked up relative to the
// document's folder (the current folder for a stream or a new document), then in the local cache
// folder; an http(s) href only in the cache folder, by host and path. Nothing is ever fetched from
// the network. The documents that the schemas lead to (imports, includes, linkbases and their
// locators) are found in the same way, from the document that names them.
#include "taxonomy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace standin {

using namespace xbrl;

namespace {

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

bool is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string reference_folder(const std::string& origin)
{
    char cwd[4096];
    return origin.empty() ? std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") : folder_of(origin);
}

// ---- addresses ------------------------------------------------------------------------------------

namespace {

// Decodes the percent escapes of a URL path segment in place; false when an escape is malformed
// or gives a slash or a null character, which would change the segments or cut the name.
bool unescape(std::string& segment)
{
    std::string out;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size() || !std::isxdigit(static_cast<unsigned char>(segment[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(segment[i + 2])))
            return false;
        char c = static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
        if (c == '/' || c == '\0')
            return false;
        out += c;
        i += 2;
    }
    segment = out;
    return true;
}

// The file under `folder` that a URL path names: its segments with "." and empty ones dropped and
// ".." taking back the one before, percent escapes decoded when `escaped`. Empty when the path
// climbs above the folder, names the folder itself or has a malformed escape.
std::string under(const std::string& folder, const std::string& path, bool escaped)
{
    std::vector<std::string> segments;
    for (size_t start = 0;;) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (escaped && !unescape(segment))
            return std::string();
        if (segment == "..") {
            if (segments.empty())
                return std::string();
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (segments.empty())
        return std::string();
    std::string out = folder;
    for (const std::string& segment : segments)
        out += "/" + segment;
    return out;
}

// `candidate` by its real path when that is a regular file inside the real `folder` (symbolic links
// followed, the folder's own included), else empty.
std::string file_inside(const std::string& folder, const std::string& candidate)
{
    std::string found;
    char* root = realpath(folder.c_str(), nullptr);
    char* real = realpath(candidate.c_str(), nullptr);
    if (root && real) {
        std::string prefix = root;
        if (prefix != "/")
            prefix += '/';
        if (std::strncmp(real, prefix.c_str(), prefix.size()) == 0 && is_file(real))
            found = real;
    }
    std::free(root);
    std::free(real);
    return found;
}

// The scheme of an address, in lower case ("http"), or empty when it has none.
std::string scheme_of(const std::string& href)
{
    size_t scheme = href.find("://");
    std::string lower = href.substr(0, scheme == std::string::npos ? 0 : scheme);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

}  // namespace

std::string schema_file(const std::string& href_with_fragment, const std::string& folder, std::string& looked,
                        bool* in_cache)
{
    std::string href = href_with_fragment.substr(0, href_with_fragment.find('#'));
    if (href.find('\0') != std::string::npos) {
        looked = "nowhere: the address holds a null character";
        return std::string();
    }
    std::string cache = local_cache_folder();
    struct Candidate {
        std::string path;
        bool in_cache;
    };
    std::vector<Candidate> candidates;
    size_t scheme = href.find("://");
    std::string lower = scheme_of(href);
    if (lower == "http" || lower == "https") {
        if (cache.empty()) {
            looked = "nowhere: the local cache service is off, and schemas are never fetched from the network";
            return std::string();
        }
        std::string rest = href.substr(scheme + 3);
        size_t slash = rest.find('/');
        std::string host = rest.substr(0, slash);
        std::string path = host.empty() || host == "." || host == ".." || slash == std::string::npos
                               ? std::string()
                               : under(cache + "/" + host, rest.substr(slash), true);
        if (path.empty()) {
            looked = "nowhere: the address names no file inside the local cache folder";
            return std::string();
        }
        candidates.push_back({path, true});
    } else if (lower == "file") {
        candidates.push_back({href.substr(scheme + 3), false});
    } else if (!href.empty() && href[0] == '/') {
        candidates.push_back({href, false});
    } else {
        candidates.push_back({folder + "/" + href, false});
        std::string cached = cache.empty() ? std::string() : under(cache, href, false);
        if (!cached.empty())
            candidates.push_back({cached, true});
    }
    for (const Candidate& c : candidates) {
        std::string found = c.in_cache ? file_inside(cache, c.path) : is_file(c.path) ? c.path : std::string();
        if (!found.empty()) {
            if (in_cache)
                *in_cache = c.in_cache;
            return found;
        }
        looked += (looked.empty() ? "" : ", ") + c.path;
    }
    return std::string();
}

namespace {

// A role or arcrole type declared in a schema's annotations.
std::shared_ptr<Instance> role_type(xmlNode* e, bool arcrole)
{
    const char* cls = arcrole ? "ArcroleType" : "RoleType";
    auto t = make(arcrole ? CLS("ArcroleType") : CLS("RoleType"));
    std::string v;
    if (attribute(e, arcrole ? "arcroleURI" : "roleURI", v))
        put_text(*t, catalog_prop((std::string("Brelmo.Finance.Xbrl.") + cls).c_str(), arcrole ? "ArcroleUri" : "RoleUri"), v);
    if (attribute(e, "id", v))
        put_text(*t, catalog_prop((std::string("Brelmo.Finance.Xbrl.") + cls).c_str(), "Id"), v);
    Object* used = list(*t, catalog_prop((std::string("Brelmo.Finance.Xbrl.") + cls).c_str(), "UsedOns"));
    for (xmlNode* c = e->children; c; c = c->next) {
        if (named(c, kLink, "definition") && element_text(c, v))
            put_text(*t, catalog_prop((std::string("Brelmo.Finance.Xbrl.") + cls).c_str(), "Definition"), v);
        if (named(c, kLink, "usedOn") && element_text(c, v)) {
            std::u16string u = to_u16(v);
            list_append_text(used, &u);
        }
    }
    return t;
}

// ---- discovery ---------------------------------------------------------------------------------------

// A load reads the taxonomy schemas that its schema references name and every document these lead
// to: the schemas of xs:import, xs:include and xs:redefine, the linkbases that a schema's appinfo
// references (or holds), the linkbases of the instance's own linkbase references, whatever the
// locators of those linkbases point into, and the schemas that the role and arcrole references of
// the instance and of those linkbases name (where their role and arcrole types are declared). Each
// document is parsed once per load, by its real path, however many references name it; the walk
// goes by a work list, so cycles and long chains end.
//
// A schema without a target namespace declares its elements in the namespace of the schema that
// includes (or redefines) it, as XML Schema has it, and in no namespace where it is imported or
// referenced: it is read once for each namespace it is read in, from the one tree parsed, which
// the load keeps for it. Any other schema is read in its own target namespace only.

// An address that a document names.
struct Named {
    std::string href;
    bool schema;    // it must name a schema (an import, include or redefine; a role or arcrole reference)
    bool include;   // an include or redefine: the schema is read in the namespace of the one naming it
    bool import = false;
    std::string ns;   // an import's namespace
};

// An item's type may give it decimals or precision: an xs:attribute named decimals or precision (the
// unqualified attributes of XBRL) with a fixed or default value, in the restriction or extension by
// which a complex type derives from another (from xbrli:monetaryItemType, say). A complex type's
// derivation, or an element's (whose type is named, or its own), as far as those two go: what it
// declares itself, the type it derives from (an element: its named type), and what it gives its
// items: its own, and where it declares nothing, what its base gives.
struct Derivation {
    std::string key;    // "<namespace> <name>" of a named type; empty for an element
    std::string base;   // "<namespace> <name>", empty when none
    TypeAccuracy own, gives;
    ConceptObject* concept = nullptr;   // an element's concept
};

// A reading of a document that a load reached: a taxonomy schema (the namespace it is read in, its
// concepts and role types) or a linkbase, and the addresses it names, resolved to the readings at
// hand on its first walk.
struct Found {
    std::string path;   // its real path
    bool in_cache = false;   // found in the local cache folder: relative addresses stay inside it
    enum Kind { Other, Schema, Linkbase } kind = Other;
    long root_line = 0;
    std::string target;   // the namespace its declarations are read in
    bool adopts = false;   // a schema without a target namespace: names of no namespace name `target`
    std::vector<std::shared_ptr<ConceptObject>> concepts;
    std::vector<Derivation> derivations;   // of its named complex types and its elements
    // The role and arcrole types are the file's, whatever namespace it is read in: its other
    // readings share those of its first (`types_of`).
    std::vector<std::shared_ptr<Instance>> types[2];
    const Found* types_of = this;
    std::vector<Named> names;
    std::vector<Found*> leads;
    bool resolved = false;
    // What its addresses leave open: some document is not at hand, and the namespaces it would have
    // been read in (an import's, or this reading's for an include or redefine); the namespaces it
    // imports without a schemaLocation.
    bool misses = false;
    std::vector<std::string> open, unlocated;
};

// The addresses of a linkbase's locators, and the schemas of its role and arcrole references.
void locators(xmlNode* linkbase, Found& f)
{
    std::string href;
    for (xmlNode* link = linkbase->children; link; link = link->next) {
        if ((named(link, kLink, "roleRef") || named(link, kLink, "arcroleRef")) && attribute(link, "href", href, kXlink))
            f.names.push_back({href, true, false});
        for (xmlNode* c = link->type == XML_ELEMENT_NODE ? link->children : nullptr; c; c = c->next)
            if (named(c, kLink, "loc") && attribute(c, "href", href, kXlink))
                f.names.push_back({href, false, false});
    }
}

// What a schema's annotations hold: role and arcrole types, linkbase references and linkbases.
void annotations(xmlNode* n, Found& f)
{
    std::string href;
    for (xmlNode* c = n->children; c; c = c->next) {
        if (named(c, kLink, "roleType") || named(c, kLink, "arcroleType")) {
            bool arcrole = named(c, kLink, "arcroleType");
            f.types[arcrole].push_back(role_type(c, arcrole));
        } else if (named(c, kLink, "linkbaseRef") && attribute(c, "href", href, kXlink)) {
            f.names.push_back({href, false, false});
        } else if (named(c, kLink, "linkbase")) {
            locators(c, f);
        } else if (named(c, kXs, "annotation") || named(c, kXs, "appinfo")) {
            annotations(c, f);
        }
    }
}

// The value that an attribute declaration of decimals or precision fixes or defaults: INF or an
// integer (the whitespace around it collapsed); a value that is neither gives none.
DeclaredAccuracy declared_value(xmlNode* a)
{
    DeclaredAccuracy d;
    d.declared = true;
    std::string v;
    if (!attribute(a, "fixed", v) && !attribute(a, "default", v))
        return d;
    const char* blank = " \t\r\n";
    size_t first = v.find_first_not_of(blank);
    v = first == std::string::npos ? std::string() : v.substr(first, v.find_last_not_of(blank) - first + 1);
    if (v == "INF") {
        d.valued = d.infinite = true;
        return d;
    }
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (!v.empty() && !*end && !errno && n >= INT32_MIN && n <= INT32_MAX) {
        d.valued = true;
        d.value = n;
    }
    return d;
}

// The type a QName attribute names, "<namespace> <name>" (an unprefixed name of no namespace in a
// schema without one names the namespace it is read in); empty when there is none.
std::string type_key(xmlDoc* doc, xmlNode* e, const char* attr, const Found& f)
{
    std::string uri, local;
    return qname_attribute(doc, e, attr, uri, local) ? (uri.empty() && f.adopts ? f.target : uri) + " " + local
                                                      : std::string();
}

// What a complex type (its xs:complexType) derives from and declares of decimals and precision:
// the base of the restriction or extension of its simple or complex content, and the attributes
// that declares. A qualified attribute (by its form, or the schema's attributeFormDefault) of a
// namespace is not XBRL's.
void derivation(xmlDoc* doc, xmlNode* type, const Found& f, Derivation& d)
{
    std::string form;
    bool qualified = attribute(xmlDocGetRootElement(doc), "attributeFormDefault", form) && form == "qualified";
    for (xmlNode* content = type->children; content; content = content->next) {
        if (!named(content, kXs, "simpleContent") && !named(content, kXs, "complexContent"))
            continue;
        for (xmlNode* r = content->children; r; r = r->next) {
            if (!named(r, kXs, "restriction") && !named(r, kXs, "extension"))
                continue;
            d.base = type_key(doc, r, "base", f);
            for (xmlNode* a = r->children; a; a = a->next) {
                std::string name;
                if (!named(a, kXs, "attribute") || !attribute(a, "name", name) ||
                    ((attribute(a, "form", form) ? form == "qualified" : qualified) && !f.target.empty()))
                    continue;
                if (name == "decimals")
                    d.own.decimals = declared_value(a);
                else if (name == "precision")
                    d.own.precision = declared_value(a);
            }
        }
    }
}

// A schema's named complex type, as far as decimals and precision go.
void complex_type(xmlDoc* doc, xmlNode* e, Found& f)
{
    std::string name;
    if (!attribute(e, "name", name))
        return;
    Derivation d;
    d.key = f.target + " " + name;
    derivation(doc, e, f, d);
    f.derivations.push_back(std::move(d));
}

// A schema's element declaration as a concept; false after reporting the failure.
bool declaration(xmlDoc* doc, xmlNode* e, Found& f)
{
    std::string v;
    auto c = std::make_shared<ConceptObject>();
    if (!attribute(e, "name", v)) {
        raise_managed(kXbrlError, located(f.path, xmlGetLineNo(e), "an xs:element declares no name"));
        return false;
    }
    put_text(*c, PROP("Concept", "Name"), v);
    put_text(*c, PROP("Concept", "NamespaceUri"), f.target);
    c->key = f.target + " " + v;
    if (attribute(e, "id", v))
        put_text(*c, PROP("Concept", "Id"), v);
    put_number(*c, PROP("Concept", "IsAbstract"), attribute(e, "abstract", v) && (v == "true" || v == "1"));
    for (const PropSpec* p : {PROP("Concept", "SubstitutionGroup"), PROP("Concept", "IsDimension"),
                              PROP("Concept", "IsTypedDimension"), PROP("Concept", "IsExplicitDimension")})
        put_number(*c, p, 0);   // until its group settles
    std::string uri, local;
    if (qname_attribute(doc, e, "substitutionGroup", uri, local))
        c->group = (uri.empty() && f.adopts ? f.target : uri) + " " + local;
    c->typed = attribute(e, "typedDomainRef", v, kXbrldt);
    if (attribute(e, "periodType", v, kXbrli))
        put_number(*c, PROP("Concept", "PeriodType"), v == "instant" ? 1 : v == "duration" ? 2 : 0);
    if (attribute(e, "balance", v, kXbrli))
        put_number(*c, PROP("Concept", "BalanceType"), v == "debit" ? 1 : v == "credit" ? 2 : 0);
    Derivation d;
    d.concept = c.get();
    d.base = type_key(doc, e, "type", f);
    for (xmlNode* t = d.base.empty() ? e->children : nullptr; t; t = t->next)
        if (named(t, kXs, "complexType"))
            derivation(doc, t, f, d);
    f.derivations.push_back(std::move(d));
    f.concepts.push_back(std::move(c));
    return true;
}

// Parses a document that a load reaches; null after reporting the failure.
XmlDocPtr parse_found(const std::string& path)
{
    std::string data, error;
    if (!read_file_arg(path, data))
        return nullptr;
    XmlDocPtr doc = parse_xml(data.data(), data.size(), path, nullptr, error);
    if (!doc)
        raise_managed(kXbrlError, error);
    return doc;
}

// A schema without a target namespace, whose declarations take the namespace of what includes it.
bool adopts_namespace(xmlDoc* doc)
{
    xmlNode* root = xmlDocGetRootElement(doc);
    std::string target;
    return named(root, kXs, "schema") && (!attribute(root, "targetNamespace", target) || target.empty());
}

// Reads a parsed document, a schema without a target namespace in the namespace `adopted`; null
// after reporting the failure.
std::unique_ptr<Found> read_found(xmlDoc* doc, const std::string& path, bool in_cache, const std::string& adopted)
{
    xmlNode* root = xmlDocGetRootElement(doc);
    auto f = std::make_unique<Found>();
    f->path = path;
    f->in_cache = in_cache;
    f->root_line = xmlGetLineNo(root);
    if (named(root, kLink, "linkbase")) {
        f->kind = Found::Linkbase;
        locators(root, *f);
    }
    if (!named(root, kXs, "schema"))
        return f;
    f->kind = Found::Schema;
    f->adopts = adopts_namespace(doc);
    if (f->adopts)
        f->target = adopted;
    else
        attribute(root, "targetNamespace", f->target);
    std::string href;
    for (xmlNode* e = root->children; e; e = e->next) {
        if (named(e, kXs, "element")) {
            if (!declaration(doc, e, *f))
                return nullptr;
        } else if (named(e, kXs, "complexType")) {
            complex_type(doc, e, *f);
        } else if (named(e, kXs, "annotation")) {
            annotations(e, *f);
        } else if (named(e, kXs, "import") || named(e, kXs, "include") || named(e, kXs, "redefine")) {
            bool import = named(e, kXs, "import");
            std::string ns;
            if (import)
                attribute(e, "namespace", ns);
            if (attribute(e, "schemaLocation", href))
                f->names.push_back({href, true, !import, import, ns});
            else if (import)
                f->unlocated.push_back(ns);
        }
    }
    return f;
}

// The file that an address in a found document names, looked up as a schema reference's href is
// from the document's folder; a relative address in a document of the local cache folder stays
// inside that folder. Empty when the file is not at hand.
std::string named_file(const std::string& href_with_fragment, const Found& from, bool& in_cache)
{
    std::string href = href_with_fragment.substr(0, href_with_fragment.find('#')), looked;
    std::string scheme = scheme_of(href);
    if (!from.in_cache || scheme == "http" || scheme == "https" || scheme == "file" || (!href.empty() && href[0] == '/'))
        return schema_file(href, folder_of(from.path), looked, &in_cache);
    in_cache = true;
    std::string cache = local_cache_folder();
    char* real = cache.empty() ? nullptr : realpath(cache.c_str(), nullptr);
    std::string root = real ? real : "";
    std::free(real);
    if (root.empty() || from.path.compare(0, root.size() + 1, root + "/") != 0)
        return std::string();
    std::string folder;   // the document's folder under the cache folder, as a URL path
    for (char ch : folder_of(from.path.substr(root.size() + 1)))
        folder += ch == '%' ? std::string("%25") : std::string(1, ch);
    std::string path = under(cache, folder + "/" + href, true);
    return path.empty() ? path : file_inside(cache, path);
}

}  // namespace

struct SchemaSet::State {
    // A document the load parsed, and its readings by the namespace each is read in: one for a
    // schema with a target namespace or a linkbase, one for each namespace that includes it for a
    // schema without (whose tree is kept for the next).
    struct File {
        XmlDocPtr doc;
        bool in_cache = false;
        bool adopts = false;
        Found* first = nullptr;
        std::unordered_map<std::string, std::unique_ptr<Found>> readings;
    };
    std::unordered_map<std::string, File> files;   // by real path
    Instance* first = nullptr;   // the load's first reference with a schema, which linkbases add to
    std::unordered_set<const void*> first_holds;
    std::vector<Found*> waiting;   // linkbases referenced before any schema was
    bool missed_before = false;   // a linkbase or role reference before any schema named one not at hand

    // A document that the instance references is not at hand: what only it would declare stays open.
    void missed()
    {
        if (auto* ref = dynamic_cast<SchemaRefObject*>(first))
            ref->missing = true;
        else
            missed_before = true;
    }

    // The reading of the document at `file` that `includer` includes or redefines (null: it is
    // imported, referenced or located), made on first use; null after reporting a failure.
    Found* at(const std::string& file, bool in_cache, bool schema, const Found* includer = nullptr)
    {
        char* real = realpath(file.c_str(), nullptr);
        std::string path = real ? real : file;
        std::free(real);
        auto it = files.find(path);
        if (it == files.end()) {
            XmlDocPtr doc = parse_found(path);
            if (!doc)
                return nullptr;
            it = files.emplace(path, File()).first;
            it->second.adopts = adopts_namespace(doc.get());
            it->second.in_cache = in_cache;
            it->second.doc = std::move(doc);
        }
        File& entry = it->second;
        std::string in = entry.adopts && includer ? includer->target : std::string();
        auto reading = entry.readings.find(in);
        if (!entry.adopts && entry.first) {
            reading = entry.readings.begin();
        } else if (reading == entry.readings.end()) {
            auto f = read_found(entry.doc.get(), path, entry.in_cache, in);
            if (!f)
                return nullptr;
            if (entry.first) {
                f->types_of = entry.first;
                f->types[0].clear();
                f->types[1].clear();
            } else {
                entry.first = f.get();
            }
            if (!entry.adopts)
                entry.doc.reset();   // read in its own namespace only
            reading = entry.readings.emplace(in, std::move(f)).first;
            declare_concepts(*reading->second);
            declare_types(*reading->second);
        }
        Found* f = reading->second.get();
        if (f->kind == Found::Other || (schema && f->kind != Found::Schema)) {
            raise_managed(kXbrlError, located(f->path, f->root_line, schema ? "expected the root element xs:schema of a taxonomy schema"
                                                                            : "expected the root element xs:schema of a taxonomy schema "
                                                                              "or link:linkbase of a linkbase"));
            return nullptr;
        }
        if (includer && f->target != includer->target) {
            // XML Schema allows an include only of the includer's namespace or of none
            raise_managed(kXbrlError, located(f->path, f->root_line, "the schema of the target namespace '" + f->target +
                                                                         "' cannot be included or redefined by '" + includer->path +
                                                                         (includer->target.empty() ? "', which has no target namespace"
                                                                                                   : "' of the target namespace '" +
                                                                                                         includer->target + "'")));
            return nullptr;
        }
        return f;
    }

    // `start` and every document it leads to, each once, `start` first; false after reporting a
    // failure.
    bool reach(Found* start, std::vector<Found*>& out)
    {
        std::unordered_set<Found*> seen{start};
        out.assign(1, start);
        for (size_t i = 0; i < out.size(); ++i) {
            Found& f = *out[i];
            if (!f.resolved) {
                for (auto& name : f.names) {
                    bool in_cache = false;
                    std::string file = named_file(name.href, f, in_cache);
                    if (file.empty()) {   // not at hand: skipped, and what it may declare left open
                        f.misses = true;
                        if (name.include || name.import)
                            f.open.push_back(name.include ? f.target : name.ns);
                        continue;
                    }
                    Found* lead = at(file, in_cache, name.schema, name.include ? &f : nullptr);
                    if (!lead)
                        return false;
                    f.leads.push_back(lead);
                }
                f.names.clear();
                f.resolved = true;
            }
            for (Found* lead : f.leads)
                if (seen.insert(lead).second)
                    out.push_back(lead);
        }
        return true;
    }

    // Gives `ref` the concepts and role types of the readings, those it holds already (`holds`: the
    // readings and the files' role types) passed over: a file read in two namespaces gives both
    // readings' concepts and its role types once.
    static void attach(Instance& ref, const std::vector<Found*>& docs, std::unordered_set<const void*>* holds)
    {
        std::unordered_set<const void*> fresh;
        if (!holds)
            holds = &fresh;
        Object* concepts = list(ref, PROP("SchemaRef", "Concepts"));
        Object* types[2] = {list(ref, PROP("SchemaRef", "RoleTypes")), list(ref, PROP("SchemaRef", "ArcroleTypes"))};
        auto* open = dynamic_cast<SchemaRefObject*>(&ref);
        for (Found* f : docs) {
            if (open) {
                if (f->kind == Found::Schema)
                    open->known.insert(f->target);
                open->open.insert(f->open.begin(), f->open.end());
                open->unlocated.insert(f->unlocated.begin(), f->unlocated.end());
                open->missing = open->missing || f->misses;
            }
            if (holds->insert(f).second)
                for (auto& c : f->concepts)
                    list_append(concepts, c);
            if (holds->insert(f->types_of->types).second)
                for (int arcrole = 0; arcrole < 2; ++arcrole)
                    for (auto& t : f->types_of->types[arcrole])
                        list_append(types[arcrole], t);
        }
    }

    // The substitution groups of the concepts read, followed through the chains of declared
    // elements to the groups of XBRL as the documents come: a concept whose group is a concept not
    // settled yet waits for it (or for its declaration), and takes its group when it settles. A
    // cycle, or a chain that ends in an element that no document declares, gives none.
    std::unordered_map<std::string, ConceptObject*> declared;   // "<namespace> <name>", the first declaration
    std::unordered_map<std::string, std::vector<ConceptObject*>> undeclared_groups;   // waiting for their declaration
    std::unordered_map<ConceptObject*, std::vector<ConceptObject*>> waiting_for;

    void declare_concepts(Found& f)
    {
        std::vector<ConceptObject*> fresh;
        for (auto& c : f.concepts)
            if (declared.emplace(c->key, c.get()).second)
                fresh.push_back(c.get());
        for (auto& c : f.concepts)
            follow(c.get());
        for (ConceptObject* c : fresh) {
            auto it = undeclared_groups.find(c->key);
            if (it == undeclared_groups.end())
                continue;
            std::vector<ConceptObject*> members = std::move(it->second);
            undeclared_groups.erase(it);
            for (ConceptObject* m : members)
                follow(m);
        }
    }

    void follow(ConceptObject* c)
    {
        static const std::pair<std::string, int64_t> bases[] = {
            {std::string(kXbrli) + " item", kItem}, {std::string(kXbrli) + " tuple", kTuple},
            {std::string(kXbrldt) + " dimensionItem", kDimensionItem}, {std::string(kXbrldt) + " hypercubeItem", kHypercubeItem}};
        for (auto& base : bases)
            if (c->group == base.first)
                return settle(c, base.second);
        auto head = c->group.empty() ? declared.end() : declared.find(c->group);
        if (head == declared.end()) {
            if (c->group.empty())
                settle(c, 0);
            else
                undeclared_groups[c->group].push_back(c);
        } else if (head->second->settled) {
            settle(c, number(*head->second, PROP("Concept", "SubstitutionGroup")));
        } else {
            waiting_for[head->second].push_back(c);
        }
    }

    // Gives a concept its group, and with it every concept that waits for it.
    void settle(ConceptObject* first, int64_t group)
    {
        std::vector<ConceptObject*> work{first};
        while (!work.empty()) {
            ConceptObject* c = work.back();
            work.pop_back();
            c->settled = true;
            put_number(*c, PROP("Concept", "SubstitutionGroup"), group);
            put_number(*c, PROP("Concept", "IsDimension"), group == kDimensionItem);
            put_number(*c, PROP("Concept", "IsTypedDimension"), group == kDimensionItem && c->typed);
            put_number(*c, PROP("Concept", "IsExplicitDimension"), group == kDimensionItem && !c->typed);
            auto it = waiting_for.find(c);
            if (it == waiting_for.end())
                continue;
            work.insert(work.end(), it->second.begin(), it->second.end());
            waiting_for.erase(it);
        }
    }

    // The decimals and precision that types give their items, settled as the documents come, as the
    // substitution groups are: a type (or element) takes what its base gives where it declares
    // nothing itself, and passes on to the types and elements deriving from it whatever that adds;
    // a base that no document declares (yet; the core schemas not at hand, say) gives nothing, and
    // a chain that comes round to a type it passed ends there. What a derivation gives only grows,
    // one attribute at a time, so each passes it on at most three times, however the documents come.
    std::unordered_map<std::string, Derivation*> types;   // "<namespace> <name>", the first declaration
    std::unordered_map<std::string, std::vector<Derivation*>> derived_from;   // by the key of their base

    void declare_types(Found& f)
    {
        std::vector<Derivation*> work;
        for (Derivation& d : f.derivations)
            if (!d.key.empty())
                types.emplace(d.key, &d);
        for (Derivation& d : f.derivations) {
            d.gives = d.own;
            if (!d.base.empty()) {
                derived_from[d.base].push_back(&d);
                auto base = types.find(d.base);
                if (base != types.end())
                    inherit(d, base->second->gives);
            }
            if (d.concept)
                d.concept->accuracy = d.gives;
            work.push_back(&d);
        }
        while (!work.empty()) {
            Derivation* d = work.back();
            work.pop_back();
            auto first = d->key.empty() ? types.end() : types.find(d->key);
            auto derived = first == types.end() || first->second != d ? derived_from.end() : derived_from.find(d->key);
            if (derived != derived_from.end())
                for (Derivation* m : derived->second)
                    if (inherit(*m, d->gives))
                        work.push_back(m);
        }
    }

    // Takes what a base gives where `d` has nothing (of its own, or from a nearer type); true when
    // that adds anything.
    static bool inherit(Derivation& d, const TypeAccuracy& base)
    {
        bool added = false;
        for (auto p : {std::make_pair(&d.gives.decimals, &base.decimals), std::make_pair(&d.gives.precision, &base.precision)})
            if (!p.first->declared && p.second->declared) {
                *p.first = *p.second;
                added = true;
            }
        if (added && d.concept)
            d.concept->accuracy = d.gives;
        return added;
    }

    // Reads the schema of a reference (at `file`) and all it leads to into the reference; the first
    // such reference also takes what the linkbases referenced so far lead to. False after reporting
    // a failure.
    bool schema(Instance& ref, const std::string& file, bool in_cache)
    {
        std::vector<Found*> docs;
        Found* f = at(file, in_cache, true);
        if (!f || !reach(f, docs))
            return false;
        put_text(ref, PROP("SchemaRef", "TargetNamespace"), f->target);
        if (first) {
            attach(ref, docs, nullptr);
        } else {
            first = &ref;
            attach(ref, docs, &first_holds);
            if (missed_before)
                missed();
            for (Found* l : waiting)
                if (!linkbase(l))
                    return false;
            waiting.clear();
        }
        return true;
    }

    // What a linkbase that the document references (its href looked up from `folder` as a schema
    // reference's; skipped when it is not at hand) leads to, for the first reference with a schema;
    // `schema`: the href must name a schema (that of a role or arcrole reference).
    bool linkbase(const std::string& href, const std::string& folder, bool schema = false)
    {
        bool in_cache = false;
        std::string looked, file = schema_file(href, folder, looked, &in_cache);
        if (file.empty()) {
            missed();
            return true;
        }
        Found* f = at(file, in_cache, schema);
        if (!f)
            return false;
        if (!first) {
            waiting.push_back(f);
            return true;
        }
        return linkbase(f);
    }

    bool linkbase(Found* f)
    {
        std::vector<Found*> docs;
        if (!reach(f, docs))
            return false;
        attach(*first, docs, &first_holds);
        return true;
    }
};

SchemaSet::SchemaSet() : state(new State) {}
SchemaSet::~SchemaSet() = default;

Instance* first_schema_ref(SchemaSet& schemas)
{
    return schemas.state->first;
}

bool read_linkbase(SchemaSet& schemas, const std::string& href, const std::string& folder, bool schema)
{
    return schemas.state->linkbase(href, folder, schema);
}

// ---- schema references ------------------------------------------------------------------------------

SchemaRefObject::SchemaRefObject() : Instance(*CLS("SchemaRef")) {}

std::shared_ptr<Instance> make_schema_ref()
{
    return std::make_shared<SchemaRefObject>();
}

bool may_be_declared_elsewhere(const std::vector<Instance*>& refs, const std::string& uri)
{
    if (uri.empty() || uri == kXmlNs || uri == kXmlnsNs)
        return false;
    bool known = false, missing = false, unlocated = false;
    for (Instance* r : refs)
        if (auto* ref = dynamic_cast<SchemaRefObject*>(r)) {
            if (ref->open.count(uri))
                return true;
            known = known || ref->known.count(uri);
            missing = missing || ref->missing;
            unlocated = unlocated || ref->unlocated.count(uri);
        }
    return !known && (missing || unlocated);
}

std::shared_ptr<Instance> schema_ref(const std::string& href, const std::string& prefix, const std::string& uri,
                                     const std::string& folder, bool required, const std::string& origin, SchemaSet& schemas)
{
    auto ref = make_schema_ref();
    put_number(*ref, PROP("SchemaRef", "Type"), kSimple);
    put_text(*ref, PROP("SchemaRef", "Href"), href);
    if (!prefix.empty())
        put_text(*ref, PROP("SchemaRef", "NamespacePrefix"), prefix);
    if (!uri.empty())
        put_text(*ref, PROP("SchemaRef", "NamespaceUri"), uri);
    std::string looked;
    bool in_cache = false;
    std::string path = schema_file(href, folder, looked, &in_cache);
    if (path.empty()) {
        if (!required)
            return ref;
        raise_managed("System.IO.FileNotFoundException", located(origin, 0, "the schema '" + href +
                                                                                "' is not found (looked in " + looked + ")"));
        return nullptr;
    }
    if (!schemas.state->schema(*ref, path, in_cache))
        return nullptr;
    std::string target = text(*ref, PROP("SchemaRef", "TargetNamespace"));
    if (!uri.empty() && uri != target) {
        raise_managed("System.ArgumentException", "The schema '" + href + "' has the target namespace '" + target +
                                                      "', not '" + uri + "'.");
        return nullptr;
    }
    put_text(*ref, PROP("SchemaRef", "NamespaceUri"), target);
    return ref;
}

Taken taken_now(Instance* ref)
{
    Taken t;
    if (ref) {
        t.concepts = list_count(list(*ref, PROP("SchemaRef", "Concepts")));
        t.types[0] = list_count(list(*ref, PROP("SchemaRef", "RoleTypes")));
        t.types[1] = list_count(list(*ref, PROP("SchemaRef", "ArcroleTypes")));
    }
    return t;
}

namespace {

// Names the concepts of a reference of an inline document (from the `from`th) by the prefixes bound
// where `scope` is.
void name_in_scope(Instance& ref, xmlNode* scope, size_t from = 0)
{
    name_prefixes(ref, [scope](const std::string& uri) {
        xmlNs* ns = xmlSearchNsByHref(scope->doc, scope, x(uri.c_str()));
        return std::string(ns && ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "");
    }, from);
}

}  // namespace

bool read_referenced_schema(Instance& ref, const std::string& origin, xmlNode* scope, SchemaSet& schemas)
{
    bool in_cache = false;
    std::string looked, path = schema_file(text(ref, PROP("SimpleLink", "Href")), reference_folder(origin), looked, &in_cache);
    if (path.empty())
        return true;   // kept without concepts, as schema_refs.add keeps one
    if (!schemas.state->schema(ref, path, in_cache))
        return false;
    put_text(ref, PROP("SchemaRef", "NamespaceUri"), text(ref, PROP("SchemaRef", "TargetNamespace")));
    name_in_scope(ref, scope);
    return true;
}

bool read_referenced_linkbase(const std::string& href, const std::string& origin, xmlNode* scope, SchemaSet& schemas,
                              bool schema)
{
    size_t before = taken_now(schemas.state->first).concepts;
    if (!schemas.state->linkbase(href, reference_folder(origin), schema))
        return false;
    if (schemas.state->first)
        name_in_scope(*schemas.state->first, scope, before);
    return true;
}

}  // namespace standin
