// The phaser voicing measured with sines against the all-pass cascade's
// maths: notch positions, feedback, the oscillator's stereo spread and the
// clamps of the break frequency.

#include "EngineTestUtils.h"

#include <cstdio>

using namespace hcytest;

// Depth 0, warmth 0, feedback 0, mix 0.5: the output is ½(1 + A(z)^N), which
// vanishes where the N sections together turn the phase by an odd multiple of
// π. The minima are found by measurement over 20 Hz .. 20 kHz and compared
// with the positions derived from the break frequency.
TEST (Phaser, NotchesSitWhereTheCascadeTurnsByOddMultiplesOfPi)
{
    struct Case { int stages; float manual; double fs; };
    const Case cases[] = {
        { 4, 400.0f, 48000.0 },  { 4, 2000.0f, 48000.0 },  { 6, 400.0f, 48000.0 },  { 6, 2000.0f, 48000.0 },
        { 8, 400.0f, 48000.0 },  { 8, 2000.0f, 48000.0 },  { 12, 400.0f, 48000.0 }, { 12, 2000.0f, 48000.0 },
        { 6, 700.0f, 44100.0 },  { 8, 1000.0f, 96000.0 },  { 4, 3000.0f, 192000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.stages) + " stages at " + std::to_string (c.manual) + " Hz, fs "
                      + std::to_string (c.fs));
        EngineRig rig;
        rig.fs = c.fs;
        rig.settings.stages = stageIndex (c.stages);
        rig.settings.manual = c.manual;

        const auto derived = derivedNotches (c.stages, c.manual, c.fs);
        const auto found = findNotches (rig, 20.0, std::min (20000.0, 0.45 * c.fs));
        ASSERT_EQ (found.size(), derived.size());

        std::printf ("  %2d stages, M %6.0f Hz, fs %6.0f:", c.stages, static_cast<double> (c.manual), c.fs);
        for (size_t i = 0; i < derived.size(); ++i)
        {
            std::printf (" %.2f/%.2f", found[i], derived[i]);
            EXPECT_NEAR (found[i] / derived[i], 1.0, 1e-3) << "notch " << i;
            EXPECT_LT (std::abs (measureResponse (rig, derived[i])), 1e-3) << "depth of notch " << i;
        }
        std::printf ("  (found/derived Hz)\n");
    }
}

// With feedback F the cascade output is A^N / (1 − F z⁻¹ A^N). Without
// feedback the notches lie where A^N = −1; a negative F makes the loop
// resonate where z⁻¹ A^N = −1, which is the same condition shifted only by the
// loop's one-sample delay, so each notch turns into a resonant peak just below
// it. Measured at a small level, where the feedback shaper is linear.
TEST (Phaser, NegativeFeedbackTurnsNotchesIntoPeaks)
{
    struct Case { int stages; float manual; float feedback; };
    for (const auto c : { Case { 4, 800.0f, -0.7f }, Case { 8, 500.0f, -0.7f }, Case { 6, 1200.0f, -0.95f } })
    {
        SCOPED_TRACE (std::to_string (c.stages) + " stages, feedback " + std::to_string (c.feedback));
        EngineRig rig;
        rig.settings.stages = stageIndex (c.stages);
        rig.settings.manual = c.manual;
        rig.settings.feedback = c.feedback;
        EngineRig plain = rig;
        plain.settings.feedback = 0.0f;
        const double fs = rig.fs;
        const double settle = 0.3; // the resonance at F = -0.95 rings for tens of ms

        // Loop phase: N sections plus the one-sample delay, falling monotonically.
        const double t = std::tan (pi * c.manual / fs);
        auto loopPhase = [&] (double f) { return -2.0 * c.stages * std::atan (std::tan (pi * f / fs) / t) - 2.0 * pi * f / fs; };

        const auto notches = derivedNotches (c.stages, c.manual, fs);
        for (size_t m = 0; m < notches.size(); ++m)
        {
            double lo = 1.0, hi = 0.4999 * fs;
            for (int it = 0; it < 100; ++it)
            {
                const double mid = 0.5 * (lo + hi);
                (loopPhase (mid) > -(2.0 * m + 1.0) * pi ? lo : hi) = mid;
            }
            const double peak = 0.5 * (lo + hi);
            const double gap = m == 0 ? notches[0] : notches[m] - notches[m - 1];
            EXPECT_LT (peak, notches[m]);
            EXPECT_GT (peak, notches[m] - 0.5 * gap) << "the peak belongs to this notch";

            const double atNotchPlain = std::abs (measureResponse (plain, notches[m], 0.0005, settle));
            const double atPeak = std::abs (measureResponse (rig, peak, 0.0005, settle));
            const double model = std::abs (phaserModel (peak, fs, c.manual, c.stages, 0.5, c.feedback));
            EXPECT_LT (atNotchPlain, 2e-3) << "notch " << m << " without feedback";
            EXPECT_NEAR (atPeak, model, 0.02 * model) << "at " << peak << " Hz";
            // |H| never exceeds 1 without feedback; with it the former notch
            // becomes a peak of at least ½ (1/(1 − |F|) − 1).
            EXPECT_GT (atPeak, 0.5 * (1.0 / (1.0 + c.feedback) - 1.0) * 0.98);
            // Louder than where the response peaked without feedback: halfway
            // (geometrically) to the neighbouring notches.
            for (const double neighbour : { m > 0 ? notches[m - 1] : notches[m] / 4.0,
                                            m + 1 < notches.size() ? notches[m + 1] : std::min (4.0 * notches[m], 0.45 * fs) })
            {
                const double between = std::sqrt (notches[m] * neighbour);
                EXPECT_GT (atPeak, 1.2 * std::abs (measureResponse (rig, between, 0.0005, settle))) << between << " Hz";
            }
            std::printf ("  %2d stages, M %.0f Hz, F %.2f: notch %.1f Hz (|H| %.1e) becomes a peak at %.1f Hz, "
                         "|H| %.3f (model %.3f)\n", c.stages, static_cast<double> (c.manual),
                         static_cast<double> (c.feedback), notches[m], atNotchPlain, peak, atPeak, model);
        }
    }
}

namespace
{
// Channel 0 and channel 1 oscillator values, sample by sample.
void runOscillator (hcy::Engine& e, int samples, std::vector<float>& l0, std::vector<float>& l1)
{
    for (int i = 0; i < samples; ++i)
    {
        advance (e, 1);
        const auto o = e.observe();
        l0.push_back (o.lfo[0]);
        l1.push_back (o.lfo[1]);
    }
}

// Times (in samples, interpolated) at which v crosses zero upwards.
std::vector<double> upwardCrossings (const std::vector<float>& v)
{
    std::vector<double> t;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
            t.push_back (static_cast<double> (i - 1) + v[i - 1] / (v[i - 1] - v[i]));
    return t;
}
} // namespace

// The second channel's oscillator leads by the spread: 180° is exact
// antiphase, 90° a quarter cycle, for both waveforms; the lead is measured
// from the zero crossings.
TEST (Phaser, SpreadLeadsTheSecondChannel)
{
    const double fs = 48000.0, rate = 2.0, period = fs / rate;
    for (const int shape : { 0, 1 })
    {
        for (const float spread : { 0.0f, 45.0f, 90.0f, 180.0f })
        {
            SCOPED_TRACE ((shape == 0 ? std::string ("sine") : std::string ("triangle")) + ", spread "
                          + std::to_string (spread));
            hcy::Engine e;
            e.prepare (fs);
            auto s = plainSettings();
            s.rate = static_cast<float> (rate);
            s.depth = 1.0f;
            s.spread = spread;
            s.shape = shape;
            e.setSettings (s);

            std::vector<float> l0, l1;
            runOscillator (e, static_cast<int> (2.5 * period), l0, l1);
            const auto c0 = upwardCrossings (l0), c1 = upwardCrossings (l1);
            ASSERT_GE (c0.size(), 2u);
            ASSERT_GE (c1.size(), 2u);

            // Lead of channel 1 as a fraction of a cycle, from each crossing of channel 0.
            for (const double t0 : c0)
            {
                double best = 1.0;
                for (const double t1 : c1)
                {
                    double difference = (t0 - t1) / period - spread / 360.0;
                    difference -= std::round (difference);
                    best = std::min (best, std::abs (difference));
                }
                EXPECT_LT (best, 1e-4) << "crossing at " << t0;
            }

            const float peak0 = *std::max_element (l0.begin(), l0.end());
            EXPECT_NEAR (peak0, 1.0f, 1e-4f); // the sampled peak, within one phase step
            if (spread == 180.0f)
            {
                for (size_t i = 0; i < l0.size(); ++i)
                    ASSERT_NEAR (l1[i], -l0[i], 1e-6f) << "sample " << i;
            }
        }
    }
}

// The break frequency is held between 10 Hz and 0.45 fs. The oscillator is
// pinned at a peak (rate 0) so the sweep frequency sits outside that range;
// the measured response of the wet path (mix 1) must be that of the clamped
// break frequency, and clearly not that of the unclamped one.
TEST (Phaser, BreakFrequencyIsClampedToTenHertzAndPointFourFiveFs)
{
    struct Case
    {
        const char* name;
        double fs;
        float manual;
        double phase; // 0.25 gives L = +1, 0.75 gives L = -1
        double clampedHz, unclampedHz;
        std::vector<double> probes;
    };
    const double floorSweep = 50.0 / std::pow (2.0, 2.5); // 8.84 Hz
    const std::vector<Case> cases {
        { "floor: 50 Hz, depth 1, L = -1", 48000.0, 50.0f, 0.75, 10.0, floorSweep, { 15.0, 25.0, 40.0 } },
        { "ceiling: 5 kHz, depth 1, L = +1 at 44.1 kHz", 44100.0, 5000.0f, 0.25, 0.45 * 44100.0, 0.43 * 44100.0,
          { 5000.0, 10000.0, 15000.0 } },
        { "ceiling: 5 kHz, depth 1, L = +1 at 22.05 kHz", 22050.0, 5000.0f, 0.25, 0.45 * 22050.0, 0.43 * 22050.0,
          { 2000.0, 5000.0, 8000.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.fs = c.fs;
        rig.settings.manual = c.manual;
        rig.settings.depth = 1.0f;
        rig.settings.rate = 0.0f;
        rig.settings.mix = 1.0f;
        rig.settings.stages = stageIndex (4);
        rig.lfoPhase = c.phase;

        for (const double f : c.probes)
        {
            const auto measured = measureResponse (rig, f, 0.1, 0.4, 0.3);
            const auto clamped = phaserModel (f, c.fs, c.clampedHz, 4, 1.0, 0.0);
            const auto other = phaserModel (f, c.fs, c.unclampedHz, 4, 1.0, 0.0);
            EXPECT_LT (std::abs (measured - clamped), 2e-3) << f << " Hz";
            EXPECT_GT (std::abs (other - clamped), 0.05) << "probe " << f << " Hz cannot tell the two apart";
            std::printf ("  %s, %.0f Hz: measured %.4f∠%.4f, clamped model %.4f∠%.4f\n", c.name, f, std::abs (measured),
                         std::arg (measured), std::abs (clamped), std::arg (clamped));
        }
    }
}

// Depth 0 holds the break frequency at M whatever the oscillator does: a fast
// sweep then makes no difference at all.
TEST (Phaser, DepthZeroHoldsTheBreakFrequency)
{
    EngineRig still, swept;
    still.settings.manual = 900.0f;
    still.settings.rate = 0.0f;
    swept = still;
    swept.settings.rate = 9.0f;
    for (const double f : { 150.0, 900.0, 3000.0 })
        EXPECT_EQ (measureResponse (still, f), measureResponse (swept, f)) << f;
}
