#pragma once

// What the processor's state calls do beyond reading the blob
// (savedState::read): the fix-ups that make a state come back bit for bit
// and keep every parameter it lacks, the program number as the root's
// "program" attribute, and a save that writes every value in force. A
// state is the parameter tree's: a root carrying "program" and a PARAM child
// per parameter with an "id" and a "value" (the parameter's own unit).
// Message thread (or whichever thread the host makes its state calls on);
// none of this runs on the audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

namespace stateRestore
{
// The root's attribute that holds the current program's index.
extern const juce::Identifier programProperty;

// Reads a saved program number: leading white space, an optional sign, then
// the digits up to the first other character. Wraps modulo 2^32 like a 32-bit
// integer instead of overflowing.
int readProgramNumber (const juce::String& text);

// Readies a restored tree before the parameter tree takes it over, so that the
// framework's reconnection does what a restore must:
// - an exponent too long for the framework's reader is shortened
//   (typedValue::withBoundedExponent);
// - a value that reads as NaN would be stored as NaN (clamping passes NaN
//   through), so it reads as 0 and is clamped like any other number;
// - the value of the child a parameter connects to (the last one with its id)
//   is replaced, where needed, by the neighbouring float that the tree's
//   rounding turns into exactly that value, so a saved state comes back
//   bit for bit;
// - a parameter the document lacks keeps its present value: without a child
//   the framework would append one without a value and reset the parameter to
//   its default, so the child is appended here, carrying the present value.
void prepareRestoredTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                          const juce::Array<juce::AudioProcessorParameter*>& params);

// Gives every connected child of `state` (a copy of the parameter tree's
// state) the value the engine reads, as a double. The framework flushes only
// values that moved since its last flush, so a child that a restore left
// without a value, or with text the parameter did not take verbatim ("400"
// for Spread), would otherwise be written unchanged.
void writeValuesInForce (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                         const juce::Array<juce::AudioProcessorParameter*>& params);

// Takes out every PARAM child of `state` with the id `paramId`.
void removeParam (juce::ValueTree& state, const juce::String& paramId);

// Appends a PARAM child with `paramId` and `value` unless `tree` has one:
// for a parameter that a state without it restores to `value`.
void addParamIfMissing (juce::ValueTree& tree, const juce::String& paramId, double value);
} // namespace stateRestore
