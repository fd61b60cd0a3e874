// The engine's default (fast, vectorised) maths against the plain path that
// computes every formula with the C library in its written form.

#include "PluginProcessor.h"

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
};

void set (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

struct Difference { float largest = 0.0f, peak = 0.0f; };

// Every factory program, then the costliest settings.
std::vector<Case> programsAndCostliest()
{
    std::vector<Case> cases;
    for (int program = 0; program < 10; ++program)
        cases.push_back ({ "factory program", program, {} });
    cases.push_back ({ "costliest", -1,
                       { { ids::stages, 3.0f }, { ids::warmth, 1.0f }, { ids::spread, 90.0f },
                         { ids::feedback, -0.95f }, { ids::depth, 1.0f } }, true });
    return cases;
}

// Gives two processors the case's settings and prepares them for stereo.
void prepareBoth (HalcyraProcessor& a, HalcyraProcessor& b, const Case& c, double sampleRate, int blockSize)
{
    for (auto* p : { &a, &b })
    {
        p->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        if (c.program >= 0)
            p->setCurrentProgram (c.program);
        for (const auto& [id, value] : c.values)
            set (*p, id, value);
        p->prepareToPlay (sampleRate, blockSize);
    }
}

// Runs both paths over the same noise: the largest difference between them
// and the plain path's peak level.
Difference compare (const Case& c, double seconds)
{
    HalcyraProcessor fast, plain;
    plain.engine.useLibraryMaths = true;
    prepareBoth (fast, plain, c, 48000.0, 256);

    std::minstd_rand rng (99);
    std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
    juce::AudioBuffer<float> a (2, 256), b (2, 256);
    juce::MidiBuffer midi;
    Difference result;
    const int blocks = static_cast<int> (seconds * 48000.0 / 256.0);
    for (int block = 0; block < blocks; ++block)
    {
        if (c.toggleType && block % 19 == 0)
            for (auto* p : { &fast, &plain })
                set (*p, ids::type, (block / 19) % 2 == 0 ? 1.0f : 0.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                a.setSample (ch, i, noise (rng));
        b.makeCopyOf (a);
        fast.processBlock (a, midi);
        plain.processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                EXPECT_TRUE (std::isfinite (x));
                result.largest = std::max (result.largest, std::abs (x - y));
                result.peak = std::max (result.peak, std::abs (y));
            }
    }
    return result;
}
} // namespace

TEST (FastEngine, StaysWithinOneHundredThousandthOfThePlainPath)
{
    for (const auto& c : programsAndCostliest())
    {
        const auto d = compare (c, 3.0);
        EXPECT_LE (d.largest, 1e-5f) << c.what << " " << c.program;
        std::cout << "  " << c.what << " " << c.program << ": largest difference " << d.largest
                  << " (peak " << d.peak << ")\n";
    }
}

// Twelve stages swept down to the 10 Hz floor with feedback 0.95 is the most
// ill-conditioned corner: both paths round the coefficient near -1 by about
// 6e-8, differently, and the resonance magnifies that (measured: 2.8e-5 at a
// peak of 1.2). Held to 5e-5 of the signal there; a real fault in the fast
// maths shows up orders of magnitude larger.
TEST (FastEngine, StaysCloseInTheMostResonantCorner)
{
    const Case c { "low and resonant", -1,
                   { { ids::stages, 3.0f }, { ids::manual, 50.0f }, { ids::feedback, 0.95f },
                     { ids::depth, 1.0f }, { ids::rate, 10.0f }, { ids::shape, 1.0f } } };
    const auto d = compare (c, 3.0);
    EXPECT_LE (d.largest, 5e-5f * d.peak);
    std::cout << "  largest difference " << d.largest << " at peak " << d.peak << "\n";
}

// The two paths must not be the same code by accident: the fast one rounds
// differently somewhere on a busy signal.
TEST (FastEngine, PathsAreReallyDifferent)
{
    EXPECT_GT (compare ({ "program 0", 0, {} }, 0.2).largest, 0.0f);
}

// On a processor with AVX2 the stereo path runs a copy compiled for it; the
// copy must give the baseline copy's samples exactly, in every program, at
// the costliest settings and across odd block sizes.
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
        HalcyraProcessor wide, baseline;
        baseline.engine.useWideInstructions = false;
        prepareBoth (wide, baseline, c, 44100.0, 333);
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
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    a.setSample (ch, i, noise (rng));
            b.makeCopyOf (a);
            wide.processBlock (a, midi);
            baseline.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << c.what << " " << c.program << ", block " << block << ", channel " << ch << ", sample " << i;
        }
    }
}
