#include "py_conv_decimal.h"

#include "decimal_arg_in_builder.h"
#include "decimal_arg_out_builder.h"

#include <algorithm>

namespace {

constexpr int kMaxDigits = 29;   // 2^96 - 1 has 29 digits
constexpr int kMaxScale = 28;

int raise_too_large()
{
    PyErr_SetString(PyExc_OverflowError, "value too large for .Net decimal");
    return 0;
}

// The sign of a decimal tuple: 0 or 1, or -1 with an error set.
int read_sign(PyObject* tuple)
{
    PyObject* obj = PyObject_GetAttr(tuple, PyWrpIdOwn_sign);
    if (!obj)
        return -1;
    int sign = -1;
    if (!PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "decimal sign must be an int, not '%s'", Py_TYPE(obj)->tp_name);
    } else {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(obj, &overflow);
        if (!overflow && (v == 0 || v == 1))
            sign = static_cast<int>(v);
        else if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "decimal sign must be 0 or 1");
    }
    Py_DECREF(obj);
    return sign;
}

// Checks that `digits` is a tuple of ints 0 to 9 and finds its first and last non-zero digit
// (both -1 when there is none). False with an error set.
bool scan_digits(PyObject* digits, Py_ssize_t& first, Py_ssize_t& last)
{
    if (!PyTuple_Check(digits)) {
        PyErr_Format(PyExc_TypeError, "decimal digits must be a tuple, not '%s'", Py_TYPE(digits)->tp_name);
        return false;
    }
    first = last = -1;
    Py_ssize_t n = PyTuple_GET_SIZE(digits);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(digits, i);
        if (!PyLong_Check(item)) {
            PyErr_Format(PyExc_TypeError, "decimal digit must be an int, not '%s'", Py_TYPE(item)->tp_name);
            return false;
        }
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(item, &overflow);
        if (v == -1 && PyErr_Occurred())
            return false;
        if (overflow || v < 0 || v > 9) {
            PyErr_SetString(PyExc_ValueError, "decimal digit must be between 0 and 9");
            return false;
        }
        if (v != 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return true;
}

// Takes `count` digits from `digits[from]` on: groups of 9, then the rest.
void take_digits(DecimalArgOutBuilder& builder, PyObject* digits, int64_t from, int64_t count)
{
    int64_t end = from + count;
    for (; from + 9 <= end; from += 9)
        builder.accept_decimal_mantissa(static_cast<uint64_t>(get_mantissa_group(digits, from, from + 9)), 9);
    if (from < end)
        builder.accept_decimal_mantissa(static_cast<uint64_t>(get_mantissa_group(digits, from, end)),
                                        static_cast<int>(end - from));
}

}  // namespace

bool is_non_convertable_py_decimal(PyObject* exponent, const char* type_name)
{
    if (PyLong_Check(exponent))
        return false;
    if (PyUnicode_Check(exponent)) {
        if (PyUnicode_CompareWithASCIIString(exponent, "F") == 0)
            PyErr_Format(PyExc_OverflowError, "value too large for .Net '%s'", type_name);
        else if (PyUnicode_CompareWithASCIIString(exponent, "n") == 0
                 || PyUnicode_CompareWithASCIIString(exponent, "N") == 0)
            PyErr_SetString(PyExc_OverflowError, "value is not a number");
        else
            PyErr_Format(PyExc_TypeError, "can't build '%s' from exponent value '%U'", type_name, exponent);
        return true;
    }
    PyErr_Format(PyExc_TypeError, "unknown exponent type '%s'", Py_TYPE(exponent)->tp_name);
    return true;
}

int64_t get_mantissa_group(PyObject* digits, const int64_t& from, const int64_t& to)
{
    int64_t value = 0;
    for (int64_t i = from; i < to; ++i)
        value = value * 10 + PyLong_AsLong(PyTuple_GET_ITEM(digits, static_cast<Py_ssize_t>(i)));
    return value;
}

int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* tuple, unsigned int* cell)
{
    DecimalArgOutBuilder builder(cell);

    PyObject* exponent = PyObject_GetAttr(tuple, PyWrpIdOwn_exponent);
    if (!exponent)
        return 0;
    if (is_non_convertable_py_decimal(exponent, "Decimal")) {
        Py_DECREF(exponent);
        return 0;
    }
    int out_of_range = 0;   // +1 or -1 when the exponent lies beyond 64 bits
    long long e = PyLong_AsLongLongAndOverflow(exponent, &out_of_range);
    Py_DECREF(exponent);
    if (e == -1 && PyErr_Occurred())
        return 0;

    int sign = read_sign(tuple);
    if (sign < 0)
        return 0;

    PyObject* digits = PyObject_GetAttr(tuple, PyWrpIdOwn_digits);
    if (!digits)
        return 0;
    Py_ssize_t first, last;
    if (!scan_digits(digits, first, last)) {
        Py_DECREF(digits);
        return 0;
    }

    bool ok = true;
    if (first < 0 || out_of_range < 0) {
        // Zero, or a value far below the smallest scale: zero.
        builder.begin_accept_decimal(sign, 0, -1);
    } else if (out_of_range > 0) {
        ok = false;
    } else {
        // Leading zeros do not count: n digits from `first` on, the first of them non-zero.
        int64_t n = PyTuple_GET_SIZE(digits) - first;
        int64_t r = -1;
        if (e > kMaxDigits - n) {
            ok = false;   // more than 29 digits before the point
        } else {
            bool all_beyond = false;
            if (e < -kMaxScale) {
                int64_t k = -kMaxScale - e;   // digits beyond the 28th place
                if (n < k) {
                    // Every digit lies beyond the 29th place: below half the smallest unit.
                    all_beyond = true;
                    builder.begin_accept_decimal(sign, -kMaxScale, -1);
                } else {
                    n -= k;
                    e = -kMaxScale;
                    r = n + 1;   // the digit after the 28th place rounds
                }
            }
            if (!all_beyond) {
                // c digits are taken; a non-zero digit after them makes the rounding sticky.
                int64_t c;
                if (n > kMaxDigits) {
                    c = kMaxDigits + 1;
                    builder.begin_accept_decimal(sign, e + n - kMaxDigits, kMaxDigits + 1, last >= first + c);
                } else {
                    c = std::max(n, r);
                    builder.begin_accept_decimal(sign, e, static_cast<int>(r), r > 0 && last >= first + c);
                }
                take_digits(builder, digits, first, c);
            }
        }
    }
    Py_DECREF(digits);
    if (!ok || !builder.end_accept_decimal())
        return raise_too_large();
    return 1;
}

namespace {

// A Decimal through the tuple its `as_tuple` answers, which must be a DecimalTuple (`tuple_type`):
// a subclass answering anything else is refused as any other value the converter cannot take.
int decimal_through_tuple(PyObject* decimal, PyObject* tuple_type, unsigned int* cell)
{
    PyObject* tuple = PyObject_CallMethodObjArgs(decimal, PyWrpIdOwn_as_tuple, nullptr);
    if (!tuple)
        return 0;
    int is = PyObject_IsInstance(tuple, tuple_type);
    int result = 0;
    if (is > 0)
        result = fn_conv_py_decimal_tuple_to_clr_decimal(tuple, cell);
    else if (is == 0)
        PyErr_Format(PyExc_TypeError, "can't build Decimal from '%s'", Py_TYPE(decimal)->tp_name);
    Py_DECREF(tuple);
    return result;
}

}  // namespace

int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* decimal, unsigned int* cell)
{
    PyObject* tuple_type = PyShImport_ImportType("decimal", PyWrpIdOwn_DecimalTuple);
    if (!tuple_type)
        return 0;
    int result = decimal_through_tuple(decimal, tuple_type, cell);
    Py_DECREF(tuple_type);
    return result;
}

int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, unsigned int* cell)
{
    // DecimalTuple is looked at first; Decimal after it.
    PyObject* tuple_type = PyShImport_ImportType("decimal", PyWrpIdOwn_DecimalTuple);
    if (!tuple_type)
        return 0;
    int is = PyObject_IsInstance(obj, tuple_type);
    if (is != 0) {
        Py_DECREF(tuple_type);
        return is < 0 ? 0 : fn_conv_py_decimal_tuple_to_clr_decimal(obj, cell);
    }

    PyObject* type = PyShImport_ImportType("decimal", PyWrpIdOwn_Decimal);
    if (!type) {
        Py_DECREF(tuple_type);
        return 0;
    }
    is = PyObject_IsInstance(obj, type);
    Py_DECREF(type);
    int result = 0;
    if (is > 0)
        result = decimal_through_tuple(obj, tuple_type, cell);
    else if (is == 0)
        PyErr_Format(PyExc_TypeError, "can't build Decimal from '%s'", Py_TYPE(obj)->tp_name);
    Py_DECREF(tuple_type);
    return result;
}

PyObject* fn_conv_clr_decimal_to_py_decimal(unsigned int* cell)
{
    DecimalArgInBuilder value(cell);
    PyObject* digits = PyTuple_New(value.mantissa_length());
    if (!digits)
        return nullptr;
    const uint8_t* d = value.mantissa_cbegin();
    for (int32_t i = 0; i < value.mantissa_length(); ++i) {
        PyObject* digit = PyLong_FromLong(d[i]);
        if (!digit) {
            Py_DECREF(digits);
            return nullptr;
        }
        PyTuple_SET_ITEM(digits, i, digit);
    }
    PyObject* tuple = Py_BuildValue("(iNi)", value.sign(), digits, -value.exponent());
    if (!tuple)
        return nullptr;
    PyObject* type = PyShImport_ImportType("decimal", PyWrpIdOwn_Decimal);
    if (!type) {
        Py_DECREF(tuple);
        return nullptr;
    }
    PyObject* result = PyObject_CallFunctionObjArgs(type, tuple, nullptr);
    Py_DECREF(type);
    Py_DECREF(tuple);
    return result;
}

BRELMO_EXPORT int fn_read_py_decimal(PyObject* decimal, unsigned int* cell)
{
    return fn_conv_py_decimal_to_clr_decimal(decimal, cell);
}

BRELMO_EXPORT int fn_read_py_decimal_tuple(PyObject* tuple, unsigned int* cell)
{
    return fn_conv_py_decimal_tuple_to_clr_decimal(tuple, cell);
}

BRELMO_EXPORT PyObject* fn_write_py_decimal(unsigned int* cell)
{
    return fn_conv_clr_decimal_to_py_decimal(cell);
}
