#pragma once

// Tempo sync: the Sync parameter's note values, their texts and typed
// reading, and the clock that turns a host's play head into the engine's
// SweepLock each block.

#include "engine/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iterator>
#include <limits>

namespace sweepSync
{
// The choices of the Sync parameter, in order: "Off", then note values from
// the slowest to the fastest. A bar is the host's bar (numerator x 4 /
// denominator quarter notes; 4/4 where the host says nothing).
struct NoteValue
{
    const char* text;
    double quarters; // length in quarter notes, or in bars where `bars`
    bool bars;
};

constexpr NoteValue noteValues[] = {
    { "8 bars", 8.0, true },       { "4 bars", 4.0, true },       { "2 bars", 2.0, true },
    { "1 bar", 1.0, true },        { "1/2 D", 3.0, false },       { "1/2", 2.0, false },
    { "1/2 T", 4.0 / 3.0, false }, { "1/4 D", 1.5, false },       { "1/4", 1.0, false },
    { "1/4 T", 2.0 / 3.0, false }, { "1/8 D", 0.75, false },      { "1/8", 0.5, false },
    { "1/8 T", 1.0 / 3.0, false }, { "1/16 D", 0.375, false },    { "1/16", 0.25, false },
    { "1/16 T", 1.0 / 6.0, false }, { "1/32", 0.125, false },
};
constexpr int numNoteValues = static_cast<int> (std::size (noteValues));
constexpr int off = 0;                       // choice index of "Off"
constexpr int numChoices = numNoteValues + 1;

// Where the host gives no tempo.
constexpr double defaultBpm = 120.0;

// "Off", "8 bars", ... "1/32": the parameter's choices.
juce::StringArray choiceNames();

// The text of a choice index ("Off" for anything out of range).
juce::String choiceText (int index);

// The choice a typed text names, or -1: a note value as the choices write it,
// in any case, with or without spaces ("1/8T", "1/8 t", "1/4 d", "1bar",
// "2 bar", "4 bars"), and "Off". Anything else, a rate in Hz included, is -1.
int choiceForText (const juce::String& text);

// Length of a choice's note value in quarter notes, for a bar of
// `barQuarters` quarter notes; 0 for Off.
double lengthInQuarters (int index, double barQuarters) noexcept;

// Turns what the host's play head says into the engine's SweepLock, block by
// block. Between the host's reports the transport is run on from the last
// report at its tempo: an LV2 host sends time:Position only when something
// changes (the framework's wrapper then reports nothing in the blocks
// between), and a report seen again while playing is taken as one kept from
// before (the CLAP wrapper gives each part of a host block that it splits at
// a parameter event the block's transport).
// Audio thread: no allocation, no lock, no system call.
class Clock
{
public:
    // Forgets the transport (prepareToPlay, reset).
    void reset (double newSampleRate) noexcept;

    // The lock for the next block of `numSamples` samples at choice `index`,
    // then the transport advanced past the block. `lv2` reads the position
    // and tempo as the LV2 wrapper fills them (in the bar's beat unit).
    hcy::Engine::SweepLock next (juce::AudioPlayHead* playHead, int index, int numSamples, bool lv2) noexcept;

    // The tempo in force (quarter notes per minute), as of the last block.
    double bpm() const noexcept { return tempo; }

private:
    double sampleRate = 48000.0;
    bool known = false;      // the host has said where its transport is
    bool isPlaying = false;
    double ppq = 0.0;        // quarter notes, at the next block's first sample
    double tempo = defaultBpm;
    double barQuarters = 4.0;
    int beatUnit = 4;        // the time signature's denominator
    // The last reported position (quarter notes): the same one again while
    // playing is a report kept, not a transport standing still.
    double lastReportedBeat = std::numeric_limits<double>::quiet_NaN();
};
} // namespace sweepSync
