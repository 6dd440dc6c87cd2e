// The shared steps of the generic wrappers and the registration of brelmo.finance._kestro._generic.
#include "pygn_base.h"

namespace brelmo_gn {

PyObject* string_result(void* str)
{
    if (!str && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "managed code returned no string");
    return static_cast<PyObject*>(str);
}

PyObject* fn_generic_tp_new(const GenericCommon& d, PyTypeObject* type, PyObject* args, PyObject* kwargs)
{
    if (!d.usable())
        return nullptr;
    PyObject* obj = PyType_GenericNew(type, args, kwargs);
    if (obj)
        reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    return obj;
}

PyObject* fn_generic_type_of(const GenericCommon& d, int index)
{
    if (!d.usable())
        return nullptr;
    void* out = nullptr;
    d.at<int32_t (*)(void**)>(index)(&out);
    return brelmo_gen::type_object_result(out);
}

PyObject* fn_generic_cast_cell(const GenericCommon& d, int index, PyObject* x, bool (*convert)(PyObject*, VariantArg*))
{
    if (!d.usable())
        return nullptr;
    VariantArg cell = {0, nullptr};
    if (!convert(x, &cell))
        return brelmo_gen::failed_cast();
    void* out = nullptr;
    int32_t status = d.at<int32_t (*)(const VariantArg*, void**)>(index)(&cell, &out);
    return fn_generic_cast_result(d, status, out);
}

PyObject* fn_generic_cast_result(const GenericCommon& d, int32_t status, clr_handle out)
{
    return brelmo_gen::cast_result(status, out, [&d](clr_handle h) { return fn_conv_clr_clsobj_to_py_clsobj(h, d.type); });
}

PyObject* fn_generic_answer(int32_t yes)
{
    if (PyErr_Occurred())   // a bool is never answered with an error pending
        return nullptr;
    return PyBool_FromLong(yes != 0);
}

bool managed_source(PyObject* obj, VariantArg* cell)
{
    int kind = 0;
    if (!fn_is_this_module_clr_instance(obj, &kind) && !fn_is_instance_has_host_markattr(obj, &kind))
        return false;
    cell->kind = kind;
    cell->value = clr_handle_of(obj);
    return true;
}

bool has_sequence_length(PyObject* obj)
{
    PySequenceMethods* s = Py_TYPE(obj)->tp_as_sequence;
    return PySequence_Check(obj) && s && s->sq_length;
}

Py_ssize_t source_size(PyObject* obj)
{
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0 && !PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "'%.200s' reported a negative length", Py_TYPE(obj)->tp_name);
    return n;
}

PyObject* fn_concat_items(PyObject* other, Py_ssize_t length, PyObject* (*own)(void* ctx, Py_ssize_t room),
                          void* ctx)
{
    // The container's items and `room` more, or MemoryError when no list can be that long.
    auto make = [length, own, ctx](Py_ssize_t room) -> PyObject* {
        if (room > PY_SSIZE_T_MAX - length)
            return PyErr_NoMemory();
        return own(ctx, room);
    };
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        Py_INCREF(other);
        Py_ssize_t m = PySequence_Fast_GET_SIZE(other);
        PyObject* result = make(m);
        // Making the container's items calls managed code and builds Python objects; Python code
        // run meanwhile (a finalizer, say) may have changed the list: its items are taken only now.
        if (result && PySequence_Fast_GET_SIZE(other) != m) {
            Py_CLEAR(result);
            PyErr_SetString(PyExc_RuntimeError, "list changed size during iteration");
        }
        if (result) {
            Py_ssize_t n = PyList_GET_SIZE(result) - m;
            for (Py_ssize_t j = 0; j < m; ++j) {
                PyObject* item = PySequence_Fast_ITEMS(other)[j];
                Py_INCREF(item);
                PyList_SET_ITEM(result, n + j, item);
            }
        }
        Py_DECREF(other);
        return result;
    }
    if (has_sequence_length(other)) {
        Py_ssize_t m = source_size(other);
        PyObject* result = m < 0 ? nullptr : make(m);
        Py_ssize_t n = result ? PyList_GET_SIZE(result) - m : 0;
        for (Py_ssize_t j = 0; result && j < m; ++j) {
            PyObject* item = PySequence_GetItem(other, j);
            if (item)
                PyList_SET_ITEM(result, n + j, item);
            else
                Py_CLEAR(result);
        }
        return result;
    }
    if (!PyShlObject_HasIter(other)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return nullptr;
    }
    PyObject* result = make(0);
    if (!result)
        return nullptr;
    PyObject* it = PyObject_GetIter(other);
    if (!it) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        Py_DECREF(result);
        return nullptr;
    }
    while (PyObject* item = PyIter_Next(it)) {
        int rc = PyList_Append(result, item);
        Py_DECREF(item);
        if (rc < 0)
            break;
    }
    Py_DECREF(it);
    if (PyErr_Occurred())
        Py_CLEAR(result);
    return result;
}

Py_ssize_t slice_indices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* step)
{
    Py_ssize_t stop = 0;
    if (PyShSlice_Unpack(slice, start, &stop, step) < 0)
        return -1;
    return PyShSlice_AdjustIndices(length, start, &stop, *step);
}

void fn_fill_generic_type(PyTypeObject* t, const GenericTypeSpec& spec)
{
    brelmo_gen::fn_fill_class_type(t, {spec.name, nullptr, spec.methods, spec.getset, spec.tp_new, nullptr});
    t->tp_repr = nullptr;
    t->tp_as_sequence = spec.as_sequence;
    t->tp_as_mapping = spec.as_mapping;
    t->tp_iter = spec.tp_iter;
    t->tp_iternext = spec.tp_iternext;
}

namespace {

// The interface marks of the two kinds, in the order the set builders are given them.
struct InterfaceMarks {
    int count;
    PyTypeObject* additional[3];
    PyTypeObject* implicit[3];
};

const InterfaceMarks kListMarks = {
    3,
    {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IListWrapper, &wrpPye_tyds_IColWrapper},
    {&wrpPye_tyds_IListWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IterableWrapper},
};
const InterfaceMarks kIterMarks = {
    2,
    {&wrpPye_tyds_IDisposableWrapper, &wrpPye_tyds_IterWrapper, nullptr},
    {&wrpPye_tyds_IterWrapper, &wrpPye_tyds_IDisposableWrapper, nullptr},
};

// The four marks of a row, each with its failure code.
int set_marks(const GenericRow& row)
{
    PyTypeObject* t = row.type;
    const InterfaceMarks& k = row.is_list ? kListMarks : kIterMarks;
    if (!fn_set_additional_ifcs_markattr(t, k.count, k.additional[0], k.additional[1], k.additional[2]))
        return -1017;
    if (!fn_set_implicit_ifcs_markattr(t, k.count, k.implicit[0], k.implicit[1], k.implicit[2]))
        return -1018;
    if (!fn_set_obj_type_host_markattr(t))
        return -1016;
    if (!fn_set_castable_type_markattr(t, Py_None))
        return -1021;
    return 0;
}

}  // namespace

PyObject* fn_build_generic_module(PyModuleDef* def, const GenericRow* rows, int count)
{
    PyObject* m = PyModule_Create2(def, 1013);
    if (!m) {
        PyShlErr_ModuleInitializationInternalError(-1003, def->m_name);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if (PyShType_Ready(rows[i].type) < 0) {
            PyShlErr_TypeInitializationInternalError(-1015, rows[i].type->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
    }
    for (int i = 0; i < count; ++i) {
        PyTypeObject* t = rows[i].type;
        if (int code = set_marks(rows[i])) {
            PyShlErr_TypeInitializationInternalError(code, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        Py_INCREF(t);
        if (PyModule_AddObject(m, rows[i].attribute, reinterpret_cast<PyObject*>(t)) < 0) {
            PyModuleDef* own = PyModule_GetDef(m);
            PyShlErr_TypeInitializationInternalError(-1014, own ? own->m_name : def->m_name, t->tp_name);
            Py_DECREF(t);
            Py_DECREF(m);
            return nullptr;
        }
        fn_settle_static_type(t);
    }
    return m;
}

}  // namespace brelmo_gn
