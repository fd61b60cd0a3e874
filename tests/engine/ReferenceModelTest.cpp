// The product against the formulas in their written form (ReferenceModel.h):
// within 1e-5 at every sample, stereo and mono, for every factory program,
// the costliest settings and the corner where the break frequency sits on its
// 10 Hz floor.

#include "EngineTestUtils.h"
#include "ReferenceModel.h"

#include <cstdio>

using namespace hcytest;

namespace
{
struct Case
{
    std::string name;
    hcy::Settings settings;
    std::function<std::vector<float> (size_t, std::uint32_t)> input;
    bool toggleType = false; // switch the voicing every 19 blocks: the crossfade never settles
    bool automateStages = false; // a new stage count every few blocks, often inside a running fade
    int firstStages = -1; // if set, the stage index of the first 4 blocks: a fade to the case's count that ends
    int silentBlocks = 0; // blocks after those 4 given no channel to process: the fade ends while nothing runs
};

std::vector<float> loudNoise (size_t n, std::uint32_t start) { return noise (n, 0.7f, start); }

// A logarithmic sine sweep from 20 Hz to 20 kHz at 0.5.
std::vector<float> sweep (size_t n, std::uint32_t)
{
    const double fs = 48000.0, seconds = static_cast<double> (n) / fs, ratio = std::log (1000.0);
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / fs;
        v[i] = static_cast<float> (0.5 * std::sin (2.0 * pi * 20.0 * seconds / ratio * (std::exp (t / seconds * ratio) - 1.0)));
    }
    return v;
}

std::vector<Case> cases()
{
    std::vector<Case> table;
    for (size_t p = 0; p < hcy::kPresets.size(); ++p)
        table.push_back ({ std::string ("program ") + hcy::kPresets[p].name, presetSettings (p), loudNoise });

    auto costliest = presetSettings (0);
    costliest.stages = 3;
    costliest.warmth = 1.0f;
    costliest.spread = 90.0f;
    costliest.feedback = -0.95f;
    costliest.depth = 1.0f;
    table.push_back ({ "costliest (12 stages, warmth 1, spread 90, F -0.95, depth 1)", costliest, loudNoise, true });
    // As a host that sets the count after loading: the fade from 6 stages ends
    // and twelve run alone; and the other way, 12 to 4, twelve kept running.
    table.push_back ({ "costliest, faded to from 6 stages", costliest, loudNoise, true, false, 1 });
    // The same fade ended in 43 ms without a channel to process: the six
    // stages beyond the first six have not run since they were cleared, so
    // the next block runs twelve stages whose memories do not chain.
    table.push_back ({ "costliest, faded to from 6 stages with no channel processed", costliest, loudNoise, false, false, 1, 8 });
    auto fadedDown = presetSettings (0);
    fadedDown.stages = 0;
    fadedDown.feedback = 0.9f;
    table.push_back ({ "program 0 at 4 stages, faded to from 12 (F 0.9)", fadedDown, loudNoise, false, false, 3 });

    // Six stages swept down onto the 10 Hz floor (50 Hz / 2^2.5 = 8.8 Hz).
    auto floor = presetSettings (0);
    floor.manual = 50.0f;
    floor.depth = 1.0f;
    floor.rate = 10.0f;
    floor.stages = 1;
    table.push_back ({ "10 Hz floor: sweep through manual 50 Hz, depth 1, rate 10 Hz, 6 stages", floor, sweep });

    // Stages automated: changes 5 to 35 ms apart, so that most come while
    // the 30 ms fade of one or two changes before is still running.
    auto automated = presetSettings (6);
    automated.feedback = 0.9f;
    table.push_back ({ "Stages automated, fades inside fades (F 0.9)", automated, loudNoise, false, true });
    return table;
}

struct Difference
{
    double largest = 0.0, peak = 0.0;
};

Difference compare (const Case& c, int channels, double seconds)
{
    constexpr int blockSize = 256;
    hcy::Engine product;
    ReferenceModel reference;
    product.prepare (48000.0);
    reference.prepare (48000.0);

    const auto n = static_cast<size_t> (seconds * 48000.0);
    const auto left = c.input (n, 99), right = c.input (n, 98);
    std::vector<float> a[2] = { left, right }, b[2] = { left, right };
    auto s = c.settings;
    Difference d;
    std::uint32_t draw = 12345; // a small linear congruential sequence: the same changes every run
    auto next = [&draw] { draw = draw * 1664525u + 1013904223u; return draw >> 8; };
    size_t nextStageChange = 4;
    for (size_t start = 0, block = 0; start + blockSize <= n; start += blockSize, ++block)
    {
        if (c.firstStages >= 0)
            s.stages = block < 4 ? c.firstStages : c.settings.stages;
        if (c.toggleType && block % 19 == 0)
            s.type = (block / 19) % 2 == 0 ? 1 : 0;
        if (c.automateStages && block == nextStageChange)
        {
            s.stages = (s.stages + 1 + static_cast<int> (next() % 3)) % 4; // always another count
            nextStageChange = block + 1 + next() % 6;                     // 1 to 6 blocks of 5.3 ms on
        }
        const bool silent = block >= 4 && block < 4 + static_cast<size_t> (c.silentBlocks);
        const int processed = silent ? 0 : channels;
        float* pa[] = { a[0].data() + start, a[1].data() + start };
        float* pb[] = { b[0].data() + start, b[1].data() + start };
        juce::AudioBuffer<float> buffer (pa, channels, blockSize);
        product.setSettings (s);
        product.process (buffer, processed);
        reference.setSettings (s);
        reference.process (pb, processed, blockSize);
        for (int ch = 0; ch < processed; ++ch)
            for (size_t i = start; i < start + blockSize; ++i)
            {
                d.largest = std::max (d.largest, std::abs (static_cast<double> (a[ch][i]) - b[ch][i]));
                d.peak = std::max (d.peak, std::abs (static_cast<double> (b[ch][i])));
            }
    }
    return d;
}
} // namespace

TEST (ReferenceModel, ProductStaysWithinOneHundredThousandth)
{
    for (const auto& c : cases())
    {
        for (const int channels : { 2, 1 })
        {
            SCOPED_TRACE (c.name + (channels == 2 ? ", stereo" : ", mono"));
            const auto d = compare (c, channels, 3.0);
            std::printf ("  %-75s %s: largest difference %.2e (peak %.3f)\n", c.name.c_str(),
                         channels == 2 ? "stereo" : "mono  ", d.largest, d.peak);
            EXPECT_LE (d.largest, 1e-5);
            EXPECT_GT (d.peak, 0.1);
        }
    }
}

// The product's detuning table is the designed one, value for value. (The
// model computes with its own copy, so a wrong value in the product's also
// shows in the comparisons above, wherever warmth is above 0.)
TEST (ReferenceModel, DetuningTableIsTheDesignedOne)
{
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ (hcy::Engine::tolerance[c][j], ReferenceModel::detune[c][j]) << "channel " << c << ", stage " << j + 1;
}

// The comparison can tell: the product's own maths rounds differently from
// the C library's somewhere on a busy signal.
TEST (ReferenceModel, ProductIsNotTheReference)
{
    EXPECT_GT (compare (cases()[0], 2, 0.2).largest, 0.0);
}

// Twelve stages swept down to the 10 Hz floor with feedback 0.95 is the most
// ill-conditioned corner: a coefficient near -1 rounded one float apart is
// magnified by the resonance. Held to 5e-5 of the signal there; a real fault
// shows up orders of magnitude larger.
TEST (ReferenceModel, ProductStaysCloseInTheMostResonantCorner)
{
    auto s = presetSettings (0);
    s.stages = 3;
    s.manual = 50.0f;
    s.feedback = 0.95f;
    s.depth = 1.0f;
    s.rate = 10.0f;
    s.shape = 1;
    const auto d = compare ({ "low and resonant", s, loudNoise }, 2, 3.0);
    std::printf ("  low and resonant: largest difference %.2e at peak %.3f\n", d.largest, d.peak);
    EXPECT_LE (d.largest, 5e-5 * d.peak);
}
