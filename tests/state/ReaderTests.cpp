// The XML reading of a saved state: what it refuses before any entity is
// expanded or any external file named, where its bound on markup lies, and
// the values it takes, character for character.

#include "processor/SavedState.h"
#include "StateTestSupport.h"

using namespace halcyra_test;

namespace
{
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

std::string params()
{
    std::string s;
    for (const char* id : kIds)
        s += "<PARAM id=\"" + std::string (id) + "\" value=\"0.5\"/>";
    return s;
}

std::string repeat (const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Ten entities, each ten of the one before: 10^9 "lol" once expanded.
std::string billionLaughs()
{
    std::string dtd = "<!DOCTYPE Halcyra [<!ENTITY e0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        dtd += "<!ENTITY e" + std::to_string (i) + " \"" + repeat ("&e" + std::to_string (i - 1) + ";", 10) + "\">";
    return dtd + "]>";
}
} // namespace

TEST (StateReader, RefusesDeclarationsAndEntitiesAtOnceAndBoundsItsMarkup)
{
    const auto root = "<Halcyra program=\"6\">" + params();
    const auto tags = [&] (int count) // a document with `count` '<' in all
    { return kDecl + root + repeat ("<!---->", count - 15) + "</Halcyra>"; };
    struct Case
    {
        std::string name, text;
        const char* refusal; // a phrase of it, or nullptr when the state is taken
    };
    const std::vector<Case> cases {
        { "entities expanding to 10^9 (billion laughs)", kDecl + billionLaughs() + "<Halcyra program=\"6\" v=\"&e9;\">" + params() + "&e9;</Halcyra>",
          "document type declaration" },
        { "an external entity", kDecl + "<!DOCTYPE Halcyra [<!ENTITY x SYSTEM \"/etc/passwd\">]>" + root + "&x;</Halcyra>",
          "document type declaration" },
        { "an external document type", kDecl + "<!DOCTYPE Halcyra SYSTEM \"/dev/zero\">" + root + "</Halcyra>", "document type declaration" },
        { "a parameter entity", kDecl + "<!DOCTYPE Halcyra [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]>" + root + "&x;</Halcyra>",
          "document type declaration" },
        { "an entity never declared, in text", kDecl + root + "&x;</Halcyra>", "an entity that it does not define" },
        { "an entity never declared, in a value", kDecl + root + "<Extra v=\"&x;\"/></Halcyra>", "an entity that it does not define" },
        { "XML's own entity in capitals", kDecl + root + "<Extra v=\"&AMP;\"/></Halcyra>", "an entity that it does not define" },
        { "a character number written with a capital X", kDecl + root + "<Extra v=\"&#X41;\"/></Halcyra>", "begins no complete reference" },
        // The reading stops at the limit: what follows is never read.
        { "33 levels, then text that is no XML", kDecl + root + repeat ("<a>", 32) + "<<&&]]>", "deeper than a saved state may" },
        { "513 '<', the bound on markup", tags (513), nullptr },
        { "514 '<'", tags (514), "more elements than a saved state may hold (over 513 tags)" },
    };

    const auto ids = HalcyraProcessor().parameterIds();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_LE (c.text.size(), savedState::limits::textBytes);
        const auto blob = wrapXml (c.text);
        savedState::Reading reading;
        double fastest = 1e9;
        for (int run = 0; run < 3; ++run)
            fastest = std::min (fastest, cpuMillisecondsOf ([&] { reading = savedState::read (blob.data(), blob.size(), ids); }));
        std::printf ("[ measured ] %-50s read in %.3f ms (%s)\n", c.name.c_str(), fastest, reading.usable() ? "taken" : "refused");
        EXPECT_LT (fastest, 5.0);
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (reading.usable()) << reading.problem;
            continue;
        }
        EXPECT_FALSE (reading.usable());
        EXPECT_TRUE (reading.problem.contains (c.refusal)) << reading.problem;

        // The plug-in ignores it as a whole.
        HalcyraProcessor p;
        p.setCurrentProgram (3);
        const auto before = Observable::of (p);
        restore (p, blob);
        EXPECT_TRUE (Observable::of (p) == before);
    }
}

// A value the plug-in does not know is kept and written again with every
// save: read here as XML defines it, and back the same after a save and a
// restore elsewhere, whatever characters it holds and however they are
// written.
TEST (StateReader, KeepsWhatItTakesCharacterForCharacter)
{
    struct Case
    {
        std::string name;
        std::string inside;    // after the PARAMs
        std::string tag, attribute;
        juce::String expected; // the attribute's value as read and as kept
        std::string declaration = kDecl;
    };
    const auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s); };
    const std::vector<Case> cases {
        { "XML's five entities and character numbers", "<Extra v=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;\"/>", "Extra", "v",
          utf8 ("&<>\"'AB\xf0\x9f\x98\x80") },
        { "tab, line feed and CR as the writer writes them", "<Extra v=\"a&#9;b&#10;c&#13;d\"/>", "Extra", "v", "a\tb\nc\rd" },
        // XML reads white space written as it is in a value as spaces (a CR
        // and line feed together as one).
        { "tab, line feed and CR written as they are", "<Extra v=\"a\tb\nc\rd\r\ne\"/>", "Extra", "v", "a b c d e" },
        { "UTF-8 beyond ASCII", "<Extra v=\"\xc3\xa9\xf0\x9f\x98\x80\"/>", "Extra", "v", utf8 ("\xc3\xa9\xf0\x9f\x98\x80") },
        { "'>', an apostrophe and spaces around", "<Extra v='  >\"&apos;  '/>", "Extra", "v", "  >\"'  " },
        { "names beyond ASCII", "<\xc3\xa9t\xc3\xa9 \xc3\xbc=\"1\"/>", "\xc3\xa9t\xc3\xa9", "\xc3\xbc", "1" },
        { "names with a colon, no namespaces", "<a:b xmlns:a=\"u\" a:c=\"2\"/>", "a:b", "a:c", "2" },
        { "the text is UTF-8 whatever the declaration says", "<Extra v=\"\xc3\xa9\"/>", "Extra", "v", utf8 ("\xc3\xa9"),
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" },
        { "a declaration of UTF-16", "<Extra v=\"\xc3\xa9\"/>", "Extra", "v", utf8 ("\xc3\xa9"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" },
    };

    const auto ids = HalcyraProcessor().parameterIds();
    const auto valueIn = [&] (const void* data, size_t size, const Case& c) -> juce::String
    {
        const auto reading = savedState::read (data, size, ids);
        EXPECT_TRUE (reading.usable()) << reading.problem;
        if (! reading.usable())
            return "(refused)";
        auto* element = reading.document->getChildByName (juce::String::fromUTF8 (c.tag.c_str()));
        if (element == nullptr)
            return "(no element)";
        return element->getStringAttribute (juce::String::fromUTF8 (c.attribute.c_str()), "(no attribute)");
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto blob = wrapXml (c.declaration + "<Halcyra program=\"6\">" + params() + c.inside + "</Halcyra>");
        EXPECT_EQ (valueIn (blob.data(), blob.size(), c).toStdString(), c.expected.toStdString());

        HalcyraProcessor p;
        restore (p, blob);
        EXPECT_EQ (p.getCurrentProgram(), 6);
        const auto saved = blobOf (p);
        EXPECT_EQ (valueIn (saved.data(), saved.size(), c).toStdString(), c.expected.toStdString()) << xmlOf (saved);

        HalcyraProcessor again;
        restore (again, saved);
        EXPECT_EQ (blobOf (again), saved);
    }
}
