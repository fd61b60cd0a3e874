#pragma once

#include "BypassFade.h"
#include "engine/Engine.h"
#include "ParameterReader.h"
#include "SweepSync.h"
// The parameters' value texts and typed reading, which the layout installs
// (and callers of the processor use by these names).
#include "ValueText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if HAS_CLAP_JUCE_EXTENSIONS
 #include <clap-juce-extensions/clap-juce-extensions.h>
#endif

#include <array>
#include <atomic>

// Parameter ids: the only way any part of the plug-in names a parameter.
namespace ids
{
extern const juce::String rate, depth, manual, feedback, spread, mix, warmth, output,
                          stages, type, sweep, shape;
// Tempo sync (sweepSync::choiceNames()), after the twelve: "Off" leaves the
// plug-in as it is without it, sound, texts and saved state alike.
extern const juce::String sync;
}

// Built beside the CLAP plug-in, the processor also answers the CLAP bridge's
// questions (clap_juce_audio_processor_capabilities); every other format
// ignores that base.
class HalcyraProcessor : public juce::AudioProcessor
#if HAS_CLAP_JUCE_EXTENSIONS
                       , public clap_juce_extensions::clap_juce_audio_processor_capabilities
#endif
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
    // A program the user chooses in the editor: applied as setCurrentProgram
    // does, inside one gesture over the twelve parameters and Sync when it is
    // on (every begin, the values, every end), so that a host records one
    // change and a touch-mode automation lane writes it; a CLAP host is also
    // told which factory program is loaded (preset-load's loaded()). Message
    // thread. An index
    // outside the table does nothing.
    void chooseProgram (int index);
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // False when the last setStateInformation() ignored its state as a whole
    // (malformed, truncated, foreign, beyond the limits): the settings stayed
    // as they were. The wrappers whose hosts can be told that a restore
    // failed (LV2, CLAP) ask it right after the call, on the same thread.
    bool lastRestoreTaken() const noexcept { return restoreTaken.load(); }
    // The ids of the parameters whose PARAM children every saved state
    // carries, in layout order: the twelve, for savedState::read's limits.
    // Sync is not among them: a state saved with Sync off has no sync PARAM
    // (byte for byte what the plug-in wrote before it had one), a state
    // without one restores Sync off, and the one a save with Sync on writes
    // is counted by those limits as the element it is.
    juce::StringArray parameterIds() const;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

#if HAS_CLAP_JUCE_EXTENSIONS
    // A CLAP host loads a factory program through the preset-load extension.
    // The programs lie inside the plug-in (location kind "plugin", no
    // location), and a program's load key is its index in decimal ("0" to
    // "9"), as the plug-in's preset-discovery provider lists them
    // (ClapPresets.cpp). Loading applies the program as setCurrentProgram
    // does; any other location or key loads nothing and reports an error.
    bool supportsPresetLoad() const noexcept override { return true; }
    bool presetLoadFromLocation (uint32_t locationKind, const char* location, const char* loadKey) noexcept override;
    // The CLAP wrapper asks this right after setStateInformation(), so that
    // it can tell the host that a state was refused.
    bool lastSetStateInformationTaken() const noexcept override { return lastRestoreTaken(); }
#endif

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    hcy::Settings readSettings() const;

    juce::AudioProcessorValueTreeState parameters;
    hcy::Engine engine;
    // Written by program and state calls, read by state calls and the
    // editor, which hosts may make from different threads.
    std::atomic<int> currentProgram { 0 };
    // The oscillator at the end of the last block, for the editor's lamp:
    // a value to show, which orders nothing else (stored relaxed).
    std::atomic<float> lfoValue { 0.0f };

    // The Sync choice (sweepSync) in force, 0 for Off.
    int syncChoice() const noexcept;

    // Seconds the effect rings after its input stops, at the settings that
    // ring longest, until it has fallen 80 dB below the signal that started
    // it: 22.3 s measured for twelve stages at -95 % feedback swept at
    // 0.02 Hz down to the 10 Hz floor of the break frequency; 8 s at a
    // fixed 50 Hz. Hosts keep processing, and bounces keep rendering, this
    // long after the input falls silent.
    static constexpr double tailSeconds = 25.0;

    // Entering and leaving bypass crossfade the processed and the dry signal
    // over this time.
    static constexpr double bypassFadeSeconds = BypassFade::fadeSeconds;

private:
    void runBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    // Bypass, entering and leaving (see BypassFade), and the block's dry
    // signal that its crossfades need, a chunk at a time.
    BypassFade bypass;
    juce::AudioBuffer<float> dryBlock { 2, 512 };

    // Tells a CLAP host which factory program the user chose (ClapPresetLoad.cpp);
    // nothing in the other formats.
    void reportProgramChosen (int index);

    // The parameters' values in readSettings() order, read from the
    // parameter objects so that a value takes effect even before its
    // listeners are called (see ParameterReader).
    ParameterReader reader;
    using Values = ParameterReader::Values;
    hcy::Settings settingsFrom (const Values& values) const noexcept;
    // The values the engine's settings were last made from, bit for bit: a
    // block that brings the same ones need not make them again (most blocks
    // bring no change). Invalid after prepareToPlay and reset, which leave
    // the engine waiting for its first record.
    Values valuesSent {};
    bool valuesSentValid = false;

    std::atomic<bool> restoreTaken { true };

    // The host's transport, run on between its reports, for the synced sweep.
    sweepSync::Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraProcessor)
};
