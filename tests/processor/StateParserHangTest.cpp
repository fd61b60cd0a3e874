// A damaged or crafted state must never hang the host: the framework's XML
// reader loops for ever on a processing instruction followed by text inside
// an element, so such blobs are ignored as damaged.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace
{
juce::MemoryBlock blobFor (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

// Restores on another thread and gives up (failing the whole program, since a
// looping thread cannot be stopped) if that does not finish in time.
void restoreWithin (HalcyraProcessor& p, const juce::MemoryBlock& blob, const char* what)
{
    auto done = std::async (std::launch::async, [&] { p.setStateInformation (blob.getData(), (int) blob.getSize()); });
    if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "restoring hangs: " << what;
        std::_Exit (1);
    }
}

float value (HalcyraProcessor& p, const juce::String& id) { return p.parameters.getRawParameterValue (id)->load(); }
} // namespace

TEST (StateParserHang, InstructionsInsideTheDocumentAreRefusedWithoutHanging)
{
    const char* head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    struct Case { const char* what; juce::String body; };
    const Case cases[] = {
        { "instruction then text", "<Halcyra program=\"3\"><?pi x?>t<PARAM id=\"mix\" value=\"0.9\"/></Halcyra>" },
        { "instruction after a broken tag", "<Halcyra program=\"3\"><PARAM id=\"mix\" value=\"0.9\"/<?pi x?>><PARAM id=\"rate\" value=\"2.0\"/></Halcyra>" },
        { "instruction then text, unclosed", "<Halcyra program=\"3\"><?x?>>" },
    };

    for (const auto& c : cases)
    {
        HalcyraProcessor p;
        const float mixBefore = value (p, ids::mix), rateBefore = value (p, ids::rate);
        restoreWithin (p, blobFor (juce::String (head) + c.body), c.what);
        EXPECT_EQ (p.getCurrentProgram(), 0) << c.what;
        EXPECT_EQ (value (p, ids::mix), mixBefore) << c.what;
        EXPECT_EQ (value (p, ids::rate), rateBefore) << c.what;
    }
}

TEST (StateParserHang, CommentsAndTheDeclarationStillRestore)
{
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- saved --> "
                              "<Halcyra program=\"4\"><!--c-->t<PARAM id=\"mix\" value=\"0.25\"/></Halcyra>";
    HalcyraProcessor p;
    restoreWithin (p, blobFor (text), "comments");
    EXPECT_EQ (p.getCurrentProgram(), 4);
    EXPECT_FLOAT_EQ (value (p, ids::mix), 0.25f);
}
