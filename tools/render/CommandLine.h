#pragma once

// The command line: what the user asked for, checked as far as it can be
// without touching a file.

#include "AudioOutput.h"
#include "Settings.h"

namespace hrender
{

struct Options
{
    // One render: inPaths holds IN (empty for the demo signal), outPath OUT.
    // A batch (-o DIR): inPaths holds every IN, outDir the folder.
    juce::StringArray inPaths;
    juce::String outPath, outDir;
    OutputKind kind = OutputKind::wav; // OUT's extension, or --format for a batch
    int bits = 32;                     // after bitsFor(): what is written
    int blockSize = 512;               // samples per processBlock call
    double tempo = 120.0;              // the transport's tempo, quarter notes a minute
    int jobs = 0;                      // parallel renders in a batch; 0: one per core
    SettingsRequest settings;
    juce::String saveStatePath, plotPath; // plotPath: one render's --plot FILE
    bool plotEach = false;                // a batch's --plot: a PNG beside each output
    bool monoToStereo = false;
    bool list = false;
    bool quiet = false;
    bool help = false;

    bool batch() const noexcept { return outDir.isNotEmpty(); }
};

Status parseArguments (const juce::StringArray& args, Options& options);
juce::String usageText();

} // namespace hrender
