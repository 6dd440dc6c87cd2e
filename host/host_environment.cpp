/*
 * Starts or joins the runtime once per process and then hands out native pointers to managed
 * methods. The first instance call with a maker runs start under a mutex: initialize settles the
 * folders, loads the wrapper library and resolves its functions, after which the default domain is
 * created or found to exist. Only when all of this has succeeded does m_started let
 * try_create_delegate through to the wrapper. At process exit the destructor shuts the domain down
 * if this host's own load brought the wrapper in.
 */
#include "host_environment.h"

#include <algorithm>
#include <stdexcept>

#include "exceptions.h"
#include "host_trace.h"
#include "pal.h"
#include "utils.h"

namespace brelmo {

namespace {

// Base "NETCORE_WRAPPER_NETCORE_DIR" and maker "brelmo" give "NETCORE_WRAPPER_NETCORE_DIR_brelmo".
std::string variable_name(const char* base, const char* maker)
{
    std::string name = base;
    name += "_";
    name += maker;
    return name;
}

}  // namespace

HostEnvironment& HostEnvironment::instance(const char* maker)
{
    static HostEnvironment host;
    // Plain lookups return before the lock, so code running inside start can call instance()
    // without deadlocking on the non-recursive mutex.
    if (maker == nullptr)
        return host;
    // Concurrent starters wait here; once the first has succeeded, the others return the same host
    // and their maker word is ignored.
    std::lock_guard<std::mutex> lock(host.m_start_mutex);
    if (host.m_started)
        return host;
    // What a failed start loaded stays loaded; starting again from there could only half-work.
    if (host.m_start_failed)
        throw std::runtime_error(host.m_start_error);
    try {
        host.start(maker);
    } catch (const std::exception& e) {
        host.m_start_failed = true;
        host.m_start_error = e.what();
        throw;
    }
    // Set last, so that other threads, which read this flag without the lock, see it only after
    // the function pointers are in place.
    host.m_started = true;
    return host;
}

HostEnvironment::~HostEnvironment()
{
    try_shutdown_default_app_domain();
}

void HostEnvironment::start(const char* maker)
{
    trace::initialize();
    initialize(maker);
    // If the wrapper was already in the process, its domain may exist too, so the wrapper is asked
    // and no domain is created here.
    if (m_library.is_first_load())
        create_default_app_domain();
    else
        m_domain_initialized = m_is_domain_initialized() != 0;
}

template <typename Fn>
Fn HostEnvironment::resolve(const char* name) const
{
    void* address = m_library.get_symbol(name);
    if (address == nullptr)
        throw std::runtime_error(std::string("No such symbol: ") + name);
    return reinterpret_cast<Fn>(address);
}

void HostEnvironment::initialize(const char* maker)
{
    trace::verbose("Initializing .NET Core host...");

    m_executable_path = pal::get_entry_point_exe();
    if (m_executable_path.empty())
        throw std::runtime_error("Cannot determine the path of the running executable");
    const std::string base_folder = pal::path_get_directory(m_executable_path);

    std::string value;
    std::string runtime_folder;
    // The executable's folder is the fallback both when the variable is unset and when its value
    // yields no runtime folder.
    if (!pal::getenv(variable_name(netcore_dir_variable, maker).c_str(), value)
        || !pal::get_major_netcore_path(value, wrapper_library_name, runtime_folder))
        runtime_folder = base_folder;
    m_runtime_folder = runtime_folder;
    trace::verbose("NETCORE_DIR: '%s'", m_runtime_folder.c_str());

    std::vector<std::string> folders;
    if (pal::getenv(variable_name(assembly_dir_variable, maker).c_str(), value))
        pal::get_app_folders(value, folders);
    else
        folders.push_back(base_folder);
    // Runs after either branch, so the runtime folder is on the assembly list even when the
    // variable leaves it out.
    complete_app_folders(folders, m_runtime_folder);
    m_assembly_folders = pal::join(folders, PATH_SEPARATOR);
    trace::verbose("PRODUCT_ASSEMBLY_DIR: '%s'", m_assembly_folders.c_str());

    const std::string wrapper_path = pal::build_path(m_runtime_folder, wrapper_library_name);
    trace::verbose("Loading: '%s'", wrapper_path.c_str());
    // Move assignment does not carry over the can-free flag, so it has to be set on m_library
    // itself, after this line.
    m_library = DynamicLibrary::load(wrapper_path);
    trace::verbose("wrap dll loaded");
    // The wrapper library is never unloaded: the runtime it hosts lives until the process ends.
    m_library.set_can_free(false);

    m_initialize = resolve<fn_coreclr_wrap_initialize>("coreclr_wrap_initialize");
    m_create_delegate = resolve<fn_coreclr_wrap_create_delegate>("coreclr_wrap_create_delegate");
    m_shutdown = resolve<fn_coreclr_wrap_shutdown>("coreclr_wrap_shutdown");
    m_is_domain_initialized = resolve<fn_coreclr_wrap_is_domain_initialized>("coreclr_wrap_is_domain_initialized");

    // Only a freshly loaded wrapper is told to load the runtime; one that was joined skips this. A
    // return of 0 from load means failure.
    if (m_library.is_first_load()) {
        auto load = resolve<fn_coreclr_wrap_load>("coreclr_wrap_load");
        const std::string runtime_path = pal::build_path(m_runtime_folder, runtime_library_name);
        trace::verbose("Loading2: '%s'", runtime_path.c_str());
        if (load(runtime_path.c_str()) == 0)
            throw std::runtime_error("init coreclr wap");
    }

    trace::verbose(".NET Core host ready.");
}

int HostEnvironment::try_create_delegate(const char* assembly, const char* cls, const char* method,
                                         void** out) const
{
    // Until the start has completed, m_create_delegate may still be null; the caller gets -1 and
    // *out is left untouched.
    if (!m_started)
        return not_started_error;
    return m_create_delegate(assembly, cls, method, out);
}

int HostEnvironment::create_default_app_domain()
{
    if (m_domain_initialized)
        return 0;
    // This method is public, so it can be reached before initialize has resolved the pointer.
    if (m_initialize == nullptr)
        throw std::runtime_error("No such symbol: coreclr_wrap_initialize");

    const char* folders = m_assembly_folders.c_str();
    trace::verbose("Creating default AppDomain...");
    // Plain "%s": glibc prints "%hs" the same way, but the sanitizers' printf checks warn about it.
    trace::verbose("APP_PATH: '%s'", folders);
    trace::verbose("APP_NI_PATHS: '%s'", folders);
    trace::verbose("NATIVE_DLL_SEARCH_DIRECTORIES: '%s'", folders);

    // Keys and values pair up by index and the count, 5 here, comes from keys alone: a new
    // property needs an entry at the same position in both arrays.
    const char* keys[] = {
        "TRUSTED_PLATFORM_ASSEMBLIES",
        "APP_PATHS",
        "APP_NI_PATHS",
        "NATIVE_DLL_SEARCH_DIRECTORIES",
        "AppDomainCompatSwitch",
    };
    const char* values[] = {
        "",
        folders,
        folders,
        folders,
        "UseLatestBehaviorWhenTFMNotSpecified",
    };
    const int count = static_cast<int>(sizeof(keys) / sizeof(keys[0]));
    int status = m_initialize(m_executable_path.c_str(), BrelmoDomainName, count, keys, values);
    // Any nonzero status is a failure. The cast keeps the bits, so a status of -1 is reported as
    // error code 4294967295.
    if (status != 0)
        throw HostException(static_cast<uint32_t>(status),
                            pal::to_error_string_with_status_code("coreclr_initialize failed - status:", status, ""));

    m_domain_initialized = true;
    trace::verbose("Default AppDomain ready.");
    return 1;
}

int HostEnvironment::try_shutdown_default_app_domain()
{
    if (m_shutdown == nullptr || !m_domain_initialized)
        return -1;
    // A runtime that was joined is left running for its other users; only the flag is cleared.
    // Clearing it in both cases makes a second call return -1.
    if (m_library.handle() != nullptr && m_library.is_first_load()) {
        trace::verbose("Shutdowning .NET Core host...");
        int result = m_shutdown();
        trace::verbose(".NET Core host is down: %d", result);
        m_domain_initialized = false;
        return 0;
    }
    m_domain_initialized = false;
    return -1;
}

void HostEnvironment::complete_app_folders(std::vector<std::string>& folders, const std::string& runtime_folder)
{
    // The comparison is by exact text, so "/rt" and "/rt/" count as different folders. Appending
    // at the end keeps the configured folders first in the joined list.
    if (std::find(folders.begin(), folders.end(), runtime_folder) == folders.end())
        folders.push_back(runtime_folder);
}

}  // namespace brelmo
