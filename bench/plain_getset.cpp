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

// Caller(wrapper, entry, release): a plain C type whose method `call(id)` makes the same managed
// call as a generated method with one str parameter and an object result: it parses the argument
// into a string cell, calls the managed entry with the wrapper's handle and wraps the handle it
// answers in a new object that releases it when it dies.
struct StringCell {
    uint32_t length;
    uint32_t width;
    const void* data;
};

using Entry = void* (*)(void*, const StringCell*);
using Release = void (*)(void*);
Release g_release = nullptr;

struct Caller {
    PyObject_HEAD
    PyObject* wrapper;
    void* handle;
    Entry entry;
};

struct Result {
    PyObject_HEAD
    void* handle;
};

PyTypeObject CallerType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ResultType = {PyVarObject_HEAD_INIT(nullptr, 0)};

void result_dealloc(PyObject* self)
{
    g_release(reinterpret_cast<Result*>(self)->handle);
    Py_TYPE(self)->tp_free(self);
}

int string_cell(PyObject* obj, void* out)
{
    StringCell* cell = static_cast<StringCell*>(out);
    if (obj == Py_None)
        return 1;
    if (!PyUnicode_Check(obj) || PyUnicode_READY(obj) < 0) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    cell->length = static_cast<uint32_t>(PyUnicode_GET_LENGTH(obj));
    cell->width = PyUnicode_KIND(obj);
    cell->data = PyUnicode_DATA(obj);
    return 1;
}

PyObject* caller_call(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* const keywords[] = {"id", nullptr};
    StringCell cell = {0xFFFFFFFFu, 0, nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&", const_cast<char**>(keywords), string_cell, &cell))
        return nullptr;
    Caller* c = reinterpret_cast<Caller*>(self);
    void* h = c->entry(c->handle, &cell);
    if (PyErr_Occurred()) {
        if (h)
            g_release(h);
        return nullptr;
    }
    if (!h)
        Py_RETURN_NONE;
    Result* r = PyObject_New(Result, &ResultType);
    if (!r) {
        g_release(h);
        return nullptr;
    }
    r->handle = h;
    return reinterpret_cast<PyObject*>(r);
}

int caller_init(PyObject* self, PyObject* args, PyObject*)
{
    PyObject* wrapper;
    unsigned long long entry, release;
    if (!PyArg_ParseTuple(args, "OKK", &wrapper, &entry, &release))
        return -1;
    Caller* c = reinterpret_cast<Caller*>(self);
    Py_INCREF(wrapper);
    Py_XSETREF(c->wrapper, wrapper);
    // the wrapper's handle follows its object header
    c->handle = *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + sizeof(PyObject));
    c->entry = reinterpret_cast<Entry>(static_cast<uintptr_t>(entry));
    g_release = reinterpret_cast<Release>(static_cast<uintptr_t>(release));
    return 0;
}

void caller_dealloc(PyObject* self)
{
    Py_XDECREF(reinterpret_cast<Caller*>(self)->wrapper);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef caller_methods[] = {
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(caller_call)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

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
    CallerType.tp_name = "_brelmo_bench.Caller";
    CallerType.tp_basicsize = sizeof(Caller);
    CallerType.tp_flags = Py_TPFLAGS_DEFAULT;
    CallerType.tp_new = PyType_GenericNew;
    CallerType.tp_init = caller_init;
    CallerType.tp_dealloc = caller_dealloc;
    CallerType.tp_methods = caller_methods;
    ResultType.tp_name = "_brelmo_bench.Result";
    ResultType.tp_basicsize = sizeof(Result);
    ResultType.tp_flags = Py_TPFLAGS_DEFAULT;
    ResultType.tp_dealloc = result_dealloc;
    if (PyType_Ready(&CallerType) < 0 || PyType_Ready(&ResultType) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (!m)
        return nullptr;
    PyTypeObject* types[] = {&PlainType, &CallerType};
    const char* names[] = {"Plain", "Caller"};
    for (int i = 0; i < 2; ++i) {
        Py_INCREF(types[i]);
        if (PyModule_AddObject(m, names[i], reinterpret_cast<PyObject*>(types[i])) < 0) {
            Py_DECREF(types[i]);
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
