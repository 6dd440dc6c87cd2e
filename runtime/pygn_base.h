// What the generic wrappers (the List types over managed lists, the enumerables and the Iter types
// over managed enumerators) share: the element kinds, the type filler, the cast result, slices
// and the registration of the _generic module.
#pragma once

#include <climits>
#include <string>

#include "py_class_block.h"
#include "py_interop.h"

namespace brelmo_interop {
// SystemError naming the entry point when managed code reported a failure but set no error; null.
PyObject* unexplained_failure(const char* entry);
}  // namespace brelmo_interop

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

// A wrapped managed object offered whole (to SqInplaceConcat, MpSetItems): its source cell, kind 0
// for a class object and 1 for a value-type object, lending its handle. False for other objects.
bool managed_source(PyObject* obj, VariantArg* cell);

// True when the object passes the interpreter's sequence check and its type has a length slot.
bool has_sequence_length(PyObject* obj);
// The size of such a sequence; -1 with an error set (SystemError when it answers a negative size
// without one).
Py_ssize_t source_size(PyObject* obj);

// Concatenation of a container of `length` items and another operand into a new list:
// `own(ctx, room)` makes the list of the container's items followed by `room` empty slots (null
// with an error set); the items of `other` (an exact list or tuple, a sequence with a length, or
// anything iterable) follow, as they are. A result too long to exist raises MemoryError before
// anything is read; an operand of another kind raises ValueError "argument must be iterable or
// sequence".
PyObject* fn_concat_items(PyObject* other, Py_ssize_t length, PyObject* (*own)(void* ctx, Py_ssize_t room),
                          void* ctx);

template <typename Own>
PyObject* fn_concat_items(PyObject* other, Py_ssize_t length, Own& own)
{
    return fn_concat_items(
        other, length, [](void* ctx, Py_ssize_t room) { return (*static_cast<Own*>(ctx))(room); }, &own);
}

// Unpacks and clamps a slice against a length; the count of the selected items, -1 on failure.
Py_ssize_t slice_indices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* step);

// The validity of one entry-point table alone: true, with its binding message copied, when it
// failed to bind.
template <typename T>
bool table_is_not_valid(std::string& message)
{
    const brelmo_gen::EntryTable<T>& table = brelmo_gen::EntryTable<T>::get_instance();
    if (table.is_not_valid())
        message = table.error_msg();
    return table.is_not_valid();
}

// ---- what List and Iter types share ------------------------------------------------------------

// One generic type: its type object, its aggregate host state (filled on first use) and the
// entry points of its bound table, by index.
struct GenericCommon {
    PyTypeObject* type;
    const PyHostState& (*state)();
    void* (*entry)(int index);
    void* const* (*table)();        // the bound entry points
    void* const** bound;            // the same, kept once the host state was found valid

    template <typename Fn>
    Fn at(int index) const
    {
        void* const* slots = *bound;
        return reinterpret_cast<Fn>(slots ? slots[index] : entry(index));
    }
    // The host-state check: true when the type may be used, false with its errors raised; once
    // valid, a load and a branch.
    bool usable() const { return *bound || became_usable(); }
    bool became_usable() const
    {
        if (PyHostState_RaiseIfNotMade(state))
            return false;
        *bound = table();
        return true;
    }
};

// The creation slot: a new object with a null handle once the host state is valid.
PyObject* fn_generic_tp_new(const GenericCommon& d, PyTypeObject* type, PyObject* args, PyObject* kwargs);
// `_type_of` through the btp_TypeOf entry at `index`.
PyObject* fn_generic_type_of(const GenericCommon& d, int index);
// `_cast_to` and the Iter's `_cast_as`: the argument converted into a handle cell by `convert`,
// then the cast entry at `index` (taking the cell and an out handle).
PyObject* fn_generic_cast_cell(const GenericCommon& d, int index, PyObject* x,
                               bool (*convert)(PyObject*, VariantArg*));
// The cast methods' answer for a managed cast status and result handle: the factory's result for
// the status and the handle wrapped in the type (None for a null handle).
PyObject* fn_generic_cast_result(const GenericCommon& d, int32_t status, clr_handle out);
// An assignability answer; null when managed code left an error pending.
PyObject* fn_generic_answer(int32_t yes);

// The slots of a generic type beyond the common ones of wrapper classes, set by name (the type
// object's layout differs between interpreter versions); the type keeps the default repr.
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
