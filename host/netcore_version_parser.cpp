/*
 * Accepts a folder name only when "netcore" is followed by two digit runs with one dot between
 * them: "netcore8.0" passes, "netcore8.0.1" does not.
 */
#include "netcore_version_parser.h"

#include <vector>

#include "str_utils.h"

namespace brelmo {

namespace {
const char NETCORE_PREFIX[] = "netcore";
}

bool try_parse(const std::string& name, NetcoreVersion& version)
{
    if (!starts_with(name, NETCORE_PREFIX))
        return false;
    std::vector<std::string> parts = split(name.substr(sizeof(NETCORE_PREFIX) - 1), '.');
    if (parts.size() != 2 || !cxxaw_isdigitstr(parts[0]) || !cxxaw_isdigitstr(parts[1]))
        return false;
    // Filled first so that a failed or throwing parse leaves the caller's version unchanged.
    NetcoreVersion parsed;
    if (!try_parse_int(parts[0], parsed.major) || !try_parse_int(parts[1], parsed.minor))
        return false;
    version = parsed;
    return true;
}

}  // namespace brelmo
