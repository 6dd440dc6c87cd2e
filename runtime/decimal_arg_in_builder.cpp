/*
 * Turns a decimal cell into digits by dividing its 96-bit mantissa by ten until it is zero, then
 * reversing the remainders.
 */
#include "decimal_arg_in_builder.h"

#include <algorithm>

DecimalArgInBuilder::DecimalArgInBuilder(unsigned int* cell) : m_cell(cell)
{
    assign();
}

void DecimalArgInBuilder::assign()
{
    unsigned int* words = m_cell;   // lo, mid, hi
    m_length = 0;
    // 2^96 - 1 has 29 digits, which is the size of m_digits.
    while ((words[0] | words[1] | words[2]) != 0 && m_length < 29) {
        uint64_t remainder = 0;
        for (int i = 2; i >= 0; --i) {
            // The remainder is below 10, so t / 10 fits 32 bits.
            uint64_t t = (remainder << 32) | words[i];
            words[i] = static_cast<unsigned int>(t / 10);
            remainder = t % 10;
        }
        m_digits[m_length++] = static_cast<uint8_t>(remainder);
    }
    if (m_length == 0)
        m_digits[m_length++] = 0;
    std::reverse(m_digits, m_digits + m_length);
    m_exponent = static_cast<int32_t>((m_cell[3] >> 16) & 0xFF);
    m_sign = static_cast<int32_t>(m_cell[3] >> 31);
}
