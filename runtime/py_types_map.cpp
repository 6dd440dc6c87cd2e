/*
 * Picks the Python wrapper type for a managed object and wraps its handle in it. A lookup tries a
 * cache by type key first, then asks the host for the managed type name, searches the name map and
 * stores the outcome under the key. Collections and interface implementations go through the weak
 * cache, which also remembers misses, so a name registered after such a miss stays unseen for that
 * key.
 */
#include "py_types_map.h"

#include <memory>

#include "exchange_host.h"

PyWrpTypesMap* PyWrpTypesMap::get_instance()
{
    static PyWrpTypesMap map;
    return &map;
}

void PyWrpTypesMap::add(const char* name, PyTypeObject* type)
{
    if (m_names.empty())
        m_names.reserve(1024);
    // The key is a view of the caller's text, not a copy, so that text must outlive the map. A
    // name added twice takes the later type.
    m_names[name] = type;
}

// Narrows the UTF-16 name to match the ASCII keys. The copy can throw when memory runs out, so the
// caller wraps this call; `out` is written only on success.
bool PyWrpTypesMap::find(const std::u16string& name, PyTypeObject*& out) const
{
    std::string ascii;
    ascii.reserve(name.size());
    for (char16_t c : name) {
        if (c == 0 || c > 0x7F)
            return false;   // no registered name has it
        ascii.push_back(static_cast<char>(c));
    }
    auto it = m_names.find(ascii);
    if (it == m_names.end())
        return false;
    out = it->second;
    return true;
}

namespace {

// The key maps are caches, written and read under their lock: when one cannot grow (or its lock
// cannot be taken), the type is simply looked up by name again next time.
void cache_store(std::unordered_map<int64_t, PyTypeObject*>& map, std::mutex& mutex, int64_t key, PyTypeObject* type)
{
    try {
        std::lock_guard<std::mutex> lock(mutex);
        map[key] = type;
    } catch (const std::exception&) {
    }
}

// True means the key is present, even if the stored type is null, so callers of the weak cache
// must still test `out`.
bool cache_find(const std::unordered_map<int64_t, PyTypeObject*>& map, std::mutex& mutex, int64_t key,
                PyTypeObject*& out)
{
    try {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = map.find(key);
        if (it == map.end())
            return false;
        out = it->second;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void PyWrpTypesMap::add(int64_t key, PyTypeObject* type)
{
    cache_store(m_keys, m_keys_mutex, key, type);
}

bool PyWrpTypesMap::find(int64_t key, PyTypeObject*& out)
{
    return cache_find(m_keys, m_keys_mutex, key, out);
}

void PyWrpTypesMap::add_weak(int64_t key, PyTypeObject* type)
{
    cache_store(m_weak, m_weak_mutex, key, type);
}

bool PyWrpTypesMap::find_weak(int64_t key, PyTypeObject*& out)
{
    return cache_find(m_weak, m_weak_mutex, key, out);
}

bool fn_register_wrapper_type(const char* managed_name, PyTypeObject* type)
{
    return fn_without_cxx_exception([=] {
        PyWrpTypesMap::get_instance()->add(managed_name, type);
        return true;
    }, false);
}

namespace {

// The wrapper type registered for the managed type name of `handle`, or null; asks managed code.
PyTypeObject* find_by_managed_name(clr_handle handle)
{
    // The host hands over a string that this side must delete, so the unique_ptr owns it at once.
    std::unique_ptr<std::u16string> name(
        static_cast<std::u16string*>(brelmo::ExchangeHost::get_instance().get_type_name(handle)));
    PyTypeObject* type = nullptr;
    if (name)
        fn_without_cxx_exception([&] { return PyWrpTypesMap::get_instance()->find(*name, type); }, false);
    return type;
}

// Re-typing lookup of returned collections and interface implementations.
PyTypeObject* retype(clr_handle handle, int64_t key)
{
    PyWrpTypesMap* map = PyWrpTypesMap::get_instance();
    PyTypeObject* type = nullptr;
    if (map->find_weak(key, type))
        return type;
    type = find_by_managed_name(handle);
    // A null type is stored as well, which spares the next object of that key the managed call.
    // With a Python error pending the lookup failed rather than missed, and storing null would
    // make that failure permanent.
    if (!PyErr_Occurred())
        map->add_weak(key, type);
    return type;
}

}  // namespace

// Stores only found types, so an unknown one is asked for again on each call. The handle is not
// freed here; on null the caller must do it.
PyTypeObject* get_py_type_object_by_obj(clr_handle handle, int64_t key)
{
    PyWrpTypesMap* map = PyWrpTypesMap::get_instance();
    PyTypeObject* type = nullptr;
    if (map->find(key, type))
        return type;
    type = find_by_managed_name(handle);
    if (type)
        map->add(key, type);
    return type;
}

BRELMO_EXPORT PyObject* fn_write_py_tpo(clr_handle handle, int64_t key)
{
    PyTypeObject* type = get_py_type_object_by_obj(handle, key);
    if (!type) {
        fn_free_clr_handle(handle);
        // An error left by the lookup says more than the general TypeError, so it is kept.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "unknown wrapper type");
        return nullptr;
    }
    return fn_py_clr_type_generic_new(handle, type);
}

// Returns 1 with the wrapper in `out`, -1 with a Python error set, or 0 for an unknown type, with
// no error and `out` untouched. The handle is used up even on 0.
BRELMO_EXPORT int fn_try_write_py_tpo(clr_handle handle, int64_t key, PyObject** out)
{
    PyTypeObject* type = get_py_type_object_by_obj(handle, key);
    if (!type) {
        fn_free_clr_handle(handle);
        if (PyErr_Occurred()) {
            *out = nullptr;
            return -1;
        }
        return 0;
    }
    *out = fn_py_clr_type_generic_new(handle, type);
    return *out ? 1 : -1;
}

PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg& cell, PyTypeObject* declared)
{
    if (!cell.handle)
        Py_RETURN_NONE;
    PyTypeObject* type = declared;
    if (cell.kind == 1) {
        if (PyTypeObject* found = retype(cell.handle, cell.type_key))
            type = found;
        // A null from retype can be a plain miss, which keeps the declared type; only a pending
        // error ends the call.
        if (PyErr_Occurred()) {
            fn_free_clr_handle(cell.handle);
            return nullptr;
        }
    }
    return fn_py_clr_type_generic_new(cell.handle, type);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg& cell, PyTypeObject* declared)
{
    if (!cell.handle)
        Py_RETURN_NONE;
    PyTypeObject* type = declared;
    PyTypeObject* found = retype(cell.handle, cell.type_key);
    if (PyErr_Occurred()) {
        fn_free_clr_handle(cell.handle);
        return nullptr;
    }
    // The concrete type replaces the declared one only if it is marked as implementing that
    // interface; otherwise the object is wrapped as declared.
    if (found && fn_contains_implicit_ifc_markattr(found, declared))
        type = found;
    return fn_py_clr_type_generic_new(cell.handle, type);
}
