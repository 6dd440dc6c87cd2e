// The module's entry point and its start-up sequence.
#include "py_base.h"

#include <exception>

#include "exchange_host.h"
#include "host_environment.h"
#include "object_host.h"
#include "py_essential.h"

#define BRELMO_DEFINE_ID(name, text) PyObject* name = nullptr;
BRELMO_INTERNED_NAMES(BRELMO_DEFINE_ID)
#undef BRELMO_DEFINE_ID

fn_trancaps_py_to_clr wrpPyl_trancaps_py_to_clr_05C8CB31_Object = nullptr;
fn_convcaps_clr_to_py wrpPyl_convcaps_clr_to_py_D0F38472_Type = nullptr;
fn_convcaps_enum_to_py wrpPyl_convcaps_clr_to_py_0390E221_Enum = nullptr;
fn_cast_op_result_new PyShCastOpResult_New = nullptr;

const char* const kModuleName = "brelmo.finance";

namespace {

const char* const kAssemblyName = "WrpInterop.Brelmo.Finance";

// Reads word `index` of the function table behind a capsule; NULL with ImportError set on failure.
void* capsule_word(const char* name, int index)
{
    void** table = static_cast<void**>(PyCapsule_Import(name, 0));
    if (!table) {
        PyShlErr_CapsuleImportError(name);
        return nullptr;
    }
    return table[index];
}

}  // namespace

void fn_intern_identifiers()
{
#define BRELMO_INTERN_ID(name, text) \
    if (!name)                       \
        name = PyUnicode_InternFromString(text);
    BRELMO_INTERNED_NAMES(BRELMO_INTERN_ID)
#undef BRELMO_INTERN_ID
}

int wrpPyl_ciap_D88DF7AB_finance()
{
    PyObject* module = PyShImport_ImportRefModule(kModuleName, "brelmo.pyreflection", RefVer_pyreflec_361CD5F7);
    if (!module)
        return -1;
    int rc = -1;
    void* w;
    if ((w = capsule_word("brelmo.pyreflection._C_APIT_Object", 2))) {
        wrpPyl_trancaps_py_to_clr_05C8CB31_Object = reinterpret_cast<fn_trancaps_py_to_clr>(w);
        if ((w = capsule_word("brelmo.pyreflection._C_APIT_Type", 1))) {
            wrpPyl_convcaps_clr_to_py_D0F38472_Type = reinterpret_cast<fn_convcaps_clr_to_py>(w);
            if ((w = capsule_word("brelmo.pyreflection._C_APIT_Enum", 1))) {
                wrpPyl_convcaps_clr_to_py_0390E221_Enum = reinterpret_cast<fn_convcaps_enum_to_py>(w);
                rc = 0;
            }
        }
    }
    Py_DECREF(module);
    return rc;
}

int wrpPyl_link_pygc()
{
    PyObject* module = PyShImport_ImportRefModule(kModuleName, "brelmo.pygc", RefVer_pygc_85BA3612);
    if (!module)
        return -1;
    void* w = capsule_word("brelmo.pygc._C_APIF", 0);
    Py_DECREF(module);
    if (!w)
        return -1;
    PyShCastOpResult_New = reinterpret_cast<fn_cast_op_result_new>(w);
    return 0;
}

namespace {

// Hands managed code the module's callbacks, in the order managed code expects them.
void hand_over_callbacks(const brelmo::ExchangeHost& host)
{
    host.set_exception_callback(reinterpret_cast<void*>(&on_clr_exception));
    host.set_catch_and_clear_error_callback(reinterpret_cast<void*>(&fn_catch_and_clear_py_error));
    host.set_u16_bytes_builder_callback(reinterpret_cast<void*>(&fn_create_u16_buffer));
    host.set_py_str_builder_callback(reinterpret_cast<void*>(&fn_conv_clr_string_to_py_string));
    host.set_py_unraisable_str_builder(reinterpret_cast<void*>(&fn_conv_clr_string_to_py_unraisable));
    host.set_py_obj_api_callbacks(m_py_obj_api_callbacks);
    host.set_py_static_callbacks(get_all_py_wrapper_callbacks());
    host.set_py_generic_callbacks(get_all_pygn_generic_callbacks());
    host.set_py_bytes_builder_callback(reinterpret_cast<void*>(&fn_conv_clr_bytes_to_py_bytes));
}

// Keeps the type and the arguments of the pending error, which stays pending, so that the same
// error can be made again.
void keep_failure(PyObject** type, PyObject** args)
{
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    PyObject* a = v ? PyObject_GetAttrString(v, "args") : nullptr;
    if (!a || !PyTuple_Check(a)) {
        PyErr_Clear();
        Py_XDECREF(a);
        a = PyTuple_New(0);
    }
    Py_INCREF(t);
    *type = t;
    *args = a;
    PyErr_Restore(t, v, tb);
}

}  // namespace

int initialize_clr_host(const char* assembly_name, const char* maker)
{
    // Managed services start once per process. A later import attempt (after a failure in a later
    // step) finds them running; after a failed start it raises that start's error again (the same
    // type and text) without a second start.
    static int services = 0;   // 0 not started, 1 running, -1 their start failed
    static PyObject* failure_type = nullptr;   // the failed start's error, kept for the process
    static PyObject* failure_args = nullptr;
    if (services < 0) {
        PyErr_SetObject(failure_type, failure_args);
        return -1;
    }
    if (services == 0) {
        try {
            brelmo::HostEnvironment::instance(maker);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return -1;
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
            return -1;
        } catch (...) {
            PyErr_SetString(PyExc_TypeError, "unknown host error");
            return -1;
        }
        brelmo::ExchangeHost& exchange = brelmo::ExchangeHost::get_instance();
        if (!exchange.initialize(assembly_name)) {
            PyErr_SetString(PyExc_TypeError, exchange.error_msg().c_str());
            return -1;
        }
        g_free_clr_handle = exchange.free_instance_entry();
        hand_over_callbacks(exchange);
        exchange.init_services();
        // Managed code reports failures through the exception callback: a failed hand-over or
        // service start leaves its error pending.
        if (PyErr_Occurred()) {
            services = -1;
            keep_failure(&failure_type, &failure_args);
            return -1;
        }
        services = 1;
    }
    brelmo::ObjectHost& objects = brelmo::ObjectHost::get_instance();
    if (objects.is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, objects.error_msg().c_str());
        return -1;
    }
    return 0;
}

// ---- module tree ---------------------------------------------------------------------------

namespace {

PyObject* wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs(PyObject* module, PyObject*)
{
    static const char* const folders[] = {"finance", "pyreflection", "pygc", "pycore"};
    return fn_get_pyinstaller_hook_dirs(module, folders, 4, "__pyinstaller");
}

PyMethodDef wrpPy_mlmd_FFFFFF_finance[] = {
    {"get_pyinstaller_hook_dirs", wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs, METH_NOARGS,
     "Function required by PyInstaller. Returns paths to module\nPyInstaller hooks. Not intended to be called "
     "explicitly.\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef wrpPy_mlds_FFFFFF_finance = {
    PyModuleDef_HEAD_INIT, "brelmo.finance", nullptr, -1, wrpPy_mlmd_FFFFFF_finance,
    nullptr, nullptr, nullptr, nullptr,
};

PyModuleDef wrpPye_mlds_FFFFFF_kestro = {
    PyModuleDef_HEAD_INIT, "brelmo.finance._kestro", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Adds a freshly built child module to its parent; the reference passes to the parent on success.
int add_child_module(PyObject* parent, const char* parent_name, PyObject* child, const char* attribute)
{
    if (!child)
        return -1;
    if (PyModule_AddObject(parent, attribute, child) < 0) {
        const char* child_name = PyModule_GetName(child);
        if (!child_name)
            child_name = attribute;
        PyShlErr_ModuleInitializationInternalError(-1002, parent_name, child_name);
        Py_DECREF(child);
        return -1;
    }
    return 0;
}

}  // namespace

PyObject* wrpPy_mlit_D88DF7AB_finance()
{
    PyObject* root = PyModule_Create(&wrpPy_mlds_FFFFFF_finance);
    if (!root) {
        PyShlErr_ModuleInitializationInternalError(-1003, wrpPy_mlds_FFFFFF_finance.m_name);
        return nullptr;
    }
    const char* name = wrpPy_mlds_FFFFFF_finance.m_name;
    wrpPye_init_FFFFFFFF_descriptors();
    PyErr_Clear();   // a type that cannot be readied is reported below with its code
    if (PyShModule_AddType(root, &wrpPye_tyds_FFFFFFFF_FieldDescr, "_FieldDescrType") < 0
        || PyShModule_AddType(root, &wrpPye_tyds_FFFFFFFF_MixMethodDescr, "_MixMethodDescrType") < 0
        || add_child_module(root, name, wrpPy_mlit_2FFE865C_ofx(), "ofx") < 0
        || add_child_module(root, name, wrpPy_mlit_1282A914_xbrl(), "xbrl") < 0) {
        Py_DECREF(root);
        return nullptr;
    }
    return root;
}

PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* root)
{
    PyObject* kestro = PyModule_Create(&wrpPye_mlds_FFFFFF_kestro);
    if (!kestro) {
        PyShlErr_ModuleInitializationInternalError(-1003, wrpPye_mlds_FFFFFF_kestro.m_name);
        return nullptr;
    }
    if (PyModule_AddObject(root, "_kestro", kestro) < 0) {
        PyShlErr_ModuleInitializationInternalError(-1002, wrpPy_mlds_FFFFFF_finance.m_name,
                                                   wrpPye_mlds_FFFFFF_kestro.m_name);
        Py_DECREF(kestro);
        return nullptr;
    }
    // From here on the root module owns _kestro.
    const char* name = wrpPye_mlds_FFFFFF_kestro.m_name;
    if (add_child_module(kestro, name, wrpPye_mlit_FFFFFFFF_interop_wrappers(), "_interop") < 0
        || add_child_module(kestro, name, wrpPygn_mlit_FFFFFFFF_generic_wrappers(), "_generic") < 0)
        return nullptr;
    return kestro;
}

namespace {

// Makes a module version object and adds it; false with the object released on failure.
bool add_version(PyObject* root, const char* attribute, int32_t major, int32_t minor, const char* text)
{
    PyObject* v = PyShVersionAttr_Create(major, minor, 0, 0, text);
    if (!v)
        return false;
    if (PyModule_AddObject(root, attribute, v) < 0) {
        Py_DECREF(v);
        return false;
    }
    return true;
}

// The module tree makes some forty thousand container objects and frees none of them: the
// cyclic collector is paused while it is built rather than run over the growing heap again and
// again. The collector's state is restored whatever the outcome.
class CollectorPause {
public:
    CollectorPause()
    {
#if PY_VERSION_HEX >= 0x030A0000
        m_was_enabled = PyGC_Disable() != 0;
#else
        m_gc = PyImport_ImportModule("gc");
        PyObject* enabled = m_gc ? PyObject_CallMethod(m_gc, "isenabled", nullptr) : nullptr;
        m_was_enabled = enabled == Py_True;
        Py_XDECREF(enabled);
        PyObject* r = m_was_enabled ? PyObject_CallMethod(m_gc, "disable", nullptr) : nullptr;
        Py_XDECREF(r);
        PyErr_Clear();   // without the gc module the tree is simply built with the collector running
#endif
    }
    ~CollectorPause()
    {
#if PY_VERSION_HEX >= 0x030A0000
        if (m_was_enabled)
            PyGC_Enable();
#else
        if (m_was_enabled && m_gc) {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyObject* r = PyObject_CallMethod(m_gc, "enable", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
            PyErr_Restore(type, value, tb);
        }
        Py_XDECREF(m_gc);
#endif
    }

private:
    bool m_was_enabled = false;
#if PY_VERSION_HEX < 0x030A0000
    PyObject* m_gc = nullptr;
#endif
};

PyObject* fail(int code, PyObject* root = nullptr)
{
    Py_XDECREF(root);
    PyShlErr_ModulePyInitError(kModuleName, code);
    return nullptr;
}

// A step of the start-up; a C++ exception from it (no memory left, say) fails it with the
// matching Python error.
template <typename F>
auto step(F f)
{
    return fn_without_cxx_exception(f, decltype(f())());
}

}  // namespace

BRELMO_EXPORT PyObject* PyInit_finance()
{
    fn_intern_identifiers();
    if (!step([] { return wrpPyl_ciap_D88DF7AB_finance() == 0; }))
        return fail(-1009);
    if (!step([] { return wrpPyl_link_pygc() == 0; }))
        return fail(-1008);
    if (!step([] { return initialize_clr_host(kAssemblyName, "brelmo") == 0; }))
        return fail(-1007);
    CollectorPause pause;
    PyObject* root = step(wrpPy_mlit_D88DF7AB_finance);
    if (!root)
        return fail(-1006);
    if (!step([root] { return wrpPye_mlit_FFFFFFFF_common_wrappers(root); }))
        return fail(-1005, root);
    wrpPye_init_FFFFFFFF_ModuleVersion();
    if (PyShModule_AddType(root, &wrpPye_tyds_FFFFFFFF_ModuleVersion, "_ModuleVersionType") < 0)
        return fail(-1004, root);
    if (!add_version(root, "VERSION", 24, 11, "24.11.0.0"))
        return fail(-1001, root);
    if (!add_version(root, "_BACKWARD_COMPATIBILITY_THRESHOLD", 22, 6, "22.6.0.0"))
        return fail(-1019, root);
    return root;
}
