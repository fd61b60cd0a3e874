// What a saved state may hold: hostile structures are refused before the
// framework's XML reader sees them (or read quickly when within the limits),
// nothing the reader would nest deeply reaches it, and every state taken
// saves quickly and restores again.

#include "processor/SavedState.h"
#include "StateTestSupport.h"

#include <pthread.h>

#include <algorithm>
#include <clocale>
#include <functional>

using namespace halcyra_test;

namespace
{
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

std::string paramXml (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::string repeat (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The twelve values of program 6, layout order, as a document's PARAMs.
const std::array<std::string, 12> kValues { "0.25", "0.85", "800", "-0.8", "0", "0.5", "0.4", "-2", "3", "0", "0", "1" };

std::string params()
{
    std::string s;
    for (size_t i = 0; i < kIds.size(); ++i)
        s += paramXml (kIds[i], kValues[i]);
    return s;
}

// A document with program 6 and its twelve values, plus `extraAttributes` on
// the root and `inside` after the PARAMs.
std::string document (const std::string& inside, const std::string& extraAttributes = {})
{
    return kDecl + "<Halcyra program=\"6\"" + extraAttributes + ">" + params() + inside + "</Halcyra>";
}

std::string attributes (int n, const std::string& value = "x")
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " a" + std::to_string (i) + "=\"" + value + "\"";
    return s;
}

juce::StringArray parameterIds()
{
    return HalcyraProcessor().parameterIds();
}

// A processor moved away from its defaults and from program 6.
void makeNonDefault (HalcyraProcessor& p)
{
    p.setCurrentProgram (2);
    setValue (p, "rate", 2.5f);
    setValue (p, "mix", 0.9f);
}

// Runs f on a thread with a stack of the given size, as small as some hosts
// give the threads they restore states on.
void onSmallStack (size_t bytes, const std::function<void()>& f)
{
    pthread_attr_t attributes;
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, bytes), 0);
    pthread_t thread;
    auto body = f;
    ASSERT_EQ (pthread_create (&thread, &attributes, [] (void* arg) -> void* { (*static_cast<std::function<void()>*> (arg))(); return nullptr; }, &body), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

struct Shape
{
    std::string name;
    std::string text;
    const char* refusal; // a phrase of the refusal, or nullptr when the state is taken
    int program = 6;     // when taken: the program it sets
    bool hasParams = true;
};

std::vector<Shape> hostileShapes()
{
    std::vector<Shape> shapes;
    const auto add = [&] (std::string name, std::string text, const char* refusal, int program = 6, bool hasParams = true)
    { shapes.push_back ({ std::move (name), std::move (text), refusal, program, hasParams }); };
    const auto open = kDecl + "<Halcyra program=\"6\">" + params();

    // Nesting.
    add ("100,000 levels (700 KB)", document (repeat ("<a>", 100000) + repeat ("</a>", 100000)), "larger than a saved state may be");
    add ("200 levels in 1.4 KB", document (repeat ("<a>", 200) + repeat ("</a>", 200)), "deeper than a saved state may");
    add ("33 levels", document (repeat ("<a>", 32) + repeat ("</a>", 32)), "deeper than a saved state may");
    add ("32 levels, the limit", document (repeat ("<a k=\"v\">", 31) + repeat ("</a>", 31)), nullptr);
    add ("33 levels, all ended by one cut-off end tag", open + repeat ("<a>", 32) + "</", "deeper than a saved state may");

    // Attributes and elements, up to and beyond their limits.
    constexpr int maxAttributes = savedState::limits::attributes, maxElements = savedState::limits::elements;
    const auto number = [] (int n) { return juce::String (n).toStdString(); };
    add ("40,000 attributes on the root (760 KB)", document ({}, attributes (40000)), "larger than a saved state may be");
    add (number (maxAttributes + 1) + " attributes", document ({}, attributes (maxAttributes + 1 - 25)), "has more attributes than a saved state may hold");
    add (number (maxAttributes) + " attributes on the root, the limit", document ({}, attributes (maxAttributes - 25)), nullptr);
    add (number (maxAttributes) + " attributes without the program and the PARAMs", kDecl + "<Halcyra" + attributes (maxAttributes - 25) + "/>",
         nullptr, 0, false);
    add (number (maxAttributes) + " attributes read, but more once written (the PARAMs added)",
         kDecl + "<Halcyra program=\"6\"" + attributes (maxAttributes - 1) + "/>", "would hold more attributes than a saved state may once saved");

    static const auto tagsRefusal = "more elements than a saved state may hold (over " + number (2 * maxElements + 1) + " tags)";
    add ("200,000 sibling elements (800 KB)", document (repeat ("<a/>", 200000)), "larger than a saved state may be");
    add (number (2 * maxElements + 50) + " sibling elements", document (repeat ("<a/>", 2 * maxElements + 50)), tagsRefusal.c_str());
    const int manySiblings = (static_cast<int> (savedState::limits::textBytes) - 600) / 4;
    add (number (manySiblings) + " sibling elements in " + number (static_cast<int> (savedState::limits::textBytes) / 1024) + " KB",
         document (repeat ("<a/>", manySiblings)), tagsRefusal.c_str());
    add (number (maxElements + 1) + " elements", document (repeat ("<a/>", maxElements + 1 - 13)), "would hold more elements than a saved state may once saved");
    add (number (maxElements) + " elements, the limit", document (repeat ("<a/>", maxElements - 13)), nullptr);
    add (number (maxElements) + " elements without PARAMs, the limit",
         kDecl + "<Halcyra program=\"6\">" + repeat ("<a/>", maxElements - 13) + "</Halcyra>", nullptr, 6, false);
    add (number (maxElements) + " elements read, but more once written (the PARAMs added)",
         kDecl + "<Halcyra program=\"6\">" + repeat ("<a/>", maxElements - 1) + "</Halcyra>", "would hold more elements than a saved state may once saved");

    // Size, as read and as written.
    constexpr int maxBytes = static_cast<int> (savedState::limits::textBytes);
    const auto kilobytes = [] (int n) { return juce::String (n / 1024.0, 1).toStdString() + " KB"; };
    add ("one attribute value of 4 MB", document ({}, " big=\"" + std::string (4 << 20, 'x') + "\""), "larger than a saved state may be");
    add ("one attribute value of " + kilobytes (maxBytes - 2000), document ({}, " big=\"" + std::string (maxBytes - 2000, 'x') + "\""), nullptr);
    add ("'&lt;' filling one value to " + kilobytes (maxBytes - 1000), document ({}, " v=\"" + repeat ("&lt;", (maxBytes - 1000) / 4) + "\""), nullptr);
    add ("'&#233;' filling one value to " + kilobytes (maxBytes - 1000), document ({}, " v=\"" + repeat ("&#233;", (maxBytes - 1000) / 6) + "\""), nullptr);
    add ("quotes in one value, " + kilobytes (maxBytes / 2) + " read, six times that written", document ({}, " big='" + std::string (maxBytes / 2, '"') + "'"),
         "would be written larger than");
    add ("'>' in one value, " + kilobytes (maxBytes / 4 + 500) + " read, four times that written",
         document ({}, " v=\"" + std::string (maxBytes / 4 + 500, '>') + "\""), "would be written larger than");
    // A value that brings the state, as a save would write it at the largest,
    // to the limit exactly, and one byte over.
    const auto withValue = [] (size_t n) { return document ({}, " big=\"" + std::string (n, 'x') + "\""); };
    const auto largest = [] (const std::string& text) { return largestWritten (*juce::parseXML (juce::String (text))).bytes; };
    const auto atLimit = 1000 + (static_cast<size_t> (maxBytes) - largest (withValue (1000)));
    add ("a value filling the state, as written at its largest, to " + kilobytes (maxBytes), withValue (atLimit), nullptr);
    add ("a value filling the state, as written at its largest, to " + kilobytes (maxBytes) + " and one byte", withValue (atLimit + 1),
         "would be written larger than");
    add ("a state padded with spaces to " + kilobytes (maxBytes), document (std::string (maxBytes - document ({}).size(), ' ')), nullptr);
    add ("a state padded with spaces to " + kilobytes (maxBytes) + " and one byte", document (std::string (maxBytes + 1 - document ({}).size(), ' ')),
         "larger than a saved state may be");

    // References cut off by the end of the text, and '&' that begins none.
    add ("ending in <z v=\"&#x", open + "<z v=\"&#x", "ends inside a reference");
    add ("ending in <z v=\"&#x41", open + "<z v=\"&#x41", "ends inside a reference");
    add ("ending in <z v=\"&#", open + "<z v=\"&#", "ends inside a reference");
    add ("ending in text &#x", open + "&#x", "ends inside a reference");
    add ("ending in &amp", open + "&amp", "ends inside a reference");
    add ("ending in &", open + "&", "ends inside a reference");
    add ("an entity name holding markup", document ("&<a b=\"&#x;"), "begins no complete reference");
    add ("a bare '&' in a value", document ({}, " v=\"a & b\""), "begins no complete reference");
    add ("'&#x;' without digits", document ({}, " v=\"&#x;\""), "begins no complete reference");
    add ("complete references", document ("<r v=\"&#x41;&#66;&amp;&lt;&gt;&quot;&apos;\"/>"), nullptr);

    // Binary attributes, whose stated size the framework allocates, and two
    // attributes of one name.
    add ("a binary attribute stating -1 bytes", document ({}, " base64:b=\"-1.\""), "binary form");
    add ("a binary attribute stating 100 MB", document ({}, " base64:b=\"100000000.\""), "binary form");
    add ("two attributes of one name", document ("<PARAM id=\"rate\" id=\"x\" value=\"1\"/>"), "two attributes named");
    return shapes;
}
} // namespace

// Each shape is refused as a whole, exactly as a damaged blob is, or taken;
// both within a few milliseconds, and so is every save after a restore, which
// then restores again into another instance.
TEST (StateLimits, HostileStructuresAreRefusedOrReadQuickly)
{
    const auto ids = parameterIds();
    for (const auto& shape : hostileShapes())
    {
        SCOPED_TRACE (shape.name);
        const auto blob = wrapXml (shape.text);

        const auto reading = savedState::read (blob.data(), blob.size(), ids);
        if (shape.refusal != nullptr)
        {
            EXPECT_FALSE (reading.usable());
            EXPECT_TRUE (reading.problem.contains (shape.refusal)) << reading.problem;
        }
        else
        {
            EXPECT_TRUE (reading.usable()) << reading.problem;
        }

        // The fastest of three restores, each into an instance of its own.
        double restoreMs = 1e9;
        for (int run = 0; run < 3; ++run)
        {
            HalcyraProcessor p;
            makeNonDefault (p);
            const auto before = Observable::of (p);
            AnnouncementCounter counter (p);
            {
                Watchdog limit (20.0, "restoring " + shape.name);
                restoreMs = std::min (restoreMs, cpuMillisecondsOf ([&] { restore (p, blob); }));
            }
            if (shape.refusal != nullptr)
            {
                EXPECT_TRUE (Observable::of (p) == before);
                EXPECT_EQ (counter.total(), 0);
                continue;
            }
            EXPECT_EQ (p.getCurrentProgram(), shape.program);
            EXPECT_FLOAT_EQ (valueOf (p, "rate"), shape.hasParams ? 0.25f : 2.5f);

            // Saving, the fastest of three, and the saved state in a fresh instance.
            double saveMs = 1e9;
            juce::MemoryBlock saved;
            for (int save = 0; save < 3; ++save)
            {
                Watchdog limit (20.0, "saving after " + shape.name);
                saveMs = std::min (saveMs, cpuMillisecondsOf ([&] { p.getStateInformation (saved); }));
            }
            EXPECT_LT (saveMs, 10.0);
            if (run == 0)
                std::printf ("[ measured ] %-66s save %.3f ms\n", shape.name.c_str(), saveMs);

            const auto savedBytes = std::vector<std::uint8_t> (static_cast<const std::uint8_t*> (saved.getData()),
                                                               static_cast<const std::uint8_t*> (saved.getData()) + saved.getSize());
            EXPECT_TRUE (savedState::read (saved.getData(), saved.getSize(), ids).usable());
            HalcyraProcessor again;
            restore (again, savedBytes);
            EXPECT_EQ (again.getCurrentProgram(), shape.program);
            EXPECT_EQ (blobOf (again), savedBytes);
        }
        EXPECT_LT (restoreMs, 10.0);
        std::printf ("[ measured ] %-66s restore %.3f ms (%s)\n", shape.name.c_str(), restoreMs,
                     shape.refusal != nullptr ? "refused" : "taken");
    }
}

// What the framework's reader nests deeply never reaches it, however the
// nesting is written: each document nests 150 to 500 levels in the
// reader's eyes (as many as the size and the count of tags let through), and
// is read on a 32 KB stack, which the reader's recursion through that many
// levels overflows. The ways of writing it include markup that a scanner
// blind to the reader's rules would count wrongly: end tags in attribute
// values, comments and CDATA, quotes where the reader reads none, names
// that are names only in the host's locale. The levels that are not
// well-formed XML are refused as such at their first tag, the rest as too deep.
TEST (StateLimits, NothingNestedDeeplyReachesTheReader)
{
    enum Form
    {
        xml,
        notXml, // the XML reader refuses it at the first level
    };
    struct Level
    {
        std::string name, markup;
        Form form = xml;
        bool beyondAscii = false;
        std::string before {}; // once, before the levels
    };
    const std::vector<Level> levels {
        { "plain", "<a>" },
        { "an end tag and '/>' in a value", "<a v=\"/></a>\">", notXml },
        { "an end tag in a single-quoted value with '\"'", "<a v='\"</a>'>", notXml },
        { "'/>' in text", "<a>/>" },
        { "an end tag in a comment", "<a><!-- </a> -->" },
        { "an end tag in CDATA", "<a><![CDATA[</a>]]>" },
        { "space and a comment before the name", "< <!-- c --> a>", notXml },
        { "a comment among the attributes", "<a <!-- /> --> v=\"1\">", notXml },
        { "a name ending in '\"' (no quote to the reader)", "<b x\"/>\"><a>", notXml },
        { "a value without quotes (its element ends)", "<b x=y/>\"><a>", notXml },
        { "a quote where an attribute's name should be (its element ends)", "<b \"/><a>", notXml },
        { "a quote after a value (its element ends)", "<b k=\"1\"\"/><a>", notXml },
        { "'&' references in values", "<a v=\"&quot;/>&#x22;&#34;\">" },
        { "after a stray quote in text", "<a>", xml, false, "\"" },
        { "after a stray quote in a comment", "<a>", xml, false, "<!-- \" -->" },
        { "a name in letters beyond ASCII, in a UTF-8 locale", "<\xc3\xa9t\xc3\xa9>", xml, true },
    };
    const auto ids = parameterIds();
    for (const auto& level : levels)
    {
        SCOPED_TRACE (level.name);
        std::string previousLocale;
        if (level.beyondAscii)
        {
            // Whether the reader takes 'é' into a name depends on the locale
            // the host has set; in a UTF-8 one it does.
            previousLocale = std::setlocale (LC_CTYPE, nullptr);
            ASSERT_NE (std::setlocale (LC_CTYPE, "C.UTF-8"), nullptr);
            ASSERT_TRUE (juce::CharacterFunctions::isLetterOrDigit (static_cast<juce::juce_wchar> (0xe9)));
        }

        // As many levels as the count of tags and the size let through: 150 at
        // least, and enough that the reader itself, on this stack, overflows it.
        const auto tagsPerLevel = static_cast<int> (std::count (level.markup.begin(), level.markup.end(), '<'));
        const int count = std::min ((2 * savedState::limits::elements - 8) / tagsPerLevel,
                                    (static_cast<int> (savedState::limits::textBytes) - 100) / static_cast<int> (level.markup.size()));
        ASSERT_GE (count, 150);
        const auto text = kDecl + "<Halcyra program=\"6\">" + level.before + repeat (level.markup, count);
        EXPECT_DEATH (onSmallStack (32 * 1024, [&] { juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())); }), "");
        const auto blob = wrapXml (text);
        juce::String problem;
        bool taken = true;
        onSmallStack (32 * 1024,
                      [&]
                      {
                          const auto reading = savedState::read (blob.data(), blob.size(), ids);
                          taken = reading.usable();
                          problem = reading.problem;
                      });
        EXPECT_FALSE (taken);
        const bool tooDeep = problem.contains ("deeper than a saved state may");
        if (level.form == notXml)
            EXPECT_TRUE (tooDeep || isWellFormednessRefusal (problem)) << problem;
        else
            EXPECT_TRUE (tooDeep) << problem;

        if (level.beyondAscii)
            std::setlocale (LC_CTYPE, previousLocale.c_str());
    }
}
