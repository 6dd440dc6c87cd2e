// Start-up of the module and the functions every other part of the runtime leans on: interned
// names, error raising and chaining, module version objects, the exception bridge and the
// callbacks handed to managed code.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>

#define BRELMO_EXPORT extern "C" __attribute__((visibility("default")))

// The extension module's name: the one module of the tree that can be imported (the namespace
// modules below it are its attributes only).
extern const char* const kModuleName;

// Sets the Python error that stands for the C++ exception being handled: MemoryError for
// std::bad_alloc, SystemError with its text for any other. Call only from a catch block.
void fn_set_error_from_cxx_exception() noexcept;

// Runs `f` and answers its result; a C++ exception from it becomes the matching Python error
// (above) and the answer `failed`. What the interpreter or managed code calls never lets a C++
// exception out through it.
template <typename F, typename R>
R fn_without_cxx_exception(F&& f, R failed) noexcept
{
    try {
        return f();
    } catch (...) {
        fn_set_error_from_cxx_exception();
        return failed;
    }
}

// ---- interned names ------------------------------------------------------------------------
#define BRELMO_INTERNED_NAMES(X)                                       \
    X(PyWrpIdOwn_Empty, "")                                            \
    X(PyWrpIdOwn_write, "write")                                       \
    X(PyWrpIdOwn_readinto, "readinto")                                 \
    X(PyWrpIdOwn_seek, "seek")                                         \
    X(PyWrpIdOwn_flush, "flush")                                       \
    X(PyWrpIdOwn_close, "close")                                       \
    X(PyWrpIdOwn_closed, "closed")                                     \
    X(PyWrpIdOwn_readable, "readable")                                 \
    X(PyWrpIdOwn_writable, "writable")                                 \
    X(PyWrpIdOwn_seekable, "seekable")                                 \
    X(PyWrpIdOwn_tell, "tell")                                         \
    X(PyWrpIdOwn_ClrHost, "_brelmo_clr_host")                          \
    X(PyWrpIdOwn_ClrCastableObj, "_brelmo_clr_castable_obj")           \
    X(PyWrpIdOwn_AdditionalInterfaces, "_additional_interfaces")       \
    X(PyWrpIdOwn_ImplicitInterfaces, "_implicit_interfaces")           \
    X(PyWrpIdOwn_EnumType, "EnumType")                                 \
    X(PyWrpIdOwn_IntEnum, "IntEnum")                                   \
    X(PyWrpIdOwn_UUID, "UUID")                                         \
    X(PyWrpIdOwn_Decimal, "Decimal")                                   \
    X(PyWrpIdOwn_DecimalTuple, "DecimalTuple")                         \
    X(PyWrpIdOwn_RawIOBase, "RawIOBase")                               \
    X(PyWrpIdOwn_BufferedIOBase, "BufferedIOBase")                     \
    X(PyWrpIdOwn_BytesAsStream, "BytesAsStream")                       \
    X(PyWrpIdOwn_datetime, "datetime")                                 \
    X(PyWrpIdOwn_timezone, "timezone")                                 \
    X(PyWrpIdOwn_bytes_le, "bytes_le")                                 \
    X(PyWrpIdOwn_exponent, "exponent")                                 \
    X(PyWrpIdOwn_sign, "sign")                                         \
    X(PyWrpIdOwn_digits, "digits")                                     \
    X(PyWrpIdOwn_as_tuple, "as_tuple")                                 \
    X(PyWrpIdOwn_tzinfo, "tzinfo")                                     \
    X(PyWrpIdOwn_utcoffset, "utcoffset")                               \
    X(PyWrpIdOwn_utc, "utc")                                           \
    X(PyWrpIdOwn_extend, "extend")                                     \
    X(PyWrpIdOwn_pop, "pop")                                           \
    X(PyWrpIdOwn_clear, "clear")                                       \
    X(PyWrpIdOwn_remove, "remove")                                     \
    X(PyWrpIdOwn_index, "index")                                       \
    X(PyWrpIdOwn_format_exception, "format_exception")                 \
    X(PyWrpIdOwn_format_exception_only, "format_exception_only")       \
    X(PyWrpIdOwn_FormatCallbackException, "FormatCallbackException")   \
    X(PyWrpIdOwn_Unknown, "<unknown>")                                 \
    X(PyWrpIdOwn_qualname, "__qualname__")                             \
    X(PyWrpIdOwn_Version, "VERSION")                                   \
    X(PyWrpIdOwn_BackwardCompatibilityThreshold, "_BACKWARD_COMPATIBILITY_THRESHOLD") \
    X(PyWrpIdOwn_dirname, "dirname")                                   \
    X(PyWrpIdOwn_join, "join")

#define BRELMO_DECLARE_ID(name, text) extern PyObject* name;
BRELMO_INTERNED_NAMES(BRELMO_DECLARE_ID)
#undef BRELMO_DECLARE_ID

void fn_intern_identifiers();

// ---- errors --------------------------------------------------------------------------------
void PyShlErr_ChainFormat(PyObject* type, const char* format, ...);
void PyShlErr_ModulePyInitError(const char* module, int code);
void PyShlErr_ModuleInitializationInternalError(int code, const char* module);
void PyShlErr_ModuleInitializationInternalError(int code, const char* parent, const char* child);
void PyShlErr_TypeInitializationInternalError(int code, const char* name);
void PyShlErr_TypeInitializationInternalError(int code, const char* name, const char* member);
void PyShlErr_DependencyImportError(const char* module);
void PyShlErr_UnableToImportModule(const char* module);
void PyShlErr_UnableToImportType(PyObject* attribute, const char* module);
void PyShlErr_CapsuleImportError(const char* capsule);

// Readies a type of the module. Interpreters from 3.6 refuse to copy or pickle (protocol 2 and up)
// an object that holds more than a plain object and says nothing of its state; the 3.5
// interpreter makes a new, empty object instead. Its build gives every type that takes
// `__reduce_ex__` and `__reduce__` from object one of its own that refuses as 3.6 does.
#if PY_VERSION_HEX < 0x03060000
int PyShType_Ready(PyTypeObject* type);
#else
inline int PyShType_Ready(PyTypeObject* type) { return PyType_Ready(type); }
#endif

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name);
PyObject* PyShImport_ImportType(const char* module, PyObject* attribute);
// 1 when obj is an instance of the named type of the named module (imported on every call), 0 when
// not, -1 with ImportError or the test's error set.
int PyShObject_IsInstanceOfNamed(PyObject* obj, const char* module, PyObject* name);

// ---- module version objects ----------------------------------------------------------------
struct PyShVersionObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;
};

extern PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion;
extern const int32_t RefVer_pyreflec_361CD5F7[4];
extern const int32_t RefVer_pygc_85BA3612[4];

int wrpPye_init_FFFFFFFF_ModuleVersion();   // fills the type object; 0 or -1
PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub, const char* text);
PyObject* PyShVersionAttr_GetView(PyObject* version);
int PyShVersionAttr_Compare(const int32_t* ref, PyObject* version);
PyObject* PyShImport_ImportRefModule(const char* importer, const char* dependency, const int32_t* ref);

// ---- sibling links -------------------------------------------------------------------------
using fn_trancaps_py_to_clr = int (*)(PyObject*, void**);
using fn_convcaps_clr_to_py = PyObject* (*)(void*);
using fn_convcaps_enum_to_py = PyObject* (*)(int32_t);
using fn_cast_op_result_new = PyObject* (*)(int32_t, PyObject*);

extern fn_trancaps_py_to_clr wrpPyl_trancaps_py_to_clr_05C8CB31_Object;
extern fn_convcaps_clr_to_py wrpPyl_convcaps_clr_to_py_D0F38472_Type;
extern fn_convcaps_enum_to_py wrpPyl_convcaps_clr_to_py_0390E221_Enum;
extern fn_cast_op_result_new PyShCastOpResult_New;

int wrpPyl_ciap_D88DF7AB_finance();
int wrpPyl_link_pygc();   // brelmo.pygc with its cast-result factory

// ---- the runtime host ----------------------------------------------------------------------
int initialize_clr_host(const char* assembly_name, const char* maker);

// ---- cells shared with managed code --------------------------------------------------------
struct PyStringArg {
    uint32_t length;
    uint32_t width;
    const void* data;
};

struct PyBytesArg {
    uint32_t acquired;
    int32_t length;
    const void* data;
};

// ---- callbacks handed to managed code ------------------------------------------------------
BRELMO_EXPORT void on_clr_exception(PyObject* type_text, PyObject* message_text);
BRELMO_EXPORT int fn_catch_and_clear_py_error(PyObject** text, PyStringArg* cell);
BRELMO_EXPORT PyObject* fn_get_py_none();
BRELMO_EXPORT void fn_xinc_ref(PyObject* obj);
BRELMO_EXPORT void fn_xdec_ref(PyObject* obj);

extern void* m_py_obj_api_callbacks[3];
// The callback tables handed to managed code at start-up; exported like the callbacks themselves.
BRELMO_EXPORT void** get_all_py_wrapper_callbacks();
BRELMO_EXPORT void** get_all_pygn_generic_callbacks();

// Strings and bytes builders handed to managed code.
BRELMO_EXPORT void* fn_create_u16_buffer(const char16_t* chars, int length);
BRELMO_EXPORT PyObject* fn_conv_clr_string_to_py_string(const char16_t* chars, int length);
BRELMO_EXPORT PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* chars, int length);
BRELMO_EXPORT PyObject* fn_conv_clr_bytes_to_py_bytes(const char* data, int length);
PyObject* fn_conv_clr_string_to_py_string_value(const char* data, long length);
int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* cell);
int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* cell);

// ---- module tree ---------------------------------------------------------------------------
PyObject* wrpPy_mlit_D88DF7AB_finance();
PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* root);
PyObject* wrpPy_mlit_2FFE865C_ofx();
PyObject* wrpPy_mlit_1282A914_xbrl();
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers();
PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers();

extern PyTypeObject wrpPye_tyds_FFFFFFFF_FieldDescr;
extern PyTypeObject wrpPye_tyds_FFFFFFFF_MixMethodDescr;

PyObject* fn_get_pyinstaller_hook_dirs(PyObject* module, const char* const* folders, int count,
                                       const char* hook_folder);
