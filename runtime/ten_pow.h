// Powers of ten in 64-bit arithmetic.
#pragma once

#include <cstdint>

struct TenPow {
    // 10 to the n by repeated squaring; pow(0) is 1. Meaningful for n <= 18.
    static constexpr int64_t pow(uint64_t n)
    {
        int64_t result = 1;
        int64_t base = 10;
        while (n) {
            if (n & 1)
                result *= base;
            n >>= 1;
            if (n)
                base *= base;
        }
        return result;
    }
};
