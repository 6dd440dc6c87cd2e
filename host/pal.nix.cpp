/*
 * Implements the platform layer on POSIX calls and the /proc file system. The folder searches read
 * a DirectoryListing, keep real sub-folders and build their paths with child_path; the runtime
 * search then sorts by parsed version and probes with is_file_exists. A folder that cannot be
 * opened counts as one without matches, not as an error.
 */
#include "pal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_trace.h"
#include "netcore_version.h"
#include "netcore_version_parser.h"
#include "str_utils.h"
#include "utils.h"

namespace brelmo {
namespace pal {

namespace {

constexpr size_t EXE_PATH_BUFFER_SIZE = 4095;
const char APP_FOLDER_LAST[] = "ostravine";

bool is_dot_entry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Adds a separator only when folder does not end in one: "/opt/" and "/opt" both give "/opt/x" for
// "x".
string_t child_path(const string_t& folder, const char* name)
{
    string_t path = folder;
    if (!ends_with(path, DIR_SEPARATOR))
        path += DIR_SEPARATOR;
    path += name;
    return path;
}

bool is_full_path(const string_t& path)
{
    return path.find(DIR_SEPARATOR) != string_t::npos;
}

}  // namespace

bool getenv(const char* name, string_t& value)
{
    // Qualified, because the unqualified name would find this function instead of the C library's.
    const char* text = std::getenv(name);
    if (text == nullptr) {
        value.clear();
        return false;
    }
    value = text;
    return !value.empty();
}

int32_t to_int(const string_t& text)
{
    // Text that does not start with a number gives 0. With a 64-bit long, "4294967297" is read
    // whole and the casts keep its low 32 bits, giving 1.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

string_t to_error_string_with_status_code(const string_t& prefix, int32_t status, const string_t& suffix)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(static_cast<uint32_t>(status)));
    return prefix + hex + suffix;
}

string_t get_entry_point_exe()
{
    char buffer[EXE_PATH_BUFFER_SIZE];
    ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // A link that fills the whole buffer may have been cut: such a path is not the executable's.
    if (size <= 0 || static_cast<size_t>(size) >= sizeof(buffer))
        return string_t();
    // readlink writes no terminating NUL, so the length has to come from its result.
    return string_t(buffer, static_cast<size_t>(size));
}

string_t path_get_directory(const string_t& path)
{
    string_t::size_type pos = path.rfind(DIR_SEPARATOR);
    if (pos == string_t::npos)
        return string_t();
    if (pos == 0)
        return string_t(1, DIR_SEPARATOR);
    return path.substr(0, pos);
}

void path_append(string_t& path, const string_t& part)
{
    if (path.empty()) {
        path = part;
        return;
    }
    path += DIR_SEPARATOR;
    path += part;
}

string_t join(const std::vector<string_t>& parts, char separator)
{
    string_t result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

bool is_file_exists(const string_t& path)
{
    struct stat st;
    // The type is tested before opening because open() on a FIFO would block until a writer
    // appears.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

dll_t load_library(const string_t& path)
{
    if (!is_full_path(path))
        return nullptr;
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_GLOBAL
    // offers the library's symbols to libraries loaded afterwards.
    return ::dlopen(path.c_str(), RTLD_GLOBAL | RTLD_NOW);
}

// Finds a library only if it is already loaded. A hit still adds a reference to it, which
// free_library gives back.
bool get_module(const string_t& path, dll_t* handle)
{
    *handle = is_full_path(path) ? ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW) : nullptr;
    return *handle != nullptr;
}

void* get_symbol(dll_t handle, const char* name)
{
    return ::dlsym(handle, name);
}

void free_library(dll_t handle)
{
    ::dlclose(handle);
}

// Versions compare as numbers, so netcore10.0 is tried before netcore9.0; if 10.0 lacks the file,
// 9.0 is next.
bool get_major_netcore_path(const string_t& root, const string_t& file_name, string_t& result)
{
    std::vector<NetcoreFolder> found;
    {
        DirectoryListing listing(root.c_str());
        if (!listing.is_open())
            return false;
        while (const dirent* entry = listing.next()) {
            // Only entries listed as folders count: links and entries of unknown type are skipped.
            if (entry->d_type != DT_DIR || is_dot_entry(entry->d_name))
                continue;
            NetcoreFolder folder;
            if (try_parse(entry->d_name, folder.version)) {
                // Copied, because the next readdir call may overwrite the entry.
                folder.name = entry->d_name;
                found.push_back(folder);
            }
        }
    }
    // netcore8.0 and netcore08.0 compare equal: the stable sort keeps their listing order and the
    // reverse walk tries the later one first.
    std::stable_sort(found.begin(), found.end());
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        string_t candidate = child_path(root, it->name.c_str());
        if (is_file_exists(candidate + DIR_SEPARATOR + file_name)) {
            result = candidate;
            return true;
        }
    }
    return false;
}

void get_app_folders(const string_t& folder, std::vector<string_t>& folders)
{
    DirectoryListing listing(folder.c_str());
    if (!listing.is_open())
        return;
    while (const dirent* entry = listing.next()) {
        if (entry->d_type != DT_DIR || is_dot_entry(entry->d_name))
            continue;
        string_t path = child_path(folder, entry->d_name);
        if (std::strchr(entry->d_name, PATH_SEPARATOR) != nullptr) {
            trace::verbose("Skipping assembly folder '%s': its name holds ':'", path.c_str());
            continue;
        }
        // Inserting at the front reverses the listing order: b, ostravine, c added to an empty
        // list give c, b, ostravine.
        if (std::strcmp(entry->d_name, APP_FOLDER_LAST) == 0)
            folders.push_back(path);
        else
            folders.insert(folders.begin(), path);
    }
}

int out_vprintf(const char* format, va_list args)
{
    return std::vprintf(format, args);
}

}  // namespace pal
}  // namespace brelmo
