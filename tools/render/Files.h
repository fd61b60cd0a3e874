#pragma once

// Files written whole or not at all, and an end to the program on Ctrl-C,
// SIGTERM or SIGHUP at any moment that leaves none of them half-written.

#include "Paths.h"
#include "Status.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace hrender
{

// A file written under a hidden temporary name beside the target and renamed
// over it by commit(); destroyed uncommitted, it removes the temporary file.
// From its creation to its commit or removal the temporary file is known to
// the interrupt handling, which removes it if the program is stopped.
// The temporary name is short and of its own (".halcyra-" and 16 random hex
// digits, ".part"), not the target's name with something added, so that a
// target whose name is as long as the file system allows can still be
// written. commit() flushes the file to the disk before the rename and the
// folder after it: a power loss at any moment leaves either the old file or
// the complete new one under the target's name, never an empty or partial one.
class AtomicFile
{
public:
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();
    const juce::File& temporary() const noexcept { return temp; }
    const juce::File& target() const noexcept { return destination; }

    // Creates the temporary file and opens it for writing.
    Status create (std::unique_ptr<juce::FileOutputStream>& stream);
    Status commit();

private:
    juce::File destination, temp;
    bool created = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFile)
};

// Blocks SIGINT, SIGTERM and SIGHUP in every thread and waits for them on a
// thread of its own, which removes every temporary file still open, prints
// the message and ends the process with exit status 1. Call it first in
// main(), before any other thread starts, so that every thread inherits the
// blocked signals.
void endOnInterrupt();
// The line printed when interrupted (without the program name and newline).
void setInterruptMessage (const juce::String& message);

// Canonical path of a file that may not exist yet: its folder resolved
// through symlinks, joined with its name; an existing file resolved whole.
juce::String resolvedPath (const juce::File& f);

// True when both name the same existing file, through symlinks and hard links,
// or, for a path that does not exist yet, the same place.
bool sameFile (const juce::File& a, const juce::File& b);

// Makes a folder and any missing folders above it (as mkdir -p).
Status makeFolder (const juce::File& folder);

// Writes bytes into an AtomicFile (committed by the caller).
Status writeBytes (const void* data, size_t size, AtomicFile& file);

} // namespace hrender
