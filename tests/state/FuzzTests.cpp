// Robustness: thousands of damaged, foreign and random blobs, derived from
// valid ones with a fixed-start rng so that every run sees the same blobs.
// Each must either be ignored with nothing changed, or leave every parameter
// finite and inside its range, in a state that itself saves and restores exactly.

#include "processor/SavedState.h"
#include "StateTestSupport.h"

#include <expat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <type_traits>

using namespace halcyra_test;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Texts that stress the readers of numbers and of text.
const std::vector<std::string> kNastyValues {
    "nan", "NaN", "-nan", "+nan", "nan(0x7)", "inf", "-inf", "+inf", "INF", "infinity", "1e400", "-1e400",
    "1e39", "-1e39", "3.4028236e38", "1e-400", "4.9e-324", "1e-45", "0x10", "0x1p3", "", " ", "-", "+", ".",
    "-0", "+0", "0.0e", "1e", "1e+", "--1", "+-1", "1..2", "1,5", "abc", "0.5junk",
    "99999999999999999999", "-99999999999999999999", "2147483647", "-2147483648", "2147483648",
    "-2147483649", "4294967296", "18446744073709551616", "340282366920938463463374607431768211456",
    std::string (400, '9'), "0." + std::string (400, '0') + "1", "1" + std::string (330, '0'),
    "1e99999999999", "-1e-4000000000", "1e" + std::string (400, '7'), "0e99999", "1e+0000000000000000000007",
    "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf", "\xff\xfe", "\xf8\x88\x80\x80\x80",
    "\xef\xbb\xbf" "1", "1\xc3\xa9", "&amp;", "&#0;", "&#x0;", "&#xD800;", "&#1114112;", "&#99999999999;",
    "&unknown;", "&#x41;", "&lt;", "\t3", "3\t", "\n3",
};

const std::vector<std::string> kNastyNames {
    "program", "PROGRAM", "id", "value", "Value", "ID", "x", "rate", "Halcyra", "PARAM", "a-b", "_", "xmlns",
    "xml:lang", "\xc3\xa9t\xc3\xa9",
};

std::string paramXml (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

class Mutator
{
public:
    explicit Mutator (std::uint32_t startValue) : rng (startValue) {}

    int below (int n) { return n <= 0 ? 0 : static_cast<int> (rng() % static_cast<std::uint32_t> (n)); }
    bool chance (int percent) { return below (100) < percent; }
    template <typename T>
    const T& pick (const std::vector<T>& v) { return v[static_cast<size_t> (below (static_cast<int> (v.size())))]; }

    std::uint8_t anyByte() { return static_cast<std::uint8_t> (rng()); }

    std::uint8_t xmlishByte()
    {
        static const std::string palette = "<>/=\"' &;!?-[]0123456789.eE+-PARAMHalcyraidvalueprogram\t\n\r";
        if (chance (20))
            return anyByte();
        return static_cast<std::uint8_t> (palette[static_cast<size_t> (below ((int) palette.size()))]);
    }

    // Byte-level damage anywhere in the blob, header included.
    Bytes flipBytes (Bytes b)
    {
        if (b.empty())
            return b;
        for (int n = 1 + below (4); n > 0; --n)
        {
            auto& byte = b[static_cast<size_t> (below ((int) b.size()))];
            byte = chance (50) ? static_cast<std::uint8_t> (byte ^ (1u << below (8))) : anyByte();
        }
        return b;
    }

    Bytes cut (Bytes b)
    {
        b.resize (static_cast<size_t> (below ((int) b.size() + 1)));
        return b;
    }

    Bytes insert (Bytes b, bool fixLength)
    {
        const int n = 1 + below (16);
        const auto at = static_cast<size_t> (below ((int) b.size() + 1));
        Bytes extra;
        for (int i = 0; i < n; ++i)
            extra.push_back (xmlishByte());
        b.insert (b.begin() + (long) at, extra.begin(), extra.end());
        if (fixLength && b.size() >= 9)
            putLE32 (b, 4, static_cast<std::uint32_t> (b.size() - 9));
        return b;
    }

    Bytes damageLength (Bytes b)
    {
        if (b.size() < 8)
            return b;
        static const std::vector<std::uint32_t> specials { 0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF7u };
        const std::uint32_t len = getLE32 (b, 4);
        std::uint32_t v;
        switch (below (3))
        {
            case 0: v = pick (specials); break;
            case 1: v = len + static_cast<std::uint32_t> (below (21) - 10); break;
            default: v = static_cast<std::uint32_t> (rng()); break;
        }
        putLE32 (b, 4, v);
        return b;
    }

    Bytes randomBlob()
    {
        Bytes b (static_cast<size_t> (below (200)));
        for (auto& byte : b)
            byte = chance (50) ? anyByte() : xmlishByte();
        if (b.size() >= 8 && chance (60))
        {
            b[0] = 'V'; b[1] = 'C'; b[2] = '2'; b[3] = '!';
            putLE32 (b, 4, chance (50) ? static_cast<std::uint32_t> (b.size() - 8) : static_cast<std::uint32_t> (rng()));
        }
        return b;
    }

    // Edits at the level of the document text: attribute values, names, tags,
    // elements; then wrapped again, mostly with a consistent length.
    Bytes editXml (const std::string& xml)
    {
        std::string s = xml;
        for (int n = 1 + below (3); n > 0; --n)
            s = editOnce (s);
        auto b = wrapXml (s);
        if (chance (10))
            b = damageLength (b);
        return b;
    }

private:
    // Positions of attribute values: the text between =" and the next ".
    std::vector<std::pair<size_t, size_t>> valueSpans (const std::string& s)
    {
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t pos = s.find ("=\""); pos != std::string::npos; pos = s.find ("=\"", pos + 2))
        {
            const auto end = s.find ('"', pos + 2);
            if (end == std::string::npos)
                break;
            spans.push_back ({ pos + 2, end });
        }
        return spans;
    }

    std::string editOnce (std::string s)
    {
        const auto spans = valueSpans (s);
        switch (below (10))
        {
            case 0:
            case 1:
            case 2: // replace an attribute value
                if (! spans.empty())
                {
                    const auto [from, to] = pick (spans);
                    s.replace (from, to - from, pick (kNastyValues));
                }
                break;
            case 3: // the program attribute specifically
            {
                const auto at = s.find ("program=\"");
                if (at != std::string::npos)
                {
                    const auto from = at + 9, to = s.find ('"', from);
                    static const std::vector<std::string> programs { "12", "-1", "x", " 7", "+3", "3.9", "2147483647",
                                                                     "-2147483648", "99999999999999999999999",
                                                                     std::string (300, '7'), "-" + std::string (50, '9'),
                                                                     "\xff" "5", "5\xc3" };
                    s.replace (from, to - from, chance (60) ? pick (programs) : pick (kNastyValues));
                }
                break;
            }
            case 4: // rename an attribute or a tag
            {
                const char* what = chance (50) ? " id=\"" : "<"; // drawn first, then where
                const auto at = s.find (what, static_cast<size_t> (below ((int) s.size())));
                if (at != std::string::npos && at + 1 < s.size())
                {
                    const auto end = s.find_first_of ("=\"> /", at + 1);
                    if (end != std::string::npos)
                        s.replace (at + 1, end - at - 1, pick (kNastyNames));
                }
                break;
            }
            case 5: // change the letter case of the root tag
                for (auto& c : s)
                    if (chance (5) && std::isalpha (static_cast<unsigned char> (c)))
                        c = static_cast<char> (std::isupper (static_cast<unsigned char> (c)) ? std::tolower (c) : std::toupper (c));
                break;
            case 6: // duplicate, drop or add an element
            {
                const auto at = s.find ("<PARAM", static_cast<size_t> (below ((int) s.size())));
                if (at == std::string::npos)
                    break;
                const auto end = s.find ("/>", at);
                if (end == std::string::npos)
                    break;
                const std::string element = s.substr (at, end + 2 - at);
                const int what = below (3);
                if (what == 0)
                    s.insert (end + 2, element);
                else if (what == 1)
                    s.erase (at, end + 2 - at);
                else
                {
                    const auto& name = pick (kNastyNames);
                    s.insert (at, paramXml (name, pick (kNastyValues)));
                }
                break;
            }
            case 7: // structural junk: comments, CDATA, text, entities, doctype
            {
                static const std::vector<std::string> junk {
                    "<!-- c -->", "<![CDATA[x]]>", "text", "&amp;", "&bogus;", "<!DOCTYPE Halcyra>", "<?pi x?>",
                    "<!DOCTYPE Halcyra [<!ENTITY a \"&xa;\">]>", "&a;",
                    "<Extra a=\"1\"><Inner/></Extra>", "</PARAM>", "<", ">", "\"", "<PARAM", "<PARAM id=\"rate\">",
                    "\xef\xbb\xbf", "\xff", std::string (1, '\0'),
                };
                {
                    const auto where = static_cast<size_t> (below ((int) s.size() + 1));
                    s.insert (where, pick (junk));
                }
                break;
            }
            case 8: // cut the text somewhere
                s.resize (static_cast<size_t> (below ((int) s.size() + 1)));
                break;
            default: // drop an attribute value's quotes or the declaration
                if (chance (50) && ! spans.empty())
                    s.erase (pick (spans).second, 1);
                else
                    s.erase (0, s.find ('<', 1) == std::string::npos ? 0 : s.find ('<', 1));
                break;
        }
        return s;
    }

    std::mt19937 rng;
};

// Whether every '&' of the text begins a complete reference: "&name;" with
// a name of ASCII letters, digits and "_-.:", "&#digits;" or "&#xhex;".
bool referencesAreComplete (const std::string& text)
{
    for (size_t at = text.find ('&'); at != std::string::npos; at = text.find ('&', at + 1))
    {
        const auto semicolon = text.find (';', at);
        if (semicolon == std::string::npos)
            return false;
        const auto body = text.substr (at + 1, semicolon - at - 1);
        const auto all = [&] (size_t from, const char* chars)
        { return body.size() > from && body.find_first_not_of (chars, from) == std::string::npos; };
        const bool ok = body.rfind ("#x", 0) == 0 || body.rfind ("#X", 0) == 0 ? all (2, "0123456789abcdefABCDEF")
                        : body.rfind ("#", 0) == 0 ? all (1, "0123456789")
                        : all (0, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:");
        if (! ok)
            return false;
    }
    return true;
}

// Whether a parsed document holds more than a saved state may: as read (its
// depth and attributes, no attribute twice, none in binary form), and as the
// next save would write it at the largest (worked out with the framework's
// own writer, see largestWritten).
bool holdsTooMuch (const juce::XmlElement& document)
{
    int attributes = 0;
    bool unwritable = false;
    const std::function<void (const juce::XmlElement&)> look = [&] (const juce::XmlElement& e)
    {
        std::set<juce::String> names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
        {
            const auto& name = e.getAttributeName (i);
            unwritable = unwritable || name.startsWith ("base64:") || ! names.insert (name).second;
            ++attributes;
        }
        for (auto* child : e.getChildIterator())
            if (! child->isTextElement())
                look (*child);
    };
    look (document);
    if (unwritable || depthOf (document) > savedState::limits::depth || attributes > savedState::limits::attributes)
        return true;

    const auto written = largestWritten (document);
    return written.elements > savedState::limits::elements || written.attributes > savedState::limits::attributes
           || written.bytes > savedState::limits::textBytes;
}

// The text of a blob whose header is whole and whose length is above zero,
// as the framework takes it: the length cut to the data, up to the first zero.
std::string textOf (const Bytes& b)
{
    const auto length = static_cast<std::int32_t> (getLE32 (b, 4));
    const auto n = std::min (static_cast<size_t> (length), b.size() - 8);
    std::string text (b.begin() + 8, b.begin() + 8 + (long) n);
    return text.substr (0, text.find ('\0'));
}

// What the product's checks say about a blob, worked out from the bytes:
// too short, wrong magic, length of zero or less, empty or unparsable text,
// or a foreign root tag means the blob must be ignored; so does holding more
// than a saved state may.
bool shouldBeIgnored (const Bytes& b, const juce::String& currentType)
{
    if (b.size() < 9)
        return true;
    if (! (b[0] == 'V' && b[1] == 'C' && b[2] == '2' && b[3] == '!'))
        return true;
    const auto length = static_cast<std::int32_t> (getLE32 (b, 4));
    if (length <= 0)
        return true;
    const auto text = textOf (b);
    if (text.empty())
        return true;
    // Anything but well-formed UTF-8 could reach the reader as markup the
    // bytes do not show (an overlong "\xC0\xBC" is a '<' to it), so it is
    // refused; in well-formed text every markup character is its own byte.
    if (! isWellFormedUtf8 (text))
        return true;
    // A processing instruction after the root element begins is refused as
    // damaged (the framework's reader would loop on some of them), and must
    // not be handed to the reader here either.
    for (size_t at = text.find ('<'); at != std::string::npos && at + 1 < text.size(); at = text.find ('<', at + 1))
        if (text[at + 1] != '?' && text[at + 1] != '!')
        {
            if (text.find ("<?", at) != std::string::npos)
                return true;
            break;
        }
    // So is a document type declaration (the reader recurses for ever on an
    // entity that refers to itself).
    if (text.find ("<!DOCTYPE") != std::string::npos)
        return true;
    // Beyond the limits, or with an '&' that begins no complete reference
    // (which the reader mishandles).
    if (text.size() > savedState::limits::textBytes || ! referencesAreComplete (text))
        return true;
    if (std::count (text.begin(), text.end(), '<') > 2 * savedState::limits::elements + 1)
        return true;
    // Within that count the reader nests at most some 2,000 levels, which
    // this thread's stack holds.
    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr)
        return true;
    return ! xml->getTagName().equalsIgnoreCase (currentType) || holdsTooMuch (*xml);
}

struct FuzzStats
{
    int total = 0, ignored = 0, acceptedChanged = 0, acceptedUnchanged = 0, nearMisses = 0;
};

// Runs one blob against the processor, where `ignore` says whether it must be
// ignored; returns false on the first failure.
bool checkOne (HalcyraProcessor& p, const Bytes& blob, bool ignore, FuzzStats& stats, int caseNumber)
{
    const auto before = Observable::of (p);
    p.setStateInformation (blob.empty() ? nullptr : blob.data(), static_cast<int> (blob.size()));
    const auto after = Observable::of (p);
    ++stats.total;

    const auto showBlob = [&] { return juce::String::toHexString (blob.data(), (int) blob.size()).toStdString(); };

    if (ignore)
    {
        ++stats.ignored;
        EXPECT_TRUE (after == before) << "case " << caseNumber << ": an ignored blob changed the state\nblob: "
                                      << showBlob() << "\nbefore: " << describe (before) << "\nafter:  " << describe (after);
        return after == before;
    }

    ++(after == before ? stats.acceptedUnchanged : stats.acceptedChanged);
    bool ok = true;
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        const float v = after.values[i];
        const auto& r = kRanges[i];
        const bool inRange = std::isfinite (v) && v >= r.start && v <= r.end && (! r.isChoice || juce::exactlyEqual (v, std::floor (v)));
        EXPECT_TRUE (inRange) << "case " << caseNumber << ": " << kIds[i] << " = " << v << "\nblob: " << showBlob();
        ok = ok && inRange;
    }

    // Whatever was accepted saves and restores into a fresh instance, exactly
    // up to the framework's own rounding (see compareTrip); the rest is counted.
    HalcyraProcessor fresh;
    const auto held = valuesOf (fresh);
    restore (fresh, after.blob);
    const auto again = Observable::of (fresh);
    const auto trip = compareTrip (after, again, held);
    const bool survives = trip != Trip::wrong;
    stats.nearMisses += (trip == Trip::keptOwn || trip == Trip::residue) ? 1 : 0;
    EXPECT_TRUE (survives) << "case " << caseNumber << ": the accepted state does not survive a round trip\n"
                           << describe (after) << "\n" << describe (again);
    return ok && survives;
}

// The same, judged by the oracle.
bool checkOne (HalcyraProcessor& p, const Bytes& blob, FuzzStats& stats, int caseNumber)
{
    return checkOne (p, blob, shouldBeIgnored (blob, p.parameters.state.getType().toString()), stats, caseNumber);
}

// Expat's own verdict on a text, with nothing of the state reader's (no
// handlers, no limits): XML_ERROR_NONE when it is well-formed XML.
XML_Error xmlErrorOf (const std::string& text)
{
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), &XML_ParserFree);
    if (XML_Parse (parser.get(), text.data(), static_cast<int> (text.size()), XML_TRUE) == XML_STATUS_OK)
        return XML_ERROR_NONE;
    return XML_GetErrorCode (parser.get());
}

// A well-formed text with XML's normalisation of attribute values done in
// its bytes: every literal tab, line feed and carriage return in a value (a
// CR LF pair as one) a space, as an XML reader reads them and the
// framework's reader does not. Comments, CDATA, instructions and text stay.
std::string withValueWhitespaceAsSpaces (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    const auto copyThrough = [&] (size_t& i, const char* end)
    {
        const auto at = text.find (end, i);
        const auto stop = at == std::string::npos ? text.size() : at + std::strlen (end);
        out.append (text, i, stop - i);
        i = stop;
    };
    for (size_t i = 0; i < text.size();)
    {
        if (text.compare (i, 4, "<!--") == 0)
            copyThrough (i, "-->");
        else if (text.compare (i, 9, "<![CDATA[") == 0)
            copyThrough (i, "]]>");
        else if (text.compare (i, 2, "<?") == 0)
            copyThrough (i, "?>");
        else if (text[i] != '<')
            out += text[i++];
        else
        {
            // A tag, to its '>' outside quotes.
            for (char quote = 0; i < text.size();)
            {
                const char c = text[i++];
                if (quote != 0 && (c == '\t' || c == '\n' || c == '\r'))
                {
                    out += ' ';
                    if (c == '\r' && i < text.size() && text[i] == '\n')
                        ++i;
                    continue;
                }
                out += c;
                if (quote == 0 && (c == '"' || c == '\''))
                    quote = c;
                else if (c == quote)
                    quote = 0;
                else if (quote == 0 && c == '>')
                    break;
            }
        }
    }
    return out;
}

} // namespace

TEST (StateFuzz, DamagedForeignAndRandomBlobs)
{
    Mutator m (0x48434Cu);

    // Valid starting points: every program, and each with edits.
    std::vector<Bytes> bases;
    for (int program = 0; program < 10; ++program)
    {
        HalcyraProcessor p;
        p.setCurrentProgram (program);
        bases.push_back (blobOf (p));
        for (const char* id : kIds)
            if (m.chance (40))
                p.parameters.getParameter (id)->setValueNotifyingHost ((float) m.below (1001) / 1000.0f);
        restore (p, wrapXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Halcyra extra=\"1\" program=\"" + std::to_string (program)
                             + "\"><Other keep=\"yes\"/></Halcyra>"));
        bases.push_back (blobOf (p));
    }

    HalcyraProcessor p;
    FuzzStats stats;
    const int rounds = 6000;
    int failures = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < rounds && failures < 5; ++i)
    {
        // Now and then start again from a valid state so that the accepted
        // blobs do not drift the instance into one corner.
        if (i % 50 == 0)
            restore (p, m.pick (bases));

        const auto& base = m.pick (bases);
        Bytes blob;
        switch (m.below (8))
        {
            case 0: blob = m.flipBytes (base); break;
            case 1: blob = m.cut (base); break;
            case 2: blob = m.insert (base, m.chance (70)); break;
            case 3: blob = m.damageLength (base); break;
            case 4: blob = m.randomBlob(); break;
            default: blob = m.editXml (xmlOf (base)); break;
        }
        // The oracle reads names as XML does, letters beyond ASCII included,
        // which the framework's reader does only in a UTF-8 locale.
        const bool ignore = inUtf8Locale ([&] { return shouldBeIgnored (blob, p.parameters.state.getType().toString()); });
        if (! checkOne (p, blob, ignore, stats, i))
            ++failures;
    }
    const double ms = juce::Time::getMillisecondCounterHiRes() - started;

    std::printf ("[ measured ] %d blobs in %.0f ms: %d ignored, %d accepted and changed the state, "
                 "%d accepted without a change; %d restored into a fresh instance within the framework's "
                 "rounding (at most 2 ulp) instead of bit-exactly\n",
                 stats.total, ms, stats.ignored, stats.acceptedChanged, stats.acceptedUnchanged, stats.nearMisses);
    EXPECT_EQ (failures, 0);
    // Both outcomes must actually be exercised for the run to mean anything.
    EXPECT_GT (stats.ignored, rounds / 10);
    EXPECT_GT (stats.acceptedChanged, rounds / 10);
}

TEST (StateFuzz, EveryNastyValueInEveryParameter)
{
    // Exhaustive rather than random: each nasty text as each parameter's value.
    int cases = 0;
    for (const auto& text : kNastyValues)
    {
        for (const char* id : kIds)
        {
            HalcyraProcessor p;
            p.setCurrentProgram (6);
            FuzzStats stats;
            const auto blob = wrapXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Halcyra program=\"3\">"
                                       + paramXml (id, text) + "</Halcyra>");
            EXPECT_TRUE (checkOne (p, blob, stats, cases)) << id << " = \"" << text << "\"";
            ++cases;
        }
    }
    EXPECT_EQ (cases, static_cast<int> (kNastyValues.size() * kIds.size()));
}

// Markup characters written in every form the framework's reader decodes to
// the same character: overlong UTF-8 of two, three and four bytes; and the
// encodings it does not decode (UTF-16 with or without a byte-order mark, a
// UTF-8 byte-order mark, stray zero bytes), which must not smuggle markup
// past the checks either. Judged by the same oracle as every blob; a
// restore that hangs ends the run with the case named.
TEST (StateFuzz, MarkupInEveryEncoding)
{
    Mutator m (0x454E43u);
    const auto overlong = [] (char c, int bytes) -> std::string
    {
        const auto u = static_cast<unsigned char> (c);
        switch (bytes)
        {
            case 2: return { static_cast<char> (0xC0 | (u >> 6)), static_cast<char> (0x80 | (u & 0x3F)) };
            case 3: return { '\xE0', static_cast<char> (0x80 | (u >> 6)), static_cast<char> (0x80 | (u & 0x3F)) };
            default: return { '\xF0', '\x80', static_cast<char> (0x80 | (u >> 6)), static_cast<char> (0x80 | (u & 0x3F)) };
        }
    };
    const auto utf16 = [] (const std::string& s, bool bigEndian)
    {
        std::string out;
        for (char c : s)
            out += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };
        return out;
    };

    // Hostile fragments, each a known way to hang or crash the reader.
    const std::vector<std::string> fragments {
        "<?x?>t", "<?pi x?>text", "<!DOCTYPE Halcyra [<!ENTITY a \"&xa;\">]>", "&a;", "<!DOCTYPE Halcyra>",
    };
    const std::string markup = "<?!&";

    HalcyraProcessor p;
    FuzzStats stats;
    int failures = 0;
    const int rounds = 3000;
    for (int i = 0; i < rounds && failures < 5; ++i)
    {
        if (i % 50 == 0)
            restore (p, wrapXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Halcyra program=\"1\">"
                                 + paramXml ("rate", "0.3") + "</Halcyra>"));

        // A document with a hostile fragment somewhere inside the root...
        std::string fragment = m.pick (fragments);
        std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
        const bool beforeRoot = fragment.rfind ("<!DOCTYPE", 0) == 0 && m.chance (50);
        if (beforeRoot)
            doc += fragment;
        doc += "<Halcyra program=\"2\">" + paramXml ("rate", "0.25");
        if (! beforeRoot)
            doc += fragment;
        doc += paramXml ("depth", "0.5") + "</Halcyra>";

        // ...with some of its markup characters (or letters) re-encoded.
        std::string encoded;
        for (char c : doc)
        {
            const bool isMarkup = markup.find (c) != std::string::npos;
            if ((isMarkup && m.chance (40)) || (std::isalpha (static_cast<unsigned char> (c)) && m.chance (3)))
                encoded += overlong (c, 2 + m.below (3));
            else
                encoded += c;
        }
        switch (m.below (6))
        {
            case 0: encoded = "\xEF\xBB\xBF" + encoded; break;                        // UTF-8 byte-order mark
            case 1: encoded = "\xFF\xFE" + utf16 (encoded, false); break;              // UTF-16LE with its mark
            case 2: encoded = utf16 (encoded, m.chance (50)); break;                    // UTF-16 without one
            case 3: encoded.insert ((size_t) m.below ((int) encoded.size() + 1), 1, '\0'); break; // a stray zero
            default: break;
        }

        auto blob = wrapXml (encoded);
        Watchdog limit (20.0, "restoring encoded case " + std::to_string (i));
        if (! checkOne (p, blob, stats, i))
            ++failures;
    }
    std::printf ("[ measured ] %d encoded blobs: %d ignored, %d accepted and changed the state, %d accepted without a change\n",
                 stats.total, stats.ignored, stats.acceptedChanged, stats.acceptedUnchanged);
    EXPECT_EQ (failures, 0);
    EXPECT_GT (stats.ignored, rounds / 2);
}

// Structure rather than bytes: documents shaped near and beyond what a saved
// state may hold (deep nesting written in the ways a scanner could misread,
// many elements, many attributes, long values that grow when written,
// references cut off, binary and repeated attributes), with and without the
// program and the PARAMs, now and then edited further. Judged by the same
// oracle, which measures with the framework's own reader and writer; a
// restore or a save that takes 10 ms or more fails the run.
TEST (StateFuzz, StructuralShapes)
{
    Mutator m (0x535452u);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const auto times = [] (const std::string& s, int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // Around a limit: well within, just within, at, just beyond, far beyond.
    const auto near = [&] (int limit)
    {
        switch (m.below (5))
        {
            case 0: return m.below (limit / 2);
            case 1: return limit - 1 - m.below (40);
            case 2: return limit;
            case 3: return limit + 1 + m.below (40);
            default: return limit * (2 + m.below (20));
        }
    };

    const std::vector<std::string> levels {
        "<a>", "<a v=\"/></a>\">", "<a v='\"</a>'>", "<a>/>", "<a><!-- </a> -->", "<a><![CDATA[</a>]]>",
        "< <!-- c --> a>", "<a <!-- /> --> v=\"1\">", "<b x\"/>\"><a>", "<b x=y/>\"><a>", "<a v=\"&quot;/>&#x22;\">",
        "<a\tk='1'\n>", "<a/><a>", "</a><a><a>", "< >", "<a \"><a>", "<a k=\"1\"\"><a>",
    };
    const std::vector<std::string> siblings { "<a/>", "<a></a>", "<a x=\"1\"/>", "<!-- c --><a/>", "t<a/>",
                                              "<![CDATA[<a/>]]>", "<PARAM id=\"rate\" value=\"0.5\"/>" };
    const std::vector<std::string> growing { "x", "\"", "<", "&amp;", "&lt;", "\xc3\xa9", "\xf0\x9f\x98\x80", "\n", "\t", "&#x1;" };
    const std::vector<std::string> cutOff { "&#x", "&#x4", "&#", "&#1", "&", "&am", "&amp", "&#x41", " & ", "&<a>;", "&#x;" };

    HalcyraProcessor p;
    FuzzStats stats;
    int failures = 0, slow = 0;
    // Blobs the framework's reader takes that are not XML, and blobs that
    // XML's reading of attribute values brings within the limits.
    int refusedAsNotXml = 0, takenWithValueWhitespace = 0;
    std::map<std::string, int> notXmlBy; // expat's error
    double slowestRestore = 0, slowestSave = 0;
    const int rounds = 1500;
    for (int i = 0; i < rounds && failures < 5; ++i)
    {
        if (i % 25 == 0)
            restore (p, wrapXml (decl + "<Halcyra program=\"1\">" + paramXml ("rate", "0.3") + "</Halcyra>"));

        // The plug-in's own parts, all, some or none of them.
        std::string root = "<Halcyra";
        if (m.chance (80))
            root += " program=\"" + std::to_string (m.below (12)) + "\"";
        std::string own;
        for (const char* id : kIds)
            if (m.chance (70))
                own += paramXml (id, std::to_string (m.below (100) / 100.0));

        std::string shape, rootAttributes;
        switch (m.below (7))
        {
            case 0: // nesting
            {
                const auto& level = m.pick (levels);
                const int n = near (savedState::limits::depth);
                shape = times (level, n);
                if (m.chance (60))
                    shape += times (m.chance (80) ? "</a>" : "</b>", n);
                else if (m.chance (50))
                    shape += "</";
                break;
            }
            case 1: // elements
            {
                // One draw after another: the order of a call's arguments is
                // the compiler's, and every build should fuzz the same blobs.
                const auto& sibling = m.pick (siblings);
                shape = times (sibling, near (savedState::limits::elements - 13));
                break;
            }
            case 2: // attributes, on the root or on a child
            {
                std::string list;
                const int n = near (savedState::limits::attributes - 25);
                for (int k = 0; k < n; ++k)
                    list += " n" + std::to_string (m.chance (1) ? 0 : k) + "=\"" + std::to_string (k) + "\"";
                if (m.chance (50))
                    rootAttributes = list;
                else
                    shape = "<Extra" + list + "/>";
                break;
            }
            case 3: // one long value, of characters that may grow when written
            {
                const auto& unit = m.pick (growing);
                const int length = near (static_cast<int> (savedState::limits::textBytes) - 1200);
                const int n = length / (m.chance (50) ? 1 : 6);
                shape = "<Extra big=\"" + times (unit, std::max (0, n / static_cast<int> (unit.size()))) + "\"/>";
                break;
            }
            case 4: // a reference cut off by the end of the text, or an '&' that begins none
                shape = "<z v=\"" + m.pick (cutOff);
                if (m.chance (50))
                    shape += "\"/>";
                break;
            case 5: // binary and repeated attributes
                shape = m.chance (50) ? "<Extra base64:b=\"" + std::to_string (m.below (100) - 2) + ".AAAA\"/>"
                                      : "<PARAM id=\"" + std::string (kIds[(size_t) m.below (12)]) + "\" id=\"x\" value=\"1\"/>";
                break;
            default: // PARAMs again and again, or a PARAM with a long name and children
                if (m.chance (50))
                {
                    const auto param = paramXml (kIds[(size_t) m.below (12)], "0.5");
                    shape = times (param, near (savedState::limits::elements - 13));
                }
                else
                {
                    const auto name = std::string (static_cast<size_t> (1 + m.below (40)), 'P');
                    shape = "<" + name + " id=\"depth\" value=\"0.1\">" + times ("<c/>", m.below (50)) + "</P>";
                }
                break;
        }

        std::string doc = decl + root + rootAttributes + ">";
        if (m.chance (50))
            doc += own + shape;
        else
            doc += shape + own;
        doc += "</Halcyra>";
        if (shape.rfind ("<z v=\"", 0) == 0 && m.chance (70))
            doc = decl + root + rootAttributes + ">" + own + shape; // the text ends inside the reference

        auto blob = m.chance (15) ? m.editXml (doc) : wrapXml (doc);

        // A restore and a save in an instance of their own, timed; over
        // 10 ms, the fastest of three more, so that a moment when the machine
        // was busy elsewhere (a page fault, a cache another process emptied,
        // the framework's string pool sweeping itself, as it does every 30 s)
        // does not count.
        {
            Watchdog limit (20.0, "restoring structural case " + std::to_string (i));
            double restoreMs = 1e9, saveMs = 1e9;
            for (int run = 0; run < 4 && (run == 0 || restoreMs > 10.0 || saveMs > 10.0); ++run)
            {
                HalcyraProcessor timed;
                restoreMs = std::min (restoreMs, cpuMillisecondsOf ([&] { restore (timed, blob); }));
                juce::MemoryBlock saved;
                saveMs = std::min (saveMs, cpuMillisecondsOf ([&] { timed.getStateInformation (saved); }));
            }
            slowestRestore = std::max (slowestRestore, restoreMs);
            slowestSave = std::max (slowestSave, saveMs);
            if (restoreMs > 10.0 || saveMs > 10.0)
            {
                ++slow;
                std::printf ("[ measured ] structural case %d: restore %.2f ms, save %.2f ms, %zu bytes\n", i, restoreMs, saveMs, blob.size());
            }
        }
        Watchdog limit (20.0, "structural case " + std::to_string (i));

        // The reading refuses whatever the oracle ignores, also where taking
        // the state would change nothing. It parts from the oracle only where
        // the oracle's reader is not XML's: it refuses, as not well-formed,
        // text that expat (with none of the state's limits) finds not
        // well-formed; and it takes what differs from a text the oracle takes
        // only by literal tabs, line feeds and carriage returns in attribute
        // values, which XML reads as spaces, and reads it as the oracle reads
        // that text.
        const auto type = p.parameters.state.getType().toString();
        const auto reading = savedState::read (blob.data(), blob.size(), p.parameterIds());
        const bool refused = ! reading.usable();
        const bool ignore = shouldBeIgnored (blob, type);
        bool agrees = refused == ignore;
        if (refused && ! ignore)
        {
            const auto error = xmlErrorOf (textOf (blob));
            const bool notXml = error != XML_ERROR_NONE && error != XML_ERROR_NO_MEMORY && error != XML_ERROR_ABORTED;
            const bool saysSo = isWellFormednessRefusal (reading.problem);
            EXPECT_TRUE (notXml) << "case " << i << ": refused as " << reading.problem << ", yet well-formed XML";
            EXPECT_TRUE (saysSo) << "case " << i << ": refused as " << reading.problem << ", though the oracle takes it";
            agrees = notXml && saysSo;
            if (agrees)
            {
                ++refusedAsNotXml;
                ++notXmlBy[XML_ErrorString (error)];
            }
        }
        else if (! refused && ignore)
        {
            const auto normalised = withValueWhitespaceAsSpaces (textOf (blob));
            const bool oracleTakes = ! shouldBeIgnored (wrapXml (normalised), type);
            const auto oracleReading = juce::parseXML (juce::String::fromUTF8 (normalised.data(), (int) normalised.size()));
            const bool same = oracleReading != nullptr && withoutText (*oracleReading)->isEquivalentTo (reading.document.get(), false);
            EXPECT_TRUE (oracleTakes) << "case " << i << ": taken, but ignored by the oracle even with its values' whitespace as spaces";
            EXPECT_TRUE (same) << "case " << i << ": not read as the oracle reads the text with its values' whitespace as spaces";
            agrees = oracleTakes && same;
            takenWithValueWhitespace += agrees ? 1 : 0;
        }
        EXPECT_TRUE (agrees) << "case " << i << ": " << (refused ? "refused" : "taken") << " (" << reading.problem
                             << "), the oracle " << (ignore ? "ignores it" : "takes it");
        if (! agrees || ! checkOne (p, blob, refused, stats, i))
            ++failures;
    }
    std::printf ("[ measured ] %d structural blobs apart from the oracle: %d refused as not well-formed XML, which the framework's "
                 "reader takes; %d taken, with tabs or line ends in values that XML reads as spaces, which the oracle ignores\n",
                 refusedAsNotXml + takenWithValueWhitespace, refusedAsNotXml, takenWithValueWhitespace);
    for (const auto& [error, count] : notXmlBy)
        std::printf ("[ measured ]     not well-formed: %s, %d\n", error.c_str(), count);
    std::printf ("[ measured ] %d structural blobs: %d ignored, %d accepted and changed the state, %d accepted without a change; "
                 "slowest restore %.2f ms, slowest save %.2f ms\n",
                 stats.total, stats.ignored, stats.acceptedChanged, stats.acceptedUnchanged, slowestRestore, slowestSave);
    EXPECT_EQ (failures, 0);
    EXPECT_GT (stats.ignored, rounds / 5);
    // A fifth taken, not counting the blobs that are not XML, which no XML
    // reader takes.
    EXPECT_GT (stats.acceptedChanged, (rounds - refusedAsNotXml) / 5);
    // Processor time, so other processes on the machine do not count.
    EXPECT_EQ (slow, 0);
}
