// The Sync parameter's note values as text, and the clock that turns a
// host's play head into the sweep's lock: the formats' ways of reporting
// (every block, only on changes as an LV2 host does, in the bar's beat unit
// as the LV2 wrapper passes it on), run on between reports.

#include "../engine/SyncTestSupport.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using hcytest::TestPlayHead;

TEST (SweepClock, NoteValueTexts)
{
    struct Case
    {
        const char* typed;
        const char* choice; // the choice it names, or nullptr for none
    };
    const Case cases[] = {
        { "1/8 T", "1/8 T" },   { "1/8T", "1/8 T" },   { "1/8t", "1/8 T" },     { " 1 / 8 t ", "1/8 T" },
        { "1/4 D", "1/4 D" },   { "1/4d", "1/4 D" },   { "1/16", "1/16" },      { "1/32", "1/32" },
        { "1 bar", "1 bar" },   { "1bar", "1 bar" },   { "1 bars", "1 bar" },   { "2 bar", "2 bars" },
        { "8 BARS", "8 bars" }, { "off", "Off" },      { "OFF", "Off" },        { "1/2 T", "1/2 T" },
        { "0.55 Hz", nullptr }, { "3", nullptr },      { "1/64", nullptr },     { "1/8 X", nullptr },
        { "", nullptr },        { "3 bars", nullptr }, { "1/16 DD", nullptr },  { "bar", nullptr },
    };
    const auto names = sweepSync::choiceNames();
    for (const auto& c : cases)
    {
        const int expected = c.choice != nullptr ? names.indexOf (c.choice) : -1;
        ASSERT_TRUE (c.choice == nullptr || expected >= 0) << c.choice;
        EXPECT_EQ (sweepSync::choiceForText (c.typed), expected) << "\"" << c.typed << "\"";
    }
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (sweepSync::choiceText (i), names[i]);
    EXPECT_EQ (sweepSync::choiceText (-1), "Off");
    EXPECT_EQ (sweepSync::choiceText (names.size()), "Off");
}

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 480;

double phaseOf (double ppq, double quarters)
{
    return hcytest::lockedPhase (ppq, quarters);
}
} // namespace

// Reports in some blocks only: between them the transport runs on at the
// last tempo, so the lock stays on the song position. As an LV2 host sends
// time:Position (on changes), and whether the wrapper then reports nothing
// or its last report again.
TEST (SweepClock, RunsOnBetweenReports)
{
    const int quarter = sweepSync::choiceForText ("1/4");
    struct Case
    {
        const char* name;
        bool lv2, repeatsLastReport;
    };
    const Case cases[] = {
        { "no report between (LV2)", true, false },
        { "the last report again (LV2)", true, true },
        { "no report between (VST3, CLAP)", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sweepSync::Clock clock;
        clock.reset (fs);
        TestPlayHead head;
        head.bpm = 132.0;
        head.ppq = 17.25;
        double truth = head.ppq;
        for (int b = 0; b < 200; ++b)
        {
            // A report every 64 blocks, as a host that sends one on changes.
            head.reports = b % 64 == 0 || c.repeatsLastReport;
            if (b % 64 == 0)
                head.ppq = truth;
            const auto lock = clock.next (&head, quarter, blockSize, c.lv2);
            ASSERT_TRUE (lock.synced && lock.locked) << b;
            EXPECT_NEAR (hcytest::phaseDistance (lock.phase, phaseOf (truth, 1.0)), 0.0, 1.0e-9) << b;
            EXPECT_DOUBLE_EQ (lock.cyclesPerSecond, 132.0 / 60.0);
            truth += blockSize * 132.0 / (60.0 * fs);
        }
    }
}

// The LV2 wrapper passes time:beat and time:beatsPerMinute on as the host
// counts them, in the bar's beat unit: in 6/8 beat 9 is 4.5 quarter notes
// and 180 eighths a minute are 90 quarter notes. The other formats report
// quarter notes. A position reported again while playing, in any format, is
// a report kept from before, and the transport is run on.
TEST (SweepClock, BeatUnitsAndTheOtherFormats)
{
    const int bar = sweepSync::choiceForText ("1 bar");
    struct Case
    {
        const char* name;
        bool lv2;
        int numerator, denominator;
        double beat, bpm;
        double quarters, quarterBpm; // what they are in quarter notes
    };
    const Case cases[] = {
        { "LV2 in 6/8", true, 6, 8, 9.0, 180.0, 4.5, 90.0 },
        { "LV2 in 4/4", true, 4, 4, 9.0, 180.0, 9.0, 180.0 },
        { "LV2 in 7/16", true, 7, 16, 5.0, 240.0, 1.25, 60.0 },
        { "VST3 in 6/8", false, 6, 8, 9.0, 180.0, 9.0, 180.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sweepSync::Clock clock;
        clock.reset (fs);
        TestPlayHead head;
        head.numerator = c.numerator;
        head.denominator = c.denominator;
        head.ppq = c.beat;
        head.bpm = c.bpm;
        const double barQuarters = 4.0 * c.numerator / c.denominator;
        const auto lock = clock.next (&head, bar, blockSize, c.lv2);
        EXPECT_NEAR (lock.phase, phaseOf (c.quarters, barQuarters), 1.0e-12);
        EXPECT_NEAR (lock.cyclesPerSecond, c.quarterBpm / 60.0 / barQuarters, 1.0e-12);
        EXPECT_DOUBLE_EQ (clock.bpm(), c.quarterBpm);

        // The same report again, the transport playing: one kept from
        // before (the LV2's last event, the CLAP's split block).
        const auto again = clock.next (&head, bar, blockSize, c.lv2);
        const double expected = c.quarters + blockSize * c.quarterBpm / (60.0 * fs);
        EXPECT_NEAR (hcytest::phaseDistance (again.phase, phaseOf (expected, barQuarters)), 0.0, 1.0e-12);
    }
}

// What unlocks the sweep: Off, no play head, a stopped transport, a report
// without a position; then the rate is the note value's at the last tempo
// heard (120 BPM before any).
TEST (SweepClock, WhenTheSweepIsNotLocked)
{
    const int eighth = sweepSync::choiceForText ("1/8");
    struct Case
    {
        const char* name;
        bool playHead, playing, hasPosition;
        int choice;
        bool synced;
        double bpm;
    };
    const Case cases[] = {
        { "Off", true, true, true, sweepSync::off, false, 100.0 },
        { "no play head", false, true, true, eighth, true, 120.0 },
        { "stopped", true, false, true, eighth, true, 100.0 },
        { "playing without a position", true, true, false, eighth, true, 100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sweepSync::Clock clock;
        clock.reset (fs);
        TestPlayHead head;
        head.bpm = 100.0;
        head.playing = c.playing;
        head.hasPosition = c.hasPosition;
        const auto lock = clock.next (c.playHead ? &head : nullptr, c.choice, blockSize, false);
        EXPECT_EQ (lock.synced, c.synced);
        EXPECT_FALSE (lock.locked);
        if (c.synced)
        {
            EXPECT_DOUBLE_EQ (lock.cyclesPerSecond, c.bpm / 60.0 / 0.5);
        }
    }
}
