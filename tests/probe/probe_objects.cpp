// Probe functions over the object model: a wrapper type of its own over the stand-in's test class
// "Brelmo.Testing.Sample", marks, handle converters, argument checks, simple values, variants and
// descriptors.
#include <cstdarg>

#include "probe.h"
#include "py_essential.h"
#include "py_types_map.h"

namespace {

// None stands for a null handle. PyLong_AsVoidPtr also answers null when it fails, with an error
// set, so callers check PyErr_Occurred() rather than the pointer.
void* as_handle(PyObject* obj)
{
    return obj == Py_None ? nullptr : PyLong_AsVoidPtr(obj);
}

// ---- the Sample wrapper type ---------------------------------------------------------------

PyHostState g_sample_state;   // set_sample_binding_failed() fills it

PyObject* sample_new(PyTypeObject* type, PyObject*, PyObject*)
{
    // The host state is tested before anything is allocated, so a failed binding leaves no
    // half-made object to release.
    if (PyHostState_RaiseIfNotValid(g_sample_state))
        return nullptr;
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj)
        reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    return obj;
}

PyMethodDef sample_methods[] = {
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Only the header is set here; ready_types() fills in the slots. Sample is entered in the wrapper
// type map and Unregistered is not, which gives wrap() one declared type of each sort.
PyTypeObject Sample = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject Unregistered = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Both types get the same slots and differ only in name. This has to run before PyType_Ready,
// which builds tp_dict from tp_methods and inherits the slots still null. Without
// Py_TPFLAGS_BASETYPE, Python code cannot subclass either type.
void fill_wrapper_type(PyTypeObject& t, const char* name)
{
    t.tp_name = name;
    t.tp_basicsize = sizeof(PyClrObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_new = sample_new;
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_hash = wrapClrObject_hash;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_repr = wrapClrObject_str;
    t.tp_methods = sample_methods;
}

// Static fields and methods of Sample, reached through the module's descriptors.
PyObject* const_get(PyObject*, void* closure)
{
    // The closure pointer is itself the value, not the address of one: ANSWER carries 42 cast to
    // void*, and reading it gives the int 42.
    return PyLong_FromVoidPtr(closure);
}

// The setters are null. One entry has a doc text and the other an empty one, so both cases pass
// through the static field descriptor.
PyGetSetDef sample_fields[] = {
    {const_cast<char*>("ANSWER"), const_get, nullptr, const_cast<char*>("The answer."), reinterpret_cast<void*>(42)},
    {const_cast<char*>("NODOC"), const_get, nullptr, const_cast<char*>(""), reinterpret_cast<void*>(7)},
};

PyObject* m_static(PyObject* self, PyObject*)
{
    // self may be null for a static method, and "O" with a null pointer would make Py_BuildValue
    // fail, so None takes its place. The tag and self in the result show which function ran and
    // what it was bound to.
    return Py_BuildValue("(sO)", "static", self ? self : Py_None);
}

PyObject* m_noargs(PyObject* self, PyObject*)
{
    return Py_BuildValue("(sO)", "noargs", self);
}

PyObject* m_onearg(PyObject* self, PyObject* arg)
{
    return Py_BuildValue("(sOO)", "onearg", self, arg);
}

PyObject* m_varargs(PyObject* self, PyObject* args, PyObject* kwargs)
{
    // kwargs is null when the call has no keyword arguments; the result then shows None instead of
    // a dict.
    return Py_BuildValue("(sOOO)", "varargs", self, args, kwargs ? kwargs : Py_None);
}

// ready_types() takes these entries by index, so the array needs no null entry at its end.
// m_varargs has three parameters, unlike PyCFunction, and is cast by way of void (*)();
// METH_KEYWORDS is what marks it as taking the third.
PyMethodDef sample_descr_methods[] = {
    {"stat", m_static, METH_NOARGS | METH_STATIC, "A static method."},
    {"noargs", m_noargs, METH_NOARGS, "No arguments."},
    {"onearg", m_onearg, METH_O, nullptr},
    {"varargs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_varargs)), METH_VARARGS | METH_KEYWORDS,
     ""},
};

// Takes over the caller's reference to descr. A null descr means that its creation failed, so
// ready_types() can nest the creating call in the argument and test a single result.
int add_descr(PyObject* descr, const char* name)
{
    if (!descr)
        return -1;
    int rc = PyDict_SetItemString(Sample.tp_dict, name, descr);
    // The dict holds its own reference, so this one is dropped whether or not the insertion
    // worked.
    Py_DECREF(descr);
    return rc;
}

int ready_types()
{
    // PyType_Ready sets this flag, so later calls neither refill the slots of a live type nor add
    // the descriptors again.
    if (Sample.tp_flags & Py_TPFLAGS_READY)
        return 0;
    fill_wrapper_type(Sample, "_brelmo_probe.Sample");
    fill_wrapper_type(Unregistered, "_brelmo_probe.Unregistered");
    // This comes before the descriptors are added because PyType_Ready creates the tp_dict that
    // add_descr() writes to.
    if (PyType_Ready(&Sample) < 0 || PyType_Ready(&Unregistered) < 0)
        return -1;
    if (!fn_set_obj_type_host_markattr(&Sample) || !fn_set_castable_type_markattr(&Sample, Py_None)
        || !fn_set_obj_type_host_markattr(&Unregistered))
        return -1;
    fn_register_wrapper_type("Brelmo.Testing.Sample", &Sample);
    if (add_descr(PyShDescr_NewStaticField(&Sample, &sample_fields[0]), "ANSWER") < 0
        || add_descr(PyShDescr_NewStaticField(&Sample, &sample_fields[1]), "NODOC") < 0
        || add_descr(PyShDescr_NewStaticMethod(&Sample, &sample_descr_methods[0]), "stat") < 0
        || add_descr(PyShDescr_NewInstanceMethod(&Sample, &sample_descr_methods[1]), "noargs") < 0
        || add_descr(PyShDescr_NewInstanceMethod(&Sample, &sample_descr_methods[2]), "onearg") < 0
        || add_descr(PyShDescr_NewInstanceMethod(&Sample, &sample_descr_methods[3]), "varargs") < 0)
        return -1;
    // The entries went straight into tp_dict, past the type's own attribute setting, so the
    // attribute cache has to be told that its lookups may be stale.
    PyType_Modified(&Sample);
    return 0;
}

PyObject* types(PyObject*, PyObject*)
{
    if (ready_types() < 0)
        return nullptr;
    return Py_BuildValue("(OO)", &Sample, &Unregistered);
}

// wrap(handle, registered=True): a wrapper object of the handle (which it consumes)
PyObject* wrap(PyObject*, PyObject* args)
{
    PyObject* handle;
    // Keeps its value when the second argument is omitted, so wrap(h) declares Sample.
    int registered = 1;
    if (!PyArg_ParseTuple(args, "O|p", &handle, &registered) || ready_types() < 0)
        return nullptr;
    void* h = as_handle(handle);
    if (PyErr_Occurred())
        return nullptr;
    return fn_conv_clr_clsobj_to_py_clsobj(h, registered ? &Sample : &Unregistered);
}

PyObject* handle_of(PyObject*, PyObject* obj)
{
    // A null handle comes back as 0, not None.
    return PyLong_FromVoidPtr(clr_handle_of(obj));
}

// Affects both wrapper types, as they share sample_new(). No function here sets the state back, so
// it lasts for the rest of the process.
PyObject* set_sample_binding_failed(PyObject*, PyObject* args)
{
    const char* message;
    int dependency;
    if (!PyArg_ParseTuple(args, "sp", &message, &dependency))
        return nullptr;
    g_sample_state.not_valid = true;
    g_sample_state.dependency_not_valid = dependency != 0;
    g_sample_state.message = message;
    Py_RETURN_NONE;
}

// collection_result(handle, kind, key, declared_registered) / ifc_result(handle, key, declared)
PyObject* collection_result(PyObject*, PyObject* args)
{
    PyObject* handle;
    unsigned int kind;
    long long key;
    PyObject* declared;
    // "O!" checks that declared is a type object, which the cast below relies on. None as the
    // handle gives a cell with a null handle.
    if (!PyArg_ParseTuple(args, "OILO!", &handle, &kind, &key, &PyType_Type, &declared))
        return nullptr;
    PyCollectionArg cell = {kind, as_handle(handle), key};
    if (PyErr_Occurred())
        return nullptr;
    return fn_conv_clr_btpobj_to_py_btpobj(cell, reinterpret_cast<PyTypeObject*>(declared));
}

PyObject* ifc_result(PyObject*, PyObject* args)
{
    PyObject* handle;
    long long key;
    PyObject* declared;
    if (!PyArg_ParseTuple(args, "OLO!", &handle, &key, &PyType_Type, &declared))
        return nullptr;
    PyObjectOutArg cell = {as_handle(handle), key};
    if (PyErr_Occurred())
        return nullptr;
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(cell, reinterpret_cast<PyTypeObject*>(declared));
}

// ---- marks and handle converters -----------------------------------------------------------

PyObject* set_marks(PyObject*, PyObject* args)
{
    PyObject *type, *additional, *implicit;
    if (!PyArg_ParseTuple(args, "O!OO", &PyType_Type, &type, &additional, &implicit))
        return nullptr;
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(type);
    if (!fn_set_obj_type_host_markattr(t) || !fn_set_castable_type_markattr(t, Py_None))
        return nullptr;
    PyObject* lists[2] = {additional, implicit};
    for (int which = 0; which < 2; ++which) {
        PyObject* l = lists[which];
        if (l == Py_None)
            continue;
        // For anything but a tuple, PyTuple_Size answers -1 with an error set, and the ValueError
        // below replaces that error. None skips a list altogether, while an empty tuple still
        // makes the call, with a count of 0.
        Py_ssize_t n = PyTuple_Size(l);
        if (n < 0 || n > 3)
            return PyErr_Format(PyExc_ValueError, "up to three interface types");
        // Unused places stay null: a tuple of two types passes n = 2 and a null third pointer. The
        // pointers are borrowed from the tuple.
        PyTypeObject* ifc[3] = {nullptr, nullptr, nullptr};
        for (Py_ssize_t i = 0; i < n; ++i)
            ifc[i] = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(l, i));
        bool ok = which == 0 ? fn_set_additional_ifcs_markattr(t, static_cast<int>(n), ifc[0], ifc[1], ifc[2])
                             : fn_set_implicit_ifcs_markattr(t, static_cast<int>(n), ifc[0], ifc[1], ifc[2]);
        if (!ok)
            return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* mark_tests(PyObject*, PyObject* args)
{
    PyObject *obj, *ifc;
    if (!PyArg_ParseTuple(args, "OO!", &obj, &PyType_Type, &ifc))
        return nullptr;
    int kind = -1;
    bool host = fn_is_instance_has_host_markattr(obj, &kind);
    int own_kind = -1;
    bool own = fn_is_this_module_clr_instance(obj, &own_kind);
    PyTypeObject* i = reinterpret_cast<PyTypeObject*>(ifc);
    // kind is reported only if the host mark test succeeded, and is -1 otherwise, whatever the
    // test wrote to it. The additional interfaces are looked up from the object, the implicit ones
    // from its type.
    return Py_BuildValue("{s:O,s:i,s:O,s:O,s:O,s:O}", "refobj", fn_is_refobj_has_host_markattr(obj) ? Py_True : Py_False,
                         "kind", host ? kind : -1, "own", own ? Py_True : Py_False,
                         "additional", fn_contains_additional_ifc_markattr(obj, i) ? Py_True : Py_False,
                         "implicit", fn_contains_implicit_ifc_markattr(Py_TYPE(obj), i) ? Py_True : Py_False,
                         "error", PyErr_Occurred() ? Py_True : Py_False);
}

PyObject* handles(PyObject*, PyObject* obj)
{
    // The handles start as 1 rather than null, so a converter that stores null can be told from
    // one that stores nothing.
    clr_handle ref = reinterpret_cast<clr_handle>(1);
    bool r1 = fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &ref);
    VariantArg nn = {-1, reinterpret_cast<void*>(1)};
    bool r2 = fn_conv_py_obj_to_clr_gen_not_null_handle(obj, &nn);
    VariantArg gen = {0, reinterpret_cast<void*>(1)};
    bool r3 = fn_conv_py_obj_to_clr_gen_handle(obj, &gen);
    // A failed conversion becomes None and a successful one an integer, so a successful null
    // handle reads as 0. The "N" format takes over the reference returned here.
    auto h = [](bool ok, void* p) -> PyObject* {
        if (!ok)
            Py_RETURN_NONE;
        return PyLong_FromVoidPtr(p);
    };
    return Py_BuildValue("(N(iN)(iN)O)", h(r1, ref), r2 ? nn.kind : -1, h(r2, nn.value), r3 ? gen.kind : -1,
                         h(r3, gen.value), PyErr_Occurred() ? Py_True : Py_False);
}

// ---- argument checks and simple values ------------------------------------------------------

PyObject* args_count(PyObject*, PyObject* args)
{
    Py_ssize_t count, min, max;
    const char* name;
    if (!PyArg_ParseTuple(args, "nznn", &count, &name, &min, &max))
        return nullptr;
    // True means out of range here, the reverse of the converters below, where false is the
    // failure. "z" lets the name be None, which arrives as null.
    if (fn_check_args_count_out_of_range(count, name, min, max))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* ssize_arg(PyObject*, PyObject* obj)
{
    Py_ssize_t v = 0;
    if (!fn_conv_py_obj_to_ssize_t(obj, &v))
        return nullptr;
    return PyLong_FromSsize_t(v);
}

PyObject* optional_ssize(PyObject*, PyObject* args)
{
    // A converter that succeeds without writing leaves -77 to show in the result. It is given the
    // whole argument tuple, not an element of it: optional_ssize(5) passes (5,), and a call
    // without arguments passes ().
    Py_ssize_t v = -77;
    if (!fn_conv_py_optional_to_ssize_t(args, &v))
        return nullptr;
    return PyLong_FromSsize_t(v);
}

PyObject* has_length_iter(PyObject*, PyObject* obj)
{
    return Py_BuildValue("(OO)", PyShlObject_HasLength(obj) ? Py_True : Py_False,
                         PyShlObject_HasIter(obj) ? Py_True : Py_False);
}

PyObject* long_check(PyObject*, PyObject* obj)
{
    // Three-way answer: a negative value is an error, and anything else is returned as a number,
    // not reduced to a bool.
    int r = PyShLong_Check(obj);
    if (r < 0)
        return nullptr;
    return PyLong_FromLong(r);
}

PyObject* bool_arg(PyObject*, PyObject* obj)
{
    bool b = false;
    if (!fn_conv_py_bool_to_clr_bool(obj, &b))
        return nullptr;
    return PyBool_FromLong(b);
}

PyObject* int32_arg(PyObject*, PyObject* obj)
{
    int32_t v = 0;
    if (!fn_conv_py_long_to_clr_int32(obj, &v))
        return nullptr;
    return PyLong_FromLong(v);
}

PyObject* int64_arg(PyObject*, PyObject* obj)
{
    int64_t v = 0;
    if (!fn_conv_py_long_to_clr_int64(obj, &v))
        return nullptr;
    return PyLong_FromLongLong(v);
}

PyObject* string_arg(PyObject*, PyObject* obj)
{
    // The 99 shows up in the result if the converter leaves that field unwritten.
    PyStringArg cell = {0, 99, nullptr};
    if (!fn_conv_py_string_to_clr_string(obj, &cell))
        return nullptr;
    // Tells whether the cell points into the str object's own character buffer or somewhere else.
    // None is ruled out first because PyUnicode_DATA reads the layout of a str.
    bool own_storage = obj != Py_None && cell.data == PyUnicode_DATA(obj);
    return Py_BuildValue("(kkO)", static_cast<unsigned long>(cell.length), static_cast<unsigned long>(cell.width),
                         own_storage ? Py_True : Py_False);
}

PyObject* guid_arg(PyObject*, PyObject* obj)
{
    unsigned char out[16];
    if (!fn_conv_py_uuid_to_clr_guid_value(obj, out))
        return nullptr;
    // The length is given explicitly, since a zero among the 16 bytes must not end the result.
    return PyBytes_FromStringAndSize(reinterpret_cast<char*>(out), 16);
}

PyObject* variant(PyObject*, PyObject* obj)
{
    VariantArg cell = {-1, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(obj, &cell))
        return nullptr;
    // If the cell holds the argument object itself, the result has True in place of an address
    // that would differ from run to run. Any other pointer is returned as an integer, with null as
    // 0.
    PyObject* value = cell.value == obj ? obj : nullptr;
    if (value)
        return Py_BuildValue("(iO)", cell.kind, Py_True);
    return Py_BuildValue("(iN)", cell.kind, PyLong_FromVoidPtr(cell.value));
}

// This table has no null entry at its end. PyInit__brelmo_probe() appends one to
// probe::functions(), and an earlier one there would hide the functions after it.
const PyMethodDef kFunctions[] = {
    {"types", types, METH_NOARGS, nullptr},
    {"wrap", wrap, METH_VARARGS, nullptr},
    {"handle_of", handle_of, METH_O, nullptr},
    {"set_sample_binding_failed", set_sample_binding_failed, METH_VARARGS, nullptr},
    {"collection_result", collection_result, METH_VARARGS, nullptr},
    {"ifc_result", ifc_result, METH_VARARGS, nullptr},
    {"set_marks", set_marks, METH_VARARGS, nullptr},
    {"mark_tests", mark_tests, METH_VARARGS, nullptr},
    {"handles", handles, METH_O, nullptr},
    {"args_count", args_count, METH_VARARGS, nullptr},
    {"ssize_arg", ssize_arg, METH_O, nullptr},
    {"optional_ssize", optional_ssize, METH_VARARGS, nullptr},
    {"has_length_iter", has_length_iter, METH_O, nullptr},
    {"long_check", long_check, METH_O, nullptr},
    {"bool_arg", bool_arg, METH_O, nullptr},
    {"int32_arg", int32_arg, METH_O, nullptr},
    {"int64_arg", int64_arg, METH_O, nullptr},
    {"string_arg", string_arg, METH_O, nullptr},
    {"guid_arg", guid_arg, METH_O, nullptr},
    {"variant", variant, METH_O, nullptr},
};
// Constructed while the extension library is loaded, and so before the interpreter calls
// PyInit__brelmo_probe().
probe::ProbeFunctions registration(kFunctions);

}  // namespace
