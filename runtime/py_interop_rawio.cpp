// The raw file callbacks, through which managed code reads, writes and positions a Python binary
// file, and the buffer view through which bytes cross to the file's own methods.
//
// A file may keep what it was given (a memoryview of the view, say) after its method returns.
// So the view never lends managed or stack memory: it owns a copy, and what was read into it is
// copied out to managed memory after the call.
#include <climits>
#include <cstring>

#include "py_interop_types.h"

// ---- buffer view ---------------------------------------------------------------------------

namespace {

int wrpPye_blpt_shl_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags)
{
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(self);
    return PyBuffer_FillInfo(view, self, v->data, static_cast<Py_ssize_t>(v->length), v->readonly, flags);
}

void shl_buffer_dealloc(PyObject* self)
{
    PyMem_Free(reinterpret_cast<PyShlBufferView*>(self)->data);
    Py_TYPE(self)->tp_free(self);
}

PyBufferProcs shl_buffer_procs = {wrpPye_blpt_shl_buffer_getbuffer, nullptr};

PyTypeObject make_buffer_view_type()
{
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "brelmo.finance._kestro._interop._ShlBufferView";
    t.tp_basicsize = sizeof(PyShlBufferView);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_dealloc = shl_buffer_dealloc;
    t.tp_as_buffer = &shl_buffer_procs;
    return t;
}

}  // namespace

PyTypeObject wrpPye_tyds_ShlBufferView = make_buffer_view_type();

PyObject* fn_create_shlbuffer_view(const void* data, int64_t length, int readonly)
{
    if (length < 0 || static_cast<uint64_t>(length) > static_cast<uint64_t>(PY_SSIZE_T_MAX))
        return PyErr_Format(PyExc_SystemError, "invalid buffer length %lld", static_cast<long long>(length));
    void* copy = PyMem_Malloc(length ? static_cast<size_t>(length) : 1);
    if (!copy)
        return PyErr_NoMemory();
    if (data)
        std::memcpy(copy, data, static_cast<size_t>(length));
    else
        std::memset(copy, 0, static_cast<size_t>(length));
    PyObject* obj = PyType_GenericNew(&wrpPye_tyds_ShlBufferView, nullptr, nullptr);
    if (!obj) {
        PyMem_Free(copy);
        return nullptr;
    }
    PyShlBufferView* v = reinterpret_cast<PyShlBufferView*>(obj);
    v->data = copy;
    v->length = length;
    v->readonly = readonly ? 1 : 0;
    return obj;
}

// ---- raw file callbacks --------------------------------------------------------------------

namespace {

template <typename... A>
PyObject* call_method(PyObject* file, PyObject* name, A... args)
{
    return PyObject_CallMethodObjArgs(file, name, args..., nullptr);
}

// The count a "write" or "readinto" reported for a block of n bytes: None is 0; anything else must
// be an Int32 from 0 to n. -1 with an error set otherwise. The result is released.
int32_t reported_count(PyObject* result, int32_t n, const char* method)
{
    if (!result)
        return -1;
    int32_t count = 0;
    bool ok = result == Py_None || fn_conv_py_long_to_clr_int32(result, &count);
    Py_DECREF(result);
    if (!ok)
        return -1;
    if (count < 0 || count > n) {
        PyErr_Format(PyExc_OSError, "raw %s() returned invalid length %d (should have been between 0 and %d)", method,
                     count, n);
        return -1;
    }
    return count;
}

// A view of `count` bytes (a copy of data, or zeroed); NULL with an error set.
PyObject* block_view(const void* data, int32_t count, int readonly)
{
    if (count < 0)
        return PyErr_Format(PyExc_SystemError, "invalid byte count %d", count);
    return fn_create_shlbuffer_view(data, count, readonly);
}

int32_t write_block(PyObject* file, const void* data, int32_t count)
{
    PyObject* view = block_view(data, count, 1);
    if (!view)
        return -1;
    PyObject* r = call_method(file, PyWrpIdOwn_write, view);
    Py_DECREF(view);
    return reported_count(r, count, "write");
}

// Calls "readinto" with a view of `count` bytes and copies what the file stored to `data`.
int32_t read_block(PyObject* file, void* data, int32_t count)
{
    PyObject* view = block_view(nullptr, count, 0);
    if (!view)
        return -1;
    PyObject* r = call_method(file, PyWrpIdOwn_readinto, view);
    bool none = r == Py_None;
    int32_t n = reported_count(r, count, "readinto");
    if (n > 0)
        std::memcpy(data, reinterpret_cast<PyShlBufferView*>(view)->data, static_cast<size_t>(n));
    Py_DECREF(view);
    return none && n == 0 ? -3 : n;   // -3: the file had no bytes to give (None)
}

PyObject* int_of(int64_t v)
{
    return PyLong_FromLongLong(v);
}

// The position a "seek" or "tell" answered (released); -1 with an error set.
int64_t position_of(PyObject* result)
{
    if (!result)
        return -1;
    int64_t pos = 0;
    int ok = fn_conv_py_long_to_clr_int64(result, &pos);
    Py_DECREF(result);
    return ok ? pos : -1;
}

// Calls "seek" with the given ints; the new position, or -1 with an error set.
int64_t seek_to(PyObject* file, int64_t offset, int32_t origin)
{
    PyObject* a = int_of(offset);
    PyObject* b = a ? int_of(origin) : nullptr;
    PyObject* r = b ? call_method(file, PyWrpIdOwn_seek, a, b) : nullptr;
    Py_XDECREF(a);
    Py_XDECREF(b);
    return position_of(r);
}

// 1 when the file reports itself closed, 0 when open, -1 with the chained TypeError.
int is_closed(PyObject* file)
{
    PyObject* c = PyObject_GetAttr(file, PyWrpIdOwn_closed);
    bool value = false;
    bool ok = c && fn_conv_py_bool_to_clr_bool(c, &value);
    Py_XDECREF(c);
    if (!ok) {
        PyShlErr_ChainFormat(PyExc_TypeError, "An error occurred while checking if the stream is closed");
        return -1;
    }
    return value ? 1 : 0;
}

// Calls a method answering a bool: 1, 0, or -1 with the error.
int ask(PyObject* file, PyObject* name)
{
    PyObject* r = call_method(file, name);
    if (!r)
        return -1;
    bool value = false;
    int ok = fn_conv_py_bool_to_clr_bool(r, &value);
    Py_DECREF(r);
    return ok ? (value ? 1 : 0) : -1;
}

int32_t capability(PyObject* file, PyObject* name)
{
    int c = is_closed(file);
    if (c != 0)
        return c < 0 ? -1 : 0;
    return ask(file, name);
}

int64_t length_failure()
{
    PyShlErr_ChainFormat(PyExc_TypeError, "While calculating the length of the stream, an error occurred.");
    return -1;
}

}  // namespace

BRELMO_EXPORT int32_t fn_clbk_rawio_write(PyObject* file, const void* data, int32_t count)
{
    return write_block(file, data, count);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_write_byte(PyObject* file, int32_t value)
{
    unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    return write_block(file, &byte, 1);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_read(PyObject* file, void* data, int32_t count)
{
    int32_t n = read_block(file, data, count);
    return n == -3 ? 0 : n;
}

BRELMO_EXPORT int32_t fn_clbk_rawio_readbyte(PyObject* file)
{
    unsigned char byte = 0;
    int32_t n = read_block(file, &byte, 1);
    if (n == -3) {
        PyErr_SetString(PyExc_OSError, "no bytes are available for reading");
        return -2;
    }
    if (n < 0)
        return -2;
    return n == 0 ? -1 : byte;
}

BRELMO_EXPORT int64_t fn_clbk_rawio_seek(PyObject* file, int64_t offset, int32_t origin)
{
    return seek_to(file, offset, origin);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_flush(PyObject* file)
{
    PyObject* r = call_method(file, PyWrpIdOwn_flush);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

BRELMO_EXPORT void fn_clbk_rawio_close(PyObject* file)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* r = call_method(file, PyWrpIdOwn_close);
    if (r)
        Py_DECREF(r);
    else
        PyErr_WriteUnraisable(file);
    PyErr_Restore(type, value, tb);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_readable(PyObject* file)
{
    return capability(file, PyWrpIdOwn_readable);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_writable(PyObject* file)
{
    return capability(file, PyWrpIdOwn_writable);
}

BRELMO_EXPORT int32_t fn_clbk_rawio_seekable(PyObject* file)
{
    return capability(file, PyWrpIdOwn_seekable);
}

BRELMO_EXPORT int64_t fn_clbk_rawio_tell(PyObject* file)
{
    return position_of(call_method(file, PyWrpIdOwn_tell));
}

BRELMO_EXPORT int64_t fn_clbk_rawio_length(PyObject* file)
{
    int c = is_closed(file);
    if (c != 0)
        return c < 0 ? -1 : -3;
    int seekable = ask(file, PyWrpIdOwn_seekable);
    if (seekable < 0)
        return length_failure();
    if (!seekable)
        return -2;
    int64_t current = seek_to(file, 0, 1);
    if (current < 0 && PyErr_Occurred())
        return length_failure();
    int64_t end = seek_to(file, 0, 2);
    if (end < 0 && PyErr_Occurred())
        return length_failure();
    PyObject* back = int_of(current);
    PyObject* r = back ? call_method(file, PyWrpIdOwn_seek, back) : nullptr;
    Py_XDECREF(back);
    if (!r)
        return length_failure();
    Py_DECREF(r);
    return end;
}
