// The type entry points every SiApi class has, made from a description of its interface:
//   struct Ifc { static constexpr const char* type; static bool matches(const Object*); };
#pragma once

#include "siapi.h"

namespace standin {
namespace siapi {

bool is_stream(const Object* o);
// Hands a new handle to the object to Python (see siapi_items.cpp).
py_object* hand_over_object(std::shared_ptr<Object> obj);

template <typename Ifc>
int32_t TypeOf(handle* out)
{
    *out = new_handle(std::make_shared<TypeObject>(Ifc::type));
    if (misbehave("typeof-fails-holding")) {
        raise_managed("System.TypeLoadException", std::string("Could not load type '") + Ifc::type + "'.");
        return 0;
    }
    return 1;
}

// The "cast-fails-holding" misbehaviour: a cast that fails after writing its out handle.
inline bool cast_fails_holding(const std::shared_ptr<Object>& obj, handle* out)
{
    if (!misbehave("cast-fails-holding"))
        return false;
    *out = new_handle(obj ? obj : std::make_shared<Object>("System.Object"));
    raise_managed("System.InvalidCastException", "The cast failed after its result was made.");
    return true;
}

// The object of a handle cell; false after reporting a stale handle (a null handle is no object).
inline bool cell_object(const Cell* cell, std::shared_ptr<Object>& obj)
{
    if (!cell->value)
        return true;
    obj = resolve(cell->value);
    if (obj)
        return true;
    raise_managed("System.ArgumentException", "The handle is not valid.");
    return false;
}

// CastTo: 1 with the object (null for null), -1 with InvalidCastException when it does not fit.
template <typename Ifc>
int32_t CastTo(const Cell* cell, handle* out)
{
    std::shared_ptr<Object> obj;
    if (!cell_object(cell, obj) || cast_fails_holding(obj, out))
        return -1;
    if (obj && !Ifc::matches(obj.get())) {
        raise_managed("System.InvalidCastException", "Unable to cast object of type '" + obj->type + "' to type '" +
                                                         Ifc::type + "'.");
        return -1;
    }
    *out = obj ? new_handle(obj) : nullptr;
    return 1;
}

// CastAs: 2 with the object (null for null), 0 when it does not fit.
template <typename Ifc>
int32_t CastAs(const Cell* cell, handle* out)
{
    std::shared_ptr<Object> obj;
    if (!cell_object(cell, obj) || cast_fails_holding(obj, out))
        return -1;
    if (obj && !Ifc::matches(obj.get()))
        return 0;
    *out = obj ? new_handle(obj) : nullptr;
    return 2;
}

template <typename Ifc>
int32_t IsAssignable(const Cell* cell)
{
    auto obj = resolve(cell->value);
    return obj && Ifc::matches(obj.get()) ? 1 : 0;
}

// ReInterpretObj: the same object when it fits, otherwise null.
template <typename Ifc>
int32_t ReInterpretObj(handle h, handle* out)
{
    auto obj = resolve(h);
    if (!obj) {
        raise_managed("System.ArgumentException", "The handle is not valid.");
        return 0;
    }
    *out = Ifc::matches(obj.get()) ? new_handle(obj) : nullptr;
    return 1;
}

}  // namespace siapi
}  // namespace standin

#define BRELMO_SIAPI_TYPE_ENTRIES(Ifc)                                              \
    {"btp_IsAssignable", reinterpret_cast<void*>(&IsAssignable<Ifc>)},               \
    {"btp_TypeOf", reinterpret_cast<void*>(&TypeOf<Ifc>)},                           \
    {"btp_CastTo", reinterpret_cast<void*>(&CastTo<Ifc>)},                           \
    {"btp_CastAs", reinterpret_cast<void*>(&CastAs<Ifc>)}

#define BRELMO_SIAPI_REINTERPRET(Ifc) {"btp_ReInterpretObj", reinterpret_cast<void*>(&ReInterpretObj<Ifc>)}
