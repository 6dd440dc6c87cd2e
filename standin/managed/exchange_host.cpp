// Brelmo.Kestro.Interop.ExchangeHost: receives the module's callbacks, releases handles, names
// managed types and starts the managed services.
#include "runtime.h"

namespace standin {

namespace {

// Every entry records its call; a test control can make it report a managed failure.
void enter(const char* method)
{
    record(std::string("managed.call ExchangeHost.") + method);
    if (raise_requested(method))
        raise_managed("System.InvalidOperationException", std::string(method) + " failed");
}

template <typename T>
void store(T& slot, void* value, const char* method)
{
    slot = reinterpret_cast<T>(value);
    enter(method);
}

int g_type_name_calls = 0;

void* GetTypeName(handle h)
{
    ++g_type_name_calls;
    auto obj = resolve(h);
    if (!obj) {
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return nullptr;
    }
    auto build = callbacks().u16_builder;
    if (!build)
        return nullptr;
    std::u16string name = to_u16(obj->type);
    return build(name.data(), static_cast<int>(name.size()));
}

void SetExceptionCallback(void* f) { store(callbacks().exception, f, "SetExceptionCallback"); }
void SetCatchAndClearErrorCallback(void* f) { store(callbacks().catch_and_clear, f, "SetCatchAndClearErrorCallback"); }
void SetU16StrBuilderCallback(void* f) { store(callbacks().u16_builder, f, "SetU16StrBuilderCallback"); }
void SetPyUnraisableStrBuilderCallback(void* f)
{
    store(callbacks().unraisable_str_builder, f, "SetPyUnraisableStrBuilderCallback");
}
void SetPyStrBuilderCallback(void* f) { store(callbacks().str_builder, f, "SetPyStrBuilderCallback"); }
void SetPyBytesBuilderCallback(void* f) { store(callbacks().bytes_builder, f, "SetPyBytesBuilderCallback"); }
void SetPyObjApiCallbacks(void* t) { store(callbacks().obj_api, t, "SetPyObjApiCallbacks"); }
void SetPyStaticCallbacks(void* t) { store(callbacks().static_tables, t, "SetPyStaticCallbacks"); }
void SetPyGenericCallbacks(void* t) { store(callbacks().generic_tables, t, "SetPyGenericCallbacks"); }

void FreePendingArgs(void*, int32_t) {}

void FreeInstance(handle h)
{
    if (!release(h))
        raise_managed("System.ArgumentException", "The handle is not valid.");
}

void InitServices()
{
    enter("InitServices");
}

handle BoxStcTarget(handle)
{
    raise_managed("System.NotSupportedException", "There are no struct wrappers.");
    return nullptr;
}

const MethodEntry kMethods[] = {
    {"GetTypeName", reinterpret_cast<void*>(&GetTypeName)},
    {"SetExceptionCallback", reinterpret_cast<void*>(&SetExceptionCallback)},
    {"SetCatchAndClearErrorCallback", reinterpret_cast<void*>(&SetCatchAndClearErrorCallback)},
    {"SetU16StrBuilderCallback", reinterpret_cast<void*>(&SetU16StrBuilderCallback)},
    {"SetPyUnraisableStrBuilderCallback", reinterpret_cast<void*>(&SetPyUnraisableStrBuilderCallback)},
    {"SetPyStrBuilderCallback", reinterpret_cast<void*>(&SetPyStrBuilderCallback)},
    {"SetPyBytesBuilderCallback", reinterpret_cast<void*>(&SetPyBytesBuilderCallback)},
    {"SetPyObjApiCallbacks", reinterpret_cast<void*>(&SetPyObjApiCallbacks)},
    {"SetPyStaticCallbacks", reinterpret_cast<void*>(&SetPyStaticCallbacks)},
    {"SetPyGenericCallbacks", reinterpret_cast<void*>(&SetPyGenericCallbacks)},
    {"FreePendingArgs", reinterpret_cast<void*>(&FreePendingArgs)},
    {"FreeInstance", reinterpret_cast<void*>(&FreeInstance)},
    {"InitServices", reinterpret_cast<void*>(&InitServices)},
    {"BoxStcTarget", reinterpret_cast<void*>(&BoxStcTarget)},
};

ClassRegistration registration("Brelmo.Kestro.Interop.ExchangeHost", kMethods);

}  // namespace

}  // namespace standin

// How often managed type names were asked for, for tests of the module's caches.
STANDIN_EXPORT int standin_type_name_calls()
{
    return standin::g_type_name_calls;
}
