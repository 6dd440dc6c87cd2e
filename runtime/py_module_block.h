// The namespace module initialiser every generated module instantiates: children, enumerations
// and classes in their fixed order, with the failure codes of each step.
#pragma once

#include "py_essential.h"

namespace brelmo_gen {

struct ChildModule {
    const char* attribute;
    PyObject* (*init)();
};

struct EnumEntry {
    const char* name;        // bare name, the module attribute
    const char* full_name;   // Python full name, for messages
    PyObject* (*build)();
};

struct ClassEntry {
    PyTypeObject* type;        // filled when the library is loaded, readied here
    const char* short_name;
    const char* managed_name;
    PyTypeObject* const* additional;   // null-terminated interface lists, or null
    PyTypeObject* const* implicit;
    int (*static_fields)();            // adds the static field descriptors, or null
};

struct NamespaceSpec {
    PyModuleDef* def;
    const ChildModule* children;
    int child_count;
    PyTypeObject* const* interfaces;   // built-in interface types readied first (null-terminated), or null
    const EnumEntry* enums;
    int enum_count;
    const ClassEntry* classes;
    int class_count;
};

PyObject* fn_build_namespace_module(const NamespaceSpec& spec);

}  // namespace brelmo_gen
