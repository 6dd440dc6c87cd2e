// The platform layer of the runtime host: environment, paths, files, folder searches, the
// dynamic loader and standard output. Written for Linux and glibc.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace brelmo {
namespace pal {

using string_t = std::string;
using dll_t = void*;

// True when the variable exists and is not empty; `value` receives it (emptied when unset).
bool getenv(const char* name, string_t& value);

// The text read as a base-10 integer the way strtol reads it, truncated to 32 bits.
int32_t to_int(const string_t& text);

// prefix + "0x" + the status as unsigned 32-bit lower-case hexadecimal + suffix.
string_t to_error_string_with_status_code(const string_t& prefix, int32_t status, const string_t& suffix);

// The path of the running executable, or an empty string when it cannot be read in full.
string_t get_entry_point_exe();

// The part of `path` before its last '/' ("/" for a file in the root folder), or "" without one.
string_t path_get_directory(const string_t& path);

// An empty path becomes `part`; any other gets '/' and `part` appended.
void path_append(string_t& path, const string_t& part);

// `base` with each part appended in order (path_append).
template <typename... Parts>
string_t build_path(string_t base, const Parts&... parts)
{
    static_assert(sizeof...(Parts) > 0, "build_path needs at least one part");
    (path_append(base, parts), ...);
    return base;
}

// The strings in order with `separator` between them.
string_t join(const std::vector<string_t>& parts, char separator);

// True when `path` is a regular file that can be opened for reading.
bool is_file_exists(const string_t& path);

// The dynamic loader. Only paths that hold a '/' are accepted: a bare name is never searched
// for on the system's library path.
dll_t load_library(const string_t& path);
bool get_module(const string_t& path, dll_t* handle);
void* get_symbol(dll_t handle, const char* name);
void free_library(dll_t handle);

// Among the sub-folders of `root` named netcore<major>.<minor>, the one with the highest version
// that holds the file `file_name`. Returns false, leaving `result` unchanged, when there is none.
// A version number that does not fit 32 bits throws std::out_of_range("stoi").
bool get_major_netcore_path(const string_t& root, const string_t& file_name, string_t& result);

// Adds the sub-folders of `folder`: each one at the front, the "ostravine" folder at the end.
// Sub-folders whose name holds ':' cannot be part of a folder list and are left out.
void get_app_folders(const string_t& folder, std::vector<string_t>& folders);

// Formatted output to standard output.
int out_vprintf(const char* format, va_list args);

}  // namespace pal
}  // namespace brelmo
