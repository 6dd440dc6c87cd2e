// The registry of wrapper types by managed type, for the objects that must be wrapped in the type
// of their concrete managed class.
#pragma once

#include "py_essential.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class PyWrpTypesMap {
public:
    static PyWrpTypesMap* get_instance();

    // The name map: written during import only, read without a lock. Managed names are ASCII and
    // registered from the generated tables, which live as long as the module.
    void add(const char* name, PyTypeObject* type);
    bool find(const std::u16string& name, PyTypeObject*& out) const;
    // The key map: found types only.
    void add(int64_t key, PyTypeObject* type);
    bool find(int64_t key, PyTypeObject*& out);
    // The weak cache: hits and misses (null).
    void add_weak(int64_t key, PyTypeObject* type);
    bool find_weak(int64_t key, PyTypeObject*& out);

private:
    std::unordered_map<std::string_view, PyTypeObject*> m_names;
    std::unordered_map<int64_t, PyTypeObject*> m_keys;
    std::unordered_map<int64_t, PyTypeObject*> m_weak;
    std::mutex m_keys_mutex;
    std::mutex m_weak_mutex;
};

// Registers a wrapper type under its managed full name (ASCII, from the generated tables); false
// with MemoryError set when the registry cannot grow.
bool fn_register_wrapper_type(const char* managed_name, PyTypeObject* type);
