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

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_brelmo_bench", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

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
