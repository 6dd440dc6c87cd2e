/*
 * Compares versions by major number first, then minor.
 */
#include "netcore_version.h"

namespace brelmo {

bool NetcoreVersion::operator<(const NetcoreVersion& other) const
{
    // Minor counts only between equal majors: 8.9 sorts before 9.0.
    if (major != other.major)
        return major < other.major;
    return minor < other.minor;
}

bool NetcoreVersion::operator==(const NetcoreVersion& other) const
{
    return major == other.major && minor == other.minor;
}

}  // namespace brelmo
