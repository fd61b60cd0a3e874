#pragma once

// The outcome of every renderer step: a success, or an exit status and one
// line saying what went wrong.

#include <juce_core/juce_core.h>

namespace hrender
{

// Exit statuses: 0 success, 2 a command line that cannot be right whatever the
// files hold, 1 everything else (files, devices, interruption).
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2
};

struct Status
{
    int exitCode = exitOk;
    juce::String message; // one line, without the program name

    bool ok() const noexcept { return exitCode == exitOk; }
    static Status usage (const juce::String& m) { return { exitUsage, m }; }
    static Status failure (const juce::String& m) { return { exitFailure, m }; }
};

} // namespace hrender
