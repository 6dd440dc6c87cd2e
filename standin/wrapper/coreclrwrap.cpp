// Stand-in for the runtime wrapper library: loads the stand-in runtime (libcoreclr.so), starts
// its default domain and resolves managed static methods to native function pointers. It keeps a
// record of every call, for tests, in memory and (when BRELMO_STANDIN_RECORD names a file) in
// that file, one line per event.
//
// Controls (environment):
//   BRELMO_STANDIN_LOAD_FAIL=1        coreclr_wrap_load answers 0
//   BRELMO_STANDIN_INIT_STATUS=<n>    coreclr_wrap_initialize answers n (strtol base 0)
// Built with -DSTANDIN_WITHOUT_<NAME> a variant lacks the wrapper function coreclr_wrap_<name>.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define WRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Never destroyed: the host calls coreclr_wrap_shutdown from its own exit handler, after this
// library's static objects would have gone.
std::vector<std::string>& lines()
{
    static auto* v = new std::vector<std::string>();
    return *v;
}

std::string& joined()
{
    static auto* s = new std::string();
    return *s;
}

void record(const char* line)
{
    lines().push_back(line);
    if (const char* path = std::getenv("BRELMO_STANDIN_RECORD")) {
        if (*path) {
            int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                std::string l = std::string(line) + "\n";
                ssize_t n = ::write(fd, l.data(), l.size());
                (void)n;
                ::close(fd);
            }
        }
    }
}

void record(const std::string& line)
{
    record(line.c_str());
}

using fn_attach = void (*)(void (*)(const char*));
using fn_start = int (*)();
using fn_resolve = int (*)(const char*, const char*, const char*, void**);

void* g_runtime = nullptr;
fn_resolve g_resolve = nullptr;
bool g_domain = false;

constexpr int kRuntimeNotReady = static_cast<int>(0x80004005u);   // E_FAIL

}  // namespace

#ifndef STANDIN_WITHOUT_LOAD
WRAP_EXPORT int coreclr_wrap_load(const char* coreclr_path)
{
    record(std::string("wrap.load ") + (coreclr_path ? coreclr_path : "(null)"));
    const char* fail = std::getenv("BRELMO_STANDIN_LOAD_FAIL");
    if (fail && std::strcmp(fail, "1") == 0)
        return 0;
    if (!coreclr_path || !std::strchr(coreclr_path, '/'))
        return 0;
    void* h = ::dlopen(coreclr_path, RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        record(std::string("wrap.load-error ") + ::dlerror());
        return 0;
    }
    auto attach = reinterpret_cast<fn_attach>(::dlsym(h, "standin_runtime_attach"));
    auto resolve = reinterpret_cast<fn_resolve>(::dlsym(h, "standin_runtime_resolve"));
    if (!attach || !resolve)
        return 0;
    attach(&record);
    g_runtime = h;
    g_resolve = resolve;
    return 1;
}
#endif

#ifndef STANDIN_WITHOUT_INITIALIZE
WRAP_EXPORT int coreclr_wrap_initialize(const char* exe_path, const char* domain_name, int property_count,
                                        const char** keys, const char** values)
{
    record(std::string("wrap.initialize exe=") + (exe_path ? exe_path : "(null)") + " domain="
           + (domain_name ? domain_name : "(null)") + " count=" + std::to_string(property_count));
    for (int i = 0; i < property_count; ++i)
        record(std::string("wrap.property ") + keys[i] + "=" + values[i]);
    if (const char* status = std::getenv("BRELMO_STANDIN_INIT_STATUS")) {
        if (*status)
            return static_cast<int>(std::strtol(status, nullptr, 0));
    }
    if (!g_runtime)
        return kRuntimeNotReady;
    auto start = reinterpret_cast<fn_start>(::dlsym(g_runtime, "standin_runtime_start"));
    int rc = start ? start() : kRuntimeNotReady;
    if (rc == 0)
        g_domain = true;
    return rc;
}
#endif

#ifndef STANDIN_WITHOUT_CREATE_DELEGATE
WRAP_EXPORT int coreclr_wrap_create_delegate(const char* assembly, const char* cls, const char* method, void** out)
{
    int rc = (g_domain && g_resolve) ? g_resolve(assembly, cls, method, out) : kRuntimeNotReady;
    record(std::string("wrap.bind ") + cls + "::" + method + " rc=" + std::to_string(rc));
    return rc;
}
#endif

#ifndef STANDIN_WITHOUT_SHUTDOWN
WRAP_EXPORT int coreclr_wrap_shutdown()
{
    record("wrap.shutdown");
    g_domain = false;
    return 0;
}
#endif

#ifndef STANDIN_WITHOUT_IS_DOMAIN_INITIALIZED
WRAP_EXPORT int coreclr_wrap_is_domain_initialized()
{
    record(std::string("wrap.is_domain_initialized ") + (g_domain ? "1" : "0"));
    return g_domain ? 1 : 0;
}
#endif

// ---- test access ---------------------------------------------------------------------------

WRAP_EXPORT const char* standin_record_text()
{
    std::string& s = joined();
    s.clear();
    for (const std::string& l : lines()) {
        s += l;
        s += '\n';
    }
    return s.c_str();
}

WRAP_EXPORT void standin_record_clear()
{
    lines().clear();
}
