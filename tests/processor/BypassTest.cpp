// Bypass as hosts drive it: the dry signal on every output of every layout,
// no click on the way in or out, and no sound held from before the bypass
// when it ends.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using Set = juce::AudioChannelSet;
constexpr double fs = 48000.0;
constexpr int blockSize = 256;

void setParam (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// A processor on a layout, prepared, on a program.
struct Rig
{
    HalcyraProcessor p;
    int ins, outs;

    Rig (const Set& in, const Set& out, int program = 0)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_TRUE (p.setBusesLayout (layout));
        ins = p.getTotalNumInputChannels();
        outs = p.getTotalNumOutputChannels();
        p.setCurrentProgram (program);
        p.prepareToPlay (fs, blockSize);
    }

    // One block: input channel c at sample t is source (c, t); the buffer
    // the host hands over has max(ins, outs) channels, the outputs beyond the
    // inputs holding junk as a host's scratch buffer may.
    juce::AudioBuffer<float> block (const std::function<float (int, int)>& source, int start, bool bypassed)
    {
        juce::AudioBuffer<float> b (std::max (ins, outs), blockSize);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (c, i, c < ins ? source (c, start + i) : 0.77f);
        juce::MidiBuffer midi;
        if (bypassed)
            p.processBlockBypassed (b, midi);
        else
            p.processBlock (b, midi);
        return b;
    }
};

float sine (int channel, int t)
{
    return 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * (channel == 0 ? 440.0f : 660.0f)
                            * static_cast<float> (t) / static_cast<float> (fs));
}

struct Layout
{
    const char* name;
    Set in, out;
};

const Layout layouts[] = {
    { "mono to mono", Set::mono(), Set::mono() },
    { "stereo to stereo", Set::stereo(), Set::stereo() },
    { "mono to stereo", Set::mono(), Set::stereo() },
};

// Largest sample-to-sample step of a channel over a run of blocks.
float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to && i < x.size(); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}
} // namespace

TEST (Bypass, PassesTheDrySignalToEveryOutputOfEveryLayout)
{
    for (const auto& l : layouts)
        for (int program : { 0, 3, 6 })
        {
            Rig rig (l.in, l.out, program);
            // Some processing first, then bypass: once the crossfade is over,
            // every output carries its dry input exactly.
            int t = 0;
            for (int b = 0; b < 20; ++b, t += blockSize)
                rig.block (sine, t, false);
            for (int b = 0; b < 20; ++b, t += blockSize)
            {
                const auto out = rig.block (sine, t, true);
                if (b < 3)
                    continue; // 10 ms crossfade
                for (int c = 0; c < rig.outs; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_EQ (out.getSample (c, i), sine (rig.ins == 1 ? 0 : c, t + i))
                            << l.name << ", program " << program << ", channel " << c << ", block " << b;
            }
        }
}

TEST (Bypass, ABypassedStartIsDryFromTheFirstSample)
{
    for (const auto& l : layouts)
    {
        Rig rig (l.in, l.out, 2);
        const auto out = rig.block (sine, 0, true);
        for (int c = 0; c < rig.outs; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (out.getSample (c, i), sine (rig.ins == 1 ? 0 : c, i)) << l.name << ", channel " << c;
    }
}

// Leaving bypass replays nothing the engine held from before it: the engine
// stopped once the fade into bypass had ended and starts again from cleared
// memories. A loud second of sine, half a second of bypass on silence, then
// silence: the bypassed stretch is the dry signal (silence) once the fade
// has ended, and everything after it is silence exactly, where an instance
// that was never bypassed still rings.
TEST (Bypass, NothingFromBeforeTheBypassComesBack)
{
    struct Case { const char* what; int program; float feedback; };
    const Case cases[] = {
        { "Seventies Sweep", 0, 0.45f },
        { "Jet, feedback +95 %", 2, 0.95f },
        { "Resonant Whistle, feedback -95 %", 6, -0.95f },
        { "Tape Through-Zero", 3, -0.3f },
    };

    for (const auto& c : cases)
        for (const auto& l : layouts)
        {
            SCOPED_TRACE (std::string (c.what) + ", " + l.name);
            Rig bypassed (l.in, l.out, c.program);
            Rig never (l.in, l.out, c.program);
            for (auto* r : { &bypassed, &never })
            {
                setParam (r->p, ids::feedback, c.feedback);
                r->p.prepareToPlay (fs, blockSize);
            }

            auto loudThenSilent = [] (int ch, int t) { return t < static_cast<int> (fs) ? 1.8f * sine (ch, t) : 0.0f; };
            const int bypassStart = static_cast<int> (fs) / blockSize;
            const int bypassEnd = bypassStart + static_cast<int> (fs / 2) / blockSize;
            float afterPeak = 0.0f, neverPeak = 0.0f;
            for (int b = 0; b < bypassEnd + 40; ++b)
            {
                const bool isBypassed = b >= bypassStart && b < bypassEnd;
                const auto x = bypassed.block (loudThenSilent, b * blockSize, isBypassed);
                const auto y = never.block (loudThenSilent, b * blockSize, false);
                for (int ch = 0; ch < bypassed.outs; ++ch)
                {
                    if (isBypassed && b >= bypassStart + 2) // past the 10 ms fade
                        ASSERT_EQ (x.getMagnitude (ch, 0, blockSize), 0.0f) << "bypassed, block " << b;
                    if (b >= bypassEnd)
                    {
                        afterPeak = std::max (afterPeak, x.getMagnitude (ch, 0, blockSize));
                        neverPeak = std::max (neverPeak, y.getMagnitude (ch, 0, blockSize));
                    }
                }
            }
            EXPECT_EQ (afterPeak, 0.0f);
            std::printf ("[ measured ] %-34s %-16s after the bypass: peak %g (never bypassed: %.1f dBFS)\n", c.what,
                         l.name, static_cast<double> (afterPeak), juce::Decibels::gainToDecibels (neverPeak, -200.0f));
        }
}

namespace
{
// A stereo processor on Tape Flange or Phaser settings, a sine through it,
// bypassed from 1 s for `bypassSeconds`. Largest steps across entering and
// across leaving (from a block before each until 60 ms after, when the
// fade, the input's fade and the longest tap's first pass are over), each
// with the steady step at that moment: the larger of the dry signal's and
// that of an instance that was never bypassed, over the same samples (its
// sweep is in phase, and the step of the processed signal changes with the
// sweep's position).
struct BypassSteps
{
    double entering, steadyEntering, leaving, steadyLeaving;
};

BypassSteps measureBypass (const std::function<void (HalcyraProcessor&)>& set, double frequency, double inputPhase,
                           double bypassSeconds)
{
    Rig rig (Set::stereo(), Set::stereo(), 0), never (Set::stereo(), Set::stereo(), 0);
    for (auto* r : { &rig, &never })
    {
        set (r->p);
        r->p.prepareToPlay (fs, blockSize);
    }
    auto source = [&] (int ch, int t)
    {
        return 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t / fs
                                                    + inputPhase + 0.3 * ch));
    };
    const int enter = static_cast<int> (fs) / blockSize;
    const int leave = enter + static_cast<int> (bypassSeconds * fs) / blockSize;
    const int blocks = leave + 20;
    std::vector<float> y[2], z[2], dry[2];
    for (int b = 0; b < blocks; ++b)
    {
        const auto x = rig.block (source, b * blockSize, b >= enter && b < leave);
        const auto w = never.block (source, b * blockSize, false);
        for (int c = 0; c < 2; ++c)
        {
            y[c].insert (y[c].end(), x.getReadPointer (c), x.getReadPointer (c) + blockSize);
            z[c].insert (z[c].end(), w.getReadPointer (c), w.getReadPointer (c) + blockSize);
            for (int i = 0; i < blockSize; ++i)
                dry[c].push_back (source (c, b * blockSize + i));
        }
    }
    auto steps = [] (const std::vector<float> (&v)[2], size_t from, size_t to)
    {
        return std::max (largestStep (v[0], from, to), largestStep (v[1], from, to));
    };
    const size_t settle = static_cast<size_t> (0.06 * fs);
    const size_t enterAt = static_cast<size_t> ((enter - 1) * blockSize), leaveAt = static_cast<size_t> ((leave - 1) * blockSize);
    return { steps (y, enterAt, enterAt + settle), std::max (steps (z, enterAt, enterAt + settle), steps (dry, enterAt, enterAt + settle)),
             steps (y, leaveAt, leaveAt + settle), std::max (steps (z, leaveAt, leaveAt + settle), steps (dry, leaveAt, leaveAt + settle)) };
}
} // namespace

// Leaving bypass after the engine stopped, at four positions of the sweep
// and on Tape Flange settings whose taps reach from 1 to 17 ms and feed back
// up to 95 % (and the Phaser's sharpest programs): the largest step across
// leaving, and across entering, stays within half as much again as the
// steady signal's. Each case runs at two input phases and takes the largest.
TEST (Bypass, LeavingAfterTheEngineStoppedIsClickFree)
{
    struct Flange { const char* what; float manual, depth, feedback, mix; int program; };
    const Flange settings[] = {
        { "Jet (+70 %)", 0.0f, 0.0f, 0.0f, 0.0f, 2 },
        { "Tape Through-Zero (-30 %)", 0.0f, 0.0f, 0.0f, 0.0f, 3 },
        { "Tape Flange, M 200 Hz, depth 1, +95 %", 200.0f, 1.0f, 0.95f, 0.5f, 3 },
        { "Tape Flange, M 200 Hz, depth 1, -95 %", 200.0f, 1.0f, -0.95f, 0.5f, 3 },
        { "Tape Flange, M 5 kHz, depth 1, -95 %, mix 1", 5000.0f, 1.0f, -0.95f, 1.0f, 3 },
        { "Tape Flange, M 1.5 kHz, depth 0.7, +50 %", 1500.0f, 0.7f, 0.5f, 0.5f, 3 },
        { "Resonant Whistle (12 stages, -80 %)", 0.0f, 0.0f, 0.0f, 0.0f, 6 },
        { "Seventies Sweep", 0.0f, 0.0f, 0.0f, 0.0f, 0 },
    };
    // At 0.5 Hz the sweep is a quarter cycle further for every further
    // half second of bypass.
    const double bypassLengths[] = { 0.5, 1.0, 1.5, 2.0 };

    for (const auto& f : settings)
        for (const double length : bypassLengths)
        {
            SCOPED_TRACE (std::string (f.what) + ", bypassed " + std::to_string (length) + " s");
            auto set = [&] (HalcyraProcessor& p)
            {
                p.setCurrentProgram (f.program);
                setParam (p, ids::rate, 0.5f);
                if (f.manual > 0.0f)
                {
                    setParam (p, ids::manual, f.manual);
                    setParam (p, ids::depth, f.depth);
                    setParam (p, ids::feedback, f.feedback);
                    setParam (p, ids::mix, f.mix);
                }
            };
            double enteringRatio = 0.0, leavingRatio = 0.0;
            BypassSteps worst {};
            for (const double inputPhase : { 0.0, 1.3 })
            {
                const auto m = measureBypass (set, f.program == 0 || f.program == 6 ? 400.0 : 150.0, inputPhase, length);
                enteringRatio = std::max (enteringRatio, m.entering / m.steadyEntering);
                if (m.leaving / m.steadyLeaving >= leavingRatio)
                    worst = m;
                leavingRatio = std::max (leavingRatio, m.leaving / m.steadyLeaving);
            }
            std::printf ("  %-44s sweep at %.2f of its cycle: entering %.2fx, leaving %.2fx the steady step "
                         "(%.4f against %.4f)\n",
                         f.what, std::fmod (0.5 * (1.0 + length), 1.0), enteringRatio, leavingRatio, worst.leaving,
                         worst.steadyLeaving);
            EXPECT_LE (enteringRatio, 1.5);
            EXPECT_LE (leavingRatio, 1.5);
        }
}

// The oscillator runs on while the engine is stopped: after a bypass, with
// the rate and the sweep switched while bypassed, the oscillator's phase and
// every control value are exactly those of an instance that was never
// bypassed, the lamp shows the same, and once the restart has died away the
// two sound the same.
TEST (Bypass, TheSweepComesBackInPhase)
{
    struct Case { const char* what; int program; double bypassSeconds; bool changeWhileBypassed; };
    const Case cases[] = {
        { "Seventies Sweep, 0.3 s", 0, 0.3, false },
        { "Seventies Sweep, 1.7 s, rate and sweep switched while bypassed", 0, 1.7, true },
        { "Tape Through-Zero, 2.3 s, rate and sweep switched while bypassed", 3, 2.3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig bypassed (Set::stereo(), Set::stereo(), c.program);
        Rig never (Set::stereo(), Set::stereo(), c.program);
        const int enter = 40;
        const int leave = enter + static_cast<int> (c.bypassSeconds * fs) / blockSize;
        const int end = leave + static_cast<int> (1.5 * fs) / blockSize;
        float last = 0.0f;
        for (int b = 0; b < end; ++b)
        {
            for (auto* r : { &bypassed, &never })
            {
                if (c.changeWhileBypassed && b == enter + 20)
                {
                    setParam (r->p, ids::rate, 4.0f); // a 60 ms glide, all of it inside the bypass
                    setParam (r->p, ids::sweep, 1.0f);
                }
                if (c.changeWhileBypassed && b == leave - 3)
                    setParam (r->p, ids::sweep, 0.0f); // a 25 ms glide running on past the bypass
            }
            const auto x = bypassed.block (sine, b * blockSize, b >= enter && b < leave);
            const auto y = never.block (sine, b * blockSize, false);
            if (b == leave)
            {
                const auto e = bypassed.p.engine.observe(), f = never.p.engine.observe();
                EXPECT_EQ (e.lfoPhase, f.lfoPhase);
                EXPECT_EQ (e.smoothRate.current, f.smoothRate.current);
                EXPECT_EQ (e.smoothSweep.current, f.smoothSweep.current);
                EXPECT_NEAR (bypassed.p.lfoValue.load(), never.p.lfoValue.load(), 1.0e-6f);
                std::printf ("[ measured ] %s: phase on leaving %.9f (never bypassed %.9f)\n", c.what, e.lfoPhase,
                             f.lfoPhase);
            }
            if (b == end - 1)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        last = std::max (last, std::abs (x.getSample (ch, i) - y.getSample (ch, i)));
        }
        std::printf ("[ measured ] %s: 1.5 s after leaving, largest difference %.1e\n", c.what, static_cast<double> (last));
        EXPECT_LT (last, 1.0e-4f);
    }
}

// Entering and leaving bypass while a sine plays: the largest step across
// each change stays within what the steady signals step by.
TEST (Bypass, EnteringAndLeavingIsClickFree)
{
    for (const auto& l : layouts)
        for (int program : { 0, 2, 3, 6 })
        {
            Rig rig (l.in, l.out, program);
            std::vector<std::vector<float>> out ((size_t) rig.outs);
            const int blocks = 160;
            for (int b = 0; b < blocks; ++b)
            {
                const bool bypassed = b >= 60 && b < 110;
                const auto x = rig.block (sine, b * blockSize, bypassed);
                for (int c = 0; c < rig.outs; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        out[(size_t) c].push_back (x.getSample (c, i));
            }
            auto at = [] (int block) { return static_cast<size_t> (block * blockSize); };
            for (int c = 0; c < rig.outs; ++c)
            {
                const auto& y = out[(size_t) c];
                const float steady = std::max ({ largestStep (y, at (30), at (58)), largestStep (y, at (80), at (108)),
                                                 largestStep (y, at (130), at (160)) });
                for (int change : { 60, 110 })
                    EXPECT_LE (largestStep (y, at (change - 2), at (change + 4)), 1.05f * steady)
                        << l.name << ", program " << program << ", channel " << c << ", change at block " << change;
            }
        }
}

// Hosts do hand over blocks longer than the size they prepared for. Every
// bypass state (entering, settled, leaving) holds for blocks of any length:
// 1 sample, the prepared size and 2, 4 and 8 times it give the same output
// as blocks of one sample, settled bypass is the dry signal, and once a
// fade out of bypass has ended the signal is processed again to the end of
// even the longest block.
TEST (Bypass, EveryStateHoldsForAnyBlockLength)
{
    constexpr int prepared = 512, unit = 8 * prepared, total = 12 * unit;
    // Processing, bypassed, processing, a short bypass, processing.
    auto bypassedAt = [] (int t) { return (t >= 2 * unit && t < 5 * unit) || (t >= 8 * unit && t < 9 * unit); };
    constexpr int fade = 480; // 10 ms at 48 kHz

    for (const auto& l : layouts)
        for (int program : { 0, 3 })
        {
            std::vector<std::vector<float>> bySize;
            int ins = 0, outs = 0;
            for (const int size : { 1, prepared, 2 * prepared, 4 * prepared, 8 * prepared })
            {
                SCOPED_TRACE (std::string (l.name) + ", program " + std::to_string (program) + ", blocks of "
                              + std::to_string (size));
                HalcyraProcessor p;
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (l.in);
                layout.outputBuses.add (l.out);
                ASSERT_TRUE (p.setBusesLayout (layout));
                ins = p.getTotalNumInputChannels();
                outs = p.getTotalNumOutputChannels();
                p.setCurrentProgram (program);
                p.prepareToPlay (fs, prepared);

                juce::AudioBuffer<float> whole (std::max (ins, outs), total);
                for (int c = 0; c < whole.getNumChannels(); ++c)
                    for (int t = 0; t < total; ++t)
                        whole.setSample (c, t, c < ins ? sine (c, t) : 0.77f);
                juce::MidiBuffer midi;
                for (int start = 0; start < total; start += size)
                {
                    juce::AudioBuffer<float> block (whole.getArrayOfWritePointers(), whole.getNumChannels(), start, size);
                    if (bypassedAt (start))
                        p.processBlockBypassed (block, midi);
                    else
                        p.processBlock (block, midi);
                }

                std::vector<float> out;
                for (int c = 0; c < outs; ++c)
                    out.insert (out.end(), whole.getReadPointer (c), whole.getReadPointer (c) + total);
                bySize.push_back (out);

                for (int c = 0; c < outs; ++c)
                {
                    const float* y = out.data() + (size_t) c * total;
                    const int source = ins == 1 ? 0 : c;
                    for (int t = 2 * unit + fade; t < 5 * unit; ++t)
                        ASSERT_EQ (y[t], sine (source, t)) << "settled in bypass, channel " << c << ", sample " << t;
                    // Processed after leaving, through to the end of the
                    // long blocks: no stretch of it is the dry signal.
                    for (const int leave : { 5 * unit, 9 * unit })
                        for (int from = leave + fade; from + prepared <= leave + 3 * unit; from += prepared)
                        {
                            float apart = 0.0f;
                            for (int t = from; t < from + prepared; ++t)
                                apart = std::max (apart, std::abs (y[t] - sine (source, t)));
                            ASSERT_GT (apart, 1.0e-3f) << "channel " << c << ", samples from " << from;
                        }
                }
            }
            for (size_t k = 1; k < bySize.size(); ++k)
            {
                size_t firstDifference = 0;
                while (firstDifference < bySize[0].size() && bySize[k][firstDifference] == bySize[0][firstDifference])
                    ++firstDifference;
                EXPECT_EQ (firstDifference, bySize[0].size())
                    << l.name << ", program " << program << ": size #" << k << " departs from blocks of 1 at channel "
                    << firstDifference / total << ", sample " << firstDifference % total;
            }
        }
}
