// String helpers of the runtime host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brelmo {

bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, char c);

// The pieces of `text` between the occurrences of `sep` (empty pieces kept; "" gives one piece).
std::vector<std::string> split(const std::string& text, char sep);

// True when `text` is not empty and holds only the ASCII digits '0' to '9'.
bool cxxaw_isdigitstr(const std::string& text);

// Reads a string of ASCII digits as a base-10 number (leading zeros allowed). Returns false when
// `text` is not such a string; throws std::out_of_range("stoi") when the number does not fit int32_t.
bool try_parse_int(const std::string& text, int32_t& value);

}  // namespace brelmo
