// Raising errors with fixed texts, chaining a new error onto a pending one, and the helpers that
// add types to modules and import attributes of other modules.
#include "py_base.h"

#include <cstdarg>

namespace {

void chain_format_v(PyObject* type, const char* format, va_list args)
{
    PyObject *old_type, *old_value, *old_tb;
    PyErr_Fetch(&old_type, &old_value, &old_tb);
    PyErr_NormalizeException(&old_type, &old_value, &old_tb);
    if (old_tb) {
        if (old_value)
            PyException_SetTraceback(old_value, old_tb);
        Py_DECREF(old_tb);
    }
    Py_XDECREF(old_type);

    PyErr_FormatV(type, format, args);

    PyObject *new_type, *new_value, *new_tb;
    PyErr_Fetch(&new_type, &new_value, &new_tb);
    PyErr_NormalizeException(&new_type, &new_value, &new_tb);
    if (new_value && old_value) {
        Py_INCREF(old_value);
        PyException_SetCause(new_value, old_value);   // steals; also suppresses the context
        PyException_SetContext(new_value, old_value); // steals the fetched reference
    } else {
        Py_XDECREF(old_value);
    }
    PyErr_Restore(new_type, new_value, new_tb);
}

// Raises the message chained onto a pending error, or as a plain error when none is pending.
void format_or_chain(PyObject* type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (PyErr_Occurred())
        chain_format_v(type, format, args);
    else
        PyErr_FormatV(type, format, args);
    va_end(args);
}

}  // namespace

void PyShlErr_ChainFormat(PyObject* type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    chain_format_v(type, format, args);
    va_end(args);
}

void PyShlErr_ModulePyInitError(const char* module, int code)
{
    format_or_chain(PyExc_ImportError, "One or more errors occurred while loading the module '%s' (%i)", module,
                    code);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* module)
{
    format_or_chain(PyExc_ImportError, "Module initialization internal error (%i) <%s>", code, module);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* parent, const char* child)
{
    format_or_chain(PyExc_ImportError, "Module initialization internal error (%i) <%s,%s>", code, parent, child);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name)
{
    format_or_chain(PyExc_ImportError, "Type initialization internal error (%i) <%s>", code, name);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name, const char* member)
{
    format_or_chain(PyExc_ImportError, "Type initialization internal error (%i) <%s,%s>", code, name, member);
}

void PyShlErr_DependencyImportError(const char* module)
{
    format_or_chain(PyExc_ImportError,
                    "Unable to import module dependencies. Cannot import the %s module. The module not found or "
                    "errors occurred while initializing it.",
                    module);
}

void PyShlErr_UnableToImportModule(const char* module)
{
    format_or_chain(PyExc_ImportError,
                    "Unable to import the specified module %s. The module not found or errors occurred while "
                    "initializing it.",
                    module);
}

void PyShlErr_UnableToImportType(PyObject* attribute, const char* module)
{
    format_or_chain(PyExc_ImportError,
                    "Unable to import the specified type %U from the module %s. The type not found or errors "
                    "occurred while initializing it.",
                    attribute, module);
}

void PyShlErr_CapsuleImportError(const char* capsule)
{
    format_or_chain(PyExc_ImportError, "can't import capsule '%s'", capsule);
}

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name)
{
    if (PyShType_Ready(type) < 0) {
        PyShlErr_TypeInitializationInternalError(-1015, type->tp_name);
        return -1;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyModuleDef* def = PyModule_GetDef(module);
        const char* module_name = def && def->m_name ? def->m_name : PyModule_GetName(module);
        if (!module_name) {
            PyErr_Clear();
            module_name = "?";
        }
        PyShlErr_TypeInitializationInternalError(-1014, module_name, type->tp_name);
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

void fn_set_error_from_cxx_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error: an unknown C++ exception");
    }
}

PyObject* PyShImport_ImportType(const char* module, PyObject* attribute)
{
    PyObject* mod = PyImport_ImportModule(module);
    if (!mod) {
        PyShlErr_UnableToImportModule(module);
        return nullptr;
    }
    PyObject* result = PyObject_GetAttr(mod, attribute);
    Py_DECREF(mod);
    if (!result)
        PyShlErr_UnableToImportType(attribute, module);
    return result;
}

int PyShObject_IsInstanceOfNamed(PyObject* obj, const char* module, PyObject* name)
{
    PyObject* type = PyShImport_ImportType(module, name);
    if (!type)
        return -1;
    int r = PyObject_IsInstance(obj, type);
    Py_DECREF(type);
    return r;
}
