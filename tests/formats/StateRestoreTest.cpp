// A saved state restored over a host's own edits, as a validator (pluginval's
// "Plugin state restoration") and a host's undo or project reload do it: what
// the host sees at once and after the next block, through each format.

#include "FormatTestUtils.h"
#include "processor/PluginProcessor.h"

namespace
{
const juce::String pluginUri = "https://halcyra.audio/plugins/halcyra";

// The probe's value rows with the given tag, for the plug-in's own
// parameters (the twelve and Sync; not a format's bypass or program switch):
// name -> normalised value.
std::map<juce::String, float> valuesTagged (const juce::String& out, const juce::String& tag)
{
    static const auto names = []
    {
        HalcyraProcessor reference;
        juce::StringArray result;
        for (auto* param : reference.getParameters())
            result.add (param->getName (100));
        return result;
    }();
    std::map<juce::String, float> values;
    for (const auto& row : formats::rows (out, tag))
        if (row[1] == "value" && names.contains (row[2]))
            values[row[2]] = row[3].getFloatValue();
    return values;
}

juce::String stateTagged (const juce::String& out, const juce::String& tag)
{
    for (const auto& row : formats::rows (out, "state"))
        if (row[1] == tag)
            return row[2];
    return {};
}

// How many parameters read within 1e-5 of the reference (all thirteen must be there).
constexpr int numParameters = 13;
int countMatching (const std::map<juce::String, float>& actual, const std::map<juce::String, float>& reference)
{
    EXPECT_EQ (actual.size(), (size_t) numParameters);
    EXPECT_EQ (reference.size(), (size_t) numParameters);
    int matching = 0;
    for (const auto& [name, value] : reference)
        if (actual.count (name) != 0 && std::abs (actual.at (name) - value) <= 1.0e-5f)
            ++matching;
    return matching;
}

juce::String runProbe (const juce::StringArray& args, bool needsDisplay)
{
    juce::StringArray command;
    if (needsDisplay)
        command.addArray ({ "xvfb-run", "-a" });
    command.add (formats::probe);
    command.addArray (args);
    const auto result = formats::run (command);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

// A state blob of the in-process processor after a program and some edits.
juce::MemoryBlock stateOf (const juce::String& program, const std::vector<std::pair<juce::String, float>>& plainValues,
                           std::map<juce::String, float>& plainOut)
{
    HalcyraProcessor p;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (program.isNotEmpty() && p.getProgramName (i) == program)
            p.setCurrentProgram (i);
    for (const auto& [id, value] : plainValues)
        if (auto* param = p.parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        plainOut[pluginUri + ":" + ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    }
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}
} // namespace

// A restore reaches an LV2 host only through the plug-in's output port on the
// next block: the plug-in reports every parameter then, not only those the
// restore moved. A host that dropped its own unsent edits when it restored
// would otherwise keep showing them for every parameter whose value the
// restore left where the plug-in had it.
TEST (StateRestore, Lv2PluginReportsEveryRestoredValueOnTheNextBlock)
{
    struct Case { const char* what; juce::String program; std::vector<std::pair<juce::String, float>> values; };
    const Case cases[] = {
        { "the state the plug-in already holds", {}, {} },
        { "one value moved", {}, { { ids::mix, 0.2f } } },
        { "a program with edits", "Jet", { { ids::rate, 0.3f }, { ids::stages, 2.0f }, { ids::output, -6.0f } } },
    };

    const formats::ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::map<juce::String, float> expected;
        const auto blob = stateOf (c.program, c.values, expected);
        const auto stateFile = dir.getChildFile ("state.txt");
        ASSERT_TRUE (stateFile.replaceWithText (blob.toBase64Encoding()));

        const auto result = formats::run ({ formats::announceProbe, formats::lv2Bundle, stateFile.getFullPathName() }, true);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        std::map<juce::String, std::vector<float>> reported;
        for (const auto& row : formats::rows (result.output, "set"))
            reported[row[1]].push_back (row[2].getFloatValue());
        EXPECT_EQ (reported.size(), expected.size()) << result.output;
        for (const auto& [uri, value] : expected)
        {
            if (reported.count (uri) == 0 || reported.at (uri).size() != 1)
            {
                ADD_FAILURE() << uri << " not reported once after the restore";
                continue;
            }
            EXPECT_NEAR (reported.at (uri)[0], value, 1.0e-6f * std::max (1.0f, std::abs (value))) << uri;
        }
    }
}

// The validator's steps through the framework's own hosting of the built
// bundles: save, set a random value on every parameter, restore, read back at
// once and after one block; after the host released processing, and after it
// opened and closed the plug-in's window.
TEST (StateRestore, HostEditsAreUndoneByARestore)
{
    struct Variant { const char* what; juce::StringArray args; bool needsDisplay; };
    const Variant variants[] = {
        { "while prepared", {}, false },
        { "after releaseResources", { "--after", "released" }, false },
        { "after the window was opened and closed", { "--after", "editor" }, true },
    };

    for (const auto& variant : variants)
    {
        for (const juce::String format : { "VST3", "LV2" })
        {
            SCOPED_TRACE (format + ", " + variant.what);
            juce::StringArray args { "restore", format == "VST3" ? formats::vst3Bundle : formats::lv2Bundle,
                                     "--program", "Resonant Whistle", "--set", "Mix=0.75", "--random", "29" };
            args.addArray (variant.args);
            const auto out = runProbe (args, variant.needsDisplay);
            const auto saved = valuesTagged (out, "saved");
            const auto edited = valuesTagged (out, "edited");
            ASSERT_EQ (countMatching (edited, saved), 0) << "the random edits must move every parameter";

            if (format == "VST3")
            {
                EXPECT_EQ (countMatching (valuesTagged (out, "atonce"), saved), numParameters);
                EXPECT_EQ (countMatching (valuesTagged (out, "processed"), saved), numParameters);
                EXPECT_EQ (stateTagged (out, "processed"), stateTagged (out, "saved"));
            }
            else
            {
                // The framework's LV2 host (JUCE 8.0.6, also inside pluginval)
                // keeps its own copy of every patch parameter. A restore
                // refreshes that copy from control ports only, so it still
                // reads the edits at once; and the edits, queued for the next
                // block before the restore, are sent to the plug-in after it,
                // which undoes the restore in the plug-in too. When this
                // changes, run pluginval's state restoration on the LV2 again
                // (scripts/pluginval.sh).
                EXPECT_EQ (countMatching (valuesTagged (out, "atonce"), edited), numParameters) << "the host's view after a restore";
                EXPECT_EQ (countMatching (valuesTagged (out, "processed"), saved), 0) << "the host's queued edits";
                EXPECT_NE (stateTagged (out, "processed"), stateTagged (out, "saved"));
            }
        }
    }
}

// The same with the edits delivered to the plug-in before the restore, so
// that the host has nothing on its way: after one block the LV2 host's view
// and the plug-in hold exactly the restored state.
TEST (StateRestore, Lv2HostSeesTheRestoreAfterOneBlock)
{
    for (const juce::String after : { "", "released" })
    {
        SCOPED_TRACE (after.isEmpty() ? "while prepared" : "after releaseResources");
        juce::StringArray args { "restore", formats::lv2Bundle, "--program", "Jet", "--random", "5", "--deliver" };
        if (after.isNotEmpty())
            args.addArray ({ "--after", after });
        const auto out = runProbe (args, false);
        const auto saved = valuesTagged (out, "saved");
        ASSERT_EQ (countMatching (valuesTagged (out, "edited"), saved), 0);
        EXPECT_EQ (countMatching (valuesTagged (out, "processed"), saved), numParameters);
        EXPECT_EQ (stateTagged (out, "processed"), stateTagged (out, "saved"));
    }
}

// A state saved with Sync on comes back exactly through each format, over
// edits that moved every parameter (Sync to another note value or off):
// every value, and the state the plug-in saves again.
TEST (StateRestore, SyncOnRestoresInEachFormat)
{
    for (const auto& [format, bundle] : { std::pair<const char*, juce::String> { "VST3", formats::vst3Bundle }, { "LV2", formats::lv2Bundle } })
    {
        SCOPED_TRACE (format);
        const auto out = runProbe ({ "restore", bundle, "--program", "Jet", "--set", "Sync=1/8 T", "--random", "7", "--deliver" }, false);
        const auto saved = valuesTagged (out, "saved");
        ASSERT_EQ (countMatching (valuesTagged (out, "edited"), saved), 0);
        EXPECT_EQ (countMatching (valuesTagged (out, "processed"), saved), numParameters);
        EXPECT_EQ (stateTagged (out, "processed"), stateTagged (out, "saved"));
        bool syncShown = false;
        for (const auto& row : formats::rows (out, "processed"))
            syncShown = syncShown || (row[1] == "value" && row[2] == "Sync" && row[4] == "1/8 T");
        EXPECT_TRUE (syncShown) << out;
    }
}

// A state may hold any program number, which the processor keeps as it is.
// Restored through the VST3, whose program switch has a step for each of the
// ten programs only, the state's values stay (a number past the last one was
// turned into the last program and loaded over them) and the switch's value
// stays within 0 to 1.
TEST (StateRestore, Vst3KeepsAStatesValuesWhateverItsProgramNumber)
{
    formats::ScratchDir dir;
    std::map<juce::String, float> plain;
    const auto blob = stateOf ({}, { { "depth", 0.33f }, { "spread", 77.0f } }, plain);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);

    for (const char* program : { "9", "10", "1000", "2147483647", "-1", "-2147483648" })
    {
        SCOPED_TRACE (juce::String ("program=") + program);
        xml->setAttribute ("program", program);
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
        const auto file = dir.getChildFile ("state.chunk");
        ASSERT_TRUE (file.replaceWithData (chunk.getData(), chunk.getSize()));

        const auto out = runProbe ({ "load", formats::vst3Bundle, "--chunk", file.getFullPathName() }, false);
        std::map<juce::String, juce::String> texts;
        float programValue = -1.0f;
        for (const auto& row : formats::rows (out, "restored"))
            if (row[1] == "value")
            {
                texts[row[2]] = row[4];
                if (row[2] == "Program")
                    programValue = row[3].getFloatValue();
            }
        EXPECT_EQ (texts["Depth"], juce::String ("33 %")) << out;
        EXPECT_EQ (texts["Spread"], juce::String::fromUTF8 ("77\xc2\xb0")) << out;
        EXPECT_GE (programValue, 0.0f) << out;
        EXPECT_LE (programValue, 1.0f) << out;
    }
}
