// A saved state is refused by the renderer when the plug-in ignores it (both
// use the one reading of a blob, so hostile blobs that once froze or crashed
// the plug-in are refused by both), and also when it sets no parameter: the
// plug-in takes such a state, but only its program number, and keeps every
// setting as it was, so a render with it would sound like the defaults while
// the state names another program. A renderer user who wants a program asks
// for it with --program.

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

TEST (RenderState, RefusesWhatThePluginIgnoresAndStatesThatSetNoParameter)
{
    struct Case
    {
        const char* label;
        juce::MemoryBlock blob;
        bool pluginTakesIt;
        const char* why; // in the renderer's refusal, or nullptr when the renderer takes it
    };
    const auto nested = [] (int levels)
    {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += "<a>";
        for (int i = 0; i < levels; ++i)
            s += "</a>";
        return s;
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
        { "30,000 levels of elements (210 KB)", blobOf (declaration + R"(<Halcyra program="2">)" + body + nested (30000) + "</Halcyra>"),
          false, "larger than a saved state may be" },
        { "40 levels of elements", blobOf (declaration + R"(<Halcyra program="2">)" + body + nested (39) + "</Halcyra>"),
          false, "nests its elements deeper than a saved state may" },
        { "32 levels of elements", blobOf (declaration + R"(<Halcyra program="2">)" + body + nested (31) + "</Halcyra>"), true, nullptr },
        { "text ending inside a reference", blobOf (declaration + R"(<Halcyra program="2">)" + body + R"(<z v="&#x)"),
          false, "ends inside a reference" },
        { "foreign root", blobOf (declaration + R"(<Other program="2">)" + body + "</Other>"), false, "state of something else" },
        { "bad header", blobOf (declaration + R"(<Halcyra program="2">)" + body + "</Halcyra>", "VC3!"), false, "not a saved state" },
        { "negative length", [] { auto b = blobOf (declaration + "<Halcyra/>"); std::memset (static_cast<char*> (b.getData()) + 4, 0xff, 4); return b; }(),
          false, "length field is -1" },
        { "unparsable text", blobOf (declaration + R"(<Halcyra program="2"><PARAM id=)"), false, "not a readable document" },
        // Taken by the plug-in, program number only; refused by the renderer.
        { "no PARAM children", blobOf (declaration + R"(<Halcyra program="2"/>)"), true, "holds no parameter values" },
        { "PARAM children with no parameter's id", blobOf (declaration + R"(<Halcyra program="2"><PARAM id="Mix" value="0.3"/></Halcyra>)"),
          true, "holds no parameter values" },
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
            EXPECT_NEAR (p.parameters.getRawParameterValue ("mix")->load(), c.why == nullptr ? 0.3f : 0.9f, 1e-6f);
        }

        // The renderer, on the same bytes.
        ASSERT_TRUE (dir["s.state"].replaceWithData (c.blob.getData(), c.blob.getSize()));
        dir["out.wav"].deleteFile();
        const auto run = runRenderer ({ "--state", dir.path ("s.state"), dir.path ("in-none-demo.wav") });
        if (c.why == nullptr)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (c.why)) << run.output;
            EXPECT_EQ (run.output.contains ("; the plug-in would ignore it"), ! c.pluginTakesIt) << run.output;
            if (c.pluginTakesIt)
            {
                EXPECT_TRUE (run.output.contains ("the plug-in would take its program number and leave every setting as it is")) << run.output;
            }
            EXPECT_EQ (run.output.indexOfChar ('\n'), run.output.length() - 1) << run.output;
            EXPECT_FALSE (dir["in-none-demo.wav"].exists());
        }
        dir["in-none-demo.wav"].deleteFile();
    }
}
