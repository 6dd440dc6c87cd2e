// Probe functions over the interop module: the module itself, the stream argument converter and
// the collection and raw file callbacks, called as managed code calls them. Each callback probe
// returns the callback's results followed by the Python error it left pending (taken and
// cleared), or None.
#include <string>

#include "probe.h"
#include "py_interop.h"
#include "py_interop_tables.h"

extern "C" {
// C linkage lets the linker match these by name alone, so a parameter or return type that differs
// from the definition can still link and then go wrong at run time. Change a declaration here
// together with its callback.
int fn_clbk_iter_next(PyObject*, PyObject**, VariantArg*);
int32_t fn_clbk_ucol_list_length(PyObject*);
int64_t fn_clbk_ucol_list_longlength(PyObject*);
int32_t fn_clbk_ucol_remove_at(PyObject*, int32_t);
int32_t fn_clbk_ucol_clear(PyObject*);
int32_t fn_clbk_ucol_sequence_length(PyObject*);
int64_t fn_clbk_ucol_sequence_longlength(PyObject*);
PyObject* fn_clbk_ucol_get_enumerator(PyObject*);
int32_t fn_clbk_ucol_object_length(PyObject*);
PyObject** fn_clbk_ucol_create_fast_list(int32_t, PyObject**);
PyObject** fn_clbk_ucol_create_fast_longlist(int64_t, PyObject**);
int fn_clbk_ucol_get_unicode_bytes(PyObject*, PyObject**, int32_t*, const char16_t**);
int32_t fn_clbk_olist_get_item(PyObject*, int32_t, VariantArg*);
int32_t fn_clbk_olist_set_item(PyObject*, int32_t, PyObject*);
int32_t fn_clbk_olist_add(PyObject*, PyObject*);
int32_t fn_clbk_olist_insert(PyObject*, int32_t, PyObject*);
int32_t fn_clbk_olist_remove(PyObject*, PyObject*);
int32_t fn_clbk_olist_contains(PyObject*, PyObject*);
int32_t fn_clbk_olist_index_of(PyObject*, PyObject*);
void fn_clbk_olist_set_fast_item(PyObject**, int32_t, PyObject*);
int32_t fn_clbk_oseq_get_item(PyObject*, int32_t, VariantArg*);
int32_t fn_clbk_oseq_contains(PyObject*, PyObject*);
int32_t fn_clbk_oseq_index_of(PyObject*, PyObject*);
int32_t fn_clbk_rawio_write(PyObject*, const void*, int32_t);
int32_t fn_clbk_rawio_write_byte(PyObject*, int32_t);
int32_t fn_clbk_rawio_read(PyObject*, void*, int32_t);
int32_t fn_clbk_rawio_readbyte(PyObject*);
int64_t fn_clbk_rawio_seek(PyObject*, int64_t, int32_t);
int32_t fn_clbk_rawio_flush(PyObject*);
void fn_clbk_rawio_close(PyObject*);
int32_t fn_clbk_rawio_readable(PyObject*);
int32_t fn_clbk_rawio_writable(PyObject*);
int32_t fn_clbk_rawio_seekable(PyObject*);
int64_t fn_clbk_rawio_tell(PyObject*);
int64_t fn_clbk_rawio_length(PyObject*);
}

namespace {

// The pending error's value (a new reference), cleared; None when there is none.
PyObject* take_error()
{
    // Probes call this right after the callback and before they build their result: a function
    // that returns an object while an error is still pending makes Python raise SystemError
    // instead.
    if (!PyErr_Occurred())
        Py_RETURN_NONE;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The fetched value may be null or a bare message; normalizing turns it into an exception
    // instance that a test can inspect.
    PyErr_NormalizeException(&type, &value, &tb);
    // Once fetched, the traceback is separate from the value. Attaching it takes a reference of
    // its own, so the one held here is still released below.
    if (tb && value)
        PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

PyObject* interop(PyObject*, PyObject*)
{
    return wrpPye_mlit_FFFFFFFF_interop_wrappers();
}

// stream_arg(obj) -> (kind, obj itself for kind 2, else the handle as an int or None)
PyObject* stream_arg(PyObject*, PyObject* obj)
{
    // Both fields start with values that stand out, so one the converter leaves unwritten shows in
    // the answer: an untouched handle comes back as 1, not as None.
    VariantArg cell = {-1, reinterpret_cast<void*>(1)};
    if (!wrpPye_conv_py_to_clr_stream(obj, &cell))
        return nullptr;
    if (cell.kind == 2)
        return Py_BuildValue("(iO)", cell.kind, static_cast<PyObject*>(cell.value));
    if (!cell.value)
        return Py_BuildValue("(iO)", cell.kind, Py_None);
    // "N" hands the new int over to the tuple, while the "O" cases above add a reference to an
    // object owned elsewhere.
    return Py_BuildValue("(iN)", cell.kind, PyLong_FromVoidPtr(cell.value));
}

// A null handle comes back as the int 0 here, not as None as in stream_arg.
PyObject* wrapper_handle(PyObject*, PyObject* obj)
{
    return PyLong_FromVoidPtr(clr_handle_of(obj));
}

// The cell's kind, and True when it points at `item` itself.
PyObject* cell_view(const VariantArg& cell, PyObject* item)
{
    // Compares pointers, so an equal but distinct object gives False. No reference to the item is
    // taken or released.
    return Py_BuildValue("(iO)", cell.kind, cell.value == item ? Py_True : Py_False);
}

// ---- [4] to [7] ----------------------------------------------------------------------------

PyObject* iter_next(PyObject*, PyObject* it)
{
    PyObject* item = nullptr;
    // The kind starts at -7, so the result shows whether the callback wrote the cell at all.
    VariantArg cell = {-7, nullptr};
    int r = fn_clbk_iter_next(it, &item, &cell);
    PyObject* err = take_error();
    // "O" gives the tuple its own reference to the item, which therefore outlives the release
    // below; "N" passes on the error reference from take_error.
    PyObject* out = Py_BuildValue("(iOiN)", r, item ? item : Py_None, cell.kind, err);
    Py_XDECREF(item);   // managed code releases the item once it has read the cell
    return out;
}

// count(name, obj) for the length callbacks
PyObject* length(PyObject*, PyObject* args)
{
    const char* which;
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "sO", &which, &obj))
        return nullptr;
    std::string w = which;
    // A name that matches none of the four goes to the object callback. The 32-bit results are
    // widened with their sign, so -1 stays -1.
    long long r = w == "list" ? fn_clbk_ucol_list_length(obj)
                : w == "longlist" ? fn_clbk_ucol_list_longlength(obj)
                : w == "sequence" ? fn_clbk_ucol_sequence_length(obj)
                : w == "longsequence" ? fn_clbk_ucol_sequence_longlength(obj)
                                      : fn_clbk_ucol_object_length(obj);
    return Py_BuildValue("(LN)", r, take_error());
}

PyObject* remove_at(PyObject*, PyObject* args)
{
    PyObject* obj;
    int index;
    if (!PyArg_ParseTuple(args, "Oi", &obj, &index))
        return nullptr;
    // The index goes through unchanged, negative or out of range included, so the result shows the
    // callback's own handling of it.
    int r = fn_clbk_ucol_remove_at(obj, index);
    return Py_BuildValue("(iN)", r, take_error());
}

PyObject* clear(PyObject*, PyObject* obj)
{
    int r = fn_clbk_ucol_clear(obj);
    return Py_BuildValue("(iN)", r, take_error());
}

PyObject* get_enumerator(PyObject*, PyObject* obj)
{
    PyObject* it = fn_clbk_ucol_get_enumerator(obj);
    // A null enumerator is reported as a new reference to None, because "N" consumes a reference
    // in either case.
    return Py_BuildValue("(NN)", it ? it : (Py_INCREF(Py_None), Py_None), take_error());
}

// fast_list(items, long) -> the list built through the fast-list callbacks
PyObject* fast_list(PyObject*, PyObject* args)
{
    PyObject* items;
    int long_form = 0;
    if (!PyArg_ParseTuple(args, "O!|p", &PyTuple_Type, &items, &long_form))
        return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(items);
    PyObject* list = nullptr;
    // Both forms return the slot array and hand the list itself back through the last argument;
    // they differ in the width of the count.
    PyObject** slots = long_form ? fn_clbk_ucol_create_fast_longlist(n, &list)
                                 : fn_clbk_ucol_create_fast_list(static_cast<int32_t>(n), &list);
    // Tests the list and not the slots: CPython keeps no item array for an empty list, so the slot
    // pointer may be null there, and the loop below then never uses it.
    if (!list)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items, i);
        Py_INCREF(item);   // the slot takes a new reference
        fn_clbk_olist_set_fast_item(slots, static_cast<int32_t>(i), item);
    }
    return list;
}

PyObject* unicode_bytes(PyObject*, PyObject* obj)
{
    PyObject* bytes = nullptr;
    int32_t n = -9;
    const char16_t* chars = nullptr;
    int r = fn_clbk_ucol_get_unicode_bytes(obj, &bytes, &n, &chars);
    PyObject* err = take_error();
    PyObject* text = Py_None;
    Py_INCREF(text);
    bool inside = false;
    // Only a result of 1 is taken to mean that the outputs are filled in; otherwise the text stays
    // None and n shows -9 if the callback left it alone.
    if (r == 1) {
        Py_DECREF(text);
        // n counts UTF-16 units, so 3 units are 6 bytes. Decoding copies them, so the text does
        // not depend on the bytes object released below. An unpaired surrogate fails under
        // "strict", and the null text then makes the whole probe raise.
        text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(chars), 2 * n, "strict", nullptr);
        // True when the units start two bytes into the bytes object itself, just past the byte
        // order mark that Python's UTF-16 encoding puts first, and so are not a separate copy.
        inside = reinterpret_cast<const char*>(chars) == PyBytes_AS_STRING(bytes) + 2;
    }
    PyObject* out = Py_BuildValue("(iiNON)", r, n, text, inside ? Py_True : Py_False, err);
    Py_XDECREF(bytes);   // managed code releases it after copying the units
    return out;
}

PyObject* olist_get_item(PyObject*, PyObject* args)
{
    PyObject* list;
    int index;
    if (!PyArg_ParseTuple(args, "Oi", &list, &index))
        return nullptr;
    VariantArg cell = {-7, nullptr};
    int r = fn_clbk_olist_get_item(list, index, &cell);
    PyObject* err = take_error();
    // Reads the same slot again, as a borrowed reference, to compare it with the pointer in the
    // cell. The callback's error has been taken by now, so the two cannot mix.
    PyObject* item = r == 0 ? PyList_GetItem(list, index) : nullptr;
    // Success gives a nested pair, such as (0, (kind, True), None). On failure the middle is the
    // one-element tuple (kind,), which is (-7,) if the cell was not written.
    return Py_BuildValue("(iNN)", r, item ? cell_view(cell, item) : Py_BuildValue("(i)", cell.kind), err);
}

// item_call(name, target, item[, index]): the item-consuming callbacks; the probe passes a new
// reference to the item, as managed code does.
PyObject* item_call(PyObject*, PyObject* args)
{
    const char* which;
    PyObject *target, *item;
    int index = 0;
    if (!PyArg_ParseTuple(args, "sOO|i", &which, &target, &item, &index))
        return nullptr;
    // The callback uses up this reference; without it, the callback would release the one that
    // belongs to the caller's argument tuple.
    Py_INCREF(item);
    std::string w = which;
    // Only set_item and insert use the index, which is 0 when omitted. A name not listed goes to
    // the sequence index_of callback.
    int r = w == "set_item" ? fn_clbk_olist_set_item(target, index, item)
          : w == "add" ? fn_clbk_olist_add(target, item)
          : w == "insert" ? fn_clbk_olist_insert(target, index, item)
          : w == "remove" ? fn_clbk_olist_remove(target, item)
          : w == "contains" ? fn_clbk_olist_contains(target, item)
          : w == "index_of" ? fn_clbk_olist_index_of(target, item)
          : w == "seq_contains" ? fn_clbk_oseq_contains(target, item)
                                : fn_clbk_oseq_index_of(target, item);
    return Py_BuildValue("(iN)", r, take_error());
}

PyObject* oseq_get_item(PyObject*, PyObject* args)
{
    PyObject* seq;
    int index;
    if (!PyArg_ParseTuple(args, "Oi", &seq, &index))
        return nullptr;
    VariantArg cell = {-7, nullptr};
    int r = fn_clbk_oseq_get_item(seq, index, &cell);
    PyObject* err = take_error();
    // The item is still alive here (kept for managed code during a marked call, otherwise by the
    // caller's list or tuple): return it, so the test can see it.
    PyObject* item = r == 0 && cell.kind != 1 ? static_cast<PyObject*>(cell.value) : Py_None;
    // "O" gives the result its own reference, so the item stays valid after an enclosing managed
    // call ends and drops what it kept. After a failure or for kind 1, the cell's value is not
    // treated as an object and None is returned.
    return Py_BuildValue("(iiON)", r, cell.kind, item, err);
}

// in_managed_call(fn, *args): runs fn while a call into managed code is marked, as a callback
// that runs during one; items kept for managed code are released when it ends.
PyObject* in_managed_call(PyObject*, PyObject* args)
{
    // Called with no arguments, this sets IndexError and returns null, which leads to the null
    // return below. The reference is borrowed from args.
    PyObject* fn = PyTuple_GetItem(args, 0);
    PyObject* rest = fn ? PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)) : nullptr;
    if (!rest)
        return nullptr;
    PyObject* r;
    {
        // The mark lasts until the closing brace, so probes that fn calls, such as oseq_get_item,
        // run inside it. The result is declared outside the block because it must outlive the
        // scope; it holds its own reference.
        brelmo_interop::ManagedCall scope;
        r = PyObject_Call(fn, rest, nullptr);
    }
    Py_DECREF(rest);
    return r;
}

// ---- [8] raw file callbacks ----------------------------------------------------------------

PyObject* rawio(PyObject*, PyObject* args)
{
    const char* which;
    PyObject* file;
    PyObject* arg = nullptr;
    long long a = 0;
    int b = 0;
    // The optional arguments are positional, so a call that needs a number must fill the arg place
    // first: rawio("seek", f, None, 10, 0) passes 10 and 0 to the callback, and
    // rawio("write_byte", f, None, 65) writes 65.
    if (!PyArg_ParseTuple(args, "sO|OLi", &which, &file, &arg, &a, &b))
        return nullptr;
    std::string w = which;
    long long r = 0;
    if (w == "write") {
        Py_buffer view;
        // An object without a plain byte buffer raises here directly, instead of being reported in
        // the result tuple. The view keeps the memory in place until it is released after the
        // callback.
        if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) < 0)
            return nullptr;
        r = fn_clbk_rawio_write(file, view.buf, static_cast<int32_t>(view.len));
        PyBuffer_Release(&view);
    } else if (w == "read") {
        // arg: a writable buffer standing for managed memory
        Py_buffer view;
        // A read-only object such as bytes is refused. With bytearray(8) the callback is offered 8
        // bytes and writes straight into the caller's object, where the test finds the data.
        if (PyObject_GetBuffer(arg, &view, PyBUF_WRITABLE) < 0)
            return nullptr;
        r = fn_clbk_rawio_read(file, view.buf, static_cast<int32_t>(view.len));
        PyBuffer_Release(&view);
    } else if (w == "write_byte") {
        r = fn_clbk_rawio_write_byte(file, static_cast<int32_t>(a));
    } else if (w == "readbyte") {
        r = fn_clbk_rawio_readbyte(file);
    } else if (w == "seek") {
        r = fn_clbk_rawio_seek(file, a, b);
    } else if (w == "flush") {
        r = fn_clbk_rawio_flush(file);
    } else if (w == "close") {
        // Close returns nothing, so r stays 0 and the error slot is the only outcome to look at.
        fn_clbk_rawio_close(file);
    } else if (w == "close_with_error") {
        // Enters the callback with an error already pending; the last element of the result then
        // shows which error, if any, is pending after close.
        PyErr_SetString(PyExc_KeyError, "pending before close");
        fn_clbk_rawio_close(file);
    } else if (w == "readable") {
        r = fn_clbk_rawio_readable(file);
    } else if (w == "writable") {
        r = fn_clbk_rawio_writable(file);
    } else if (w == "seekable") {
        r = fn_clbk_rawio_seekable(file);
    } else if (w == "tell") {
        r = fn_clbk_rawio_tell(file);
    } else if (w == "length") {
        r = fn_clbk_rawio_length(file);
    }
    // r is 64 bits wide, so large seek, tell and length results are not cut. A name that matches
    // no branch calls nothing and gives (0, None).
    return Py_BuildValue("(LN)", r, take_error());
}

// The flag must fit how each function reads its second parameter: METH_O passes the object itself,
// METH_VARARGS a tuple. There is no null end entry because ProbeFunctions takes the array's size
// and copies each element, so an end entry would land in the middle of the shared list.
const PyMethodDef kFunctions[] = {
    {"interop", interop, METH_NOARGS, nullptr},
    {"stream_arg", stream_arg, METH_O, nullptr},
    {"wrapper_handle", wrapper_handle, METH_O, nullptr},
    {"iter_next", iter_next, METH_O, nullptr},
    {"length", length, METH_VARARGS, nullptr},
    {"remove_at", remove_at, METH_VARARGS, nullptr},
    {"clear", clear, METH_O, nullptr},
    {"get_enumerator", get_enumerator, METH_O, nullptr},
    {"fast_list", fast_list, METH_VARARGS, nullptr},
    {"unicode_bytes", unicode_bytes, METH_O, nullptr},
    {"olist_get_item", olist_get_item, METH_VARARGS, nullptr},
    {"item_call", item_call, METH_VARARGS, nullptr},
    {"oseq_get_item", oseq_get_item, METH_VARARGS, nullptr},
    {"in_managed_call", in_managed_call, METH_VARARGS, nullptr},
    {"rawio", rawio, METH_VARARGS, nullptr},
};
// The constructor runs during static initialization and appends the table to functions(). The
// order among source files is not fixed, so functions() has to work from its very first call.
probe::ProbeFunctions registration(kFunctions);

}  // namespace
