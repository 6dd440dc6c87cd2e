// Test-only extension: calls native functions the way managed code calls the module's callbacks,
// that is, from inside a native call with a Python error possibly pending.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace insertion {
// insertion_order.cpp
PyObject* record_insertions(PyObject*, PyObject* path);
PyObject* stop_recording(PyObject*, PyObject*);
PyObject* insertion_order(PyObject*, PyObject* obj);
}  // namespace insertion

namespace {

using fn6 = int32_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// call_pending(exc, address, *args) -> (result, error pending afterwards or None)
// Makes `exc` (an exception instance, with its __traceback__) the pending error, calls the native
// function at `address` (returning a 32-bit int) with up to six integer arguments and reports what it left pending.
PyObject* call_pending(PyObject*, PyObject* args)
{
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n < 2 || n > 8) {
        PyErr_SetString(PyExc_TypeError, "call_pending(exc, address, *args): up to six arguments");
        return nullptr;
    }
    intptr_t a[6] = {0, 0, 0, 0, 0, 0};
    void* address = PyLong_AsVoidPtr(PyTuple_GET_ITEM(args, 1));
    for (Py_ssize_t i = 2; i < n; ++i)
        a[i - 2] = static_cast<intptr_t>(PyLong_AsSsize_t(PyTuple_GET_ITEM(args, i)));
    if (PyErr_Occurred())
        return nullptr;
    PyObject* exc = PyTuple_GET_ITEM(args, 0);
    if (exc != Py_None) {
        PyObject* tb = PyException_GetTraceback(exc);
        Py_INCREF(exc);
        Py_INCREF(Py_TYPE(exc));
        PyErr_Restore(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc, tb);
    }
    int32_t result = reinterpret_cast<fn6>(address)(a[0], a[1], a[2], a[3], a[4], a[5]);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb)
        PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    if (!value) {
        Py_INCREF(Py_None);
        value = Py_None;
    }
    return Py_BuildValue("(nN)", static_cast<Py_ssize_t>(result), value);
}

// address_of(obj) -> the object's address, for handing objects to native probes.
PyObject* address_of(PyObject*, PyObject* obj)
{
    return PyLong_FromVoidPtr(obj);
}

// object_at(address) -> a new reference to the object at that address.
PyObject* object_at(PyObject*, PyObject* address)
{
    PyObject* obj = static_cast<PyObject*>(PyLong_AsVoidPtr(address));
    if (!obj)
        return nullptr;
    Py_INCREF(obj);
    return obj;
}

// NegativeLength(): a sequence whose length slot answers -1 without setting an error, as no
// Python class can (the interpreter checks what __len__ returns).
PyTypeObject negative_length_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

Py_ssize_t negative_length(PyObject*)
{
    return -1;
}

PyObject* no_item(PyObject*, Py_ssize_t)
{
    PyErr_SetString(PyExc_IndexError, "no items");
    return nullptr;
}

PySequenceMethods negative_length_sequence = {};

// set_nomemory(start, stop=0): from now on, the interpreter's allocations (of every domain)
// numbered start + 1 to stop fail, or every one after start when stop is 0 or less. The
// interpreter's own test module has this from 3.6 on; it is here for every interpreter.
struct NoMemory {
    bool installed = false;
    PyMemAllocatorEx raw, mem, obj;
    long start = 0, stop = 0, count = 0;
} g_no_memory;

bool fail_allocation()
{
    NoMemory& n = g_no_memory;
    ++n.count;
    return n.count > n.start && (n.stop <= 0 || n.count <= n.stop);
}

void* hooked_malloc(void* ctx, size_t size)
{
    PyMemAllocatorEx* a = static_cast<PyMemAllocatorEx*>(ctx);
    return fail_allocation() ? nullptr : a->malloc(a->ctx, size);
}

void* hooked_calloc(void* ctx, size_t count, size_t size)
{
    PyMemAllocatorEx* a = static_cast<PyMemAllocatorEx*>(ctx);
    return fail_allocation() ? nullptr : a->calloc(a->ctx, count, size);
}

void* hooked_realloc(void* ctx, void* p, size_t size)
{
    PyMemAllocatorEx* a = static_cast<PyMemAllocatorEx*>(ctx);
    return fail_allocation() ? nullptr : a->realloc(a->ctx, p, size);
}

void hooked_free(void* ctx, void* p)
{
    PyMemAllocatorEx* a = static_cast<PyMemAllocatorEx*>(ctx);
    a->free(a->ctx, p);
}

PyObject* set_nomemory(PyObject*, PyObject* args)
{
    NoMemory& n = g_no_memory;
    int start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, "i|i:set_nomemory", &start, &stop))
        return nullptr;
    n.count = 0;
    n.start = start;
    n.stop = stop;
    if (!n.installed) {
        n.installed = true;
        const PyMemAllocatorDomain domains[] = {PYMEM_DOMAIN_RAW, PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};
        PyMemAllocatorEx* saved[] = {&n.raw, &n.mem, &n.obj};
        for (int i = 0; i < 3; ++i) {
            PyMem_GetAllocator(domains[i], saved[i]);
            PyMemAllocatorEx hook = {saved[i], hooked_malloc, hooked_calloc, hooked_realloc, hooked_free};
            PyMem_SetAllocator(domains[i], &hook);
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"call_pending", call_pending, METH_VARARGS, nullptr},
    {"address_of", address_of, METH_O, nullptr},
    {"object_at", object_at, METH_O, nullptr},
    {"set_nomemory", set_nomemory, METH_VARARGS, nullptr},
    {"record_insertions", insertion::record_insertions, METH_O, nullptr},
    {"stop_recording", insertion::stop_recording, METH_NOARGS, nullptr},
    {"insertion_order", insertion::insertion_order, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_brelmo_testhooks", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__brelmo_testhooks()
{
    PyTypeObject& t = negative_length_type;
    negative_length_sequence.sq_length = negative_length;
    negative_length_sequence.sq_item = no_item;
    t.tp_name = "_brelmo_testhooks.NegativeLength";
    t.tp_basicsize = sizeof(PyObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_new = PyType_GenericNew;
    t.tp_as_sequence = &negative_length_sequence;
    if (PyType_Ready(&t) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (!m)
        return nullptr;
    Py_INCREF(&t);
    if (PyModule_AddObject(m, "NegativeLength", reinterpret_cast<PyObject*>(&t)) < 0) {
        Py_DECREF(&t);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
