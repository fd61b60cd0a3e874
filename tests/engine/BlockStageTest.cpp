// The block stage as a host drives it: silence, DC, the dry path, output
// gain, channel layouts, empty blocks, the lamp value and click-free stage
// changes.

#include "EngineTestUtils.h"

#include <cstdio>

using namespace hcytest;

namespace
{
// The 5 Hz DC blocker on its own, in single precision.
std::vector<float> dcBlocked (const std::vector<float>& x, double fs)
{
    const float r = 1.0f - 2.0f * 3.14159265f * 5.0f / static_cast<float> (fs);
    std::vector<float> y (x.size());
    float lastIn = 0.0f, lastOut = 0.0f;
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = (x[n] - lastIn) + r * lastOut;
        lastIn = x[n];
        lastOut = y[n];
    }
    return y;
}

hcy::Settings withWarmthAndType (float warmth, int type)
{
    auto s = presetSettings (0);
    s.warmth = warmth;
    s.type = type;
    return s;
}
} // namespace

// Both shapers map 0 to 0, so silence stays exactly silent from a fresh start,
// and after a loud burst the output dies away.
TEST (BlockStage, SilenceInGivesSilenceOut)
{
    for (const int type : { 0, 1 })
    {
        for (const float warmth : { 0.0f, 0.35f, 1.0f })
        {
            SCOPED_TRACE ("type " + std::to_string (type) + ", warmth " + std::to_string (warmth));
            Host host (48000.0);
            auto s = withWarmthAndType (warmth, type);
            s.feedback = type == 0 ? -0.95f : 0.95f;
            host.apply (s);
            host.prepare (48000.0);

            std::vector<float> l (24000, 0.0f), r (24000, 0.0f);
            host.run ({ &l, &r });
            double loudest = 0.0;
            for (size_t n = 0; n < l.size(); ++n)
                loudest = std::max ({ loudest, (double) std::abs (l[n]), (double) std::abs (r[n]) });
            EXPECT_EQ (loudest, 0.0) << "from a fresh start";

            auto bl = noise (4800, 0.9f, 5), br = noise (4800, 0.9f, 6);
            host.run ({ &bl, &br });
            std::vector<float> tl (48000, 0.0f), tr (48000, 0.0f);
            host.run ({ &tl, &tr });
            double last = 0.0;
            for (size_t n = 43200; n < tl.size(); ++n)
                last = std::max ({ last, (double) std::abs (tl[n]), (double) std::abs (tr[n]) });
            EXPECT_LT (last, 1e-6) << "still sounding 0.9 s after the burst";
        }
    }
}

// A constant input is removed with the blocker's 5 Hz corner: through the dry
// path it falls to 1/e after 1/(2π·5 Hz) = 31.8 ms at every rate, and through
// any setting it is gone after a second.
TEST (BlockStage, DcIsRemoved)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (fs);
        Host host (fs);
        auto s = plainSettings();
        s.mix = 0.0f;
        host.apply (s);
        host.prepare (fs);
        std::vector<float> l (static_cast<size_t> (0.1 * fs), 0.25f), r = l;
        host.run ({ &l, &r });
        const auto tau = static_cast<size_t> (std::lround (fs / (2.0 * pi * 5.0)));
        EXPECT_NEAR (l[tau] / 0.25, std::exp (-1.0), 2e-3);
        EXPECT_NEAR (r[3 * tau] / 0.25, std::exp (-3.0), 2e-3);
    }

    for (const size_t program : { 0u, 2u, 3u, 6u })
    {
        SCOPED_TRACE ("program " + std::to_string (program));
        Host host (48000.0);
        host.apply (presetSettings (program));
        host.prepare (48000.0);
        std::vector<float> l (72000, 0.25f), r (72000, -0.25f);
        host.run ({ &l, &r });
        double residue = 0.0;
        for (size_t n = 67200; n < l.size(); ++n)
            residue = std::max ({ residue, (double) std::abs (l[n]), (double) std::abs (r[n]) });
        EXPECT_LT (residue, 1e-4);
    }
}

// "Phaser", mix 0, warmth 0, 0 dB: the output is the input through the DC
// blocker alone, whatever the other controls do, on every layout.
TEST (BlockStage, DryPhaserIsTheDcBlockerAlone)
{
    struct Case { const char* name; std::function<void (hcy::Settings&)> change; };
    const std::vector<Case> cases {
        { "program 0", [] (auto&) {} },
        { "12 stages, feedback -0.95, depth 1, spread 180", [] (auto& s) { s.stages = 3; s.feedback = -0.95f; s.depth = 1.0f; s.spread = 180.0f; } },
        { "fast triangle, feedback 0.95, 4 stages", [] (auto& s) { s.rate = 10.0f; s.shape = 1; s.feedback = 0.95f; s.stages = 0; } },
    };
    struct Layout { int in, out; };

    for (const auto& c : cases)
    {
        for (const auto layout : { Layout { 2, 2 }, Layout { 1, 2 }, Layout { 1, 1 } })
        {
            SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (layout.in) + " in " + std::to_string (layout.out) + " out");
            Host host (48000.0, layout.in, layout.out);
            auto s = presetSettings (0);
            c.change (s);
            s.mix = 0.0f;
            s.warmth = 0.0f;
            s.output = 0.0f;
            s.type = 0;
            host.apply (s);
            host.prepare (48000.0);

            const auto xl = noise (24000, 0.5f, 21), xr = noise (24000, 0.5f, 22);
            auto l = xl, r = xr;
            if (layout.out == 1)
                host.run ({ &l });
            else
                host.run ({ &l, &r });

            const auto el = dcBlocked (xl, 48000.0), er = dcBlocked (layout.in == 1 ? xl : xr, 48000.0);
            double worst = 0.0;
            for (size_t n = 0; n < l.size(); ++n)
            {
                worst = std::max (worst, (double) std::abs (l[n] - el[n]));
                if (layout.out == 2)
                    worst = std::max (worst, (double) std::abs (r[n] - er[n]));
            }
            EXPECT_LT (worst, 1e-6);
        }
    }
}

// −18 dB is a factor 10^(−18/20) ≈ 0.126 from the first sample after
// prepareToPlay; a change from 0 dB glides there (63 % of the way after 25 ms)
// and is settled after half a second.
TEST (BlockStage, OutputGainScalesTheResult)
{
    const double g = std::pow (10.0, -18.0 / 20.0);
    const auto xl = noise (48000, 0.5f, 31), xr = noise (48000, 0.5f, 32);

    auto render = [&] (float dB, int changeAt)
    {
        Host host (48000.0);
        host.apply (presetSettings (0));
        host.set (ids::output, dB);
        host.prepare (48000.0);
        auto l = xl, r = xr;
        std::vector<float> l1 (l.begin(), l.begin() + changeAt), r1 (r.begin(), r.begin() + changeAt);
        std::vector<float> l2 (l.begin() + changeAt, l.end()), r2 (r.begin() + changeAt, r.end());
        host.run ({ &l1, &r1 });
        host.set (ids::output, -18.0f);
        host.run ({ &l2, &r2 });
        l1.insert (l1.end(), l2.begin(), l2.end());
        r1.insert (r1.end(), r2.begin(), r2.end());
        return std::make_pair (l1, r1);
    };

    const auto reference = render (0.0f, 48000); // 0 dB throughout
    const auto quiet = render (-18.0f, 0);       // -18 dB from the start
    double worst = 0.0;
    for (size_t n = 0; n < xl.size(); ++n)
        worst = std::max ({ worst, std::abs (quiet.first[n] - g * reference.first[n]),
                            std::abs (quiet.second[n] - g * reference.second[n]) });
    EXPECT_LT (worst, 1e-6);

    const int change = 9600;
    const auto stepped = render (0.0f, change);
    auto gainAt = [&] (size_t n)
    {
        // The channel with the larger reference sample gives the cleaner ratio.
        const bool left = std::abs (reference.first[n]) > std::abs (reference.second[n]);
        return left ? stepped.first[n] / reference.first[n] : stepped.second[n] / reference.second[n];
    };
    for (size_t n = 0; n < (size_t) change; ++n)
        ASSERT_EQ (stepped.first[n], reference.first[n]);
    const size_t tau = change + 1200;
    EXPECT_NEAR (gainAt (tau - 1), 1.0 + (g - 1.0) * (1.0 - std::exp (-1.0)), 1e-3);
    EXPECT_NEAR (gainAt (change + 24000), g, 1e-5);
    std::printf ("  output step 0 -> -18 dB: gain %.4f after 25 ms (expected %.4f), %.5f after 0.5 s\n",
                 gainAt (tau - 1), 1.0 + (g - 1.0) * (1.0 - std::exp (-1.0)), gainAt (change + 24000));
}

// Mono in, stereo out: channel 1 starts as a copy of the input, whatever the
// host left in it, and both are processed. With spread 0 and warmth 0 the two
// outputs are identical; spread or warmth makes them differ.
TEST (BlockStage, MonoInStereoOut)
{
    struct Case { float spread, warmth; bool differ; double minimumDifference; };
    const Case cases[] = { { 0.0f, 0.0f, false, 0.0 }, { 90.0f, 0.0f, true, 0.05 },
                           { 180.0f, 0.35f, true, 0.05 }, { 0.0f, 0.5f, true, 1e-4 } };
    const auto x = noise (24000, 0.5f, 41);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("spread " + std::to_string (c.spread) + ", warmth " + std::to_string (c.warmth));
        Host host (48000.0, 1, 2);
        auto s = presetSettings (0);
        s.spread = c.spread;
        s.warmth = c.warmth;
        s.rate = 2.0f;
        host.apply (s);
        host.prepare (48000.0);
        auto l = x;
        std::vector<float> r (x.size(), 0.7f); // whatever the host's output buffer held
        host.run ({ &l, &r });

        std::vector<float> difference (x.size());
        for (size_t n = 0; n < x.size(); ++n)
            difference[n] = l[n] - r[n];
        const double relative = rms (difference.data(), x.size()) / rms (l.data(), x.size());
        std::printf ("  mono to stereo, spread %3.0f, warmth %.2f: rms(L - R) / rms(L) = %.2e\n",
                     static_cast<double> (c.spread), static_cast<double> (c.warmth), relative);
        if (c.differ)
            EXPECT_GT (relative, c.minimumDifference);
        else
            EXPECT_TRUE (l == r);

        // Channel 0 is what a mono instance makes of the same input.
        Host mono (48000.0, 1, 1);
        mono.apply (s);
        mono.prepare (48000.0);
        auto m = x;
        mono.run ({ &m });
        EXPECT_TRUE (m == l);
    }
}

// Mono in, mono out: only channel 0 is processed (a further channel in the
// host's buffer is left alone) and spread makes no difference.
TEST (BlockStage, MonoInMonoOutProcessesChannelZeroOnly)
{
    const auto x = noise (9600, 0.5f, 51);
    std::vector<std::vector<float>> outputs;
    for (const float spread : { 0.0f, 180.0f })
    {
        Host host (48000.0, 1, 1);
        auto s = presetSettings (1);
        s.spread = spread;
        host.apply (s);
        host.prepare (48000.0);

        juce::AudioBuffer<float> buffer (2, 480);
        auto y = x;
        for (size_t start = 0; start < x.size(); start += 480)
        {
            buffer.copyFrom (0, 0, y.data() + start, 480);
            for (int i = 0; i < 480; ++i)
                buffer.setSample (1, i, 0.25f);
            host.processor.processBlock (buffer, host.midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 480, y.data() + start);
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (buffer.getSample (1, i), 0.25f);
        }
        EXPECT_FALSE (y == x);
        outputs.push_back (y);
    }
    EXPECT_TRUE (outputs[0] == outputs[1]);
}

// A block of no samples changes nothing (the next blocks are bit-identical to
// an instance that never saw it) and publishes the previous lamp value again.
TEST (BlockStage, EmptyBlockChangesNothingAndRepublishesTheLamp)
{
    Host a (48000.0), b (48000.0);
    for (auto* h : { &a, &b })
    {
        h->apply (presetSettings (7));
        h->prepare (48000.0);
    }
    auto al = noise (4801, 0.5f, 61), ar = noise (4801, 0.5f, 62);
    auto bl = al, br = ar;
    a.run ({ &al, &ar });
    b.run ({ &bl, &br });
    const float lamp = b.processor.lfoValue.load();
    ASSERT_NE (lamp, 0.0f);

    a.processor.lfoValue.store (42.0f);
    juce::AudioBuffer<float> empty (2, 0);
    a.processor.processBlock (empty, a.midi);
    EXPECT_EQ (a.processor.lfoValue.load(), lamp);

    al = noise (9600, 0.5f, 63);
    ar = noise (9600, 0.5f, 64);
    bl = al;
    br = ar;
    a.run ({ &al, &ar });
    b.run ({ &bl, &br });
    EXPECT_TRUE (al == bl);
    EXPECT_TRUE (ar == br);
    EXPECT_EQ (a.processor.lfoValue.load(), b.processor.lfoValue.load());
}

// With "Manual" selected the lamp value follows the oscillator scaled by an
// amount that decays with 25 ms: e^(−t / 25 ms) · sin(2π (¼ + rate · t)) from
// the moment of the switch at the sine's peak.
TEST (BlockStage, LampDecaysWithManualSweep)
{
    const double fs = 48000.0;
    Host host (fs);
    auto s = presetSettings (0);
    s.rate = 0.5f;
    host.apply (s);
    host.prepare (fs);

    std::vector<float> l (24000, 0.0f), r (24000, 0.0f); // half a second: a quarter cycle
    host.run ({ &l, &r }, 48);
    EXPECT_NEAR (host.processor.lfoValue.load(), 1.0f, 1e-4f);

    // Sweep amount A(t) glides with 25 ms towards 0 ("Manual") and, 150 ms
    // later, back towards 1 ("LFO"); the phase runs on throughout.
    const double rate = host.processor.readSettings().rate;
    auto amount = [] (double t)
    {
        const double tau = 0.025, back = 0.15;
        return t < back ? std::exp (-t / tau) : 1.0 - (1.0 - std::exp (-back / tau)) * std::exp (-(t - back) / tau);
    };
    host.set (ids::sweep, 1.0f);
    double worst = 0.0;
    for (int block = 1; block <= 300; ++block)
    {
        if (block == 151)
            host.set (ids::sweep, 0.0f);
        std::vector<float> bl (48, 0.0f), br (48, 0.0f);
        host.run ({ &bl, &br }, 48);
        const double t = block * 48 / fs;
        const double expected = amount (t) * std::sin (2.0 * pi * (0.25 + rate * t));
        worst = std::max (worst, std::abs (host.processor.lfoValue.load() - expected));
        if (block == 25)
        {
            EXPECT_NEAR (host.processor.lfoValue.load(), std::exp (-1.0), 5e-3) << "one time constant";
        }
    }
    EXPECT_LT (worst, 1e-3);
    std::printf ("  lamp with Manual and back: largest deviation from A(t) sin(2 pi (1/4 + rate t)) %.2e\n", worst);
}

// With no output channel (a layout the plug-in does not offer, but the engine
// allows) the control values and the oscillator still advance by the block's
// length and no sample is touched.
TEST (BlockStage, NoOutputChannelStillAdvancesTheControls)
{
    hcy::Engine silent, normal;
    auto s = presetSettings (0);
    s.rate = 2.0f;
    for (auto* e : { &silent, &normal })
    {
        e->prepare (48000.0);
        e->setSettings (s);
    }
    s.output = -12.0f;
    s.manual = 2000.0f;

    auto l = noise (480, 0.5f, 111), r = noise (480, 0.5f, 112);
    const auto ol = l, orr = r;
    float* chans[] = { l.data(), r.data() };
    juce::AudioBuffer<float> buffer (chans, 2, 480);
    silent.setSettings (s);
    silent.process (buffer, 0);
    EXPECT_TRUE (l == ol && r == orr);

    auto nl = ol, nr = orr;
    runStereo (normal, s, nl.data(), nr.data(), 480, 480);
    EXPECT_EQ (silent.observe().lfoPhase, normal.observe().lfoPhase);
    EXPECT_EQ (silent.observe().smoothGain.current, normal.observe().smoothGain.current);
    EXPECT_EQ (silent.observe().smoothManualLog2.current, normal.observe().smoothManualLog2.current);
    EXPECT_GT (silent.observe().lfoPhase, 0.019);
}

namespace
{
struct FadeMeasure
{
    double before, during, after;
};

// Largest sample-to-sample steps of a sine through the phaser, in the 200 ms
// before a stage change, during its 30 ms fade and in the 200 ms after it.
FadeMeasure measureStageChange (int from, int to, bool instant)
{
    const double fs = 48000.0;
    Host host (fs);
    auto s = presetSettings (0);
    s.stages = stageIndex (from);
    host.apply (s);
    host.prepare (fs);

    const size_t change = 24000, fadeEnd = change + 1440, end = fadeEnd + 9600;
    auto l = sine (end, 1000.0, fs, 0.5f), r = sine (end, 1000.0, fs, 0.5f, 1.0);
    std::vector<float> l1 (l.begin(), l.begin() + (long) change), r1 (r.begin(), r.begin() + (long) change);
    host.run ({ &l1, &r1 });

    std::vector<float> l2 (l.begin() + (long) change, l.end()), r2 (r.begin() + (long) change, r.end());
    if (instant)
    {
        // The control case, the tap switched at once without the fade: from
        // the change on, the output of an instance that has run with the new
        // count all along.
        Host other (fs);
        auto t = s;
        t.stages = stageIndex (to);
        other.apply (t);
        other.prepare (fs);
        auto ol = l, orr = r;
        other.run ({ &ol, &orr });
        std::copy (ol.begin() + (long) change, ol.end(), l2.begin());
        std::copy (orr.begin() + (long) change, orr.end(), r2.begin());
    }
    else
    {
        host.set (ids::stages, static_cast<float> (stageIndex (to)));
        host.run ({ &l2, &r2 });
    }
    l1.insert (l1.end(), l2.begin(), l2.end());
    r1.insert (r1.end(), r2.begin(), r2.end());

    auto steps = [&] (size_t a, size_t b) { return std::max (maxStep (l1.data(), a, b), maxStep (r1.data(), a, b)); };
    return { steps (change - 9600, change), steps (change, fadeEnd + 1), steps (fadeEnd + 1, end) };
}
} // namespace

// A stage-count change fades the tap over 30 ms: the largest step during the
// fade stays within the steady signal's (before or after) plus a small
// margin. Switching the tap at once instead would click well beyond that.
TEST (BlockStage, StageChangesAreClickFree)
{
    struct Case { int from, to; };
    for (const auto c : { Case { 12, 4 }, Case { 4, 12 }, Case { 6, 8 }, Case { 8, 6 } })
    {
        SCOPED_TRACE (std::to_string (c.from) + " to " + std::to_string (c.to));
        const auto m = measureStageChange (c.from, c.to, false);
        const double bound = 1.02 * std::max (m.before, m.after) + 1e-3;
        std::printf ("  stages %2d -> %2d: largest step before %.4f, during fade %.4f, after %.4f\n", c.from, c.to,
                     m.before, m.during, m.after);
        EXPECT_LE (m.during, bound);
    }

    const auto instant = measureStageChange (12, 4, true);
    std::printf ("  stages 12 ->  4 switched at once: largest step %.4f (steady %.4f)\n", instant.during,
                 std::max (instant.before, instant.after));
    EXPECT_GT (instant.during, 1.5 * std::max (instant.before, instant.after));
}
