// Builds a managed decimal cell (96-bit mantissa lo, mid, hi and a flags word with the scale in
// bits 16 to 23 and the sign in bit 31) from decimal digits taken in groups, most significant
// first.
//
// Digits beyond what the cell holds are rounded off once, half to even at the last kept digit:
// the first dropped digit decides, and a sticky flag records whether any later dropped digit is
// non-zero, so the result is the exact value correctly rounded.
#pragma once

#include <cstdint>

class DecimalArgOutBuilder {
public:
    // Zeroes the cell.
    explicit DecimalArgOutBuilder(unsigned int* cell);

    // `exponent`: the power of ten of the last kept digit; `round_at`: the digit count at which the
    // digit taken is the rounding digit, -1 for none; `sticky`: a non-zero digit follows the
    // rounding digit (those digits are not taken).
    void begin_accept_decimal(int sign, long long exponent, int round_at, bool sticky = false);
    // Takes `group_digits` (1 to 9) digits as one number.
    void accept_decimal_mantissa(uint64_t group, int group_digits);
    // Writes the flags (and applies a positive exponent); false when the value does not fit.
    bool end_accept_decimal();

    // mantissa = mantissa * multiplier + addend; sets the overflow flag on a carry out of 96 bits.
    void imul_and_add(uint32_t multiplier, uint32_t addend);
    // Drops the last digit of `group` rounding half to even; when the rounded group reaches `limit`
    // the carry goes into the mantissa and the group becomes 0.
    void round_last(uint64_t& group, uint64_t limit);
    // For the last two of 29 digits: whether the mantissa with them (rounded by the pending
    // rounding digit) would exceed 2^96 - 1.
    bool is_overflow_estimated(uint64_t group) const;
    bool is_zero() const;
    void move_exponent_to_mantissa();

private:
    // Whether dropping `dropped` after the kept digits ending in `kept` rounds up.
    bool rounds_up(uint64_t kept, uint64_t dropped) const;

    unsigned int* out;
    bool overflow = false;
    int32_t round_at = -1;
    int64_t exponent = 0;   // <= 0: minus the scale; > 0: a factor applied at the end
    int32_t sign = 0;
    int32_t digits = 0;     // digits accumulated so far
    uint64_t round_digit = 0;   // the rounding digit once taken
    bool sticky = false;
};
