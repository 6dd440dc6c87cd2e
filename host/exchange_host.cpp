/*
 * Binds the entry points of one managed class to native function pointers and remembers the
 * outcome. initialize passes each name through bind_method to set_method_ptr, which asks
 * HostEnvironment for the pointer; the first failure ends the run and leaves its text in the error
 * message. HostEnvironment must be started before that, because a failure caused by calling too
 * early is remembered as well. The forwarding methods call the bound pointers directly, so
 * initialize must have returned true first.
 */
#include "exchange_host.h"

#include "host_environment.h"

namespace brelmo {

// For assembly "A", class "C", method "M" and code -1 the text reads: While initializing the host
// for the 'C (Assembly=A)' type, an error occurred - Method 'M' not found (error=-1).
std::string missing_method_error_message(const char* assembly, const char* cls, const char* method,
                                         int error_code)
{
    std::string msg = "While initializing the host for the '";
    msg += cls;
    msg += " (Assembly=";
    msg += assembly;
    msg += ")' type, an error occurred - Method '";
    msg += method;
    msg += "' not found (error=";
    msg += std::to_string(error_code);
    msg += ")";
    return msg;
}

bool set_method_ptr(const char* assembly, const char* cls, const char* method, void** slot,
                    std::string& message)
{
    int rc = HostEnvironment::instance().try_create_delegate(assembly, cls, method, slot);
    if (rc == 0)
        return true;
    *slot = nullptr;
    message = missing_method_error_message(assembly, cls, method, rc);
    return false;
}

ExchangeHost& ExchangeHost::get_instance()
{
    static ExchangeHost host;
    return host;
}

bool ExchangeHost::initialize(const char* assembly_name)
{
    // Binding happens once per process; a later start-up attempt gets the first outcome.
    if (m_state != 0)
        return m_state > 0;
    // Only the pointer is stored, so the caller's string must live as long as get_assembly_name is
    // used.
    m_assembly_name = assembly_name;
    const char* a = assembly_name;
    std::string& e = m_error_msg;
    // The && chain stops at the first failure: the message names that method, and the slots after
    // it stay null.
    bool ok = bind_method(a, class_name, "GetTypeName", m_get_type_name, e)
        && bind_method(a, class_name, "SetExceptionCallback", m_set_exception_callback, e)
        && bind_method(a, class_name, "SetCatchAndClearErrorCallback", m_set_catch_and_clear_error_callback, e)
        && bind_method(a, class_name, "SetU16StrBuilderCallback", m_set_u16_bytes_builder_callback, e)
        && bind_method(a, class_name, "SetPyUnraisableStrBuilderCallback", m_set_py_unraisable_str_builder, e)
        && bind_method(a, class_name, "SetPyStrBuilderCallback", m_set_py_str_builder_callback, e)
        && bind_method(a, class_name, "SetPyBytesBuilderCallback", m_set_py_bytes_builder_callback, e)
        && bind_method(a, class_name, "SetPyObjApiCallbacks", m_set_py_obj_api_callbacks, e)
        && bind_method(a, class_name, "SetPyStaticCallbacks", m_set_py_static_callbacks, e)
        && bind_method(a, class_name, "SetPyGenericCallbacks", m_set_py_generic_callbacks, e)
        && bind_method(a, class_name, "FreePendingArgs", m_free_pending_args, e)
        && bind_method(a, class_name, "FreeInstance", m_free_instance, e)
        && bind_method(a, class_name, "FreeInstance", m_free_struct, e)
        && bind_method(a, class_name, "InitServices", m_init_services, e)
        && bind_method(a, class_name, "BoxStcTarget", m_box_stc_target, e);
    m_state = ok ? 1 : -1;
    return ok;
}

}  // namespace brelmo
