// brelmo.pycore: `BytesAsStream`, an in-memory binary file of the family. It has the methods of
// a binary file but on purpose derives from nothing in `io`.
#include "family_version.h"

#include <climits>

namespace {

const family::Sibling kSibling = {"brelmo.pycore", "PYCORE", "brelmo.pycore._ModuleVersionType", "brelmo.pycore._ShortVersionType"};

// An all-zero object is a valid, open, empty stream, so an instance whose __init__ never ran is
// usable too. The code keeps `size` <= `capacity` and `pos` >= 0. Bytes of the block past `size`
// are leftovers and must not be shown to a reader.
struct StreamObject {
    PyObject_HEAD
    char* data;          // PyMem block of `capacity` bytes, or NULL
    Py_ssize_t size;     // bytes held
    Py_ssize_t capacity;
    Py_ssize_t pos;      // may lie past `size`: a later write pads with zeros
    int closed;
};

PyTypeObject stream_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

inline StreamObject* as_stream(PyObject* self)
{
    return reinterpret_cast<StreamObject*>(self);
}

// On a closed stream the ValueError is already set, so the caller only has to return NULL, after
// releasing any buffer it holds.
bool check_open(StreamObject* s)
{
    if (s->closed) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
        return false;
    }
    return true;
}

// Leaves `data` NULL with both sizes 0, so a later reserve() can start afresh. `pos` is not
// touched here; stream_close resets it.
void release_data(StreamObject* s)
{
    PyMem_Free(s->data);
    s->data = nullptr;
    s->size = 0;
    s->capacity = 0;
}

// Makes room for `needed` bytes.
bool reserve(StreamObject* s, Py_ssize_t needed)
{
    if (needed <= s->capacity)
        return true;
    // Capacity starts at 64 and doubles: with 64 held and 200 needed it goes 128, 256. Once
    // doubling could overflow, the exact need is taken instead.
    Py_ssize_t cap = s->capacity < 64 ? 64 : s->capacity;
    while (cap < needed)
        cap = cap > PY_SSIZE_T_MAX / 2 ? needed : cap * 2;
    char* p = static_cast<char*>(PyMem_Realloc(s->data, static_cast<size_t>(cap)));
    // A failed realloc leaves the old block valid, so `data` and `capacity` change only after this
    // test and the stream keeps its contents.
    if (!p) {
        PyErr_NoMemory();
        return false;
    }
    s->data = p;
    s->capacity = cap;
    return true;
}

// Replaces the contents by a copy of `obj`'s bytes (None: empty) and rewinds.
bool set_contents(StreamObject* s, PyObject* obj)
{
    Py_buffer view;
    // None has no buffer to ask for; a zero length sends it down the same path as empty input.
    if (obj == Py_None) {
        view.buf = nullptr;
        view.len = 0;
    } else if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) {
        return false;
    }
    bool ok = true;
    // The old contents are dropped before room is made, so a failed allocation leaves an empty
    // stream. The block itself is kept for reuse.
    s->size = 0;
    s->pos = 0;
    if (view.len > 0) {
        ok = reserve(s, view.len);
        if (ok) {
            std::memcpy(s->data, view.buf, static_cast<size_t>(view.len));
            s->size = view.len;
        }
    }
    // For None no buffer was acquired, and the rest of `view` is uninitialised.
    if (obj != Py_None)
        PyBuffer_Release(&view);
    return ok;
}

// Reads a size argument: an integer, or None (`none_value`).
bool size_argument(PyObject* arg, Py_ssize_t none_value, Py_ssize_t* out)
{
    if (!arg || arg == Py_None) {
        *out = none_value;
        return true;
    }
    if (!PyIndex_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", Py_TYPE(arg)->tp_name);
        return false;
    }
    // Naming OverflowError makes a too large integer raise; with NULL it would be clipped
    // silently. Negative numbers pass through, and the caller decides what they mean.
    Py_ssize_t n = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    // -1 is both a legal value and the error mark, so only a pending exception tells them apart.
    if (n == -1 && PyErr_Occurred())
        return false;
    *out = n;
    return true;
}

int stream_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"initial", nullptr};
    PyObject* initial = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:BytesAsStream", const_cast<char**>(keywords), &initial))
        return -1;
    StreamObject* s = as_stream(self);
    // Calling __init__ again on a closed stream opens it again with the new contents.
    s->closed = 0;
    return set_contents(s, initial) ? 0 : -1;
}

void stream_dealloc(PyObject* self)
{
    release_data(as_stream(self));
    Py_TYPE(self)->tp_free(self);
}

PyObject* stream_read(PyObject* self, PyObject* args)
{
    StreamObject* s = as_stream(self);
    PyObject* arg = nullptr;
    if (!PyArg_ParseTuple(args, "|O:read", &arg))
        return nullptr;
    Py_ssize_t n;
    if (!check_open(s) || !size_argument(arg, -1, &n))
        return nullptr;
    // Measured after the argument is converted, because an __index__ method can run Python code
    // that changes this stream. With size 10 and position 7, read(5) returns 3 bytes; at position
    // 12 nothing is left and the position stays 12.
    Py_ssize_t left = s->size > s->pos ? s->size - s->pos : 0;
    if (n < 0 || n > left)
        n = left;
    PyObject* result = PyBytes_FromStringAndSize(n ? s->data + s->pos : nullptr, n);
    // The position moves only once the bytes object exists, so a failed read skips nothing.
    if (result)
        s->pos += n;
    return result;
}

PyObject* stream_readinto(PyObject* self, PyObject* args)
{
    StreamObject* s = as_stream(self);
    Py_buffer view;
    // `w*` accepts only writable buffers and holds the export until PyBuffer_Release, which each
    // later exit must call.
    if (!PyArg_ParseTuple(args, "w*:readinto", &view))
        return nullptr;
    if (!check_open(s)) {
        PyBuffer_Release(&view);
        return nullptr;
    }
    Py_ssize_t left = s->size > s->pos ? s->size - s->pos : 0;
    Py_ssize_t n = view.len < left ? view.len : left;
    if (n > 0)
        std::memcpy(view.buf, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(n);
}

PyObject* stream_write(PyObject* self, PyObject* args)
{
    StreamObject* s = as_stream(self);
    Py_buffer view;
    if (!PyArg_ParseTuple(args, "y*:write", &view))
        return nullptr;
    if (!check_open(s)) {
        PyBuffer_Release(&view);
        return nullptr;
    }
    Py_ssize_t n = view.len;
    // An empty write changes nothing: even with the position past the end, no padding is added.
    if (n > 0) {
        // Compared by subtraction, since `pos + n` itself could overflow.
        if (s->pos > PY_SSIZE_T_MAX - n) {
            PyBuffer_Release(&view);
            PyErr_SetString(PyExc_OverflowError, "new position too large");
            return nullptr;
        }
        Py_ssize_t end = s->pos + n;
        // Room is made before anything is changed, so a failure leaves contents and position as
        // they were.
        if (!reserve(s, end)) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        // With size 3 and position 5, bytes 3 and 4 are zeroed before the new data lands at 5.
        // This also wipes old bytes that truncate left in the block.
        if (s->pos > s->size)
            std::memset(s->data + s->size, 0, static_cast<size_t>(s->pos - s->size));
        std::memcpy(s->data + s->pos, view.buf, static_cast<size_t>(n));
        s->pos = end;
        // Overwriting in the middle keeps the length: 3 bytes written at position 2 of 10 leave
        // size 10.
        if (end > s->size)
            s->size = end;
    }
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(n);
}

PyObject* stream_seek(PyObject* self, PyObject* args)
{
    StreamObject* s = as_stream(self);
    Py_ssize_t offset;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "n|i:seek", &offset, &whence))
        return nullptr;
    if (!check_open(s))
        return nullptr;
    Py_ssize_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = s->pos; break;
    case 2: base = s->size; break;
    default:
        PyErr_Format(PyExc_ValueError, "invalid whence (%d, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    // Only a positive offset can overflow, because `base` is never negative.
    if (offset > 0 && base > PY_SSIZE_T_MAX - offset) {
        PyErr_SetString(PyExc_OverflowError, "new position too large");
        return nullptr;
    }
    Py_ssize_t target = base + offset;
    if (target < 0) {
        PyErr_Format(PyExc_ValueError, "negative seek value %zd", target);
        return nullptr;
    }
    // A target past the end is accepted and allocates nothing; the gap is filled by the next
    // non-empty write.
    s->pos = target;
    return PyLong_FromSsize_t(target);
}

PyObject* stream_tell(PyObject* self, PyObject*)
{
    StreamObject* s = as_stream(self);
    if (!check_open(s))
        return nullptr;
    return PyLong_FromSsize_t(s->pos);
}

PyObject* stream_flush(PyObject* self, PyObject*)
{
    if (!check_open(as_stream(self)))
        return nullptr;
    Py_RETURN_NONE;
}

// Closing twice is allowed, as for the files of `io`.
PyObject* stream_close(PyObject* self, PyObject*)
{
    StreamObject* s = as_stream(self);
    s->closed = 1;
    release_data(s);
    s->pos = 0;
    Py_RETURN_NONE;
}

// Serves readable, writable and seekable alike, which differ only in name.
PyObject* stream_true_while_open(PyObject* self, PyObject*)
{
    if (!check_open(as_stream(self)))
        return nullptr;
    Py_RETURN_TRUE;
}

PyObject* stream_getvalue(PyObject* self, PyObject*)
{
    StreamObject* s = as_stream(self);
    if (!check_open(s))
        return nullptr;
    // Copies the whole contents whatever the position, and does not move it.
    return PyBytes_FromStringAndSize(s->size ? s->data : nullptr, s->size);
}

// Cuts the contents at `size` (default: the position); never extends. The position stays.
PyObject* stream_truncate(PyObject* self, PyObject* args)
{
    StreamObject* s = as_stream(self);
    PyObject* arg = nullptr;
    if (!PyArg_ParseTuple(args, "|O:truncate", &arg))
        return nullptr;
    Py_ssize_t n;
    if (!check_open(s) || !size_argument(arg, s->pos, &n))
        return nullptr;
    if (n < 0) {
        PyErr_Format(PyExc_ValueError, "negative size value %zd", n);
        return nullptr;
    }
    // Only the length shrinks; the block keeps its capacity. For size 10, truncate(20) returns 20
    // but the size stays 10.
    if (n < s->size)
        s->size = n;
    return PyLong_FromSsize_t(n);
}

// Does not call check_open, so the attribute can be read on a closed stream.
PyObject* stream_get_closed(PyObject* self, void*)
{
    return PyBool_FromLong(as_stream(self)->closed);
}

PyMethodDef stream_methods[] = {
    {"read", stream_read, METH_VARARGS, "read(size=-1) -> bytes"},
    {"readinto", stream_readinto, METH_VARARGS, "readinto(b) -> number of bytes read"},
    {"write", stream_write, METH_VARARGS, "write(b) -> number of bytes written"},
    {"seek", stream_seek, METH_VARARGS, "seek(offset, whence=0) -> new position"},
    {"tell", stream_tell, METH_NOARGS, "tell() -> current position"},
    {"flush", stream_flush, METH_NOARGS, "flush() -> None"},
    {"close", stream_close, METH_NOARGS, "close() -> None"},
    {"readable", stream_true_while_open, METH_NOARGS, "readable() -> True"},
    {"writable", stream_true_while_open, METH_NOARGS, "writable() -> True"},
    {"seekable", stream_true_while_open, METH_NOARGS, "seekable() -> True"},
    {"getvalue", stream_getvalue, METH_NOARGS, "getvalue() -> bytes"},
    {"truncate", stream_truncate, METH_VARARGS, "truncate(size=None) -> new size"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), stream_get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void fill_stream_type()
{
    PyTypeObject& t = stream_type;
    // A type that is already ready must not be filled again: the assignment to `tp_flags` below
    // would erase the flags the interpreter has set.
    if (t.tp_flags & Py_TPFLAGS_READY)
        return;
    t.tp_name = "brelmo.pycore.BytesAsStream";
    t.tp_basicsize = sizeof(StreamObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "BytesAsStream(initial=b\"\")\n\nAn in-memory binary file.";
    t.tp_dealloc = stream_dealloc;
    t.tp_methods = stream_methods;
    t.tp_getset = stream_getset;
    t.tp_init = stream_init;
    // The generic allocator zero-fills the object, which gives the empty state that stream_init
    // and stream_dealloc rely on.
    t.tp_new = PyType_GenericNew;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "brelmo.pycore", "Core helpers of the family: BytesAsStream.", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

BRELMO_SIBLING_INIT PyInit_pycore()
{
    if (family::refused(kSibling))
        return nullptr;
    fill_stream_type();
    PyObject* m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    // On failure, dropping the only reference held here frees the half-built module.
    if (family::add_version_attributes(kSibling, m) < 0 || family::add_type(kSibling, m, "BytesAsStream", &stream_type) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
