// What the stand-in's document parts offer each other: the XBRL instance document as XML (used by
// the XBRL document itself and by the inline XBRL export).
#pragma once

#include <libxml/tree.h>

#include <string>

#include "members.h"

namespace standin {

// The XBRL 2.1 instance XML of an XbrlDocument object graph (xbrl_documents.cpp); false after
// reporting a managed failure.
bool xbrl_document_xml(const std::shared_ptr<Instance>& document, std::string& out);

// Fills a new XbrlDocument object graph from instance XML; `origin` (a file name, or empty for a
// stream) names the document in messages and resolves relative schema references. False after
// reporting a managed failure.
bool xbrl_document_from_xml(const std::string& xml, const std::string& origin, const std::shared_ptr<Instance>& document);

// The element of a typed dimension member in instance XML, for the DOM part to provide: a DOM
// element written as a child of `parent`, and a DOM element read from `node` (false or null with
// `error` set). Until it does, the XBRL documents write and read an element's name, namespace and
// text content as the element object stores them (xbrl_documents.cpp).
bool dom_element_to_xml(const std::shared_ptr<Object>& element, xmlNode* parent, std::string& error);
std::shared_ptr<Object> dom_element_from_xml(xmlNode* node, std::string& error);

}  // namespace standin
