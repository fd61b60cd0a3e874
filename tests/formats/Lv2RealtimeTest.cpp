// The built LV2 bundle's audio thread takes no mutex: not while it plays, not
// while the `enabled` port fades it to dry and back, at 16 frames a block as
// at 256. A lock there can keep the audio thread waiting on whatever thread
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
        const auto stretches = formats::rows (result.output, frames);
        ASSERT_EQ (stretches.size(), 4u) << frames << "\n" << result.output;
        for (const auto& row : stretches)
        {
            EXPECT_GT (row[2].getIntValue(), 0) << row.joinIntoString (" ");
            EXPECT_EQ (row[3], "0") << "mutexes taken in run(), " << frames << " frames a block, "
                                    << row[1] << " (" << row[2] << " blocks)";
        }
    }
}
} // namespace
