// The stand-in managed side: what the interop assembly and the .NET runtime would be. It never
// includes a Python header: Python objects are opaque pointers here, reached only through the
// callbacks and tables that the module hands over at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
// What the runtime lends its parts (parts.h), libraries of their own that link it.
#define STANDIN_SHARED __attribute__((visibility("default")))

namespace standin {

using py_object = void;   // a Python object, opaque
using handle = void*;     // a managed object handle

constexpr const char* kAssembly = "WrpInterop.Brelmo.Finance";

// Error codes of create-delegate.
constexpr int kMissingMethod = static_cast<int>(0x80131513u);
constexpr int kTypeLoad = static_cast<int>(0x80131522u);
constexpr int kFileNotFound = static_cast<int>(0x80070002u);

// What the module handed over.
struct Callbacks {
    void (*exception)(py_object*, py_object*) = nullptr;
    int (*catch_and_clear)(py_object**, void*) = nullptr;
    void* (*u16_builder)(const char16_t*, int) = nullptr;
    py_object* (*str_builder)(const char16_t*, int) = nullptr;
    py_object* (*unraisable_str_builder)(const char16_t*, int) = nullptr;
    py_object* (*bytes_builder)(const char*, int) = nullptr;
    void** obj_api = nullptr;       // none, incref, decref
    void*** static_tables = nullptr;
    void*** generic_tables = nullptr;
};

STANDIN_SHARED Callbacks& callbacks();

// Adds one line to the wrapper library's record.
STANDIN_SHARED void record(const std::string& line);

struct MethodEntry {
    const char* method;
    void* fn;
};

// A table the library keeps for its whole life, made with room for `n` entries (the registrations
// made as the library loads then never grow it).
template <typename Map>
Map* new_table(size_t n)
{
    auto* table = new Map();
    table->reserve(n);
    return table;
}

// Registers a table of static methods of a class at once; the table is static data.
STANDIN_SHARED void register_methods(const char* cls, const MethodEntry* entries, size_t count);

// Registers a class's methods when the library loads.
struct ClassRegistration {
    template <size_t N>
    ClassRegistration(const char* cls, const MethodEntry (&entries)[N])
    {
        register_methods(cls, entries, N);
    }
};

// Reports a managed failure to Python as managed code does: through the exception callback, with
// the exception's type name and message built as Python strs.
STANDIN_SHARED void raise_managed(const char* type_name, const std::string& message);

// How many managed failures have been reported so far: a part that calls others can tell whether
// one of them failed.
int managed_failures();

// True (once per control) when the test control BRELMO_STANDIN_RAISE_IN names this method:
// the method then reports a managed failure.
bool raise_requested(const char* method);
// True when BRELMO_STANDIN_FAIL_SILENTLY names the method.
bool silent_failure_requested(const char* method);

// ---- managed objects and their handles ----------------------------------------------------

// Test behaviours of a stand-in object (flags of standin_new_object).
enum ObjectFlags : int {
    kNoText = 1,        // ToString gives no text
    kHashMinusOne = 2,  // GetHashCode answers -1
    kHashMinusTwo = 4,  // GetHashCode answers -2
    kTextFails = 8,     // ToString throws
    kHashFails = 16,    // GetHashCode throws
};

// How many managed objects are alive (standin_live_objects): a test can tell that a graph was freed.
extern STANDIN_SHARED int live_objects;

struct Object {
    explicit Object(std::string type_name, int object_flags = 0) : type(std::move(type_name)), flags(object_flags)
    {
        ++live_objects;
    }
    Object(const Object& o) : type(o.type), flags(o.flags) { ++live_objects; }
    Object& operator=(const Object&) = default;
    virtual ~Object() { --live_objects; }
    virtual struct Instance* as_instance() { return nullptr; }
    virtual std::string to_string() const { return type; }
    // IDisposable.Dispose; most objects have nothing to release.
    virtual void dispose() {}
    std::string type;   // managed full type name
    int flags;
};

// The stable key of a managed type (the same for every object of the type).
STANDIN_SHARED int64_t type_key(const std::string& type_name);

// A managed System.Type object.
struct TypeObject : Object {
    explicit TypeObject(std::string described) : Object("System.RuntimeType"), name(std::move(described)) {}
    std::string to_string() const override { return name; }
    std::string name;
};

// Makes a new handle to the object (each handle is released once).
STANDIN_SHARED handle new_handle(std::shared_ptr<Object> obj);
// The object of a live handle, or null (null or stale handle).
STANDIN_SHARED std::shared_ptr<Object> resolve(handle h);
// The same without taking a reference: valid while the handle lives.
STANDIN_SHARED Object* peek(handle h);
// Releases a live handle; false for a null or stale handle.
bool release(handle h);
int live_handles();

// The string cell of a Python str: its own storage in widths 1, 2 or 4.
struct StringCell {
    uint32_t length;
    uint32_t width;
    const void* data;
};

// The text of a string cell as UTF-16.
STANDIN_SHARED std::u16string decode_cell(const StringCell& cell);

// Converts UTF-8 text to UTF-16 and back.
STANDIN_SHARED std::u16string to_u16(const std::string& s);
STANDIN_SHARED std::string to_utf8(const std::u16string& s);

// Builds a Python str through the handed-over str builder (a new reference, or null).
py_object* make_py_str(const std::string& s);

}  // namespace standin
