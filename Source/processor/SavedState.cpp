#include "SavedState.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace savedState
{
const juce::String rootTag { "Halcyra" };

namespace
{
// True when the bytes are UTF-8 by the Unicode standard's table of
// well-formed sequences: every character in its shortest form, complete, no
// surrogate, at most U+10FFFF. Expat refuses the rest as well; this check
// only lets the refusal say why.
bool isUtf8 (const unsigned char* p, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if (lead < 0xc2 || lead > 0xf4)
            return false;
        const size_t extra = lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
        // The byte after the lead: E0 and F0 rule out the overlong forms, ED
        // the surrogates, F4 what lies past U+10FFFF.
        const unsigned low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;

        if (size - i <= extra || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Bytes the framework's XML writer takes for a text in an attribute value:
// the characters of its table as they are, the rest as references.
size_t writtenLength (const char* utf8)
{
    static constexpr const char* asIs = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    size_t n = 0;
    for (juce::CharPointer_UTF8 p (utf8); ! p.isEmpty();)
    {
        auto c = static_cast<juce::uint32> (p.getAndAdvance());
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c < 128 && std::strchr (asIs, static_cast<int> (c)) != nullptr))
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

// ` name="value"` as the writer writes it.
size_t writtenAttribute (const char* name, const char* value) { return 1 + std::strlen (name) + 2 + writtenLength (value) + 1; }

// What the next save writes, counted as the document is read: every element,
// attribute and byte, except the parts the plug-in writes itself (the root's
// "program", and for each parameter the "id" and "value" of the child it
// takes its value from, or of the child a save appends), which are counted at
// their largest whether the document has them or not. So the count does not
// grow when a save adds or rewrites them, and a state that passes passes
// again after every save.
struct Written
{
    size_t bytes = 0;
    int elements = 0, attributes = 0;

    Written& operator-= (const Written& w)
    {
        bytes -= w.bytes;
        elements -= w.elements;
        attributes -= w.attributes;
        return *this;
    }
};

// The document, built from expat's calls as it reads, and the counts that
// bound it. Any call may refuse the document; expat then stops at once
// (though it may still report the end of an empty element just begun).
struct Builder
{
    XML_Parser parser;
    const juce::StringArray& parameterIds;

    struct Open
    {
        juce::XmlElement* element;
        size_t tagBytes;
        bool hasChildren;
    };
    std::unique_ptr<juce::XmlElement> root;
    std::vector<Open> open; // the root first; never more than limits::depth
    int attributesRead = 0;
    Written written;
    // Per parameter: what the child it takes its value from (the last of the
    // root's children with its id) adds beyond the allowance for it.
    std::vector<Written> connected;
    juce::String problem;

    Builder (XML_Parser p, const juce::StringArray& ids) : parser (p), parameterIds (ids), connected (static_cast<size_t> (ids.size())) {}

    void refuse (const juce::String& why)
    {
        if (problem.isEmpty())
            problem = why;
        XML_StopParser (parser, XML_FALSE);
    }
};

Builder& builderOf (void* userData) { return *static_cast<Builder*> (userData); }

void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto& b = builderOf (userData);
    if (b.problem.isNotEmpty())
        return;
    if (b.open.size() >= static_cast<size_t> (limits::depth))
        return b.refuse ("nests its elements deeper than a saved state may (over " + juce::String (limits::depth) + " levels)");

    const bool isRoot = b.open.empty();
    const auto tagBytes = std::strlen (name);
    auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
    const XML_Char* id = nullptr;
    Written own; // the parts a save counts at their largest, were this a parameter's child
    for (auto* a = attributes; *a != nullptr; a += 2)
    {
        if (++b.attributesRead > limits::attributes)
            return b.refuse ("has more attributes than a saved state may hold (over " + juce::String (limits::attributes) + ")");
        // The value tree allocates the size such an attribute states: "-1." throws, "2000000000." takes 2 GB.
        if (std::strncmp (a[0], "base64:", 7) == 0)
            return b.refuse ("is damaged: it has an attribute in the framework's binary form (\"base64:...\")");
        element->setAttribute (juce::String::fromUTF8 (a[0]), juce::String::fromUTF8 (a[1]));

        if (isRoot && std::strcmp (a[0], "program") == 0)
            continue;
        const auto bytes = writtenAttribute (a[0], a[1]);
        ++b.written.attributes;
        b.written.bytes += bytes;
        const bool isId = std::strcmp (a[0], "id") == 0;
        if (isId)
            id = a[1];
        if (isId || std::strcmp (a[0], "value") == 0)
        {
            own.bytes += bytes;
            ++own.attributes;
        }
    }

    if (isRoot)
    {
        b.written.bytes += 2 * tagBytes; // the root always has children once saved
        b.root = std::move (element);
        b.open.push_back ({ b.root.get(), tagBytes, false });
        return;
    }

    // "<tag" and "/>", or "<tag" ">" "</tag>" once it has children; a
    // parameter's child has its "<PARAM" and "/>" allowed for.
    b.written.bytes += 3 + tagBytes;
    ++b.written.elements;
    auto& parent = b.open.back();
    if (! parent.hasChildren && b.open.size() > 1)
        b.written.bytes += 2 + parent.tagBytes;
    parent.hasChildren = true;
    if (b.open.size() == 1 && id != nullptr)
    {
        const auto index = b.parameterIds.indexOf (juce::String::fromUTF8 (id));
        if (index >= 0)
        {
            own.bytes += 3 + std::min<size_t> (tagBytes, 5);
            own.elements = 1;
            b.connected[static_cast<size_t> (index)] = own;
        }
    }
    auto* added = element.release();
    parent.element->addChildElement (added);
    b.open.push_back ({ added, tagBytes, false });
}

void XMLCALL endElement (void* userData, const XML_Char*)
{
    auto& b = builderOf (userData);
    if (b.problem.isEmpty())
        b.open.pop_back();
}

// A document type declaration lets a document define entities, each of
// which may expand to others ("billion laughs"), or name a file to read in.
// No state this plug-in writes has one, nor refers to any entity beyond the
// five that XML defines, which expat refuses without a declaration.
void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    builderOf (userData).refuse ("is damaged: its document has a document type declaration");
}

void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                                const XML_Char*, const XML_Char*)
{
    builderOf (userData).refuse ("is damaged: its document declares an entity");
}

int XMLCALL externalEntity (XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    return XML_STATUS_ERROR; // never read
}

// No state this plug-in writes has a processing instruction after its root
// begins, and the plug-in has refused such states ever since it guarded the
// framework's reader, which could hang on them: they stay refused, so that a
// host's states restore, or not, as before.
void XMLCALL instruction (void* userData, const XML_Char*, const XML_Char*)
{
    auto& b = builderOf (userData);
    if (b.root != nullptr)
        b.refuse ("is damaged: its document has a processing instruction after its root element begins");
}

// Why expat refused the text, as a phrase.
juce::String parseProblem (XML_Parser parser, const char* text, size_t size)
{
    const auto code = XML_GetErrorCode (parser);
    const auto at = std::min (size, static_cast<size_t> (std::max<XML_Index> (0, XML_GetCurrentByteIndex (parser))));
    // Whether the bytes before `end` are an '&' and then what may begin a reference.
    const auto afterAmpersand = [&] (size_t end)
    {
        for (auto i = end; i-- > 0;)
        {
            const auto c = static_cast<unsigned char> (text[i]);
            if (c == '&')
                return true;
            if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr ("#_-.:", c) != nullptr))
                return false;
        }
        return false;
    };

    if ((code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR) && afterAmpersand (size))
        return "is damaged: its text ends inside a reference (\"&...\")";
    if (code == XML_ERROR_INVALID_TOKEN && afterAmpersand (at))
        return "is damaged: its text has an '&' that begins no complete reference";
    if (code == XML_ERROR_UNDEFINED_ENTITY)
        return "is damaged: it refers to an entity that it does not define (only &amp; &lt; &gt; &quot; &apos; and character numbers are known)";
    if (code == XML_ERROR_DUPLICATE_ATTRIBUTE)
    {
        // Expat points at the second one's name.
        auto end = at;
        while (end < size && std::strchr (" \t\r\n=", text[end]) == nullptr)
            ++end;
        return "is damaged: an element has two attributes named \"" + juce::String::fromUTF8 (text + at, static_cast<int> (end - at)) + "\"";
    }
    return "is damaged: its text is not a readable document (" + juce::String (XML_ErrorString (code)) + " at byte "
           + juce::String (static_cast<juce::int64> (at)) + " of the text)";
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
    // data, up to the first zero byte.
    const auto* text = bytes + 8;
    auto size = std::min (static_cast<size_t> (length), sizeInBytes - 8);
    if (const auto* zero = std::memchr (text, 0, size))
        size = static_cast<size_t> (static_cast<const char*> (zero) - text);
    if (size > limits::textBytes)
        return refused ("is larger than a saved state may be (" + juce::String ((juce::int64) size)
                        + " bytes of text, at most " + juce::String ((juce::int64) limits::textBytes) + ")");
    if (! isUtf8 (reinterpret_cast<const unsigned char*> (text), size))
        return refused ("is damaged: its text is not valid UTF-8");
    // Every element begins with a '<' of its own, one with children ends with
    // another: the count bounds the elements the tree is built with, before
    // the count as written decides.
    constexpr auto maxTags = 2 * static_cast<std::ptrdiff_t> (limits::elements) + 1; // with the declaration's
    if (std::count (text, text + size, '<') > maxTags)
        return refused ("has more elements than a saved state may hold (over " + juce::String (maxTags) + " tags)");

    // UTF-8 whatever the declaration says; no namespaces (a name such as
    // "xmlns" or "a:b" is kept as written); parameter entities never read.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), &XML_ParserFree);
    if (parser == nullptr)
        return refused ("could not be read (no memory for the XML reader)");
    Builder builder (parser.get(), parameterIds);
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
    XML_SetEntityDeclHandler (parser.get(), entityDeclaration);
    XML_SetExternalEntityRefHandler (parser.get(), externalEntity);
    XML_SetProcessingInstructionHandler (parser.get(), instruction);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const bool parsed = XML_Parse (parser.get(), text, static_cast<int> (size), XML_TRUE) == XML_STATUS_OK;
    if (builder.problem.isNotEmpty())
        return refused (builder.problem);
    if (! parsed || builder.root == nullptr)
        return refused (parseProblem (parser.get(), text, size));

    auto& root = builder.root;
    if (! root->getTagName().equalsIgnoreCase (rootTag))
        return refused ("is a state of something else (\"" + root->getTagName() + "\", not \"" + rootTag + "\")");

    // At their largest: the declaration and a space (39 bytes); the root's
    // "<", ">", "</", ">" and its program (" program=\"-2147483648\""); per
    // parameter a PARAM element with the longest id and a value of up to 24
    // characters (a double's text): "<PARAM", " id=\"...\"", " value=\"...\"", "/>".
    auto written = builder.written;
    for (const auto& own : builder.connected)
        written -= own;
    size_t longestId = 0;
    for (const auto& id : parameterIds)
        longestId = std::max (longestId, id.getNumBytesAsUTF8());
    const auto params = static_cast<size_t> (parameterIds.size());
    written.bytes += 39 + 5 + 22 + params * (6 + (5 + longestId + 1) + (8 + 24 + 1) + 2);
    written.elements += 1 + static_cast<int> (params);
    written.attributes += 1 + 2 * static_cast<int> (params);

    if (written.elements > limits::elements)
        return refused ("would hold more elements than a saved state may once saved (over " + juce::String (limits::elements)
                        + ", the plug-in's own thirteen counted)");
    if (written.attributes > limits::attributes)
        return refused ("would hold more attributes than a saved state may once saved (over " + juce::String (limits::attributes)
                        + ", the plug-in's own twenty-five counted)");
    if (written.bytes > limits::textBytes)
        return refused ("would be written larger than a saved state may be (" + juce::String ((juce::int64) written.bytes)
                        + " bytes of text, at most " + juce::String ((juce::int64) limits::textBytes) + ")");

    return { std::move (root), {} };
}
} // namespace savedState
