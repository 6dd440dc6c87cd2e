// brelmo.pygc: the cast-result type and its factory, offered to the other modules of the family
// through the capsule "brelmo.pygc._C_APIF".
#include "family_version.h"

namespace {

const family::Sibling kSibling = {"brelmo.pygc", "PYGC", "brelmo.pygc._ModuleVersionType", "brelmo.pygc._ShortVersionType"};

struct CastResultObject {
    PyObject_HEAD
    int32_t code;
    PyObject* obj;  // NULL when the factory was handed no object
};

PyTypeObject cast_result_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

int cast_result_traverse(PyObject* self, visitproc visit, void* arg)
{
    Py_VISIT(reinterpret_cast<CastResultObject*>(self)->obj);
    return 0;
}

int cast_result_clear(PyObject* self)
{
    Py_CLEAR(reinterpret_cast<CastResultObject*>(self)->obj);
    return 0;
}

void cast_result_dealloc(PyObject* self)
{
    PyObject_GC_UnTrack(self);
    Py_CLEAR(reinterpret_cast<CastResultObject*>(self)->obj);
    Py_TYPE(self)->tp_free(self);
}

PyObject* cast_result_repr(PyObject* self)
{
    CastResultObject* r = reinterpret_cast<CastResultObject*>(self);
    PyObject* obj = r->obj ? r->obj : Py_None;
    return PyUnicode_FromFormat("<CastResult code=%d obj=%R>", static_cast<int>(r->code), obj);
}

PyObject* cast_result_get_obj(PyObject* self, void*)
{
    PyObject* obj = reinterpret_cast<CastResultObject*>(self)->obj;
    if (!obj)
        obj = Py_None;
    Py_INCREF(obj);
    return obj;
}

PyMemberDef cast_result_members[] = {
    {const_cast<char*>("code"), T_INT, offsetof(CastResultObject, code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// False when the factory was handed no object (NULL), true when it was handed one (None included).
PyObject* cast_result_get_given(PyObject* self, void*)
{
    return PyBool_FromLong(reinterpret_cast<CastResultObject*>(self)->obj != nullptr);
}

PyGetSetDef cast_result_getset[] = {
    {const_cast<char*>("obj"), cast_result_get_obj, nullptr, nullptr, nullptr},
    {const_cast<char*>("obj_given"), cast_result_get_given, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void fill_cast_result_type()
{
    PyTypeObject& t = cast_result_type;
    if (t.tp_flags & Py_TPFLAGS_READY)
        return;
    t.tp_name = "brelmo.pygc.CastResult";
    t.tp_basicsize = sizeof(CastResultObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_dealloc = cast_result_dealloc;
    t.tp_traverse = cast_result_traverse;
    t.tp_clear = cast_result_clear;
    t.tp_repr = cast_result_repr;
    t.tp_members = cast_result_members;
    t.tp_getset = cast_result_getset;
}

// Word 0 of the table: a new cast result. The caller keeps its own reference to `obj`.
PyObject* cast_result_new(int32_t code, PyObject* obj)
{
    CastResultObject* r = PyObject_GC_New(CastResultObject, &cast_result_type);
    if (!r)
        return nullptr;
    r->code = code;
    r->obj = obj;
    Py_XINCREF(obj);
    PyObject_GC_Track(r);
    return reinterpret_cast<PyObject*>(r);
}

// Word 1: 1 when `obj` is a cast result, else 0.
int cast_result_check(PyObject* obj)
{
    return obj && PyObject_TypeCheck(obj, &cast_result_type) ? 1 : 0;
}

// Word 2: the code of a cast result (0 for anything else).
int32_t cast_result_code(PyObject* obj)
{
    return cast_result_check(obj) ? reinterpret_cast<CastResultObject*>(obj)->code : 0;
}

void* api_table[] = {
    reinterpret_cast<void*>(&cast_result_new),
    reinterpret_cast<void*>(&cast_result_check),
    reinterpret_cast<void*>(&cast_result_code),
    nullptr,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "brelmo.pygc", "Cast results of the family's cast methods.", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

BRELMO_SIBLING_INIT PyInit_pygc()
{
    if (family::refused(kSibling))
        return nullptr;
    fill_cast_result_type();
    if (PyType_Ready(&cast_result_type) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    if (family::add_version_attributes(kSibling, m) < 0 || family::add_type(kSibling, m, "CastResult", &cast_result_type) < 0 ||
        family::add_capsule(kSibling, m, "_C_APIF", "brelmo.pygc._C_APIF", api_table) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
