// What the stand-in's document parts offer each other: the XBRL instance document as XML (used by
// the XBRL document itself and by the inline XBRL export), taxonomy schemas, the classes and xlink
// types of its objects, the prefixes that names cannot have, and the elements of typed dimension
// members.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "members.h"

namespace standin {

// The XBRL 2.1 instance XML of an XbrlDocument object graph (xbrl_documents.cpp); false after
// reporting a managed failure.
bool xbrl_document_xml(const std::shared_ptr<Instance>& document, std::string& out);

// Fills a new XbrlDocument object graph from instance XML; `origin` (a file name, or empty for a
// stream) names the document in messages and resolves relative schema references. False after
// reporting a managed failure.
bool xbrl_document_from_xml(const std::string& xml, const std::string& origin, const std::shared_ptr<Instance>& document);

// The taxonomy of one load (taxonomy.cpp): the schemas and linkbases its references lead to,
// each read once however many references name it.
class SchemaSet {
  public:
    SchemaSet();
    ~SchemaSet();
    struct State;
    std::unique_ptr<State> state;
};

// A schema reference whose schema a load read (or that was added from Python with one), and what
// the documents that schema leads to leave open (taxonomy.cpp). A name that none of the documents at
// hand declares may be declared by one that is not at hand: one of a namespace in which a document
// not at hand would be read (`open`: an import's namespace, or the includer's for an include or
// redefine; `unlocated`: imported without a schemaLocation), or, while some document is not at hand
// (`missing`: a schema, linkbase or locator's document), one of a namespace that no schema at hand
// has (`known`: theirs). An export's copy of a reference keeps all this.
struct SchemaRefObject : Instance {
    SchemaRefObject();
    std::unordered_set<std::string> known, open, unlocated;
    bool missing = false;
};

std::shared_ptr<Instance> make_schema_ref();

// Whether a name of namespace `uri` that no document at hand declares may be declared by one that
// is not at hand, for an instance with these schema references (taxonomy.cpp): the namespace is open
// in any of them, or it is the target namespace of none of their schemas while one of them misses a
// document or imports the namespace without a location. Never for no namespace, in which an
// instance names nothing, nor for the XML namespace, whose names are those a schema at hand
// declares, or for the namespace of namespace declarations, which names nothing.
bool may_be_declared_elsewhere(const std::vector<Instance*>& refs, const std::string& uri);

// The members of XlinkType, as an instance's links and their parts have them.
enum { kSimple = 1, kExtended = 2, kLocator = 3, kArc = 4, kResource = 5 };

// The class of a linkbase reference (its managed full name) by its xlink:role: the kind of linkbase
// that one of the standard roles names, else LinkbaseRef (xbrl_documents.cpp).
std::string linkbase_ref_class(const std::string& role);

// Which of decimals and precision a numeric fact has, beyond what its values say (0 is a value of
// either, and the default of both): those it was read with, and those Python set (xbrl_documents.cpp).
// mark_accuracy adds to a fact's marks, copy_accuracy gives a fact the marks of another (an
// inline numeric fact's to the item exported from it), and item_accuracy tells whether an
// XBRL item has decimals and precision of its own: marked, INF, or holding a value other than 0
// that its type did not give it (`with_type`: or given by its type).
// take_type_accuracy gives a numeric fact (an item, or an inline non-fraction fact) the decimals and
// precision that the type of its concept (a concept read from a schema) fixes or defaults, where
// the fact has none of its own, marked as given by its type: validation counts them, a save does
// not write them. accuracy_by_type tells which of them a fact has from its type, and
// type_gives_accuracy whether the type of a concept gives either.
void mark_accuracy(Instance& fact, bool decimals, bool precision);
void copy_accuracy(const Instance& from, Instance& to);
void item_accuracy(Instance& item, bool& decimals, bool& precision, bool with_type = false);
void take_type_accuracy(Instance& fact, const Object* concept);
void accuracy_by_type(const Instance& fact, bool& decimals, bool& precision);
bool type_gives_accuracy(const Object* concept);

// Reads the text of a period's date element into the period's `property` ("InstantDate",
// "PeriodStartDate" or "PeriodEndDate") as XML Schema reads an xs:date or xs:dateTime (the
// whitespace around it collapsed, with its zone and fraction of a second, 24:00:00 exactly being
// the first instant of the next day), and marks the form it was written in, which a save writes
// again (xbrl_documents.cpp): an instance's and an inline report's contexts are read alike. False
// for text that is no such date, the period's value left as it was.
bool read_period_date(const std::string& text, Instance& period, const char* property);

// Whether a period has the date of its `property`: one read from a file or set by a caller, whatever
// its value (0001-01-01T00:00:00, the value of a date never set, included); a date that nothing
// gave is missing (xbrl_documents.cpp).
bool has_period_date(const Instance& period, const char* property);

// The prefix that the root of an instance's save binds to each namespace, by namespace URI, as the
// save plans them (which a load of the save gives the schema references); empty where the save
// would refuse the instance (xbrl_documents.cpp).
std::unordered_map<std::string, std::string> saved_prefixes(Instance& inst);

// Reads the taxonomy schema that a schema reference's href names, looked up as an instance's are
// (beside the document `origin`, or the current folder when it is empty; then in the local cache
// folder), into the reference: its target namespace, and the concepts and role types of the schema
// and of every document it leads to, each concept under the prefix that `scope` (the element of the
// reference) binds to its namespace. A schema that is not found leaves the reference without
// concepts (taxonomy.cpp). False after reporting a managed failure.
bool read_referenced_schema(Instance& ref, const std::string& origin, xmlNode* scope, SchemaSet& schemas);

// Reads what the linkbase that a linkbase reference's href names leads to (looked up as a schema
// reference's is; skipped when it is not found) into the first reference of `schemas` with a schema
// (taxonomy.cpp); `schema`: the href is a role or arcrole reference's, and must name a taxonomy
// schema. False after reporting a managed failure.
bool read_referenced_linkbase(const std::string& href, const std::string& origin, xmlNode* scope, SchemaSet& schemas,
                              bool schema = false);

constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";   // bound to xml in every document
constexpr const char* kXmlnsNs = "http://www.w3.org/2000/xmlns/";   // reserved to namespace declarations

// Why XML with namespaces cannot bind `prefix` (empty: none) to namespace `ns` (empty: none) on an
// element or attribute, or null when it can (dom.cpp): `xmlns` is no prefix of a name, `xml` is
// bound to the XML namespace alone and that namespace to `xml` alone, and the namespace of
// declarations names nothing. What a load would refuse is refused when a name is made or changed.
const char* reserved_binding(const std::string& prefix, const std::string& ns);

// Reports an ArgumentException for a name that reserved_binding refuses (the prefix parameter named)
// and answers true; false when the name can be made.
bool refuse_reserved_prefix(const std::string& prefix, const std::string& ns);

// The element of a typed dimension member in instance XML (dom.cpp): a DOM element (or a plain
// Element object, by its stored name, namespace and text) written as a child of `parent`; and a DOM
// element of a document of its own, copied from `node` (null with `error` set). A member's element
// never belongs to a document that may hold the member: dom_element_copy gives a DOM element's copy
// in a document of its own, any other object as it is.
bool dom_element_to_xml(const std::shared_ptr<Object>& element, xmlNode* parent, std::string& error);
std::shared_ptr<Object> dom_element_from_xml(xmlNode* node, std::string& error);
std::shared_ptr<Object> dom_element_copy(const std::shared_ptr<Object>& element, std::string& error);

}  // namespace standin
