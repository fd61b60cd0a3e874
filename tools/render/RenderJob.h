#pragma once

// One input rendered to its outputs: the audio file and, if asked for, its
// spectrogram, both put in place only when complete.

#include "AudioOutput.h"

#include <functional>

namespace hrender
{

struct Job
{
    juce::String inPath;     // as given; empty renders the demo signal
    juce::File out;
    OutputKind kind = OutputKind::wav;
    int bits = 32;
    juce::File plot;         // juce::File() for none
    int blockSize = 512;
    double tempo = 120.0;    // the transport's, quarter notes a minute
    bool monoToStereo = false;
    bool edited = false;     // --set values on top of the program (said in the plot's title)
};

struct JobResult
{
    Status status;
    juce::int64 samples = 0;
    int channels = 0;
    double rate = 0.0;
    float peak = 0.0f;
    double rms = 0.0;
    double realtime = 0.0; // seconds of output per second of reading, processing and writing
    double seconds() const noexcept { return rate > 0.0 ? static_cast<double> (samples) / rate : 0.0; }
};

// Renders with a processor that is already configured; progress gets the
// fraction done and the seconds of output done and at most.
JobResult renderJob (HalcyraProcessor& processor, const Job& job,
                     const std::function<void (double fraction, double done, double most)>& progress = {});

} // namespace hrender
