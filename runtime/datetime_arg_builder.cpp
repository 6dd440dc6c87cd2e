/*
 * Converts between calendar fields and a tick word whose top two bits carry the kind. Going out,
 * to_ticks_non_kind checks the date and counts ticks, an offset is applied where one is given, and
 * add_shift puts the kind in last. Coming in, from_ticks strips the kind and peels off cycles of
 * 400, 100, 4 and 1 years.
 */
#include "datetime_arg_builder.h"

const int32_t DateTimeArgBuilder::m_days_to_month365[13] = {0,   31,  59,  90,  120, 151, 181,
                                                            212, 243, 273, 304, 334, 365};
const int32_t DateTimeArgBuilder::m_days_to_month366[13] = {0,   31,  60,  91,  121, 152, 182,
                                                            213, 244, 274, 305, 335, 366};

bool DateTimeArgBuilder::is_leap_year() const
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool DateTimeArgBuilder::to_ticks_non_kind(int64_t& out) const
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return false;
    const int32_t* table = is_leap_year() ? m_days_to_month366 : m_days_to_month365;
    if (day < 1 || day > table[month] - table[month - 1])
        return false;
    int64_t y = year - 1;
    // Days of the whole years before this one with their leap days, then the days before the date.
    // For 2000-03-01, y is 1999: 729635 + 499 - 19 + 4 + 60 = 730179.
    int64_t days = y * kDaysPerYear + y / 4 - y / 100 + y / 400 + table[month - 1] + day - 1;
    int64_t ticks = days * kTicksPerDay + hour * kTicksPerHour + minute * kTicksPerMinute
                    + second * kTicksPerSecond + microsecond * kTicksPerMicrosecond;
    out = ticks;
    return ticks <= kMaxTicks;
}

bool DateTimeArgBuilder::to_ticks(int64_t& out) const
{
    if (!to_ticks_non_kind(out))
        return false;
    add_shift(out);
    return true;
}

bool DateTimeArgBuilder::to_utc_ticks(int64_t offset, int64_t& out) const
{
    int64_t local;
    if (!to_ticks_non_kind(local))
        return false;
    // offset <= local and local - offset <= kMaxTicks, tested without forming local - offset for
    // offsets that lie far outside any real time zone.
    if (offset > local || offset < local - kMaxTicks)
        return false;
    out = local - offset;
    add_shift(out);
    return true;
}

void DateTimeArgBuilder::to_time_ticks(int64_t offset, int64_t& out) const
{
    int64_t t = 0;
    to_ticks_non_kind(t);
    int64_t r = offset % kTicksPerDay;
    // r lies within one day either side of zero, so adding a day keeps the dividend positive:
    // 01:00 with an offset of two hours gives 23:00.
    out = (t - r + kTicksPerDay) % kTicksPerDay;
    add_shift(out);
}

void DateTimeArgBuilder::from_ticks(int64_t word)
{
    uint64_t bits = static_cast<uint64_t>(word);
    kind = static_cast<int32_t>(bits >> 62);
    int64_t t = static_cast<int64_t>(bits & ((uint64_t(1) << 62) - 1));

    int64_t cycles = t / (kDaysPer400Years * kTicksPerDay);
    int64_t d = (t / kTicksPerDay) % kDaysPer400Years;
    int64_t centuries = d / kDaysPer100Years;
    // The last day of a 400-year cycle, d = 146096, divides to 4 because the fourth century is one
    // day longer.
    if (centuries == 4)
        centuries = 3;
    d -= kDaysPer100Years * centuries;
    int64_t quads = d / kDaysPer4Years;
    d -= kDaysPer4Years * quads;
    int64_t years = d / kDaysPerYear;
    if (years == 4)
        years = 3;
    d -= kDaysPerYear * years;

    year = static_cast<int32_t>(400 * cycles + 100 * centuries + 4 * quads + years + 1);
    // The fourth year of a cycle is leap except in years such as 100, where quads is 24 and
    // centuries is not 3.
    bool leap = years == 3 && (quads != 24 || centuries == 3);
    const int32_t* table = leap ? m_days_to_month366 : m_days_to_month365;
    // Months have at most 31 days, so this guess is never too high. In a common year d = 59 starts
    // at 2 and the loop ends at 3, day 1.
    int32_t m = static_cast<int32_t>(d / 32 + 1);
    while (d >= table[m])
        ++m;
    month = m;
    day = static_cast<int32_t>(d - table[m - 1] + 1);

    hour = static_cast<int32_t>((t / kTicksPerHour) % 24);
    minute = static_cast<int32_t>((t / kTicksPerMinute) % 60);
    second = static_cast<int32_t>((t / kTicksPerSecond) % 60);
    microsecond = static_cast<int32_t>((t / kTicksPerMicrosecond) % 1000000);
}

void DateTimeArgBuilder::add_shift(int64_t& word) const
{
    uint64_t bits = static_cast<uint64_t>(word) | (static_cast<uint64_t>(kind & 3) << 62);
    word = static_cast<int64_t>(bits);
}
