// Dates, times, time spans and time zones across the boundary: the DateTime argument converter,
// the readers of returned DateTime, DateTimeOffset and TimeSpan values, and the callbacks through
// which managed code reads Python date, time, datetime and timedelta values and makes Python
// datetime, timedelta and timezone objects.
//
// A date and time cell is two 64-bit words: a DateTime word (ticks in bits 0 to 61, the kind in
// bits 62 and 63) and a UTC offset in ticks (local time minus UTC).
#pragma once

#include "py_base.h"

#include "datetime_arg_builder.h"
#include "timespan_arg_builder.h"

// The UTC offset of a time or datetime.
struct PyUtcOffset {
    bool failed;       // an error is set
    bool has_offset;   // the object is aware
    int64_t offset;    // ticks, valid when has_offset
};

// Field copies from a Python object's own storage (the fold attribute is not read). The object
// must be of the type named (or of a subclass).
void copy_py_date(PyObject* date, DateTimeArgBuilder& fields);
void copy_py_time(PyObject* time, DateTimeArgBuilder& fields);
void copy_py_datetime(PyObject* datetime, DateTimeArgBuilder& fields);
void copy_py_datetimedelta(PyObject* delta, TimeSpanArgBuilder& fields);

PyUtcOffset get_utc_offset(PyObject* obj);

// DateTime parameters ("O&"): a datetime, date or time (or an instance of a subclass); 1, or 0
// with an error set.
int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* out);
int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* datetime, int64_t* out);
int fn_conv_py_date_to_clr_datetime(PyObject* date, int64_t* out);
int fn_conv_py_time_to_clr_datetime(PyObject* time, int64_t* out);

// A timedelta's tick count; 1, or 0 with OverflowError set.
int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* delta, int64_t* out);

// New Python objects from managed values; null with an error set.
PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t* cell);
PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t* cell);
PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks);
PyObject* create_py_datetime_from_zone(DateTimeArgBuilder& fields, PyObject* tz);
PyObject* create_py_datetime_from_tz_ticks(DateTimeArgBuilder& fields, int64_t offset);

// Read callbacks: 1 (a DateTime in word 0), 2 (a DateTimeOffset in words 0 and 1), or 0 with an
// error set.
BRELMO_EXPORT int fn_read_py_vers_datetime(PyObject* datetime, int64_t* cell);
BRELMO_EXPORT int fn_read_py_vers_date(PyObject* date, int64_t* word);
BRELMO_EXPORT int fn_read_py_vers_time(PyObject* time, int64_t* cell);
BRELMO_EXPORT int fn_read_py_datetimedelta(PyObject* delta, int64_t* ticks);

// Write callbacks: a new reference, or null with an error set.
BRELMO_EXPORT PyObject* fn_write_py_date_time(const int64_t* cell);
BRELMO_EXPORT PyObject* fn_write_py_date_time_offset(const int64_t* cell);
BRELMO_EXPORT PyObject* fn_write_py_datetimedelta(int64_t ticks);
// `length` in UTF-16 units, or -1 for a time zone without a name.
BRELMO_EXPORT PyObject* fn_write_py_timezone(const char16_t* name, int length, int64_t offset);
