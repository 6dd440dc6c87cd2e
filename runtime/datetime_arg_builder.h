// A managed DateTime as calendar fields: the translation between a tick count (100 ns units since
// 0001-01-01 00:00:00, with the kind in bits 62 and 63) and year, month, day and time of day.
#pragma once

#include <cstdint>

struct DateTimeArgBuilder {
    static constexpr int64_t kTicksPerMicrosecond = 10;
    static constexpr int64_t kTicksPerSecond = 10000000;
    static constexpr int64_t kTicksPerMinute = 600000000;
    static constexpr int64_t kTicksPerHour = 36000000000;
    static constexpr int64_t kTicksPerDay = 864000000000;
    static constexpr int64_t kDaysPerYear = 365;
    static constexpr int64_t kDaysPer4Years = 1461;
    static constexpr int64_t kDaysPer100Years = 36524;
    static constexpr int64_t kDaysPer400Years = 146097;
    static constexpr int64_t kMaxTicks = 3155378975999999999;   // 9999-12-31 23:59:59.9999999

    // Days before the start of months 1 to 13 of a common and of a leap year.
    static const int32_t m_days_to_month365[13];
    static const int32_t m_days_to_month366[13];

    int32_t kind = 0;   // 0 unspecified, 1 UTC, 2 (and 3) local
    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t microsecond = 0;

    DateTimeArgBuilder() = default;
    explicit DateTimeArgBuilder(int64_t ticks) { from_ticks(ticks); }

    bool is_leap_year() const;

    // The ticks of the fields without the kind; false when the date is not a valid calendar date
    // within years 1 to 9999. `out` receives the ticks of a valid date even when they are too
    // large.
    bool to_ticks_non_kind(int64_t& out) const;
    // The ticks with the kind in the top bits.
    bool to_ticks(int64_t& out) const;
    // The UTC instant of the fields read as local time at `offset` ticks east of UTC; false when it
    // lies outside the DateTime range.
    bool to_utc_ticks(int64_t offset, int64_t& out) const;
    // The time of day of the fields moved by `offset` ticks west, wrapped into one day.
    void to_time_ticks(int64_t offset, int64_t& out) const;
    // Fills every field from a DateTime word; the tenth of a microsecond is dropped.
    void from_ticks(int64_t word);
    // ORs the kind into bits 62 and 63 of `word`.
    void add_shift(int64_t& word) const;
};
