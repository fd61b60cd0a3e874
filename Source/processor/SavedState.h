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

// What a saved state may hold. The plug-in writes about 1 KB: the root with
// its "program" and twelve PARAM children with an "id" and a "value" each (13
// elements, 25 attributes, 2 levels). A restore keeps what it does not know
// and writes it again with every save, so these bounds also bound every later
// save. They lie far above what the plug-in writes and far below what hurts:
// - the framework's XML reader, the value tree and their destructors recurse
//   once per level (some 20,000 levels exhaust an 8 MB stack; a host's
//   threads may have 512 KB or less);
// - a save adds an element's attributes one by one to a list it searches
//   each time, so its time grows with the square of their number (40,000
//   took 5 s, 1,024 about 2 ms, 512 under 1 ms);
// - the reader appends each character a reference stands for to its value
//   one reallocation at a time, which costs the square of the value's length
//   where the allocator cannot grow a block in place (5,000 "&#233;" in 31 KB
//   took 1.2 ms here, 20 ms under AddressSanitizer; half as many, 6 ms; a
//   quarter, 1.4 ms);
// - the reader, the value tree and the writer each allocate for every
//   element, and a restore looks among all of them for each parameter's
//   (1,000 PARAMs took 2 ms to restore, 5 ms under AddressSanitizer; 256,
//   0.3 and 2 ms).
// A busy machine has been seen to double these times, so the bounds keep a
// restore and a save well under 10 ms even then, in a checked build too.
// They hold for the text as read and for the state as the next save will
// write it (its program and its twelve PARAMs counted at their largest), so
// that whatever a restore takes, every later save restores again.
namespace limits
{
constexpr size_t textBytes = 8 * 1024; // bytes of XML text
constexpr int depth = 32;               // levels of elements, the root being level 1
constexpr int elements = 256;
constexpr int attributes = 512;
} // namespace limits

// The blob's document, parsed from the very text that was checked: the
// framework's binary layout ("VC2!", a little-endian length, UTF-8 text);
// refused unless the text is UTF-8 as this plug-in writes it (so that every
// character the XML reader sees is the one the checks saw), refused when it
// holds more than the limits above (before the XML reader sees it, as far as
// the text shows it), and refused when it holds markup the framework's XML
// reader mishandles. `parameterIds` are the ids the plug-in's PARAM children
// carry, whose values and appended children the limits allow for.
Reading read (const void* data, size_t sizeInBytes, const juce::StringArray& parameterIds);
} // namespace savedState
