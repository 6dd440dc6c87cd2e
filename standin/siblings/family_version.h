// What the sibling modules of the family have in common: the module version type, the
// `VERSION` and `_BACKWARD_COMPATIBILITY_THRESHOLD` attributes, and the test controls read from
// the environment when a module starts.
//
// Each sibling includes this header once (each is its own shared object) and describes itself
// with a `family::Sibling`. Controls, for <TAG> = PYGC, PYREFLECTION or PYCORE:
//   BRELMO_STANDIN_<TAG>_FAIL=1             the module refuses to start (ImportError)
//   BRELMO_STANDIN_<TAG>_VERSION=a.b.c.d    another VERSION
//   BRELMO_STANDIN_<TAG>_THRESHOLD=a.b.c.d  another _BACKWARD_COMPATIBILITY_THRESHOLD
//   BRELMO_STANDIN_<TAG>_OMIT=n1,n2         module attributes left out, by name
//   BRELMO_STANDIN_<TAG>_VERSION_KIND=k     object (default), str, short or badview
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// The entry point must stay visible although the build hides symbols by default; the headers
// of the older interpreters do not say so themselves.
#define BRELMO_SIBLING_INIT extern "C" __attribute__((visibility("default"))) PyObject*

namespace family {

struct Sibling {
    const char* dotted;             // "brelmo.pygc"
    const char* tag;                // "PYGC", as in the control variables
    const char* version_type_name;  // "brelmo.pygc._ModuleVersionType"
    const char* short_type_name;    // "brelmo.pygc._ShortVersionType"
};

// The layout every module of the family gives its version objects.
struct VersionObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;
};

// A deliberately smaller object, offered in place of a version object on request.
struct ShortVersionObject {
    PyObject_HEAD
    int32_t major;
};

static_assert(sizeof(ShortVersionObject) < sizeof(VersionObject), "the short object must be smaller");

inline PyTypeObject version_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
inline PyTypeObject short_version_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

constexpr const char* kDefaultVersion = "24.11.0.0";
constexpr const char* kDefaultThreshold = "22.6.0.0";

// ---- the version type ----------------------------------------------------------------------

inline void version_dealloc(PyObject* self)
{
    Py_CLEAR(reinterpret_cast<VersionObject*>(self)->view);
    Py_TYPE(self)->tp_free(self);
}

// `view` is a str except on an object made to carry a wrong text on purpose.
inline PyObject* version_str(PyObject* self)
{
    PyObject* view = reinterpret_cast<VersionObject*>(self)->view;
    if (PyUnicode_Check(view)) {
        Py_INCREF(view);
        return view;
    }
    return PyObject_Str(view);
}

inline PyObject* version_repr(PyObject* self)
{
    PyObject* view = reinterpret_cast<VersionObject*>(self)->view;
    if (PyUnicode_Check(view))
        return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, view);
    return PyUnicode_FromFormat("<%s: %R>", Py_TYPE(self)->tp_name, view);
}

inline PyMemberDef version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(VersionObject, major), READONLY, nullptr},
    {const_cast<char*>("minor"), T_INT, offsetof(VersionObject, minor), READONLY, nullptr},
    {const_cast<char*>("patch"), T_INT, offsetof(VersionObject, patch), READONLY, nullptr},
    {const_cast<char*>("sub"), T_INT, offsetof(VersionObject, sub), READONLY, nullptr},
    {const_cast<char*>("view"), T_OBJECT, offsetof(VersionObject, view), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

inline PyMemberDef short_version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(ShortVersionObject, major), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Neither type has a creation slot: Python code cannot make instances.
inline int ready_version_types(const Sibling& s)
{
    PyTypeObject& v = version_type;
    if (!(v.tp_flags & Py_TPFLAGS_READY)) {
        v.tp_name = s.version_type_name;
        v.tp_basicsize = sizeof(VersionObject);
        v.tp_flags = Py_TPFLAGS_DEFAULT;
        v.tp_dealloc = version_dealloc;
        v.tp_str = version_str;
        v.tp_repr = version_repr;
        v.tp_members = version_members;
        if (PyType_Ready(&v) < 0)
            return -1;
    }
    PyTypeObject& t = short_version_type;
    if (!(t.tp_flags & Py_TPFLAGS_READY)) {
        t.tp_name = s.short_type_name;
        t.tp_basicsize = sizeof(ShortVersionObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_members = short_version_members;
        if (PyType_Ready(&t) < 0)
            return -1;
    }
    return 0;
}

// ---- controls ------------------------------------------------------------------------------

inline const char* control(const Sibling& s, const char* what)
{
    std::string name = std::string("BRELMO_STANDIN_") + s.tag + "_" + what;
    return std::getenv(name.c_str());
}

// True (with ImportError set) when the module is told to refuse to start.
inline bool refused(const Sibling& s)
{
    const char* fail = control(s, "FAIL");
    if (!fail || !*fail || std::strcmp(fail, "0") == 0)
        return false;
    PyErr_Format(PyExc_ImportError, "stand-in %s disabled", s.dotted);
    return true;
}

// True when `name` is one of the comma-separated names of the OMIT control.
inline bool omitted(const Sibling& s, const char* name)
{
    const char* list = control(s, "OMIT");
    if (!list)
        return false;
    const size_t want = std::strlen(name);
    const char* p = list;
    while (*p) {
        while (*p == ' ' || *p == ',')
            ++p;
        const char* end = p;
        while (*end && *end != ',')
            ++end;
        const char* last = end;
        while (last > p && last[-1] == ' ')
            --last;
        if (static_cast<size_t>(last - p) == want && std::strncmp(p, name, want) == 0)
            return true;
        p = end;
    }
    return false;
}

// Adds `value` (a new reference, taken over in every case) unless the OMIT control names it.
inline int add_attribute(const Sibling& s, PyObject* module, const char* name, PyObject* value)
{
    if (!value)
        return -1;
    if (omitted(s, name)) {
        Py_DECREF(value);
        return 0;
    }
    if (PyModule_AddObject(module, name, value) < 0) {
        Py_DECREF(value);
        return -1;
    }
    return 0;
}

// Reads "a.b.c.d": exactly four signed decimal numbers that fit in 32 bits.
inline bool parse_version(const char* text, int32_t out[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        if (!(*p == '-' || (*p >= '0' && *p <= '9')))
            return false;
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
            return false;
        out[i] = static_cast<int32_t>(n);
        p = end;
    }
    return *p == '\0';
}

enum class VersionKind { Object, Str, Short, BadView };

inline bool version_kind(const Sibling& s, VersionKind* kind)
{
    const char* k = control(s, "VERSION_KIND");
    if (!k || !*k || std::strcmp(k, "object") == 0)
        *kind = VersionKind::Object;
    else if (std::strcmp(k, "str") == 0)
        *kind = VersionKind::Str;
    else if (std::strcmp(k, "short") == 0)
        *kind = VersionKind::Short;
    else if (std::strcmp(k, "badview") == 0)
        *kind = VersionKind::BadView;
    else {
        PyErr_Format(PyExc_ImportError, "stand-in %s: BRELMO_STANDIN_%s_VERSION_KIND must be object, str, short or badview, not '%s'",
                     s.dotted, s.tag, k);
        return false;
    }
    return true;
}

inline PyObject* make_version(const int32_t n[4], const char* text)
{
    VersionObject* v = PyObject_New(VersionObject, &version_type);
    if (!v)
        return nullptr;
    v->major = n[0];
    v->minor = n[1];
    v->patch = n[2];
    v->sub = n[3];
    v->view = PyUnicode_FromString(text);
    if (!v->view) {
        Py_DECREF(v);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(v);
}

// The attribute value for one version in the requested kind, or NULL with an error set.
inline PyObject* version_attribute(const Sibling& s, const char* control_name, const char* fallback, VersionKind kind)
{
    const char* text = control(s, control_name);
    if (!text || !*text)
        text = fallback;
    int32_t n[4];
    if (!parse_version(text, n)) {
        PyErr_Format(PyExc_ImportError, "stand-in %s: BRELMO_STANDIN_%s_%s must look like a.b.c.d, not '%s'", s.dotted,
                     s.tag, control_name, text);
        return nullptr;
    }
    switch (kind) {
    case VersionKind::Object:
        return make_version(n, text);
    case VersionKind::Str:
        return PyUnicode_FromString(text);
    case VersionKind::Short: {
        ShortVersionObject* o = PyObject_New(ShortVersionObject, &short_version_type);
        if (o)
            o->major = n[0];
        return reinterpret_cast<PyObject*>(o);
    }
    case VersionKind::BadView: {
        PyObject* v = make_version(n, text);
        if (!v)
            return nullptr;
        VersionObject* vo = reinterpret_cast<VersionObject*>(v);
        PyObject* wrong = PyLong_FromLong(n[0]);
        if (!wrong) {
            Py_DECREF(v);
            return nullptr;
        }
        Py_SETREF(vo->view, wrong);
        return v;
    }
    }
    return nullptr;
}

// Readies the version types and adds `VERSION` and `_BACKWARD_COMPATIBILITY_THRESHOLD`.
inline int add_version_attributes(const Sibling& s, PyObject* module)
{
    if (ready_version_types(s) < 0)
        return -1;
    VersionKind kind;
    if (!version_kind(s, &kind))
        return -1;
    if (add_attribute(s, module, "VERSION", version_attribute(s, "VERSION", kDefaultVersion, kind)) < 0)
        return -1;
    return add_attribute(s, module, "_BACKWARD_COMPATIBILITY_THRESHOLD",
                         version_attribute(s, "THRESHOLD", kDefaultThreshold, kind));
}

// Readies a static type and adds it to the module under `name` (subject to OMIT).
inline int add_type(const Sibling& s, PyObject* module, const char* name, PyTypeObject* type)
{
    if (!(type->tp_flags & Py_TPFLAGS_READY) && PyType_Ready(type) < 0)
        return -1;
    Py_INCREF(type);
    return add_attribute(s, module, name, reinterpret_cast<PyObject*>(type));
}

// Adds a capsule over a table of function words; the capsule's name is "<module>.<name>" so
// that PyCapsule_Import finds it.
inline int add_capsule(const Sibling& s, PyObject* module, const char* name, const char* capsule_name, void** table)
{
    return add_attribute(s, module, name, PyCapsule_New(table, capsule_name, nullptr));
}

}  // namespace family
