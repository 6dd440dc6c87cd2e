// brelmo.pyreflection: Python objects for managed types and enumeration values, and the test
// that tells whether a Python object is a managed object, offered through three capsules:
//   "brelmo.pyreflection._C_APIT_Object"  word 2: int py_to_clr(PyObject*, void** handle)
//   "brelmo.pyreflection._C_APIT_Type"    word 1: PyObject* type_clr_to_py(void* type_handle)
//   "brelmo.pyreflection._C_APIT_Enum"    word 1: PyObject* enum_clr_to_py(int32_t value)
// The other words are entries this module does not provide; they raise NotImplementedError.
//
// A type's name and the release of its handle come straight from the runtime's C exports
// `standin_type_full_name` and `standin_release_handle`, found when first needed.
#include "family_version.h"

#include <dlfcn.h>

#include <vector>

namespace {

const family::Sibling kSibling = {"brelmo.pyreflection", "PYREFLECTION", "brelmo.pyreflection._ModuleVersionType",
                                  "brelmo.pyreflection._ShortVersionType"};

// ---- the runtime's exports -----------------------------------------------------------------

using FullNameFn = int (*)(void* handle, char* buf, int cap);
using ReleaseFn = void (*)(void* handle);

FullNameFn full_name_fn = nullptr;
ReleaseFn release_fn = nullptr;

// Looked up again while missing: the runtime may be loaded after this module.
void* runtime_symbol(const char* name)
{
    void* p = dlsym(RTLD_DEFAULT, name);
    if (!p) {
        // The runtime library may have been opened without global symbols.
        if (void* lib = dlopen("libcoreclr.so", RTLD_NOW | RTLD_NOLOAD)) {
            p = dlsym(lib, name);
            dlclose(lib);
        }
    }
    return p;
}

FullNameFn runtime_full_name()
{
    if (!full_name_fn)
        full_name_fn = reinterpret_cast<FullNameFn>(runtime_symbol("standin_type_full_name"));
    return full_name_fn;
}

void release_handle(void* handle)
{
    if (!handle)
        return;
    if (!release_fn)
        release_fn = reinterpret_cast<ReleaseFn>(runtime_symbol("standin_release_handle"));
    if (release_fn)
        release_fn(handle);
}

// The full name of a managed type as a new str; "<unknown>" when the runtime does not say.
// NULL with TypeError when the handle is not a type. A name that fills the buffer may have been
// cut short, so it is asked for again with more room.
PyObject* type_full_name(void* handle)
{
    FullNameFn fn = runtime_full_name();
    if (!fn)
        return PyUnicode_FromString("<unknown>");
    constexpr int kMaxName = 1 << 20;
    std::vector<char> buf(256);
    for (;;) {
        const int cap = static_cast<int>(buf.size());
        const int n = fn(handle, buf.data(), cap);
        if (n < 0) {
            PyErr_Format(PyExc_TypeError, "managed handle %p is not a type", handle);
            return nullptr;
        }
        if (n < cap - 1 || cap >= kMaxName)
            return PyUnicode_FromStringAndSize(buf.data(), n < cap ? n : cap - 1);
        buf.resize(static_cast<size_t>(n >= cap ? n + 2 : 2 * cap));
    }
}

// ---- brelmo.pyreflection.Type --------------------------------------------------------------

// The handle comes first after the header, where the family keeps a managed object's handle.
struct TypeObject {
    PyObject_HEAD
    void* handle;  // owned: released once, in dealloc
    PyObject* full_name;
};

PyTypeObject type_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

void type_dealloc(PyObject* self)
{
    TypeObject* t = reinterpret_cast<TypeObject*>(self);
    Py_CLEAR(t->full_name);
    void* handle = t->handle;
    t->handle = nullptr;
    release_handle(handle);
    Py_TYPE(self)->tp_free(self);
}

PyObject* type_repr(PyObject* self)
{
    return PyUnicode_FromFormat("<brelmo.pyreflection.Type '%U'>", reinterpret_cast<TypeObject*>(self)->full_name);
}

Py_hash_t type_hash(PyObject* self)
{
    return PyObject_Hash(reinterpret_cast<TypeObject*>(self)->full_name);
}

PyObject* type_richcompare(PyObject* a, PyObject* b, int op)
{
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, &type_type) || !PyObject_TypeCheck(b, &type_type))
        Py_RETURN_NOTIMPLEMENTED;
    return PyObject_RichCompare(reinterpret_cast<TypeObject*>(a)->full_name, reinterpret_cast<TypeObject*>(b)->full_name, op);
}

PyObject* type_get_handle(PyObject* self, void*)
{
    return PyLong_FromVoidPtr(reinterpret_cast<TypeObject*>(self)->handle);
}

PyMemberDef type_members[] = {
    {const_cast<char*>("full_name"), T_OBJECT, offsetof(TypeObject, full_name), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef type_getset[] = {
    {const_cast<char*>("handle"), type_get_handle, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void fill_type_type()
{
    PyTypeObject& t = type_type;
    if (t.tp_flags & Py_TPFLAGS_READY)
        return;
    t.tp_name = "brelmo.pyreflection.Type";
    t.tp_basicsize = sizeof(TypeObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_dealloc = type_dealloc;
    t.tp_repr = type_repr;
    t.tp_hash = type_hash;
    t.tp_richcompare = type_richcompare;
    t.tp_members = type_members;
    t.tp_getset = type_getset;
}

// Type table, word 1: a new Type object that owns `handle` (None for a null handle). The
// handle is released when no object can be made for it.
PyObject* type_clr_to_py(void* handle)
{
    if (!handle)
        Py_RETURN_NONE;
    PyObject* name = type_full_name(handle);
    if (!name) {
        release_handle(handle);
        return nullptr;
    }
    TypeObject* t = PyObject_New(TypeObject, &type_type);
    if (!t) {
        Py_DECREF(name);
        release_handle(handle);
        return nullptr;
    }
    t->handle = handle;
    t->full_name = name;
    return reinterpret_cast<PyObject*>(t);
}

// ---- brelmo.pyreflection.UniEnum -----------------------------------------------------------

struct UniEnumObject {
    PyObject_HEAD
    int32_t value;
};

PyTypeObject uni_enum_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* uni_enum_repr(PyObject* self)
{
    return PyUnicode_FromFormat("<UniEnum %d>", static_cast<int>(reinterpret_cast<UniEnumObject*>(self)->value));
}

Py_hash_t uni_enum_hash(PyObject* self)
{
    Py_hash_t h = reinterpret_cast<UniEnumObject*>(self)->value;
    return h == -1 ? -2 : h;
}

PyObject* uni_enum_richcompare(PyObject* a, PyObject* b, int op)
{
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, &uni_enum_type) || !PyObject_TypeCheck(b, &uni_enum_type))
        Py_RETURN_NOTIMPLEMENTED;
    bool same = reinterpret_cast<UniEnumObject*>(a)->value == reinterpret_cast<UniEnumObject*>(b)->value;
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

PyMemberDef uni_enum_members[] = {
    {const_cast<char*>("value"), T_INT, offsetof(UniEnumObject, value), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

void fill_uni_enum_type()
{
    PyTypeObject& t = uni_enum_type;
    if (t.tp_flags & Py_TPFLAGS_READY)
        return;
    t.tp_name = "brelmo.pyreflection.UniEnum";
    t.tp_basicsize = sizeof(UniEnumObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_repr = uni_enum_repr;
    t.tp_hash = uni_enum_hash;
    t.tp_richcompare = uni_enum_richcompare;
    t.tp_members = uni_enum_members;
}

// Enum table, word 1: a new UniEnum for an enumeration value.
PyObject* enum_clr_to_py(int32_t value)
{
    UniEnumObject* e = PyObject_New(UniEnumObject, &uni_enum_type);
    if (!e)
        return nullptr;
    e->value = value;
    return reinterpret_cast<PyObject*>(e);
}

// ---- managed objects -----------------------------------------------------------------------

// Object table, word 2: 1 with the handle stored when `obj` is a managed object, else 0 (no
// error either way). Managed objects are this module's Type objects and objects whose type's
// own dictionary maps "_brelmo_clr_host" to None; both keep the handle first after the header.
int py_to_clr(PyObject* obj, void** handle)
{
    if (!obj)
        return 0;
    bool managed = PyObject_TypeCheck(obj, &type_type);
    if (!managed) {
        PyObject* dict = Py_TYPE(obj)->tp_dict;
        if (dict && PyDict_Check(dict)) {
            PyObject* mark = PyDict_GetItemString(dict, "_brelmo_clr_host");
            managed = mark == Py_None;
        }
    }
    if (!managed)
        return 0;
    *handle = *reinterpret_cast<void**>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
    return 1;
}

// The words this module does not provide.
PyObject* not_provided(void*)
{
    PyErr_SetString(PyExc_NotImplementedError, "brelmo.pyreflection does not provide this entry");
    return nullptr;
}

void* object_table[] = {
    reinterpret_cast<void*>(&not_provided),
    reinterpret_cast<void*>(&not_provided),  // clr_to_py(void*)
    reinterpret_cast<void*>(&py_to_clr),
};

void* type_table[] = {
    reinterpret_cast<void*>(&not_provided),
    reinterpret_cast<void*>(&type_clr_to_py),
    reinterpret_cast<void*>(&not_provided),
};

void* enum_table[] = {
    reinterpret_cast<void*>(&not_provided),
    reinterpret_cast<void*>(&enum_clr_to_py),
    reinterpret_cast<void*>(&not_provided),
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "brelmo.pyreflection", "Python objects for managed types and enumeration values.", -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

BRELMO_SIBLING_INIT PyInit_pyreflection()
{
    if (family::refused(kSibling))
        return nullptr;
    fill_type_type();
    fill_uni_enum_type();
    PyObject* m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    if (family::add_version_attributes(kSibling, m) < 0 || family::add_type(kSibling, m, "Type", &type_type) < 0 ||
        family::add_type(kSibling, m, "UniEnum", &uni_enum_type) < 0 ||
        family::add_capsule(kSibling, m, "_C_APIT_Object", "brelmo.pyreflection._C_APIT_Object", object_table) < 0 ||
        family::add_capsule(kSibling, m, "_C_APIT_Type", "brelmo.pyreflection._C_APIT_Type", type_table) < 0 ||
        family::add_capsule(kSibling, m, "_C_APIT_Enum", "brelmo.pyreflection._C_APIT_Enum", enum_table) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
