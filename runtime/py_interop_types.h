// What the interop wrapper types have in common: one traits struct per type (its table, the
// tables its host state depends on, its type object, how `_reinterpret_obj` behaves), and the
// creation slot and cast methods made from it.
#pragma once

#include "py_class_block.h"
#include "py_interop.h"
#include "py_interop_tables.h"

namespace brelmo_interop {

template <typename T, typename... D>
struct Kind {
    using Table = T;
    static const PyHostState& state() { return aggregate_host_state<T, D...>(); }
    // The host-state check: true when the type may be used, false with its errors raised; once
    // valid, a load and a branch.
    static inline bool ready = false;
    static bool usable() { return ready || (ready = !PyHostState_RaiseIfNotMade(&state)); }
};

struct DisposableKind : Kind<Disposable> {
    static PyTypeObject* type() { return &wrpPye_tyds_IDisposableWrapper; }
    static constexpr bool managed_reinterpret = false;
};
struct IterKind : Kind<Iter> {
    static PyTypeObject* type() { return &wrpPye_tyds_IterWrapper; }
    static constexpr bool managed_reinterpret = false;
};
struct IterableKind : Kind<Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_IterableWrapper; }
    static constexpr bool managed_reinterpret = false;
};
struct IColKind : Kind<ICol, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_IColWrapper; }
    static constexpr bool managed_reinterpret = false;
};
struct IListKind : Kind<IList, ICol, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_IListWrapper; }
    static constexpr bool managed_reinterpret = false;
};
struct RoColBaseKind : Kind<RoColBase, ICol, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_RoColBaseWrapper; }
    static constexpr bool managed_reinterpret = true;
};
struct ColBaseKind : Kind<ColBase, IList, ICol, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_ColBaseWrapper; }
    static constexpr bool managed_reinterpret = true;
};
struct ArrayKind : Kind<Array, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_ArrayWrapper; }
    static constexpr bool managed_reinterpret = true;
};
struct ArrListKind : Kind<ArrList, Iterable> {
    static PyTypeObject* type() { return &wrpPye_tyds_ArrListWrapper; }
    static constexpr bool managed_reinterpret = true;
};
struct StreamKind : Kind<Stream> {
    static PyTypeObject* type() { return &wrpPye_tyds_StreamWrapper; }
    static constexpr bool managed_reinterpret = true;
};

// ---- failures that managed code did not explain --------------------------------------------

// Makes sure a failure is reported: SystemError naming the entry point when managed code
// answered with a failure status but set no error. Returns NULL.
PyObject* unexplained_failure(const char* entry);

// ---- creation slot and cast methods --------------------------------------------------------

void init_fields(PyObject* obj, PyTypeObject* type);   // null handle; an open stream

template <typename K>
PyObject* tp_new(PyTypeObject* type, PyObject*, PyObject*)
{
    if (!K::usable())
        return nullptr;
    PyObject* obj = PyType_GenericNew(type, nullptr, nullptr);
    if (obj)
        init_fields(obj, type);
    return obj;
}

using brelmo_gen::failed_cast;
PyObject* cast_result(int32_t status, void* out, PyTypeObject* type);
PyObject* refuse_reinterpret(PyObject* x, PyTypeObject* type);
PyObject* managed_reinterpret(void* out, PyTypeObject* type);
bool reinterpret_source(PyObject* x, void** handle);

template <typename K>
PyObject* type_of(PyObject*, PyObject*)
{
    if (!K::usable())
        return nullptr;
    void* out = nullptr;
    K::Table::get_instance().template call<TypeOf>(&out);
    return brelmo_gen::type_object_result(out);
}

template <typename K, typename E>
PyObject* cast(PyObject*, PyObject* x)
{
    if (!K::usable())
        return nullptr;
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(x, &cell))
        return failed_cast();
    void* out = nullptr;
    int32_t r = K::Table::get_instance().template call<E>(&cell, &out);
    return cast_result(r, out, K::type());
}

template <typename K>
PyObject* cast_from(PyObject*, PyObject*)
{
    return failed_cast();
}

template <typename K>
PyObject* is_assignable(PyObject*, PyObject* x)
{
    if (!K::usable())
        return nullptr;
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_not_null_handle(x, &cell))
        Py_RETURN_FALSE;
    int32_t r = K::Table::get_instance().template call<IsAssignable>(&cell);
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(r != 0);
}

template <typename K>
PyObject* reinterpret_obj(PyObject*, PyObject* x)
{
    if constexpr (!K::managed_reinterpret) {
        return refuse_reinterpret(x, K::type());
    } else {
        if (!K::usable())
            return nullptr;
        void* handle = nullptr;
        if (!reinterpret_source(x, &handle))
            return nullptr;
        void* out = nullptr;
        K::Table::get_instance().template call<ReInterpretObj>(handle, &out);
        return managed_reinterpret(out, K::type());
    }
}

}  // namespace brelmo_interop

// The cast methods that end every method table, `get_type` first (the stream puts its
// context-manager methods between the two macros).
#define BRELMO_INTEROP_GET_TYPE {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr}

#define BRELMO_INTEROP_CASTS(K)                                                                        \
    {"_type_of", brelmo_interop::type_of<K>, METH_NOARGS | METH_STATIC, nullptr},                     \
    {"_cast_to", brelmo_interop::cast<K, brelmo_interop::CastTo>, METH_O | METH_STATIC, nullptr},     \
    {"_cast_from", brelmo_interop::cast_from<K>, METH_O, nullptr},                                    \
    {"_is_assignable", brelmo_interop::is_assignable<K>, METH_O | METH_STATIC, nullptr},              \
    {"_reinterpret_obj", brelmo_interop::reinterpret_obj<K>, METH_O | METH_STATIC, nullptr},          \
    {"_cast_as", brelmo_interop::cast<K, brelmo_interop::CastAs>, METH_O | METH_STATIC, nullptr},     \
    {nullptr, nullptr, 0, nullptr}

namespace brelmo_interop {

// The slots of one wrapper type; the common ones (deallocation, hash, comparison, the refused
// initialisation, allocation, default flags) are filled by make_wrapper_type.
struct WrapperTypeSpec {
    const char* name;
    Py_ssize_t basic_size;
    newfunc create;
    getiterfunc iter;
    iternextfunc iternext;
    PySequenceMethods* sequence;
    PyMappingMethods* mapping;
    PyMethodDef* methods;
    PyGetSetDef* getset;
};

PyTypeObject make_wrapper_type(const WrapperTypeSpec& spec);

}  // namespace brelmo_interop
