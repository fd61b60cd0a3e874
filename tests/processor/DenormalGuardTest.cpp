// Denormal numbers within a block: whatever floating-point state the host's
// audio thread runs with, the block computes with flush-to-zero and
// denormals-are-zero in force (decaying memories never cost the slow
// denormal arithmetic of many CPUs), and the host gets its own state back.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ios>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>

namespace
{
constexpr unsigned ftz = 0x8000, daz = 0x0040;
constexpr unsigned statusFlags = 0x003f; // sticky exception flags, not controls

// The test thread's control register set to the host's state for one scope.
struct HostState
{
    const unsigned saved = _mm_getcsr();
    explicit HostState (unsigned flushBits) { _mm_setcsr ((saved & ~(ftz | daz)) | flushBits); }
    ~HostState() { _mm_setcsr (saved); }
};
} // namespace

TEST (DenormalGuard, BlocksFlushDenormalsAndHandTheHostStateBack)
{
    const struct
    {
        const char* host;
        unsigned flushBits;
    } cases[] = {
        { "neither set", 0 },
        { "flush-to-zero only", ftz },
        { "denormals-are-zero only", daz },
        { "both set", ftz | daz },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        HalcyraProcessor p;
        p.prepareToPlay (48000.0, 256);

        // Input just above and within the denormal range: in the engine's
        // feedback loops and filters it would leave denormal memories and
        // outputs, unless flushed. Worked out before the host's state is in
        // force (flush-to-zero would zero it) and only copied after.
        juce::AudioBuffer<float> input (2, 256), buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (ch, i, ((i + ch) % 2 == 0 ? 1.0f : -1.0f) * 3.0e-38f * static_cast<float> (1 + i % 7) / 7.0f);
        juce::MidiBuffer midi;
        int subnormalOutputs = 0;
        unsigned before = 0, after = 0;
        {
            const HostState host (c.flushBits);
            before = _mm_getcsr();
            for (int b = 0; b < 20; ++b)
            {
                buffer.makeCopyOf (input, true);
                p.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        subnormalOutputs += std::fpclassify (buffer.getSample (ch, i)) == FP_SUBNORMAL;
            }
            after = _mm_getcsr();
        }
        EXPECT_EQ (subnormalOutputs, 0);
        EXPECT_EQ (after & ~statusFlags, before & ~statusFlags) << std::hex << "control register before 0x" << before << ", after 0x" << after;
    }
}
#else
TEST (DenormalGuard, BlocksFlushDenormalsAndHandTheHostStateBack)
{
    GTEST_SKIP() << "the control register is read directly on x86 only";
}
#endif
