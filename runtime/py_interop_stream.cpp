// The stream wrapper: a managed Stream as a Python binary file, and the converter through which
// stream parameters accept wrappers, other managed objects and Python binary files.
#include <climits>

#include "py_interop_types.h"

using namespace brelmo_interop;

namespace {

// Counts cross to managed code as int32, so every cast of a size to int32_t below relies on the
// size having first been cut to this limit.
constexpr Py_ssize_t kChunk = INT32_MAX;   // the most one managed Read or Write moves

PyShStreamObject* as_stream(PyObject* self)
{
    return reinterpret_cast<PyShStreamObject*>(self);
}

const Stream& streams()
{
    return Stream::get_instance();
}

void* handle(PyObject* self)
{
    return clr_handle_of(self);
}

// The closed-stream check: true with ValueError raised when the wrapper was closed.
bool closed(PyObject* self)
{
    // The flag is the wrapper's own, set by close and __exit__; the managed Stream is not asked.
    if (!as_stream(self)->closed)
        return false;
    PyErr_SetString(PyExc_ValueError, "I/O operation on closed stream");
    return true;
}

// The optional size argument of read, readline and readlines: -1 when missing or None.
bool optional_size(PyObject* args, const char* name, Py_ssize_t* size)
{
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, name, 0, 1))
        return false;
    *size = -1;
    // With no argument the -1 set above stands; otherwise the converter decides, and false means
    // an error is set.
    return given == 0 || fn_conv_py_optional_to_ssize_t(args, size);
}

// One managed Read into `dst`; the count stored, or -1 with an error set.
Py_ssize_t read_once(PyObject* self, char* dst, Py_ssize_t want)
{
    // Clamping comes before the cast: a request for 3221225472 bytes asks for 2147483647, where
    // the bare cast would give a negative count. Callers must therefore expect fewer bytes than
    // they wanted.
    int32_t n = streams().call<Read>(handle(self), dst, static_cast<int32_t>(want < kChunk ? want : kChunk));
    if (PyErr_Occurred())
        return -1;
    // Callers add this count to their offset into the buffer, so a value outside 0 to want must
    // not get through.
    if (n < 0 || n > want) {
        PyErr_Format(PyExc_SystemError, "managed 'Read' returned %d for a request of %zd bytes", n, want);
        return -1;
    }
    return n;
}

// The next buffer size when `held` bytes fill it: +4096 up to 8 KiB, doubling up to 64 KiB, then
// an eighth more (at least 64 KiB), never above `cap`.
Py_ssize_t grown(Py_ssize_t held, Py_ssize_t cap)
{
    // Starting from 1024, successive sizes are 5120, 9216, 18432, 36864, 73728 and 139264; the
    // last step adds 65536 because an eighth of 73728 is only 9216.
    Py_ssize_t more = held <= 8192 ? 4096 : held <= 65536 ? held : (held / 8 > 65536 ? held / 8 : 65536);
    // Comparing with cap - more keeps held + more from overflowing near PY_SSIZE_T_MAX. The
    // difference may be negative: held 1024 with cap 1500 gives -2596, and the result is 1500.
    return held > cap - more ? cap : held + more;
}

// The bulk reader: everything up to `limit` bytes (none when negative).
PyObject* fn_stream_read_bytes_impl(PyObject* self, Py_ssize_t limit)
{
    // A bounded read allocates its whole limit at once, so filling the buffer also meets the
    // limit; only unbounded reads reach the growth step.
    Py_ssize_t size = limit < 0 ? 1024 : limit;
    PyObject* buf = PyBytes_FromStringAndSize(nullptr, size);
    Py_ssize_t held = 0;
    // A failed allocation or resize leaves buf NULL with the error set, which ends the loop and is
    // returned as it is.
    while (buf) {
        Py_ssize_t n = read_once(self, PyBytes_AS_STRING(buf) + held, size - held);
        if (n < 0) {
            Py_CLEAR(buf);
            break;
        }
        held += n;
        // Only a read of 0 bytes counts as the end of the stream; a short one just goes round
        // again. A negative limit can never equal held.
        if (n == 0 || held == limit)
            break;
        if (held == size) {
            if (size == PY_SSIZE_T_MAX) {
                PyErr_SetString(PyExc_OverflowError,
                                "unbounded read returned more bytes than a Python bytes buffer can hold");
                Py_CLEAR(buf);
                break;
            }
            size = grown(held, PY_SSIZE_T_MAX);
            // On failure _PyBytes_Resize frees the old object and sets buf to NULL, so there is
            // nothing left to release.
            if (_PyBytes_Resize(&buf, size) < 0)
                break;
        }
    }
    // A stream of 1500 bytes fills 1024, grows the buffer to 5120 and is trimmed here to 1500. The
    // result needs no check, because a failure makes buf NULL.
    if (buf && held != size)
        _PyBytes_Resize(&buf, held);
    return buf;
}

// The line reader: up to and including the next line feed, at most `limit` bytes (none when
// negative); the bytes read past the line feed are given back by seeking.
PyObject* fn_stream_read_line_impl(PyObject* self, Py_ssize_t limit)
{
    // A limit of 0 gives an empty buffer, skips the loop and returns empty bytes without touching
    // the stream.
    Py_ssize_t cap = limit < 0 ? PY_SSIZE_T_MAX : limit;
    Py_ssize_t size = cap < 1024 ? cap : 1024;
    PyObject* buf = PyBytes_FromStringAndSize(nullptr, size);
    Py_ssize_t held = 0;
    while (buf && held < cap) {
        char* data = PyBytes_AS_STRING(buf);
        Py_ssize_t n = read_once(self, data + held, size - held);
        if (n < 0) {
            Py_CLEAR(buf);
            break;
        }
        // At the end of the stream the bytes held so far are the last line, without a line feed;
        // if there are none, the result is empty bytes, which iteration takes as its end.
        if (n == 0)
            break;
        // Only the new bytes are searched, since the earlier ones are known to hold no line feed.
        char* feed = static_cast<char*>(memchr(data + held, '\n', static_cast<size_t>(n)));
        if (feed) {
            // Both values count from the start of the buffer. If the first read gives "ab\ncd",
            // the feed is at index 2, end is 3 and beyond is 2, so the stream moves back by 2 and
            // the next read starts at "c".
            Py_ssize_t end = feed - data + 1;
            Py_ssize_t beyond = held + n - end;
            held = end;
            if (beyond) {
                // Origin 1 is the current position. Without this step the next read would skip the
                // start of the following line.
                streams().call<Seek>(handle(self), -static_cast<int64_t>(beyond), 1);
                if (PyErr_Occurred())
                    Py_CLEAR(buf);
            }
            break;
        }
        held += n;
        // Once held reaches cap the buffer stays as it is and the loop condition ends the read.
        if (held == size && held < cap) {
            size = grown(held, cap);
            if (_PyBytes_Resize(&buf, size) < 0)
                break;
        }
    }
    // This also cuts off the bytes after the line feed, which were given back to the stream.
    if (buf && held != size)
        _PyBytes_Resize(&buf, held);
    return buf;
}

// Line reading moves the stream back, so it needs a seekable one.
bool require_seekable(PyObject* self)
{
    int32_t r = streams().call<CanSeek>(handle(self));
    if (PyErr_Occurred()) {
        // The failure of the CanSeek call itself is reported as a TypeError chained to the
        // original error.
        PyShlErr_ChainFormat(PyExc_TypeError, "the operation supported only for seekable inner streams. an exception "
                                              "was thrown during 'CanSeek' check");
        return false;
    }
    // Only the low byte carries the answer, so the higher bits of the int32 are masked off.
    if (!(r & 0xFF)) {
        PyErr_SetString(PyExc_TypeError,
                        "the operation supported only for seekable inner streams. the inner stream is not seekable");
        return false;
    }
    return true;
}

PyObject* none_unless_error()
{
    // The managed calls report failure through the Python error indicator, so it has to be read
    // before a result is built.
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* int_unless_error(int64_t value)
{
    return PyErr_Occurred() ? nullptr : PyLong_FromLongLong(value);
}

// ---- methods -------------------------------------------------------------------------------

PyObject* wrpPye_bltp_stream_close(PyObject* self, PyObject*)
{
    // Closing twice is allowed: the second call returns None without a managed Close.
    if (as_stream(self)->closed)
        Py_RETURN_NONE;
    streams().call<Close>(handle(self));
    // The flag is set even when Close raised, so the wrapper counts as closed and Close is not
    // tried again from here.
    as_stream(self)->closed = 1;
    return none_unless_error();
}

PyObject* wrpPye_bltp_stream_flush(PyObject* self, PyObject*)
{
    if (closed(self))
        return nullptr;
    streams().call<Flush>(handle(self));
    return none_unless_error();
}

// One body serves readable, seekable and writable; the method table picks the managed property
// through E.
template <typename E>
PyObject* capability(PyObject* self, PyObject*)
{
    if (closed(self))
        return nullptr;
    int32_t r = streams().call<E>(handle(self));
    return PyErr_Occurred() ? nullptr : PyBool_FromLong(r & 0xFF);
}

PyObject* wrpPye_bltp_stream_tell(PyObject* self, PyObject*)
{
    if (closed(self))
        return nullptr;
    return int_unless_error(streams().call<Position>(handle(self)));
}

PyObject* wrpPye_bltp_stream_seek(PyObject* self, PyObject* args)
{
    Py_ssize_t offset;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "n|i:seek", &offset, &whence))
        return nullptr;
    // The accepted values equal the managed SeekOrigin numbers (0 begin, 1 current, 2 end), so
    // whence is passed on unchanged.
    if (whence < 0 || whence > 2)
        return PyErr_Format(PyExc_ValueError, "invalid whence (%i, should be 0, 1 or 2)", whence);
    // A negative offset is refused only from the start; seek(-10, 2) is valid and means ten bytes
    // before the end.
    if (whence == 0 && offset < 0)
        return PyErr_Format(PyExc_ValueError, "negative seek value %zd", offset);
    // Parsing the offset can run Python code through __index__, so the check comes after it and
    // also sees a close made there.
    if (closed(self))
        return nullptr;
    return int_unless_error(streams().call<Seek>(handle(self), static_cast<int64_t>(offset), whence));
}

PyObject* wrpPye_bltp_stream_truncate(PyObject* self, PyObject* args)
{
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "truncate", 0, 1))
        return nullptr;
    PyObject* size_arg = given ? PyTuple_GET_ITEM(args, 0) : Py_None;
    Py_ssize_t size = 0;
    if (size_arg != Py_None && !fn_conv_py_obj_to_ssize_t(size_arg, &size))
        return nullptr;
    if (closed(self))
        return nullptr;
    // The flag tells truncate() from truncate(0): both pass size 0, but only the first, like
    // truncate(None), asks for the current position.
    int32_t at_position = size_arg == Py_None ? 1 : 0;
    return int_unless_error(streams().call<SetLength>(handle(self), at_position, static_cast<int64_t>(size)));
}

// Requests the buffer of `obj`; on failure raises TypeError with the method's texts.
bool get_buffer(PyObject* obj, Py_buffer* view, int flags, const char* what, const char* contiguous)
{
    // Whatever error the exporter raised is replaced by the caller's text, which must contain
    // exactly one %s for the type name.
    if (PyObject_GetBuffer(obj, view, flags) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, what, obj == Py_None ? "None" : Py_TYPE(obj)->tp_name);
        return false;
    }
    // Callers walk view.buf as view.len consecutive bytes. A rejected view is released here,
    // because callers release only after a true result.
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyBuffer_Release(view);
        PyErr_Format(PyExc_TypeError, contiguous, Py_TYPE(obj)->tp_name);
        return false;
    }
    return true;
}

PyObject* wrpPye_bltp_stream_write(PyObject* self, PyObject* data)
{
    if (closed(self))
        return nullptr;
    Py_buffer view;
    if (!get_buffer(data, &view, PyBUF_SIMPLE, "write argument must be bytes-like object, not '%s'",
                    "write argument must be contiguous buffer, not '%s'"))
        return nullptr;
    const char* src = static_cast<const char*>(view.buf);
    Py_ssize_t done = 0;
    // The body runs at least once, so an empty buffer still makes one managed Write of 0 bytes.
    do {
        // A buffer of 3221225472 bytes goes out as 2147483647 and then 1073741825.
        Py_ssize_t n = view.len - done < kChunk ? view.len - done : kChunk;
        streams().call<Write>(handle(self), src + done, static_cast<int32_t>(n));
        done += n;
    } while (done < view.len && !PyErr_Occurred());
    // The view is held until the last Write has returned, since src points into it, and it is
    // released on the error path too.
    PyBuffer_Release(&view);
    return PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(done);
}

PyObject* wrpPye_bltp_stream_writelines(PyObject* self, PyObject* lines)
{
    if (closed(self))
        return nullptr;
    PyObject* it = PyObject_GetIter(lines);
    if (!it)
        return nullptr;
    // PyIter_Next returns NULL both at the end and on an error; the final none_unless_error tells
    // them apart, and also covers a failed write.
    while (PyObject* line = PyIter_Next(it)) {
        PyObject* r = wrpPye_bltp_stream_write(self, line);
        Py_DECREF(line);
        if (!r)
            break;
        Py_DECREF(r);
    }
    Py_DECREF(it);
    return none_unless_error();
}

PyObject* wrpPye_bltp_stream_readline(PyObject* self, PyObject* args)
{
    Py_ssize_t size;
    // The checks run left to right, and the first to fail leaves its own error set.
    if (!optional_size(args, "readline", &size) || closed(self) || !require_seekable(self))
        return nullptr;
    return fn_stream_read_line_impl(self, size);
}

PyObject* wrpPye_bltp_stream_readlines(PyObject* self, PyObject* args)
{
    Py_ssize_t hint;
    if (!optional_size(args, "readlines", &hint) || closed(self) || !require_seekable(self))
        return nullptr;
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    if (hint <= 0) {
        // Without a positive hint, list.extend iterates the wrapper itself, so lines come from the
        // same reader until the stream ends.
        PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdOwn_extend, self, nullptr);
        if (!r)
            Py_CLEAR(list);
        Py_XDECREF(r);
        return list;
    }
    PyObject* it = PyObject_GetIter(self);
    Py_ssize_t total = 0;
    // The line that reaches the hint is kept whole: with hint 10 and lines of 6 bytes, two lines
    // are returned, 12 bytes in total.
    while (it && total < hint) {
        PyObject* line = PyIter_Next(it);
        if (!line)
            break;
        total += PyBytes_GET_SIZE(line);
        int rc = PyList_Append(list, line);
        Py_DECREF(line);
        if (rc < 0)
            break;
    }
    Py_XDECREF(it);
    // The loop also ends on a failed iterator, read or append, and the partial list is then
    // dropped.
    if (PyErr_Occurred())
        Py_CLEAR(list);
    return list;
}

PyObject* wrpPye_bltp_stream_readinto(PyObject* self, PyObject* target)
{
    if (closed(self))
        return nullptr;
    Py_buffer view;
    if (!get_buffer(target, &view, PyBUF_WRITABLE, "readinto argument must be read-write bytes-like object, not '%s'",
                    "readinto argument must be read-write contiguous buffer, not '%s'"))
        return nullptr;
    char* dst = static_cast<char*>(view.buf);
    Py_ssize_t done = 0;
    // An empty target returns 0 without a managed Read.
    while (done < view.len) {
        Py_ssize_t want = view.len - done < kChunk ? view.len - done : kChunk;
        Py_ssize_t n = read_once(self, dst + done, want);
        if (n < 0)
            break;
        done += n;
        // A short read ends the call, so a second Read happens only for targets larger than kChunk
        // whose first chunk was filled completely.
        if (n < want)
            break;
    }
    PyBuffer_Release(&view);
    return PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(done);
}

PyObject* wrpPye_bltp_stream_read(PyObject* self, PyObject* args)
{
    Py_ssize_t size;
    if (!optional_size(args, "read", &size) || closed(self))
        return nullptr;
    // Sizes that one managed Read can carry, including 0, take the single read below; "read
    // everything" and larger sizes need the loop of the bulk reader.
    if (size < 0 || size > kChunk)
        return fn_stream_read_bytes_impl(self, size);
    // One managed read: fewer bytes than asked do not mean the end of the stream.
    PyObject* buf = PyBytes_FromStringAndSize(nullptr, size);
    if (!buf)
        return nullptr;
    Py_ssize_t n = read_once(self, PyBytes_AS_STRING(buf), size);
    if (n < 0)
        Py_CLEAR(buf);
    else if (n != size)
        _PyBytes_Resize(&buf, n);
    return buf;
}

PyObject* wrpPye_bltp_stream_readall(PyObject* self, PyObject*)
{
    if (closed(self))
        return nullptr;
    return fn_stream_read_bytes_impl(self, -1);
}

PyObject* wrpPye_bltp_stream_fileno(PyObject*, PyObject*)
{
    PyErr_SetString(PyExc_ValueError, "fileno method is not supported");
    return nullptr;
}

PyObject* wrpPye_bltp_stream_isatty(PyObject* self, PyObject*)
{
    if (closed(self))
        return nullptr;
    Py_RETURN_FALSE;
}

PyObject* wrpPye_bltp_stream_exit(PyObject* self, PyObject* args)
{
    PyObject* r = wrpPye_bltp_idisposable_exit(self, args);
    // Set whether or not the exit call succeeded, as in close; r may be NULL with its error set.
    as_stream(self)->closed = 1;
    return r;
}

PyObject* wrpPye_bltp_stream_iter(PyObject* self)
{
    if (closed(self) || !require_seekable(self))
        return nullptr;
    // The wrapper is its own iterator, so all loops over it share one stream position and a new
    // loop continues where the last one stopped.
    Py_INCREF(self);
    return self;
}

PyObject* wrpPye_bltp_stream_iternext(PyObject* self)
{
    PyObject* line = fn_stream_read_line_impl(self, -1);
    // A blank line still holds its line feed and has size 1, so size 0 can only be the end. NULL
    // with no error set is how tp_iternext signals that.
    if (line && PyBytes_GET_SIZE(line) == 0)
        Py_CLEAR(line);
    return line;
}

PyObject* wrpPye_bltp_stream_closed(PyObject* self, void*)
{
    return PyBool_FromLong(as_stream(self)->closed);
}

// The same token gives the Python name and the function's suffix, so methods whose two names
// differ, such as __exit__, are written out in the table.
#define STREAM_METHOD(name, style) {#name, wrpPye_bltp_stream_##name, style, nullptr}

PyMethodDef stream_methods[] = {
    STREAM_METHOD(close, METH_NOARGS),
    STREAM_METHOD(flush, METH_NOARGS),
    {"readable", capability<CanRead>, METH_NOARGS, nullptr},
    {"seekable", capability<CanSeek>, METH_NOARGS, nullptr},
    {"writable", capability<CanWrite>, METH_NOARGS, nullptr},
    STREAM_METHOD(tell, METH_NOARGS),
    STREAM_METHOD(seek, METH_VARARGS),
    STREAM_METHOD(truncate, METH_VARARGS),
    STREAM_METHOD(write, METH_O),
    STREAM_METHOD(writelines, METH_O),
    STREAM_METHOD(readline, METH_VARARGS),
    STREAM_METHOD(readlines, METH_VARARGS),
    STREAM_METHOD(readinto, METH_O),
    STREAM_METHOD(read, METH_VARARGS),
    STREAM_METHOD(readall, METH_NOARGS),
    STREAM_METHOD(fileno, METH_NOARGS),
    STREAM_METHOD(isatty, METH_NOARGS),
    BRELMO_INTEROP_GET_TYPE,
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", wrpPye_bltp_stream_exit, METH_VARARGS, nullptr},
    BRELMO_INTEROP_CASTS(StreamKind),
};

// There is no setter, so Python code can read closed but not assign it.
PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), wrpPye_bltp_stream_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_StreamWrapper = make_wrapper_type({
    "brelmo.finance._kestro._interop._StreamWrapper", sizeof(PyShStreamObject), tp_new<StreamKind>,
    wrpPye_bltp_stream_iter, wrpPye_bltp_stream_iternext, nullptr, nullptr, stream_methods, stream_getset});

// Returns 1 on success and 0 with an error set. The cell holds kind 0 with a handle, or with NULL
// for None, and kind 2 with the Python file itself. No reference is taken on obj, so the caller
// must keep it alive while the cell is in use.
int wrpPye_conv_py_to_clr_stream(PyObject* obj, void* out)
{
    VariantArg* cell = static_cast<VariantArg*>(out);
    cell->kind = 0;
    cell->value = nullptr;
    if (obj == Py_None)
        return 1;
    if (PyObject_TypeCheck(obj, &wrpPye_tyds_StreamWrapper)) {
        cell->value = clr_handle_of(obj);
        return 1;
    }
    clr_handle h = nullptr;
    // Objects with no managed handle fall through to the Python file types below.
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &h)) {
        if (!StreamKind::usable())
            return 0;
        // The same form as _is_assignable hands over: a class handle cell.
        VariantArg candidate = {0, h};
        int32_t r = streams().call<IsAssignable>(&candidate);
        if (PyErr_Occurred())
            return 0;
        // A managed object that is not a Stream is refused at once, without trying the Python
        // types.
        if (!r) {
            PyErr_Format(PyExc_TypeError, "can't build Stream from '%s'", Py_TYPE(obj)->tp_name);
            return 0;
        }
        cell->value = h;
        return 1;
    }
    struct Candidate {
        const char* module;
        PyObject* name;
    } const candidates[] = {
        {"io", PyWrpIdOwn_RawIOBase},
        {"io", PyWrpIdOwn_BufferedIOBase},
        {"brelmo.pycore", PyWrpIdOwn_BytesAsStream},
    };
    // Binary files match here, for example io.BytesIO through BufferedIOBase; text files such as
    // io.StringIO derive from neither io base and end in the TypeError.
    for (const Candidate& c : candidates) {
        int r = PyShObject_IsInstanceOfNamed(obj, c.module, c.name);
        if (r < 0)
            return 0;
        if (r) {
            cell->kind = 2;
            cell->value = obj;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build Stream from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}
