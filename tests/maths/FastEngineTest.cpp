// The signal path's two compiled copies, baseline and AVX2, against each
// other. (The product against the formulas in their written form is in
// tests/engine/ReferenceModelTest.cpp.)

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
struct Case
{
    const char* what;
    int program;                                   // -1: none
    std::vector<std::pair<juce::String, float>> values;
    bool toggleType = false;                       // switch the voicing every 100 ms
    bool automateStages = false;                   // a new stage count every few blocks, inside running fades
};

void set (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every factory program, then the costliest settings.
std::vector<Case> programsAndCostliest()
{
    std::vector<Case> cases;
    for (int program = 0; program < 10; ++program)
        cases.push_back ({ "factory program", program, {} });
    cases.push_back ({ "costliest", -1,
                       { { ids::stages, 3.0f }, { ids::warmth, 1.0f }, { ids::spread, 90.0f },
                         { ids::feedback, -0.95f }, { ids::depth, 1.0f } }, true });
    cases.push_back ({ "stages automated", 6, { { ids::feedback, 0.9f } }, false, true });
    return cases;
}

// Gives two processors the case's settings and prepares them for stereo or mono.
void prepareBoth (HalcyraProcessor& a, HalcyraProcessor& b, const Case& c, double sampleRate, int blockSize,
                  int channels)
{
    for (auto* p : { &a, &b })
    {
        p->setPlayConfigDetails (channels, channels, sampleRate, blockSize);
        if (c.program >= 0)
            p->setCurrentProgram (c.program);
        for (const auto& [id, value] : c.values)
            set (*p, id, value);
        p->prepareToPlay (sampleRate, blockSize);
    }
}

} // namespace

// On a processor with AVX2 the signal path runs a copy compiled for it; the
// copy must give the baseline copy's samples exactly, in every program, at
// the costliest settings and across odd block sizes, stereo and mono.
TEST (FastEngine, WideInstructionCopyGivesTheSameSamples)
{
#if defined(__x86_64__)
    if (! __builtin_cpu_supports ("avx2"))
        GTEST_SKIP() << "this processor has no AVX2: only the baseline copy runs here";
#else
    GTEST_SKIP() << "the wide copy exists on x86-64 only";
#endif
    for (const auto& c : programsAndCostliest())
    {
        for (const int channels : { 2, 1 })
        {
            HalcyraProcessor wide, baseline;
            baseline.engine.chooseInstructionSetForTesting (hcy::Engine::InstructionSet::baseline);
            prepareBoth (wide, baseline, c, 44100.0, 333, channels);
            ASSERT_TRUE (wide.engine.wideInstructionsInUse());
            ASSERT_FALSE (baseline.engine.wideInstructionsInUse());
            std::minstd_rand rng (7);
            std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
            juce::MidiBuffer midi;
            for (int block = 0; block < 300; ++block)
            {
                const int size = 1 + static_cast<int> (rng() % 333);
                juce::AudioBuffer<float> a (2, size), b (2, size);
                if (c.toggleType && block % 40 == 0)
                    for (auto* p : { &wide, &baseline })
                        set (*p, ids::type, (block / 40) % 2 == 0 ? 1.0f : 0.0f);
                if (c.automateStages && block % 3 == 0)
                    for (auto* p : { &wide, &baseline })
                        set (*p, ids::stages, static_cast<float> ((block / 3) * 5 % 4));
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        a.setSample (ch, i, noise (rng));
                b.makeCopyOf (a);
                wide.processBlock (a, midi);
                baseline.processBlock (b, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                            << c.what << " " << c.program << ", " << channels << " channel(s), block " << block
                            << ", channel " << ch << ", sample " << i;
            }
        }
    }
}
