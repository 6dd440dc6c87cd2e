// Versions of the runtime folders ("netcore<major>.<minor>").
#pragma once

#include <cstdint>
#include <string>

namespace brelmo {

struct NetcoreVersion {
    int32_t major = 0;
    int32_t minor = 0;

    NetcoreVersion() = default;
    NetcoreVersion(int32_t major_number, int32_t minor_number)
    {
        // Assigned in the body: glibc may define major() and minor() as function-like macros.
        major = major_number;
        minor = minor_number;
    }

    bool operator<(const NetcoreVersion& other) const;
    bool operator==(const NetcoreVersion& other) const;
};

// A runtime folder found in a listing; ordered by version only.
struct NetcoreFolder {
    NetcoreVersion version;
    std::string name;

    bool operator<(const NetcoreFolder& other) const { return version < other.version; }
};

}  // namespace brelmo
