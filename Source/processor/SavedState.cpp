#include "SavedState.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace savedState
{
const juce::String rootTag { "Halcyra" };

namespace
{
// True when the bytes are UTF-8 as this plug-in writes it: every character in
// its shortest form, complete, at most U+10FFFF (the framework's writer may
// emit a lone surrogate that a document's "&#xD800;" put into a kept
// attribute, so those pass). The framework's XML reader decodes other byte
// runs leniently, and not always the same way (reading a character and
// stepping over it disagree on a broken sequence), so an overlong "\xC0\xBC"
// can reach it as a '<' that no check of the bytes saw. Such a blob was not
// written by this plug-in and is taken as damaged.
bool isUtf8AsWritten (const unsigned char* p, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra;
        unsigned minimum;
        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; minimum = 0x80; }
        else if (lead >= 0xe0 && lead <= 0xef) { extra = 2; minimum = 0x800; }
        else if (lead >= 0xf0 && lead <= 0xf4) { extra = 3; minimum = 0x10000; }
        else return false;

        if (size - i <= static_cast<size_t> (extra))
            return false;
        unsigned code = lead & (0x3fu >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = p[i + static_cast<size_t> (k)];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < minimum || code > 0x10ffff)
            return false;
        i += static_cast<size_t> (extra) + 1;
    }
    return true;
}

// The framework's reader loops for ever on a processing instruction followed
// by text inside an element ("<a><?x?>t</a>"), which would hang the host. No
// state this plug-in writes has one after the declaration, so a document with
// one anywhere after the root element begins is taken as damaged.
bool hasInstructionInsideElements (const juce::String& text)
{
    // The root element begins at the first '<' that opens neither an
    // instruction nor a comment or declaration.
    int at = 0;
    for (;;)
    {
        at = text.indexOfChar (at, '<');
        if (at < 0 || at + 1 >= text.length())
            return false;
        if (text[at + 1] != '?' && text[at + 1] != '!')
            break;
        ++at;
    }
    return text.indexOf (at, "<?") >= 0;
}

// A document type declaration lets a document define entities, and the
// framework's reader expands an entity that refers to itself until the stack
// overflows. No state this plug-in writes has one.
bool hasDocumentTypeDeclaration (const juce::String& text)
{
    return text.contains ("<!DOCTYPE");
}

bool isAsciiNameChar (unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || c == ':';
}

bool isDecimalDigit (unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit (unsigned char c) { return isDecimalDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first problem with the references and the tags of the text, or empty.
//
// References: every '&' must begin a complete one ("&name;", "&#digits;",
// "&#xhex;"), as XML requires and as the framework's writer writes them. The
// framework's reader mishandles others: on "&#x" at the end of the text it
// steps past the terminating zero and reads on beyond the text, and after any
// other '&' it takes everything up to the next ';' as an entity name, which
// it parses as markup when it begins with '<'. A complete reference holds no
// markup character, so every later check sees the markup the reader sees.
//
// Tags: every '<' is counted, wherever it stands (in a comment, in CDATA,
// after the root's end), more than the reader reads, never fewer. Each
// element written takes one or two (a start and an end tag).
juce::String checkReferencesAndTags (const unsigned char* p, size_t size)
{
    constexpr size_t maxTags = 2 * static_cast<size_t> (limits::elements) + 1; // with the declaration's
    size_t tags = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (p[i] == '<' && ++tags > maxTags)
            return "has more elements than a saved state may hold (over " + juce::String ((int) maxTags) + " tags)";
        if (p[i] != '&')
            continue;

        auto at = i + 1;
        const auto run = [&] (bool (*isPart) (unsigned char))
        {
            const auto start = at;
            while (at < size && isPart (p[at]))
                ++at;
            return at > start;
        };
        bool hasBody;
        if (at < size && p[at] == '#')
        {
            ++at;
            if (at < size && (p[at] == 'x' || p[at] == 'X'))
            {
                ++at;
                hasBody = run (isHexDigit);
            }
            else
            {
                hasBody = run (isDecimalDigit);
            }
        }
        else
        {
            hasBody = run (isAsciiNameChar);
        }
        if (at == size)
            return "is damaged: its text ends inside a reference (\"&...\")";
        if (! hasBody || p[at] != ';')
            return "is damaged: its text has an '&' that begins no complete reference";
        i = at;
    }
    return {};
}

using Chars = juce::String::CharPointerType;

// A character the framework's XML reader takes into a tag or attribute name,
// by its own rule (the same table below 160, the same library call above).
bool isNameChar (juce::juce_wchar c)
{
    if (c < 160)
        return c >= 0 && c < 128 && isAsciiNameChar (static_cast<unsigned char> (c));
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

Chars endOfName (Chars p)
{
    while (isNameChar (*p))
        ++p;
    return p;
}

// Steps over white space, comments and instructions as the reader does
// between its tokens; false where the reader runs out of text, after which it
// reads no further element or attribute.
bool skipSpace (Chars& p)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (p.isEmpty())
            return false;
        if (*p != '<')
            return true;
        if (p[1] == '!' && p[2] == '-' && p[3] == '-')
        {
            p += 4;
            const auto close = p.indexOf (juce::CharPointer_ASCII ("-->"));
            if (close < 0)
                return false;
            p += close + 3;
        }
        else if (p[1] == '?')
        {
            p += 2;
            const auto close = p.indexOf (juce::CharPointer_ASCII ("?>"));
            if (close < 0)
                return false;
            p += close + 2;
        }
        else
        {
            return true;
        }
    }
}

struct Structure
{
    int depth = 0;      // the deepest level an element begins at, the root being 1
    int attributes = 0; // attributes read
    bool binary = false; // an attribute in the framework's binary form ("base64:..."), whose stated size
                         // the value tree allocates: "-1." throws, "2000000000." takes 2 GB
};

// The elements and attributes the framework's reader reads from the text,
// found by taking the reader's own steps without its recursion: where an
// element begins, where its children begin and end, what it steps over as
// a comment, CDATA, attribute value or text, with the same tests for white
// space and names. It ends where the reader reads no further (the root's end,
// or the text running out, which the reader never recovers from) and as soon
// as a count passes its limit. Every '&' begins a complete reference and no
// instruction follows the root's start (both refused before).
Structure structureOf (Chars p)
{
    Structure found;
    int open = 0; // elements whose children are being read

    enum class Element { opened, ended, none, stop };

    // The reader's step "read an element" at p.
    const auto readElement = [&] () -> Element
    {
        if (! skipSpace (p) || *p != '<')
            return Element::stop;
        ++p;
        auto end = endOfName (p);
        if (end == p)
        {
            // The reader allows space before the name.
            if (! skipSpace (p))
                return Element::stop;
            end = endOfName (p);
            if (end == p)
                return Element::none;
        }
        found.depth = std::max (found.depth, open + 1);
        p = end;
        for (;;) // its attributes
        {
            if (! skipSpace (p))
                return Element::stop;
            const auto c = *p;
            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return Element::ended;
            }
            if (c == '>')
            {
                ++p;
                return Element::opened;
            }
            if (! isNameChar (c))
                return Element::ended; // what follows is read as the parent's text
            const auto name = p;
            p = endOfName (p);
            if (! skipSpace (p))
                return Element::stop;
            if (p.getAndAdvance() != '=')
                return Element::ended;
            if (! skipSpace (p))
                return Element::stop;
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return Element::ended;
            ++p;
            const auto close = p.indexOf (quote);
            if (close < 0)
                return Element::stop;
            p += close + 1;
            found.binary = found.binary || juce::CharacterFunctions::compareUpTo (name, juce::CharPointer_ASCII ("base64:"), 7) == 0;
            if (++found.attributes > limits::attributes || found.binary)
                return Element::stop;
        }
    };

    const auto overLimit = [&] { return found.depth > limits::depth || found.attributes > limits::attributes || found.binary; };

    if (readElement() != Element::opened)
        return found;
    open = 1;

    // The children of the innermost open element.
    while (open > 0 && ! overLimit())
    {
        if (! skipSpace (p))
            break;
        if (*p == '<')
        {
            if (p[1] == '/')
            {
                const auto close = p.indexOf (static_cast<juce::juce_wchar> ('>'));
                if (close < 0)
                    break; // every open element ends here
                p += close + 1;
                --open;
            }
            else if (p[1] == '!' && juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                p += 9;
                const auto close = p.indexOf (juce::CharPointer_ASCII ("]]>"));
                if (close < 0)
                    break;
                p += close + 3;
            }
            else
            {
                const auto element = readElement();
                if (element == Element::stop)
                    break;
                if (element == Element::opened)
                    ++open;
                else if (element == Element::none)
                    --open; // the reader ends the enclosing element there
            }
            continue;
        }

        // Text, up to the next '<' that does not begin a comment.
        for (;;)
        {
            if (p.isEmpty())
                return found;
            if (*p == '<')
            {
                if (! (p[1] == '!' && p[2] == '-' && p[3] == '-'))
                    break;
                p += 4;
                const auto close = p.indexOf (juce::CharPointer_ASCII ("-->"));
                if (close < 0)
                    return found;
                p += close + 3;
                continue;
            }
            ++p;
        }
    }
    return found;
}

// Bytes the framework's XML writer takes for a text in an attribute value:
// the characters of its table as they are, the rest as references.
size_t writtenLength (const juce::String& text)
{
    static constexpr const char* asIs = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    size_t n = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = static_cast<juce::uint32> (p.getAndAdvance());
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != 0 && c < 128 && std::strchr (asIs, static_cast<int> (c)) != nullptr))
            n += 1;
        else if (c == '&')
            n += 5; // &amp;
        else if (c == '"')
            n += 6; // &quot;
        else if (c == '<' || c == '>')
            n += 4; // &lt; &gt;
        else
        {
            n += 4; // "&#", one digit, ";"
            for (; c >= 10; c /= 10)
                ++n;
        }
    }
    return n;
}

size_t utf8Bytes (const juce::String& s) { return s.getNumBytesAsUTF8(); }

// Checks the parsed document against the limits, as it will be written: every
// element, attribute and byte counted, except the parts the plug-in writes
// itself (the root's "program", and for each parameter the "id" and "value"
// of the child it takes its value from, or of the child a save appends),
// which are counted at their largest whether the document has them or not.
// So the count does not grow when a save adds or rewrites them, and a state
// that passes passes again after every save. Two attributes of one name are
// not in any state this plug-in writes (a save would keep only the last) and
// are refused. No attribute is in binary form (refused before).
juce::String checkHoldings (const juce::XmlElement& root, const juce::StringArray& parameterIds)
{
    static const juce::Identifier programName { "program" }, idName { "id" }, valueName { "value" };

    // The child each parameter takes its value from: the last with its id.
    std::vector<const juce::XmlElement*> connected;
    for (const auto& id : parameterIds)
    {
        const juce::XmlElement* last = nullptr;
        for (auto* child : root.getChildIterator())
            if (! child->isTextElement() && child->getStringAttribute (idName) == id)
                last = child;
        if (last != nullptr)
            connected.push_back (last);
    }
    const auto isConnected = [&] (const juce::XmlElement* e)
    { return std::find (connected.begin(), connected.end(), e) != connected.end(); };

    // At their largest: the declaration and a space (39 bytes); the root's
    // "<", ">", "</", ">" and its program (" program=\"-2147483648\""); per
    // parameter a PARAM element with the longest id and a value of up to 24
    // characters (a double's text): "<PARAM", " id=\"...\"", " value=\"...\"", "/>".
    size_t longestId = 0;
    for (const auto& id : parameterIds)
        longestId = std::max (longestId, utf8Bytes (id));
    const auto paramsAllowed = static_cast<size_t> (parameterIds.size());
    size_t written = 39 + 5 + 22 + paramsAllowed * (6 + (5 + longestId + 1) + (8 + 24 + 1) + 2);
    int elements = 1 + static_cast<int> (paramsAllowed);
    int attributes = 1 + 2 * static_cast<int> (paramsAllowed);

    juce::String problem;
    const std::function<void (const juce::XmlElement&, bool)> count = [&] (const juce::XmlElement& e, bool isRoot)
    {
        const bool own = isConnected (&e);
        const auto tag = utf8Bytes (e.getTagName());
        bool hasChildren = false;
        for (auto* child : e.getChildIterator())
            hasChildren = hasChildren || ! child->isTextElement();

        // Its tags: "<tag" and "/>", or "<tag" ">" "</tag>". The root always
        // has children once saved; its marks and a PARAM's "<PARAM" and "/>"
        // are allowed for above, a longer name than "PARAM" is counted here.
        written += isRoot ? 2 * tag : (own ? tag - std::min<size_t> (tag, 5) : 3 + tag);
        if (hasChildren && ! isRoot)
            written += 2 + tag; // ">" "</" tag ">" in place of "/>"
        if (! isRoot && ! own)
            ++elements;

        // The attributes as the value tree takes them (in one pass: the
        // element's own access by index walks its list from the start).
        juce::NamedValueSet properties;
        properties.setFromXmlAttributes (e);
        std::vector<juce::Identifier> names;
        for (int i = 0; i < properties.size(); ++i)
        {
            const auto name = properties.getName (i);
            names.push_back (name);
            if ((isRoot && name == programName) || (own && (name == idName || name == valueName)))
                continue;
            ++attributes;
            written += 1 + utf8Bytes (name.toString()) + 2 + writtenLength (properties.getValueAt (i).toString()) + 1;
        }
        std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b) { return a.getCharPointer().getAddress() < b.getCharPointer().getAddress(); });
        if (const auto twice = std::adjacent_find (names.begin(), names.end()); twice != names.end())
        {
            problem = "is damaged: an element has two attributes named \"" + twice->toString() + "\"";
            return;
        }

        for (auto* child : e.getChildIterator())
            if (problem.isEmpty() && ! child->isTextElement())
                count (*child, false);
    };
    count (root, true);

    if (problem.isNotEmpty())
        return problem;
    if (elements > limits::elements)
        return "would hold more elements than a saved state may once saved (over " + juce::String (limits::elements)
               + ", the plug-in's own thirteen counted)";
    if (attributes > limits::attributes)
        return "would hold more attributes than a saved state may once saved (over " + juce::String (limits::attributes)
               + ", the plug-in's own twenty-five counted)";
    if (written > limits::textBytes)
        return "would be written larger than a saved state may be (" + juce::String ((juce::int64) written)
               + " bytes of text, at most " + juce::String ((juce::int64) limits::textBytes) + ")";
    return {};
}
} // namespace

Reading read (const void* data, size_t sizeInBytes, const juce::StringArray& parameterIds)
{
    const auto refused = [] (const juce::String& why) { return Reading { nullptr, why }; };

    if (data == nullptr || sizeInBytes < 9)
        return refused ("is too short to be a saved state (" + juce::String ((juce::int64) sizeInBytes) + " bytes)");

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return refused ("is not a saved state (it does not start with the state header)");

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return refused ("is damaged: its length field is " + juce::String (length));

    // The text as the framework takes it: the declared length cut to the
    // data, up to the first zero byte. Every check below sees this text, and
    // it is the text that is parsed.
    const auto available = sizeInBytes - 8;
    auto count = std::min (static_cast<size_t> (length), available);
    if (const auto* zero = std::memchr (bytes + 8, 0, count))
        count = static_cast<size_t> (static_cast<const char*> (zero) - (bytes + 8));
    if (count > limits::textBytes)
        return refused ("is larger than a saved state may be (" + juce::String ((juce::int64) count)
                        + " bytes of text, at most " + juce::String ((juce::int64) limits::textBytes) + ")");
    const auto* textBytes = reinterpret_cast<const unsigned char*> (bytes + 8);
    if (! isUtf8AsWritten (textBytes, count))
        return refused ("is damaged: its text is not valid UTF-8");
    const auto text = juce::String::fromUTF8 (bytes + 8, static_cast<int> (count));

    if (hasInstructionInsideElements (text))
        return refused ("is damaged: its document has a processing instruction inside its elements");
    if (hasDocumentTypeDeclaration (text))
        return refused ("is damaged: its document has a document type declaration");
    if (const auto problem = checkReferencesAndTags (textBytes, count); problem.isNotEmpty())
        return refused (problem);
    const auto structure = structureOf (text.getCharPointer());
    if (structure.binary)
        return refused ("is damaged: it has an attribute in the framework's binary form (\"base64:...\")");
    if (structure.depth > limits::depth)
        return refused ("nests its elements deeper than a saved state may (over " + juce::String (limits::depth) + " levels)");
    if (structure.attributes > limits::attributes)
        return refused ("has more attributes than a saved state may hold (over " + juce::String (limits::attributes) + ")");

    auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return refused ("is damaged: its text is not a readable document");
    if (! xml->getTagName().equalsIgnoreCase (rootTag))
        return refused ("is a state of something else (\"" + xml->getTagName() + "\", not \"" + rootTag + "\")");
    if (const auto problem = checkHoldings (*xml, parameterIds); problem.isNotEmpty())
        return refused (problem);

    return { std::move (xml), {} };
}
} // namespace savedState
