// The ring-out: after the input, the render goes on until the output has
// stayed below -90 dBFS for 0.1 s, and never past the processor's tail.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
// The processor with its tail length set by the test, to show the bound
// whatever length the processor reports.
struct TailOf final : HalcyraProcessor
{
    explicit TailOf (double s) : seconds (s) {}
    double getTailLengthSeconds() const override { return seconds; }
    double seconds;
};

// 20 ms of loud noise.
juce::AudioBuffer<float> burst (double rate)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (0.02 * rate));
    juce::Random rng (99);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.8f * (rng.nextFloat() * 2.0f - 1.0f));
    return b;
}

int lastLoudSample (const juce::AudioBuffer<float>& b)
{
    const float threshold = std::pow (10.0f, -90.0f / 20.0f);
    for (int i = b.getNumSamples(); --i >= 0;)
        for (int c = 0; c < b.getNumChannels(); ++c)
            if (std::abs (b.getSample (c, i)) >= threshold)
                return i;
    return -1;
}
} // namespace

TEST (RenderTail, RingsOutUntilQuietWithinTheProcessorsTail)
{
    const double rate = 48000.0;
    const auto input = burst (rate);
    const int quiet = static_cast<int> (std::ceil (0.1 * rate - 1e-6));

    struct Case
    {
        const char* label;
        double tailLimit;
        std::vector<std::pair<const char*, const char*>> sets;
        bool ringsPastOneSecond; // else ends within 0.5 s
        bool cutByTheLimit;
    };
    const std::vector<Case> cases = {
        { "dry: ends after 0.1 s of quiet", 6.0, { { "mix", "0" }, { "warmth", "0" } }, false, false },
        { "high-feedback phaser: rings on", 30.0,
          { { "feedback", "0.95" }, { "manual", "50" }, { "sweep", "Manual" }, { "stages", "12" }, { "mix", "1" } }, true, false },
        { "high-feedback phaser: cut at the tail", 0.5,
          { { "feedback", "0.95" }, { "manual", "50" }, { "sweep", "Manual" }, { "stages", "12" }, { "mix", "1" } }, false, true },
        { "tail shorter than the quiet time", 0.05, { { "mix", "0" } }, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        TailOf p (c.tailLimit);
        for (const auto& [id, value] : c.sets)
            ASSERT_TRUE (hrender::setParameter (p, id, value).ok()) << id;

        hrender::BufferSource source (input, rate, "burst");
        hrender::BufferSink sink;
        ASSERT_TRUE (hrender::render (p, source, 512, false, { &sink }).ok());
        const auto& out = sink.buffer;
        const int tail = out.getNumSamples() - input.getNumSamples();
        const int limit = static_cast<int> (std::ceil (c.tailLimit * rate - 1e-6));

        EXPECT_LE (tail, limit);
        if (c.cutByTheLimit)
        {
            EXPECT_EQ (tail, limit);
        }
        else
        {
            // Exactly 0.1 s after the last sample at or above -90 dBFS.
            EXPECT_EQ (out.getNumSamples(), std::max (lastLoudSample (out), input.getNumSamples() - 1) + 1 + quiet);
            if (c.ringsPastOneSecond)
                EXPECT_GT (tail, static_cast<int> (1.0 * rate));
            else
                EXPECT_LT (tail, static_cast<int> (0.5 * rate));
        }

        // An independent host loop gives the same samples and the same end.
        TailOf q (c.tailLimit);
        for (const auto& [id, value] : c.sets)
            ASSERT_TRUE (hrender::setParameter (q, id, value).ok());
        const auto reference = referenceRender (q, input, rate, 512, false);
        EXPECT_EQ (firstDifference (out, reference), -1);
    }
}
