#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace hrender
{
// The built-in demo: a bright sawtooth chord held throughout, with decaying
// stereo noise hits on every half second, at -6 dBFS peak. Deterministic.
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 8.0;
juce::AudioBuffer<float> makeDemoSignal (double sampleRate = demoSampleRate);
} // namespace hrender
