// The built LV2 bundle through a bare host's calls (Lv2LifecycleProbe.cpp):
// what deactivate and activate leave of an instance's sound and settings, and
// what a restore reports for a state the plug-in refuses.

#include "FormatTestUtils.h"
#include "processor/PluginProcessor.h"

#include <lv2/state/state.h>

#include <random>

namespace
{
juce::String runLifecycle (const juce::StringArray& steps)
{
    juce::StringArray command { formats::lifecycleProbe, formats::lv2Bundle };
    command.addArray (steps);
    const auto result = formats::run (command, true);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

// The values of one kind of the probe's rows, in order.
juce::StringArray column (const juce::String& out, const juce::String& tag)
{
    juce::StringArray values;
    for (const auto& row : formats::rows (out, tag))
        values.add (row[1]);
    return values;
}

// A saved state as the plug-in writes it: its program number and each
// parameter's value, by id (empty when the text does not decode).
struct Decoded
{
    int program = -1;
    std::map<juce::String, double> values;
};

Decoded decode (const juce::String& text)
{
    Decoded decoded;
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text))
        return decoded;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr)
        return decoded;
    decoded.program = xml->getIntAttribute ("program", -1);
    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        decoded.values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return decoded;
}

// The base-64 text of a state of the in-process processor: a program, then edits.
juce::String stateText (const juce::String& program, const std::vector<std::pair<juce::String, float>>& plainValues)
{
    HalcyraProcessor p;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == program)
            p.setCurrentProgram (i);
    for (const auto& [id, value] : plainValues)
        if (auto* param = p.parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob.toBase64Encoding();
}

int programIndex (const juce::String& name)
{
    HalcyraProcessor p;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == name)
            return i;
    ADD_FAILURE() << "no program " << name;
    return 0;
}
} // namespace

// A host that deactivates and re-activates an instance (Ardour does when the
// user switches a plug-in off and on) gets an instance without the history:
// silence in gives silence out from the first frame, where the delay lines
// and feedback loops would otherwise replay the sound from before. The
// settings and the program stay, and so does the host's `enabled` port: held
// at bypass over the re-activation, the input passes unchanged from the first
// frame, without a fade from the sound before.
TEST (Lv2Lifecycle, ActivateStartsWithoutTheSoundBeforeIt)
{
    struct Case { const char* what; juce::String program; std::vector<std::pair<juce::String, float>> edits; int type; };
    const Case cases[] = {
        { "Jet (Tape Flange)", "Jet", {}, 1 },
        { "Tape Through-Zero (Tape Flange)", "Tape Through-Zero", {}, 1 },
        { "Phaser, twelve stages at -95 % feedback", "Seventies Sweep", { { ids::feedback, -0.95f }, { ids::stages, 3.0f } }, 0 },
    };

    const formats::ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto settings = dir.getChildFile ("settings.txt");
        ASSERT_TRUE (settings.replaceWithText (stateText (c.program, c.edits)));
        const juce::StringArray before { "state", settings.getFullPathName(), "store", "noise", "48000" };

        // Without a re-activation the setting still sounds in the 10 ms after
        // its input fell silent: what the re-activated instance must not play.
        auto steps = before;
        steps.addArray ({ "silence", "480" });
        const auto ringing = column (runLifecycle (steps), "silence");
        ASSERT_EQ (ringing.size(), 1);
        ASSERT_GT (ringing[0].getDoubleValue(), 0.01) << "the setting must ring for this case to test anything";

        steps = before;
        steps.addArray ({ "cycle", "silence", "480", "store" });
        const auto out = runLifecycle (steps);
        ASSERT_EQ (column (out, "restore").joinIntoString (" "), "0");
        const auto silence = column (out, "silence");
        ASSERT_EQ (silence.size(), 1);
        EXPECT_EQ (silence[0], "0") << "the peak of the first 10 ms after activate, silence in (without it "
                                    << ringing[0] << ")";

        const auto saves = column (out, "store");
        ASSERT_EQ (saves.size(), 2);
        EXPECT_EQ (saves[1], saves[0]) << "the settings changed over the re-activation";
        const auto saved = decode (saves[1]);
        EXPECT_EQ (saved.program, programIndex (c.program));
        ASSERT_EQ (saved.values.count ("type"), 1u);
        EXPECT_EQ (saved.values.at ("type"), c.type);
    }

    SCOPED_TRACE ("bypassed over the re-activation");
    const auto out = runLifecycle ({ "program", juce::String (programIndex ("Jet")), "noise", "48000",
                                     "enabled", "0", "cycle", "noise", "480" });
    const auto differences = column (out, "noise");
    ASSERT_EQ (differences.size(), 2);
    EXPECT_EQ (differences[1], "0") << "the largest |output - input| in the first 10 ms after activate";
}

// A restore the plug-in ignores as a whole is reported to the host as failed
// (LV2_STATE_ERR_UNKNOWN), and the plug-in keeps the settings it had; a real
// save restores with success.
TEST (Lv2Lifecycle, RefusedStateIsReportedAsAFailure)
{
    const auto held = stateText ("Resonant Whistle", { { ids::mix, 0.75f } });
    const auto save = stateText ("Jet", { { ids::rate, 0.3f }, { ids::stages, 2.0f } });

    // The real save's document cut in half under a header that announces
    // exactly the bytes that follow.
    const auto brokenXml = []
    {
        HalcyraProcessor p;
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
        const auto cut = text.substring (0, text.length() / 2);
        juce::MemoryBlock broken;
        {
            juce::MemoryOutputStream stream (broken, false);
            stream.writeInt (0x21324356); // the framework's mark of an XML state
            stream.writeInt (static_cast<int> (cut.getNumBytesAsUTF8()));
            stream.writeString (cut);     // the text and its null
        }
        return broken.toBase64Encoding();
    }();
    const auto randomBytes = []
    {
        std::mt19937 random (17);
        juce::MemoryBlock block (600);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = static_cast<char> (random());
        return block.toBase64Encoding();
    }();

    struct Case { const char* what; juce::String text; int status; };
    const Case cases[] = {
        { "text that is not base 64", "this is not a Halcyra state", LV2_STATE_ERR_UNKNOWN },
        { "random bytes", randomBytes, LV2_STATE_ERR_UNKNOWN },
        { "a valid header over broken XML", brokenXml, LV2_STATE_ERR_UNKNOWN },
        { "a real save cut short", save.substring (0, save.length() / 2), LV2_STATE_ERR_UNKNOWN },
        { "an empty string", "", LV2_STATE_ERR_UNKNOWN },
        { "a real save", save, LV2_STATE_SUCCESS },
    };

    const formats::ScratchDir dir;
    const auto heldFile = dir.getChildFile ("held.txt");
    ASSERT_TRUE (heldFile.replaceWithText (held));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto offered = dir.getChildFile ("offered.txt");
        ASSERT_TRUE (offered.replaceWithText (c.text));
        const auto out = runLifecycle ({ "state", heldFile.getFullPathName(), "store",
                                         "state", offered.getFullPathName(), "store" });
        const auto statuses = column (out, "restore");
        const auto saves = column (out, "store");
        ASSERT_EQ (statuses.size(), 2);
        ASSERT_EQ (saves.size(), 2);
        ASSERT_EQ (statuses[0], "0") << "the held state";
        EXPECT_EQ (statuses[1], juce::String (c.status)) << "the status of the restore";

        const auto expected = decode (c.status == LV2_STATE_SUCCESS ? save : held);
        const auto after = decode (saves[1]);
        ASSERT_EQ (expected.values.size(), 12u);
        EXPECT_EQ (after.program, expected.program);
        EXPECT_EQ (after.values, expected.values);
        if (c.status != LV2_STATE_SUCCESS)
            EXPECT_EQ (saves[1], saves[0]) << "the refused state changed the plug-in's save";
    }
}

// A value the host sets with patch:Set takes effect in its block without the
// parameter's listeners (they take locks); they are called before the next
// save or restore. So a save holds the host's value, and a restore of the
// value the parameter tree last heard of (which it would take for no change)
// still puts it back.
TEST (Lv2Lifecycle, HostValuesReachSavesAndRestores)
{
    formats::ScratchDir dir;
    const auto held = dir.getChildFile ("held.txt");
    ASSERT_TRUE (held.replaceWithText (stateText ("Seventies Sweep", { { "feedback", 0.45f } })));

    const auto out = runLifecycle ({ "state", held.getFullPathName(), "store",
                                     "set", "feedback=-0.6", "store",
                                     "set", "feedback=0.2", "state", held.getFullPathName(), "store" });
    const auto saves = column (out, "store");
    ASSERT_EQ (saves.size(), 3) << out;
    EXPECT_NEAR (decode (saves[0]).values["feedback"], 0.45, 1.0e-6);
    EXPECT_NEAR (decode (saves[1]).values["feedback"], -0.6, 1.0e-6) << "the host's value saved";
    EXPECT_EQ (saves[2], saves[0]) << "the restore put the held value back over the host's";
}

// A patch:Set carrying NaN or an infinity changes nothing: the next save holds
// the values from before and the audio after it is bit for bit that of a run
// with a plain block of silence in its place. A finite value, for contrast,
// changes both, so the comparison can tell.
TEST (Lv2Lifecycle, NonFiniteHostValuesChangeNothing)
{
    formats::ScratchDir dir;
    const auto held = dir.getChildFile ("held.txt");
    // Every choice away from its first and last index where it has more than two.
    ASSERT_TRUE (held.replaceWithText (stateText ("Seventies Sweep", { { ids::feedback, 0.45f }, { ids::stages, 2.0f } })));
    const auto runWith = [&] (const juce::StringArray& middle)
    {
        juce::StringArray steps { "state", held.getFullPathName(), "store", "noise", "4800" };
        steps.addArray (middle);
        steps.addArray ({ "noise", "24000", "store" });
        return runLifecycle (steps);
    };
    const auto undisturbed = runWith ({ "silence", "256" });
    const auto noiseBefore = formats::rows (undisturbed, "noise");
    const auto savesBefore = column (undisturbed, "store");
    ASSERT_EQ (noiseBefore.size(), 2) << undisturbed;
    ASSERT_EQ (savesBefore.size(), 2) << undisturbed;
    ASSERT_EQ (savesBefore[1], savesBefore[0]);
    ASSERT_GT (noiseBefore[1][1].getDoubleValue(), 0.05) << "the setting must change the sound";

    const juce::String fields[] = { ids::rate,   ids::depth,  ids::manual, ids::feedback, ids::spread, ids::mix,
                                    ids::warmth, ids::output, ids::stages, ids::type,     ids::sweep,  ids::shape };
    struct Case { juce::String id, value; bool changes; };
    std::vector<Case> cases;
    for (const auto& id : fields)
        for (const char* value : { "nan", "inf", "-inf" })
            cases.push_back ({ id, value, false });
    cases.push_back ({ ids::feedback, "-0.6", true });
    cases.push_back ({ ids::stages, "3", true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + "=" + c.value);
        const auto out = runWith ({ "set", c.id + "=" + c.value });
        const auto noise = formats::rows (out, "noise");
        const auto saves = column (out, "store");
        ASSERT_EQ (noise.size(), 2) << out;
        ASSERT_EQ (saves.size(), 2) << out;
        EXPECT_EQ (noise[0], noiseBefore[0]) << "before the patch:Set";
        if (c.changes)
        {
            EXPECT_NE (noise[1][2], noiseBefore[1][2]) << "the audio after a real change";
            EXPECT_NE (saves[1], savesBefore[1]) << "the save after a real change";
        }
        else
        {
            EXPECT_EQ (noise[1], noiseBefore[1]) << "the audio after the patch:Set (difference, hash)";
            EXPECT_EQ (saves[1], savesBefore[1]) << "the save after the patch:Set";
        }
    }
}
