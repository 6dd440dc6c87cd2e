// The module brelmo.finance._kestro._interop: the wrappers of the built-in managed interfaces.
// This file holds the module, what all its wrapper types share (creation, cast methods), and the
// IDisposable, enumerator and enumerable wrappers.
#include "py_interop_types.h"

#include "object_host.h"

using namespace brelmo_interop;

// ---- shared by every wrapper type ----------------------------------------------------------

namespace brelmo_interop {

PyTypeObject make_wrapper_type(const WrapperTypeSpec& spec)
{
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = spec.name;
    t.tp_basicsize = spec.basic_size;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_hash = wrapClrObject_hash;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_alloc = PyType_GenericAlloc;
    t.tp_new = spec.create;
    t.tp_iter = spec.iter;
    t.tp_iternext = spec.iternext;
    t.tp_as_sequence = spec.sequence;
    t.tp_as_mapping = spec.mapping;
    t.tp_methods = spec.methods;
    t.tp_getset = spec.getset;
    return t;
}

void init_fields(PyObject* obj, PyTypeObject* type)
{
    reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    if (PyType_IsSubtype(type, &wrpPye_tyds_StreamWrapper))
        reinterpret_cast<PyShStreamObject*>(obj)->closed = 0;
}

PyObject* unexplained_failure(const char* entry)
{
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "managed '%s' reported a failure without an error", entry);
    return nullptr;
}

PyObject* cast_result(int32_t status, void* out, PyTypeObject* type)
{
    // A null result handle is None, which the factory is given like any other object.
    return brelmo_gen::cast_result(status, out, [type](void* h) { return fn_conv_clr_clsobj_to_py_clsobj(h, type); });
}

PyObject* refuse_reinterpret(PyObject* x, PyTypeObject* type)
{
    PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(x)->tp_name, type->tp_name);
    return nullptr;
}

bool reinterpret_source(PyObject* x, void** handle)
{
    if (wrpPyl_trancaps_py_to_clr_05C8CB31_Object(x, handle))
        return true;
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(x)->tp_name);
    return false;
}

PyObject* managed_reinterpret(void* out, PyTypeObject* type)
{
    return brelmo_gen::call_result(out, [type](void* h) { return fn_conv_clr_clsobj_to_py_clsobj(h, type); });
}

}  // namespace brelmo_interop

// ---- own-table checks ----------------------------------------------------------------------

bool wrpPye_bltp_idisposable_is_not_valid(std::string& message)
{
    return table_not_valid<Disposable>(message);
}

bool wrpPye_bltp_iter_is_not_valid(std::string& message)
{
    return table_not_valid<Iter>(message);
}

bool wrpPye_bltp_iterable_is_not_valid(std::string& message)
{
    return table_not_valid<Iterable>(message);
}

bool wrpPye_bltp_icollection_is_not_valid(std::string& message)
{
    return table_not_valid<ICol>(message);
}

bool wrpPye_bltp_ilist_is_not_valid(std::string& message)
{
    return table_not_valid<IList>(message);
}

bool wrpPye_uafn_colbase_invalidate()
{
    return !ColBaseKind::usable();
}

bool wrpPye_uafn_rocolbase_invalidate()
{
    return !RoColBaseKind::usable();
}

// ---- IDisposable, enumerator, enumerable ---------------------------------------------------

PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject*)
{
    Py_INCREF(self);
    return self;
}

PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject*)
{
    brelmo::ObjectHost::get_instance().dispose(clr_handle_of(self));
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

namespace {

PyObject* wrpPye_bltp_iter_iter(PyObject* self)
{
    Py_INCREF(self);
    return self;
}

PyObject* wrpPye_bltp_iter_iternext(PyObject* self)
{
    PyObject* item = nullptr;
    int32_t status = Iter::get_instance().call<MoveNext>(clr_handle_of(self), &item);
    if (!PyErr_Occurred()) {
        if (status == 0 && item)
            return item;
        if (status == 1)
            return nullptr;   // the end: the interpreter makes the StopIteration where one is needed
    }
    // A managed failure, a status outside the two documented ones, or an item promised but not
    // given: never the silent end of the iteration.
    Py_XDECREF(item);
    return unexplained_failure("MoveNext");
}

}  // namespace

PyObject* wrpPye_bltp_iterable_iter(PyObject* self)
{
    PyObjectOutArg cell = {nullptr, 0};
    int32_t status = Iterable::get_instance().call<GetEnumerator>(clr_handle_of(self), &cell);
    if (status < 0 || PyErr_Occurred()) {
        if (cell.handle && PyErr_Occurred())
            fn_free_clr_handle(cell.handle);
        return unexplained_failure("GetEnumerator");
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(cell, &wrpPye_tyds_IterWrapper);
}

namespace {

PyMethodDef disposable_methods[] = {
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},
    BRELMO_INTEROP_GET_TYPE,
    BRELMO_INTEROP_CASTS(DisposableKind),
};

PyMethodDef iter_methods[] = {BRELMO_INTEROP_GET_TYPE, BRELMO_INTEROP_CASTS(IterKind)};
PyMethodDef iterable_methods[] = {BRELMO_INTEROP_GET_TYPE, BRELMO_INTEROP_CASTS(IterableKind)};

constexpr const char* kPrefix = "brelmo.finance._kestro._interop.";

}  // namespace

PyTypeObject wrpPye_tyds_IDisposableWrapper = make_wrapper_type({
    "brelmo.finance._kestro._interop._IDisposableWrapper", sizeof(PyClrObject), tp_new<DisposableKind>, nullptr,
    nullptr, nullptr, nullptr, disposable_methods, nullptr});
PyTypeObject wrpPye_tyds_IterWrapper = make_wrapper_type({
    "brelmo.finance._kestro._interop._IterWrapper", sizeof(PyClrObject), tp_new<IterKind>, wrpPye_bltp_iter_iter,
    wrpPye_bltp_iter_iternext, nullptr, nullptr, iter_methods, nullptr});
PyTypeObject wrpPye_tyds_IterableWrapper = make_wrapper_type({
    "brelmo.finance._kestro._interop._IterableWrapper", sizeof(PyClrObject), tp_new<IterableKind>,
    wrpPye_bltp_iterable_iter, nullptr, nullptr, nullptr, iterable_methods, nullptr});

// ---- the module ----------------------------------------------------------------------------

namespace {

PyModuleDef wrpPye_mlds_FFFFFF_interop = {
    PyModuleDef_HEAD_INIT, "brelmo.finance._kestro._interop", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct InteropType {
    PyTypeObject* type;
    bool marked;                    // host and castable marks
    PyTypeObject* interfaces[3];    // additional = implicit interfaces
};

const InteropType kTypes[] = {
    {&wrpPye_tyds_IDisposableWrapper, true, {}},
    {&wrpPye_tyds_IterWrapper, true, {}},
    {&wrpPye_tyds_IterableWrapper, true, {}},
    {&wrpPye_tyds_IColWrapper, true, {&wrpPye_tyds_IterableWrapper}},
    {&wrpPye_tyds_IListWrapper, true, {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper}},
    {&wrpPye_tyds_RoColBaseWrapper, true, {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper}},
    {&wrpPye_tyds_ColBaseWrapper, true,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
    {&wrpPye_tyds_ArrayWrapper, true,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
    {&wrpPye_tyds_ArrListWrapper, true,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
    {&wrpPye_tyds_ShlBufferView, false, {}},
    {&wrpPye_tyds_StreamWrapper, true, {&wrpPye_tyds_IDisposableWrapper}},
};

// Readies and marks one type; the failure code, or 0.
int prepare(const InteropType& t)
{
    if (PyShType_Ready(t.type) < 0)
        return -1015;
    PyTypeObject* const* ifc = t.interfaces;
    int count = ifc[2] ? 3 : ifc[1] ? 2 : ifc[0] ? 1 : 0;
    if (count) {
        if (!fn_set_additional_ifcs_markattr(t.type, count, ifc[0], ifc[1], ifc[2]))
            return -1017;
        if (!fn_set_implicit_ifcs_markattr(t.type, count, ifc[0], ifc[1], ifc[2]))
            return -1018;
    }
    if (t.marked) {
        if (!fn_set_obj_type_host_markattr(t.type))
            return -1016;
        if (!fn_set_castable_type_markattr(t.type, Py_None))
            return -1021;
    }
    fn_settle_static_type(t.type);
    return 0;
}

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers()
{
    PyObject* m = PyModule_Create(&wrpPye_mlds_FFFFFF_interop);
    if (!m) {
        PyShlErr_ModuleInitializationInternalError(-1003, wrpPye_mlds_FFFFFF_interop.m_name);
        return nullptr;
    }
    const size_t prefix = strlen(kPrefix);
    for (const InteropType& t : kTypes) {
        if (int code = prepare(t)) {
            PyShlErr_TypeInitializationInternalError(code, t.type->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        Py_INCREF(t.type);
        if (PyModule_AddObject(m, t.type->tp_name + prefix, reinterpret_cast<PyObject*>(t.type)) < 0) {
            PyShlErr_TypeInitializationInternalError(-1014, wrpPye_mlds_FFFFFF_interop.m_name, t.type->tp_name);
            Py_DECREF(t.type);
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
