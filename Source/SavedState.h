#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading a saved-state blob exactly as the plug-in restores it. The
// processor and every tool that checks a state file use this one reading, so
// that a tool refuses precisely the blobs the plug-in ignores.
namespace savedState
{
// The root element of every state this plug-in writes (matched without
// regard to letter case, as the framework's restore does).
extern const juce::String rootTag;

struct Reading
{
    std::unique_ptr<juce::XmlElement> document; // set when the plug-in restores the blob
    juce::String problem;                       // otherwise why not, as a phrase: "is not a saved state (...)"

    bool usable() const noexcept { return document != nullptr; }
};

// The blob's document, parsed from the very text that was checked: the
// framework's binary layout ("VC2!", a little-endian length, UTF-8 text);
// refused unless the text is UTF-8 as this plug-in writes it (so that every
// character the XML reader sees is the one the checks saw), and refused when
// it holds markup the framework's XML reader mishandles.
Reading read (const void* data, size_t sizeInBytes);
} // namespace savedState
