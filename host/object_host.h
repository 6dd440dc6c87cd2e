// The object host: text, hash, equality, type queries and disposal of managed objects.
#pragma once

#include "exchange_host.h"

namespace brelmo {

// Each wrapper forwards its arguments unchanged to a function pointer that the constructor bound.
// None of them tests that pointer, so is_not_valid() must be false before one is called;
// initialize_clr_host checks this at start-up and otherwise raises TypeError with error_msg().
class ObjectHost {
public:
    using fn_to_string = int32_t (*)(clr_handle, py_object**);
    using fn_get_hash = int32_t (*)(clr_handle);
    using fn_equals = int32_t (*)(clr_handle, VariantArg*);
    using fn_get_type_name = int32_t (*)(VariantArg*, void**);
    using fn_get_type = int32_t (*)(clr_handle, clr_handle*);
    using fn_dispose = void (*)(clr_handle);

    static constexpr const char* class_name = "Brelmo.Kestro.Interop.ObjectHost";

    // The first call binds the eleven entry points; a failed binding stays for the process.
    static ObjectHost& get_instance();

    // A single failed binding sets this, even when the pointers before it were bound.
    bool is_not_valid() const { return m_not_valid; }
    const std::string& error_msg() const { return m_error_msg; }

    // The _obj and _stc variants have the same signature and differ only in the entry point they
    // reach, so the compiler cannot catch a mix-up.
    int32_t to_string_of_obj(clr_handle h, py_object** out) const { return m_to_string_of_obj(h, out); }
    int32_t to_string_of_stc(clr_handle h, py_object** out) const { return m_to_string_of_stc(h, out); }
    int32_t get_hash_code_of_obj(clr_handle h) const { return m_get_hash_of_obj(h); }
    int32_t get_hash_code_of_stc(clr_handle h) const { return m_get_hash_of_stc(h); }
    int32_t equals_of_obj(clr_handle h, VariantArg* other) const { return m_equals_of_obj(h, other); }
    int32_t equals_of_stc(clr_handle h, VariantArg* other) const { return m_equals_of_stc(h, other); }
    int32_t is_type_of(clr_handle h, VariantArg* t) const { return m_is_type_of(h, t); }
    int32_t get_type_name(VariantArg* v, void** out) const { return m_get_type_name(v, out); }
    int32_t get_obj_type(clr_handle h, clr_handle* out) const { return m_get_obj_type(h, out); }
    int32_t get_stc_type(clr_handle h, clr_handle* out) const { return m_get_stc_type(h, out); }
    void dispose(clr_handle h) const { m_dispose(h); }

private:
    ObjectHost();
    // Copying is deleted so that get_instance() holds the one set of bound pointers.
    ObjectHost(const ObjectHost&) = delete;
    ObjectHost& operator=(const ObjectHost&) = delete;

    // Null until the constructor binds them, in the order from ToStringOfObj to Dispose, and not
    // written again afterwards.
    fn_to_string m_to_string_of_obj = nullptr;
    fn_to_string m_to_string_of_stc = nullptr;
    fn_get_hash m_get_hash_of_obj = nullptr;
    fn_get_hash m_get_hash_of_stc = nullptr;
    fn_equals m_equals_of_obj = nullptr;
    fn_equals m_equals_of_stc = nullptr;
    fn_equals m_is_type_of = nullptr;
    fn_get_type_name m_get_type_name = nullptr;
    fn_get_type m_get_obj_type = nullptr;
    fn_get_type m_get_stc_type = nullptr;
    fn_dispose m_dispose = nullptr;
    // Borrowed from ExchangeHost; this class does not free it.
    const char* m_assembly_name = nullptr;
    bool m_not_valid = false;
    std::string m_error_msg;
};

}  // namespace brelmo
