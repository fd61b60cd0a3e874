// Bypass as hosts drive it: the dry signal on every output of every layout,
// no click on the way in or out, and no sound held from before the bypass
// when it ends.

#include "PluginProcessor.h"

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

// Leaving bypass must not replay what the engine held from before it: after
// the crossfade the output equals that of an instance that was never
// bypassed and heard the same input throughout.
TEST (Bypass, ResumesFromThePresent)
{
    struct Case { const char* what; int program; float feedback; };
    const Case cases[] = {
        { "Seventies Sweep", 0, 0.45f },
        { "Jet, feedback +95 %", 2, 0.95f },
        { "Resonant Whistle, feedback -95 %", 6, -0.95f },
        { "Tape Through-Zero", 3, -0.3f },
    };

    for (const auto& c : cases)
    {
        Rig bypassed (Set::stereo(), Set::stereo(), c.program);
        Rig never (Set::stereo(), Set::stereo(), c.program);
        for (auto* r : { &bypassed, &never })
        {
            setParam (r->p, ids::feedback, c.feedback);
            r->p.prepareToPlay (fs, blockSize);
        }

        // A loud second of sine, half a second of bypass on silence, then silence.
        auto loudThenSilent = [] (int ch, int t) { return t < static_cast<int> (fs) ? 1.8f * sine (ch, t) : 0.0f; };
        const int bypassStart = static_cast<int> (fs) / blockSize;
        const int bypassEnd = bypassStart + static_cast<int> (fs / 2) / blockSize;
        float resumedPeak = 0.0f, neverPeak = 0.0f;
        for (int b = 0; b < bypassEnd + 40; ++b)
        {
            const auto x = bypassed.block (loudThenSilent, b * blockSize, b >= bypassStart && b < bypassEnd);
            const auto y = never.block (loudThenSilent, b * blockSize, false);
            if (b < bypassEnd)
                continue;
            for (int ch = 0; ch < 2; ++ch)
            {
                resumedPeak = std::max (resumedPeak, x.getMagnitude (ch, 0, blockSize));
                neverPeak = std::max (neverPeak, y.getMagnitude (ch, 0, blockSize));
                if (b >= bypassEnd + 2) // past the 10 ms crossfade
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << c.what << ", block " << b;
            }
        }
        // What remains is only the effect's own ring of the silence-era
        // signal, never louder than in the instance that was not bypassed.
        EXPECT_LE (resumedPeak, neverPeak + 1.0e-6f) << c.what;
        std::printf ("[ measured ] %s: peak after resuming %.1f dBFS (never bypassed: %.1f dBFS)\n", c.what,
                     juce::Decibels::gainToDecibels (resumedPeak, -200.0f), juce::Decibels::gainToDecibels (neverPeak, -200.0f));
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
