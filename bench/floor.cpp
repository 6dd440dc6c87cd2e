// The floors of the benchmarks: hand-written C types that make the same managed calls as the
// module's wrappers. Each binds the very entry points the module binds (by class and method name,
// through the runtime's resolver), passes the same cells and builds the same kind of Python result,
// with nothing in between that the operation does not need: no host-state checks, no type look-ups
// of results whose type is known, no argument parser where a slot gets its arguments directly.
//
//   Account   brelmo.finance.ofx.BankAccount: bank_id (str), account_type (AccountEnum)
//   Request   brelmo.finance.ofx.bank.StatementRequest: bank_account_from (an Account), include_pending (bool)
//   Holder    brelmo.finance.ofx.PendingTransactionList: pending_transactions (a List of Items)
//   Item      brelmo.finance.ofx.PendingTransaction, the elements
//   List, Iter  the managed List of Items and its enumerator
//   Caller    one method with a str parameter and an object result, on an object the module made
//
// prepare_shapes(shapes) and ready_shapes() ready a type of the same shape for each type the module
// readies: the part of the import that any binding of those types pays.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using handle = void*;

struct StringCell {
    uint32_t length;
    uint32_t width;
    const void* data;
};

struct CollectionCell {
    uint32_t kind;
    handle h;
    int64_t type_key;
};

struct ObjectOutCell {
    handle h;
    int64_t type_key;
};

// ---- the entry points ------------------------------------------------------------------------

struct Entries {
    void (*free_instance)(handle);
    handle (*account_new)();
    PyObject* (*get_bank_id)(handle);
    void (*set_bank_id)(handle, const StringCell*);
    int32_t (*get_account_type)(handle);
    void (*set_account_type)(handle, int32_t);
    handle (*request_new)();
    handle (*get_account_from)(handle);
    void (*set_account_from)(handle, handle);
    unsigned char (*get_include_pending)(handle);
    void (*set_include_pending)(handle, bool);
    handle (*holder_new)();
    void (*get_items)(handle, CollectionCell*);
    handle (*item_new)();
    int32_t (*sq_length)(handle);
    int32_t (*sq_get_item)(handle, int32_t, handle*);
    handle (*sq_get_item_nocheck)(handle, int32_t);
    int32_t (*sq_contains)(handle, handle);
    void (*add)(handle, handle);
    int32_t (*pop)(handle, int32_t, int32_t, handle*);
    int32_t (*get_enumerator)(handle, ObjectOutCell*);
    int32_t (*move_next)(handle, handle*);
    handle (*get_context_by_id)(handle, const StringCell*);
};

Entries e = {};
bool bound = false;

// Where each entry comes from: a key of bind()'s class table and the managed method.
struct Binding {
    const char* cls;
    const char* method;
    void* slot;
};

const Binding kBindings[] = {
    {"host", "FreeInstance", &e.free_instance},
    {"account", "ctor_000_BankAccount", &e.account_new},
    {"account", "get_BankId", &e.get_bank_id},
    {"account", "set_BankId", &e.set_bank_id},
    {"account", "get_AccountType", &e.get_account_type},
    {"account", "set_AccountType", &e.set_account_type},
    {"request", "ctor_000_StatementRequest", &e.request_new},
    {"request", "get_BankAccountFrom", &e.get_account_from},
    {"request", "set_BankAccountFrom", &e.set_account_from},
    {"request", "get_IncludePending", &e.get_include_pending},
    {"request", "set_IncludePending", &e.set_include_pending},
    {"holder", "ctor_000_PendingTransactionList", &e.holder_new},
    {"holder", "get_PendingTransactions", &e.get_items},
    {"item", "ctor_000_PendingTransaction", &e.item_new},
    {"list", "SqLength", &e.sq_length},
    {"list", "SqGetItem", &e.sq_get_item},
    {"list", "SqGetItemNoCheck", &e.sq_get_item_nocheck},
    {"list", "SqContains", &e.sq_contains},
    {"list", "Add", &e.add},
    {"list", "Pop", &e.pop},
    {"enumerable", "GetEnumerator", &e.get_enumerator},
    {"enumerator", "MoveNext", &e.move_next},
    {"xbrl", "call_000_GetContextById", &e.get_context_by_id},
};

// The members of AccountEnum by value (borrowed from the enumeration, which lives as long).
PyObject* g_enum_type = nullptr;
std::vector<PyObject*> g_members;
int32_t g_members_min = 0;

// ---- objects -----------------------------------------------------------------------------------

struct Obj {
    PyObject_HEAD
    handle h;
};

PyTypeObject AccountType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject RequestType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject HolderType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ItemType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ListType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject IterType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ResultType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject CallerType = {PyVarObject_HEAD_INIT(nullptr, 0)};

inline handle handle_of(PyObject* o)
{
    return reinterpret_cast<Obj*>(o)->h;
}

void release(handle h)
{
    if (h)
        e.free_instance(h);
}

// A new object of a type that owns the handle; the handle is released when it cannot be made.
PyObject* wrap(PyTypeObject* type, handle h)
{
    Obj* o = PyObject_New(Obj, type);
    if (!o) {
        release(h);
        return nullptr;
    }
    o->h = h;
    return reinterpret_cast<PyObject*>(o);
}

// An object's handle is released when it dies, without losing an error pending meanwhile.
void obj_dealloc(PyObject* self)
{
    if (handle h = handle_of(self)) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        e.free_instance(h);
        if (PyErr_Occurred())
            PyErr_WriteUnraisable(self);
        PyErr_Restore(type, value, tb);
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* obj_new(PyTypeObject* type, PyObject*, PyObject*)
{
    if (!bound) {
        PyErr_SetString(PyExc_RuntimeError, "_brelmo_bench.bind() has not been called");
        return nullptr;
    }
    PyObject* o = type->tp_alloc(type, 0);
    if (o)
        reinterpret_cast<Obj*>(o)->h = nullptr;
    return o;
}

// The constructor without parameters: the new handle replaces one the object held.
int construct(PyObject* self, PyObject* args, PyObject* kwargs, handle (*ctor)())
{
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_Size(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "the constructor takes no arguments");
        return -1;
    }
    handle h = ctor();
    Obj* o = reinterpret_cast<Obj*>(self);
    handle old = o->h;
    o->h = h;
    release(old);
    return PyErr_Occurred() ? -1 : 0;
}

int account_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    return construct(self, args, kwargs, e.account_new);
}
int request_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    return construct(self, args, kwargs, e.request_new);
}
int holder_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    return construct(self, args, kwargs, e.holder_new);
}
int item_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    return construct(self, args, kwargs, e.item_new);
}

int refuse_delete()
{
    PyErr_SetString(PyExc_AttributeError, "the attribute cannot be deleted");
    return -1;
}

// ---- cells ---------------------------------------------------------------------------------------

// A str's own storage (None: the null string).
int str_cell(PyObject* v, StringCell* cell)
{
    if (v == Py_None) {
        *cell = {0xFFFFFFFFu, 0, nullptr};
        return 1;
    }
    if (!PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(v)->tp_name);
        return 0;
    }
    if (PyUnicode_READY(v) < 0)
        return 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(v);
    if (n > 0x7FFFFFFF) {
        PyErr_SetString(PyExc_OverflowError, "str is too long to be passed to managed code");
        return 0;
    }
    *cell = {static_cast<uint32_t>(n), static_cast<uint32_t>(PyUnicode_KIND(v)), PyUnicode_DATA(v)};
    return 1;
}

// The handle of an object of `type` (None: null).
int object_cell(PyObject* v, PyTypeObject* type, handle* out)
{
    if (v == Py_None) {
        *out = nullptr;
        return 1;
    }
    if (!PyObject_TypeCheck(v, type)) {
        PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", type->tp_name, Py_TYPE(v)->tp_name);
        return 0;
    }
    *out = handle_of(v);
    return 1;
}

// A str the entry returned; a pending error wins over it.
PyObject* str_result(PyObject* r)
{
    if (PyErr_Occurred()) {
        Py_XDECREF(r);
        return nullptr;
    }
    if (!r)
        PyErr_SetString(PyExc_SystemError, "managed code returned no string");
    return r;
}

// A handle the entry returned, as a new object of `type`.
PyObject* object_result(handle h, PyTypeObject* type)
{
    if (PyErr_Occurred()) {
        release(h);
        return nullptr;
    }
    if (!h)
        Py_RETURN_NONE;
    return wrap(type, h);
}

PyObject* no_explanation(const char* entry)
{
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "%s failed without an error", entry);
    return nullptr;
}

// ---- Account ---------------------------------------------------------------------------------------

PyObject* account_get_bank_id(PyObject* self, void*)
{
    return str_result(e.get_bank_id(handle_of(self)));
}

int account_set_bank_id(PyObject* self, PyObject* v, void*)
{
    if (!v)
        return refuse_delete();
    StringCell cell;
    if (!str_cell(v, &cell))
        return -1;
    e.set_bank_id(handle_of(self), &cell);
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* account_get_type(PyObject* self, void*)
{
    int32_t v = e.get_account_type(handle_of(self));
    if (PyErr_Occurred())
        return nullptr;
    uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(v) - g_members_min);
    if (i < g_members.size() && g_members[i]) {
        PyObject* m = g_members[i];
        Py_INCREF(m);
        return m;
    }
    return PyObject_CallFunction(g_enum_type, "i", v);   // the enumeration's own answer for other values
}

int account_set_type(PyObject* self, PyObject* v, void*)
{
    if (!v)
        return refuse_delete();
    if (!PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject*>(g_enum_type))) {
        PyErr_Format(PyExc_TypeError, "can't build AccountEnum value from '%s'", Py_TYPE(v)->tp_name);
        return -1;
    }
    long n = PyLong_AsLong(v);
    if (n == -1 && PyErr_Occurred())
        return -1;
    e.set_account_type(handle_of(self), static_cast<int32_t>(n));
    return PyErr_Occurred() ? -1 : 0;
}

PyGetSetDef account_getset[] = {
    {const_cast<char*>("bank_id"), account_get_bank_id, account_set_bank_id, nullptr, nullptr},
    {const_cast<char*>("account_type"), account_get_type, account_set_type, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Request ---------------------------------------------------------------------------------------

PyObject* request_get_account(PyObject* self, void*)
{
    return object_result(e.get_account_from(handle_of(self)), &AccountType);
}

int request_set_account(PyObject* self, PyObject* v, void*)
{
    if (!v)
        return refuse_delete();
    handle h;
    if (!object_cell(v, &AccountType, &h))
        return -1;
    e.set_account_from(handle_of(self), h);
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* request_get_pending(PyObject* self, void*)
{
    unsigned char r = e.get_include_pending(handle_of(self));
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(r != 0);
}

int request_set_pending(PyObject* self, PyObject* v, void*)
{
    if (!v)
        return refuse_delete();
    if (!PyBool_Check(v)) {
        PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", Py_TYPE(v)->tp_name);
        return -1;
    }
    e.set_include_pending(handle_of(self), v == Py_True);
    return PyErr_Occurred() ? -1 : 0;
}

PyGetSetDef request_getset[] = {
    {const_cast<char*>("bank_account_from"), request_get_account, request_set_account, nullptr, nullptr},
    {const_cast<char*>("include_pending"), request_get_pending, request_set_pending, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Holder ------------------------------------------------------------------------------------------

PyObject* holder_get_items(PyObject* self, void*)
{
    CollectionCell cell = {0, nullptr, 0};
    e.get_items(handle_of(self), &cell);
    // The property's lists are always Lists of its element type: the declared type is the
    // result's type whatever kind the cell names.
    return object_result(cell.h, &ListType);
}

PyGetSetDef holder_getset[] = {
    {const_cast<char*>("pending_transactions"), holder_get_items, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- List --------------------------------------------------------------------------------------------

bool list_length(PyObject* self, Py_ssize_t* n)
{
    int32_t count = e.sq_length(handle_of(self));
    if (count < 0) {
        no_explanation("SqLength");
        return false;
    }
    *n = count;
    return true;
}

Py_ssize_t list_len(PyObject* self)
{
    Py_ssize_t n;
    return list_length(self, &n) ? n : -1;
}

PyObject* index_error()
{
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
}

// The item at an index counted from the start (the entry tells one out of range).
PyObject* list_get(PyObject* self, Py_ssize_t i)
{
    if (i < INT32_MIN || i > INT32_MAX)
        return index_error();
    handle out = nullptr;
    int32_t status = e.sq_get_item(handle_of(self), static_cast<int32_t>(i), &out);
    if (status == 0)
        return wrap(&ItemType, out);
    if (status == 2)
        return index_error();
    return no_explanation("SqGetItem");
}

PyObject* list_sq_item(PyObject* self, Py_ssize_t i)
{
    return list_get(self, i);
}

// An index or a slice; the length is read first, whatever the key.
PyObject* list_subscript(PyObject* self, PyObject* key)
{
    Py_ssize_t n;
    if (!list_length(self, &n))
        return nullptr;
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        return list_get(self, i < 0 ? i + n : i);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0)
            return nullptr;
        Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        PyObject* result = PyList_New(count > 0 ? count : 0);
        if (!result)
            return nullptr;
        handle l = handle_of(self);
        for (Py_ssize_t k = 0; k < count; ++k) {
            handle h = e.sq_get_item_nocheck(l, static_cast<int32_t>(start + k * step));
            PyObject* item = object_result(h, &ItemType);
            if (!item) {
                Py_DECREF(result);
                return nullptr;
            }
            PyList_SET_ITEM(result, k, item);
        }
        return result;
    }
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
    return nullptr;
}

int list_contains(PyObject* self, PyObject* v)
{
    handle h;
    if (!object_cell(v, &ItemType, &h))
        return -1;
    int32_t found = e.sq_contains(handle_of(self), h);
    if (PyErr_Occurred())
        return -1;
    return found != 0;
}

PyObject* list_iter(PyObject* self)
{
    ObjectOutCell cell = {nullptr, 0};
    if (e.get_enumerator(handle_of(self), &cell) < 0)
        return no_explanation("GetEnumerator");
    return wrap(&IterType, cell.h);
}

PyObject* list_append(PyObject* self, PyObject* v)
{
    handle h;
    if (!object_cell(v, &ItemType, &h))
        return nullptr;
    e.add(handle_of(self), h);
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* list_pop(PyObject* self, PyObject* args)
{
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    Py_ssize_t index = 0;
    if (given > 1) {
        PyErr_Format(PyExc_TypeError, "pop() takes at most 1 argument (%zd given)", given);
        return nullptr;
    }
    if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
        index = PyNumber_AsSsize_t(PyTuple_GET_ITEM(args, 0), PyExc_IndexError);
        if (index == -1 && PyErr_Occurred())
            return nullptr;
    }
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    }
    handle out = nullptr;
    switch (e.pop(handle_of(self), static_cast<int32_t>(given), static_cast<int32_t>(index), &out)) {
    case 0:
        return wrap(&ItemType, out);
    case 1:
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
        return nullptr;
    case 2:
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    default:
        return no_explanation("Pop");
    }
}

PyMethodDef list_methods[] = {
    {"append", list_append, METH_O, nullptr},
    {"pop", list_pop, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods list_sequence = {};
PyMappingMethods list_mapping = {};

// The end of the items answers null without an exception set.
PyObject* iter_next(PyObject* self)
{
    handle item = nullptr;
    int32_t status = e.move_next(handle_of(self), &item);
    if (status == 0)
        return wrap(&ItemType, item);
    if (status == 1)
        return nullptr;
    return no_explanation("MoveNext");
}

// ---- Caller ----------------------------------------------------------------------------------------
// Caller(wrapper): call(id) makes the managed call of a generated method with one str parameter
// and an object result on the wrapper's object, and wraps the handle it answers.

struct Caller {
    PyObject_HEAD
    PyObject* wrapper;
    handle h;   // borrowed from the wrapper, which the caller holds
};

int caller_init(PyObject* self, PyObject* args, PyObject*)
{
    PyObject* wrapper;
    if (!PyArg_ParseTuple(args, "O", &wrapper))
        return -1;
    Caller* c = reinterpret_cast<Caller*>(self);
    Py_INCREF(wrapper);
    Py_XSETREF(c->wrapper, wrapper);
    // a wrapper's handle follows its object header
    c->h = *reinterpret_cast<handle*>(reinterpret_cast<char*>(wrapper) + sizeof(PyObject));
    return 0;
}

void caller_dealloc(PyObject* self)
{
    Py_XDECREF(reinterpret_cast<Caller*>(self)->wrapper);
    Py_TYPE(self)->tp_free(self);
}

int string_arg(PyObject* v, void* out)
{
    return str_cell(v, static_cast<StringCell*>(out));
}

PyObject* caller_call(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* const keywords[] = {"id", nullptr};
    StringCell cell = {0xFFFFFFFFu, 0, nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&", const_cast<char**>(keywords), string_arg, &cell))
        return nullptr;
    return object_result(e.get_context_by_id(reinterpret_cast<Caller*>(self)->h, &cell), &ResultType);
}

PyMethodDef caller_methods[] = {
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(caller_call)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- bind ------------------------------------------------------------------------------------------

using Resolve = int (*)(const char*, const char*, const char*, void**);

// bind(resolve, assembly, classes, account_enum): resolves every entry through the runtime's
// resolver (its address) in the managed classes named by `classes` (key: class name), and keeps
// the members of AccountEnum by value.
PyObject* bind(PyObject*, PyObject* args)
{
    unsigned long long address;
    const char* assembly;
    PyObject* classes;
    PyObject* enum_type;
    if (!PyArg_ParseTuple(args, "KsO!O!", &address, &assembly, &PyDict_Type, &classes, &PyType_Type, &enum_type))
        return nullptr;
    Resolve resolve = reinterpret_cast<Resolve>(static_cast<uintptr_t>(address));
    for (const Binding& b : kBindings) {
        PyObject* name = PyDict_GetItemString(classes, b.cls);
        const char* cls = name ? PyUnicode_AsUTF8(name) : nullptr;
        if (!cls) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_KeyError, "no class named for '%s'", b.cls);
            return nullptr;
        }
        int rc = resolve(assembly, cls, b.method, static_cast<void**>(b.slot));
        if (rc != 0)
            return PyErr_Format(PyExc_RuntimeError, "%s::%s not resolved (%d)", cls, b.method, rc);
    }
    PyObject* map = PyObject_GetAttrString(enum_type, "_value2member_map_");
    if (!map)
        return nullptr;
    std::vector<std::pair<long, PyObject*>> found;
    PyObject *key, *member;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map, &pos, &key, &member)) {
        long v = PyLong_AsLong(key);
        if (v == -1 && PyErr_Occurred()) {
            Py_DECREF(map);
            return nullptr;
        }
        found.emplace_back(v, member);
    }
    long lo = 0, hi = -1;
    for (size_t i = 0; i < found.size(); ++i) {
        lo = i == 0 || found[i].first < lo ? found[i].first : lo;
        hi = i == 0 || found[i].first > hi ? found[i].first : hi;
    }
    g_members.assign(found.empty() ? 0 : static_cast<size_t>(hi - lo + 1), nullptr);
    g_members_min = static_cast<int32_t>(lo);
    for (const auto& f : found) {
        Py_INCREF(f.second);   // held for the process, as the enumeration is
        g_members[static_cast<size_t>(f.first - lo)] = f.second;
    }
    Py_DECREF(map);
    Py_INCREF(enum_type);
    Py_XSETREF(g_enum_type, enum_type);
    bound = true;
    Py_RETURN_NONE;
}

// ---- the module's types, rebuilt -------------------------------------------------------------
// prepare_shapes(shapes) builds, for each type the module readies, a type of the same shape: the
// same base among them, the slots behind its slot wrappers, its methods, static methods and
// attributes under their own names. ready_shapes() readies them all, in that order: the part of the
// import that any binding of those types pays. The tables are made before, as the module's are
// static data; the type objects are made and readied in the timed call.

PyObject* noop_method(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyObject* noop_repr(PyObject*)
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

PyObject* noop_get(PyObject*, void*)
{
    Py_RETURN_NONE;
}

int noop_init(PyObject*, PyObject*, PyObject*)
{
    return 0;
}

Py_ssize_t noop_len(PyObject*)
{
    return 0;
}

PyObject* noop_binary(PyObject*, PyObject*)
{
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject* noop_repeat(PyObject*, Py_ssize_t)
{
    Py_RETURN_NOTIMPLEMENTED;
}

int noop_contains(PyObject*, PyObject*)
{
    return 0;
}

int noop_assign(PyObject*, PyObject*, PyObject*)
{
    return 0;
}

PyObject* noop_iter(PyObject* self)
{
    Py_INCREF(self);
    return self;
}

PyObject* noop_next(PyObject*)
{
    return nullptr;
}

PyObject* noop_descr_get(PyObject* self, PyObject*, PyObject*)
{
    Py_INCREF(self);
    return self;
}

struct Shape {
    int base = -1;
    bool new_slot = false;
    unsigned long flags = Py_TPFLAGS_DEFAULT;
    std::vector<const char*> slots;   // the names of its slot wrappers
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    PySequenceMethods sequence = {};
    PyMappingMethods mapping = {};
};

std::deque<std::string> g_names;   // the tables' names; a deque keeps them in place
std::vector<std::unique_ptr<Shape>> g_shapes;

char* kept_name(PyObject* text)
{
    const char* utf8 = PyUnicode_AsUTF8(text);
    if (!utf8)
        return nullptr;
    g_names.emplace_back(utf8);
    return &g_names.back()[0];
}

// The names of a shape's list under `key`, each kept and handed to `add`; false with an error set.
template <typename Add>
bool each_name(PyObject* shape, const char* key, Add add)
{
    PyObject* list = PyDict_GetItemString(shape, key);
    if (!list || !PyList_Check(list)) {
        PyErr_Format(PyExc_ValueError, "a shape without its list '%s'", key);
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        char* name = kept_name(PyList_GET_ITEM(list, i));
        if (!name)
            return false;
        add(name);
    }
    return true;
}

bool set_slot(PyTypeObject* t, Shape& s, std::string_view name)
{
    if (name == "__repr__")
        t->tp_repr = noop_repr;
    else if (name == "__str__")
        t->tp_str = noop_repr;
    else if (name == "__hash__")
        t->tp_hash = noop_hash;
    else if (name == "__eq__" || name == "__ne__" || name == "__lt__" || name == "__le__" || name == "__gt__" || name == "__ge__")
        t->tp_richcompare = noop_compare;
    else if (name == "__init__")
        t->tp_init = noop_init;
    else if (name == "__iter__")
        t->tp_iter = noop_iter;
    else if (name == "__next__")
        t->tp_iternext = noop_next;
    else if (name == "__get__")
        t->tp_descr_get = noop_descr_get;
    else if (name == "__len__")
        s.sequence.sq_length = noop_len;
    else if (name == "__getitem__")
        s.mapping.mp_subscript = noop_binary;
    else if (name == "__setitem__" || name == "__delitem__")
        s.mapping.mp_ass_subscript = noop_assign;
    else if (name == "__contains__")
        s.sequence.sq_contains = noop_contains;
    else if (name == "__add__")
        s.sequence.sq_concat = noop_binary;
    else if (name == "__mul__" || name == "__rmul__")
        s.sequence.sq_repeat = noop_repeat;
    else if (name == "__iadd__")
        s.sequence.sq_inplace_concat = noop_binary;
    else if (name == "__imul__")
        s.sequence.sq_inplace_repeat = noop_repeat;
    else
        return false;
    return true;
}

PyObject* prepare_shapes(PyObject*, PyObject* shapes)
{
    if (!PyList_Check(shapes))
        return PyErr_Format(PyExc_TypeError, "a list of shapes");
    g_shapes.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(shapes); ++i) {
        PyObject* d = PyList_GET_ITEM(shapes, i);
        if (!PyDict_Check(d))
            return PyErr_Format(PyExc_TypeError, "a shape is a dict");
        auto s = std::make_unique<Shape>();
        PyObject* base = PyDict_GetItemString(d, "base");
        s->base = base ? static_cast<int>(PyLong_AsLong(base)) : -1;
        if (s->base == -1 && PyErr_Occurred())
            return nullptr;
        if (s->base >= i)
            return PyErr_Format(PyExc_ValueError, "a base comes before the types made from it");
        s->new_slot = PyDict_GetItemString(d, "new") == Py_True;
        if (PyDict_GetItemString(d, "base_type") == Py_True)
            s->flags |= Py_TPFLAGS_BASETYPE;
        Shape& r = *s;
        bool ok = each_name(d, "slots", [&](char* n) { r.slots.push_back(n); }) &&
                  each_name(d, "methods", [&](char* n) { r.methods.push_back({n, noop_method, METH_NOARGS, nullptr}); }) &&
                  each_name(d, "static", [&](char* n) { r.methods.push_back({n, noop_method, METH_O | METH_STATIC, nullptr}); }) &&
                  each_name(d, "attributes", [&](char* n) { r.getset.push_back({n, noop_get, nullptr, nullptr, nullptr}); });
        if (!ok)
            return nullptr;
        r.methods.push_back({nullptr, nullptr, 0, nullptr});
        r.getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        g_shapes.push_back(std::move(s));
    }
    return PyLong_FromSize_t(g_shapes.size());
}

PyObject* ready_shapes(PyObject*, PyObject*)
{
    std::vector<PyTypeObject*> made;
    for (auto& s : g_shapes) {
        // never freed: readied types live for the process, as the module's do
        PyTypeObject* t = new PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)};
        t->tp_name = "_brelmo_bench.Shape";
        t->tp_basicsize = sizeof(Obj);
        t->tp_flags = s->flags;
        t->tp_base = s->base >= 0 ? made[static_cast<size_t>(s->base)] : nullptr;
        for (const char* slot : s->slots) {
            if (!set_slot(t, *s, slot))
                return PyErr_Format(PyExc_ValueError, "no slot for %s", slot);
        }
        if (s->sequence.sq_length || s->sequence.sq_contains || s->sequence.sq_concat || s->sequence.sq_repeat)
            t->tp_as_sequence = &s->sequence;
        if (s->mapping.mp_subscript || s->mapping.mp_ass_subscript)
            t->tp_as_mapping = &s->mapping;
        t->tp_methods = s->methods.data();
        t->tp_getset = s->getset.data();
        t->tp_new = s->new_slot ? PyType_GenericNew : nullptr;
        if (PyType_Ready(t) < 0)
            return nullptr;
        made.push_back(t);
    }
    return PyLong_FromSize_t(made.size());
}

// ---- the module ------------------------------------------------------------------------------------

PyMethodDef module_methods[] = {
    {"bind", bind, METH_VARARGS, nullptr},
    {"prepare_shapes", prepare_shapes, METH_O, nullptr},
    {"ready_shapes", ready_shapes, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_brelmo_bench", nullptr, -1, module_methods, nullptr, nullptr, nullptr, nullptr};

void fill(PyTypeObject* t, const char* name, initproc init, PyGetSetDef* getset)
{
    t->tp_name = name;
    t->tp_basicsize = sizeof(Obj);
    t->tp_flags = Py_TPFLAGS_DEFAULT;
    t->tp_dealloc = obj_dealloc;
    t->tp_new = init ? obj_new : nullptr;
    t->tp_init = init;
    t->tp_getset = getset;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__brelmo_bench()
{
    fill(&AccountType, "_brelmo_bench.Account", account_init, account_getset);
    fill(&RequestType, "_brelmo_bench.Request", request_init, request_getset);
    fill(&HolderType, "_brelmo_bench.Holder", holder_init, holder_getset);
    fill(&ItemType, "_brelmo_bench.Item", item_init, nullptr);
    fill(&ListType, "_brelmo_bench.List", nullptr, nullptr);
    fill(&IterType, "_brelmo_bench.Iter", nullptr, nullptr);
    fill(&ResultType, "_brelmo_bench.Result", nullptr, nullptr);
    list_sequence.sq_length = list_len;
    list_sequence.sq_item = list_sq_item;
    list_sequence.sq_contains = list_contains;
    list_mapping.mp_length = list_len;
    list_mapping.mp_subscript = list_subscript;
    ListType.tp_as_sequence = &list_sequence;
    ListType.tp_as_mapping = &list_mapping;
    ListType.tp_iter = list_iter;
    ListType.tp_methods = list_methods;
    IterType.tp_iter = PyObject_SelfIter;
    IterType.tp_iternext = iter_next;
    CallerType.tp_name = "_brelmo_bench.Caller";
    CallerType.tp_basicsize = sizeof(Caller);
    CallerType.tp_flags = Py_TPFLAGS_DEFAULT;
    CallerType.tp_new = PyType_GenericNew;
    CallerType.tp_init = caller_init;
    CallerType.tp_dealloc = caller_dealloc;
    CallerType.tp_methods = caller_methods;
    PyTypeObject* types[] = {&AccountType, &RequestType, &HolderType, &ItemType, &ListType,
                             &IterType, &ResultType, &CallerType};
    const char* names[] = {"Account", "Request", "Holder", "Item", "List", "Iter", "Result", "Caller"};
    for (PyTypeObject* t : types)
        if (PyType_Ready(t) < 0)
            return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (!m)
        return nullptr;
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); ++i) {
        Py_INCREF(types[i]);
        if (PyModule_AddObject(m, names[i], reinterpret_cast<PyObject*>(types[i])) < 0) {
            Py_DECREF(types[i]);
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
