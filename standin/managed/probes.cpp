// Test controls that call the handed-over callbacks exactly as managed code does.
#include <cstring>

#include "runtime.h"

using namespace standin;

namespace {

// Decodes a string cell into UTF-8.
std::string cell_text(const StringCell& cell)
{
    return to_utf8(decode_cell(cell));
}

void release_py(py_object* obj)
{
    void** api = callbacks().obj_api;
    if (api && obj)
        reinterpret_cast<void (*)(py_object*)>(api[2])(obj);
}

}  // namespace

// Asks the module for the text of the pending Python error, as managed code does after a Python
// file object failed. Writes the text (UTF-8) into buf; returns the callback's result.
STANDIN_EXPORT int standin_probe_catch_and_clear(char* buf, int cap)
{
    auto fn = callbacks().catch_and_clear;
    if (!fn)
        return -2;
    py_object* text = nullptr;
    StringCell cell = {0xFFFFFFFFu, 0, nullptr};
    int rc = fn(&text, &cell);
    if (rc == 0 && buf && cap > 0) {
        std::string s = cell_text(cell);
        size_t n = s.size() < static_cast<size_t>(cap - 1) ? s.size() : static_cast<size_t>(cap - 1);
        std::memcpy(buf, s.data(), n);
        buf[n] = '\0';
    }
    release_py(text);
    return rc;
}

// Reports a managed failure with the given texts (null: no text), as a failing entry point does.
STANDIN_EXPORT void standin_probe_raise(const char* type_name, const char* message)
{
    auto raise = callbacks().exception;
    if (raise)
        raise(type_name ? make_py_str(type_name) : nullptr, message ? make_py_str(message) : nullptr);
}

// The address of a handed-over callback by its setter's name, for tests.
STANDIN_EXPORT void* standin_callback_address(const char* name)
{
    Callbacks& c = callbacks();
    std::string n = name ? name : "";
    if (n == "exception") return reinterpret_cast<void*>(c.exception);
    if (n == "catch_and_clear") return reinterpret_cast<void*>(c.catch_and_clear);
    if (n == "u16_builder") return reinterpret_cast<void*>(c.u16_builder);
    if (n == "str_builder") return reinterpret_cast<void*>(c.str_builder);
    if (n == "unraisable_str_builder") return reinterpret_cast<void*>(c.unraisable_str_builder);
    if (n == "bytes_builder") return reinterpret_cast<void*>(c.bytes_builder);
    return nullptr;
}

// A new managed object of the named type (see ObjectFlags), as a handle the caller owns.
STANDIN_EXPORT void* standin_new_object(const char* type_name, int flags)
{
    return new_handle(std::make_shared<Object>(type_name, flags));
}

// A second handle to the object of a live handle (null for a stale one).
STANDIN_EXPORT void* standin_share_handle(void* h)
{
    auto obj = resolve(h);
    return obj ? new_handle(obj) : nullptr;
}

// Hands Python a new managed object of the named type through the object-writing callback (try: 1
// uses the trying callback and returns its code, with the object in *out).
STANDIN_EXPORT py_object* standin_probe_write_object(const char* type_name, int flags)
{
    void*** tables = callbacks().static_tables;
    if (!tables)
        return nullptr;
    handle h = new_handle(std::make_shared<Object>(type_name, flags));
    auto write = reinterpret_cast<py_object* (*)(handle, int64_t)>(tables[1][0]);
    return write(h, type_key(type_name));
}

STANDIN_EXPORT int standin_probe_try_write_object(const char* type_name, int flags, py_object** out)
{
    void*** tables = callbacks().static_tables;
    if (!tables)
        return -2;
    handle h = new_handle(std::make_shared<Object>(type_name, flags));
    auto write = reinterpret_cast<int (*)(handle, int64_t, py_object**)>(tables[3][0]);
    return write(h, type_key(type_name), out);
}

STANDIN_EXPORT int64_t standin_type_key(const char* type_name)
{
    return type_key(type_name);
}
