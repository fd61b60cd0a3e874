#pragma once

// What the user sees: one progress bar on a terminal, one-line errors, the
// summary of a render and the table that ends a batch.

#include "Status.h"

#include <iosfwd>
#include <mutex>
#include <vector>

namespace hrender
{

struct Console
{
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

std::ostream& operator<< (std::ostream& s, const juce::String& text); // UTF-8

// Prints "halcyra-render: MESSAGE" on stderr; returns the status's exit code.
int report (Console& console, const Status& s);

// A bar on stderr, shown once the work has taken a second, redrawn at most
// ten times a second and wiped before anything else is printed. Callable from
// several threads.
class ProgressBar
{
public:
    ProgressBar (Console& console, bool enabled);
    // fraction of the whole work in 0..1; note: "3.2 of 8.1 s", "2 of 5 files".
    void update (double fraction, const juce::String& note);
    void clear();
    // Prints a line on stderr without tearing the bar.
    void printError (const juce::String& line);

private:
    Console& console;
    bool active;
    bool shown = false;
    double start, lastDraw = 0.0;
    std::mutex lock;
};

// One finished (or failed) file of a batch.
struct FileReport
{
    juce::String name;
    Status status;
    double seconds = 0.0, peak = 0.0, rms = 0.0, realtime = 0.0;
};

// The table that ends a batch: file, duration, peak, RMS, realtime factor, status.
juce::String summaryTable (const std::vector<FileReport>& files);

} // namespace hrender
