#pragma once

// Single- and double-precision approximations for the engine's per-sample
// maths, written as plain expressions so that loops over stages and channels
// can vectorise. Each is within a couple of ulp (or 1e-7 absolute
// where noted) of the C library's function over the range the engine uses;
// the tests hold them to that against the library.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace hcy::fast
{

// Round to nearest, halves to even, for |x| < 2^22, without a library call
// (the baseline x86-64 instruction set has no rounding instruction).
inline float roundToInt (float x) noexcept
{
    constexpr float magic = 12582912.0f; // 1.5 * 2^23
    return (x + magic) - magic;
}

inline double roundToInt (double x) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
    return (x + magic) - magic;
}

// The polynomials below are written once for a float or a vector of floats
// (FastMathsVector.h): every lane then gets exactly the scalar's value.
// `first` is the leading coefficient, in T.

// tan (z) for |z| <= pi/4: odd minimax polynomial, about 2 ulp.
template <typename T>
[[gnu::always_inline]] inline T tanQuarterPolynomial (T z, T first) noexcept
{
    const T zz = z * z;
    T p = first;
    p = p * zz + 3.11992232697e-3f;
    p = p * zz + 2.44301354525e-2f;
    p = p * zz + 5.34112807005e-2f;
    p = p * zz + 1.33387994085e-1f;
    p = p * zz + 3.33331568548e-1f;
    return p * zz * z + z;
}
constexpr float tanQuarterFirst = 9.38540185543e-3f;

inline float tanQuarter (float z) noexcept { return tanQuarterPolynomial (z, tanQuarterFirst); }

// 2^f for |f| <= 0.5. Evaluated in pairs of terms (Estrin's scheme) rather
// than by Horner's rule: the same polynomial with half the chain of dependent
// operations, which matters where 2^x sits inside a feedback loop.
template <typename T>
[[gnu::always_inline]] inline T exp2Polynomial (T f, T first) noexcept
{
    const T f2 = f * f;
    const T f4 = f2 * f2;
    // The terms are summed before the leading 1, so that only the last
    // addition rounds at the result's scale.
    const T low = f * 6.931472028550421e-1f + f2 * (f * 5.550332471162809e-2f + 2.402264791363012e-1f);
    const T high = (f * 1.339887440266574e-3f + 9.618437357674640e-3f) + f2 * first;
    return (low + f4 * high) + 1.0f;
}
constexpr float exp2First = 1.535336188319500e-4f;

// 2^x for |x| < 126: 2^round(x) built in the exponent bits, times a
// polynomial for 2^f on |f| <= 0.5. About 2 ulp.
inline float exp2 (float x) noexcept
{
    const float n = roundToInt (x);
    const float p = exp2Polynomial (x - n, exp2First);

    const auto bits = static_cast<std::uint32_t> (static_cast<std::int32_t> (n) + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}

// tanh (x) for |x| < 0.625, by Estrin's scheme as exp2Polynomial.
template <typename T>
[[gnu::always_inline]] inline T tanhPolynomial (T x, T first) noexcept
{
    const T xx = x * x;
    const T x4 = xx * xx;
    const T p = (xx * 1.33314422036e-1f - 3.33332819422e-1f)
                + x4 * ((xx * 2.06390887954e-2f - 5.37397155531e-2f) + x4 * first);
    return p * (xx * x) + x;
}
constexpr float tanhFirst = -5.70498872745e-3f;

// floor (x) for |x| < 2^31, exactly, without the library call that the
// baseline instruction set needs for it.
inline float floor (float x) noexcept
{
    const auto i = static_cast<std::int32_t> (x); // truncates toward zero
    const auto f = static_cast<float> (i);
    return f > x ? f - 1.0f : f;
}

inline double floor (double x) noexcept
{
    const auto i = static_cast<std::int64_t> (x);
    const auto f = static_cast<double> (i);
    return f > x ? f - 1.0 : f;
}

// tanh (x) for any finite x: a polynomial below |x| = 0.625, else
// 1 - 2 / (e^2|x| + 1) with the sign restored. Absolute error about 1e-7.
// Quiet signals take the short branch only.
inline float tanh (float x) noexcept
{
    const float ax = std::fabs (x);
    if (ax >= 0.625f)
    {
        // e^(2|x|) = 2^(2|x| log2 e), with the argument held where 2^x is
        // finite; tanh is 1 in single precision long before the clamp.
        const float e = exp2 ((ax < 20.0f ? ax : 20.0f) * 2.88539008177792681472f);
        return std::copysign (1.0f - 2.0f / (e + 1.0f), x);
    }

    return tanhPolynomial (x, tanhFirst);
}

// sin (2 pi p) for p in [0, 1), in double precision: the argument folded to
// [-pi/2, pi/2] and a Taylor polynomial to the 15th power (error below 1e-11).
template <typename T>
[[gnu::always_inline]] inline T sin2PiPolynomial (T x, T first) noexcept
{
    const T xx = x * x;
    T s = first;                                        // -1/15!
    s = s * xx + 1.6059043836821614599e-10;             //  1/13!
    s = s * xx - 2.5052108385441718775e-8;              // -1/11!
    s = s * xx + 2.7557319223985890653e-6;              //  1/9!
    s = s * xx - 1.9841269841269841270e-4;              // -1/7!
    s = s * xx + 8.3333333333333333333e-3;              //  1/5!
    s = s * xx - 1.6666666666666666667e-1;              // -1/3!
    return s * xx * x + x;
}
constexpr double sin2PiFirst = -7.6471637318198164759e-13;
constexpr double twoPi = 6.283185307179586476925286766559;

inline double sin2Pi (double p) noexcept
{
    double q = p - roundToInt (p);                  // [-0.5, 0.5]
    const double half = std::copysign (0.5, q);
    q = std::fabs (q) > 0.25 ? half - q : q;            // sin (pi - t) = sin t
    return sin2PiPolynomial (q * twoPi, sin2PiFirst);
}

} // namespace hcy::fast
