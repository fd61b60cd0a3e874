#pragma once

// Locale-independent number texts and the small wording helpers that the
// renderer's messages share.

#include <juce_core/juce_core.h>

namespace hrender
{
juce::String quoted (const juce::String& s);

// Short number text: 0.02, 10, 700, -0.95.
juce::String number (double v, int significant = 6);
juce::String fixedText (double v, int decimals);

// Whole text as a finite decimal number, or false.
bool parseNumber (const juce::String& text, double& value);
// Whole text as digits only, within [low, high], or false.
bool parseInt (const juce::String& text, long long low, long long high, int& value);

// "-6.02 dBFS"; "-inf dBFS" for silence.
juce::String dbfs (double linear);
juce::String channelsName (int n);
juce::String middleDot();

// A name made into a file-name-like token: "Tape Through-Zero" -> "tape-through-zero".
juce::String slug (const juce::String& name);

juce::String errnoText (int e);
} // namespace hrender
