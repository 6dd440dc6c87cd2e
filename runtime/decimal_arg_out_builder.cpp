#include "decimal_arg_out_builder.h"

#include "ten_pow.h"

namespace {

// (2^96 - 1) / 100, rounded down.
constexpr uint32_t kEstimateHi = 0x028F5C28;
constexpr uint32_t kEstimateMid = 0xF5C28F5C;
constexpr uint32_t kEstimateLo = 0x28F5C28F;

// 10^29 exceeds 2^96 - 1: a non-zero mantissa times it never fits.
constexpr int64_t kMaxExponent = 28;

}  // namespace

DecimalArgOutBuilder::DecimalArgOutBuilder(unsigned int* cell) : out(cell)
{
    out[0] = out[1] = out[2] = out[3] = 0;
}

void DecimalArgOutBuilder::begin_accept_decimal(int s, long long e, int r, bool later_non_zero)
{
    sign = s;
    exponent = e;
    round_at = r;
    sticky = later_non_zero;
}

bool DecimalArgOutBuilder::rounds_up(uint64_t kept, uint64_t dropped) const
{
    return dropped > 5 || (dropped == 5 && (sticky || (kept & 1)));
}

void DecimalArgOutBuilder::accept_decimal_mantissa(uint64_t group, int group_digits)
{
    uint64_t m = group_digits == 9 ? 1000000000u : static_cast<uint64_t>(TenPow::pow(group_digits));
    int d = digits + group_digits;
    bool rounding = d == round_at;   // the group's last digit is the rounding digit
    if (rounding) {
        round_digit = group % 10;
        m /= 10;
        --d;
    }
    digits = d;
    if (d == 29 && exponent < 0) {
        uint64_t kept = rounding ? group / 10 : group;
        if (!rounding)
            round_digit = 0;
        if (is_overflow_estimated(kept)) {
            // 29 digits exceed 96 bits: keep 28 and shrink the scale by one. The dropped 29th digit
            // becomes the rounding digit; the former one only counts as sticky.
            ++exponent;
            sticky = sticky || round_digit != 0;
            group = kept;
            rounding = true;
            m = 10;
        }
    }
    if (rounding)
        round_last(group, m);
    imul_and_add(static_cast<uint32_t>(m), static_cast<uint32_t>(group));
}

void DecimalArgOutBuilder::round_last(uint64_t& group, uint64_t limit)
{
    uint64_t q = group / 10;
    // The last kept digit is q's, or the mantissa's when the group held the rounding digit alone.
    uint64_t last_kept = limit > 1 ? q : out[0];
    if (rounds_up(last_kept, group % 10))
        ++q;
    group = q;
    if (group == limit) {
        imul_and_add(1, 1);
        group = 0;
    }
}

bool DecimalArgOutBuilder::is_overflow_estimated(uint64_t group) const
{
    if (out[2] != kEstimateHi)
        return out[2] > kEstimateHi;
    if (out[1] != kEstimateMid)
        return out[1] > kEstimateMid;
    if (out[0] != kEstimateLo)
        return out[0] > kEstimateLo;
    // The mantissa equals (2^96 - 1) / 100: the last two digits may reach 35.
    uint64_t rounded = group + (rounds_up(group, round_digit) ? 1 : 0);
    return rounded > 35;
}

bool DecimalArgOutBuilder::is_zero() const
{
    return out[0] == 0 && out[1] == 0 && out[2] == 0;
}

void DecimalArgOutBuilder::imul_and_add(uint32_t multiplier, uint32_t addend)
{
    uint64_t t = static_cast<uint64_t>(out[0]) * multiplier + addend;
    out[0] = static_cast<uint32_t>(t);
    t = static_cast<uint64_t>(out[1]) * multiplier + (t >> 32);
    out[1] = static_cast<uint32_t>(t);
    t = static_cast<uint64_t>(out[2]) * multiplier + (t >> 32);
    out[2] = static_cast<uint32_t>(t);
    if (t >> 32)
        overflow = true;
}

void DecimalArgOutBuilder::move_exponent_to_mantissa()
{
    if (exponent > kMaxExponent) {
        overflow = true;
        return;
    }
    for (int64_t i = exponent / 9; i > 0; --i)
        imul_and_add(1000000000u, 0);
    if (exponent % 9)
        imul_and_add(static_cast<uint32_t>(TenPow::pow(exponent % 9)), 0);
}

bool DecimalArgOutBuilder::end_accept_decimal()
{
    if (overflow)
        return false;
    if (is_zero()) {
        out[3] = 0;   // no sign, scale 0
        exponent = 0;
        return true;
    }
    if (exponent <= 0) {
        out[3] = (static_cast<uint32_t>(-exponent) << 16) | (static_cast<uint32_t>(sign & 1) << 31);
        exponent = 0;
        return true;
    }
    move_exponent_to_mantissa();
    if (overflow)
        return false;
    out[3] = static_cast<uint32_t>(sign & 1) << 31;
    exponent = 0;
    return true;
}
