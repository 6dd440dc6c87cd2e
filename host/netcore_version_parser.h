// Recognises runtime folder names: "netcore", then <major>.<minor> in decimal digits.
#pragma once

#include <string>

#include "netcore_version.h"

namespace brelmo {

// True, with `version` filled, when `name` is a runtime folder name. A version number that does
// not fit int32_t throws std::out_of_range("stoi").
bool try_parse(const std::string& name, NetcoreVersion& version);

}  // namespace brelmo
