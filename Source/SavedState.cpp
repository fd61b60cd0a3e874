#include "SavedState.h"

#include <cstring>

namespace savedState
{
const juce::String rootTag { "Halcyra" };

namespace
{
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

    // As the framework decodes it: the declared length cut to the data, up to
    // the first zero, with its lenient UTF-8 decoding (an overlong "\xC0\xBC"
    // becomes '<'). Every check below sees this text, and it is the text
    // that is parsed.
    const auto available = sizeInBytes - 8;
    const auto count = static_cast<size_t> (length) < available ? static_cast<size_t> (length) : available;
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
