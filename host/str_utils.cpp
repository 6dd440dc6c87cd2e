/*
 * Tests, splits and converts strings byte by byte; numbers are accepted as ASCII digits alone, so
 * signs, blanks and the locale play no part.
 */
#include "str_utils.h"

#include <limits>
#include <stdexcept>

namespace brelmo {

bool starts_with(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so no length test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, char c)
{
    return !text.empty() && text.back() == c;
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type pos = text.find(sep, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        // For "8." this reaches the text's length, where substr yields the final empty piece.
        start = pos + 1;
    }
}

bool cxxaw_isdigitstr(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool try_parse_int(const std::string& text, int32_t& value)
{
    if (!cxxaw_isdigitstr(text))
        return false;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t result = 0;
    for (char c : text) {
        result = result * 10 + (c - '0');
        // Checked after each digit, so the 64-bit result cannot overflow however long the text is;
        // 2147483648 throws and leaves value untouched.
        if (result > limit)
            throw std::out_of_range("stoi");
    }
    value = static_cast<int32_t>(result);
    return true;
}

}  // namespace brelmo
