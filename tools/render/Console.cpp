/*
 * Writes one-line errors and a progress bar to stderr, and builds the table that ends a batch as a
 * string. The bar is redrawn in place on one terminal line; its methods share a lock and a flag
 * that tells whether a bar now stands there and must be wiped before other text.
 */
#include "Console.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

namespace hrender
{
namespace
{
const char* const programName = "halcyra-render";
}

std::ostream& operator<< (std::ostream& s, const juce::String& text) { return s << text.toStdString(); }

// Does not wipe the bar or take its lock: while a bar may be showing, call clear() first or use
// printError().
int report (Console& console, const Status& s)
{
    console.err << programName << ": " << s.message << "\n" << std::flush;
    return s.exitCode;
}

ProgressBar::ProgressBar (Console& c, bool enabled)
    : console (c), active (enabled), start (juce::Time::getMillisecondCounterHiRes()) {}

void ProgressBar::update (double fraction, const juce::String& note)
{
    if (! active)
        return;
    const std::lock_guard<std::mutex> hold (lock);
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Calls that come too early are dropped, not queued, so callers may report as often as they
    // like.
    if (now - start < 1000.0 || now - lastDraw < 100.0)
        return;
    lastDraw = now;
    // The clamp keeps filled within 0 to 30; a negative width - filled would become a huge string
    // length. A fraction of 0.25 gives 7 marks (7.5 cut down) and 25%.
    const double f = std::clamp (fraction, 0.0, 1.0);
    const int width = 30, filled = static_cast<int> (f * width);
    console.err << "\r" << programName << " [" << std::string (static_cast<size_t> (filled), '#')
                << std::string (static_cast<size_t> (width - filled), '-') << "] " << std::setw (3)
                << static_cast<int> (f * 100.0) << "%  " << note << "\033[K" << std::flush;
    shown = true;
}

void ProgressBar::clear()
{
    const std::lock_guard<std::mutex> hold (lock);
    // No escape codes are sent unless a bar was drawn.
    if (shown)
        console.err << "\r\033[K" << std::flush;
    shown = false;
}

void ProgressBar::printError (const juce::String& line)
{
    const std::lock_guard<std::mutex> hold (lock);
    // The wipe and the message happen under one lock, so no redraw falls between them; the next
    // due update() brings the bar back.
    if (shown)
        console.err << "\r\033[K";
    shown = false;
    console.err << programName << ": " << line << "\n" << std::flush;
}

juce::String summaryTable (const std::vector<FileReport>& files)
{
    // 4 is the width of the heading "file".
    int nameWidth = 4;
    for (const auto& f : files)
        nameWidth = std::max (nameWidth, f.name.length());

    // Converts a linear level to decibels: 1.0 gives 0.00, 0.5 gives -6.02. Zero has no logarithm
    // and is shown as "-inf".
    const auto level = [] (double linear) { return linear > 0.0 ? fixedText (20.0 * std::log10 (linear), 2) : juce::String ("-inf"); };
    juce::String s;
    s << juce::String ("file").paddedRight (' ', nameWidth) << "  " << juce::String ("duration").paddedLeft (' ', 9) << "  "
      << juce::String ("peak dBFS").paddedLeft (' ', 9) << "  " << juce::String ("RMS dBFS").paddedLeft (' ', 9) << "  "
      << juce::String ("realtime").paddedLeft (' ', 9) << "  status\n";
    int failed = 0;
    for (const auto& f : files)
    {
        s << f.name.paddedRight (' ', nameWidth) << "  ";
        if (f.status.ok())
            s << (fixedText (f.seconds, 2) + " s").paddedLeft (' ', 9) << "  " << level (f.peak).paddedLeft (' ', 9)
              << "  " << level (f.rms).paddedLeft (' ', 9) << "  " << (fixedText (f.realtime, 1) + "x").paddedLeft (' ', 9)
              << "  ok\n";
        else
        {
            // A failed file gets dashes of the same width, so the columns stay aligned and its
            // unused figures are not shown.
            ++failed;
            s << juce::String ("-").paddedLeft (' ', 9) << "  " << juce::String ("-").paddedLeft (' ', 9) << "  "
              << juce::String ("-").paddedLeft (' ', 9) << "  " << juce::String ("-").paddedLeft (' ', 9) << "  failed\n";
        }
    }
    s << juce::String (static_cast<int> (files.size()) - failed) << " of " << juce::String (static_cast<int> (files.size()))
      << " files rendered" << (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()) << "\n";
    return s;
}

} // namespace hrender
