// Control side of the engine: smoothing, the stage-count crossfade, clamps,
// preparation for a sample rate and re-preparation through the processor.

#include "EngineTestUtils.h"

#include <cmath>
#include <functional>

using namespace hcytest;

namespace
{
using SmootherMember = hcy::Engine::Smoother hcy::Engine::Observed::*;

struct GlideCase
{
    const char* name;
    SmootherMember smoother;
    std::function<void (hcy::Settings&)> from, to;
    double startValue, endValue; // in the smoother's own domain
    double timeConstantMs;
};

std::vector<GlideCase> glideCases()
{
    const double log2Of = 1.0 / std::log (2.0);
    return {
        { "rate", &hcy::Engine::Observed::smoothRate, [] (auto& s) { s.rate = 0.5f; }, [] (auto& s) { s.rate = 5.0f; }, 0.5, 5.0, 60.0 },
        { "depth", &hcy::Engine::Observed::smoothDepth, [] (auto& s) { s.depth = 0.0f; }, [] (auto& s) { s.depth = 1.0f; }, 0.0, 1.0, 25.0 },
        { "manual (log2)", &hcy::Engine::Observed::smoothManualLog2, [] (auto& s) { s.manual = 700.0f; },
          [] (auto& s) { s.manual = 1400.0f; }, std::log (700.0) * log2Of, std::log (1400.0) * log2Of, 25.0 },
        { "feedback", &hcy::Engine::Observed::smoothFeedback, [] (auto& s) { s.feedback = 0.6f; }, [] (auto& s) { s.feedback = -0.9f; }, 0.6, -0.9, 25.0 },
        { "spread", &hcy::Engine::Observed::smoothSpread, [] (auto& s) { s.spread = 0.0f; }, [] (auto& s) { s.spread = 180.0f; }, 0.0, 180.0, 25.0 },
        { "mix", &hcy::Engine::Observed::smoothMix, [] (auto& s) { s.mix = 0.2f; }, [] (auto& s) { s.mix = 0.9f; }, 0.2, 0.9, 25.0 },
        { "warmth", &hcy::Engine::Observed::smoothWarmth, [] (auto& s) { s.warmth = 1.0f; }, [] (auto& s) { s.warmth = 0.0f; }, 1.0, 0.0, 25.0 },
        { "output gain, 0 to -18 dB", &hcy::Engine::Observed::smoothGain, [] (auto& s) { s.output = 0.0f; },
          [] (auto& s) { s.output = -18.0f; }, 1.0, std::pow (10.0, -18.0 / 20.0), 25.0 },
        { "sweep LFO to Manual", &hcy::Engine::Observed::smoothSweep, [] (auto& s) { s.sweep = 0; }, [] (auto& s) { s.sweep = 1; }, 1.0, 0.0, 25.0 },
        { "type Phaser to Tape Flange", &hcy::Engine::Observed::smoothFlange, [] (auto& s) { s.type = 0; }, [] (auto& s) { s.type = 1; }, 0.0, 1.0, 25.0 },
    };
}
} // namespace

// Every smoother is a one-pole glide: after n samples it has covered
// 1 - e^(-n / (τ fs)) of the way, so 63.2 % after one time constant and
// 99.3 % after five; checked at a common and at the highest rate.
TEST (EngineControl, SmoothersGlideWithTheirTimeConstants)
{
    for (const double fs : { 48000.0, 192000.0 })
    {
        for (const auto& c : glideCases())
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (fs) + " Hz");
            hcy::Engine e;
            e.prepare (fs);
            auto s = plainSettings();
            c.from (s);
            e.setSettings (s);
            EXPECT_NEAR ((e.observe().*c.smoother).current, c.startValue, 1e-5 * std::max (1.0, std::abs (c.startValue)));

            c.to (s);
            e.setSettings (s);
            const int oneTau = static_cast<int> (std::lround (c.timeConstantMs * 0.001 * fs));
            int done = 0;
            for (const int checkpoint : { oneTau, 5 * oneTau })
            {
                advance (e, checkpoint - done);
                done = checkpoint;
                const double covered = ((e.observe().*c.smoother).current - c.startValue) / (c.endValue - c.startValue);
                const double expected = 1.0 - std::exp (-checkpoint / (c.timeConstantMs * 0.001 * fs));
                EXPECT_NEAR (covered, expected, 2e-3) << "after " << checkpoint << " samples";
            }
        }
    }
}

// The manual frequency glides in the log domain: halfway in log2 after
// 25 ms · ln 2 ≈ 17.3 ms, where M is the geometric mean √(700 · 1400) ≈ 990 Hz
// rather than the arithmetic 1050 Hz; the same holds going down.
TEST (EngineControl, ManualFrequencyGlidesGeometrically)
{
    struct Case { float from, to; };
    for (const auto c : { Case { 700.0f, 1400.0f }, Case { 1400.0f, 700.0f } })
    {
        hcy::Engine e;
        e.prepare (48000.0);
        auto s = plainSettings();
        s.manual = c.from;
        e.setSettings (s);
        s.manual = c.to;
        e.setSettings (s);

        const int half = static_cast<int> (std::lround (0.025 * std::log (2.0) * 48000.0)); // 832 samples
        advance (e, half);

        const double geometric = std::sqrt (700.0 * 1400.0);
        EXPECT_NEAR (e.observe().manualHz, geometric, 1.5) << c.from << " -> " << c.to;
        EXPECT_GT (std::abs (e.observe().manualHz - 1050.0), 50.0);
    }
}

// The stage-count crossfade: one change fades over 30 ms; a second change
// inside a running fade keeps the count that was first faded from and restarts
// (fading from the blend audible at that moment: ChangeClickTest.cpp);
// a change after a finished fade fades from the count then in force; a record
// with the count already in force leaves the fade alone.
TEST (EngineControl, StageCountCrossfade)
{
    struct Step { int stages; double thenRunMs; };
    struct Case
    {
        const char* name;
        int startStages;
        std::vector<Step> steps;
        int previous, current;
        double fadeRunningMs; // how long the last fade has been running at the end (< 0: none started)
    };

    const std::vector<Case> cases {
        { "6 to 8", 6, { { 8, 0.0 } }, 6, 8, 0.0 },
        { "6 to 8, 10 ms on", 6, { { 8, 10.0 } }, 6, 8, 10.0 },
        { "6 to 8, then 8 to 12 after 10 ms", 6, { { 8, 10.0 }, { 12, 0.0 } }, 6, 12, 0.0 },
        { "6 to 8, then 8 to 12 after 10 ms, 20 ms on", 6, { { 8, 10.0 }, { 12, 20.0 } }, 6, 12, 20.0 },
        { "6 to 8, then 8 to 12 after 40 ms", 6, { { 8, 40.0 }, { 12, 0.0 } }, 8, 12, 0.0 },
        { "12 to 4, then 4 to 6 after 5 ms", 12, { { 4, 5.0 }, { 6, 0.0 } }, 12, 6, 0.0 },
        { "6 to 8, then 8 again after 10 ms", 6, { { 8, 10.0 }, { 8, 0.0 } }, 6, 8, 10.0 },
        { "6 again", 6, { { 6, 5.0 } }, 6, 6, -1.0 },
    };

    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hcy::Engine e;
        e.prepare (fs);
        auto s = plainSettings();
        s.stages = stageIndex (c.startStages);
        e.setSettings (s);
        ASSERT_EQ (e.observe().stageFade, 1.0f);

        for (const auto& step : c.steps)
        {
            s.stages = stageIndex (step.stages);
            e.setSettings (s);
            advance (e, static_cast<int> (std::lround (step.thenRunMs * 0.001 * fs)));
        }

        EXPECT_EQ (e.observe().previousStages, c.previous);
        EXPECT_EQ (e.observe().currentStages, c.current);
        if (c.fadeRunningMs < 0.0)
            EXPECT_EQ (e.observe().stageFade, 1.0f);
        else
            EXPECT_NEAR (e.observe().stageFade, c.fadeRunningMs / 30.0, 1e-3);

        // Whatever is running ends 30 ms after it started, within two samples
        // of float accumulation; then the fade holds at exactly 1.
        if (c.fadeRunningMs >= 0.0)
        {
            const long remaining = std::lround ((30.0 - c.fadeRunningMs) * 0.001 * fs);
            advance (e, static_cast<int> (remaining - 2));
            EXPECT_LT (e.observe().stageFade, 1.0f);
            advance (e, 4);
            EXPECT_EQ (e.observe().stageFade, 1.0f);
            EXPECT_EQ (e.observe().previousStages, c.previous) << "the old count stays after the fade";
        }
    }
}

// Out-of-range values are clamped or mapped, never used raw: each pair must
// sound bit-identical, and the neighbouring in-range value must not (so the
// comparison can tell settings apart at all).
TEST (EngineControl, ClampsAndChoiceMappingsSoundLikeTheirLimits)
{
    struct Case
    {
        const char* name;
        std::function<void (hcy::Settings&)> outOfRange, limit, neighbour;
    };
    const std::vector<Case> cases {
        { "manual 10 Hz is 20 Hz", [] (auto& s) { s.manual = 10.0f; }, [] (auto& s) { s.manual = 20.0f; }, [] (auto& s) { s.manual = 40.0f; } },
        { "manual 30 kHz is 20 kHz", [] (auto& s) { s.manual = 30000.0f; }, [] (auto& s) { s.manual = 20000.0f; }, [] (auto& s) { s.manual = 15000.0f; } },
        { "stages index 7 is 12 stages", [] (auto& s) { s.stages = 7; }, [] (auto& s) { s.stages = 3; }, [] (auto& s) { s.stages = 2; } },
        { "stages index -1 is 4 stages", [] (auto& s) { s.stages = -1; }, [] (auto& s) { s.stages = 0; }, [] (auto& s) { s.stages = 1; } },
        { "type 2 is Phaser", [] (auto& s) { s.type = 2; }, [] (auto& s) { s.type = 0; }, [] (auto& s) { s.type = 1; } },
        { "type -1 is Phaser", [] (auto& s) { s.type = -1; }, [] (auto& s) { s.type = 0; }, [] (auto& s) { s.type = 1; } },
        { "sweep 5 is Manual", [] (auto& s) { s.sweep = 5; }, [] (auto& s) { s.sweep = 1; }, [] (auto& s) { s.sweep = 0; } },
    };

    const auto input = noise (9600, 0.5f, 7);
    auto render = [&] (const std::function<void (hcy::Settings&)>& change)
    {
        auto s = presetSettings (0);
        s.depth = 0.9f;
        s.rate = 3.0f; // a fast sweep so the short run covers a good part of a cycle
        change (s);
        hcy::Engine e;
        e.prepare (48000.0);
        auto left = input, right = input;
        runStereo (e, s, left.data(), right.data(), static_cast<int> (input.size()));
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto a = render (c.outOfRange), b = render (c.limit), n = render (c.neighbour);
        EXPECT_TRUE (a == b);
        EXPECT_FALSE (b == n);
    }

    EXPECT_EQ (hcy::stagesFromIndex (-5), 4);
    EXPECT_EQ (hcy::stagesFromIndex (0), 4);
    EXPECT_EQ (hcy::stagesFromIndex (1), 6);
    EXPECT_EQ (hcy::stagesFromIndex (2), 8);
    EXPECT_EQ (hcy::stagesFromIndex (3), 12);
    EXPECT_EQ (hcy::stagesFromIndex (99), 12);
}

// 40 ms plus the interpolator's four samples, rounded up to a power of two.
TEST (EngineControl, DelayLineSizes)
{
    struct Case { double fs; int length; };
    for (const auto c : { Case { 44100.0, 2048 }, Case { 48000.0, 2048 }, Case { 88200.0, 4096 },
                          Case { 96000.0, 4096 }, Case { 176400.0, 8192 }, Case { 192000.0, 8192 },
                          Case { 22050.0, 1024 },
                          // 1020 + 4 = 1024 exactly fits; 1021 + 4 does not
                          Case { 25500.0, 1024 }, Case { 25525.0, 2048 } })
    {
        hcy::Engine e;
        e.prepare (c.fs);
        const auto o = e.observe();
        for (int c0 = 0; c0 < 2; ++c0)
        {
            const auto& line = o.delayLines[c0];
            EXPECT_EQ (line.buffer.size(), static_cast<size_t> (c.length)) << c.fs;
            EXPECT_EQ (line.mask, c.length - 1) << c.fs;
            EXPECT_EQ (line.writePos, 0);
            EXPECT_GE (static_cast<double> (c.length), std::ceil (c.fs * 0.04) + 4.0);
        }
    }
}

namespace
{
float expectedGain (float dB) { return std::pow (10.0f, dB / 20.0f); }

void expectSettledOn (const HalcyraProcessor& p, const hcy::Settings& s)
{
    const auto e = p.engine.observe();
    const std::pair<const hcy::Engine::Smoother*, double> expected[] = {
        { &e.smoothRate, s.rate },          { &e.smoothDepth, s.depth },
        { &e.smoothManualLog2, std::log2 (static_cast<double> (s.manual)) },
        { &e.smoothFeedback, s.feedback },  { &e.smoothSpread, s.spread },
        { &e.smoothMix, s.mix },            { &e.smoothWarmth, s.warmth },
        { &e.smoothGain, expectedGain (s.output) },
        { &e.smoothSweep, s.sweep == 0 ? 1.0 : 0.0 }, { &e.smoothFlange, s.type == 1 ? 1.0 : 0.0 },
    };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& [smoother, value] = expected[i];
        EXPECT_EQ (smoother->current, smoother->target) << "smoother " << i << " is gliding";
        EXPECT_NEAR (smoother->current, value, 1e-4 * std::max (1.0, std::abs (value))) << "smoother " << i;
    }
    EXPECT_EQ (e.stageFade, 1.0f);
    EXPECT_EQ (e.currentStages, hcy::stagesFromIndex (s.stages));
    EXPECT_EQ (e.previousStages, e.currentStages);
}
} // namespace

// Parameters set before prepareToPlay are in force from the first sample: no
// glide from the defaults and no stage fade, before and after the first block.
TEST (EngineControl, FirstBlockAfterPrepareHasNoGlide)
{
    hcy::Settings s;
    s.rate = 3.0f; s.depth = 0.3f; s.manual = 1800.0f; s.feedback = -0.7f; s.spread = 120.0f;
    s.mix = 0.8f; s.warmth = 0.9f; s.output = -12.0f; s.stages = 3; s.type = 1; s.sweep = 1; s.shape = 1;

    Host host (48000.0);
    host.apply (s);
    host.prepare (48000.0);
    expectSettledOn (host.processor, host.processor.readSettings());

    auto l = noise (512, 0.5f), r = noise (512, 0.5f, 2);
    host.run ({ &l, &r });
    expectSettledOn (host.processor, host.processor.readSettings());
    // The readings are the parameter values themselves (within the skewed
    // ranges' normalisation round trip).
    EXPECT_NEAR (host.processor.readSettings().manual, 1800.0f, 0.05f);
    EXPECT_EQ (host.processor.readSettings().stages, 3);
}

// prepareToPlay at a new rate in the middle of glides and a stage fade:
// everything is sized for the new rate, all signal memory is cleared, and the
// smoothers start on the current parameter values.
TEST (EngineControl, SecondPrepareAtNewRateStartsAfresh)
{
    Host host (44100.0);
    host.apply (presetSettings (0));
    host.prepare (44100.0);
    auto l = noise (13230, 0.5f), r = noise (13230, 0.5f, 3);
    host.run ({ &l, &r });

    host.apply (presetSettings (6)); // 12 stages, negative feedback, a different manual frequency
    auto l2 = noise (441, 0.5f, 4), r2 = noise (441, 0.5f, 5);
    host.run ({ &l2, &r2 });
    ASSERT_LT (host.processor.engine.observe().stageFade, 1.0f);
    ASSERT_NE (host.processor.engine.observe().smoothManualLog2.current,
               host.processor.engine.observe().smoothManualLog2.target);

    host.prepare (96000.0);
    const auto e = host.processor.engine.observe();
    EXPECT_EQ (e.sampleRate, 96000.0);
    expectSettledOn (host.processor, host.processor.readSettings());

    const float fs = 96000.0f;
    EXPECT_FLOAT_EQ (e.smoothGain.coefficient, 1.0f - std::exp (-1.0f / (25.0f * fs * 0.001f)));
    EXPECT_FLOAT_EQ (e.smoothRate.coefficient, 1.0f - std::exp (-1.0f / (60.0f * fs * 0.001f)));
    EXPECT_NEAR (e.dcCoefficient, 1.0 - 2.0 * pi * 5.0 / 96000.0, 1e-7);
    EXPECT_NEAR (e.stageFadeStep * 0.03 * 96000.0, 1.0, 1e-5);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (e.delayLines[c].buffer.size(), 4096u);
        EXPECT_TRUE (std::all_of (e.delayLines[c].buffer.begin(), e.delayLines[c].buffer.end(), [] (float x) { return x == 0.0f; }));
        EXPECT_EQ (e.delayLines[c].writePos, 0);
        for (const auto& st : e.stageState[c])
            EXPECT_TRUE (st.lastIn == 0.0f && st.lastOut == 0.0f);
        EXPECT_EQ (e.phaserFeedback[c], 0.0f);
        EXPECT_EQ (e.flangeFeedback[c], 0.0f);
        EXPECT_EQ (e.dcLastIn[c], 0.0f);
        EXPECT_EQ (e.dcLastOut[c], 0.0f);
    }
    EXPECT_EQ (e.lfoPhase, 0.0);
}
