// What must not change the output: the host's block sizes, a repeated
// prepareToPlay, and (in its kind) the sample rate.

#include "EngineTestUtils.h"

#include <cstdio>

using namespace hcytest;

namespace
{
hcy::Settings costliest()
{
    auto s = presetSettings (0);
    s.stages = 3;
    s.warmth = 1.0f;
    s.spread = 90.0f;
    s.feedback = -0.95f;
    s.type = 1;
    return s;
}

struct Named
{
    const char* name;
    hcy::Settings settings;
};

std::vector<Named> settingsTable()
{
    return { { "program 0", presetSettings (0) },     { "program 3 (tape flange)", presetSettings (3) },
             { "program 6 (12 stages, F -0.8, triangle)", presetSettings (6) },
             { "program 8 (manual)", presetSettings (8) }, { "12 stages, warmth 1, spread 90, F -0.95, flange", costliest() } };
}
} // namespace

// Parameters are read once per block and smoothed per sample, so with
// constant parameters the host's block sizes make no difference at all, down
// to the last bit, and the lamp ends on the same value.
TEST (Invariance, BlockSizesDoNotChangeTheOutput)
{
    const auto xl = noise (48000, 0.5f, 91), xr = noise (48000, 0.5f, 92);
    for (const auto& [name, settings] : settingsTable())
    {
        SCOPED_TRACE (name);
        auto render = [&] (const std::function<int()>& sizes, float& lamp)
        {
            Host host (48000.0);
            host.apply (settings);
            host.prepare (48000.0);
            auto l = xl, r = xr;
            host.run ({ &l, &r }, sizes);
            lamp = host.processor.lfoValue.load();
            l.insert (l.end(), r.begin(), r.end());
            return l;
        };

        float referenceLamp = 0.0f, lamp = 0.0f;
        const auto reference = render ([] { return 512; }, referenceLamp);
        for (const int size : { 1, 64, 500 })
        {
            EXPECT_TRUE (render ([size] { return size; }, lamp) == reference) << "blocks of " << size;
            EXPECT_EQ (lamp, referenceLamp);
        }
        std::mt19937 rng (7);
        std::uniform_int_distribution<int> pick (1, 512);
        EXPECT_TRUE (render ([&] { return pick (rng); }, lamp) == reference) << "random block sizes";
        EXPECT_EQ (lamp, referenceLamp);
    }
}

// prepareToPlay again, at the same or another rate, in the middle of glides
// and a stage fade: from then on the instance is bit-identical to a fresh one
// prepared with the same parameters.
TEST (Invariance, PrepareAgainEqualsAFreshInstance)
{
    struct Case { double first, second; };
    for (const auto c : { Case { 48000.0, 48000.0 }, Case { 44100.0, 96000.0 }, Case { 192000.0, 44100.0 } })
    {
        SCOPED_TRACE (std::to_string (c.first) + " then " + std::to_string (c.second));
        const auto finalSettings = presetSettings (6);

        Host used (c.first);
        used.apply (presetSettings (3));
        used.prepare (c.first);
        auto l = noise (12000, 0.7f, 93), r = noise (12000, 0.7f, 94);
        used.run ({ &l, &r });
        used.apply (finalSettings); // glides and a stage fade start here ...
        l = noise (300, 0.7f, 95);
        r = noise (300, 0.7f, 96);
        used.run ({ &l, &r });
        used.prepare (c.second);    // ... and are cut short by the new preparation

        Host fresh (c.second);
        fresh.apply (finalSettings);
        fresh.prepare (c.second);

        const auto xl = noise (24000, 0.5f, 97), xr = noise (24000, 0.5f, 98);
        auto ul = xl, ur = xr, fl = xl, fr = xr;
        used.run ({ &ul, &ur });
        fresh.run ({ &fl, &fr });
        EXPECT_TRUE (ul == fl);
        EXPECT_TRUE (ur == fr);
        EXPECT_EQ (used.processor.lfoValue.load(), fresh.processor.lfoValue.load());
    }
}

// Every factory program and the costliest settings at 44.1, 48, 96 and
// 192 kHz: finite, bounded, not silent, and timed in seconds rather than
// samples (the oscillator reaches the same phase after the same time).
TEST (Invariance, EverySampleRateBehaves)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        std::vector<Named> table;
        for (size_t p = 0; p < hcy::kPresets.size(); ++p)
            table.push_back ({ hcy::kPresets[p].name, presetSettings (p) });
        table.push_back ({ "costliest", costliest() });

        double loudestOverall = 0.0;
        for (const auto& [name, settings] : table)
        {
            SCOPED_TRACE (std::string (name) + " at " + std::to_string (fs));
            Host host (fs);
            host.apply (settings);
            host.prepare (fs);
            const auto n = static_cast<size_t> (0.3 * fs);
            auto l = noise (n, 0.5f, 101), r = noise (n, 0.5f, 102);
            host.run ({ &l, &r });
            ASSERT_TRUE (allFinite (l) && allFinite (r));
            double loudest = 0.0;
            for (size_t i = 0; i < n; ++i)
                loudest = std::max ({ loudest, (double) std::abs (l[i]), (double) std::abs (r[i]) });
            loudestOverall = std::max (loudestOverall, loudest);
            // Input peaks at 0.5; the strongest resonance (feedback 0.95 through
            // the bounded shaper) cannot lift that beyond a few times over.
            EXPECT_LT (loudest, 4.0);
            EXPECT_GT (rms (l.data() + n / 2, n / 2), 0.05);
            EXPECT_GT (rms (r.data() + n / 2, n / 2), 0.05);
        }
        std::printf ("  %6.0f Hz: all programs finite, largest |y| %.3f for input peaks of 0.5\n", fs, loudestOverall);

        // A 1 Hz sine oscillator peaks after a quarter of a second at any rate.
        Host host (fs);
        auto s = presetSettings (0);
        s.rate = 1.0f;
        host.apply (s);
        host.prepare (fs);
        std::vector<float> l (static_cast<size_t> (0.25 * fs), 0.0f), r = l;
        host.run ({ &l, &r });
        EXPECT_NEAR (host.processor.lfoValue.load(), 1.0f, 1e-4f) << fs;
    }
}
