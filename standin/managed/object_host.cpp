// Brelmo.Kestro.Interop.ObjectHost: text, hash, equality, type and disposal of managed objects.
#include <functional>

#include "runtime.h"

namespace standin {

namespace {

// Returns a shared pointer, so the object outlives the call even if its handle is released
// meanwhile. On an empty result the failure is already pending and callers just return.
std::shared_ptr<Object> live_or_raise(handle h)
{
    auto obj = resolve(h);
    if (!obj)
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
    return obj;
}

int32_t ToStringOfObj(handle h, py_object** out)
{
    auto obj = live_or_raise(h);
    if (!obj)
        return 0;
    if (obj->flags & kTextFails) {
        raise_managed("System.InvalidOperationException", "ToString failed");
        return 0;
    }
    // Returns 0 with no failure pending, unlike the cases above; in both, the output is left
    // unwritten.
    if (obj->flags & kNoText)
        return 0;
    *out = make_py_str(obj->to_string());
    return *out ? 1 : 0;
}

// Serves the three struct entries that share this signature.
int32_t NoStructs2(handle, void*)
{
    raise_managed("System.NotSupportedException", "There are no struct wrappers.");
    return 0;
}

int32_t GetHashOfObj(handle h)
{
    auto obj = live_or_raise(h);
    if (!obj)
        return 0;
    if (obj->flags & kHashFails) {
        raise_managed("System.InvalidOperationException", "GetHashCode failed");
        return 0;
    }
    // These two fixed hashes are answers, not errors: nothing is raised with them.
    if (obj->flags & kHashMinusOne)
        return -1;
    if (obj->flags & kHashMinusTwo)
        return -2;
    // Hashes the object's address and not the handle, so two handles to one object hash alike, in
    // step with IsEqualsOfObj.
    return static_cast<int32_t>(std::hash<const void*>()(obj.get()) >> 4);
}

int32_t GetHashOfStc(handle)
{
    raise_managed("System.NotSupportedException", "There are no struct wrappers.");
    return 0;
}

// The cell's first word is its kind; a class handle follows as the value.
struct Cell {
    // The layout must match what the caller passes, as the pointer is cast without a check.
    int32_t kind;
    void* value;
};

int32_t IsEqualsOfObj(handle h, void* cell)
{
    auto obj = live_or_raise(h);
    if (!obj || !cell)
        return 0;
    auto* c = static_cast<Cell*>(cell);
    // Equality is identity of the object, whatever handles are used. A stale handle in the cell
    // resolves to nothing and compares unequal without raising.
    return c->kind == 0 && c->value && resolve(c->value) == obj ? 1 : 0;
}

int32_t IsTypeOf(handle, void*)
{
    return 0;
}

int32_t GetTypeName(void*, void**)
{
    return 0;
}

int32_t GetObjType(handle h, handle* out)
{
    auto obj = live_or_raise(h);
    if (!obj)
        return 0;
    *out = new_handle(std::make_shared<TypeObject>(obj->type));
    return 1;
}

// Disposes the object but does not release the handle, which stays valid in the table.
void Dispose(handle h)
{
    if (auto obj = live_or_raise(h))
        obj->dispose();
}

// The casts drop the signatures, so each function must keep exactly the parameters its caller
// expects; the compiler cannot notice a mismatch.
const MethodEntry kMethods[] = {
    {"ToStringOfObj", reinterpret_cast<void*>(&ToStringOfObj)},
    {"ToStringOfStc", reinterpret_cast<void*>(&NoStructs2)},
    {"GetHashOfObj", reinterpret_cast<void*>(&GetHashOfObj)},
    {"GetHashOfStc", reinterpret_cast<void*>(&GetHashOfStc)},
    {"IsEqualsOfObj", reinterpret_cast<void*>(&IsEqualsOfObj)},
    {"IsEqualsOfStc", reinterpret_cast<void*>(&NoStructs2)},
    {"IsTypeOf", reinterpret_cast<void*>(&IsTypeOf)},
    {"GetTypeName", reinterpret_cast<void*>(&GetTypeName)},
    {"GetObjType", reinterpret_cast<void*>(&GetObjType)},
    {"GetStcType", reinterpret_cast<void*>(&NoStructs2)},
    {"Dispose", reinterpret_cast<void*>(&Dispose)},
};

ClassRegistration registration("Brelmo.Kestro.Interop.ObjectHost", kMethods);

}  // namespace

}  // namespace standin
