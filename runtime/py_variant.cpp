// Classification of a Python value of any kind for managed code.
#include "py_essential.h"

#include <datetime.h>

namespace {

// These numbers cross to managed code in the cell's kind field, so both sides must agree on them.
enum VariantKind : int32_t {
    kNone = 0, kClass = 1, kValueType = 2, kStr = 3, kBytes = 4, kBool = 5, kInt = 6, kFloat = 7,
    kDecimal = 8, kDecimalTuple = 9, kDateTime = 10, kDate = 11, kTime = 12, kTimeDelta = 13,
    kUuid = 14, kList = 15, kTuple = 16,
};

bool exports_buffer(PyObject* obj)
{
    return Py_TYPE(obj)->tp_as_buffer && Py_TYPE(obj)->tp_as_buffer->bf_getbuffer;
}

}  // namespace

// Returns 1 with the cell filled, or 0 with a Python error set. The cell takes no reference, so
// `obj` must stay alive while it is in use.
int fn_conv_py_variant_to_clr_variant(PyObject* obj, VariantArg* cell)
{
    cell->value = obj;
    if (obj == Py_None) {
        cell->kind = kNone;
        return 1;
    }
    // bool is a subclass of int, so it is tested first: True gets kind 5, not 6.
    if (PyBool_Check(obj)) {
        cell->kind = kBool;
        return 1;
    }
    int r = PyShLong_Check(obj);
    if (r < 0)
        return 0;
    if (r) {
        cell->kind = kInt;
        return 1;
    }
    if (PyFloat_Check(obj)) {
        cell->kind = kFloat;
        return 1;
    }
    struct Named {
        const char* module;
        PyObject* name;
        int32_t kind;
    } named[] = {
        {"decimal", PyWrpIdOwn_DecimalTuple, kDecimalTuple},
        {"decimal", PyWrpIdOwn_Decimal, kDecimal},
        {"uuid", PyWrpIdOwn_UUID, kUuid},
    };
    for (const Named& n : named) {
        r = PyShObject_IsInstanceOfNamed(obj, n.module, n.name);
        if (r < 0)
            return 0;
        if (r) {
            cell->kind = n.kind;
            return 1;
        }
    }
    // The date and time checks below read the API pointer that this import sets, so a failed
    // import has to stop here.
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        return 0;
    if (PyDelta_Check(obj)) {
        cell->kind = kTimeDelta;
        return 1;
    }
    // datetime is a subclass of date, so testing date first would classify it as 11 and lose its
    // time.
    if (PyDateTime_Check(obj)) {
        cell->kind = kDateTime;
        return 1;
    }
    if (PyDate_Check(obj)) {
        cell->kind = kDate;
        return 1;
    }
    if (PyTime_Check(obj)) {
        cell->kind = kTime;
        return 1;
    }
    if (PyUnicode_Check(obj)) {
        cell->kind = kStr;
        return 1;
    }
    if ((PyBytes_Check(obj) || PyByteArray_Check(obj) || PyMemoryView_Check(obj)) && exports_buffer(obj)) {
        cell->kind = kBytes;
        return 1;
    }
    // Only exact lists and tuples match; an instance of a subclass, such as a named tuple other
    // than DecimalTuple, goes on to the tests below.
    if (PyList_CheckExact(obj)) {
        cell->kind = kList;
        return 1;
    }
    if (PyTuple_CheckExact(obj)) {
        cell->kind = kTuple;
        return 1;
    }
    int kind = 0;
    // An instance with a null handle fails this test and ends in the TypeError.
    if ((fn_is_this_module_clr_instance(obj, &kind) || fn_is_instance_has_host_markattr(obj, &kind))
        && clr_handle_of(obj)) {
        cell->value = clr_handle_of(obj);
        // Shifts past kNone: a kind of 0 becomes kClass (1), and 1 becomes kValueType (2). The
        // value is now the managed handle instead of the Python object.
        cell->kind = kind + 1;
        return 1;
    }
    PyErr_SetString(PyExc_TypeError, "unknown variant type");
    return 0;
}
