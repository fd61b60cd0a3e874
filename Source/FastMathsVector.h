#pragma once

// The fast maths on four lanes at once (GCC/Clang vector extensions: SSE on
// x86-64, the native vector unit elsewhere). The same formulas as FastMaths.h,
// lane by lane, so each lane gives the same value as the scalar function.

#include "FastMaths.h"

#include <cstdint>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace hcy::fast
{
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = std::int32_t __attribute__ ((vector_size (16)));

inline Float4 splat (float x) noexcept { return Float4 { x, x, x, x }; }

inline Float4 abs (Float4 x) noexcept
{
    const Int4 mask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    return (Float4) ((Int4) x & mask);
}

inline Float4 select (Int4 mask, Float4 yes, Float4 no) noexcept
{
    return (Float4) (((Int4) yes & mask) | ((Int4) no & ~mask));
}

// For numbers (never NaN here) the same values as std::min and std::max.
#if defined(__SSE__)
inline Float4 min (Float4 a, Float4 b) noexcept { return _mm_min_ps (a, b); }
inline Float4 max (Float4 a, Float4 b) noexcept { return _mm_max_ps (a, b); }
#else
inline Float4 min (Float4 a, Float4 b) noexcept { return select (b < a, b, a); }
inline Float4 max (Float4 a, Float4 b) noexcept { return select (a < b, b, a); }
#endif

inline Float4 tanQuarter (Float4 z) noexcept
{
    const Float4 zz = z * z;
    Float4 p = splat (9.38540185543e-3f);
    p = p * zz + 3.11992232697e-3f;
    p = p * zz + 2.44301354525e-2f;
    p = p * zz + 5.34112807005e-2f;
    p = p * zz + 1.33387994085e-1f;
    p = p * zz + 3.33331568548e-1f;
    return p * zz * z + z;
}

inline Float4 exp2 (Float4 x) noexcept
{
    constexpr float magic = 12582912.0f;
    const Float4 n = (x + magic) - magic;
    const Float4 f = x - n;
    Float4 p = splat (1.535336188319500e-4f);
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    p = p * f + 1.0f;
    const Int4 bits = (__builtin_convertvector (n, Int4) + 127) << 23;
    return p * (Float4) bits;
}

inline Float4 tanh (Float4 x) noexcept
{
    const Float4 ax = abs (x);
    const Float4 xx = x * x;
    Float4 p = splat (-5.70498872745e-3f);
    p = p * xx + 2.06390887954e-2f;
    p = p * xx - 5.37397155531e-2f;
    p = p * xx + 1.33314422036e-1f;
    p = p * xx - 3.33332819422e-1f;
    const Float4 small = p * xx * x + x;

    const Float4 e = exp2 (min (ax, splat (20.0f)) * 2.88539008177792681472f);
    const Float4 magnitude = 1.0f - 2.0f / (e + 1.0f);
    const Float4 large = (Float4) ((Int4) magnitude | ((Int4) x & (Int4) splat (-0.0f)));
    return select (ax < 0.625f, small, large);
}
} // namespace hcy::fast
