// Failures crossing between managed code and Python, the object API that managed code uses for the
// Python objects it holds, and the PyInstaller hook folders.
#include "py_base.h"

namespace {

// Carries failures both ways: a managed exception becomes a pending RuntimeError, and a pending
// Python error becomes text for managed code. The second path takes the error out of the
// interpreter, tries the traceback module, then falls back to text built from the error's parts,
// and reports trouble met on the way as unraisable. Object references and hook folder paths are
// served separately. Nothing here takes the GIL, so callers must already hold it.
struct FetchedError {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;

    void fetch() { PyErr_Fetch(&type, &value, &tb); }
    void restore()
    {
        PyErr_Restore(type, value, tb);
        type = value = tb = nullptr;
    }
    void clear()
    {
        Py_CLEAR(type);
        Py_CLEAR(value);
        Py_CLEAR(tb);
    }
    bool empty() const { return !type; }
};

// Saves the pending error (or the given fallback) as the reason the preferred text failed.
void save_error(FetchedError& saved)
{
    if (PyErr_Occurred())
        saved.fetch();
}

PyObject* preferred_text(PyObject* type, PyObject* value, PyObject* tb, FetchedError& saved)
{
    PyObject* traceback = PyImport_ImportModule("traceback");
    if (!traceback) {
        if (!PyErr_Occurred())
            PyShlErr_UnableToImportModule("traceback");
        save_error(saved);
        return nullptr;
    }
    // Without a traceback the other function is picked, as it takes type and value alone; the call
    // below must match this choice.
    PyObject* fn = PyObject_GetAttr(traceback, tb ? PyWrpIdOwn_format_exception : PyWrpIdOwn_format_exception_only);
    Py_DECREF(traceback);
    if (!fn || !PyCallable_Check(fn)) {
        Py_XDECREF(fn);
        save_error(saved);
        return nullptr;
    }
    PyObject* lines = tb ? PyObject_CallFunctionObjArgs(fn, type, value, tb, nullptr)
                         : PyObject_CallFunctionObjArgs(fn, type, value, nullptr);
    Py_DECREF(fn);
    if (!lines) {
        save_error(saved);
        return nullptr;
    }
    PyObject* text = PyUnicode_Join(PyWrpIdOwn_Empty, lines);
    Py_DECREF(lines);
    if (!text)
        save_error(saved);
    return text;
}

// Answers a new reference. An unreadable or non-string `__qualname__` is dropped and its error
// cleared, because PyObject_Str must not run with an error pending.
PyObject* type_name_text(PyObject* type)
{
    PyObject* name = PyObject_GetAttr(type, PyWrpIdOwn_qualname);
    if (name && PyUnicode_Check(name))
        return name;
    Py_XDECREF(name);
    PyErr_Clear();
    return PyObject_Str(type);
}

// The text made from the parts of the error when the traceback module cannot format it. NULL,
// with the error pending, when the text cannot be made.
PyObject* fallback_text(PyObject* type, PyObject* value, PyObject* tb)
{
    PyObject* name = type_name_text(type);
    if (!name)
        return nullptr;
    PyObject* value_text = nullptr;
    if (value) {
        value_text = PyObject_Str(value);
        if (!value_text) {
            Py_DECREF(name);
            return nullptr;
        }
    }
    PyObject* tb_text = nullptr;
    if (tb) {
        tb_text = PyObject_Str(tb);
        // The traceback text is optional, so its failure is cleared here, whereas a failing str()
        // of the value ends the whole fallback.
        if (!tb_text || PyUnicode_GetLength(tb_text) <= 0) {
            Py_CLEAR(tb_text);
            PyErr_Clear();
        }
    }
    // ValueError("bad") gives "ValueError: bad", plus a second line if there is traceback text;
    // without a value it gives "ValueError:".
    PyObject* text;
    if (value_text && tb_text)
        text = PyUnicode_FromFormat("%U: %U\n%U", name, value_text, tb_text);
    else if (value_text)
        text = PyUnicode_FromFormat("%U: %U", name, value_text);
    else
        text = PyUnicode_FromFormat("%U:", name);
    Py_DECREF(name);
    Py_XDECREF(value_text);
    Py_XDECREF(tb_text);
    return text;
}

}  // namespace

// Takes over the caller's references to both texts and releases them after formatting, since `a`
// and `b` only borrow them. Null and "m" give "Proxy error(<unknown>): m".
BRELMO_EXPORT void on_clr_exception(PyObject* type_text, PyObject* message_text)
{
    PyObject* a = type_text && PyUnicode_Check(type_text) ? type_text : PyWrpIdOwn_Unknown;
    PyObject* b = message_text && PyUnicode_Check(message_text) ? message_text : PyWrpIdOwn_Unknown;
    PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U", a, b);
    Py_XDECREF(type_text);
    Py_XDECREF(message_text);
}

// Answers 0 with a reference in the slot for the caller to release, or -1 with the slot untouched
// when no error was pending or no text could be made or converted.
BRELMO_EXPORT int fn_catch_and_clear_py_error(PyObject** text_slot, PyStringArg* cell)
{
    if (!PyErr_Occurred())
        return -1;
    FetchedError error;
    error.fetch();
    PyErr_NormalizeException(&error.type, &error.value, &error.tb);

    FetchedError saved;
    PyObject* text = nullptr;
    if (error.value)
        text = preferred_text(error.type, error.value, error.tb, saved);
    if (!text) {
        PyErr_Clear();
        text = fallback_text(error.type, error.value, error.tb);
    }
    error.clear();

    int result = -1;
    if (text) {
        if (fn_conv_py_string_to_clr_string_value(text, cell)) {
            *text_slot = text;   // the reference passes to managed code
            result = 0;
        } else {
            Py_DECREF(text);
        }
    }
    // One error can be pending at a time, so a failure of the fallback or conversion wins over the
    // saved one. Otherwise the saved one is reported, even if the fallback gave a text.
    if (!saved.empty()) {
        if (PyErr_Occurred())
            saved.clear();
        else
            saved.restore();
    }
    // Reports and clears the error, so that it cannot surface in unrelated Python code that runs
    // next.
    if (PyErr_Occurred())
        PyErr_WriteUnraisable(PyWrpIdOwn_FormatCallbackException);
    return result;
}

BRELMO_EXPORT PyObject* fn_get_py_none()
{
    Py_RETURN_NONE;
}

BRELMO_EXPORT void fn_xinc_ref(PyObject* obj)
{
    Py_XINCREF(obj);
}

BRELMO_EXPORT void fn_xdec_ref(PyObject* obj)
{
    Py_XDECREF(obj);
}

// Entries are known by index alone: 0 hands out a new reference to None, 1 adds a reference, 2
// drops one.
void* m_py_obj_api_callbacks[3] = {
    reinterpret_cast<void*>(&fn_get_py_none),
    reinterpret_cast<void*>(&fn_xinc_ref),
    reinterpret_cast<void*>(&fn_xdec_ref),
};

// Answers a new list of count + 1 paths, or null with an error set. For a module in d, folders a
// and b and hook folder h, it holds d/h, d/a/h and d/b/h.
PyObject* fn_get_pyinstaller_hook_dirs(PyObject* module, const char* const* folders, int count,
                                       const char* hook_folder)
{
    PyObject* file = PyModule_GetFilenameObject(module);
    if (!file)
        return nullptr;
    PyObject* os_path = PyImport_ImportModule("os.path");
    if (!os_path) {
        Py_DECREF(file);
        PyShlErr_UnableToImportModule("os.path");
        return nullptr;
    }
    PyObject* result = nullptr;
    PyObject* folder = nullptr;
    PyObject* join = nullptr;
    PyObject* hook = nullptr;
    PyObject* dirname = PyObject_GetAttr(os_path, PyWrpIdOwn_dirname);
    if (dirname)
        folder = PyObject_CallFunctionObjArgs(dirname, file, nullptr);
    if (folder)
        join = PyObject_GetAttr(os_path, PyWrpIdOwn_join);
    if (join)
        hook = PyUnicode_FromString(hook_folder);
    if (hook)
        result = PyList_New(count + 1);
    if (result) {
        PyObject* item = PyObject_CallFunctionObjArgs(join, folder, hook, nullptr);
        for (int i = 0; item; ++i) {
            // The list takes over the reference to `item`. The path made from folders[i] lands in
            // slot i + 1 on the next turn; a null path ends the loop.
            PyList_SET_ITEM(result, i, item);
            if (i == count)
                break;
            PyObject* name = PyUnicode_FromString(folders[i]);
            item = name ? PyObject_CallFunctionObjArgs(join, folder, name, hook, nullptr) : nullptr;
            Py_XDECREF(name);
        }
        if (PyErr_Occurred())
            Py_CLEAR(result);
    }
    Py_XDECREF(hook);
    Py_XDECREF(join);
    Py_XDECREF(folder);
    Py_XDECREF(dirname);
    Py_DECREF(os_path);
    Py_DECREF(file);
    return result;
}
