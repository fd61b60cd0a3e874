// Restoring saved states: round trips, the accepted documents and what each
// one sets, and the blobs that must be ignored as a whole.

#include "StateTestSupport.h"

#include <climits>
#include <cmath>
#include <random>

using namespace halcyra_test;

namespace
{
// The single space after the declaration is part of the expected output. Tests below match written
// blobs against kDecl followed directly by the root tag, so a newline or a second space here would
// fail them.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// Both strings go in unescaped, so a caller must pass text that is already valid inside a quoted
// attribute. Some tests also search written blobs for this exact spelling: id first, then value,
// and no space before the slash.
std::string paramXml (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// A complete document with the given program attribute text and values,
// layout order.
std::string documentWith (const std::string& programText, const std::array<std::string, 12>& values,
                          const std::string& tag = "Halcyra")
{
    // The tag is used for both the start and the end of the root, so an odd tag still gives
    // well-formed XML. A test that uses one is about the name alone.
    std::string xml = kDecl + "<" + tag + " program=\"" + programText + "\">";
    for (size_t i = 0; i < kIds.size(); ++i)
        xml += paramXml (kIds[i], values[i]);
    return xml + "</" + tag + ">";
}

// The same numbers as row 6 of the program table, as text. Feedback -0.8, stages 3 and shape 1
// differ from the defaults 0.45, 1 and 0, so finding them in a fresh instance proves that the
// restore took effect.
const std::array<std::string, 12> kProgram6Text { "0.25", "0.85", "800", "-0.8", "0", "0.5",
                                                  "0.4",  "-2",   "3",   "0",    "0", "1" };

// A processor moved away from its defaults, so that "unchanged" and "set to
// the default" can be told apart.
void makeNonDefault (HalcyraProcessor& p)
{
    // The program must come first, because applying one overwrites all twelve values and would
    // undo the two edits. Output, type, sweep and shape are 0 in program 7 as in the defaults, so
    // a test that needs those moved has to set them itself.
    p.setCurrentProgram (7);
    setValue (p, "rate", 2.5f);
    setValue (p, "mix", 0.9f);
}
} // namespace

// The seed is fixed, so a failing round number leads to the same state on the next run.
TEST (StateRoundTrip, WriteThenRestoreIntoAFreshInstanceIsExact)
{
    // Programs, edits and values at and near the range ends, written by one
    // instance and restored into a fresh one.
    std::mt19937 rng (20240611u);
    int cases = 0;
    for (int round = 0; round < 60; ++round)
    {
        // Both instances are new in each round. The receiver starts at the defaults, so no value
        // left from an earlier round can pass for a restored one.
        HalcyraProcessor a;
        a.setCurrentProgram (round % 10);
        for (size_t i = 0; i < kIds.size(); ++i)
        {
            auto* param = a.parameters.getParameter (kIds[i]);
            // Four equally likely kinds: 0 keeps the program's value, 2 goes to one end of the
            // range, and 1 and 3 take a random position. A uniform number is drawn for kind 2 as
            // well and then replaced.
            const int kind = (int) (rng() % 4);
            if (kind == 0)
                continue; // keep the program's value
            float normalised = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
            if (kind == 2)
                normalised = (rng() & 1) ? 0.0f : 1.0f;
            param->setValueNotifyingHost (normalised);
        }
        // The snapshot holds the blob as well as the values, so the bytes restored below belong to
        // exactly the state they are compared with.
        const auto written = Observable::of (a);

        HalcyraProcessor b;
        restore (b, written.blob);
        const auto restored = Observable::of (b);
        EXPECT_TRUE (restored == written) << "round " << round << "\nwritten:  " << describe (written)
                                          << "\nrestored: " << describe (restored);
        ++cases;
    }
    EXPECT_EQ (cases, 60);
}

TEST (StateRoundTrip, ThousandsOfRandomStatesTravelExactly)
{
    // Random states, each written by one instance and restored into another
    // that still holds the previous one. The framework stores a value through
    // its normalised form twice over, in single precision; the restore picks
    // the text that survives those trips exactly where one exists. What is
    // left: values within one float step of what the receiver already held
    // (the framework calls that no change), and values no text reaches, at
    // most 2 ulp away. Each kind is counted.
    std::mt19937 rng (7u);
    // Both live through all rounds on purpose. The receiver enters each restore with the previous
    // state, which is what makes the "kept a value within one float step" outcome possible.
    HalcyraProcessor a, b;
    // Indexed by the Trip value cast to int. The printed line relies on the order of the
    // enumerators: 0 is bit-exact, 1 kept the held value, 2 is within 2 ulp.
    int counts[4] = {};
    for (int round = 0; round < 3000; ++round)
    {
        // Round 0 and each seventh one after it start from a whole program, so the states are not
        // only piles of random edits.
        if (round % 7 == 0)
            a.setCurrentProgram ((int) (rng() % 10));
        // About two parameters in three move. The others carry their value over from earlier
        // rounds, so a restore also meets values that the receiver already holds.
        for (const char* id : kIds)
            if (rng() % 3 != 0)
                a.parameters.getParameter (id)->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
        const auto written = Observable::of (a);
        // Has to be read before the restore. Afterwards it could no longer be told whether a small
        // difference comes from a value that the receiver simply kept.
        const auto held = valuesOf (b);
        restore (b, written.blob);
        const auto restored = Observable::of (b);
        const auto trip = compareTrip (written, restored, held);
        ++counts[(int) trip];
        EXPECT_NE (trip, Trip::wrong) << "round " << round << "\nwritten:  " << describe (written)
                                      << "\nrestored: " << describe (restored);
    }
    std::printf ("[ measured ] 3000 random states: %d restored bit-exactly, %d kept a value within one float step, "
                 "%d within 2 ulp (no text reaches the value)\n",
                 counts[0], counts[1], counts[2]);
}

// The receiver differs in program index and in values, so anything the restore leaves behind shows
// up in the comparison.
TEST (StateRoundTrip, RestoreIntoAnEditedInstanceReplacesEverything)
{
    HalcyraProcessor a;
    a.setCurrentProgram (6);
    setValue (a, "spread", 33.0f);
    const auto written = Observable::of (a);

    HalcyraProcessor b;
    makeNonDefault (b);
    // Attached only after makeNonDefault, whose own changes would otherwise be counted and make
    // the check for more than zero calls meaningless.
    AnnouncementCounter counter (b);
    restore (b, written.blob);
    EXPECT_TRUE (Observable::of (b) == written) << describe (Observable::of (b));
    EXPECT_GT (counter.parameterCalls, 0); // the host hears of the changes
    EXPECT_EQ (counter.gestureCalls, 0);
}

// The values in the blob are the ones already held, so no parameter has anything to report. The
// counter is created after the program change for the same reason.
TEST (StateRoundTrip, RestoringTheSameStateAnnouncesNothing)
{
    HalcyraProcessor a;
    a.setCurrentProgram (2);
    const auto blob = blobOf (a);
    AnnouncementCounter counter (a);
    restore (a, blob);
    EXPECT_EQ (counter.total(), 0);
}

// ---------------------------------------------------------------------------
// Blobs that must be ignored as a whole.

namespace
{
// One blob to refuse, with the name that labels its failures. INT_MIN marks "no override", so it
// can't itself be used as a size to hand over.
struct RejectedCase
{
    std::string name;
    std::vector<std::uint8_t> blob;
    int sizeOverride = INT_MIN; // when set, the size handed over instead of blob.size()
};

std::vector<RejectedCase> rejectedCases()
{
    // An accepted document serves as the base. Each edited copy differs from it in one respect, so
    // a refusal can be put down to that edit.
    const auto valid = wrapXml (documentWith ("6", kProgram6Text));
    // Copies the valid blob, lets the edit change the copy through a reference and returns it. The
    // base stays untouched for the next case.
    auto with = [&] (auto edit)
    {
        auto b = valid;
        edit (b);
        return b;
    };
    auto bytes = [] (const std::string& s) { return std::vector<std::uint8_t> (s.begin(), s.end()); };

    std::vector<RejectedCase> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "one byte", { 'V' } });
    cases.push_back ({ "magic only", bytes ("VC2!") });
    // The header is four magic bytes and a little-endian 32-bit length, with the text starting at
    // byte 8. Here the length promises one byte of text and none follows.
    cases.push_back ({ "eight bytes: magic and length", { 'V', 'C', '2', '!', 1, 0, 0, 0 } });
    cases.push_back ({ "first eight bytes of a valid blob", std::vector<std::uint8_t> (valid.begin(), valid.begin() + 8) });
    // The pointer still leads to a complete document. Only the size says that it ends with the
    // header, and the size has to win.
    cases.push_back ({ "valid blob, size 8 handed over", valid, 8 });
    cases.push_back ({ "valid blob, size 0 handed over", valid, 0 });
    cases.push_back ({ "valid blob, negative size handed over", valid, -1 });
    // One above INT_MIN, since INT_MIN itself would be taken as "no override" and the true size
    // would be passed.
    cases.push_back ({ "valid blob, INT_MIN size handed over", valid, INT_MIN + 1 });
    cases.push_back ({ "magic VC2?", with ([] (auto& b) { b[3] = '?'; }) });
    cases.push_back ({ "magic in lower case", with ([] (auto& b) { b[0] = 'v'; b[1] = 'c'; }) });
    cases.push_back ({ "magic byte-swapped", with ([] (auto& b) { std::swap (b[0], b[3]); std::swap (b[1], b[2]); }) });
    cases.push_back ({ "plain XML without header", bytes (documentWith ("6", kProgram6Text)) });
    cases.push_back ({ "length 0", with ([] (auto& b) { putLE32 (b, 4, 0); }) });
    // Read as a signed 32-bit number, 0xFFFFFFFF is -1, and 0x80000000 in the next case is the
    // most negative one.
    cases.push_back ({ "length -1", with ([] (auto& b) { putLE32 (b, 4, 0xFFFFFFFFu); }) });
    cases.push_back ({ "length INT_MIN", with ([] (auto& b) { putLE32 (b, 4, 0x80000000u); }) });
    // Added to the eight header bytes, -9 gives a total of -1, so the sum is negative and not only
    // the length.
    cases.push_back ({ "length -9", with ([] (auto& b) { putLE32 (b, 4, static_cast<std::uint32_t> (-9)); }) });
    cases.push_back ({ "text starts with a zero byte", with ([] (auto& b) { b[8] = 0; }) });
    // The end tag </Halcyra> is ten characters long. All twelve PARAM children are still complete,
    // so this shows that a missing end tag alone is enough for a refusal.
    cases.push_back ({ "length cuts off the root end tag", with ([] (auto& b) { putLE32 (b, 4, getLE32 (b, 4) - 10); }) });
    // Ten characters for the end tag and three more, which are the closing quote, the slash and
    // the bracket of the last PARAM.
    cases.push_back ({ "length cuts into the last PARAM", with ([] (auto& b) { putLE32 (b, 4, getLE32 (b, 4) - 13); }) });
    // The length field still names the full text. A length beyond the data is accepted in itself,
    // as a later test shows, so the refusal here comes from the text ending halfway through the
    // document.
    cases.push_back ({ "blob cut in the middle", std::vector<std::uint8_t> (valid.begin(), valid.begin() + (long) valid.size() / 2) });
    cases.push_back ({ "empty text (one space)", wrapXml (" ") });
    cases.push_back ({ "declaration only", wrapXml (kDecl) });
    cases.push_back ({ "not XML", wrapXml ("program=6 rate=0.25") });
    // From here on the broken documents carry a readable program 6 and rate 0.25. Both differ from
    // the two starting states (rate 0.55 and 2.5), so a reader that kept what it had understood
    // before the error would be noticed.
    cases.push_back ({ "unclosed root", wrapXml (kDecl + "<Halcyra program=\"6\">" + paramXml ("rate", "0.25")) });
    cases.push_back ({ "unterminated comment", wrapXml (kDecl + "<Halcyra program=\"6\"><!-- " + paramXml ("rate", "0.25") + "</Halcyra>") });
    cases.push_back ({ "unterminated CDATA", wrapXml (kDecl + "<Halcyra program=\"6\"><![CDATA[" + paramXml ("rate", "0.25") + "</Halcyra>") });
    cases.push_back ({ "attribute without =", wrapXml (kDecl + "<Halcyra program>" + paramXml ("rate", "0.25") + "</Halcyra>") });
    cases.push_back ({ "unmatched quote", wrapXml (kDecl + "<Halcyra program=\"6>" + paramXml ("rate", "0.25") + "</Halcyra>") });
    cases.push_back ({ "element without a name", wrapXml (kDecl + "< >" + paramXml ("rate", "0.25") + "</Halcyra>") });
    // Documents the framework's XML reader cannot be trusted with: it recurses
    // for ever on a self-referring entity, and loops on an instruction
    // followed by text inside an element.
    cases.push_back ({ "self-referring entity", wrapXml ("<!DOCTYPE Halcyra [<!ENTITY a \"&xa;\">]><Halcyra program=\"6\" x=\"&a;\">&a;"
                                                         + paramXml ("rate", "0.25") + "</Halcyra>") });
    // No entity is declared and the rest is well formed, so the declaration on its own must lead
    // to the refusal.
    cases.push_back ({ "document type declaration", wrapXml (kDecl + "<!DOCTYPE Halcyra><Halcyra program=\"6\">" + paramXml ("rate", "0.25") + "</Halcyra>") });
    cases.push_back ({ "instruction then text inside the root", wrapXml (kDecl + "<Halcyra program=\"6\"><?pi x?>t" + paramXml ("rate", "0.25") + "</Halcyra>") });
    // The same markup written so that only the decoded text shows it: the
    // framework's reader decodes overlong UTF-8 forms to the plain characters.
    const auto root = kDecl + "<Halcyra program=\"6\">";
    const auto tailParams = paramXml ("rate", "0.25") + "</Halcyra>";
    // Two-byte UTF-8 keeps five bits of the first byte and six of the second: C0 gives 0 and BC
    // gives 3C, which is '<'. The longer forms in the next two cases only add zero bits in front
    // and decode to the same 3C.
    cases.push_back ({ "instruction inside the root, '<' as overlong two bytes", wrapXml (root + "\xC0\xBC?x?>t" + tailParams) });
    cases.push_back ({ "instruction inside the root, '<' as overlong three bytes", wrapXml (root + "\xE0\x80\xBC?x?>t" + tailParams) });
    cases.push_back ({ "instruction inside the root, '<' as overlong four bytes", wrapXml (root + "\xF0\x80\x80\xBC?x?>t" + tailParams) });
    // C0 BF decodes to 3F, the question mark, while the '<' before it stays plain. A search of the
    // raw bytes for "<?" finds nothing in this root.
    cases.push_back ({ "instruction inside the root, '?' as overlong two bytes", wrapXml (root + "<\xC0\xBFx\xC0\xBF>t" + tailParams) });
    // C0 A1 decodes to 21, the exclamation mark. The literal is split after it because a hex
    // escape takes in every hex digit that follows, and the D of DOCTYPE is one.
    cases.push_back ({ "self-referring entity, '!' as overlong two bytes",
                       wrapXml ("<\xC0\xA1" "DOCTYPE Halcyra [<!ENTITY a \"&xa;\">]><Halcyra program=\"6\" x=\"&a;\">&a;" + tailParams) });
    cases.push_back ({ "document type declaration, 'O' as overlong two bytes",
                       wrapXml (kDecl + "<!D\xC1\x8FCTYPE Halcyra><Halcyra program=\"6\">" + tailParams) });
    // C0 A6 decodes to 26, the ampersand, so the entity refers to itself only once the text is
    // decoded.
    cases.push_back ({ "self-referring entity, '&' as overlong two bytes",
                       wrapXml ("<!DOCTYPE Halcyra [<!ENTITY a \"\xC0\xA6xa;\">]><Halcyra program=\"6\" x=\"&a;\">" + tailParams) });
    // Well-formed documents with a wrong root name. Letter case is allowed to differ, so the
    // shortened and the lengthened name check that the whole name is compared and not just its
    // beginning.
    cases.push_back ({ "root Other", wrapXml (documentWith ("6", kProgram6Text, "Other")) });
    cases.push_back ({ "root Halcyr", wrapXml (documentWith ("6", kProgram6Text, "Halcyr")) });
    cases.push_back ({ "root HalcyraX", wrapXml (documentWith ("6", kProgram6Text, "HalcyraX")) });
    cases.push_back ({ "root PARAM", wrapXml (kDecl + paramXml ("rate", "0.25")) });
    return cases;
}
} // namespace

TEST (StateRestore, RejectedBlobsChangeNothing)
{
    for (const auto& c : rejectedCases())
    {
        // Run once from the defaults and once away from them. A refused restore that reset
        // everything to the defaults would be invisible in the first run and shows in the second.
        for (int start : { 0, 1 })
        {
            HalcyraProcessor p;
            if (start == 1)
                makeNonDefault (p);
            const auto before = Observable::of (p);
            AnnouncementCounter counter (p);
            const int size = c.sizeOverride != INT_MIN ? c.sizeOverride : static_cast<int> (c.blob.size());
            {
                // The inner braces end the Watchdog's life right after the call, so the limit
                // covers the restore alone and not the snapshots around it.
                Watchdog limit (20.0, "restoring \"" + c.name + "\"");
                // What data() returns for an empty vector is left open by the standard, so the
                // empty case passes a null pointer explicitly.
                p.setStateInformation (c.blob.empty() ? nullptr : c.blob.data(), size);
            }
            const auto after = Observable::of (p);
            EXPECT_TRUE (after == before) << c.name << "\nbefore: " << describe (before) << "\nafter:  " << describe (after);
            EXPECT_EQ (counter.total(), 0) << c.name;
        }
    }
}

TEST (StateRestore, NullDataIsIgnored)
{
    HalcyraProcessor p;
    const auto before = Observable::of (p);
    // The size looks plausible here, so only a check of the pointer itself can stop the read. The
    // second call has neither pointer nor size.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (nullptr, 0);
    EXPECT_TRUE (Observable::of (p) == before);
}

// ---------------------------------------------------------------------------
// Accepted documents.

TEST (StateRestore, LengthLargerThanTheDataIsCutToTheData)
{
    // The 0 is a marker, because the smallest length that is too large depends on the size of the
    // blob and can only be worked out inside the loop.
    for (std::uint32_t length : { 0x7FFFFFFFu, 100000u, 0u /* replaced: size - 8 + 1 */ })
    {
        auto blob = wrapXml (documentWith ("6", kProgram6Text));
        // The size minus 8 is everything after the header, and one more is the first length that
        // reaches past the data.
        putLE32 (blob, 4, length != 0 ? length : static_cast<std::uint32_t> (blob.size() - 8 + 1));
        for (bool dropTrailingZero : { false, true })
        {
            // Without its last byte the text has no terminating zero, so the reader has to stop at
            // the size it was given.
            auto b = blob;
            if (dropTrailingZero)
                b.pop_back();
            HalcyraProcessor p;
            restore (p, b);
            EXPECT_EQ (p.getCurrentProgram(), 6) << length;
            EXPECT_FLOAT_EQ (valueOf (p, "feedback"), -0.8f) << length;
            EXPECT_EQ (valueOf (p, "stages"), 3.0f) << length;
        }
    }
}

TEST (StateRestore, LengthShorterThanTheDataStopsTheText)
{
    // Bytes after the length are not text: junk there is never read.
    const auto xml = documentWith ("6", kProgram6Text);
    // The terminating zero is taken off so that the junk follows the end tag directly. Only the
    // length, set to the size of the XML below, then separates the two.
    auto blob = wrapXml (xml);
    blob.pop_back();
    for (char c : std::string ("<junk & more \xff\xfe"))
        blob.push_back (static_cast<std::uint8_t> (c));
    blob.push_back (0);
    putLE32 (blob, 4, static_cast<std::uint32_t> (xml.size()));
    HalcyraProcessor p;
    restore (p, blob);
    EXPECT_EQ (p.getCurrentProgram(), 6);
    EXPECT_EQ (valueOf (p, "shape"), 1.0f);
}

// The restored tag becomes the type of the parameter tree, and later blobs are written with it.
// The last check shows it going back to the usual spelling once a document with that tag is
// restored.
TEST (StateRestore, RootTagInOtherLetterCaseIsAcceptedAndKept)
{
    for (const std::string tag : { "HALCYRA", "halcyra", "hAlCyRa" })
    {
        HalcyraProcessor p;
        restore (p, wrapXml (documentWith ("6", kProgram6Text, tag)));
        EXPECT_EQ (p.getCurrentProgram(), 6) << tag;
        EXPECT_FLOAT_EQ (valueOf (p, "feedback"), -0.8f) << tag;

        // Later blobs are written with the restored tag…
        p.setCurrentProgram (1);
        const auto xml = xmlOf (blobOf (p));
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ (xml.rfind (kDecl + "<" + tag + " program=\"1\">", 0), 0u) << xml;
        // The 3 stands for the two characters before the tag name in the end tag and the one after
        // it.
        EXPECT_EQ (xml.substr (xml.size() - tag.size() - 3), "</" + tag + ">") << xml;

        // …restore elsewhere, and the usual tag is still accepted here.
        HalcyraProcessor q;
        restore (q, blobOf (p));
        EXPECT_EQ (q.getCurrentProgram(), 1) << tag;
        EXPECT_TRUE (Observable::of (q).values == Observable::of (p).values) << tag;

        // Program 8's values from the table. Sweep 1 is the telling one, since programs 6 and 1
        // both have 0 there.
        restore (p, wrapXml (documentWith ("8", { "0.5", "0", "1200", "0.6", "0", "0.5", "0.3", "0", "1", "0", "1", "0" })));
        EXPECT_EQ (p.getCurrentProgram(), 8) << tag;
        EXPECT_EQ (valueOf (p, "sweep"), 1.0f) << tag;
        EXPECT_EQ (p.parameters.state.getType().toString(), "Halcyra") << tag;
    }
}

TEST (StateRestore, ProgramAttributeIsReadAsAnIntegerAndNotApplied)
{
    struct Case
    {
        const char* text; // nullptr: attribute missing
        int expected;
    };
    // Past 32 bits the expected values are the number modulo 4294967296, read as signed:
    // 99999999999 less 23 times that is 1215752191, and -2147483649 plus once that is 2147483647.
    const Case cases[] = {
        { "12", 12 },
        { "x", 0 },
        { " 7", 7 },
        { "   9", 9 },
        { "+3", 3 },
        { "3.9", 3 },
        { "-3.9", -3 },
        { "5abc", 5 },
        { "-5", -5 },
        { "-0", 0 },
        { "", 0 },
        { "+", 0 },
        { "-", 0 },
        { "0x10", 0 },
        { "007", 7 },
        { "1e3", 1 },
        { "-2147483648", INT_MIN },
        { "2147483647", INT_MAX },
        // Beyond 32 bits the reader wraps modulo 2^32 instead of overflowing.
        { "2147483648", INT_MIN },
        { "4294967296", 0 },
        { "4294967297", 1 },
        { "99999999999", 1215752191 },
        { "-2147483649", INT_MAX },
        { nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        // The parameters come only from the PARAM children, never from the program.
        HalcyraProcessor p;
        // Starts away from 0, so the cases that expect 0 can't pass with an index that was simply
        // never read.
        p.setCurrentProgram (5);
        // A null text leaves the attribute out altogether, which is a different case from the
        // empty string in the table.
        std::string xml = kDecl + (c.text != nullptr ? "<Halcyra program=\"" + std::string (c.text) + "\">" : "<Halcyra>");
        for (size_t i = 0; i < kIds.size(); ++i)
            xml += paramXml (kIds[i], kProgram6Text[i]);
        xml += "</Halcyra>";
        restore (p, wrapXml (xml));

        const std::string label = c.text != nullptr ? "\"" + std::string (c.text) + "\"" : "(missing)";
        EXPECT_EQ (p.getCurrentProgram(), c.expected) << label;
        EXPECT_FLOAT_EQ (valueOf (p, "feedback"), -0.8f) << label;
        EXPECT_FLOAT_EQ (valueOf (p, "rate"), 0.25f) << label;
        // A restored index outside 0 to 9 is kept as it is, unlike one passed to
        // setCurrentProgram, which is refused. Such an index has an empty name.
        if (c.expected < 0 || c.expected > 9)
        {
            EXPECT_TRUE (p.getProgramName (p.getCurrentProgram()).isEmpty()) << label;
        }

        // The number read is what later blobs carry.
        EXPECT_NE (xmlOf (blobOf (p)).find ("program=\"" + std::to_string (p.getCurrentProgram()) + "\""),
                   std::string::npos)
            << label;
    }
}

TEST (StateRestore, HugeProgramNumberWrapsLikeAThirtyTwoBitInteger)
{
    // 10^38 - 1 modulo 2^32, worked out in exact integer arithmetic.
    const std::string digits (38, '9');
    // Unsigned arithmetic wraps by definition, so reducing at each digit gives the same remainder
    // as reducing the whole number at the end.
    std::uint32_t wrapped = 0;
    for (char c : digits)
        wrapped = wrapped * 10u + static_cast<std::uint32_t> (c - '0');
    HalcyraProcessor p;
    restore (p, wrapXml (kDecl + "<Halcyra program=\"" + digits + "\"/>"));
    // 10^38 is a multiple of 2^38 and leaves nothing modulo 2^32. One less is therefore
    // 0xFFFFFFFF, and the expected index is -1.
    EXPECT_EQ (p.getCurrentProgram(), static_cast<int> (static_cast<std::int32_t> (wrapped)));
}

// Covers a self-closed root, an empty one and one whose only child is not a PARAM. Parameters
// without a child keep what they hold; they don't fall back to their defaults.
TEST (StateRestore, DocumentWithoutParamsTakesOnlyTheProgram)
{
    for (const std::string body : { "<Halcyra program=\"4\"/>", "<Halcyra program=\"4\"></Halcyra>",
                                    "<Halcyra program=\"4\"><Other/></Halcyra>" })
    {
        HalcyraProcessor p;
        makeNonDefault (p);
        const auto before = valuesOf (p);
        AnnouncementCounter counter (p);
        restore (p, wrapXml (kDecl + body));
        EXPECT_EQ (p.getCurrentProgram(), 4) << body;
        const auto after = valuesOf (p);
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ (bitsOf (after[i]), bitsOf (before[i])) << body << ": " << kIds[i];
        // Only parameter calls are checked, not the total, because the program index does change
        // here, from 7 to 4.
        EXPECT_EQ (counter.parameterCalls, 0) << body;

        // Twelve PARAM children are back, each with the kept value.
        const auto xml = xmlOf (blobOf (p));
        size_t count = 0;
        for (size_t pos = xml.find ("<PARAM "); pos != std::string::npos; pos = xml.find ("<PARAM ", pos + 1))
            ++count;
        EXPECT_EQ (count, 12u) << xml;
        HalcyraProcessor q;
        restore (q, blobOf (p));
        EXPECT_TRUE (valuesOf (q) == after) << body;
        EXPECT_EQ (q.getCurrentProgram(), 4);
    }
}

TEST (StateRestore, ParamValuesAreReadAndClamped)
{
    struct Case
    {
        const char* id;
        const char* value; // nullptr: no value attribute
        float expected;
    };
    // The number is read first and clamped afterwards. 1e39 fits a double but lies above the
    // largest float, about 3.4e38, while 1e400 fits neither; both must end at 5000. 1e-400 is too
    // small for a double, reads as 0 and is raised to 50. "5e+00001junk" is 50 and is cut to 10.
    const Case cases[] = {
        { "spread", "400", 180.0f },
        { "spread", "-5", 0.0f },
        { "spread", "90.5", 90.5f },
        { "rate", "100", 10.0f },
        { "rate", "0", 0.02f },
        { "rate", "abc", 0.02f },      // no number reads as 0, clamped to the start
        { "rate", "", 0.02f },
        { "rate", "3.7 Hz", 3.7f },    // the number at the start counts
        { "rate", " 1.5", 1.5f },
        { "rate", "2e0", 2.0f },
        { "manual", "1e400", 5000.0f },
        { "manual", "-1e400", 50.0f },
        { "manual", "1e39", 5000.0f },
        { "manual", "1e-400", 50.0f },
        // Exponents far beyond any range, and long runs of leading zeros.
        { "manual", "1e99999999999", 5000.0f },
        { "manual", "2E+4000000051", 5000.0f },
        { "manual", "-1e99999999999", 50.0f },
        { "spread", "1e-99999999999", 0.0f },
        { "output", "-1e0000000000000000001", -10.0f },
        { "output", "3e-0000000000000000000", 3.0f },
        { "rate", "5e+00001junk", 10.0f },
        { "spread", "   4.5e1", 45.0f },
        { "feedback", "-30", -0.95f },
        { "feedback", "-0", 0.0f },
        { "output", "7", 6.0f },
        { "output", "-100", -18.0f },
        { "depth", "0x10", 0.0f },     // reads as 0
        { "depth", "1,5", 1.0f },      // reads as 1
        { "stages", "2", 2.0f },
        { "stages", "2.6", 3.0f },     // a choice takes the nearest index
        { "stages", "9", 3.0f },
        { "stages", "-4", 0.0f },
        { "type", "1", 1.0f },
        { "shape", "7", 1.0f },
        // Unusable numbers read as 0 and are clamped.
        { "rate", "nan", 0.02f },
        { "depth", "NaN", 0.0f },
        { "feedback", "nan", 0.0f },
        { "output", "-nan", 0.0f },
        { "manual", "nan", 50.0f },
        { "stages", "nan", 0.0f },
        { "spread", "nan", 0.0f },
        // A value attribute missing: the parameter's default.
        { "rate", nullptr, 0.55f },
        { "manual", nullptr, 700.0f },
        { "stages", nullptr, 1.0f },
        { "output", nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        HalcyraProcessor p;
        makeNonDefault (p);
        // Start from a range end away from the expected value, so that a
        // restore that changes nothing cannot pass.
        size_t index = 0;
        // The search has no end check, so each id in the table above must be one of kIds, spelled
        // exactly.
        while (std::string (kIds[index]) != c.id)
            ++index;
        const auto& range = kRanges[index];
        // Picks the range end farther from the expected value. For rate 0.55 in 0.02 to 10 the
        // distances are 0.53 and 9.45, so it starts at 10; for an expected 10 it starts at 0.02.
        const float away = std::abs (c.expected - range.start) > std::abs (c.expected - range.end) ? range.start : range.end;
        setValue (p, c.id, away);
        ASSERT_NE (valueOf (p, c.id), c.expected);
        const std::string param = c.value != nullptr ? paramXml (c.id, c.value)
                                                     : "<PARAM id=\"" + std::string (c.id) + "\"/>";
        restore (p, wrapXml (kDecl + "<Halcyra program=\"3\">" + param + "</Halcyra>"));
        const std::string label = std::string (c.id) + " = " + (c.value != nullptr ? c.value : "(missing)");
        EXPECT_EQ (p.getCurrentProgram(), 3) << label;
        const float got = valueOf (p, c.id);
        EXPECT_TRUE (std::isfinite (got)) << label;
        EXPECT_FLOAT_EQ (got, c.expected) << label;
    }
}

TEST (StateRestore, InfinityClampsToTheNearerEnd)
{
    // The framework reads "inf" as a number; it clamps like any huge value.
    for (const auto& [text, end] : { std::pair<const char*, float> { "inf", 10.0f }, { "-inf", 0.02f },
                                     { "+INF", 10.0f }, { "infinity", 10.0f } })
    {
        // A fresh instance holds rate 0.55, which is neither end, so an ignored value would be
        // noticed.
        HalcyraProcessor p;
        restore (p, wrapXml (kDecl + "<Halcyra program=\"0\">" + paramXml ("rate", text) + "</Halcyra>"));
        EXPECT_EQ (valueOf (p, "rate"), end) << text;
    }
}

TEST (StateRestore, IdsMatchExactlyAndTheLaterDuplicateWins)
{
    HalcyraProcessor p;
    makeNonDefault (p);
    // This is 2.5, set by makeNonDefault. The three misspelled ids carry 5, 6 and 7, so a match
    // that ignored letter case or the trailing space would change it.
    const float rateBefore = valueOf (p, "rate");
    // The two mix children are neighbours, while the depth pair has spread between them. The later
    // one has to win in both arrangements.
    restore (p, wrapXml (kDecl + "<Halcyra program=\"1\">" + paramXml ("Rate", "5") + paramXml ("RATE", "6")
                         + paramXml ("rate ", "7") + paramXml ("mix", "0.1") + paramXml ("mix", "0.2")
                         + paramXml ("depth", "0.3") + paramXml ("spread", "10") + paramXml ("depth", "0.6")
                         + "</Halcyra>"));
    EXPECT_EQ (valueOf (p, "rate"), rateBefore);
    EXPECT_FLOAT_EQ (valueOf (p, "mix"), 0.2f);
    EXPECT_FLOAT_EQ (valueOf (p, "depth"), 0.6f);
    EXPECT_FLOAT_EQ (valueOf (p, "spread"), 10.0f);

    // The ignored children stay and are written again.
    const auto xml = xmlOf (blobOf (p));
    // The value is still "5" and not "5.0": a child that belongs to no parameter keeps its text
    // and isn't rewritten from a held number.
    EXPECT_NE (xml.find ("<PARAM id=\"Rate\" value=\"5\"/>"), std::string::npos) << xml;
    EXPECT_NE (xml.find ("<PARAM id=\"RATE\" value=\"6\"/>"), std::string::npos) << xml;
}

TEST (StateRestore, UnknownChildrenAndAttributesAreKeptAndWrittenAgain)
{
    HalcyraProcessor p;
    // The program attribute sits between two unknown ones, and unknown elements stand before and
    // after the PARAM children, so the checks below cover order as well as content. The escaped
    // characters must come out escaped again.
    restore (p, wrapXml (kDecl + "<Halcyra author=\"Ann &amp; Bo\" program=\"2\" mood=\"x&lt;y\">"
                         + "<Extra key=\"k\"><Inner deep=\"1\"/></Extra>" + paramXml ("rate", "1.5")
                         + "<PARAM id=\"depth\" value=\"0.25\" note=\"kept\"/>" + "<Zed/>" + "</Halcyra>"));
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ (valueOf (p, "rate"), 1.5f);
    EXPECT_FLOAT_EQ (valueOf (p, "depth"), 0.25f);

    p.setCurrentProgram (9); // program and parameters change; the extras stay
    const auto xml = xmlOf (blobOf (p));
    EXPECT_EQ (xml.rfind (kDecl + "<Halcyra author=\"Ann &amp; Bo\" program=\"9\" mood=\"x&lt;y\">", 0), 0u) << xml;
    // The pattern stops in the middle of the value on purpose. Program 9 sets rate to 0.4, which
    // has no exact float, so the digits that follow aren't fixed here. Depth 0.5 below is exact
    // and is compared in full.
    EXPECT_NE (xml.find ("<Extra key=\"k\"><Inner deep=\"1\"/></Extra><PARAM id=\"rate\" value=\"0.4"),
               std::string::npos) << xml;
    EXPECT_NE (xml.find ("<PARAM id=\"depth\" value=\"0.5\" note=\"kept\"/><Zed/>"), std::string::npos) << xml;

    // And survive a second trip through another instance.
    HalcyraProcessor q;
    restore (q, blobOf (p));
    // The whole text is compared, so reading and writing a document again must not reorder, drop
    // or reformat anything.
    EXPECT_EQ (xmlOf (blobOf (q)), xml);
}

TEST (StateRestore, AProgramWithoutTheProgramAttributeIsWrittenAtTheEnd)
{
    HalcyraProcessor p;
    restore (p, wrapXml (kDecl + "<Halcyra a=\"1\">" + paramXml ("rate", "1") + "</Halcyra>"));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // The attribute that was there stays in front and the new one is added after it.
    EXPECT_EQ (xmlOf (blobOf (p)).rfind (kDecl + "<Halcyra a=\"1\" program=\"0\">", 0), 0u);
}

TEST (StateRestore, EveryWrittenParamCarriesTheValueHeld)
{
    // Whatever text a restore brought, the next blob holds the numbers the
    // parameters hold: clamped, defaulted, unusable and duplicate texts alike.
    HalcyraProcessor p;
    // Puts spread where 400 will be clamped to. The restore then changes nothing in the parameter,
    // and the text "400" must still be replaced by 180.0 in the next blob.
    setValue (p, "spread", 180.0f);
    restore (p, wrapXml (kDecl + "<Halcyra program=\"1\">" + paramXml ("spread", "400") + "<PARAM id=\"rate\"/>"
                         + paramXml ("depth", "nan") + paramXml ("mix", "0.2junk") + paramXml ("stages", "2.6")
                         + paramXml ("type", "0") + paramXml ("type", "7") + "</Halcyra>"));
    const auto xml = xmlOf (blobOf (p));
    // The type pair shows both sides of a duplicate: the first child keeps its text "0", and the
    // last one, connected to the parameter, has its 7 clamped to 1 and is written as 1.0.
    for (const char* fragment : { "<PARAM id=\"spread\" value=\"180.0\"/>", "<PARAM id=\"depth\" value=\"0.0\"/>",
                                  "<PARAM id=\"stages\" value=\"3.0\"/>", "<PARAM id=\"type\" value=\"0\"/>",
                                  "<PARAM id=\"type\" value=\"1.0\"/>" })
        EXPECT_NE (xml.find (fragment), std::string::npos) << fragment << " in " << xml;

    // Every parameter's connected (last) child reads back to the held value.
    auto doc = juce::parseXML (juce::String::fromUTF8 (xml.data(), (int) xml.size()));
    ASSERT_NE (doc, nullptr);
    for (const char* id : kIds)
    {
        // The loop runs on after a match, so this ends at the last child with the id, the one that
        // counts when there are duplicates.
        juce::XmlElement* last = nullptr;
        for (auto* child : doc->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                last = child;
        ASSERT_NE (last, nullptr) << id;
        // Needed because getDoubleAttribute returns 0 for a missing attribute, which would look
        // right for a parameter that holds 0. The rate child came in without a value and must have
        // gained one.
        ASSERT_TRUE (last->hasAttribute ("value")) << id << " in " << xml;
        // Compared bit for bit after narrowing to float, so the written text must carry enough
        // digits to give back the held value exactly.
        EXPECT_EQ (bitsOf ((float) last->getDoubleAttribute ("value")), bitsOf (valueOf (p, id))) << id << " in " << xml;
    }
}
