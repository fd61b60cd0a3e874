// The saved-state blob of a fresh instance, byte by byte.

#include "StateTestSupport.h"

#include <cstdlib>
#include <regex>

using namespace halcyra_test;

namespace
{
struct ParamLine
{
    std::string id, value;
};

// Splits the single-line document into its root start tag and PARAM elements;
// fails the test when anything else appears.
std::vector<ParamLine> splitParams (const std::string& body)
{
    std::vector<ParamLine> params;
    const std::regex one (R"re(<PARAM id="([^"]*)" value="([^"]*)"/>)re");
    size_t pos = 0;
    std::smatch m;
    while (pos < body.size())
    {
        const std::string rest = body.substr (pos);
        if (! std::regex_search (rest, m, one, std::regex_constants::match_continuous))
        {
            ADD_FAILURE() << "unexpected text at " << pos << ": " << rest;
            break;
        }
        params.push_back ({ m[1].str(), m[2].str() });
        pos += static_cast<size_t> (m.length (0));
    }
    return params;
}

float readFloat (const std::string& text)
{
    char* end = nullptr;
    const double d = std::strtod (text.c_str(), &end);
    EXPECT_EQ (*end, '\0') << "not a plain number: " << text;
    return static_cast<float> (d);
}
} // namespace

TEST (BlobFormat, FreshInstanceHeaderAndTrailer)
{
    HalcyraProcessor p;
    const auto blob = blobOf (p);
    ASSERT_GE (blob.size(), 9u);
    EXPECT_EQ (blob[0], 0x56);
    EXPECT_EQ (blob[1], 0x43);
    EXPECT_EQ (blob[2], 0x32);
    EXPECT_EQ (blob[3], 0x21);
    EXPECT_EQ (getLE32 (blob, 0), 0x21324356u);
    EXPECT_EQ (getLE32 (blob, 4), blob.size() - 9);
    EXPECT_EQ (blob.back(), 0);
    // The text itself holds no zero byte, no line break and no byte-order mark.
    const auto xml = xmlOf (blob);
    EXPECT_EQ (xml.find ('\0'), std::string::npos);
    EXPECT_EQ (xml.find ('\n'), std::string::npos);
    EXPECT_EQ (xml.find ('\r'), std::string::npos);
    EXPECT_NE (xml.rfind ("\xEF\xBB\xBF", 0), 0u);
    std::printf ("[ measured ] fresh blob: %zu bytes\n", blob.size());
}

TEST (BlobFormat, FreshInstanceDocument)
{
    HalcyraProcessor p;
    const auto xml = xmlOf (blobOf (p));
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Halcyra program=\"0\">";
    const std::string tail = "</Halcyra>";
    ASSERT_EQ (xml.rfind (head, 0), 0u) << xml;
    ASSERT_GE (xml.size(), head.size() + tail.size());
    ASSERT_EQ (xml.substr (xml.size() - tail.size()), tail) << xml;

    const auto params = splitParams (xml.substr (head.size(), xml.size() - head.size() - tail.size()));
    ASSERT_EQ (params.size(), 12u) << xml;

    // A fresh tree lists the parameters sorted by id; values in own units.
    // The framework's tree holds each default after its normalise/denormalise
    // trip (Manual 700 becomes 700.00006, one unit in the last place), so the
    // text must read back to exactly what the instance holds, which is the
    // default to within one unit in the last place.
    struct Expected
    {
        const char* id;
        float value;
    };
    const Expected expected[] = {
        { "depth", 0.8f }, { "feedback", 0.45f }, { "manual", 700.0f }, { "mix", 0.5f },
        { "output", 0.0f }, { "rate", 0.55f },    { "shape", 0.0f },    { "spread", 0.0f },
        { "stages", 1.0f }, { "sweep", 0.0f },    { "type", 0.0f },     { "warmth", 0.35f },
    };
    for (size_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ (params[i].id, expected[i].id) << i;
        const float held = valueOf (p, expected[i].id);
        EXPECT_EQ (bitsOf (readFloat (params[i].value)), bitsOf (held)) << params[i].id << " = " << params[i].value;
        EXPECT_LE (std::abs ((long long) bitsOf (held) - (long long) bitsOf (expected[i].value)), 1)
            << params[i].id << " holds " << juce::String (held, 9);
        std::printf ("[ measured ] fresh %s written as \"%s\"\n", params[i].id.c_str(), params[i].value.c_str());
    }
    EXPECT_EQ (params[8].value, "1.0"); // Stages index 1
}

TEST (BlobFormat, WholeNumbersCarryOneDecimal)
{
    // Range ends map through the normalised form exactly, so these values are
    // held as whole numbers.
    struct Case
    {
        const char* id;
        float normalised;
        const char* text;
    };
    const Case cases[] = {
        { "rate", 1.0f, "10.0" },      { "manual", 0.0f, "50.0" },   { "manual", 1.0f, "5000.0" },
        { "spread", 1.0f, "180.0" },   { "output", 0.0f, "-18.0" },  { "output", 1.0f, "6.0" },
        { "depth", 1.0f, "1.0" },      { "mix", 1.0f, "1.0" },       { "warmth", 1.0f, "1.0" },
        { "feedback", 1.0f, nullptr }, { "stages", 1.0f, "3.0" },    { "stages", 2.0f / 3.0f, "2.0" },
        { "type", 1.0f, "1.0" },       { "sweep", 1.0f, "1.0" },     { "shape", 1.0f, "1.0" },
    };
    for (const auto& c : cases)
    {
        HalcyraProcessor p;
        p.parameters.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        const auto xml = xmlOf (blobOf (p));
        if (c.text != nullptr)
        {
            const std::string fragment = "<PARAM id=\"" + std::string (c.id) + "\" value=\"" + c.text + "\"/>";
            EXPECT_NE (xml.find (fragment), std::string::npos) << fragment << " in " << xml;
        }
        else
        {
            // 0.95 is no whole number: written with its digits, reading back exactly.
            EXPECT_NE (xml.find ("<PARAM id=\"feedback\" value=\"0.949999988079071\"/>"), std::string::npos) << xml;
        }
    }
}

TEST (BlobFormat, WritingReplacesTheBlockAndLeavesTheLiveTreeAlone)
{
    HalcyraProcessor p;
    p.setCurrentProgram (3);
    juce::MemoryBlock block;
    block.append ("junk that must go", 17);
    p.getStateInformation (block);
    const auto fresh = blobOf (p);
    ASSERT_EQ (block.getSize(), fresh.size());
    EXPECT_EQ (std::memcmp (block.getData(), fresh.data(), fresh.size()), 0);
    EXPECT_NE (xmlOf (fresh).find ("program=\"3\""), std::string::npos);
    // The program number is added to a copy only.
    EXPECT_FALSE (p.parameters.state.hasProperty ("program"));
}
