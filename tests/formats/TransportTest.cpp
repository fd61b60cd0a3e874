// The host's tempo and song position reach the synced sweep in the built
// VST3 and LV2, from outside: the framework's hosting with a play head
// (tests/host/HostProbe.cpp: VST3 process contexts, and the LV2 hosting's
// time:Position in every block), and a bare LV2 host that sends
// time:Position on changes only, in the bar's beat unit
// (tests/host/Lv2TransportProbe.cpp). Each is held sample for sample against
// the in-process processor given the same transport through its play head.
// (The CLAP's transport: ClapPluginTest.cpp.)

#include "../engine/SyncTestSupport.h"
#include "FormatTestUtils.h"
#include "processor/PluginProcessor.h"

#include <random>

namespace
{
struct Change
{
    int frame;
    juce::String what; // "play", "stop", "at" (value: beats), "tempo" (value: BPM)
    double value;
};

std::vector<float> testSignal (int frames)
{
    return formats::testSignal (frames, { 2, 3, 0.1f, 310.0, 523.0 });
}


size_t mismatches (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return std::max (a.size(), b.size());
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        count += juce::exactlyEqual (a[i], b[i]) ? 0 : 1;
    return count;
}

juce::String run (const juce::StringArray& command)
{
    const auto result = formats::run (command);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

// How the in-process reference hears the transport.
struct Reference
{
    int syncChoice = 0;
    bool silentBlockFirst = true; // the host probe's block that takes the settings in
    int block = 256;
    double tempo = 120.0;         // quarter notes a minute
    int numerator = 4, denominator = 4;
    double beatToQuarters = 1.0;  // positions in `changes` are beats of this many quarter notes
    bool reportEveryBlock = true; // otherwise only in the first block and where the transport changes
    std::vector<Change> changes;
};

std::vector<float> renderInProcess (std::vector<float> data, const Reference& r)
{
    HalcyraProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, r.block);
    p.prepareToPlay (48000.0, r.block);
    for (const auto& [id, value] : { std::pair<juce::String, float> { ids::sync, (float) r.syncChoice }, { ids::depth, 1.0f } })
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    juce::AudioBuffer<float> buffer (2, r.block);
    juce::MidiBuffer midi;
    if (r.silentBlockFirst)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }

    hcytest::TestPlayHead head;
    head.bpm = r.tempo;
    head.numerator = r.numerator;
    head.denominator = r.denominator;
    p.setPlayHead (&head);
    size_t next = 0;
    const int frames = (int) data.size() / 2;
    for (int start = 0; start < frames;)
    {
        int n = std::min (r.block, frames - start);
        bool changed = start == 0;
        for (; next < r.changes.size() && r.changes[next].frame <= start; ++next)
        {
            const auto& c = r.changes[next];
            if (c.what == "play") head.playing = true;
            else if (c.what == "stop") head.playing = false;
            else if (c.what == "at") head.ppq = c.value * r.beatToQuarters;
            else head.bpm = c.value * r.beatToQuarters;
            changed = true;
        }
        if (next < r.changes.size())
            n = std::min (n, r.changes[next].frame - start);
        head.reports = r.reportEveryBlock || changed;

        formats::processStereoSpan (p, buffer, midi, data, start, n);
        head.advance (n, 48000.0);
        start += n;
    }
    return data;
}

juce::StringArray transportArgs (const std::vector<Change>& changes)
{
    juce::StringArray args;
    for (const auto& c : changes)
        args.addArray ({ "--transport", juce::String (c.frame) + ":" + c.what
                                            + (c.what == "at" || c.what == "tempo" ? "=" + juce::String (c.value, 6) : juce::String()) });
    return args;
}

// Play from 0, a loop back, a tempo change inside a block, a stop, a locate
// and play again: 1.25 s.
const std::vector<Change> kCourse { { 12288, "at", 0.5 }, { 20000, "tempo", 90.0 }, { 30000, "stop", 0.0 },
                                    { 36000, "at", 7.25 }, { 36000, "play", 0.0 } };
} // namespace

// The VST3's process context and the LV2 hosting's time:Position in every
// block, from the framework's hosting of each built bundle with a play head.
TEST (HostTransport, HostedBundlesFollowThePlayHead)
{
    const auto input = testSignal (60000);
    const formats::ScratchDir dir;
    const auto inFile = dir.getChildFile ("in.f32");
    inFile.replaceWithData (input.data(), input.size() * sizeof (float));

    Reference r;
    r.syncChoice = sweepSync::choiceForText ("1/8 T");
    r.tempo = 132.0;
    r.changes = kCourse;
    const auto expected = renderInProcess (input, r);

    for (const auto& bundle : { formats::vst3Bundle, formats::lv2Bundle })
    {
        SCOPED_TRACE (bundle);
        const auto outFile = dir.getChildFile ("out.f32");
        juce::StringArray args { formats::probe, "render", bundle, "--in", inFile.getFullPathName(), "--out",
                                 outFile.getFullPathName(), "--block", "256", "--set", "Sync=1/8 T", "--set", "Depth=1",
                                 "--tempo", "132" };
        args.addArray (transportArgs (kCourse));
        run (args);
        const auto actual = formats::readFloats (outFile);
        EXPECT_EQ (mismatches (actual, expected), 0u);

        // Without a play head the same settings sound otherwise.
        juce::StringArray plain { formats::probe, "render", bundle, "--in", inFile.getFullPathName(), "--out",
                                  outFile.getFullPathName(), "--block", "256", "--set", "Sync=1/8 T", "--set", "Depth=1" };
        run (plain);
        EXPECT_GT (mismatches (formats::readFloats (outFile), expected), 1000u) << "the play head makes no difference";
    }
}

// An LV2 host sends time:Position when the transport changes and nothing in
// the blocks between, counting beats in the bar's beat unit (here eighth
// notes in 6/8, a tempo of 180 eighths a minute): the plug-in runs the
// position on itself and reads the beats as 4 / beatUnit quarter notes. The
// reference hears the same reports, converted, in the same blocks only.
TEST (HostTransport, Lv2RunsOnBetweenTimePositionEvents)
{
    const auto input = testSignal (60000);
    const formats::ScratchDir dir;
    const auto inFile = dir.getChildFile ("in.f32"), outFile = dir.getChildFile ("out.f32");
    inFile.replaceWithData (input.data(), input.size() * sizeof (float));

    // In eighth notes: a loop back to 1, 240 a minute, a stop, a locate to 14.5.
    const std::vector<Change> course { { 12288, "at", 1.0 }, { 20000, "tempo", 240.0 }, { 30000, "stop", 0.0 },
                                       { 36000, "at", 14.5 }, { 36000, "play", 0.0 } };
    const int bar = sweepSync::choiceForText ("1 bar");
    juce::StringArray args { HALCYRA_LV2_TRANSPORT_PROBE, formats::lv2Bundle, "--in", inFile.getFullPathName(), "--out",
                             outFile.getFullPathName(), "--block", "256", "--set", "sync=" + juce::String (bar),
                             "--set", "depth=1", "--tempo", "180", "--signature", "6/8" };
    args.addArray (transportArgs (course));
    const auto output = run (args);
    const auto reports = formats::rows (output, "reports");
    ASSERT_EQ (reports.size(), 1u) << output;
    EXPECT_EQ (reports[0][1], "5") << "one at the start and one for each change (two at 36000 in one)";
    const auto actual = formats::readFloats (outFile);

    Reference r;
    r.syncChoice = bar;
    r.silentBlockFirst = false;
    r.tempo = 90.0;
    r.numerator = 6;
    r.denominator = 8;
    r.beatToQuarters = 0.5;
    r.reportEveryBlock = false;
    r.changes = course;
    EXPECT_EQ (mismatches (actual, renderInProcess (input, r)), 0u);

    // Beats taken for quarter notes would sweep otherwise.
    auto misread = r;
    misread.beatToQuarters = 1.0;
    misread.tempo = 180.0;
    EXPECT_GT (mismatches (actual, renderInProcess (input, misread)), 1000u);
}
