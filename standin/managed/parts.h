// The runtime's parts that are libraries of their own beside it, each loaded at its first use, so
// that the runtime starts with the two hosts alone:
// - the assembly part (libstandin_assembly.so): the generated classes, enumerations and generic
//   instantiations of the interop assembly, loaded when a class, enumeration or element type is
//   first looked up and not found among the runtime's own;
// - the document part (libstandin_documents.so): the documents, the DOM, inline XBRL and validation
//   on libxml2, loaded (after the assembly part) when the first member or computed property is
//   looked up.
// A part registers what it serves as it loads.
//
// Test controls (ctypes, on the runtime): standin_document_limit(bytes) sets the largest document
// read (0: the default, 256 MiB) and answers the limit in force before; standin_dom_document_limit
// (bytes) sets the largest document the DOM parses (0: the default, 64 MiB).
#pragma once

#include <cstddef>

#include "runtime.h"

namespace standin {

// True once the part is loaded. False when it cannot be: then with a managed failure pending, or,
// for the assembly part looked up by name, silently (the look-up simply finds nothing).
bool load_assembly_part(bool report);
bool load_document_part();

// The number of element types with Python input, which the assembly part registers as it loads.
STANDIN_SHARED void register_generic_input_count(int count);
int generic_input_count();

STANDIN_SHARED size_t document_limit();
STANDIN_SHARED size_t dom_document_limit();

}  // namespace standin
