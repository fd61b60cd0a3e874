#pragma once

// The processor's settings, applied as a host applies them: a saved state,
// a factory program, single parameter values.

#include "Status.h"
#include "processor/PluginProcessor.h"

#include <utility>
#include <vector>

namespace hrender
{

// Programs and parameters with their ranges, defaults and value texts.
juce::String listText (HalcyraProcessor& processor);

// Resolves "3", "jet", "Tape Through-Zero" or "tape-through-zero".
Status findProgram (HalcyraProcessor& processor, const juce::String& text, int& index);

// Sets one parameter from text in its own unit (choices: choice text or index),
// with a change gesture and host notification.
Status setParameter (HalcyraProcessor& processor, const juce::String& id, const juce::String& valueText);

// Refuses a state blob exactly when the processor would ignore it (the one
// reading that setStateInformation uses), and also one that carries no value
// for any of the processor's parameters, since the processor would render
// with unchanged settings.
Status checkStateBlob (HalcyraProcessor& processor, const juce::MemoryBlock& blob);

// Reads a state file, which may be a pipe, up to a size no saved state comes near.
constexpr size_t maxStateBytes = 16 * 1024 * 1024;
Status readStateFile (const juce::File& file, juce::MemoryBlock& blob);

struct SettingsRequest
{
    juce::String statePath;                                  // empty: none
    juce::String program;                                    // index or name; empty keeps the state's or default
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text, applied in order
};

// Applies, in this order: the state file, the program, the --set values.
Status configure (HalcyraProcessor& processor, const SettingsRequest& request);
// The same with a state blob already read and checked.
Status configure (HalcyraProcessor& processor, const juce::MemoryBlock* state, const SettingsRequest& request);

// One line naming every parameter's value text.
juce::String settingsSummary (HalcyraProcessor& processor);

} // namespace hrender
