#pragma once

// halcyra_bench --passes: the signal path timed pass by pass, in copies of
// its own compiled here (PassTiming.cpp); the plug-in's copies hold no
// timing at all.
//
// The time stamp counter is read between the passes with a fence on both
// sides, so the passes no longer overlap one another: the shares are right,
// the total is somewhat above an untimed run's. The counter runs on while
// the thread is descheduled, so a chunk that took more than chunkLimit ticks
// in all is left out (counted in droppedChunks), and the setup or store of a
// block likewise.

#include "engine/Engine.h"

#include <cstdint>

struct PassTicks
{
    std::uint64_t chunkLimit = ~std::uint64_t {};       // ticks of a chunk beyond which it is left out
    std::uint64_t fewestChunkTicks = ~std::uint64_t {}; // of the full-length chunks kept
    std::uint64_t droppedChunks = 0;
    std::uint64_t setup = 0;        // per block: locals, bounds, smoothers in motion
    std::uint64_t control = 0;      // control values and oscillator phases
    std::uint64_t oscillator = 0;   // the oscillator's sines / triangles
    std::uint64_t sweep = 0;        // sweep frequencies and input shaping
    std::uint64_t coefficients = 0; // all-pass coefficients
    std::uint64_t taps = 0;         // flange tap positions
    std::uint64_t loops = 0;        // the feedback loops
    std::uint64_t store = 0;        // per block: memories back to the engine
    std::uint64_t samples = 0;      // samples (frames) of the chunks kept
    std::uint64_t blocks = 0;       // blocks whose setup and store were kept
};

// engine.process (buffer, 2) of a stereo buffer, its passes' ticks added to
// `record`. Runs the AVX2 or the baseline copy as the engine would.
void processWithPassTicks (hcy::Engine& engine, juce::AudioBuffer<float>& buffer, PassTicks& record) noexcept;

// The time stamp counter (a steady clock's nanoseconds where there is none).
std::uint64_t timeStamp() noexcept;
