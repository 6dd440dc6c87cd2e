// The wrapper object and the slots every wrapper type shares; type marks, handle converters and
// argument checks.
#include "py_essential.h"

#include <cstdarg>

#include "exchange_host.h"
#include "object_host.h"

bool PyHostState_RaiseIfNotValid(const PyHostState& state)
{
    if (!state.not_valid)
        return false;
    PyErr_SetString(PyExc_TypeError, state.message.c_str());
    if (state.dependency_not_valid)
        PyShlErr_ChainFormat(PyExc_TypeError, "one or more refereced type is not initialized");
    return true;
}

bool PyHostState_RaiseIfNotMade(const PyHostState& (*state)())
{
    const PyHostState* s = fn_without_cxx_exception([state] { return &state(); }, static_cast<const PyHostState*>(nullptr));
    return !s || PyHostState_RaiseIfNotValid(*s);
}

namespace {

void free_through_host(clr_handle handle)
{
    brelmo::ExchangeHost::get_instance().free_instance(handle);
}

}  // namespace

void (*g_free_clr_handle)(clr_handle) = free_through_host;

// ---- static types --------------------------------------------------------------------------

namespace {

bool is_tracked(PyObject* obj)
{
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_GC_IsTracked(obj);
#else
    return PyObject_IS_GC(obj) && _PyObject_GC_IS_TRACKED(obj);
#endif
}

void untrack(PyObject* obj)
{
    if (obj && is_tracked(obj))
        PyObject_GC_UnTrack(obj);
}

// Objects of these types in a static type's dictionary refer to nothing but the type, their
// definition and other such objects: they cannot be part of a cycle Python code could make.
bool is_plain_descriptor(PyObject* obj)
{
    PyTypeObject* t = Py_TYPE(obj);
    return t == &PyMethodDescr_Type || t == &PyGetSetDescr_Type || t == &PyMemberDescr_Type ||
           t == &PyWrapperDescr_Type || t == &PyClassMethodDescr_Type || t == &PyCFunction_Type ||
           t == &wrpPye_tyds_FFFFFFFF_InstanceMethodDescr || t == &wrpPye_tyds_FFFFFFFF_StaticMethodDescr;
}

bool only_static_types(PyObject* set)
{
    Py_ssize_t pos = 0;
    PyObject* item;
    Py_hash_t hash;
    while (_PySet_NextEntry(set, &pos, &item, &hash)) {
        if (!PyType_Check(item) || (reinterpret_cast<PyTypeObject*>(item)->tp_flags & Py_TPFLAGS_HEAPTYPE))
            return false;
    }
    return true;
}

// The type's mro and base tuples, and the weak reference its base keeps to it among its
// subclasses: the type's plain weak reference (no callback), which heads the type's own list of
// weak references. None of them refers to anything the collector could free.
void untrack_type_links(PyTypeObject* type)
{
    untrack(type->tp_mro);
    untrack(type->tp_bases);
    PyObject* ref = type->tp_weaklist;
    if (ref && PyWeakref_CheckRefExact(ref) && reinterpret_cast<PyWeakReference*>(ref)->wr_callback == nullptr)
        untrack(ref);
}

}  // namespace

void fn_settle_static_type(PyTypeObject* type)
{
    // A static type lives as long as the process and Python code cannot change its dictionary:
    // the dictionary, its descriptors and the type's tuples are taken out of the cyclic
    // collector's lists, which would otherwise go over them at every collection of their
    // generation (right after the import first of all) and never find anything to free.
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE)
        return;
    if (PyObject* dict = type->tp_dict) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (is_plain_descriptor(value)) {
                untrack(value);
            } else if (Py_TYPE(value) == &PyStaticMethod_Type) {
                // a static method of the method table and the built-in function it holds (the
                // static method object's first field after its header)
                PyObject* fn = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(value) + sizeof(PyObject))[0];
                if (fn && Py_TYPE(fn) == &PyCFunction_Type) {
                    untrack(fn);
                    untrack(value);
                }
            } else if (PyAnySet_CheckExact(value) && only_static_types(value)) {
                untrack(value);   // an interface mark
            }
        }
        untrack(dict);
    }
    untrack_type_links(type);
}

void fn_settle_lasting_enum(PyObject* type)
{
    // The module keeps the enumeration type, its members and so its dictionary for the life of
    // the process: none of them can ever be garbage, and whatever they refer to is reachable
    // through them. The collector would go over them (more than two thousand objects, the members'
    // own dictionaries among them) at the collection right after the import and at every full one
    // after it, and never find anything to free. The containers the enum module made for the type
    // (its member maps and name lists) are held by its dictionary as long as it is not changed;
    // an untracked object still goes when its last reference does, and a dictionary is tracked
    // again as soon as a container is stored in it.
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(type);
    if (PyObject* dict = t->tp_dict) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (PyObject_TypeCheck(value, t)) {
                if (PyObject** own = _PyObject_GetDictPtr(value))
                    untrack(*own);
                untrack(value);
            } else if (PyDict_Check(value) || PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
                untrack(value);
            }
        }
        untrack(dict);
    }
    untrack_type_links(t);
    untrack(type);
}

// ---- wrapper objects -----------------------------------------------------------------------

PyObject* fn_py_clr_type_generic_new(clr_handle handle, PyTypeObject* type)
{
    PyObject* obj = type->tp_new ? type->tp_new(type, nullptr, nullptr) : nullptr;
    if (!obj) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_TypeError, "cannot create '%.100s' instances", type->tp_name);
        fn_free_clr_handle(handle);
        return nullptr;
    }
    reinterpret_cast<PyClrObject*>(obj)->handle = handle;
    return obj;
}

PyObject* fn_conv_clr_clsobj_to_py_clsobj(clr_handle handle, PyTypeObject* type)
{
    if (!handle)
        Py_RETURN_NONE;
    return fn_py_clr_type_generic_new(handle, type);
}

void wrapClrObject_tp_dealloc(PyObject* self)
{
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    if (clr_handle h = o->handle) {
        o->handle = nullptr;
        if (!PyErr_Occurred()) {
            fn_free_clr_handle(h);
            if (PyErr_Occurred())
                PyErr_WriteUnraisable(PyWrpIdOwn_FormatCallbackException);
        } else {
            // Releasing must neither lose nor replace an error that is pending while the object dies.
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            fn_free_clr_handle(h);
            if (PyErr_Occurred())
                PyErr_WriteUnraisable(PyWrpIdOwn_FormatCallbackException);
            PyErr_Restore(type, value, tb);
        }
    }
    Py_TYPE(self)->tp_free(self);
}

Py_hash_t wrapClrObject_hash(PyObject* self)
{
    int32_t code = brelmo::ObjectHost::get_instance().get_hash_code_of_obj(clr_handle_of(self));
    if (PyErr_Occurred())
        return -1;
    return code == -1 ? -2 : static_cast<Py_hash_t>(code);
}

PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op)
{
    if (op != Py_EQ && op != Py_NE)
        Py_RETURN_NOTIMPLEMENTED;
    if (other == self)
        return PyBool_FromLong(op == Py_EQ);
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(other, &cell))
        Py_RETURN_NOTIMPLEMENTED;
    int32_t equal = brelmo::ObjectHost::get_instance().equals_of_obj(clr_handle_of(self), &cell);
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong((equal != 0) == (op == Py_EQ));
}

PyObject* wrapClrObject_str(PyObject* self)
{
    PyObject *saved_type = nullptr, *saved_value = nullptr, *saved_tb = nullptr;
    bool saved = PyErr_Occurred() != nullptr;
    if (saved)
        PyErr_Fetch(&saved_type, &saved_value, &saved_tb);
    PyObject* text = nullptr;
    int32_t status = brelmo::ObjectHost::get_instance().to_string_of_obj(clr_handle_of(self), &text);
    PyObject* result;
    if (status == 1 && text) {
        result = text;
    } else {
        Py_XDECREF(text);
        result = PyErr_Occurred() ? nullptr : PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
    }
    if (saved) {
        if (PyErr_Occurred())
            PyErr_WriteUnraisable(PyWrpIdOwn_FormatCallbackException);
        PyErr_Restore(saved_type, saved_value, saved_tb);
    }
    return result;
}

int wrapClrObject_tp_init_fault(PyObject*, PyObject*, PyObject*)
{
    PyErr_SetString(PyExc_TypeError, "type has no available constructor");
    return -1;
}

PyObject* wrapClrObject_get_type(PyObject* self, PyObject*)
{
    clr_handle type_handle = nullptr;
    int32_t status = brelmo::ObjectHost::get_instance().get_obj_type(clr_handle_of(self), &type_handle);
    if (status == 0 && PyErr_Occurred())
        return nullptr;
    return wrpPyl_convcaps_clr_to_py_D0F38472_Type(type_handle);
}

// ---- type marks ----------------------------------------------------------------------------

namespace {

// A mark, looked up in the type's own dictionary only (never through its bases).
PyObject* own_mark(PyTypeObject* type, PyObject* name)
{
    PyObject* dict = type->tp_dict;
    if (!dict)
        return nullptr;
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (!value && PyErr_Occurred())
        PyErr_Clear();
    return value;
}

bool set_mark(PyTypeObject* type, PyObject* name, PyObject* value)
{
    if (!type->tp_dict) {
        PyErr_Format(PyExc_SystemError, "type '%.100s' has no dictionary", type->tp_name);
        return false;
    }
    bool ok = PyDict_SetItem(type->tp_dict, name, value) == 0;
    PyType_Modified(type);
    return ok;
}

}  // namespace

bool fn_set_obj_type_host_markattr(PyTypeObject* type)
{
    return set_mark(type, PyWrpIdOwn_ClrHost, Py_None);
}

bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value)
{
    return set_mark(type, PyWrpIdOwn_ClrCastableObj, value);
}

bool fn_set_any_ifcs_markattr(PyTypeObject* type, PyObject* name, int count, va_list args)
{
    PyObject* set = PySet_New(nullptr);
    if (!set)
        return false;
    for (int i = 0; i < count; ++i) {
        PyObject* ifc = reinterpret_cast<PyObject*>(va_arg(args, PyTypeObject*));
        if (PySet_Add(set, ifc) < 0) {
            Py_DECREF(set);
            return false;
        }
    }
    bool ok = set_mark(type, name, set);
    Py_DECREF(set);
    return ok;
}

bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...)
{
    va_list args;
    va_start(args, count);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdOwn_AdditionalInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...)
{
    va_list args;
    va_start(args, count);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdOwn_ImplicitInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_is_refobj_has_host_markattr(PyObject* obj)
{
    return own_mark(Py_TYPE(obj), PyWrpIdOwn_ClrHost) == Py_None;
}

bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind)
{
    PyObject* mark = own_mark(Py_TYPE(obj), PyWrpIdOwn_ClrHost);
    if (mark == Py_None) {
        *kind = 0;
        return true;
    }
    if (mark == Py_Ellipsis) {
        *kind = 1;
        return true;
    }
    return false;
}

bool fn_contains_any_ifc_markattr(PyTypeObject* type, PyObject* name, PyTypeObject* ifc)
{
    PyObject* set = own_mark(type, name);
    if (!set || !PySet_Check(set) || PyFrozenSet_Check(set))
        return false;
    int found = PySet_Contains(set, reinterpret_cast<PyObject*>(ifc));
    if (found < 0) {
        PyErr_Clear();
        return false;
    }
    return found == 1;
}

bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* ifc)
{
    return fn_contains_any_ifc_markattr(Py_TYPE(obj), PyWrpIdOwn_AdditionalInterfaces, ifc);
}

bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* ifc)
{
    return fn_contains_any_ifc_markattr(type, PyWrpIdOwn_ImplicitInterfaces, ifc);
}

bool fn_is_this_module_clr_instance(PyObject* obj, int* kind)
{
    if (Py_TYPE(obj)->tp_dealloc != wrapClrObject_tp_dealloc)
        return false;
    *kind = 0;
    return true;
}

// ---- handle converters ---------------------------------------------------------------------

bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, clr_handle* out)
{
    if (obj == Py_None || !fn_is_refobj_has_host_markattr(obj))
        return false;
    *out = clr_handle_of(obj);
    return true;
}

bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* cell)
{
    int kind = 0;
    if (obj == Py_None || !fn_is_instance_has_host_markattr(obj, &kind))
        return false;
    cell->kind = kind;
    cell->value = clr_handle_of(obj);
    return true;
}

bool fn_conv_py_obj_to_clr_gen_handle(PyObject* obj, VariantArg* cell)
{
    if (obj == Py_None) {
        cell->value = nullptr;
        return true;
    }
    return fn_conv_py_obj_to_clr_gen_not_null_handle(obj, cell);
}

// ---- argument checks -----------------------------------------------------------------------

bool fn_check_args_count_out_of_range(Py_ssize_t count, const char* name, Py_ssize_t min, Py_ssize_t max)
{
    if (count >= min && count <= max)
        return false;
    bool too_few = count < min;
    Py_ssize_t limit = too_few ? min : max;
    const char* word = min == max ? "exactly" : (too_few ? "at least" : "at most");
    PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)", name ? name : "function",
                 name ? "()" : "", word, static_cast<int>(limit), limit == 1 ? "" : "s", count);
    return true;
}

int fn_conv_py_obj_to_ssize_t(PyObject* obj, Py_ssize_t* out)
{
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    Py_ssize_t value = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred())
        return 0;
    *out = value;
    return 1;
}

int fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* out)
{
    PyObject* obj = PyTuple_GET_ITEM(args, 0);
    if (obj == Py_None)
        return 1;
    return fn_conv_py_obj_to_ssize_t(obj, out);
}

bool PyShlObject_HasLength(PyObject* obj)
{
    PyTypeObject* t = Py_TYPE(obj);
    return (t->tp_as_sequence && t->tp_as_sequence->sq_length) || (t->tp_as_mapping && t->tp_as_mapping->mp_length);
}

bool PyShlObject_HasIter(PyObject* obj)
{
    return Py_TYPE(obj)->tp_iter != nullptr || PySequence_Check(obj);
}
