#include "py_conv_datetime.h"

#include <datetime.h>

// PyDateTimeAPI (declared by <datetime.h>) is the interpreter's datetime interface as every
// function of this file uses it. Each entry point imports it again.

namespace {

bool import_datetime_interface()
{
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

const char* const kDateTimeOverflow = "value too large or too small for .Net DateTime";
const char* const kDateTimeOffsetOverflow = "value too large or too small for .Net DateTimeOffSet";
const char* const kTimeSpanOverflow = "value too large or too small for .Net TimeSpan";

int refuse_type(const char* clr_name, PyObject* obj)
{
    PyErr_Format(PyExc_TypeError, "can't build %s from '%s'", clr_name, Py_TYPE(obj)->tp_name);
    return 0;
}

// The time zone type of the module "datetime" called with the offset `delta` and, when not null,
// the name.
PyObject* make_timezone(PyObject* delta, PyObject* name)
{
    PyObject* type = PyShImport_ImportType("datetime", PyWrpIdOwn_timezone);
    if (!type)
        return nullptr;
    PyObject* tz = PyObject_CallFunctionObjArgs(type, delta, name, nullptr);
    Py_DECREF(type);
    return tz;
}

#if PY_VERSION_HEX < 0x03060000
// The 3.5 interpreter's datetime constructor of its C interface takes any year, and its Python
// constructor refuses one outside 1 to 9999 without naming it; later interpreters refuse it in
// these words, which the 3.5 build says for them. Fields read from ticks are otherwise always a
// calendar date and time: only the year can pass 9999.
bool datetime_fields_exist(const DateTimeArgBuilder& f)
{
    if (f.year >= 1 && f.year <= 9999)
        return true;
    PyErr_Format(PyExc_ValueError, "year %i is out of range", f.year);
    return false;
}
#else
constexpr bool datetime_fields_exist(const DateTimeArgBuilder&) { return true; }
#endif

}  // namespace

// ---- field copies ----------------------------------------------------------------------------

void copy_py_date(PyObject* date, DateTimeArgBuilder& fields)
{
    fields.year = PyDateTime_GET_YEAR(date);
    fields.month = PyDateTime_GET_MONTH(date);
    fields.day = PyDateTime_GET_DAY(date);
}

void copy_py_time(PyObject* time, DateTimeArgBuilder& fields)
{
    fields.hour = PyDateTime_TIME_GET_HOUR(time);
    fields.minute = PyDateTime_TIME_GET_MINUTE(time);
    fields.second = PyDateTime_TIME_GET_SECOND(time);
    fields.microsecond = PyDateTime_TIME_GET_MICROSECOND(time);
}

void copy_py_datetime(PyObject* datetime, DateTimeArgBuilder& fields)
{
    copy_py_date(datetime, fields);
    fields.hour = PyDateTime_DATE_GET_HOUR(datetime);
    fields.minute = PyDateTime_DATE_GET_MINUTE(datetime);
    fields.second = PyDateTime_DATE_GET_SECOND(datetime);
    fields.microsecond = PyDateTime_DATE_GET_MICROSECOND(datetime);
}

void copy_py_datetimedelta(PyObject* delta, TimeSpanArgBuilder& fields)
{
    fields.days = PyDateTime_DELTA_GET_DAYS(delta);
    fields.seconds = PyDateTime_DELTA_GET_SECONDS(delta);
    fields.microseconds = PyDateTime_DELTA_GET_MICROSECONDS(delta);
}

// ---- UTC offset ------------------------------------------------------------------------------

PyUtcOffset get_utc_offset(PyObject* obj)
{
    PyUtcOffset answer = {false, false, 0};
    PyObject* tzinfo = PyObject_GetAttr(obj, PyWrpIdOwn_tzinfo);
    if (!tzinfo) {
        answer.failed = true;
        return answer;
    }
    bool naive = tzinfo == Py_None;
    Py_DECREF(tzinfo);
    if (naive)
        return answer;

    PyObject* delta = PyObject_CallMethodObjArgs(obj, PyWrpIdOwn_utcoffset, nullptr);
    if (!delta) {
        answer.failed = true;
        return answer;
    }
    if (delta == Py_None) {
        // no offset
    } else if (PyDelta_Check(delta)) {
        TimeSpanArgBuilder span;
        copy_py_datetimedelta(delta, span);
        if (span.to_ticks(answer.offset)) {
            answer.has_offset = true;
        } else {
            PyErr_SetString(PyExc_OverflowError, "value too large or too small utc offset");
            answer.failed = true;
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "instance utcoffset() return wrong value");
        answer.failed = true;
    }
    Py_DECREF(delta);
    return answer;
}

// ---- Python to managed -----------------------------------------------------------------------

int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* datetime, int64_t* out)
{
    PyUtcOffset offset = get_utc_offset(datetime);
    if (offset.failed)
        return 0;
    DateTimeArgBuilder fields;
    copy_py_datetime(datetime, fields);
    bool ok;
    if (offset.has_offset) {
        fields.kind = 1;   // the instant, in UTC
        ok = fields.to_utc_ticks(offset.offset, *out);
    } else {
        ok = fields.to_ticks(*out);
    }
    if (!ok) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeOverflow);
        return 0;
    }
    return 1;
}

int fn_conv_py_date_to_clr_datetime(PyObject* date, int64_t* out)
{
    DateTimeArgBuilder fields;
    copy_py_date(date, fields);
    if (!fields.to_ticks(*out)) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeOverflow);
        return 0;
    }
    return 1;
}

int fn_conv_py_time_to_clr_datetime(PyObject* time, int64_t* out)
{
    PyUtcOffset offset = get_utc_offset(time);
    if (offset.failed)
        return 0;
    DateTimeArgBuilder fields;   // on 0001-01-01
    copy_py_time(time, fields);
    if (offset.has_offset) {
        fields.kind = 1;
        fields.to_time_ticks(offset.offset, *out);
    } else {
        fields.to_ticks(*out);
    }
    return 1;
}

int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* out)
{
    if (!import_datetime_interface())
        return 0;
    // datetime first: it is a subclass of date.
    if (PyDateTime_Check(obj))
        return fn_conv_py_datetime_ex_to_clr_datetime(obj, out);
    if (PyDate_Check(obj))
        return fn_conv_py_date_to_clr_datetime(obj, out);
    if (PyTime_Check(obj))
        return fn_conv_py_time_to_clr_datetime(obj, out);
    return refuse_type("DateTime", obj);
}

int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* delta, int64_t* out)
{
    TimeSpanArgBuilder fields;
    copy_py_datetimedelta(delta, fields);
    if (!fields.to_ticks(*out)) {
        PyErr_SetString(PyExc_OverflowError, kTimeSpanOverflow);
        return 0;
    }
    return 1;
}

// ---- managed to Python -----------------------------------------------------------------------

PyObject* create_py_datetime_from_zone(DateTimeArgBuilder& fields, PyObject* tz)
{
    if (!datetime_fields_exist(fields))
        return nullptr;
    PyObject* type = PyShImport_ImportType("datetime", PyWrpIdOwn_datetime);
    if (!type)
        return nullptr;
    PyObject* result = PyObject_CallFunction(type, "iiiiiiiO", fields.year, fields.month, fields.day, fields.hour,
                                             fields.minute, fields.second, fields.microsecond, tz);
    Py_DECREF(type);
    return result;
}

PyObject* create_py_datetime_from_tz_ticks(DateTimeArgBuilder& fields, int64_t offset)
{
    PyObject* delta = fn_conv_clr_timespan_to_py_datetimedelta(offset);
    if (!delta)
        return nullptr;
    PyObject* tz = make_timezone(delta, nullptr);
    Py_DECREF(delta);
    if (!tz)
        return nullptr;
    PyObject* result = create_py_datetime_from_zone(fields, tz);
    Py_DECREF(tz);
    return result;
}

PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t* cell)
{
    if (!import_datetime_interface())
        return nullptr;
    DateTimeArgBuilder fields(cell[0]);
    switch (fields.kind) {
    case 0:
        if (!datetime_fields_exist(fields))
            return nullptr;
        return PyDateTimeAPI->DateTime_FromDateAndTime(fields.year, fields.month, fields.day, fields.hour,
                                                       fields.minute, fields.second, fields.microsecond, Py_None,
                                                       PyDateTimeAPI->DateTimeType);
    case 1: {
        PyObject* type = PyShImport_ImportType("datetime", PyWrpIdOwn_timezone);
        if (!type)
            return nullptr;
        PyObject* utc = PyObject_GetAttr(type, PyWrpIdOwn_utc);
        Py_DECREF(type);
        if (!utc)
            return nullptr;
        PyObject* result = create_py_datetime_from_zone(fields, utc);
        Py_DECREF(utc);
        return result;
    }
    default:
        return create_py_datetime_from_tz_ticks(fields, cell[1]);
    }
}

PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t* cell)
{
    if (!import_datetime_interface())
        return nullptr;
    DateTimeArgBuilder fields(cell[0]);
    return create_py_datetime_from_tz_ticks(fields, cell[1]);
}

PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks)
{
    if (!import_datetime_interface())
        return nullptr;
    TimeSpanArgBuilder fields(ticks);
    // The fields share the sign of the ticks; the constructor brings them to Python's form.
    return PyDateTimeAPI->Delta_FromDelta(fields.days, fields.seconds, fields.microseconds, 1,
                                          PyDateTimeAPI->DeltaType);
}

// ---- read callbacks --------------------------------------------------------------------------

BRELMO_EXPORT int fn_read_py_vers_datetime(PyObject* datetime, int64_t* cell)
{
    if (!import_datetime_interface())
        return 0;
    if (!PyDateTime_Check(datetime))
        return refuse_type("DateTime", datetime);
    PyUtcOffset offset = get_utc_offset(datetime);
    if (offset.failed)
        return 0;
    DateTimeArgBuilder fields;
    copy_py_datetime(datetime, fields);
    if (!fields.to_ticks(cell[0])) {
        PyErr_SetString(PyExc_OverflowError, offset.has_offset ? kDateTimeOffsetOverflow : kDateTimeOverflow);
        return 0;
    }
    if (!offset.has_offset)
        return 1;
    cell[1] = offset.offset;
    return 2;
}

BRELMO_EXPORT int fn_read_py_vers_date(PyObject* date, int64_t* word)
{
    if (!import_datetime_interface())
        return 0;
    if (!PyDate_Check(date))
        return refuse_type("DateTime", date);
    return fn_conv_py_date_to_clr_datetime(date, word);
}

BRELMO_EXPORT int fn_read_py_vers_time(PyObject* time, int64_t* cell)
{
    if (!import_datetime_interface())
        return 0;
    if (!PyTime_Check(time))
        return refuse_type("DateTime", time);
    PyUtcOffset offset = get_utc_offset(time);
    if (offset.failed)
        return 0;
    DateTimeArgBuilder fields;   // on 0001-01-01
    copy_py_time(time, fields);
    fields.to_ticks(cell[0]);
    if (!offset.has_offset)
        return 1;
    cell[1] = offset.offset;
    return 2;
}

BRELMO_EXPORT int fn_read_py_datetimedelta(PyObject* delta, int64_t* ticks)
{
    if (!import_datetime_interface())
        return 0;
    if (!PyDelta_Check(delta))
        return refuse_type("TimeSpan", delta);
    return fn_conv_py_datetimedelta_to_clr_timespan_value(delta, ticks);
}

// ---- write callbacks -------------------------------------------------------------------------

BRELMO_EXPORT PyObject* fn_write_py_date_time(const int64_t* cell)
{
    return fn_conv_clr_datetime_to_py_datetime(cell);
}

BRELMO_EXPORT PyObject* fn_write_py_date_time_offset(const int64_t* cell)
{
    return fn_conv_clr_datetimeoffset_to_py_datetime(cell);
}

BRELMO_EXPORT PyObject* fn_write_py_datetimedelta(int64_t ticks)
{
    return fn_conv_clr_timespan_to_py_datetimedelta(ticks);
}

BRELMO_EXPORT PyObject* fn_write_py_timezone(const char16_t* name, int length, int64_t offset)
{
    if (!import_datetime_interface())
        return nullptr;
    PyObject* type = PyShImport_ImportType("datetime", PyWrpIdOwn_timezone);
    if (!type)
        return nullptr;
    PyObject* delta = fn_conv_clr_timespan_to_py_datetimedelta(offset);
    if (!delta) {
        Py_DECREF(type);
        return nullptr;
    }
    PyObject* text = nullptr;
    if (length != -1) {
        text = fn_conv_clr_string_to_py_string_value(reinterpret_cast<const char*>(name), length);
        if (!text) {
            Py_DECREF(delta);
            Py_DECREF(type);
            return nullptr;
        }
    }
    PyObject* tz = PyObject_CallFunctionObjArgs(type, delta, text, nullptr);
    Py_XDECREF(text);
    Py_DECREF(delta);
    Py_DECREF(type);
    return tz;
}
