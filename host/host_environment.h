// The process-wide runtime host: finds the runtime and the managed assemblies, loads the runtime
// wrapper library, starts or joins the runtime and resolves managed static methods to native
// function pointers.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dynamic_library.h"

namespace brelmo {

// Name of the runtime's default domain.
inline constexpr const char* BrelmoDomainName = "BrelmoCLRHostDomain";

class HostEnvironment {
public:
    // The functions of the runtime wrapper library.
    using fn_coreclr_wrap_load = int (*)(const char* coreclr_path);
    using fn_coreclr_wrap_initialize = int (*)(const char* exe_path, const char* domain_name, int property_count,
                                               const char** keys, const char** values);
    using fn_coreclr_wrap_create_delegate = int (*)(const char* assembly, const char* cls, const char* method,
                                                    void** out);
    using fn_coreclr_wrap_shutdown = int (*)();
    using fn_coreclr_wrap_is_domain_initialized = int (*)();

    static constexpr const char* wrapper_library_name = "libbrelmo.embed.coreclrwrap.so";
    static constexpr const char* runtime_library_name = "libcoreclr.so";
    static constexpr const char* netcore_dir_variable = "NETCORE_WRAPPER_NETCORE_DIR";
    static constexpr const char* assembly_dir_variable = "NETCORE_WRAPPER_ASSEMBLY_DIR";

    // What try_create_delegate answers while the host is not started.
    static constexpr int not_started_error = -1;

    // The process-wide host. The entry point passes its maker word ("brelmo"), which starts the host
    // on the first call; the maker word names the environment variables that locate the runtime
    // and the assemblies. Every other caller passes nothing and gets the host as it is. A failed
    // start throws a std::exception whose what() is the reason; a later start attempt throws the
    // same text again without retrying.
    static HostEnvironment& instance(const char* maker = nullptr);

    // coreclr_wrap_create_delegate with the same arguments: 0 with *out set, otherwise its error
    // code (not_started_error when the host is not started).
    int try_create_delegate(const char* assembly, const char* cls, const char* method, void** out) const;

    // 1 when the default domain was created now, 0 when it existed; throws HostException on failure.
    int create_default_app_domain();
    // 0 when the runtime was shut down here, -1 otherwise.
    int try_shutdown_default_app_domain();

    // Appends the runtime folder to the assembly folders unless an equal string is there already.
    static void complete_app_folders(std::vector<std::string>& folders, const std::string& runtime_folder);

    const std::string& executable_path() const { return m_executable_path; }
    const std::string& runtime_folder() const { return m_runtime_folder; }
    // The assembly folders joined with ':'.
    const std::string& assembly_folders() const { return m_assembly_folders; }
    bool is_domain_initialized() const { return m_domain_initialized; }
    bool is_first_load() const { return m_library.is_first_load(); }
    bool is_started() const { return m_started; }

    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

private:
    HostEnvironment() = default;
    ~HostEnvironment();

    void start(const char* maker);
    void initialize(const char* maker);

    template <typename Fn>
    Fn resolve(const char* name) const;

    std::string m_executable_path;
    std::string m_runtime_folder;
    std::string m_assembly_folders;
    DynamicLibrary m_library;
    fn_coreclr_wrap_initialize m_initialize = nullptr;
    fn_coreclr_wrap_create_delegate m_create_delegate = nullptr;
    fn_coreclr_wrap_shutdown m_shutdown = nullptr;
    fn_coreclr_wrap_is_domain_initialized m_is_domain_initialized = nullptr;
    bool m_domain_initialized = false;

    // Set once a start has completed; a failed start keeps its reason for later attempts.
    std::atomic<bool> m_started{false};
    bool m_start_failed = false;
    std::string m_start_error;
    std::mutex m_start_mutex;
};

}  // namespace brelmo
