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

// The texts that hosts and the editor show for the float parameters' values
// (v in the parameter's own unit; the maximum length is ignored). Locale
// independent: a point as decimal separator, halves rounded to even.
namespace valueText
{
juce::String rate (float v, int maxLength = 0);          // "0.55 Hz", "3.7 Hz"
juce::String percent (float v, int maxLength = 0);       // "80 %"
juce::String frequency (float v, int maxLength = 0);     // "700 Hz", "1.50 kHz"
juce::String signedPercent (float v, int maxLength = 0); // "+45 %", "-30 %"
juce::String degree (float v, int maxLength = 0);        // "90°"
juce::String decibel (float v, int maxLength = 0);       // "-18.0 dB"
}

class HalcyraProcessor : public juce::AudioProcessor
{
public:
    HalcyraProcessor();
    ~HalcyraProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // The host's reset (VST3 calls it from setProcessing(false): transport
    // stop, the start of an offline bounce): every sound the engine holds ends
    // here. Allocates nothing; called while no block is being processed.
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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
    // Written by program and state calls, read by state calls and the
    // editor, which hosts may make from different threads.
    std::atomic<int> currentProgram { 0 };
    std::atomic<float> lfoValue { 0.0f };

    // Seconds the effect rings after its input stops, at the settings that
    // ring longest, until it has fallen 80 dB below the signal that started
    // it: 22.3 s measured for twelve stages at -95 % feedback swept at
    // 0.02 Hz down to the 10 Hz floor of the break frequency; 8 s at a
    // fixed 50 Hz. Hosts keep processing, and bounces keep rendering, this
    // long after the input falls silent.
    static constexpr double tailSeconds = 25.0;

    // Entering and leaving bypass crossfade the processed and the dry signal
    // over this time.
    static constexpr double bypassFadeSeconds = 0.01;

private:
    void runBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    // Bypass: the output crossfades to the dry signal over the fade, then the
    // engine stops; only its time runs on (oscillator and glides), so the
    // sweep comes back where it would have been. Leaving, the engine starts
    // from cleared memories (no sound from before the bypass) and both its
    // output and its input fade in: the cleared delay lines and feedback
    // loops then fill with a signal that rises smoothly instead of a step,
    // which their taps would replay as clicks 4 to 38 ms later.
    juce::AudioBuffer<float> dryBlock { 2, 512 }; // the block's dry signal, a chunk at a time
    float wetAmount = 1.0f;     // 0 bypassed .. 1 processing
    float wetStep = 1.0f / 480.0f;
    bool wetAmountSet = false;  // false until the first block after prepareToPlay, which starts at its target
    bool engineStopped = false; // settled in bypass: the signal path does not run
    float inputAmount = 1.0f;   // the engine's input gain, rising from 0 after a restart

    // The tree's atomic values in readSettings() order, looked up once so that
    // the audio thread does no id lookups.
    std::array<std::atomic<float>*, 12> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraProcessor)
};
