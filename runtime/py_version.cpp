// The module version type and the version test between modules of the family.
#include "py_base.h"

#include <cstddef>
#include <structmember.h>

PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion = {PyVarObject_HEAD_INIT(nullptr, 0)};

const int32_t RefVer_pyreflec_361CD5F7[4] = {23, 7, 0, 0};
const int32_t RefVer_pygc_85BA3612[4] = {23, 7, 0, 0};

namespace {

inline const int32_t* numbers(PyObject* v)
{
    return &reinterpret_cast<PyShVersionObject*>(v)->major;
}

int compare_numbers(const int32_t* a, const int32_t* b)
{
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void version_dealloc(PyObject* self)
{
    Py_CLEAR(reinterpret_cast<PyShVersionObject*>(self)->view);
    Py_TYPE(self)->tp_free(self);
}

PyObject* version_str(PyObject* self)
{
    PyObject* view = reinterpret_cast<PyShVersionObject*>(self)->view;
    Py_INCREF(view);
    return view;
}

PyObject* version_repr(PyObject* self)
{
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, reinterpret_cast<PyShVersionObject*>(self)->view);
}

Py_hash_t version_hash(PyObject* self)
{
    uint32_t h = 2166136261u;
    const int32_t* n = numbers(self);
    for (int i = 0; i < 4; ++i) {
        uint32_t u = static_cast<uint32_t>(n[i]);
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    }
    Py_hash_t result = static_cast<int32_t>(h);
    return result == -1 ? -2 : result;
}

PyObject* version_richcompare(PyObject* a, PyObject* b, int op)
{
    PyTypeObject* t = &wrpPye_tyds_FFFFFFFF_ModuleVersion;
    if (Py_TYPE(a) != t || Py_TYPE(b) != t)
        Py_RETURN_NOTIMPLEMENTED;
    int c = compare_numbers(numbers(a), numbers(b));
    bool r;
    switch (op) {
    case Py_LT: r = c < 0; break;
    case Py_LE: r = c <= 0; break;
    case Py_EQ: r = c == 0; break;
    case Py_NE: r = c != 0; break;
    case Py_GT: r = c > 0; break;
    case Py_GE: r = c >= 0; break;
    default: Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(r);
}

PyMemberDef version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(PyShVersionObject, major), READONLY, nullptr},
    {const_cast<char*>("minor"), T_INT, offsetof(PyShVersionObject, minor), READONLY, nullptr},
    {const_cast<char*>("patch"), T_INT, offsetof(PyShVersionObject, patch), READONLY, nullptr},
    {const_cast<char*>("sub"), T_INT, offsetof(PyShVersionObject, sub), READONLY, nullptr},
    {const_cast<char*>("view"), T_OBJECT, offsetof(PyShVersionObject, view), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// A dependency's version object is read through the family's layout only when its type has that
// layout and its text is a str: the sibling modules use type objects of their own.
bool has_version_layout(PyObject* v)
{
    if (Py_TYPE(v)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyShVersionObject)) || Py_TYPE(v)->tp_itemsize != 0)
        return false;
    PyObject* view = reinterpret_cast<PyShVersionObject*>(v)->view;
    return view && PyUnicode_Check(view);
}

}  // namespace

#define DEPENDENCY_PREFIX "Unable to import module dependencies. Cannot import the %s module. "

int wrpPye_init_FFFFFFFF_ModuleVersion()
{
    PyTypeObject& t = wrpPye_tyds_FFFFFFFF_ModuleVersion;
    if (t.tp_flags & Py_TPFLAGS_READY)
        return 0;
    t.tp_name = "brelmo.finance._ModuleVersionType";
    t.tp_basicsize = sizeof(PyShVersionObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_dealloc = version_dealloc;
    t.tp_str = version_str;
    t.tp_repr = version_repr;
    t.tp_hash = version_hash;
    t.tp_richcompare = version_richcompare;
    t.tp_members = version_members;
    return 0;
}

PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub, const char* text)
{
    PyTypeObject* t = &wrpPye_tyds_FFFFFFFF_ModuleVersion;
    wrpPye_init_FFFFFFFF_ModuleVersion();
    if (PyShType_Ready(t) < 0)
        return nullptr;
    PyShVersionObject* v = PyObject_New(PyShVersionObject, t);
    if (!v)
        return nullptr;
    v->major = major;
    v->minor = minor;
    v->patch = patch;
    v->sub = sub;
    v->view = PyUnicode_FromString(text);
    if (!v->view) {
        Py_DECREF(v);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(v);
}

PyObject* PyShVersionAttr_GetView(PyObject* version)
{
    return reinterpret_cast<PyShVersionObject*>(version)->view;
}

int PyShVersionAttr_Compare(const int32_t* ref, PyObject* version)
{
    return compare_numbers(ref, numbers(version));
}

PyObject* PyShImport_ImportRefModule(const char* importer, const char* dependency, const int32_t* ref)
{
    PyObject* module = PyImport_ImportModule(dependency);
    if (!module) {
        PyShlErr_DependencyImportError(dependency);
        return nullptr;
    }
    PyObject* version = PyObject_GetAttr(module, PyWrpIdOwn_Version);
    if (!version || !has_version_layout(version)) {
        Py_XDECREF(version);
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError,
                     DEPENDENCY_PREFIX "The %s module found does not have 'VERSION' attribute to check version "
                                            "compatibility.",
                     dependency, dependency);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, version) > 0) {
        PyErr_Format(PyExc_ImportError,
                     DEPENDENCY_PREFIX "The %s module found has a version ('%U') that is lower than the "
                                            "referenced version of that module ('%i.%i.%i.%i').",
                     dependency, dependency, PyShVersionAttr_GetView(version), ref[0], ref[1], ref[2], ref[3]);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* threshold = PyObject_GetAttr(module, PyWrpIdOwn_BackwardCompatibilityThreshold);
    if (!threshold || !has_version_layout(threshold)) {
        Py_XDECREF(threshold);
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError,
                     DEPENDENCY_PREFIX "The %s module found does not have 'BACKWARD_COMPATIBILITY_THRESHOLD' "
                                            "attribute to check version compatibility.",
                     dependency, dependency);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, threshold) < 0) {
        PyErr_Format(PyExc_ImportError,
                     DEPENDENCY_PREFIX
                     "The installed version of the module ('%U') is not compatible with the referenced vesion of "
                      "the module ('%i.%i.%i.%i'). The installed version of the module is not compatible with the "
                      "module versions < '%U'. Update dendend module '%s' to a latest version.",
                     dependency, PyShVersionAttr_GetView(version), ref[0], ref[1], ref[2], ref[3],
                     PyShVersionAttr_GetView(threshold), importer);
        Py_DECREF(threshold);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(threshold);
    Py_DECREF(version);
    return module;
}
