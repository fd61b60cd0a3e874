// The host's reset() (VST3's setProcessing(false) on a transport stop or at
// the start of an offline bounce): no sound held from before it comes out
// after it, and the instance then plays exactly as a freshly prepared one
// with the same parameters and program.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

void setParam (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float sine (int channel, int t)
{
    return 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * (channel == 0 ? 440.0f : 660.0f)
                            * static_cast<float> (t) / static_cast<float> (fs));
}

float silence (int, int) { return 0.0f; }

// A stereo processor, prepared, on a program with a feedback value.
struct Rig
{
    HalcyraProcessor p;

    Rig (int program, float feedback)
    {
        p.setCurrentProgram (program);
        setParam (p, ids::feedback, feedback);
        p.prepareToPlay (fs, blockSize);
    }

    juce::AudioBuffer<float> block (const std::function<float (int, int)>& source, int start, bool bypassed = false,
                                    int size = blockSize)
    {
        juce::AudioBuffer<float> b (2, size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                b.setSample (c, i, source (c, start + i));
        juce::MidiBuffer midi;
        if (bypassed)
            p.processBlockBypassed (b, midi);
        else
            p.processBlock (b, midi);
        return b;
    }

    std::vector<float> parameterValues()
    {
        std::vector<float> values;
        for (auto* param : p.getParameters())
            values.push_back (param->getValue());
        return values;
    }
};

// What the instance was doing when the host reset it.
struct Moment
{
    const char* what;
    std::function<void (Rig&, int& t)> lead; // the blocks before reset(), t their running sample count
};

const Moment moments[] = {
    { "playing a loud sine", [] (Rig& r, int& t)
      {
          for (int b = 0; b < 40; ++b, t += blockSize)
              r.block ([] (int c, int i) { return 1.8f * sine (c, i); }, t);
      } },
    { "in the middle of glides and a stage fade", [] (Rig& r, int& t)
      {
          for (int b = 0; b < 40; ++b, t += blockSize)
              r.block (sine, t);
          setParam (r.p, ids::manual, 3000.0f);
          setParam (r.p, ids::output, -12.0f);
          setParam (r.p, ids::stages, 3.0f);
          for (int b = 0; b < 2; ++b, t += blockSize)
              r.block (sine, t);
      } },
    { "crossfading into bypass", [] (Rig& r, int& t)
      {
          for (int b = 0; b < 40; ++b, t += blockSize)
              r.block (sine, t);
          r.block (sine, t, true, 240); // half way through the 480-sample fade
          t += 240;
      } },
};

struct Setting
{
    const char* what;
    int program;
    float feedback;
};

const Setting settings[] = {
    { "Jet, feedback +95 %", 2, 0.95f },
    { "Resonant Whistle, feedback -95 %", 6, -0.95f },
    { "Tape Through-Zero", 3, -0.3f },
    { "Seventies Sweep", 0, 0.45f },
};
} // namespace

// Silence after reset() is silence out, exactly: nothing rings on.
TEST (HostReset, SilenceAfterResetIsSilent)
{
    for (const auto& s : settings)
        for (const auto& m : moments)
        {
            SCOPED_TRACE (std::string (s.what) + ", " + m.what);
            Rig rig (s.program, s.feedback);
            int t = 0;
            m.lead (rig, t);

            // Without reset() the instance still rings here: the fixture
            // holds sound to be cleared.
            Rig twin (s.program, s.feedback);
            int u = 0;
            m.lead (twin, u);
            float ringing = 0.0f;
            for (int b = 0; b < 4; ++b)
                ringing = std::max (ringing, twin.block (silence, 0).getMagnitude (0, blockSize));
            ASSERT_GT (ringing, 1.0e-3f);

            rig.p.reset();
            float peak = 0.0f;
            for (int b = 0; b < 47; ++b) // half a second
            {
                const auto out = rig.block (silence, 0);
                for (int c = 0; c < 2; ++c)
                    peak = std::max (peak, out.getMagnitude (c, 0, blockSize));
            }
            std::printf ("[ measured ] %-34s %-42s silence after reset: peak %g (without reset: %.3f)\n", s.what,
                         m.what, static_cast<double> (peak), static_cast<double> (ringing));
            EXPECT_EQ (peak, 0.0f);
        }
}

// reset() keeps the parameters and the program, and from the next block on
// the instance is sample for sample a fresh one prepared with them: the
// smoothers start on their targets (no glide resumed from where they were),
// the stage count on the selected one, the oscillator at its start, and the
// bypass state settled on what the next block asks for.
TEST (HostReset, AfterResetPlaysAsAFreshInstance)
{
    for (const auto& s : settings)
        for (const auto& m : moments)
            for (const bool bypassedAfter : { false, true })
            {
                SCOPED_TRACE (std::string (s.what) + ", " + m.what + (bypassedAfter ? ", bypassed after" : ""));
                Rig rig (s.program, s.feedback);
                int t = 0;
                m.lead (rig, t);
                const int program = rig.p.getCurrentProgram();
                const auto values = rig.parameterValues();

                rig.p.reset();
                EXPECT_EQ (rig.p.getCurrentProgram(), program);
                EXPECT_EQ (rig.parameterValues(), values);

                // A fresh instance with the same parameter values.
                HalcyraProcessor fresh;
                fresh.setCurrentProgram (program);
                auto params = fresh.getParameters();
                for (size_t i = 0; i < values.size(); ++i)
                    params[(int) i]->setValueNotifyingHost (values[i]);
                fresh.prepareToPlay (fs, blockSize);

                for (int b = 0; b < 60; ++b)
                {
                    const bool bypassed = bypassedAfter && b < 10;
                    const auto x = rig.block (sine, b * blockSize, bypassed);
                    juce::AudioBuffer<float> y (2, blockSize);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            y.setSample (c, i, sine (c, b * blockSize + i));
                    juce::MidiBuffer midi;
                    if (bypassed)
                        fresh.processBlockBypassed (y, midi);
                    else
                        fresh.processBlock (y, midi);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            ASSERT_EQ (x.getSample (c, i), y.getSample (c, i))
                                << "block " << b << ", channel " << c << ", sample " << i;
                }
                EXPECT_EQ (rig.p.lfoValue.load(), fresh.lfoValue.load());
            }
}
