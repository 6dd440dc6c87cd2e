// Reads a managed decimal cell (96-bit mantissa lo, mid, hi and a flags word with the scale in
// bits 16 to 23 and the sign in bit 31) as decimal digits, most significant first.
#pragma once

#include <cstdint>

class DecimalArgInBuilder {
public:
    // Fills the builder. The cell's three mantissa words are divided down to zero in place; its
    // flags word is left as it was.
    explicit DecimalArgInBuilder(unsigned int* cell);

    const uint8_t* mantissa_cbegin() const { return m_digits; }
    int32_t mantissa_length() const { return m_length; }   // at least 1
    int32_t exponent() const { return m_exponent; }         // the scale
    int32_t sign() const { return m_sign; }

private:
    void assign();

    unsigned int* m_cell;
    uint8_t m_digits[29];
    int32_t m_length = 0;
    int32_t m_exponent = 0;
    int32_t m_sign = 0;
};
