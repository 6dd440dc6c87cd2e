// Test-only preload: makes one chosen allocation by the extension module's own code fail, as if no
// memory were left. The module carries its own C++ library, whose `operator new` takes memory from
// the C library's `malloc`: this `malloc` counts the calls made from code of the shared object
// whose path holds BRELMO_FAIL_NEW_IN (default "brelmo/finance.") and answers no memory for the
// n-th of them (BRELMO_FAIL_NEW_AT, or armed later through failing_new_arm), so that the module's
// `operator new` throws std::bad_alloc there; every other allocation goes ahead.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t n);

namespace {

long g_countdown = 0;   // the call that fails, counted from 1; 0: none
long g_seen = 0;        // the module's allocations so far (counted while armed or asked to)
bool g_count_all = false;
__attribute__((tls_model("initial-exec"))) thread_local bool g_inside = false;

const char* module_part()
{
    static const char* part = [] {
        const char* p = std::getenv("BRELMO_FAIL_NEW_IN");
        return p && *p ? p : "brelmo/finance.";
    }();
    return part;
}

struct Start {
    Start()
    {
        if (const char* at = std::getenv("BRELMO_FAIL_NEW_AT"))
            g_countdown = std::strtol(at, nullptr, 10);
        g_count_all = std::getenv("BRELMO_FAIL_NEW_COUNT") != nullptr;
    }
} g_start;

bool from_module(void* caller)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, module_part());
}

bool fails(void* caller)
{
    if (g_inside)
        return false;
    g_inside = true;
    bool fail = false;
    if (from_module(caller)) {
        ++g_seen;
        fail = g_countdown > 0 && --g_countdown == 0;
    }
    g_inside = false;
    return fail;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t n)
{
    if (g_countdown > 0 || g_count_all) {
        if (fails(__builtin_return_address(0)))
            return nullptr;
    }
    return __libc_malloc(n);
}

// The module's allocations counted so far (0 when this malloc is not the one in use, as under
// the sanitizers, whose own comes first).
extern "C" __attribute__((visibility("default"))) long failing_new_seen()
{
    return g_seen;
}

// Makes the n-th module allocation from now on fail (0: none).
extern "C" __attribute__((visibility("default"))) void failing_new_arm(long n)
{
    g_countdown = n;
}
