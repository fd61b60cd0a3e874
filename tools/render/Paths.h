#pragma once

// File names as the system has them: bytes, not text. A file name on Linux is
// any bytes but '/' and NUL, in whatever encoding made it (Latin-1, Shift-JIS,
// or none). The framework's text type assumes UTF-8: walking text that is
// not, it counts and skips characters by different rules (a lead byte takes
// the bytes after it along, even the end of the text), so cutting a name at a
// character index mangles it or reads past its end. So a path from the
// command line is only ever carried in a juce::String with its bytes
// unchanged, handed to the system, and cut into folder, name and extension at
// its '/' and '.' bytes by the functions here; never walked as characters.
// Text for people (a table, a picture's title) goes through displayText().
//
// This file needs only the framework's core, so that the decoder fuzz target
// can build it alone.

#include <juce_core/juce_core.h>

#include <string>

namespace hrender
{

// A juce::String holding exactly these bytes.
juce::String pathFromBytes (const char* bytes, size_t size);
juce::String pathFromBytes (const std::string& bytes);

// The bytes a path string holds.
std::string bytesOf (const juce::String& path);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isUtf8 (const std::string& bytes);

// The text with every byte that is not part of well-formed UTF-8 shown as
// U+FFFD, for messages meant to be read rather than matched to a file.
juce::String displayText (const juce::String& bytes);

// A command-line path made absolute (joined to the current folder) with "."
// and ".." steps and repeated '/' taken out, byte by byte.
juce::File fileFromArgument (const juce::String& path);

// An absolute path as it stands, without the framework's parsing.
juce::File fileAt (const juce::String& absolutePath);

// The bytes after the last '/', and the path before it ("/" for a file in
// the root folder).
juce::String nameOf (const juce::File& f);
juce::File folderOf (const juce::File& f);
juce::File childOf (const juce::File& folder, const juce::String& name);

// A name's extension: from its last '.' on (".wav"), or empty if it has no
// '.'; and the name without it.
juce::String extensionOf (const juce::String& name);
juce::String withoutExtension (const juce::String& name);

// True when the bytes end in this ASCII suffix, in any letter case.
bool endsWithAsciiIgnoringCase (const juce::String& bytes, const char* suffix);

} // namespace hrender
