// The tail the processor reports must cover the effect's ring: hosts stop
// calling processBlock, and offline bounces end, that long after the input
// falls silent. Measured with a short noise burst at the settings that ring
// longest: feedback at either end, a low manual frequency, every stage count.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
void setParam (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

struct Ring
{
    double seconds;   // from the end of the burst until the output stays 80 dB below the burst's peak
    double rendered;  // how much was rendered after the burst
};

struct Case
{
    const char* what;
    int type, stages;
    float feedback, manual, warmth;
    int sweep;
    float rate = 0.1f;
    double burstAt = 0.0; // seconds of silence before the burst, to place it on the sweep
    bool atEveryRate = false;
};

// A 20 ms burst of white noise (peak 0.5) into a processor at the given
// settings, then silence.
Ring measureRing (double fs, const Case& c)
{
    HalcyraProcessor p;
    setParam (p, ids::type, (float) c.type);
    setParam (p, ids::stages, (float) c.stages);
    setParam (p, ids::feedback, c.feedback);
    setParam (p, ids::manual, c.manual);
    setParam (p, ids::warmth, c.warmth);
    setParam (p, ids::sweep, (float) c.sweep);
    setParam (p, ids::mix, 1.0f);
    setParam (p, ids::depth, 1.0f);
    setParam (p, ids::rate, c.rate);
    constexpr int blockSize = 512;
    p.prepareToPlay (fs, blockSize);

    std::minstd_rand rng (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const int burstStart = static_cast<int> (c.burstAt * fs);
    const int burst = burstStart + static_cast<int> (0.02 * fs);
    const double limit = 1.5 * HalcyraProcessor::tailSeconds + 2.0;
    const int total = burst + static_cast<int> (limit * fs);
    const float threshold = 0.5f * 1.0e-4f; // 80 dB below the burst's peak

    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer midi;
    int lastLoud = 0;
    for (int start = 0; start < total; start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (ch, i, start + i >= burstStart && start + i < burst ? noise (rng) : 0.0f);
        p.processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (b.getSample (ch, i)) > threshold)
                    lastLoud = std::max (lastLoud, start + i);
    }
    return { std::max (0, lastLoud - burst) / fs, (total - burst) / fs };
}
} // namespace

TEST (Tail, CoversTheRingToMinus80dBWhereItRingsLongest)
{
    const Case cases[] = {
        { "12-stage phaser, +95 %, 50 Hz", 0, 3, 0.95f, 50.0f, 0.0f, 1 },
        { "12-stage phaser, -95 %, 50 Hz", 0, 3, -0.95f, 50.0f, 0.0f, 1 },
        { "4-stage phaser, +95 %, 50 Hz", 0, 0, 0.95f, 50.0f, 0.0f, 1 },
        { "4-stage phaser, -95 %, 50 Hz", 0, 0, -0.95f, 50.0f, 0.0f, 1 },
        { "8-stage phaser, +95 %, 200 Hz", 0, 2, 0.95f, 200.0f, 0.0f, 1 },
        { "12-stage phaser, -95 %, 50 Hz, swept", 0, 3, -0.95f, 50.0f, 0.0f, 0 },
        { "12-stage phaser, +95 %, 50 Hz, warmth", 0, 3, 0.95f, 50.0f, 1.0f, 1 },
        { "tape flange, +95 %", 1, 1, 0.95f, 50.0f, 0.0f, 1 },
        { "tape flange, -95 %", 1, 1, -0.95f, 50.0f, 0.0f, 1 },
        { "tape flange, +95 %, swept", 1, 1, 0.95f, 50.0f, 0.0f, 0 },
        // The slowest sweep (0.02 Hz) with the burst where the sine is on its
        // way down to the 10 Hz floor of the break frequency, which it reaches
        // at 37.5 s: the ring lingers at the floor, where twelve stages delay
        // the loop most. A burst at 27 s rang longest of the points tried
        // between 24 and 40 s.
        { "12-stage phaser, -95 %, falling to the floor", 0, 3, -0.95f, 50.0f, 0.0f, 0, 0.02f, 27.0, true },
        { "12-stage phaser, +95 %, falling to the floor", 0, 3, 0.95f, 50.0f, 0.0f, 0, 0.02f, 27.0 },
        { "12-stage phaser, -95 %, at the 10 Hz floor", 0, 3, -0.95f, 50.0f, 0.0f, 0, 0.02f, 37.5 },
        { "4-stage phaser, -95 %, falling to the floor", 0, 0, -0.95f, 50.0f, 0.0f, 0, 0.02f, 27.0 },
    };

    HalcyraProcessor p;
    const double tail = p.getTailLengthSeconds();
    double longest = 0.0;
    for (double fs : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            if (fs > 48000.0 && ! c.atEveryRate)
                continue; // the ring lasts as long in seconds at any rate
            const auto ring = measureRing (fs, c);
            ASSERT_LT (ring.seconds, ring.rendered - 0.5) << c.what << ": the measurement did not see the ring end";
            EXPECT_LE (ring.seconds, tail) << c.what << " at " << fs << " Hz";
            longest = std::max (longest, ring.seconds);
            std::printf ("[ measured ] %-48s %6.0f Hz: -80 dB after %.2f s\n", c.what, fs, ring.seconds);
        }
    std::printf ("[ measured ] longest ring %.2f s; reported tail %.2f s\n", longest, tail);
    // Not grossly more than needed either: hosts keep processing silence for it.
    EXPECT_GT (longest, 0.5 * tail);
}
