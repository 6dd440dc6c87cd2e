// Strings and bytes across the boundary: the string cell filled from a str's own storage, the
// builders managed code calls to make Python strs, bytearrays and native UTF-16 strings, and the
// buffer callbacks through which managed code reads bytes-like objects.
#include "py_base.h"

#include <cstring>
#include <new>
#include <string>

namespace {

bool check_builder_input(const void* data, long length)
{
    if (length < 0 || (length > 0 && !data)) {
        PyErr_Format(PyExc_SystemError, "managed code passed an invalid buffer (length %ld)", length);
        return false;
    }
    return true;
}

}  // namespace

int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* cell)
{
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(str) < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
#endif
    int kind = PyUnicode_KIND(str);
    if (kind != 1 && kind != 2 && kind != 4) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return 0;
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    if (length > 0x7FFFFFFF) {
        PyErr_SetString(PyExc_OverflowError, "str is too long to be passed to managed code");
        return 0;
    }
    cell->width = static_cast<uint32_t>(kind);
    cell->data = PyUnicode_DATA(str);
    cell->length = static_cast<uint32_t>(length);
    return 1;
}

int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* cell)
{
    if (obj == Py_None) {
        cell->length = 0xFFFFFFFFu;
        return 1;
    }
    if (PyUnicode_Check(obj))
        return fn_conv_py_string_to_clr_string_value(obj, cell);
    PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

PyObject* fn_conv_clr_string_to_py_string_value(const char* data, long length)
{
    if (!check_builder_input(data, length))
        return nullptr;
    if (length == 0)
        return PyUnicode_FromStringAndSize(nullptr, 0);
    int byteorder = -1;   // little-endian; a leading byte-order mark stays in the text
    return PyUnicode_DecodeUTF16(data, static_cast<Py_ssize_t>(length) * 2, "strict", &byteorder);
}

BRELMO_EXPORT PyObject* fn_conv_clr_string_to_py_string(const char16_t* chars, int length)
{
    return fn_conv_clr_string_to_py_string_value(reinterpret_cast<const char*>(chars), length);
}

BRELMO_EXPORT PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* chars, int length)
{
    PyObject* result = fn_conv_clr_string_to_py_string_value(reinterpret_cast<const char*>(chars), length);
    if (!result && PyErr_Occurred())
        PyErr_WriteUnraisable(PyWrpIdOwn_FormatCallbackException);
    return result;
}

BRELMO_EXPORT PyObject* fn_conv_clr_bytes_to_py_bytes(const char* data, int length)
{
    if (!check_builder_input(data, length))
        return nullptr;
    return PyByteArray_FromStringAndSize(length ? data : nullptr, length);
}

BRELMO_EXPORT void* fn_create_u16_buffer(const char16_t* chars, int length)
{
    if (!check_builder_input(chars, length))
        return nullptr;
    try {
        return length ? new std::u16string(chars, static_cast<size_t>(length)) : new std::u16string();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

// ---- buffer callbacks ----------------------------------------------------------------------

BRELMO_EXPORT int fn_get_sizeof_py_byffer()
{
    return static_cast<int>(sizeof(Py_buffer));
}

BRELMO_EXPORT void fn_create_py_byffer(Py_buffer* view)
{
    memset(view, 0, sizeof(Py_buffer));
}

int fn_read_py_buffer(PyObject* obj, Py_buffer* view, PyBytesArg* cell)
{
    if (PyObject_GetBuffer(obj, view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_BufferError, "can't get internal buffer");
        return 0;
    }
    cell->acquired = 1;
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyErr_SetString(PyExc_BufferError, "buffer is not contiguous");
        return 0;
    }
    if (view->len > 0x7FFFFFFF) {
        PyErr_SetString(PyExc_BufferError, "buffer is too long");
        return 0;
    }
    cell->length = static_cast<int32_t>(view->len);
    cell->data = view->buf;
    return 1;
}

BRELMO_EXPORT int fn_read_py_buffer_view(PyObject* obj, Py_buffer* view, PyBytesArg* cell)
{
    return fn_read_py_buffer(obj, view, cell);
}

BRELMO_EXPORT void fn_release_py_buffer(Py_buffer* view)
{
    if (view->obj)
        PyBuffer_Release(view);
}

BRELMO_EXPORT int fn_read_py_string(PyObject* str, PyStringArg* cell)
{
    if (!str || !PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", str ? Py_TYPE(str)->tp_name : "NULL");
        return 0;
    }
    return fn_conv_py_string_to_clr_string_value(str, cell);
}
