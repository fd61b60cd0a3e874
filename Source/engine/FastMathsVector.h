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
using Double2 = double __attribute__ ((vector_size (16)));
using Long2 = std::int64_t __attribute__ ((vector_size (16)));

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

inline Float4 tanQuarter (Float4 z) noexcept { return tanQuarterPolynomial (z, splat (tanQuarterFirst)); }

// Whether any lane of a comparison's result (all ones or all zeros) is true.
#if defined(__SSE__)
inline bool any (Int4 mask) noexcept { return _mm_movemask_ps ((__m128) mask) != 0; }
#else
inline bool any (Int4 mask) noexcept { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }
#endif

inline Float4 exp2 (Float4 x) noexcept
{
    constexpr float magic = 12582912.0f;
    const Float4 n = (x + magic) - magic;
    const Float4 p = exp2Polynomial (x - n, splat (exp2First));
    const Int4 bits = (__builtin_convertvector (n, Int4) + 127) << 23;
    return p * (Float4) bits;
}

inline Float4 tanh (Float4 x) noexcept
{
    const Float4 ax = abs (x);
    const Float4 small = tanhPolynomial (x, splat (tanhFirst));

    const Float4 e = exp2 (min (ax, splat (20.0f)) * 2.88539008177792681472f);
    const Float4 magnitude = 1.0f - 2.0f / (e + 1.0f);
    const Float4 large = (Float4) ((Int4) magnitude | ((Int4) x & (Int4) splat (-0.0f)));
    return select (ax < 0.625f, small, large);
}

// Two oscillator phases at once, each lane as the scalar sin2Pi.
inline Double2 sin2Pi (Double2 p) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 * 2^52: rounds to nearest
    Double2 q = p - ((p + magic) - magic);
    const Long2 sign = (Long2) q & (Long2) Double2 { -0.0, -0.0 };
    const Double2 half = (Double2) (sign | (Long2) Double2 { 0.5, 0.5 });
    const Long2 magnitude = (Long2) q & ~(Long2) Double2 { -0.0, -0.0 };
    const Long2 fold = (Double2) magnitude > 0.25;
    q = (Double2) ((fold & (Long2) (half - q)) | (~fold & (Long2) q));
    return sin2PiPolynomial (q * twoPi, Double2 { sin2PiFirst, sin2PiFirst });
}

// Eight float lanes and four double lanes: one AVX register each in the
// signal path's AVX2 copy, two SSE registers in the baseline copy; the same
// arithmetic lane by lane as the four- and two-lane forms above either way.
// min and max as the SSE instructions define them (the second operand
// unless the first is strictly smaller / larger).
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = std::int32_t __attribute__ ((vector_size (32)));
using Double4 = double __attribute__ ((vector_size (32)));
using Long4 = std::int64_t __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline Float8 splat8 (float x) noexcept { return Float8 { x, x, x, x, x, x, x, x }; }
[[gnu::always_inline]] inline Float8 min (Float8 a, Float8 b) noexcept { return a < b ? a : b; }
[[gnu::always_inline]] inline Float8 max (Float8 a, Float8 b) noexcept { return a > b ? a : b; }
[[gnu::always_inline]] inline Float8 select (Int8 mask, Float8 yes, Float8 no) noexcept
{
    return (Float8) (((Int8) yes & mask) | ((Int8) no & ~mask));
}
[[gnu::always_inline]] inline Float8 tanQuarter (Float8 z) noexcept { return tanQuarterPolynomial (z, splat8 (tanQuarterFirst)); }

[[gnu::always_inline]] inline Float8 exp2 (Float8 x) noexcept
{
    constexpr float magic = 12582912.0f;
    const Float8 n = (x + magic) - magic;
    const Float8 p = exp2Polynomial (x - n, splat8 (exp2First));
    const Int8 bits = (__builtin_convertvector (n, Int8) + 127) << 23;
    return p * (Float8) bits;
}

[[gnu::always_inline]] inline Float8 tanh (Float8 x) noexcept
{
    const Float8 ax = (Float8) ((Int8) x & 0x7fffffff);
    const Float8 small = tanhPolynomial (x, splat8 (tanhFirst));

    const Float8 e = exp2 (min (ax, splat8 (20.0f)) * 2.88539008177792681472f);
    const Float8 magnitude = 1.0f - 2.0f / (e + 1.0f);
    const Float8 large = (Float8) ((Int8) magnitude | ((Int8) x & (Int8) splat8 (-0.0f)));
    return select (ax < 0.625f, small, large);
}

[[gnu::always_inline]] inline Double4 sin2Pi (Double4 p) noexcept
{
    constexpr double magic = 6755399441055744.0;
    constexpr Double4 negativeZero { -0.0, -0.0, -0.0, -0.0 };
    Double4 q = p - ((p + magic) - magic);
    const Long4 sign = (Long4) q & (Long4) negativeZero;
    const Double4 half = (Double4) (sign | (Long4) Double4 { 0.5, 0.5, 0.5, 0.5 });
    const Long4 magnitude = (Long4) q & ~(Long4) negativeZero;
    const Long4 fold = (Double4) magnitude > 0.25;
    q = (Double4) ((fold & (Long4) (half - q)) | (~fold & (Long4) q));
    return sin2PiPolynomial (q * twoPi, Double4 { sin2PiFirst, sin2PiFirst, sin2PiFirst, sin2PiFirst });
}
} // namespace hcy::fast
