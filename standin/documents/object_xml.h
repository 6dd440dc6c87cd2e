// The stand-in's XML form of a managed object graph, defined once for every class from the class
// specs alone (the OFX documents are saved in it).
//
// An object is an element whose child elements are its properties, named by their managed names,
// in declaration order with the base classes' first. A property that holds its default (a null
// string, object or list, an empty list, false, zero) is left out. The values:
//   str             the text; an empty element for the empty string
//   bool            true or false
//   int32, uint16   decimal digits
//   enum            the member's name (read by its name or its number; a value that names no
//                   member is neither written nor read)
//   decimal         [-]digits[.digits] with the scale kept ("1.50")
//   datetime        yyyy-mm-ddThh:mm:ss[.fffffff], then Z for UTC or +hh:mm for local time
//   object          an element holding the object's properties; class="<managed full name>" when
//                   the object's class is not the declared one
//   list            an <item> element per item, written as the element type is; <item null="true"/>
//                   for a null object or string
// A collection object holds its items as <item> elements after its properties. A property that a
// derived class declares again is written once, as the derived class's. The graph is written as a
// tree: an object reached twice is written twice (and read back as two objects); a cycle, an
// object that is no instance of a catalog class, text that XML cannot carry and nesting deeper than
// the parser reads back are refused.
#pragma once

#include <libxml/tree.h>

#include "classes.h"

namespace standin {

// What went wrong, and where (the line of the element read, 0 when writing).
struct XmlFault {
    long line = 0;
    std::string what;
};

// Appends the properties (and collection items) of `obj` to `element`, whose nesting depth is
// `depth`. False with the fault.
bool object_to_xml(Instance& obj, xmlNode* element, int depth, XmlFault& fault);

// A new object read from `element`: of class `declared`, or of the class its class attribute
// names, which must derive from it. Null with the fault.
std::shared_ptr<Instance> object_from_xml(xmlNode* element, const ClassSpec& declared, XmlFault& fault);

// The deepest nesting of elements written (the parser reads a little more).
constexpr int kMaxXmlDepth = 250;

// The property a class shows under a managed name (its own, or a base's that no derived class
// declares again), or null.
const PropSpec* spec_prop(const ClassSpec& cls, const char* managed);

// Decimal and date-time values as text, and back (false for text that is no such value).
std::string format_decimal(const uint32_t d[4]);
bool parse_decimal(const std::string& text, uint32_t out[4]);
// `dates`: a time of midnight without a zone is written as the date alone.
std::string format_datetime(const int64_t dt[2], bool dates = false);
// The lexical form a date-time was read in: xs:date (a date, with or without a zone), xs:dateTime,
// or xs:dateTime at 24:00:00, the end of its day (read as midnight of the next day).
enum class DateForm { Date = 1, DateTime = 2, EndOfDay = 3 };
bool parse_datetime(const std::string& text, int64_t out[2], DateForm* form = nullptr);
// A date-time in the form it was read in, which holds the same value: a date (with its zone) or
// 24:00:00 of the day before where the time is midnight, the whole date and time otherwise.
std::string format_datetime(const int64_t dt[2], DateForm form);

}  // namespace standin
