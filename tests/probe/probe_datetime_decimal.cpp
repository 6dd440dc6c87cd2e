// Probe functions for the date, time, time span and decimal conversions: each calls one converter
// or callback of the runtime directly and returns what it produced.
#include "probe.h"

#include "py_conv_datetime.h"
#include "py_conv_decimal.h"

namespace probe {
namespace {

// Marks cell words the function under test is expected to leave alone.
constexpr int64_t kUntouched = 0x5A5A5A5A5A5A5A5A;
constexpr unsigned int kUntouchedWord = 0xA5A5A5A5u;
constexpr int kNoLength = INT32_MIN;   // no length given to write_timezone

// The status of a converter as the probe's answer: false with an error set on failure. A failure
// without an error, or success with one pending, is itself reported as SystemError.
bool succeeded(int rc)
{
    if (rc == 0) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "failure reported without an error");
        return false;
    }
    if (PyErr_Occurred()) {
        PyShlErr_ChainFormat(PyExc_SystemError, "success reported with an error set (%d)", rc);
        return false;
    }
    return true;
}

PyObject* produced(PyObject* result)
{
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "null returned without an error");
    if (result && PyErr_Occurred()) {
        Py_DECREF(result);
        PyShlErr_ChainFormat(PyExc_SystemError, "object returned with an error set");
        return nullptr;
    }
    return result;
}

// ---- dates and times -------------------------------------------------------------------------

// datetime_arg(obj) -> the DateTime word of a DateTime parameter
PyObject* datetime_arg(PyObject*, PyObject* obj)
{
    int64_t word = kUntouched;
    if (!succeeded(fn_conv_py_datetime_to_clr_datetime(obj, &word)))
        return nullptr;
    return PyLong_FromLongLong(word);
}

// read_datetime(obj) / read_time(obj) -> (result, word 0, word 1)
PyObject* read_cell(PyObject* obj, int (*read)(PyObject*, int64_t*))
{
    int64_t cell[2] = {kUntouched, kUntouched};
    int rc = read(obj, cell);
    if (!succeeded(rc))
        return nullptr;
    return Py_BuildValue("(iLL)", rc, static_cast<long long>(cell[0]), static_cast<long long>(cell[1]));
}

PyObject* read_datetime(PyObject*, PyObject* obj)
{
    return read_cell(obj, fn_read_py_vers_datetime);
}

PyObject* read_time(PyObject*, PyObject* obj)
{
    return read_cell(obj, fn_read_py_vers_time);
}

// read_date(obj) / read_timedelta(obj) -> (result, word)
PyObject* read_word(PyObject* obj, int (*read)(PyObject*, int64_t*))
{
    int64_t word = kUntouched;
    int rc = read(obj, &word);
    if (!succeeded(rc))
        return nullptr;
    return Py_BuildValue("(iL)", rc, static_cast<long long>(word));
}

PyObject* read_date(PyObject*, PyObject* obj)
{
    return read_word(obj, fn_read_py_vers_date);
}

PyObject* read_timedelta(PyObject*, PyObject* obj)
{
    return read_word(obj, fn_read_py_datetimedelta);
}

// write_date_time(word0, word1) / write_date_time_offset(word0, word1) -> datetime; word 0 is
// taken modulo 2**64, so the kind bits may be given as an unsigned number.
PyObject* write_cell(PyObject* args, PyObject* (*write)(const int64_t*))
{
    unsigned long long word0;
    long long word1;
    if (!PyArg_ParseTuple(args, "KL", &word0, &word1))
        return nullptr;
    int64_t cell[2] = {static_cast<int64_t>(word0), word1};
    return produced(write(cell));
}

PyObject* write_date_time(PyObject*, PyObject* args)
{
    return write_cell(args, fn_write_py_date_time);
}

PyObject* write_date_time_offset(PyObject*, PyObject* args)
{
    return write_cell(args, fn_write_py_date_time_offset);
}

// write_timedelta(ticks) -> timedelta
PyObject* write_timedelta(PyObject*, PyObject* args)
{
    long long ticks;
    if (!PyArg_ParseTuple(args, "L", &ticks))
        return nullptr;
    return produced(fn_write_py_datetimedelta(ticks));
}

// write_timezone(name, offset[, length]) -> timezone; name: UTF-16-LE bytes or None; length
// defaults to the number of units in name, -1 for None.
PyObject* write_timezone(PyObject*, PyObject* args)
{
    PyObject* name;
    long long offset;
    int length = kNoLength;
    if (!PyArg_ParseTuple(args, "OL|i", &name, &offset, &length))
        return nullptr;
    const char16_t* units = nullptr;
    if (name != Py_None) {
        if (!PyBytes_Check(name)) {
            PyErr_SetString(PyExc_TypeError, "name must be bytes or None");
            return nullptr;
        }
        units = reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(name));
        if (length == kNoLength)
            length = static_cast<int>(PyBytes_GET_SIZE(name) / 2);
    } else if (length == kNoLength) {
        length = -1;
    }
    return produced(fn_write_py_timezone(units, length, offset));
}

// ---- decimals --------------------------------------------------------------------------------

PyObject* decimal_cell(PyObject* obj, int (*convert)(PyObject*, unsigned int*))
{
    unsigned int cell[4] = {kUntouchedWord, kUntouchedWord, kUntouchedWord, kUntouchedWord};
    if (!succeeded(convert(obj, cell)))
        return nullptr;
    return Py_BuildValue("(IIII)", cell[0], cell[1], cell[2], cell[3]);
}

// decimal_arg(obj) / read_decimal(obj) / read_decimal_tuple(obj) -> (lo, mid, hi, flags)
PyObject* decimal_arg(PyObject*, PyObject* obj)
{
    return decimal_cell(obj, fn_conv_py_decimal_to_clr_decimal);
}

PyObject* read_decimal(PyObject*, PyObject* obj)
{
    return decimal_cell(obj, fn_read_py_decimal);
}

PyObject* read_decimal_tuple(PyObject*, PyObject* obj)
{
    return decimal_cell(obj, fn_read_py_decimal_tuple);
}

// write_decimal(lo, mid, hi, flags) -> Decimal
PyObject* write_decimal(PyObject*, PyObject* args)
{
    unsigned int cell[4];
    if (!PyArg_ParseTuple(args, "IIII", &cell[0], &cell[1], &cell[2], &cell[3]))
        return nullptr;
    return produced(fn_write_py_decimal(cell));
}

const PyMethodDef kFunctions[] = {
    {"datetime_arg", datetime_arg, METH_O, nullptr},
    {"read_datetime", read_datetime, METH_O, nullptr},
    {"read_date", read_date, METH_O, nullptr},
    {"read_time", read_time, METH_O, nullptr},
    {"read_timedelta", read_timedelta, METH_O, nullptr},
    {"write_date_time", write_date_time, METH_VARARGS, nullptr},
    {"write_date_time_offset", write_date_time_offset, METH_VARARGS, nullptr},
    {"write_timedelta", write_timedelta, METH_VARARGS, nullptr},
    {"write_timezone", write_timezone, METH_VARARGS, nullptr},
    {"decimal_arg", decimal_arg, METH_O, nullptr},
    {"read_decimal", read_decimal, METH_O, nullptr},
    {"read_decimal_tuple", read_decimal_tuple, METH_O, nullptr},
    {"write_decimal", write_decimal, METH_VARARGS, nullptr},
};
ProbeFunctions registration(kFunctions);

}  // namespace
}  // namespace probe
