// Descriptor types of static fields and of the methods added to enumeration types, and the
// method objects that the method descriptors hand out.
#include "py_essential.h"

#include <structmember.h>

PyTypeObject wrpPye_tyds_FFFFFFFF_FieldDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject wrpPye_tyds_FFFFFFFF_InstanceMethodDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject wrpPye_tyds_FFFFFFFF_StaticMethodDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject wrpPye_tyds_FFFFFFFF_MixMethodDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject wrpPye_tyds_FFFFFFFF_MethodObject = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

struct PyShFieldDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyGetSetDef* definition;
};

struct PyShInstanceMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyMethodDef* definition;
};

struct PyShStaticMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyMethodDef* definition;
    PyObject* method;
};

struct PyShMixMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyObject* method;
    PyMethodDef* definition;
};

using call_routine = PyObject* (*)(PyObject*, PyObject*, PyObject*);

struct PyShCMethodObject {
    PyObject_HEAD
    PyMethodDef* definition;
    PyObject* self;
    PyObject* weakrefs;
    PyTypeObject* owner;
    call_routine call;
};

constexpr int kNoArgs = METH_NOARGS;   // 0x4
constexpr int kOneArg = METH_O;        // 0x8
constexpr int kStatic = METH_STATIC;   // 0x20

PyObject* doc_text(const char* doc)
{
    if (doc && *doc)
        return PyUnicode_FromString(doc);
    Py_RETURN_NONE;
}

// The owner argument of a descriptor's get must be a type.
bool needs_type(const char* name, PyObject* owner_arg)
{
    if (owner_arg && PyType_Check(owner_arg))
        return true;
    PyErr_Format(PyExc_TypeError, "descriptor '%s' needs a type, not '%s', as arg 2", name,
                 owner_arg ? Py_TYPE(owner_arg)->tp_name : "NULL");
    return false;
}

bool applies_to(const char* name, PyTypeObject* owner, PyObject* obj)
{
    if (Py_TYPE(obj) == owner || PyType_IsSubtype(Py_TYPE(obj), owner))
        return true;
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object", name,
                 owner->tp_name, Py_TYPE(obj)->tp_name);
    return false;
}

bool has_keywords(PyObject* kwargs)
{
    return kwargs && PyDict_Check(kwargs) && PyDict_Size(kwargs) > 0;
}

// ---- call routines -------------------------------------------------------------------------

PyObject* call_noargs(PyShCMethodObject* m, PyObject* self, Py_ssize_t given, PyObject* kwargs)
{
    if (given != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->definition->ml_name, given);
        return nullptr;
    }
    if (has_keywords(kwargs)) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->definition->ml_name);
        return nullptr;
    }
    return m->definition->ml_meth(self, nullptr);
}

PyObject* call_onearg(PyShCMethodObject* m, PyObject* self, PyObject* arg, Py_ssize_t given, PyObject* kwargs)
{
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", m->definition->ml_name,
                     given);
        return nullptr;
    }
    if (has_keywords(kwargs)) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->definition->ml_name);
        return nullptr;
    }
    return m->definition->ml_meth(self, arg);
}

PyObject* call_positional(PyShCMethodObject* m, PyObject* self, PyObject* args, PyObject* kwargs)
{
    auto fn = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(m->definition->ml_meth));
    return fn(self, args, kwargs);
}

PyObject* linked_noargs(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    return call_noargs(m, m->self, PyTuple_GET_SIZE(args), kwargs);
}

PyObject* linked_onearg(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    return call_onearg(m, m->self, n == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr, n, kwargs);
}

PyObject* linked_positional(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    return call_positional(m, m->self, args, kwargs);
}

// The first positional argument of an unbound call is the object to bind; null with an error
// when it is missing or of the wrong type.
PyObject* unbound_self(PyShCMethodObject* m, PyObject* args)
{
    if (PyTuple_GET_SIZE(args) == 0) {
        PyErr_Format(PyExc_TypeError, "unbound method %.200s() needs a 'self' argument", m->definition->ml_name);
        return nullptr;
    }
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    return applies_to(m->definition->ml_name, m->owner, self) ? self : nullptr;
}

PyObject* unbound_noargs(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    PyObject* self = unbound_self(m, args);
    return self ? call_noargs(m, self, PyTuple_GET_SIZE(args) - 1, kwargs) : nullptr;
}

PyObject* unbound_onearg(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    PyObject* self = unbound_self(m, args);
    if (!self)
        return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args) - 1;
    return call_onearg(m, self, n == 1 ? PyTuple_GET_ITEM(args, 1) : nullptr, n, kwargs);
}

PyObject* unbound_positional(PyObject* o, PyObject* args, PyObject* kwargs)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    PyObject* self = unbound_self(m, args);
    if (!self)
        return nullptr;
    PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args));
    if (!rest)
        return nullptr;
    PyObject* result = call_positional(m, self, rest, kwargs);
    Py_DECREF(rest);
    return result;
}

// ---- method objects ------------------------------------------------------------------------

PyObject* method_call(PyObject* o, PyObject* args, PyObject* kwargs)
{
    return reinterpret_cast<PyShCMethodObject*>(o)->call(o, args, kwargs);
}

void method_dealloc(PyObject* o)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    PyObject_GC_UnTrack(o);
    if (m->weakrefs)
        PyObject_ClearWeakRefs(o);
    Py_XDECREF(m->self);
    Py_XDECREF(m->owner);
    PyObject_GC_Del(o);
}

int method_traverse(PyObject* o, visitproc visit, void* arg)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    Py_VISIT(m->owner);
    Py_VISIT(m->self);
    return 0;
}

Py_hash_t pointer_hash(const void* p)
{
    size_t y = reinterpret_cast<size_t>(p);
    y = (y >> 4) | (y << (8 * sizeof(void*) - 4));
    Py_hash_t h = static_cast<Py_hash_t>(y);
    return h == -1 ? -2 : h;
}

Py_hash_t method_hash(PyObject* o)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    Py_hash_t a = m->self ? pointer_hash(m->self) : 0;
    Py_hash_t b = pointer_hash(reinterpret_cast<const void*>(m->definition->ml_meth));
    Py_hash_t h = a ^ b;
    return h == -1 ? -2 : h;
}

PyObject* method_richcompare(PyObject* a, PyObject* b, int op)
{
    PyTypeObject* t = &wrpPye_tyds_FFFFFFFF_MethodObject;
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != t || Py_TYPE(b) != t)
        Py_RETURN_NOTIMPLEMENTED;
    auto* x = reinterpret_cast<PyShCMethodObject*>(a);
    auto* y = reinterpret_cast<PyShCMethodObject*>(b);
    bool eq = x->self == y->self && x->definition->ml_meth == y->definition->ml_meth;
    return PyBool_FromLong(eq == (op == Py_EQ));
}

PyObject* method_repr(PyObject* o)
{
    auto* m = reinterpret_cast<PyShCMethodObject*>(o);
    if (m->self)
        return PyUnicode_FromFormat("<extension method %s of %s object at %p>", m->definition->ml_name,
                                    Py_TYPE(m->self)->tp_name, m->self);
    return PyUnicode_FromFormat("<unbound extension method %s of '%s' objects>", m->definition->ml_name,
                                m->owner->tp_name);
}

PyObject* method_doc(PyObject* o, void*)
{
    return doc_text(reinterpret_cast<PyShCMethodObject*>(o)->definition->ml_doc);
}

// ---- descriptors ---------------------------------------------------------------------------

template <typename D>
void descr_dealloc(PyObject* o)
{
    auto* d = reinterpret_cast<D*>(o);
    PyObject_GC_UnTrack(o);
    Py_XDECREF(d->owner);
    if constexpr (std::is_same<D, PyShStaticMethodDescrObject>::value || std::is_same<D, PyShMixMethodDescrObject>::value)
        Py_XDECREF(d->method);
    PyObject_GC_Del(o);
}

template <typename D>
int descr_traverse(PyObject* o, visitproc visit, void* arg)
{
    auto* d = reinterpret_cast<D*>(o);
    Py_VISIT(d->owner);
    if constexpr (std::is_same<D, PyShStaticMethodDescrObject>::value || std::is_same<D, PyShMixMethodDescrObject>::value)
        Py_VISIT(d->method);
    return 0;
}

PyObject* field_get(PyObject* o, PyObject*, PyObject* owner_arg)
{
    auto* d = reinterpret_cast<PyShFieldDescrObject*>(o);
    if (!needs_type(d->definition->name, owner_arg))
        return nullptr;
    return d->definition->get(nullptr, d->definition->closure);
}

PyObject* static_method_get(PyObject* o, PyObject*, PyObject* owner_arg)
{
    auto* d = reinterpret_cast<PyShStaticMethodDescrObject*>(o);
    if (!needs_type(d->definition->ml_name, owner_arg))
        return nullptr;
    Py_INCREF(d->method);
    return d->method;
}

PyObject* instance_method_get(PyObject* o, PyObject* obj, PyObject* owner_arg)
{
    auto* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(o);
    if (!obj || obj == Py_None) {
        if (!needs_type(d->definition->ml_name, owner_arg))
            return nullptr;
        return PyShCMethod_New(d->owner, d->definition, nullptr);
    }
    if (!applies_to(d->definition->ml_name, d->owner, obj))
        return nullptr;
    return PyShCMethod_New(d->owner, d->definition, obj);
}

PyObject* mix_method_get(PyObject* o, PyObject* obj, PyObject* owner_arg)
{
    auto* d = reinterpret_cast<PyShMixMethodDescrObject*>(o);
    if (!obj || obj == Py_None) {
        if (!needs_type(d->definition->ml_name, owner_arg))
            return nullptr;
        Py_INCREF(d->method);
        return d->method;
    }
    if (!applies_to(d->definition->ml_name, d->owner, obj))
        return nullptr;
    return PyShCMethod_New(d->owner, d->definition, obj);
}

PyObject* field_repr(PyObject* o)
{
    auto* d = reinterpret_cast<PyShFieldDescrObject*>(o);
    return PyUnicode_FromFormat("<attribute '%s' of '%s' objects>", d->definition->name, d->owner->tp_name);
}

template <typename D>
PyObject* method_descr_repr(PyObject* o)
{
    auto* d = reinterpret_cast<D*>(o);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->definition->ml_name, d->owner->tp_name);
}

PyObject* field_doc(PyObject* o, void*)
{
    return doc_text(reinterpret_cast<PyShFieldDescrObject*>(o)->definition->doc);
}

template <typename D>
PyObject* method_descr_doc(PyObject* o, void*)
{
    return doc_text(reinterpret_cast<D*>(o)->definition->ml_doc);
}

PyGetSetDef field_getset[] = {{const_cast<char*>("__doc__"), field_doc, nullptr, nullptr, nullptr}, {}};
PyGetSetDef instance_getset[] = {
    {const_cast<char*>("__doc__"), method_descr_doc<PyShInstanceMethodDescrObject>, nullptr, nullptr, nullptr}, {}};
PyGetSetDef static_getset[] = {
    {const_cast<char*>("__doc__"), method_descr_doc<PyShStaticMethodDescrObject>, nullptr, nullptr, nullptr}, {}};
PyGetSetDef mix_getset[] = {
    {const_cast<char*>("__doc__"), method_descr_doc<PyShMixMethodDescrObject>, nullptr, nullptr, nullptr}, {}};
PyGetSetDef method_getset[] = {{const_cast<char*>("__doc__"), method_doc, nullptr, nullptr, nullptr}, {}};

template <typename D>
void fill_descr_type(PyTypeObject& t, const char* name, descrgetfunc get, reprfunc repr, PyGetSetDef* getset)
{
    t.tp_name = name;
    t.tp_basicsize = sizeof(D);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_dealloc = descr_dealloc<D>;
    t.tp_traverse = descr_traverse<D>;
    t.tp_descr_get = get;
    t.tp_repr = repr;
    t.tp_getset = getset;
}

template <typename D>
D* new_descr(PyTypeObject* type, PyTypeObject* owner)
{
    if (wrpPye_init_FFFFFFFF_descriptors() < 0)
        return nullptr;
    D* d = PyObject_GC_New(D, type);
    if (!d)
        return nullptr;
    Py_INCREF(owner);
    d->owner = owner;
    return d;
}

}  // namespace

int wrpPye_init_FFFFFFFF_descriptors()
{
    static bool filled = false;
    if (!filled) {
        filled = true;
        fill_descr_type<PyShFieldDescrObject>(wrpPye_tyds_FFFFFFFF_FieldDescr, "brelmo.finance._FieldDescrType",
                                              field_get, field_repr, field_getset);
        fill_descr_type<PyShInstanceMethodDescrObject>(
            wrpPye_tyds_FFFFFFFF_InstanceMethodDescr, "brelmo.finance._InstanceMethodDescrType", instance_method_get,
            method_descr_repr<PyShInstanceMethodDescrObject>, instance_getset);
        fill_descr_type<PyShStaticMethodDescrObject>(
            wrpPye_tyds_FFFFFFFF_StaticMethodDescr, "brelmo.finance._StaticMethodDescrType", static_method_get,
            method_descr_repr<PyShStaticMethodDescrObject>, static_getset);
        fill_descr_type<PyShMixMethodDescrObject>(wrpPye_tyds_FFFFFFFF_MixMethodDescr,
                                                  "brelmo.finance._MixMethodDescrType", mix_method_get,
                                                  method_descr_repr<PyShMixMethodDescrObject>, mix_getset);
        PyTypeObject& m = wrpPye_tyds_FFFFFFFF_MethodObject;
        m.tp_name = "brelmo.finance._MethodObjectType";
        m.tp_basicsize = sizeof(PyShCMethodObject);
        m.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        m.tp_dealloc = method_dealloc;
        m.tp_traverse = method_traverse;
        m.tp_call = method_call;
        m.tp_hash = method_hash;
        m.tp_richcompare = method_richcompare;
        m.tp_repr = method_repr;
        m.tp_getset = method_getset;
        m.tp_weaklistoffset = offsetof(PyShCMethodObject, weakrefs);
    }
    PyTypeObject* types[] = {&wrpPye_tyds_FFFFFFFF_FieldDescr, &wrpPye_tyds_FFFFFFFF_InstanceMethodDescr,
                             &wrpPye_tyds_FFFFFFFF_StaticMethodDescr, &wrpPye_tyds_FFFFFFFF_MixMethodDescr,
                             &wrpPye_tyds_FFFFFFFF_MethodObject};
    for (PyTypeObject* t : types) {
        if (PyShType_Ready(t) < 0)
            return -1;
    }
    return 0;
}

PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* definition, PyObject* self)
{
    if (wrpPye_init_FFFFFFFF_descriptors() < 0)
        return nullptr;
    PyShCMethodObject* m = PyObject_GC_New(PyShCMethodObject, &wrpPye_tyds_FFFFFFFF_MethodObject);
    if (!m)
        return nullptr;
    m->definition = definition;
    Py_XINCREF(self);
    m->self = self;
    m->weakrefs = nullptr;
    Py_INCREF(owner);
    m->owner = owner;
    bool linked = self || (definition->ml_flags & kStatic);
    int flags = definition->ml_flags;
    if (flags & kNoArgs)
        m->call = linked ? linked_noargs : unbound_noargs;
    else if (flags & kOneArg)
        m->call = linked ? linked_onearg : unbound_onearg;
    else
        m->call = linked ? linked_positional : unbound_positional;
    PyObject_GC_Track(m);
    return reinterpret_cast<PyObject*>(m);
}

PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* definition)
{
    auto* d = new_descr<PyShFieldDescrObject>(&wrpPye_tyds_FFFFFFFF_FieldDescr, owner);
    if (!d)
        return nullptr;
    d->definition = definition;
    PyObject_GC_Track(d);
    return reinterpret_cast<PyObject*>(d);
}

PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* definition)
{
    auto* d = new_descr<PyShInstanceMethodDescrObject>(&wrpPye_tyds_FFFFFFFF_InstanceMethodDescr, owner);
    if (!d)
        return nullptr;
    d->definition = definition;
    PyObject_GC_Track(d);
    return reinterpret_cast<PyObject*>(d);
}

PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* definition)
{
    auto* d = new_descr<PyShStaticMethodDescrObject>(&wrpPye_tyds_FFFFFFFF_StaticMethodDescr, owner);
    if (!d)
        return nullptr;
    d->definition = definition;
    d->method = nullptr;
    PyObject_GC_Track(d);
    d->method = PyShCMethod_New(owner, definition, nullptr);
    if (!d->method) {
        Py_DECREF(d);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(d);
}

void fn_settle_lasting_descriptor(PyObject* descr)
{
    PyObject_GC_UnTrack(descr);
    if (Py_TYPE(descr) == &wrpPye_tyds_FFFFFFFF_StaticMethodDescr) {
        if (PyObject* method = reinterpret_cast<PyShStaticMethodDescrObject*>(descr)->method)
            PyObject_GC_UnTrack(method);
    }
}
