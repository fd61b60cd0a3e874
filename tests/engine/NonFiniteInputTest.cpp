// Hosts occasionally pass NaN or infinite samples, and sometimes absurdly
// large finite ones. Neither may leave the plug-in putting out NaN, nor
// silent, for the rest of the session.

#include "EngineTestUtils.h"

#include <cstdio>
#include <limits>

using namespace hcytest;

namespace
{
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float big = std::numeric_limits<float>::max();

struct Burst
{
    const char* name;
    size_t start, length;
    bool left, right;
    std::function<float (size_t)> value; // sample k of the burst
};

std::vector<std::vector<float>> render (const hcy::Settings& s, std::vector<float> l, std::vector<float> r, int blockSize)
{
    Host host (48000.0);
    host.apply (s);
    host.prepare (48000.0);
    host.run ({ &l, &r }, blockSize);
    return { l, r };
}

hcy::Settings voicing (int type)
{
    auto s = presetSettings (type == 0 ? 6 : 3); // 12-stage resonant phaser / through-zero flange
    s.rate = 1.5f;
    s.depth = 0.9f;
    s.warmth = 0.4f;
    s.spread = 60.0f;
    s.feedback = type == 0 ? -0.8f : -0.6f;
    return s;
}
} // namespace

// A non-finite sample is processed as silence: the output through and after
// any burst of NaN or ±Inf equals, bit for bit, the output for the same input
// with zeros in place of the burst; every sample is finite, and the effect
// goes on sounding on both channels.
TEST (NonFiniteInput, IsProcessedAsSilence)
{
    const std::vector<Burst> bursts {
        { "one NaN", 12000, 1, true, true, [] (size_t) { return qnan; } },
        { "+Inf run", 12000, 64, true, true, [] (size_t) { return inf; } },
        { "-Inf run on the left only", 12000, 700, true, false, [] (size_t) { return -inf; } },
        { "NaN and +-Inf alternating on the right only", 12000, 2400, false, true,
          [] (size_t k) { return k % 3 == 0 ? qnan : (k % 3 == 1 ? inf : -inf); } },
        { "NaN every 100th sample", 12000, 9600, true, true, [] (size_t k) { return k % 100 == 0 ? qnan : 0.25f; } },
    };

    const auto xl = noise (36000, 0.5f, 71), xr = noise (36000, 0.5f, 72);
    for (const int type : { 0, 1 })
    {
        for (const auto& b : bursts)
        {
            SCOPED_TRACE (std::string (type == 0 ? "Phaser, " : "Tape Flange, ") + b.name);
            auto bl = xl, br = xr, zl = xl, zr = xr;
            for (size_t k = 0; k < b.length; ++k)
            {
                const float v = b.value (k);
                const float z = std::isfinite (v) ? v : 0.0f;
                if (b.left) { bl[b.start + k] = v; zl[b.start + k] = z; }
                if (b.right) { br[b.start + k] = v; zr[b.start + k] = z; }
            }

            const auto out = render (voicing (type), bl, br, 256);
            const auto reference = render (voicing (type), zl, zr, 256);
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_TRUE (allFinite (out[(size_t) c])) << "channel " << c;
                EXPECT_TRUE (out[(size_t) c] == reference[(size_t) c]) << "channel " << c;
                // Sounding after the burst: neither silent nor the dry input.
                const size_t after = b.start + b.length + 2400;
                const double level = rms (out[(size_t) c].data() + after, out[0].size() - after);
                EXPECT_GT (level, 0.05) << "channel " << c;
                const auto& dry = c == 0 ? xl : xr;
                double wet = 0.0;
                for (size_t n = after; n < dry.size(); ++n)
                    wet = std::max (wet, std::abs (static_cast<double> (out[(size_t) c][n]) - dry[n]));
                EXPECT_GT (wet, 0.05) << "channel " << c;
            }
        }
    }
}

// Absurdly large finite input may overflow inside the path; the channel is
// then started afresh. If it does not overflow it is processed as designed,
// and the DC blocker lets the huge offset it leaves die away with its 5 Hz
// corner: from a peak A to below 1e-4 takes ln(A / 1e-4) / (2π · 5 Hz), about
// 3 s from 1e38. Every output stays finite, and by then (plus 0.1 s for the
// faster memories) the output is back to what an undisturbed instance gives.
TEST (NonFiniteInput, AbsurdFiniteInputDoesNotKillTheChannel)
{
    const std::vector<Burst> bursts {
        { "+-FLT_MAX alternating", 12000, 480, true, true, [] (size_t k) { return k % 2 == 0 ? big : -big; } },
        { "1e38 noise on the left", 12000, 480, true, false, [] (size_t k) { return (k * 7919 % 13 < 6 ? 1e38f : -1e38f); } },
        { "one FLT_MAX sample", 12000, 1, true, true, [] (size_t) { return big; } },
        { "+1e38 held", 12000, 480, true, true, [] (size_t) { return 1e38f; } },
    };

    const size_t total = 12480 + 3 * 48000 + 24000;
    const auto xl = noise (total, 0.5f, 81), xr = noise (total, 0.5f, 82);
    for (const int type : { 0, 1 })
    {
        for (const auto& b : bursts)
        {
            SCOPED_TRACE (std::string (type == 0 ? "Phaser, " : "Tape Flange, ") + b.name);
            auto bl = xl, br = xr, zl = xl, zr = xr;
            for (size_t k = 0; k < b.length; ++k)
            {
                if (b.left) { bl[b.start + k] = b.value (k); zl[b.start + k] = 0.0f; }
                if (b.right) { br[b.start + k] = b.value (k); zr[b.start + k] = 0.0f; }
            }
            const auto out = render (voicing (type), bl, br, 512);
            const auto reference = render (voicing (type), zl, zr, 512);

            for (int c = 0; c < 2; ++c)
            {
                const auto& y = out[(size_t) c];
                EXPECT_TRUE (allFinite (y)) << "channel " << c;
                const size_t end = b.start + b.length;
                double peak = 0.0;
                for (size_t n = end; n < y.size(); ++n)
                    peak = std::max (peak, std::abs (static_cast<double> (y[n])));
                const double recovery = std::max (0.0, std::log (peak / 1e-4)) / (2.0 * pi * 5.0) + 0.1;
                const size_t from = end + static_cast<size_t> (recovery * 48000.0);
                ASSERT_LT (from + 4800, y.size());
                double deviation = 0.0;
                for (size_t n = from; n < y.size(); ++n)
                    deviation = std::max (deviation, std::abs (static_cast<double> (y[n]) - reference[(size_t) c][n]));
                const double level = rms (y.data() + from, y.size() - from);
                std::printf ("  %s, %s, channel %d: largest |y| after the burst %.1e, recovery allowed %.2f s, "
                             "then deviation from an undisturbed instance %.1e, rms %.3f\n",
                             type == 0 ? "Phaser" : "Tape Flange", b.name, c, peak, recovery, deviation, level);
                EXPECT_LT (deviation, 1e-3) << "channel " << c;
                EXPECT_GT (level, 0.05) << "channel " << c;
            }
        }
    }
}

// A channel whose output overflows starts afresh, but its delay line (16384
// floats at 384 kHz) is not cleared in one go on the audio thread: no block
// touches more than a few slots per sample it processes, the line's taps are
// silent until the old contents are gone, every output stays finite, and the
// channel sounds again afterwards.
TEST (NonFiniteInput, OverflowClearsTheDelayLineInBoundedSteps)
{
    const double fs = 384000.0;
    hcy::Engine e;
    e.prepare (fs);
    auto s = voicing (1);
    s.warmth = 0.0f;
    e.setSettings (s);

    auto l = noise (38400, 0.5f, 131), r = noise (38400, 0.5f, 132);
    runStereo (e, s, l.data(), r.data(), static_cast<int> (l.size()));
    const auto& line = e.observe().delayLines[0].buffer;
    const size_t length = line.size();
    ASSERT_EQ (length, 16384u);

    // Two samples that overflow the left channel's DC blocker.
    std::vector<float> bl { big, -big }, br { 0.1f, 0.1f };
    std::vector<float> previous = line;
    runStereo (e, s, bl.data(), br.data(), 2, 2);
    ASSERT_EQ (bl[1], 0.0f) << "the overflow is caught and the channel restarted";
    ASSERT_TRUE (e.observe().lineRecovering[0]);

    // Then single samples, each of which may write one slot and clear four,
    // until well past the recovery; then ordinary blocks.
    auto ml = noise (24000, 0.5f, 133), mr = noise (24000, 0.5f, 134);
    const size_t singles = 6000;
    size_t mostChanged = 0, blocksRecovering = 0;
    for (size_t i = 0; i <= singles; ++i)
    {
        size_t changed = 0;
        for (size_t k = 0; k < length; ++k)
            changed += line[k] != previous[k] ? 1 : 0;
        mostChanged = std::max (mostChanged, changed);
        previous = line;
        if (i == singles)
            break;
        blocksRecovering += e.observe().lineRecovering[0] ? 1 : 0;
        runStereo (e, s, ml.data() + i, mr.data() + i, 1, 1);
    }
    runStereo (e, s, ml.data() + singles, mr.data() + singles, static_cast<int> (ml.size() - singles));
    std::printf ("  overflow at 384 kHz: at most %zu of %zu line slots changed by one block (2 samples, then 1), "
                 "taps silent for %zu samples\n", mostChanged, length, blocksRecovering);
    EXPECT_LE (mostChanged, 10u);
    EXPECT_FALSE (e.observe().lineRecovering[0]);
    EXPECT_LE (blocksRecovering, length / 4 + 1);
    EXPECT_TRUE (allFinite (ml) && allFinite (mr));
    EXPECT_TRUE (std::all_of (line.begin(), line.end(), [] (float x) { return std::abs (x) < 100.0f; }));
    EXPECT_GT (rms (ml.data() + 12000, 12000), 0.05);
}
