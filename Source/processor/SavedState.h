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
// save. The reader itself (expat) neither recurses nor expands anything; the
// bounds lie far above what the plug-in writes and far below what hurts
// after it:
// - the value tree a restore builds, the writer of every later save and
//   their destructors recurse once per level: a 512 KB stack, as some hosts
//   give their threads, holds some 2,500 levels of them (650 under
//   AddressSanitizer), a 64 KB one 290 (74);
// - a save adds an element's attributes one by one to a list it searches
//   each time, so its time grows with the square of their number (40,000
//   took 5 s, 1,024 about 2 ms, 512 under 1 ms);
// - the value tree and the writer allocate for every element, and a restore
//   looks among all of them for each parameter's (1,000 PARAMs took 2 ms to
//   restore, 5 ms under AddressSanitizer; 256, 0.3 and 2 ms).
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

// The blob's document: the framework's binary layout ("VC2!", a
// little-endian length, UTF-8 text) read by expat, which builds the document
// as it reads and is stopped as soon as the text passes a limit above, or has
// a document type declaration (and so any entity but XML's own five), or a
// processing instruction after the root begins. Refused as well when the
// text is not UTF-8, not well-formed XML, or its root is not `rootTag`.
// `parameterIds` are the ids the plug-in's PARAM children carry, whose values
// and appended children the limits allow for.
Reading read (const void* data, size_t sizeInBytes, const juce::StringArray& parameterIds);
} // namespace savedState
