/*
 * Converts a day, second and microsecond triple to 64-bit ticks and back; to_ticks first gives the
 * fields one sign, then tests the range before multiplying, so the product cannot overflow.
 */
#include "timespan_arg_builder.h"

namespace {

// INT64_MAX ticks are 922337203685 seconds and 477580.7 microseconds.
constexpr int64_t kMaxSeconds = 922337203685;
constexpr int64_t kMaxMicroseconds = 477580;

}  // namespace

bool TimeSpanArgBuilder::is_overflow(int64_t s, int64_t us)
{
    if (s < -kMaxSeconds || s > kMaxSeconds)
        return true;
    if (s == -kMaxSeconds || s == kMaxSeconds)
        return us < -kMaxMicroseconds || us > kMaxMicroseconds;
    return false;
}

// Borrows one day, keeping the total unchanged: -1 day, 86399 s and 999999 us become 0, 0 and -1,
// which to_ticks turns into -10 ticks.
void TimeSpanArgBuilder::normalize()
{
    days += 1;
    int64_t c = static_cast<int64_t>(seconds) * 1000000 + microseconds - 86400000000;
    seconds = static_cast<int32_t>(c / 1000000);
    microseconds = static_cast<int32_t>(c % 1000000);
}

bool TimeSpanArgBuilder::to_ticks(int64_t& out)
{
    if (days < 0)
        normalize();
    int64_t s = static_cast<int64_t>(days) * 86400 + seconds;
    if (is_overflow(s, microseconds))
        return false;
    out = (s * 1000000 + microseconds) * 10;
    return true;
}

void TimeSpanArgBuilder::from_ticks(int64_t t)
{
    days = static_cast<int32_t>(t / 864000000000);
    seconds = static_cast<int32_t>((t / 10000000) % 86400);
    microseconds = static_cast<int32_t>((t / 10) % 1000000);
}
