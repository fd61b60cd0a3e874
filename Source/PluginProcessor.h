#pragma once

#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Parameter ids: the only way any part of the plug-in names a parameter.
namespace ids
{
extern const juce::String rate, depth, manual, feedback, spread, mix, warmth, output,
                          stages, type, sweep, shape;
}

class HalcyraProcessor : public juce::AudioProcessor
{
public:
    HalcyraProcessor();
    ~HalcyraProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    hcy::Settings readSettings() const;

    juce::AudioProcessorValueTreeState parameters;
    hcy::Engine engine;
    int currentProgram = 0;
    std::atomic<float> lfoValue { 0.0f };

private:
    // The tree's atomic values in readSettings() order, looked up once so that
    // the audio thread does no id lookups.
    std::array<std::atomic<float>*, 12> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraProcessor)
};
