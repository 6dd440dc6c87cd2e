// A managed TimeSpan (a signed tick count, 100 ns units) as the fields of a Python timedelta.
#pragma once

#include <cstdint>

struct TimeSpanArgBuilder {
    // As a Python timedelta keeps them when copied from one: 0 <= seconds < 86400 and
    // 0 <= microseconds < 1000000, days of either sign.
    int32_t days = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;

    TimeSpanArgBuilder() = default;
    explicit TimeSpanArgBuilder(int64_t ticks) { from_ticks(ticks); }

    // Whether `seconds` whole seconds and `microseconds` (of the same sign) exceed the tick range.
    static bool is_overflow(int64_t seconds, int64_t microseconds);
    // Brings negative days and non-negative seconds and microseconds to one sign.
    void normalize();
    // The tick count; false when it does not fit in 64 bits.
    bool to_ticks(int64_t& out);
    // Fills the fields from a tick count, truncating toward zero (all of one sign); the tenth of a
    // microsecond is dropped.
    void from_ticks(int64_t ticks);
};
