// With every smoother settled the signal path derives the control values
// once and keeps them from block to block. What it keeps must never outlive a
// change that reaches the smoothers outside a processed block: a reset and
// re-seeding, a new prepare, glides that run out in blocks without an output
// channel. After each, the product stays within 1e-5 of the reference model,
// which keeps nothing.

#include "EngineTestUtils.h"
#include "ReferenceModel.h"

#include <functional>

using namespace hcytest;

namespace
{
constexpr int blockSize = 256;

struct Pair
{
    hcy::Engine product;
    ReferenceModel reference;

    void settings (const hcy::Settings& s)
    {
        product.setSettings (s);
        reference.setSettings (s);
    }

    // Blocks of noise from `from` on through both, stereo; the largest
    // difference.
    double run (const std::vector<float> (&input)[2], size_t from, size_t to)
    {
        std::vector<float> a[2] = { input[0], input[1] }, b[2] = { input[0], input[1] };
        double largest = 0.0;
        for (size_t start = from; start + blockSize <= to; start += blockSize)
        {
            float* pa[] = { a[0].data() + start, a[1].data() + start };
            float* pb[] = { b[0].data() + start, b[1].data() + start };
            juce::AudioBuffer<float> buffer (pa, 2, blockSize);
            product.process (buffer, 2);
            reference.process (pb, 2, blockSize);
            for (int c = 0; c < 2; ++c)
                for (size_t i = start; i < start + blockSize; ++i)
                    largest = std::max (largest, std::abs (static_cast<double> (a[c][i]) - b[c][i]));
        }
        return largest;
    }

    // n samples with no output channel: the control values and the
    // oscillator move on, no sample is touched.
    void runWithoutChannels (int n)
    {
        std::vector<float> l (blockSize), r (blockSize);
        float* pb[] = { l.data(), r.data() };
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < n; done += blockSize)
        {
            product.process (buffer, 0);
            reference.process (pb, 0, blockSize);
        }
    }
};

struct Change
{
    const char* what;
    std::function<void (Pair&)> apply;
};
} // namespace

TEST (SettledControl, NothingKeptOutlivesAChangeMadeOutsideAProcessedBlock)
{
    const hcy::Settings before = presetSettings (0), after = presetSettings (6);
    const Change changes[] = {
        { "reset, then another program (re-seeded, no glide)",
          [&] (Pair& p)
          {
              p.product.reset();
              p.reference.reset();
              p.settings (after);
          } },
        { "another program, its glides run out in a second without an output channel",
          [&] (Pair& p)
          {
              p.settings (after);
              p.runWithoutChannels (48000);
          } },
        { "prepared again at another rate, another program",
          [&] (Pair& p)
          {
              p.product.prepare (96000.0);
              p.reference.prepare (96000.0);
              p.settings (after);
          } },
    };

    const std::vector<float> input[2] = { noise (48000, 0.5f, 31), noise (48000, 0.5f, 32) };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        Pair p;
        p.product.prepare (48000.0);
        p.reference.prepare (48000.0);
        p.settings (before);
        // Settled from the first sample: the first block stores the values,
        // the next ones keep them.
        EXPECT_LE (p.run (input, 0, 8192), 1e-5);
        change.apply (p);
        p.settings (after); // as a host hands the record over before every block
        EXPECT_LE (p.run (input, 8192, 24576), 1e-5);
    }
}
