// The stand-in's document part: the documents, the DOM, inline XBRL and validation, on libxml2.
// It is a library of its own beside the runtime (libstandin_documents.so), loaded when the first
// member or computed property is looked up, so that the runtime starts without the XML engine.
// Its registrations (behaviours, computed properties) run as it loads.
//
// Test controls (ctypes, on the runtime): standin_document_limit(bytes) sets the largest document
// read (0: the default, 256 MiB) and answers the limit in force before; standin_dom_document_limit
// (bytes) sets the largest document the DOM parses (0: the default, 64 MiB).
#pragma once

#include <cstddef>

#include "runtime.h"

namespace standin {

// True once the part is loaded; false with a managed failure pending when it cannot be.
bool load_document_part();

STANDIN_SHARED size_t document_limit();
STANDIN_SHARED size_t dom_document_limit();

}  // namespace standin
