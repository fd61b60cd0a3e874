// A saved state is refused by the renderer exactly when the plug-in ignores
// it: both use the one reading of a blob, and hostile blobs that once froze
// the plug-in are refused by both.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
juce::MemoryBlock blobOf (const std::string& text, const char* magic = "VC2!")
{
    juce::MemoryBlock blob;
    blob.append (magic, 4);
    const auto le = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (text.size()));
    blob.append (&le, 4);
    blob.append (text.data(), text.size());
    blob.append ("\0", 1);
    return blob;
}

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
const std::string body = R"(<PARAM id="mix" value="0.3"/><PARAM id="rate" value="2.5"/>)";

// The processor's whole observable state: its blob and its program.
std::pair<juce::MemoryBlock, int> observe (HalcyraProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return { b, p.getCurrentProgram() };
}
} // namespace

TEST (RenderState, RefusesExactlyWhatThePluginIgnores)
{
    struct Case
    {
        const char* label;
        juce::MemoryBlock blob;
        bool pluginTakesIt;
        const char* why; // in the renderer's refusal
    };
    const std::vector<Case> cases = {
        { "a state as the plug-in writes it", blobOf (declaration + R"(<Halcyra program="2">)" + body + "</Halcyra>"), true, nullptr },
        { "root tag in another letter case", blobOf (declaration + R"(<HALCYRA program="2">)" + body + "</HALCYRA>"), true, nullptr },
        { "document type line", blobOf (declaration + R"(<!DOCTYPE Halcyra [<!ENTITY e "&e;">]><Halcyra program="2">)" + body + "</Halcyra>"),
          false, "document type declaration" },
        { "processing instruction inside elements", blobOf (declaration + R"(<Halcyra program="2"><?x?>t)" + body + "</Halcyra>"),
          false, "processing instruction" },
        { "overlong UTF-8 '<' before '?'", blobOf (declaration + "<Halcyra program=\"2\">\xC0\xBC?x?>t" + body + "</Halcyra>"),
          false, "not valid UTF-8" },
        { "overlong UTF-8 '<' before '!DOCTYPE'", blobOf (declaration + "\xC0\xBC!DOCTYPE Halcyra><Halcyra program=\"2\">" + body + "</Halcyra>"),
          false, "not valid UTF-8" },
        { "foreign root", blobOf (declaration + R"(<Other program="2">)" + body + "</Other>"), false, "state of something else" },
        { "bad header", blobOf (declaration + R"(<Halcyra program="2">)" + body + "</Halcyra>", "VC3!"), false, "not a saved state" },
        { "negative length", [] { auto b = blobOf (declaration + "<Halcyra/>"); std::memset (static_cast<char*> (b.getData()) + 4, 0xff, 4); return b; }(),
          false, "length field is -1" },
        { "unparsable text", blobOf (declaration + R"(<Halcyra program="2"><PARAM id=)"), false, "not a readable document" },
    };

    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // The plug-in, moved away from its defaults first so that a restore shows.
        HalcyraProcessor p;
        p.setCurrentProgram (5);
        setParam (p, "mix", 0.9f);
        const auto before = observe (p);
        p.setStateInformation (c.blob.getData(), static_cast<int> (c.blob.getSize()));
        const auto after = observe (p);
        const bool taken = ! (before.first == after.first) || before.second != after.second;
        EXPECT_EQ (taken, c.pluginTakesIt);
        if (c.pluginTakesIt)
        {
            EXPECT_EQ (p.getCurrentProgram(), 2);
            EXPECT_NEAR (p.parameters.getRawParameterValue ("mix")->load(), 0.3f, 1e-6f);
        }

        // The renderer, on the same bytes.
        ASSERT_TRUE (dir["s.state"].replaceWithData (c.blob.getData(), c.blob.getSize()));
        dir["out.wav"].deleteFile();
        const auto run = runRenderer ({ "--state", dir.path ("s.state"), dir.path ("in-none-demo.wav") });
        if (c.pluginTakesIt)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (c.why)) << run.output;
            EXPECT_TRUE (run.output.contains ("; the plug-in would ignore it")) << run.output;
            EXPECT_EQ (run.output.indexOfChar ('\n'), run.output.length() - 1) << run.output;
            EXPECT_FALSE (dir["in-none-demo.wav"].exists());
        }
        dir["in-none-demo.wav"].deleteFile();
    }
}
