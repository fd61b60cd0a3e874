#pragma once

// halcyra-render: drives HalcyraProcessor offline the way a host does, from
// audio files or a built-in demo signal to audio files, with optional
// spectrograms. Everything here is callable in-process; main.cpp only wires
// the console and the interrupt signals to runCommandLine().
//
// Where things are:
//   CommandLine    options and usage
//   Settings       state, programs and parameter values applied to the processor
//   AudioInput     files read (by content), audio in memory
//   DecoderProcess Ogg Vorbis and MP3 decoded in a child process
//   RenderLoop     the processor driven block by block, the ring-out tail
//   AudioOutput    WAV, FLAC and AIFF files written
//   Files          files written whole or not at all; the end on interrupt
//   Paths          file names kept as bytes, cut at '/' and '.'
//   Spectrogram    the analysis (Sonogram.cpp) and the picture (SonogramImage.cpp)
//   RenderJob      one input to its outputs
//   Console        progress bar, messages, the batch's table
//   Program        the whole run, one file or a batch on worker threads

#include "AudioInput.h"
#include "AudioOutput.h"
#include "DecoderProcess.h"
#include "CommandLine.h"
#include "Console.h"
#include "DemoSignal.h"
#include "Files.h"
#include "Paths.h"
#include "RenderJob.h"
#include "RenderLoop.h"
#include "Settings.h"
#include "Sonogram.h"
#include "Status.h"
#include "Text.h"

namespace hrender
{
// The whole program: parses, renders, reports; returns the exit status.
int runCommandLine (const juce::StringArray& args, Console& console);
} // namespace hrender
