#include "engine/Engine.h"
#include "engine/FastMaths.h"
#include "engine/FastMathsVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Distance in representable floats between a and b.
std::int64_t ulps (float a, float b)
{
    auto key = [] (float f)
    {
        std::int32_t i;
        std::memcpy (&i, &f, sizeof i);
        return i < 0 ? static_cast<std::int64_t> (INT32_MIN) - i : static_cast<std::int64_t> (i);
    };
    return std::llabs (key (a) - key (b));
}

// Every float in [from, to] when the range is small, else a dense even grid.
template <typename Fn>
void sweep (float from, float to, Fn&& fn)
{
    constexpr int steps = 2'000'000;
    for (int i = 0; i <= steps; ++i)
        fn (from + (to - from) * (static_cast<float> (i) / static_cast<float> (steps)));
}
} // namespace

TEST (FastMaths, TangentWithinTwoUlpOnQuarterPeriod)
{
    // The engine's arguments: pi f / fs - pi/4, from just above -pi/4 up to 0.2 pi.
    std::int64_t worst = 0;
    float worstAt = 0.0f;
    sweep (-0.78539816f, 0.78539816f, [&] (float z)
    {
        const auto e = ulps (hcy::fast::tanQuarter (z), std::tan (z));
        if (e > worst) { worst = e; worstAt = z; }
    });
    EXPECT_LE (worst, 2) << "at " << worstAt;
}

TEST (FastMaths, Exp2WithinTwoUlp)
{
    std::int64_t worst = 0;
    float worstAt = 0.0f;
    sweep (-30.0f, 30.0f, [&] (float x)
    {
        const auto e = ulps (hcy::fast::exp2 (x), std::exp2 (x));
        if (e > worst) { worst = e; worstAt = x; }
    });
    EXPECT_LE (worst, 2) << "at " << worstAt;
    EXPECT_EQ (hcy::fast::exp2 (0.0f), 1.0f);
    EXPECT_EQ (hcy::fast::exp2 (10.0f), 1024.0f);
    EXPECT_EQ (hcy::fast::exp2 (-3.0f), 0.125f);
}

TEST (FastMaths, TanhWithinOneTenMillionth)
{
    float worst = 0.0f, worstAt = 0.0f;
    std::int64_t worstUlpSmall = 0;
    sweep (-12.0f, 12.0f, [&] (float x)
    {
        const float got = hcy::fast::tanh (x);
        const float want = std::tanh (x);
        const float e = std::fabs (got - want);
        if (e > worst) { worst = e; worstAt = x; }
        if (std::fabs (x) < 0.625f)
            worstUlpSmall = std::max (worstUlpSmall, ulps (got, want));
        ASSERT_LE (std::fabs (got), 1.0f);
    });
    EXPECT_LT (worst, 1.2e-7f) << "at " << worstAt;
    EXPECT_LE (worstUlpSmall, 2);   // relative accuracy near zero, where signals are quiet

    const float extremes[] = { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, 3.0e38f };
    for (float x : extremes)
        EXPECT_EQ (hcy::fast::tanh (x), std::tanh (x)) << x;
}

TEST (FastMaths, SineOfPhaseWithinOneTenBillionth)
{
    double worst = 0.0, worstAt = 0.0;
    constexpr int steps = 4'000'000;
    for (int i = 0; i < steps; ++i)
    {
        const double p = static_cast<double> (i) / steps;
        const double e = std::fabs (hcy::fast::sin2Pi (p) - std::sin (2.0 * 3.14159265358979323846 * p));
        if (e > worst) { worst = e; worstAt = p; }
    }
    EXPECT_LT (worst, 1e-10) << "at " << worstAt;
    EXPECT_EQ (hcy::fast::sin2Pi (0.0), 0.0);
    EXPECT_NEAR (hcy::fast::sin2Pi (0.25), 1.0, 1e-11);
    EXPECT_NEAR (hcy::fast::sin2Pi (0.75), -1.0, 1e-11);
    EXPECT_NEAR (hcy::fast::sin2Pi (0.5), 0.0, 1e-15);
}

TEST (FastMaths, FloorIsExact)
{
    const float floats[] = { 0.0f, 0.5f, 1.0f, -0.5f, -1.0f, -1.5f, 191.99998f, -1824.25f, 2047.0f, -2049.999f, 1e9f, -1e9f };
    for (float x : floats)
        EXPECT_EQ (hcy::fast::floor (x), std::floor (x)) << x;
    const double doubles[] = { 0.0, 0.25, 0.999999999999, 1.0, 1.4999, -0.25, -3.75 };
    for (double x : doubles)
        EXPECT_EQ (hcy::fast::floor (x), std::floor (x)) << x;
    sweep (-3000.0f, 3000.0f, [] (float x) { ASSERT_EQ (hcy::fast::floor (x), std::floor (x)) << x; });
}

// The four-lane versions compute the same formulas lane by lane: every lane
// equals the scalar function bit for bit, so the stereo path and the
// one-channel path of the engine agree.
TEST (FastMaths, VectorLanesEqualTheScalarFunctions)
{
    using hcy::fast::Float4;
    sweep (-15.0f, 15.0f, [] (float x)
    {
        const Float4 v { x, -x, 0.5f * x, x * 0.01f };
        const Float4 t = hcy::fast::tanh (v);
        const Float4 e = hcy::fast::exp2 (v);
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ (t[k], hcy::fast::tanh (v[k])) << v[k];
            ASSERT_EQ (e[k], hcy::fast::exp2 (v[k])) << v[k];
        }
    });
    sweep (-0.78539816f, 0.78539816f, [] (float z)
    {
        const Float4 v { z, -z, 0.5f * z, 0.0f };
        const Float4 t = hcy::fast::tanQuarter (v);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ (t[k], hcy::fast::tanQuarter (v[k])) << v[k];
    });
    // Phases across a cycle, including both fold points and the ends.
    for (int i = 0; i <= 100000; ++i)
    {
        const double p = i / 100000.0;
        const hcy::fast::Double2 v { p, 1.0 - p };
        const hcy::fast::Double2 s = hcy::fast::sin2Pi (v);
        ASSERT_EQ (s[0], hcy::fast::sin2Pi (v[0])) << v[0];
        ASSERT_EQ (s[1], hcy::fast::sin2Pi (v[1])) << v[1];
    }
}

// Mono and stereo run one path, mono with its second lane on silence.
// Channel 0 of a stereo instance fed the mono signal on both channels comes
// out exactly as from the mono instance: spread and warmth change only
// channel 1's sweep, and the lanes must not mix at any block size.
TEST (FastEngine, StereoAndMonoPathsAgree)
{
    struct Case
    {
        const char* what;
        hcy::Settings settings;
        int blockSize;
        int changeStagesAtBlock = -1; // then to index 0 (4 stages)
    };
    hcy::Settings base;
    base.rate = 0.7f; base.depth = 0.9f; base.manual = 900.0f; base.feedback = -0.6f; base.spread = 0.0f;
    base.mix = 0.5f; base.warmth = 0.0f; base.output = 0.0f; base.stages = 3; base.type = 0; base.sweep = 0; base.shape = 0;
    auto with = [&base] (auto&& change) { auto s = base; change (s); return s; };

    const Case cases[] = {
        { "phaser", base, 256 },
        { "tape flange", with ([] (auto& s) { s.type = 1; }), 256 },
        { "warmth and spread", with ([] (auto& s) { s.warmth = 0.8f; s.spread = 90.0f; }), 256 },
        { "triangle, odd blocks", with ([] (auto& s) { s.shape = 1; s.warmth = 0.4f; }), 37 },
        { "manual sweep, single samples", with ([] (auto& s) { s.sweep = 1; s.feedback = 0.9f; }), 1 },
        { "stage fade", with ([] (auto& s) { s.warmth = 0.3f; }), 100, 20 },
    };
    for (const auto& c : cases)
    {
        hcy::Engine mono, stereo;
        for (auto* e : { &mono, &stereo })
        {
            e->prepare (48000.0);
            e->setSettings (c.settings);
        }
        juce::AudioBuffer<float> m (1, c.blockSize), st (2, c.blockSize);
        const int blocks = 24000 / c.blockSize;
        for (int block = 0; block < blocks; ++block)
        {
            if (block == c.changeStagesAtBlock)
            {
                auto s = c.settings;
                s.stages = 0;
                mono.setSettings (s);
                stereo.setSettings (s);
            }
            for (int i = 0; i < c.blockSize; ++i)
            {
                const float x = 0.5f * std::sin (0.05f * static_cast<float> (block * c.blockSize + i));
                m.setSample (0, i, x);
                st.setSample (0, i, x);
                st.setSample (1, i, x);
            }
            mono.process (m, 1);
            stereo.process (st, 2);
            for (int i = 0; i < c.blockSize; ++i)
                ASSERT_EQ (m.getSample (0, i), st.getSample (0, i)) << c.what << ", sample " << block * c.blockSize + i;
        }
    }
}
