// The tape-flange voicing: the fixed comb, through-zero cancellation, the
// feedback's sign, the extreme short delay and the fixed reference tap.

#include "EngineTestUtils.h"

#include <cstdio>

using namespace hcytest;

namespace
{
EngineRig flangeRig (double fs, float manual)
{
    EngineRig rig;
    rig.fs = fs;
    rig.settings.type = 1;
    rig.settings.manual = manual;
    rig.settings.depth = 0.0f;
    rig.settings.feedback = 0.0f;
    rig.settings.mix = 0.5f;
    rig.settings.warmth = 0.0f;
    return rig;
}

// Where the notches found by measurement lie against a comb whose taps are
// half a period of `first` apart: notches at first, 3 first, 5 first ...
// (relative errors of the first two; the second is missing when fewer than
// two were found).
struct CombFit
{
    double first = 1.0, second = 1.0;
    bool secondFound = false;
};

CombFit fitHalfPeriodComb (const std::vector<double>& found, double first)
{
    CombFit fit;
    if (! found.empty())
        fit.first = std::abs (found[0] / first - 1.0);
    if (found.size() > 1)
    {
        fit.second = std::abs (found[1] / (3.0 * first) - 1.0);
        fit.secondFound = true;
    }
    return fit;
}

// The notch search reaches past the second notch (3.5 M).
constexpr double searchTo = 3.5;
} // namespace

// Depth 0, feedback 0, mix 0.5: ½ (x[n − 4 ms] + x[n − 4 ms − min(10 ms, 1/(2M))]),
// a comb whose taps lie half a period of M apart, so its notches are at M,
// 3M, 5M ...; below 50 Hz the spacing is held at 10 ms and the first notch
// stays at 50 Hz.
TEST (TapeFlange, FixedCombHasItsFirstNotchAtTheManualFrequency)
{
    struct Case { double fs; float manual; double firstNotch; };
    const Case cases[] = {
        { 48000.0, 50.0f, 50.0 },   { 48000.0, 200.0f, 200.0 }, { 48000.0, 700.0f, 700.0 },
        { 48000.0, 1000.0f, 1000.0 }, { 48000.0, 3000.0f, 3000.0 }, { 44100.0, 700.0f, 700.0 },
        { 96000.0, 1500.0f, 1500.0 }, { 48000.0, 30.0f, 50.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("M " + std::to_string (c.manual) + " Hz at " + std::to_string (c.fs));
        const auto rig = flangeRig (c.fs, c.manual);
        const auto found = findNotches (rig, 25.0, searchTo * c.firstNotch, 12);
        ASSERT_GE (found.size(), 2u);
        std::printf ("  comb, M %6.0f Hz at %6.0f: first notch %.3f Hz (expected %.1f), |H| there %.1e; "
                     "next %.2f Hz (expected %.1f)\n",
                     static_cast<double> (c.manual), c.fs, found[0], c.firstNotch,
                     std::abs (measureResponse (rig, found[0])), found[1], 3.0 * c.firstNotch);
        const auto fit = fitHalfPeriodComb (found, c.firstNotch);
        EXPECT_LE (fit.first, 2e-3);
        EXPECT_LT (std::abs (measureResponse (rig, c.firstNotch)), 0.01);
        EXPECT_LE (fit.second, 5e-3) << "the next notch is at 3M";
    }
}

// The check can tell a comb with the wrong spacing. Half the manual
// frequency and the modulated tap inverted (negative feedback, a negligible
// amount of it) make ½ (x[n − 4 ms] − x[n − 4 ms − 1/M]): its first notch
// above DC is at M as well, but the next at 2M, not 3M. The first notch
// alone would pass; the second fails.
TEST (TapeFlange, NotchCheckTellsACombWithTheWrongSpacing)
{
    for (const double m : { 200.0, 700.0, 1000.0 })
    {
        SCOPED_TRACE ("notches every " + std::to_string (m) + " Hz");
        auto rig = flangeRig (48000.0, static_cast<float> (m / 2.0));
        rig.settings.feedback = -0.001f;
        const auto found = findNotches (rig, 25.0, searchTo * m, 12);
        ASSERT_GE (found.size(), 2u);
        const auto fit = fitHalfPeriodComb (found, m);
        std::printf ("  comb with notches every %.0f Hz: first %.2f Hz, next %.2f Hz (relative errors %.1e, %.2f)\n",
                     m, found[0], found[1], fit.first, fit.second);
        EXPECT_LE (fit.first, 2e-3);
        EXPECT_GT (fit.second, 5e-3);
    }
}

// Through zero: with M = 5 kHz (0.1 ms base delay) and depth 1, the modulated
// tap passes the reference tap whenever L·D crosses −1/30. With F < 0 the
// modulated tap is subtracted, so at the crossing the output vanishes; with
// F > 0 the taps add there instead.
TEST (TapeFlange, NegativeFeedbackCancelsAtTheThroughZeroCrossing)
{
    const double fs = 48000.0;
    const int total = 48000;
    const auto input = sine (static_cast<size_t> (total), 300.0, fs, 0.5f);

    for (const float feedback : { -0.3f, 0.3f })
    {
        SCOPED_TRACE ("feedback " + std::to_string (feedback));
        auto s = flangeRig (fs, 5000.0f).settings;
        s.depth = 1.0f;
        s.rate = 2.0f;
        s.feedback = feedback;

        hcy::Engine e;
        e.prepare (fs);
        e.setSettings (s);
        auto y = input;
        std::vector<double> lfo (static_cast<size_t> (total));
        for (int i = 0; i < total; ++i)
        {
            runMono (e, s, y.data() + i, 1, 1);
            lfo[(size_t) i] = e.oscillatorValue();
        }

        // Modulated delay minus reference delay, in samples: L · 3 ms + 0.1 ms.
        auto offset = [&] (size_t i) { return lfo[i] * 0.003 * fs + 0.0001 * fs; };
        int crossings = 0;
        double worst = 0.0, loudest = 0.0;
        for (size_t i = 4800; i + 1 < lfo.size(); ++i)
        {
            if ((offset (i) < 0.0) == (offset (i + 1) < 0.0))
                continue;
            ++crossings;
            double peak = 0.0;
            for (size_t k = i - 12; k <= i + 12; ++k)
                if (std::abs (offset (k)) < 0.5)
                    peak = std::max (peak, std::abs (static_cast<double> (y[k])));
            worst = std::max (worst, peak);
            loudest = std::max (loudest, peak);
            if (feedback < 0.0f)
                EXPECT_LT (peak, 0.01) << "crossing at sample " << i;
            else
                EXPECT_GT (peak, 0.15) << "crossing at sample " << i;
        }
        EXPECT_EQ (crossings, 4) << "two crossings per oscillator cycle, two cycles after the first 0.1 s";
        std::printf ("  through zero, F %+.1f: %d crossings, largest |y| within half a sample of them %.5f\n",
                     static_cast<double> (feedback), crossings, worst);
        EXPECT_GT (rms (y.data() + 4800, y.size() - 4800), 0.1) << "the voicing passes signal elsewhere";
    }
}

// Only |F| feeds the line, so F = +0.5 and −0.5 put the same material into it:
// with mix 0 (reference tap only) the two outputs agree, with mix 1
// (modulated tap only) they are each other's negative. Feedback 0 sounds
// different, so the feedback is really there.
TEST (TapeFlange, PositiveAndNegativeFeedbackFeedBackTheSameAmount)
{
    const auto input = noise (24000, 0.5f, 11);
    auto render = [&] (float mix, float feedback)
    {
        auto s = flangeRig (48000.0, 1500.0f).settings;
        s.depth = 0.7f;
        s.rate = 1.3f;
        s.warmth = 0.3f;
        s.mix = mix;
        s.feedback = feedback;
        hcy::Engine e;
        e.prepare (48000.0);
        auto l = input, r = input;
        runStereo (e, s, l.data(), r.data(), static_cast<int> (l.size()));
        l.insert (l.end(), r.begin(), r.end());
        return l;
    };

    for (const float mix : { 0.0f, 1.0f })
    {
        SCOPED_TRACE ("mix " + std::to_string (mix));
        const auto plus = render (mix, 0.5f), minus = render (mix, -0.5f), none = render (mix, 0.0f);
        const double sign = mix == 0.0f ? 1.0 : -1.0;
        double mismatch = 0.0, feedbackEffect = 0.0;
        for (size_t i = 0; i < plus.size(); ++i)
        {
            mismatch = std::max (mismatch, std::abs (plus[i] - sign * minus[i]));
            feedbackEffect = std::max (feedbackEffect, std::abs (static_cast<double> (plus[i]) - none[i]));
        }
        std::printf ("  mix %.0f: |y(+0.5) %s y(-0.5)| <= %.2e, |y(+0.5) - y(0)| up to %.3f\n",
                     static_cast<double> (mix), mix == 0.0f ? "-" : "+", mismatch, feedbackEffect);
        EXPECT_LT (mismatch, 1e-5);
        EXPECT_GT (feedbackEffect, 0.05);
    }
}

// A modulated delay held at its 1-sample floor (depth 2, oscillator pinned at
// −1, M = 20 kHz) reads the previous sample exactly (t = 0): with mix 1 the
// voicing is x[n − 1] through the DC blocker.
TEST (TapeFlange, OneSampleDelayReturnsThePreviousSample)
{
    EngineRig rig = flangeRig (48000.0, 20000.0f);
    rig.settings.depth = 2.0f;
    rig.settings.rate = 0.0f;
    rig.settings.mix = 1.0f;
    rig.lfoPhase = 0.75;

    hcy::Engine e;
    rig.prime (e);
    const auto x = noise (4800, 0.5f, 3);
    auto y = x;
    runMono (e, rig.settings, y.data(), static_cast<int> (y.size()));

    const float r = 1.0f - 2.0f * 3.14159265f * 5.0f / 48000.0f;
    float lastIn = 0.0f, lastOut = 0.0f;
    double worst = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const float delayed = n > 0 ? x[n - 1] : 0.0f;
        const float expected = (delayed - lastIn) + r * lastOut;
        lastIn = delayed;
        lastOut = expected;
        worst = std::max (worst, std::abs (static_cast<double> (y[n]) - expected));
    }
    std::printf ("  1-sample delay: largest difference from x[n - 1] through the DC blocker %.2e\n", worst);
    EXPECT_LT (worst, 1e-5);
}

// The reference tap (mix 0) is a plain 4 ms delay: an impulse comes back
// 192 samples later at 48 kHz (384 at 96 kHz, 768 at 192 kHz), whole, with
// next to nothing on its neighbours, and nothing arrives early.
TEST (TapeFlange, ReferenceTapLiesFourMillisecondsBack)
{
    struct Case { double fs; size_t delay; };
    for (const auto c : { Case { 48000.0, 192 }, Case { 96000.0, 384 }, Case { 192000.0, 768 } })
    {
        SCOPED_TRACE (c.fs);
        EngineRig rig = flangeRig (c.fs, 900.0f);
        rig.settings.mix = 0.0f;
        rig.settings.depth = 0.8f;
        rig.settings.feedback = 0.0f;
        hcy::Engine e;
        rig.prime (e);

        std::vector<float> y (2 * c.delay, 0.0f);
        const size_t at = 10;
        y[at] = 1.0f;
        runMono (e, rig.settings, y.data(), static_cast<int> (y.size()));

        const auto peak = static_cast<size_t> (std::max_element (y.begin(), y.end()) - y.begin());
        std::printf ("  reference tap at %.0f Hz: impulse back after %zu samples, %.6f (neighbours %.1e, %.1e)\n", c.fs,
                     peak - at, static_cast<double> (y[peak]), static_cast<double> (y[peak - 1]),
                     static_cast<double> (y[peak + 1]));
        EXPECT_EQ (peak, at + c.delay);
        EXPECT_NEAR (y[at + c.delay], 1.0f, 1e-3f);
        EXPECT_LT (std::abs (y[at + c.delay - 1]), 1e-3f);
        EXPECT_LT (std::abs (y[at + c.delay + 1]), 2e-3f); // the DC blocker's small undershoot
        for (size_t n = 0; n + 1 < at + c.delay; ++n)
            ASSERT_EQ (y[n], 0.0f) << "sample " << n;
    }
}
