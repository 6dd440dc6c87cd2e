// Readying the module's types on the 3.5 interpreter: copies and pickles refused as 3.6 refuses
// them (see PyShType_Ready in py_base.h).
#include "py_base.h"

#if PY_VERSION_HEX < 0x03060000

namespace {

enum Name { kReduceEx, kReduce, kGetNewArgsEx, kGetNewArgs, kGetState, kNames };

// The names this file looks up, interned on first use (null with MemoryError when one cannot be).
PyObject* name(Name n)
{
    static const char* const texts[kNames] = {"__reduce_ex__", "__reduce__", "__getnewargs_ex__", "__getnewargs__",
                                              "__getstate__"};
    static PyObject* names[kNames];
    if (!names[n])
        names[n] = PyUnicode_InternFromString(texts[n]);
    return names[n];
}

PyObject* object_attribute(Name n)
{
    return PyDict_GetItem(PyBaseObject_Type.tp_dict, name(n));   // borrowed; object lives on
}

// What 3.6's object.__reduce_ex__ refuses for protocol 2 and up: an object that has no
// __getstate__ and whose type names no arguments for __new__, when its type has items or holds
// more than a plain object with its dictionary and weak-reference list (a type of the module
// never declares __slots__ and allows no subclass that adds a slot but itself).
int refused(PyObject* self)
{
    PyTypeObject* type = Py_TYPE(self);
    if (!name(kGetNewArgsEx) || !name(kGetNewArgs) || !name(kGetState))
        return -1;
    if (_PyType_Lookup(type, name(kGetNewArgsEx)) || _PyType_Lookup(type, name(kGetNewArgs)))
        return 0;
    PyObject* getstate = PyObject_GetAttr(self, name(kGetState));
    if (getstate) {
        Py_DECREF(getstate);
        return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        return -1;
    PyErr_Clear();
    Py_ssize_t plain = PyBaseObject_Type.tp_basicsize;
    if (type->tp_dictoffset)
        plain += sizeof(PyObject*);
    if (type->tp_weaklistoffset)
        plain += sizeof(PyObject*);
    return type->tp_itemsize != 0 || type->tp_basicsize > plain;
}

PyObject* reduce_ex(PyObject* self, PyObject* args)
{
    int protocol = 0;
    if (!PyArg_ParseTuple(args, "|i:__reduce_ex__", &protocol))
        return nullptr;
    if (protocol >= 2) {
        int refuse = refused(self);
        if (refuse < 0)
            return nullptr;
        if (refuse) {
            PyErr_Format(PyExc_TypeError, "can't pickle %.200s objects", Py_TYPE(self)->tp_name);
            return nullptr;
        }
    }
    PyObject* inherited = name(kReduceEx) ? object_attribute(kReduceEx) : nullptr;
    if (!inherited) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "object has no __reduce_ex__");
        return nullptr;
    }
    return PyObject_CallFunction(inherited, "Oi", self, protocol);
}

PyMethodDef reduce_ex_def = {"__reduce_ex__", reduce_ex, METH_VARARGS, nullptr};

}  // namespace

int PyShType_Ready(PyTypeObject* type)
{
    if (PyType_Ready(type) < 0)
        return -1;
    if (!name(kReduceEx) || !name(kReduce))
        return -1;
    if (_PyType_Lookup(type, name(kReduceEx)) != object_attribute(kReduceEx)
        || _PyType_Lookup(type, name(kReduce)) != object_attribute(kReduce))
        return 0;
    PyObject* method = PyDescr_NewMethod(type, &reduce_ex_def);
    int rc = method ? PyDict_SetItem(type->tp_dict, name(kReduceEx), method) : -1;
    Py_XDECREF(method);
    PyType_Modified(type);
    return rc;
}

#endif
