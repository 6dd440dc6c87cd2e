/*
 * Binds the managed object operations to function pointers when get_instance() is first called;
 * initialize_clr_host does so only after ExchangeHost::initialize has succeeded, since the
 * constructor takes its assembly name from there.
 */
#include "object_host.h"

namespace brelmo {

ObjectHost::ObjectHost()
{
    m_assembly_name = ExchangeHost::get_instance().get_assembly_name();
    const char* a = m_assembly_name;
    std::string& e = m_error_msg;
    // The && chain stops at the first failure: later pointers stay null and no later binding can
    // overwrite the text in e.
    bool ok = bind_method(a, class_name, "ToStringOfObj", m_to_string_of_obj, e)
        && bind_method(a, class_name, "ToStringOfStc", m_to_string_of_stc, e)
        && bind_method(a, class_name, "GetHashOfObj", m_get_hash_of_obj, e)
        && bind_method(a, class_name, "GetHashOfStc", m_get_hash_of_stc, e)
        && bind_method(a, class_name, "IsEqualsOfObj", m_equals_of_obj, e)
        && bind_method(a, class_name, "IsEqualsOfStc", m_equals_of_stc, e)
        && bind_method(a, class_name, "IsTypeOf", m_is_type_of, e)
        && bind_method(a, class_name, "GetTypeName", m_get_type_name, e)
        && bind_method(a, class_name, "GetObjType", m_get_obj_type, e)
        && bind_method(a, class_name, "GetStcType", m_get_stc_type, e)
        && bind_method(a, class_name, "Dispose", m_dispose, e);
    m_not_valid = !ok;
}

ObjectHost& ObjectHost::get_instance()
{
    // The constructor runs no Python code: binding asks the runtime host only.
    static ObjectHost host;
    return host;
}

}  // namespace brelmo
