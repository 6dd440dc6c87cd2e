// The baseline of the property benchmark: a plain C type whose one attribute decodes the same
// UTF-16 text into a new str on every read, as a wrapper's string property does.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

struct Plain {
    PyObject_HEAD
    char16_t text[64];
    int length;
};

PyObject* plain_get(PyObject* self, void*)
{
    Plain* p = reinterpret_cast<Plain*>(self);
    int byteorder = -1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(p->text), p->length * 2, "strict", &byteorder);
}

int plain_init(PyObject* self, PyObject* args, PyObject*)
{
    const char* text;
    if (!PyArg_ParseTuple(args, "s", &text))
        return -1;
    Plain* p = reinterpret_cast<Plain*>(self);
    p->length = 0;
    for (const char* c = text; *c && p->length < 64; ++c)
        p->text[p->length++] = static_cast<unsigned char>(*c);
    return 0;
}

PyGetSetDef plain_getset[] = {
    {const_cast<char*>("value"), plain_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject PlainType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ready_types(count, properties): readies `count` new static-style types shaped like the module's
// wrapper classes (the slots they fill, seven methods, `properties` attributes), the part of the
// module's import that any binding of this many types pays.
PyObject* noop_method(PyObject* self, PyObject*)
{
    Py_RETURN_NONE;
}

PyObject* noop_repr(PyObject* self)
{
    return PyUnicode_FromString("x");
}

Py_hash_t noop_hash(PyObject*)
{
    return 1;
}

PyObject* noop_compare(PyObject*, PyObject*, int)
{
    Py_RETURN_NOTIMPLEMENTED;
}

PyMethodDef shape_methods[] = {
    {"get_type", noop_method, METH_NOARGS, nullptr},
    {"_type_of", noop_method, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", noop_method, METH_O | METH_STATIC, nullptr},
    {"_cast_from", noop_method, METH_O, nullptr},
    {"_reinterpret_obj", noop_method, METH_O | METH_STATIC, nullptr},
    {"_cast_as", noop_method, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", noop_method, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* ready_types(PyObject*, PyObject* args)
{
    int count, properties;
    if (!PyArg_ParseTuple(args, "ii", &count, &properties))
        return nullptr;
    static const char* const names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    if (properties < 0 || properties > 8)
        return PyErr_Format(PyExc_ValueError, "up to eight properties");
    PyGetSetDef* getset = new PyGetSetDef[properties + 1]();
    for (int i = 0; i < properties; ++i)
        getset[i] = {const_cast<char*>(names[i]), plain_get, nullptr, nullptr, nullptr};
    for (int i = 0; i < count; ++i) {
        // never freed: readied types live for the process, as the module's do
        PyTypeObject* t = new PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)};
        t->tp_name = "_brelmo_bench.Shape";
        t->tp_basicsize = sizeof(Plain);
        t->tp_flags = Py_TPFLAGS_DEFAULT;
        t->tp_repr = noop_repr;
        t->tp_hash = noop_hash;
        t->tp_richcompare = noop_compare;
        t->tp_methods = shape_methods;
        t->tp_getset = getset;
        t->tp_init = plain_init;
        t->tp_new = PyType_GenericNew;
        if (PyType_Ready(t) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef module_methods[] = {
    {"ready_types", ready_types, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_brelmo_bench", nullptr, -1, module_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__brelmo_bench()
{
    PlainType.tp_name = "_brelmo_bench.Plain";
    PlainType.tp_basicsize = sizeof(Plain);
    PlainType.tp_flags = Py_TPFLAGS_DEFAULT;
    PlainType.tp_new = PyType_GenericNew;
    PlainType.tp_init = plain_init;
    PlainType.tp_getset = plain_getset;
    if (PyType_Ready(&PlainType) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (m && PyModule_AddObject(m, "Plain", reinterpret_cast<PyObject*>(&PlainType)) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    Py_INCREF(&PlainType);
    return m;
}
