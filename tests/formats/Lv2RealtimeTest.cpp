// The built LV2 bundle's audio thread takes no mutex: not while it plays, not
// while the `enabled` port fades it to dry and back, not in blocks that carry
// a host's parameter changes (patch:Set), at 16 frames a block as at 256. A lock there can keep the audio thread waiting on whatever thread
// holds it, and even taken uncontended it cost 2 % of a 16-frame block.

#include "FormatTestUtils.h"

namespace
{
TEST (Lv2Realtime, NoMutexOnTheAudioThread)
{
    const auto result = formats::run ({ formats::realtimeProbe, formats::lv2Bundle }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Setting up each instance takes the framework's locks, and they are
    // counted: the plug-in's calls reach the probe's stand-ins.
    const auto setUps = formats::rows (result.output, "0");
    ASSERT_EQ (setUps.size(), 2u) << result.output;
    for (const auto& row : setUps)
        EXPECT_GT (row[3].getIntValue(), 0) << result.output;

    for (const auto* frames : { "16", "256" })
    {
        auto stretches = formats::rows (result.output, frames);
        // The last row is the Output gain's check, below.
        ASSERT_EQ (stretches.size(), 9u) << frames << "\n" << result.output;
        const auto gain = stretches.back();
        stretches.pop_back();
        // The values a block carries take effect in it, though no listener
        // is called on the audio thread: +6 dB against -18 dB.
        EXPECT_EQ (gain[1], "output gain");
        EXPECT_NEAR (gain[2].getDoubleValue(), 24.0, 0.5) << frames << " frames a block";
        for (const auto& row : stretches)
        {
            EXPECT_GT (row[2].getIntValue(), 0) << row.joinIntoString (" ");
            EXPECT_EQ (row[3], "0") << "mutexes taken in run(), " << frames << " frames a block, "
                                    << row[1] << " (" << row[2] << " blocks)";
        }
    }
}
} // namespace
