// The exchange host: the managed class through which the module hands its callbacks to managed code,
// releases the handles its wrapper objects own and starts the managed services.
#pragma once

#include <cstdint>
#include <string>

struct _object;        // the interpreter's object, opaque here
struct VariantArg;     // argument cell, defined by the Python side

namespace brelmo {

using clr_handle = void*;
using py_object = _object;

// Binds one entry point of a managed class; on failure stores the binding message in `message`.
// Returns true when the slot now holds the native function pointer.
bool set_method_ptr(const char* assembly, const char* cls, const char* method, void** slot,
                    std::string& message);

std::string missing_method_error_message(const char* assembly, const char* cls, const char* method,
                                         int error_code);

// Typed form of set_method_ptr for a table's slot.
template <typename Fn>
bool bind_method(const char* assembly, const char* cls, const char* method, Fn& slot, std::string& message)
{
    void* p = nullptr;
    bool ok = set_method_ptr(assembly, cls, method, &p, message);
    slot = reinterpret_cast<Fn>(p);
    return ok;
}

class ExchangeHost {
public:
    using fn_get_type_name = void* (*)(clr_handle);
    using fn_set_callback = void (*)(void*);
    using fn_free_pending_args = void (*)(VariantArg*, int32_t);
    using fn_free_instance = void (*)(clr_handle);
    using fn_init_services = void (*)();
    using fn_box_stc_target = clr_handle (*)(clr_handle);

    static constexpr const char* class_name = "Brelmo.Kestro.Interop.ExchangeHost";

    static ExchangeHost& get_instance();

    // Binds the fifteen entry points in their fixed order; false on the first one missing.
    bool initialize(const char* assembly_name);
    const std::string& error_msg() const { return m_error_msg; }
    const char* get_assembly_name() const { return m_assembly_name; }

    void* get_type_name(clr_handle h) const { return m_get_type_name(h); }
    void set_exception_callback(void* f) const { m_set_exception_callback(f); }
    void set_catch_and_clear_error_callback(void* f) const { m_set_catch_and_clear_error_callback(f); }
    void set_u16_bytes_builder_callback(void* f) const { m_set_u16_bytes_builder_callback(f); }
    void set_py_str_builder_callback(void* f) const { m_set_py_str_builder_callback(f); }
    void set_py_unraisable_str_builder(void* f) const { m_set_py_unraisable_str_builder(f); }
    void set_py_bytes_builder_callback(void* f) const { m_set_py_bytes_builder_callback(f); }
    void set_py_obj_api_callbacks(void* t) const { m_set_py_obj_api_callbacks(t); }
    void set_py_static_callbacks(void* t) const { m_set_py_static_callbacks(t); }
    void set_py_generic_callbacks(void* t) const { m_set_py_generic_callbacks(t); }
    void free_pending_args(VariantArg* args, int32_t n) const { m_free_pending_args(args, n); }
    void free_instance(clr_handle h) const { m_free_instance(h); }
    fn_free_instance free_instance_entry() const { return m_free_instance; }
    void free_struct(clr_handle h) const { m_free_struct(h); }
    void init_services() const { m_init_services(); }
    clr_handle box_stc_target(clr_handle h) const { return m_box_stc_target(h); }

private:
    ExchangeHost() = default;
    ExchangeHost(const ExchangeHost&) = delete;
    ExchangeHost& operator=(const ExchangeHost&) = delete;

    fn_get_type_name m_get_type_name = nullptr;
    fn_set_callback m_set_exception_callback = nullptr;
    fn_set_callback m_set_catch_and_clear_error_callback = nullptr;
    fn_set_callback m_set_u16_bytes_builder_callback = nullptr;
    fn_set_callback m_set_py_str_builder_callback = nullptr;
    fn_set_callback m_set_py_unraisable_str_builder = nullptr;
    fn_set_callback m_set_py_bytes_builder_callback = nullptr;
    fn_set_callback m_set_py_obj_api_callbacks = nullptr;
    fn_set_callback m_set_py_static_callbacks = nullptr;
    fn_set_callback m_set_py_generic_callbacks = nullptr;
    fn_free_pending_args m_free_pending_args = nullptr;
    fn_free_instance m_free_instance = nullptr;
    fn_free_instance m_free_struct = nullptr;
    fn_init_services m_init_services = nullptr;
    fn_box_stc_target m_box_stc_target = nullptr;
    const char* m_assembly_name = nullptr;
    std::string m_error_msg;
    int m_state = 0;   // 0 not bound yet, 1 bound, -1 binding failed
};

}  // namespace brelmo
