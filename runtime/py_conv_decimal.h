// Decimals across the boundary: Python Decimal and DecimalTuple values to the managed decimal cell
// (four 32-bit words: lo, mid, hi of the 96-bit mantissa, then flags with the scale in bits 16 to
// 23 and the sign in bit 31) and back.
#pragma once

#include "py_base.h"

// Decimal parameters ("O&"): a DecimalTuple, or a Decimal through its as_tuple(); 1, or 0 with
// an error set (the cell may then hold a partial value).
int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, unsigned int* cell);
// A DecimalTuple (or any object with its sign, digits and exponent attributes).
int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* tuple, unsigned int* cell);
int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* decimal, unsigned int* cell);

// True, with an error set, when a decimal tuple's exponent is not an int (an infinity, a NaN,
// another text or another type); `type_name` names the managed type in the message.
bool is_non_convertable_py_decimal(PyObject* exponent, const char* type_name);
// digits[from] to digits[to - 1] of a tuple of ints 0 to 9 read as one decimal number.
int64_t get_mantissa_group(PyObject* digits, const int64_t& from, const int64_t& to);

// A new Decimal from a managed cell, or null with an error set. The cell's mantissa words are
// consumed (divided down to zero).
PyObject* fn_conv_clr_decimal_to_py_decimal(unsigned int* cell);

BRELMO_EXPORT int fn_read_py_decimal(PyObject* decimal, unsigned int* cell);
BRELMO_EXPORT int fn_read_py_decimal_tuple(PyObject* tuple, unsigned int* cell);
BRELMO_EXPORT PyObject* fn_write_py_decimal(unsigned int* cell);
