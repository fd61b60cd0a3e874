// The built VST3 and LV2 bundles, loaded through the framework's own hosting
// (a separate host program), against the in-process processor.

#include "FormatTestUtils.h"
#include "processor/PluginProcessor.h"

#include <random>

namespace
{
// Runs the built VST3 and LV2 bundles in the host program and checks what it prints or writes
// against a HalcyraProcessor living in the test process. probeOutput starts the program and
// returns its tab-separated text, which formats::rows and valuesByName take apart, while audio
// travels as raw floats through files in a ScratchDir. One Settings list drives both sides:
// applyInProcess sets it on the local processor and settingArgs spells it as options, so the two
// have to stay in step. The tests cover the description, the rendered audio, the bypass and the
// saved state.
struct Bundle { const char* format; juce::String path; };

std::vector<Bundle> bundles() { return { { "VST3", formats::vst3Bundle }, { "LV2", formats::lv2Bundle } }; }

// A failed exit is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller therefore goes on with whatever text was printed, possibly none.
juce::String probeOutput (const juce::StringArray& args)
{
    juce::StringArray command { formats::probe };
    command.addArray (args);
    const auto result = formats::run (command);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

// The default signal is stereo with a fixed noise start, so equal frame counts give equal samples,
// two floats to a frame.
std::vector<float> testSignal (int frames) { return formats::testSignal (frames); }

using Settings = std::vector<std::pair<juce::String, juce::String>>; // parameter name, plain value or choice text

// The program goes in before the single settings, so that the edits land on top of it. A program
// or parameter name that matches nothing changes nothing here.
void applyInProcess (HalcyraProcessor& p, const juce::String& program, const Settings& sets)
{
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (program.isNotEmpty() && p.getProgramName (i) == program)
            p.setCurrentProgram (i);
    for (const auto& [name, value] : sets)
        for (auto* param : p.getParameters())
            if (param->getName (100) == name)
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                // A choice is given by its text, so its plain value is the position of that text
                // in the list: "12" would be looked up as an entry, not read as a number. Other
                // parameters take the text as a number in plain units.
                if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) choice->choices.indexOf (value)));
                else
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (value.getFloatValue()));
            }
}

// Gives the host program the same settings as applyInProcess: "Jet" with Mix at 0.75 becomes
// --program, Jet, --set, Mix=0.75. Each array entry is one argument, so names with spaces such as
// "LFO Shape" need no quoting.
juce::StringArray settingArgs (const juce::String& program, const Settings& sets)
{
    juce::StringArray args;
    if (program.isNotEmpty())
        args.addArray ({ "--program", program });
    for (const auto& [name, value] : sets)
        args.addArray ({ "--set", name + "=" + value });
    return args;
}

// The signal comes in by value and is overwritten block by block, which leaves the caller's input
// intact for the next case and for comparison.
std::vector<float> processInProcess (std::vector<float> data, const juce::String& program, const Settings& sets, int block)
{
    // As the host program does it: prepare, apply the settings, one silent
    // block that takes them in, then the signal.
    HalcyraProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, block);
    p.prepareToPlay (48000.0, block);
    applyInProcess (p, program, sets);

    const int frames = (int) data.size() / 2;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // A new AudioBuffer holds undefined samples, so without this the settling block would not be
    // silent and would leave its traces in the processor.
    buffer.clear();
    p.processBlock (buffer, midi);
    for (int start = 0; start < frames; start += block)
    {
        // The last block may be short: 48000 frames in blocks of 512 make 93 full ones and a
        // remainder of 384.
        const int n = std::min (block, frames - start);
        formats::processStereoSpan (p, buffer, midi, data, start, n);
    }
    return data;
}

// name -> (normalised value, text) of a probe's value lines with the given tag.
std::map<juce::String, std::pair<float, juce::String>> valuesByName (const juce::String& out, const juce::String& tag)
{
    std::map<juce::String, std::pair<float, juce::String>> values;
    // Lines with the same tag but another second field are passed over. If a name came twice, the
    // later line would win.
    for (const auto& row : formats::rows (out, tag))
        if (row[1] == "value")
            values[row[2]] = { row[3].getFloatValue(), row[4] };
    return values;
}

} // namespace

TEST (HostedBundles, HostsSeeHalcyraWithTwelveParametersAndTenPrograms)
{
    HalcyraProcessor reference;
    const auto& params = reference.getParameters();
    juce::StringArray programNames;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
        programNames.add (reference.getProgramName (i));

    for (const auto& bundle : bundles())
    {
        SCOPED_TRACE (bundle.format);
        const auto out = probeOutput ({ "describe", bundle.path });
        // at (0) throws when the host program printed no such line, which fails the test instead
        // of reading past the end of an empty vector.
        EXPECT_EQ (formats::rows (out, "format").at (0)[1], bundle.format);
        EXPECT_EQ (formats::rows (out, "name").at (0)[1], "Halcyra");
        EXPECT_EQ (formats::rows (out, "midi").at (0)[1], "0");
        EXPECT_EQ (formats::rows (out, "midi").at (0)[2], "0");

        const auto hosted = formats::rows (out, "param");
        // Keyed by name for the LV2 branch, where position says nothing. Two parameters of one
        // name would fold into one entry here, but the size checks below count the unfolded list.
        std::map<juce::String, juce::StringArray> byName;
        for (const auto& row : hosted)
            byName[row[2]] = row;

        juce::StringArray hostedPrograms;
        for (const auto& row : formats::rows (out, "program"))
            hostedPrograms.add (row[2]);
        ASSERT_EQ (hostedPrograms.size(), 10);

        // The format is a bare char pointer, so it is wrapped in a String first; == between it and
        // a literal would compare addresses.
        if (juce::String (bundle.format) == "VST3")
        {
            // VST3 keeps the processor's order and asks the plug-in for every
            // text; the wrapper adds its bypass and program parameters after.
            // (The twelve, then Sync.)
            ASSERT_EQ (hosted.size(), 15u);
            for (int i = 0; i < 13; ++i)
            {
                const auto& row = hosted[(size_t) i];
                EXPECT_EQ (row[2], params[i]->getName (100)) << i;
                EXPECT_NEAR (row[3].getFloatValue(), params[i]->getDefaultValue(), 1e-6f) << i;
                // The texts at these five normalised positions stand in fields 5 to 9 of the row,
                // in this order, so the one for 0.5 is row[7]. Points and fields have to change
                // together.
                const float points[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
                for (int k = 0; k < 5; ++k)
                    EXPECT_EQ (row[5 + k], params[i]->getText (points[k], 100)) << params[i]->getName (100) << " at " << points[k];
            }
            EXPECT_EQ (hosted[13][2], "Bypass");
            EXPECT_EQ (hosted[14][2], "Program");
            EXPECT_EQ (hostedPrograms, programNames);
            EXPECT_NEAR (formats::rows (out, "tail").at (0)[1].getDoubleValue(), HalcyraProcessor::tailSeconds, 1.0e-3);
        }
        else
        {
            // LV2 parameters carry a range, a default and scale points but no
            // order and no text function: the host lists them by URI and
            // shows plain numbers. Its "Bypass" is the plug-in's enabled port.
            EXPECT_EQ (hosted.size(), 14u); // the twelve, Sync and Bypass
            EXPECT_EQ (byName.count ("Bypass"), 1u);
            for (auto* param : params)
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                const auto name = param->getName (100);
                // This has to stop the test before the lookup below, because operator[] on a map
                // would quietly insert an empty row for a missing name.
                ASSERT_EQ (byName.count (name), 1u) << name;
                const auto& row = byName[name];
                const auto& range = ranged->getNormalisableRange();
                if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
                {
                    // Field 4 is the number of steps, which for a choice is the number of its
                    // entries. Fields 5 and 9 are the texts at the two ends of the range, hence
                    // the first and last entry.
                    EXPECT_EQ (row[4].getIntValue(), choice->choices.size()) << name;
                    EXPECT_EQ (row[5], choice->choices[0]) << name;
                    EXPECT_EQ (row[9], choice->choices[choice->choices.size() - 1]) << name;
                }
                else
                {
                    EXPECT_NEAR (row[5].getFloatValue(), range.start, 1e-6f) << name;
                    EXPECT_NEAR (row[9].getFloatValue(), range.end, 1e-6f) << name;
                }
                // The processor's default is normalised by its own, possibly skewed mapping, while
                // the LV2 host normalises linearly. It is taken back to plain units and mapped
                // again: a plain default of 1 in a range from 0 to 10 must show as 0.1, wherever
                // the skew puts it.
                const float plainDefault = ranged->convertFrom0to1 (ranged->getDefaultValue());
                EXPECT_NEAR (row[3].getFloatValue(), (plainDefault - range.start) / (range.end - range.start), 1e-5f) << name;
            }
            // Sorting copies of both lists checks that the names are the same without asking for
            // the same order.
            auto sortedHosted = hostedPrograms, sortedNames = programNames;
            sortedHosted.sort (false);
            sortedNames.sort (false);
            EXPECT_EQ (sortedHosted, sortedNames);
        }
    }
}

TEST (HostedBundles, AudioEqualsTheInProcessProcessor)
{
    // Values that convert exactly between plain and normalised in both a
    // skewed (VST3, the plug-in's own mapping) and a linear (LV2 host) range.
    struct Case { const char* what; juce::String program; Settings sets; int block; };
    // The block sizes differ on purpose of coverage: 512 and 256 leave a short last block in 48000
    // frames, 128 and 64 divide them evenly. The same size is used in process and passed to the
    // host program.
    const Case cases[] = {
        { "defaults", {}, {}, 512 },
        { "Jet (tape flange)", "Jet", {}, 256 },
        { "Resonant Whistle, edited", "Resonant Whistle", { { "Spread", "90" }, { "Warmth", "1" }, { "Mix", "0.75" } }, 512 },
        { "Tape Through-Zero, full mix and depth", "Tape Through-Zero", { { "Mix", "1" }, { "Depth", "1" } }, 128 },
        { "choices by text", {}, { { "Stages", "12" }, { "Type", "Tape Flange" }, { "LFO Shape", "Triangle" }, { "Output", "-6" } }, 64 },
    };

    const auto input = testSignal (48000);
    const formats::ScratchDir dir;
    const auto inFile = dir.getChildFile ("in.f32");
    inFile.replaceWithData (input.data(), input.size() * sizeof (float));

    for (const auto& c : cases)
    {
        // Rendered once for each case and then held against both formats, so the two bundles must
        // also agree with each other.
        const auto expected = processInProcess (input, c.program, c.sets, c.block);

        for (const auto& bundle : bundles())
        {
            SCOPED_TRACE (juce::String (bundle.format) + ": " + c.what);
            const auto outFile = dir.getChildFile (juce::String ("out-") + bundle.format + ".f32");
            juce::StringArray args { "render", bundle.path, "--in", inFile.getFullPathName(),
                                     "--out", outFile.getFullPathName(), "--block", juce::String (c.block) };
            args.addArray (settingArgs (c.program, c.sets));
            probeOutput (args);

            const auto actual = formats::readFloats (outFile);
            ASSERT_EQ (actual.size(), expected.size());
            size_t mismatches = 0, first = actual.size();
            // The count goes up only on a differing sample, as && stops before it otherwise, so
            // `first` is set once, at the earliest difference. It stays at the size when there is
            // none.
            for (size_t i = 0; i < actual.size(); ++i)
                if (actual[i] != expected[i] && mismatches++ == 0)
                    first = i;
            EXPECT_EQ (mismatches, 0u) << "first differing sample " << first << ": "
                                       << (first < actual.size() ? actual[first] : 0.0f) << " vs "
                                       << (first < actual.size() ? expected[first] : 0.0f);
            // And it is not silence passing for equality.
            float peak = 0.0f;
            for (float v : actual)
                peak = std::max (peak, std::abs (v));
            EXPECT_GT (peak, 0.05f);
        }
    }
}

// A host's bypass switch, through each format's own route to it, passes
// the input through untouched (mono and stereo tracks for the VST3).
TEST (HostedBundles, HostBypassPassesTheInputUnchanged)
{
    const formats::ScratchDir dir;
    for (int channels : { 1, 2 })
    {
        auto input = testSignal (24000);
        // Keeps the left channel by packing it to the front: input[1] takes input[2], input[2]
        // takes input[4]. The read position is never behind the write position, so no sample is
        // lost before it is copied. The cut to half length has to come afterwards.
        if (channels == 1)
            for (size_t i = 0; i < input.size() / 2; ++i)
                input[i] = input[2 * i];
        if (channels == 1)
            input.resize (input.size() / 2);
        const auto inFile = dir.getChildFile ("in.f32");
        inFile.replaceWithData (input.data(), input.size() * sizeof (float));

        for (const auto& bundle : bundles())
        {
            if (channels == 1 && juce::String (bundle.format) == "LV2")
                continue; // an LV2 bundle's ports are fixed: stereo only
            SCOPED_TRACE (juce::String (bundle.format) + ", channels " + juce::String (channels));
            const auto outFile = dir.getChildFile ("bypassed.f32");
            // "Jet" is loaded along with the bypass, so the pass-through is tested with a program
            // other than the one a new instance starts with.
            probeOutput ({ "render", bundle.path, "--in", inFile.getFullPathName(), "--out", outFile.getFullPathName(),
                           "--channels", juce::String (channels), "--program", "Jet", "--bypass" });
            const auto actual = formats::readFloats (outFile);
            ASSERT_EQ (actual.size(), input.size());
            size_t mismatches = 0;
            // Sample i is compared with sample i, bit for bit in effect: a bypass that delayed the
            // signal or scaled it slightly would fail too.
            for (size_t i = 0; i < actual.size(); ++i)
                mismatches += juce::exactlyEqual (actual[i], input[i]) ? 0 : 1;
            EXPECT_EQ (mismatches, 0u);
        }
    }
}

TEST (HostedBundles, StateRoundTripsThroughEachFormat)
{
    struct Case { const char* what; juce::String program; Settings sets; };
    const Case cases[] = {
        { "a program alone", "Resonant Whistle", {} },
        { "a program with edits", "Jet", { { "Rate", "0.3" }, { "Mix", "0.75" }, { "Stages", "8" }, { "LFO Shape", "Sine" } } },
        { "edits alone", {}, { { "Manual", "1234" }, { "Feedback", "-0.5" }, { "Output", "-6" }, { "Type", "Tape Flange" } } },
    };

    // Serves only for its parameters' names, ranges and choices; no settings are applied to it and
    // it processes no audio.
    HalcyraProcessor reference;
    for (const auto& bundle : bundles())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (bundle.format) + ": " + c.what);
            juce::StringArray args { "roundtrip", bundle.path };
            args.addArray (settingArgs (c.program, c.sets));
            const auto out = probeOutput (args);

            const auto source = valuesByName (out, "source");
            const auto restored = valuesByName (out, "restored");
            for (auto* param : reference.getParameters())
            {
                const auto name = param->getName (100);
                ASSERT_EQ (source.count (name), 1u) << name;
                ASSERT_EQ (restored.count (name), 1u) << name;
                // Compares the pair, so both the normalised value and its text must come back, and
                // without any tolerance.
                EXPECT_EQ (restored.at (name), source.at (name)) << name;
            }
            // The edits had reached the saved instance: its normalised values
            // are the plug-in's own mapping (VST3) or the linear one of the
            // LV2 range, choices an index step either way.
            for (const auto& [name, value] : c.sets)
                for (auto* param : reference.getParameters())
                    if (param->getName (100) == name)
                    {
                        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                        const auto& range = ranged->getNormalisableRange();
                        float expected;
                        // Entries are spread evenly from 0 to 1: the third of five has index 2 and
                        // gives 2 / 4 = 0.5.
                        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
                            expected = (float) choice->choices.indexOf (value) / (float) (choice->choices.size() - 1);
                        else if (juce::String (bundle.format) == "VST3")
                            expected = ranged->convertTo0to1 (value.getFloatValue());
                        else
                            expected = (value.getFloatValue() - range.start) / (range.end - range.start);
                        // Without this check the test could pass on edits that never arrived,
                        // since two untouched instances would agree just as well.
                        EXPECT_NEAR (source.at (name).first, expected, 1e-6f) << name;
                    }

            // The whole plug-in state came back, program index included: the
            // restored instance saves exactly what the first one saved.
            const auto states = formats::rows (out, "state");
            // Exactly two lines are needed, one from each instance, before both are indexed below.
            ASSERT_EQ (states.size(), 2u);
            EXPECT_EQ (states[0][2], states[1][2]);

            if (juce::String (bundle.format) == "VST3")
            {
                // Relies on the first line of each tag carrying the program's name in field 2,
                // ahead of the value lines. With no program chosen, "Seventies Sweep" is expected
                // even after edits, so changing a parameter must not change the reported program.
                const auto programs = formats::rows (out, "source");
                EXPECT_EQ (programs.at (0)[2], c.program.isNotEmpty() ? c.program : juce::String ("Seventies Sweep"));
                EXPECT_EQ (formats::rows (out, "restored").at (0)[2], programs.at (0)[2]);
            }
        }
    }
}
