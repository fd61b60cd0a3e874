#include "SavedState.h"

#include <algorithm>
#include <cstring>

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
} // namespace

Reading read (const void* data, size_t sizeInBytes)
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
    if (! isUtf8AsWritten (reinterpret_cast<const unsigned char*> (bytes + 8), count))
        return refused ("is damaged: its text is not valid UTF-8");
    const auto text = juce::String::fromUTF8 (bytes + 8, static_cast<int> (std::min<size_t> (count, 0x7fffffff)));

    if (hasInstructionInsideElements (text))
        return refused ("is damaged: its document has a processing instruction inside its elements");
    if (hasDocumentTypeDeclaration (text))
        return refused ("is damaged: its document has a document type declaration");

    auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return refused ("is damaged: its text is not a readable document");
    if (! xml->getTagName().equalsIgnoreCase (rootTag))
        return refused ("is a state of something else (\"" + xml->getTagName() + "\", not \"" + rootTag + "\")");

    return { std::move (xml), {} };
}
} // namespace savedState
