// The shared, non-template parts of the generated blocks.
#include "py_class_block.h"

#include <cstring>

#include "py_enum_block.h"
#include "py_module_block.h"
#include "py_types_map.h"

namespace brelmo_gen {

bool fn_bind_entries(const char* cls, const char* const* names, int count, void** slots, std::string& message)
{
    const char* assembly = brelmo::ExchangeHost::get_instance().get_assembly_name();
    for (int i = 0; i < count; ++i) {
        if (!brelmo::set_method_ptr(assembly, cls, names[i], &slots[i], message))
            return false;
    }
    return true;
}

PyObject* reinterpret_refused(PyObject* obj)
{
    PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                 Py_TYPE(obj)->tp_name);
    return nullptr;
}

PyObject* cannot_convert(PyObject* obj, PyTypeObject* type)
{
    PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(obj)->tp_name, type->tp_name);
    return nullptr;
}

int refuse_delete(PyObject*, const char* entry)
{
    // entry is the setter's entry name, "set_<Prop>"
    PyErr_Format(PyExc_AttributeError, "can't delete attribute (%s)", entry);
    return -1;
}

void fn_fill_class_type(PyTypeObject* t, const ClassTypeSpec& spec)
{
    t->tp_name = spec.name;
    t->tp_basicsize = sizeof(PyClrObject);
    t->tp_itemsize = 0;
    t->tp_flags = Py_TPFLAGS_DEFAULT;
    t->tp_dealloc = wrapClrObject_tp_dealloc;
    t->tp_repr = wrapClrObject_str;
    t->tp_hash = wrapClrObject_hash;
    t->tp_richcompare = wrapClrObject_tp_richcompare;
    t->tp_methods = spec.methods;
    t->tp_getset = spec.getset;
    t->tp_base = spec.base;
    t->tp_init = spec.tp_init ? spec.tp_init : wrapClrObject_tp_init_fault;
    t->tp_alloc = PyType_GenericAlloc;
    t->tp_new = spec.tp_new;
    t->tp_iter = spec.tp_iter;
    t->tp_as_sequence = spec.sequence;
}

// ---- members -------------------------------------------------------------------------------

namespace {

// Whether the pending error is one that an argument conversion raises to refuse a value.
bool is_argument_refusal()
{
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError) &&
           !PyErr_ExceptionMatches(PyExc_RecursionError);
}

}  // namespace

PyObject* fn_dispatch_overloads(const Attempt* attempts, int count, PyObject* self, PyObject* args, PyObject* kwargs)
{
    constexpr int kMax = 8;
    PyObject* held[kMax] = {};
    if (count > kMax) {
        PyErr_SetString(PyExc_SystemError, "too many overloads");
        return nullptr;
    }
    auto release_held = [&] {
        for (int i = 0; i < count; ++i)
            Py_CLEAR(held[i]);
    };
    for (int i = 0; i < count; ++i) {
        bool parsed = false;
        PyObject* result = attempts[i](self, args, kwargs, &parsed);
        if (parsed) {
            release_held();
            return result;
        }
        // Only a refusal of the arguments lets the next overload be tried: an interrupt, an exit, a
        // lack of memory or of stack ends the call as it was raised.
        if (PyErr_Occurred() && !is_argument_refusal()) {
            release_held();
            return nullptr;
        }
        // Keep the message of the failed attempt; its type and traceback are not needed.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        held[i] = value ? value : (Py_INCREF(Py_None), Py_None);
    }
    PyObject* messages = PyList_New(count);
    if (!messages) {
        release_held();
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        PyObject* text = PyObject_Str(held[i]);
        if (!text) {
            Py_DECREF(messages);
            release_held();
            return nullptr;
        }
        PyList_SET_ITEM(messages, i, text);
    }
    release_held();
    PyErr_SetObject(PyExc_TypeError, messages);
    Py_DECREF(messages);
    return nullptr;
}

int fn_add_static_fields(PyTypeObject* type, PyGetSetDef* fields)
{
    for (PyGetSetDef* f = fields; f->name; ++f) {
        PyObject* descr = PyShDescr_NewStaticField(type, f);
        if (!descr || PyDict_SetItemString(type->tp_dict, f->name, descr) < 0) {
            Py_XDECREF(descr);
            PyShlErr_TypeInitializationInternalError(-1020, type->tp_name, f->name);
            return -1;
        }
        Py_DECREF(descr);
    }
    PyType_Modified(type);
    return 0;
}

bool index_out_of_int32(Py_ssize_t index)
{
    // Managed indexes are 32 bits wide: a larger one would alias another item.
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return true;
    }
    return false;
}

PyObject* item_status_failed(int32_t status, clr_handle item)
{
    if (item)
        fn_free_clr_handle(item);
    if (PyErr_Occurred())
        return nullptr;
    if (status == 2)
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    else
        PyErr_Format(PyExc_SystemError, "managed item access failed with status %d and no error", static_cast<int>(status));
    return nullptr;
}

int item_assign_status_failed(int32_t status)
{
    if (!PyErr_Occurred()) {
        if (status == 2)
            PyErr_SetString(PyExc_IndexError, "list index out of range");
        else
            PyErr_Format(PyExc_SystemError, "managed item assignment failed with status %d and no error",
                         static_cast<int>(status));
    }
    return -1;
}

// ---- enumerations --------------------------------------------------------------------------

namespace {

// An attribute path from an importable module, as pickles carry it: it pickles as the import of
// the module followed by one getattr per name, so that a pickle reaches the namespace modules
// (which are attributes of their parent only) from the extension module.
struct ImportPathObject {
    PyObject_HEAD
    PyObject* module;   // str
    PyObject* names;    // tuple of str
};

PyTypeObject import_path_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

void import_path_dealloc(PyObject* self)
{
    ImportPathObject* p = reinterpret_cast<ImportPathObject*>(self);
    Py_XDECREF(p->module);
    Py_XDECREF(p->names);
    Py_TYPE(self)->tp_free(self);
}

PyObject* new_import_path(PyObject* module, PyObject* names);

PyObject* module_attribute(const char* module, const char* name)
{
    PyObject* m = PyImport_ImportModule(module);
    if (!m)
        return nullptr;
    PyObject* fn = PyObject_GetAttrString(m, name);
    Py_DECREF(m);
    return fn;
}

// (importlib.import_module, (module,)) for the module itself, otherwise
// (getattr, (<the path without its last name>, last name)).
PyObject* import_path_reduce(PyObject* self, PyObject*)
{
    ImportPathObject* p = reinterpret_cast<ImportPathObject*>(self);
    Py_ssize_t n = PyTuple_GET_SIZE(p->names);
    if (n == 0) {
        PyObject* import_module = module_attribute("importlib", "import_module");
        return import_module ? Py_BuildValue("(N(O))", import_module, p->module) : nullptr;
    }
    PyObject* getattr = module_attribute("builtins", "getattr");
    if (!getattr)
        return nullptr;
    PyObject* head = PyTuple_GetSlice(p->names, 0, n - 1);
    PyObject* parent = head ? new_import_path(p->module, head) : nullptr;
    Py_XDECREF(head);
    if (!parent) {
        Py_DECREF(getattr);
        return nullptr;
    }
    return Py_BuildValue("(N(NO))", getattr, parent, PyTuple_GET_ITEM(p->names, n - 1));
}

PyMethodDef import_path_methods[] = {
    {"__reduce__", import_path_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* new_import_path(PyObject* module, PyObject* names)
{
    PyTypeObject* t = &import_path_type;
    if (!(t->tp_flags & Py_TPFLAGS_READY)) {
        t->tp_name = "brelmo.finance._ImportPath";
        t->tp_basicsize = sizeof(ImportPathObject);
        t->tp_flags = Py_TPFLAGS_DEFAULT;
        t->tp_dealloc = import_path_dealloc;
        t->tp_methods = import_path_methods;
        if (PyShType_Ready(t) < 0)
            return nullptr;
    }
    ImportPathObject* p = PyObject_New(ImportPathObject, t);
    if (!p)
        return nullptr;
    Py_INCREF(module);
    Py_INCREF(names);
    p->module = module;
    p->names = names;
    return reinterpret_cast<PyObject*>(p);
}

// __reduce_ex__ of every enumeration member. The type's __module__ is the extension module and its
// __qualname__ the dotted path below it; protocols from 4 on find such a type by that path, so the
// member is the type called with its value, as for any enumeration. Earlier protocols name a
// global by one plain name only: there the member pickles as its attribute path from the module.
PyObject* enum_member_reduce_ex(PyObject* self, PyObject* protocol)
{
    long proto = PyLong_AsLong(protocol);
    if (proto == -1 && PyErr_Occurred())
        return nullptr;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
    if (proto >= 4) {
        PyObject* value = PyNumber_Long(self);
        return value ? Py_BuildValue("(O(N))", type, value) : nullptr;
    }
    PyObject* module = PyObject_GetAttrString(type, "__module__");
    PyObject* qualname = module ? PyObject_GetAttrString(type, "__qualname__") : nullptr;
    PyObject* dot = qualname ? PyUnicode_FromString(".") : nullptr;
    PyObject* names = dot ? PyUnicode_Split(qualname, dot, -1) : nullptr;
    PyObject* tuple = names ? PyList_AsTuple(names) : nullptr;
    PyObject* path = tuple ? new_import_path(module, tuple) : nullptr;
    PyObject* member = path ? PyObject_GetAttrString(self, "_name_") : nullptr;
    PyObject* getattr = member ? module_attribute("builtins", "getattr") : nullptr;
    PyObject* result = getattr ? Py_BuildValue("(O(OO))", getattr, path, member) : nullptr;
    Py_XDECREF(getattr);
    Py_XDECREF(member);
    Py_XDECREF(path);
    Py_XDECREF(tuple);
    Py_XDECREF(names);
    Py_XDECREF(dot);
    Py_XDECREF(qualname);
    Py_XDECREF(module);
    return result;
}

PyMethodDef enum_reduce_ex_def = {"__reduce_ex__", enum_member_reduce_ex, METH_O, nullptr};

}  // namespace

PyObject* fn_build_int_enum(const char* name, const char* module, const EnumMember* members, int count)
{
    // Pickling looks a type up by __module__ and then __qualname__. The namespace modules cannot be
    // imported, so an enumeration of one is named from the extension module: "brelmo.finance" and
    // "ofx.AccountEnum" for brelmo.finance.ofx.AccountEnum.
    size_t root = std::strlen(kModuleName);
    bool nested = std::strncmp(module, kModuleName, root) == 0 && module[root] == '.';
    PyObject* qualname = nested ? PyUnicode_FromFormat("%s.%s", module + root + 1, name) : PyUnicode_FromString(name);
    PyObject* kwargs = qualname ? Py_BuildValue("{sssN}", "module", nested ? kModuleName : module, "qualname", qualname)
                                : nullptr;
    if (!kwargs)
        return nullptr;
    PyObject* int_enum = PyShImport_ImportType("enum", PyWrpIdOwn_IntEnum);
    PyObject* pairs = int_enum ? PyTuple_New(count) : nullptr;
    for (int k = 0; pairs && k < count; ++k) {
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(members[k].name), PyLong_FromLong(members[k].value));
        if (pair)
            PyTuple_SET_ITEM(pairs, k, pair);
        else
            Py_CLEAR(pairs);
    }
    PyObject* args = pairs ? Py_BuildValue("(sN)", name, pairs) : nullptr;
    PyObject* type = args ? PyObject_Call(int_enum, args, kwargs) : nullptr;
    Py_XDECREF(args);
    Py_XDECREF(int_enum);
    Py_DECREF(kwargs);
    if (!type)
        return nullptr;
    // The rest of the block adds methods to the answer and treats it as a new enumeration type
    // of ints: whatever else the enum module answered (a replaced IntEnum, say) is refused here,
    // a built-in type among them.
    PyTypeObject* t = PyType_Check(type) ? reinterpret_cast<PyTypeObject*>(type) : nullptr;
    if (!t || !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) || !PyType_IsSubtype(t, &PyLong_Type)) {
        if (t)
            PyErr_Format(PyExc_TypeError, "enum.IntEnum answered the type '%.100s' for '%s', not a new subtype of int",
                         t->tp_name, name);
        else
            PyErr_Format(PyExc_TypeError, "enum.IntEnum answered a '%.100s' object for '%s', not a type",
                         Py_TYPE(type)->tp_name, name);
        Py_DECREF(type);
        return nullptr;
    }
    PyObject* reduce = PyDescr_NewMethod(t, &enum_reduce_ex_def);
    int rc = reduce ? PyDict_SetItemString(t->tp_dict, enum_reduce_ex_def.ml_name, reduce) : -1;
    if (rc == 0)
        fn_settle_lasting_descriptor(reduce);
    Py_XDECREF(reduce);
    if (rc < 0) {
        PyShlErr_TypeInitializationInternalError(-1020, name, enum_reduce_ex_def.ml_name);
        Py_DECREF(type);
        return nullptr;
    }
    PyType_Modified(t);
    if (!fn_set_castable_type_markattr(t, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(-1021, name);
        Py_DECREF(type);
        return nullptr;
    }
    return type;
}

int fn_add_enum_methods(PyObject* type, PyMethodDef* methods)
{
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(type);
    for (int i = 0; i < 8; ++i) {
        PyMethodDef* m = &methods[i];
        PyObject* descr = (m->ml_flags & METH_STATIC) ? PyShDescr_NewStaticMethod(t, m) : PyShDescr_NewInstanceMethod(t, m);
        if (!descr)
            return -1;
        int rc = PyDict_SetItemString(t->tp_dict, m->ml_name, descr);
        if (rc == 0)
            fn_settle_lasting_descriptor(descr);
        Py_DECREF(descr);
        if (rc < 0) {
            PyShlErr_TypeInitializationInternalError(-1020, t->tp_name, m->ml_name);
            return -1;
        }
    }
    PyType_Modified(t);
    return 0;
}

// ---- namespace modules ---------------------------------------------------------------------

namespace {

bool set_interface_mark(PyTypeObject* type, PyObject* name, PyTypeObject* const* list)
{
    PyObject* set = PySet_New(nullptr);
    if (!set)
        return false;
    for (; *list; ++list) {
        if (PySet_Add(set, reinterpret_cast<PyObject*>(*list)) < 0) {
            Py_DECREF(set);
            return false;
        }
    }
    bool ok = PyDict_SetItem(type->tp_dict, name, set) == 0;
    Py_DECREF(set);
    PyType_Modified(type);
    return ok;
}

}  // namespace

PyObject* fn_build_namespace_module(const NamespaceSpec& spec)
{
    const char* module_name = spec.def->m_name;
    PyObject* m = PyModule_Create(spec.def);
    if (!m) {
        PyShlErr_ModuleInitializationInternalError(-1003, module_name);
        return nullptr;
    }
    for (int i = 0; i < spec.child_count; ++i) {
        PyObject* child = spec.children[i].init();
        if (!child) {
            Py_DECREF(m);
            return nullptr;
        }
        if (PyModule_AddObject(m, spec.children[i].attribute, child) < 0) {
            PyModuleDef* cdef = PyModule_GetDef(child);
            PyShlErr_ModuleInitializationInternalError(-1002, module_name, cdef ? cdef->m_name : spec.children[i].attribute);
            Py_DECREF(child);
            Py_DECREF(m);
            return nullptr;
        }
    }
    if (spec.interfaces) {
        for (PyTypeObject* const* t = spec.interfaces; *t; ++t) {
            if (PyShType_Ready(*t) < 0) {
                PyShlErr_TypeInitializationInternalError(-1015, (*t)->tp_name);
                Py_DECREF(m);
                return nullptr;
            }
        }
    }
    for (int i = 0; i < spec.class_count; ++i) {
        PyTypeObject* t = spec.classes[i].type;
        if (PyShType_Ready(t) < 0) {
            PyShlErr_TypeInitializationInternalError(-1015, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
    }
    for (int i = 0; i < spec.enum_count; ++i) {
        const EnumEntry& e = spec.enums[i];
        PyObject* type = e.build();
        if (!type) {
            PyShlErr_TypeInitializationInternalError(-1013, e.full_name);
            Py_DECREF(m);
            return nullptr;
        }
        if (PyModule_AddObject(m, e.name, type) < 0) {
            PyShlErr_TypeInitializationInternalError(-1014, module_name, e.full_name);
            Py_DECREF(type);
            Py_DECREF(m);
            return nullptr;
        }
    }
    for (int i = 0; i < spec.class_count; ++i) {
        const ClassEntry& c = spec.classes[i];
        PyTypeObject* t = c.type;
        if (!fn_register_wrapper_type(c.managed_name, t)) {
            Py_DECREF(m);
            return nullptr;
        }
        // the interface marks, then the host and castable marks
        if (c.additional && !set_interface_mark(t, PyWrpIdOwn_AdditionalInterfaces, c.additional)) {
            PyShlErr_TypeInitializationInternalError(-1017, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        if (c.implicit && !set_interface_mark(t, PyWrpIdOwn_ImplicitInterfaces, c.implicit)) {
            PyShlErr_TypeInitializationInternalError(-1018, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        if (!fn_set_obj_type_host_markattr(t)) {
            PyShlErr_TypeInitializationInternalError(-1016, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        if (!fn_set_castable_type_markattr(t, Py_None)) {
            PyShlErr_TypeInitializationInternalError(-1021, t->tp_name);
            Py_DECREF(m);
            return nullptr;
        }
        Py_INCREF(t);
        if (PyModule_AddObject(m, c.short_name, reinterpret_cast<PyObject*>(t)) < 0) {
            PyShlErr_TypeInitializationInternalError(-1014, module_name, t->tp_name);
            Py_DECREF(t);
            Py_DECREF(m);
            return nullptr;
        }
        if (c.static_fields && c.static_fields() < 0) {
            Py_DECREF(m);
            return nullptr;
        }
        fn_settle_static_type(t);
    }
    return m;
}

}  // namespace brelmo_gen
