// What the generic wrappers (the List types over managed lists, the enumerables and the Iter types
// over managed enumerators) share: the element kinds, the type filler, the cast result, slices,
// the built-in interface types named in their marks and the registration of the _generic module.
#pragma once

#include <climits>
#include <string>

#include "py_class_block.h"

// ---- the built-in interface wrappers of brelmo.finance._kestro._interop ---------------------
extern PyTypeObject wrpPye_tyds_IterableWrapper;
extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_IColWrapper;
extern PyTypeObject wrpPye_tyds_IDisposableWrapper;
extern PyTypeObject wrpPye_tyds_IterWrapper;
bool wrpPye_bltp_idisposable_is_not_valid(std::string& message);
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* ignored);
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args);

#if PY_VERSION_HEX < 0x03070000
// The interpreter's slice unpacking and clamping, which these interpreters lack.
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step);
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step);
#endif

namespace brelmo_gn {

// ---- element kinds ---------------------------------------------------------------------------
// How one element crosses to managed code: `Cell` holds the converted Python value for one call,
// `In` is what an entry point takes, `Out` what an entry point writes or returns. The element's
// converters are data: `to_clr` fills a cell, `to_py` takes over what managed code handed out.

template <typename CellT, typename InT, typename OutT>
struct ElementKind {
    using Cell = CellT;
    using In = InT;
    using Out = OutT;
    struct Conv {
        int (*to_clr)(PyObject*, Cell*);
        PyObject* (*to_py)(Out);
    };
};

// A wrapped class: a managed object handle, null for None.
struct ClassKind : ElementKind<void*, void*, void*> {
    static Cell empty() { return nullptr; }
    static In arg(Cell& c) { return c; }
    static void drop(Out o)
    {
        if (o)
            fn_free_clr_handle(o);
    }
};

// An enumeration: the member's 32-bit value.
struct EnumKind : ElementKind<int32_t, int32_t, int32_t> {
    static Cell empty() { return 0; }
    static In arg(Cell& c) { return c; }
    static void drop(Out) {}
};

// System.String: a string cell going in; a finished str (a new reference) coming back.
struct StringKind : ElementKind<PyStringArg, const PyStringArg*, void*> {
    static Cell empty() { return {0xFFFFFFFFu, 0, nullptr}; }
    static In arg(Cell& c) { return &c; }
    static void drop(Out o) { Py_XDECREF(static_cast<PyObject*>(o)); }
};

// The str that managed code returned, passed on; null is a failure.
PyObject* string_result(void* str);

// ---- small shared steps ----------------------------------------------------------------------

// Saturates to the range of a managed 32-bit index or count.
inline int32_t clamp32(Py_ssize_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline bool fits32(Py_ssize_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// A failure status of an item operation: managed code has set the error; when it has not, that is
// reported instead of being taken for success. Returns null.
PyObject* status_failure(const char* operation, int32_t status);
// A negative count from managed code: its error, or SystemError when none is pending.
void negative_count(const char* operation);

// The cast methods' answer for a managed cast status and result handle: the factory's result for
// the status and the handle wrapped in `type` (None for a null handle).
PyObject* typed_cast_result(int32_t status, clr_handle out, PyTypeObject* type);

// Unpacks and clamps a slice against a length; the count of the selected items, -1 on failure.
Py_ssize_t slice_indices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* step);

// ---- type objects ----------------------------------------------------------------------------

// The slots of a generic type, set by name (the type object's layout differs between interpreter
// versions); the unnamed slots stay empty and are inherited when the type is readied.
struct GenericTypeSpec {
    const char* name;
    newfunc tp_new;
    getiterfunc tp_iter;
    iternextfunc tp_iternext;
    PyMethodDef* methods;
    PyGetSetDef* getset;
    PySequenceMethods* as_sequence;
    PyMappingMethods* as_mapping;
};
void fn_fill_generic_type(PyTypeObject* type, const GenericTypeSpec& spec);

// ---- the _generic module ---------------------------------------------------------------------

struct GenericRow {
    PyTypeObject* type;
    const char* attribute;   // the last part of the type's name
    bool is_list;            // a List type (otherwise an Iter type)
};

// Creates the module, readies every type, then marks and adds each in the rows' order.
PyObject* fn_build_generic_module(PyModuleDef* def, const GenericRow* rows, int count);

}  // namespace brelmo_gn
