// The callbacks through which managed code reads and changes Python lists, reads Python
// sequences and iterators: the iterator, collection, Python-list and Python-sequence tables.
// Items that managed code hands in are new references that the callback consumes on every path;
// items handed out through out pointers are new references that managed code releases.
#include <climits>
#include <vector>

#include "py_interop_types.h"

using namespace brelmo_interop;

// ---- calls into managed code and the items kept for them -----------------------------------

namespace {

int g_call_depth = 0;
std::vector<PyObject*>* g_held = nullptr;   // made on first use, never destroyed

void release_held()
{
    if (!g_held || g_held->empty())
        return;
    // Releasing may run Python code that holds items of its own: take the list first.
    std::vector<PyObject*> items;
    items.swap(*g_held);
    for (PyObject* item : items)
        Py_DECREF(item);
}

}  // namespace

namespace brelmo_interop {

ManagedCall::ManagedCall()
{
    ++g_call_depth;
}

ManagedCall::~ManagedCall()
{
    if (--g_call_depth == 0)
        release_held();
}

}  // namespace brelmo_interop

bool fn_hold_callback_item(PyObject* item)
{
    if (g_call_depth == 0) {
        // No marked call is running: the caller reads an exact list or tuple it holds, which keeps
        // the item alive without this reference.
        Py_DECREF(item);
        return true;
    }
    bool held = fn_without_cxx_exception([item] {
        if (!g_held)
            g_held = new std::vector<PyObject*>();
        g_held->push_back(item);
        return true;
    }, false);
    if (!held)
        Py_DECREF(item);
    return held;
}

namespace {

// Calls a method of obj by its interned name with the given arguments; a new reference or NULL.
template <typename... A>
PyObject* call_method(PyObject* obj, PyObject* name, A... args)
{
    return PyObject_CallMethodObjArgs(obj, name, args..., nullptr);
}

bool pending(PyObject* type)
{
    return PyErr_ExceptionMatches(type) != 0;
}

// -1, or -2 when the pending error is an IndexError.
int item_failure()
{
    return pending(PyExc_IndexError) ? -2 : -1;
}

int32_t int32_length(Py_ssize_t n)
{
    if (n > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s too big to convert to '%s'", "length", "Int32");
        return -1;
    }
    return static_cast<int32_t>(n);
}

// Status of an index search whose value came from Python: the index, -1 when not found, -2 on
// any other failure (an index that does not fit 32 bits included).
int32_t index_result(Py_ssize_t i)
{
    if (i > INT32_MAX || i < INT32_MIN) {
        PyErr_Format(PyExc_IndexError, i > INT32_MAX ? "%s too big to convert to '%s'" : "%s too small to convert to '%s'",
                     "index", "Int32");
        return -2;
    }
    return static_cast<int32_t>(i);
}

// Linear search of a sequence for item: the index, -1 when not found; -2 with an error set.
// `size_each_time` asks the size again before every fetch.
Py_ssize_t sequence_find(PyObject* seq, PyObject* item, bool size_each_time)
{
    Py_ssize_t size = PySequence_Size(seq);
    if (size < 0)
        return -2;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* x = PySequence_GetItem(seq, i);
        if (!x) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_IndexError, "item is null");
            return -2;
        }
        int eq = PyObject_RichCompareBool(x, item, Py_EQ);
        Py_DECREF(x);
        if (eq < 0)
            return -2;
        if (eq)
            return i;
        if (size_each_time && (size = PySequence_Size(seq)) < 0)
            return -2;
    }
    return -1;
}

}  // namespace

// ---- [4] iterator --------------------------------------------------------------------------

BRELMO_EXPORT int fn_clbk_iter_next(PyObject* iterator, PyObject** out_item, VariantArg* cell)
{
    PyObject* item = PyIter_Next(iterator);
    if (PyErr_Occurred()) {
        Py_XDECREF(item);
        return 2;
    }
    if (!item)
        return 1;
    if (!fn_conv_py_variant_to_clr_variant(item, cell)) {
        Py_DECREF(item);
        return 2;
    }
    *out_item = item;
    return 0;
}

// ---- [5] collections -----------------------------------------------------------------------

BRELMO_EXPORT int32_t fn_clbk_ucol_list_length(PyObject* list)
{
    Py_ssize_t n = PyList_Size(list);
    return n < 0 ? -1 : int32_length(n);
}

BRELMO_EXPORT int64_t fn_clbk_ucol_list_longlength(PyObject* list)
{
    return PyList_Size(list);
}

BRELMO_EXPORT int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index)
{
    PyObject* i = PyLong_FromLong(index);
    PyObject* popped = i ? call_method(obj, PyWrpIdOwn_pop, i) : nullptr;
    Py_XDECREF(i);
    if (!popped)
        return item_failure();
    Py_DECREF(popped);
    return 0;
}

BRELMO_EXPORT int32_t fn_clbk_ucol_clear(PyObject* obj)
{
    PyObject* r = call_method(obj, PyWrpIdOwn_clear);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

BRELMO_EXPORT int32_t fn_clbk_ucol_sequence_length(PyObject* seq)
{
    Py_ssize_t n = PySequence_Size(seq);
    return n < 0 ? -1 : int32_length(n);
}

BRELMO_EXPORT int64_t fn_clbk_ucol_sequence_longlength(PyObject* seq)
{
    return PySequence_Size(seq);
}

BRELMO_EXPORT PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj)
{
    PyObject* it = PyObject_GetIter(obj);
    if (!it && PyErr_Occurred())
        return nullptr;
    iternextfunc next = it ? Py_TYPE(it)->tp_iternext : nullptr;
    if (!next || next == &_PyObject_NextNotImplemented) {
        Py_XDECREF(it);
        PyErr_Format(PyExc_TypeError, "No iterator in '%s'", Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    return it;
}

BRELMO_EXPORT int32_t fn_clbk_ucol_object_length(PyObject* obj)
{
    Py_ssize_t n = PyObject_Size(obj);
    return n < 0 ? -1 : int32_length(n);
}

BRELMO_EXPORT PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** out_list)
{
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    *out_list = list;
    return list ? reinterpret_cast<PyListObject*>(list)->ob_item : nullptr;
}

BRELMO_EXPORT PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** out_list)
{
    return fn_clbk_ucol_create_fast_longlist(count, out_list);
}

BRELMO_EXPORT int fn_clbk_ucol_get_unicode_bytes(PyObject* obj, PyObject** out_bytes, int32_t* out_length,
                                                 const char16_t** out_chars)
{
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    if (PyUnicode_READY(obj) < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    PyObject* bytes = PyUnicode_AsUTF16String(obj);
    if (!bytes) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "cannot convert unicode object to byte string");
        return 0;
    }
    if (!PyBytes_Check(bytes)) {
        PyErr_Format(PyExc_TypeError, "converted string must be bytes-like object, not '%s'", Py_TYPE(bytes)->tp_name);
        Py_DECREF(bytes);
        return 0;
    }
    Py_ssize_t units = (PyBytes_GET_SIZE(bytes) - 2) / 2;
    if (units > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s too big to convert to '%s'", "length", "Int32");
        Py_DECREF(bytes);
        return 0;
    }
    *out_length = static_cast<int32_t>(units);
    *out_chars = reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(bytes) + 2);
    *out_bytes = bytes;
    return 1;
}

// ---- [6] Python lists ----------------------------------------------------------------------

BRELMO_EXPORT int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* cell)
{
    PyObject* item = PyList_GetItem(list, index);
    if (!item)
        return item_failure();
    // Classifying the item may run Python code (an isinstance check reads __class__) that takes
    // it out of the list, and the cell points at it afterwards: own it, and keep it for managed
    // code as the sequence callback does.
    Py_INCREF(item);
    if (!fn_conv_py_variant_to_clr_variant(item, cell)) {
        Py_DECREF(item);
        return -1;
    }
    return fn_hold_callback_item(item) ? 0 : -1;
}

BRELMO_EXPORT int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* item)
{
    return PyList_SetItem(list, index, item) < 0 ? item_failure() : 0;
}

BRELMO_EXPORT int32_t fn_clbk_olist_add(PyObject* list, PyObject* item)
{
    int rc = PyList_Append(list, item);
    Py_XDECREF(item);
    return rc < 0 ? -1 : int32_length(PyList_GET_SIZE(list));
}

BRELMO_EXPORT int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* item)
{
    int rc = PyList_Insert(list, index, item);
    Py_XDECREF(item);
    return rc < 0 ? item_failure() : 0;
}

BRELMO_EXPORT int32_t fn_clbk_olist_remove(PyObject* list, PyObject* item)
{
    PyObject* r = call_method(list, PyWrpIdOwn_remove, item);
    Py_XDECREF(item);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

namespace {

// The list's own "index" for item, which is released: the index, or null with found = false
// when the ValueError of a missing item was cleared; null with an error set on failure.
PyObject* list_index(PyObject* list, PyObject* item, bool* missing)
{
    PyObject* r = call_method(list, PyWrpIdOwn_index, item);
    Py_XDECREF(item);
    *missing = !r && pending(PyExc_ValueError);
    if (*missing)
        PyErr_Clear();
    return r;
}

}  // namespace

BRELMO_EXPORT int32_t fn_clbk_olist_contains(PyObject* list, PyObject* item)
{
    bool missing = false;
    PyObject* r = list_index(list, item, &missing);
    Py_XDECREF(r);
    return r ? 1 : missing ? 0 : -1;
}

BRELMO_EXPORT int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* item)
{
    bool missing = false;
    PyObject* r = list_index(list, item, &missing);
    if (!r)
        return missing ? -1 : -2;
    Py_ssize_t i = 0;
    int ok = fn_conv_py_obj_to_ssize_t(r, &i);
    Py_DECREF(r);
    return ok ? index_result(i) : -2;
}

BRELMO_EXPORT void fn_clbk_olist_set_fast_item(PyObject** slots, int32_t index, PyObject* item)
{
    slots[index] = item;
}

BRELMO_EXPORT PyObject* fn_clbk_olist_write_clr_ilist(clr_handle h)
{
    return fn_py_clr_type_generic_new(h, &wrpPye_tyds_IListWrapper);
}

BRELMO_EXPORT PyObject* fn_clbk_olist_write_clr_arrlist(clr_handle h)
{
    return fn_py_clr_type_generic_new(h, &wrpPye_tyds_ArrListWrapper);
}

BRELMO_EXPORT PyObject* fn_clbk_olist_write_clr_array(clr_handle h)
{
    return fn_py_clr_type_generic_new(h, &wrpPye_tyds_ArrayWrapper);
}

// ---- [7] other Python sequences ------------------------------------------------------------

BRELMO_EXPORT int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* cell)
{
    PyObject* item = PySequence_GetItem(seq, index);
    if (!item)
        return item_failure();
    if (!fn_conv_py_variant_to_clr_variant(item, cell)) {
        Py_DECREF(item);
        return -1;
    }
    // The cell points at the item (or at the handle the item owns): keep it for managed code.
    return fn_hold_callback_item(item) ? 0 : -1;
}

BRELMO_EXPORT int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* item)
{
    Py_ssize_t i = sequence_find(seq, item, true);
    Py_XDECREF(item);
    return i >= 0 ? 1 : i == -1 ? 0 : -1;
}

BRELMO_EXPORT int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* item)
{
    Py_ssize_t i = sequence_find(seq, item, false);
    Py_XDECREF(item);
    return i >= 0 ? index_result(i) : static_cast<int32_t>(i);
}
