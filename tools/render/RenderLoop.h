#pragma once

// The render loop: HalcyraProcessor driven offline exactly as a host drives
// it, block by block, over the input and then over silence until the effect
// has rung out.

#include "AudioInput.h"
#include "processor/PluginProcessor.h"

#include <functional>
#include <vector>

namespace hrender
{

// Receives the processed output, block by block, as the host would pass it on.
class BlockSink
{
public:
    virtual ~BlockSink() = default;
    // maxSamples: the most the render can produce (the input and the longest
    // tail); it ends earlier when the effect rings out sooner.
    virtual Status begin (int numChannels, double sampleRate, juce::int64 maxSamples) = 0;
    virtual Status write (const juce::AudioBuffer<float>& block) = 0;
    // After the last block.
    virtual Status end() { return {}; }
};

// Output channels for an input: mono stays mono unless asked to become stereo.
int outputChannelsFor (int inputChannels, bool monoToStereo);

// The tail: after the input, silence goes in until the output has stayed
// below quietDb on every channel for quietSeconds, or until the processor's
// own tail length has passed, whichever comes first.
constexpr double quietDb = -90.0;
constexpr double quietSeconds = 0.1;
juce::int64 tailLimitSamples (HalcyraProcessor& processor, double sampleRate);
juce::int64 quietSamples (double sampleRate);

struct RenderCallbacks
{
    // done and the most there can be; called after every block.
    std::function<void (juce::int64 done, juce::int64 most)> progress;
};

// The host's tempo a render plays at (quarter notes a minute), where the
// command line names none.
constexpr double defaultTempo = 120.0;

// Negotiates the layout, prepares, runs processBlock over the input and its
// tail in blocks of blockSize, releases resources. The processor's play head
// is a transport playing from song position 0 at `tempo` in 4/4, so a synced
// sweep meets the bars and two renders of one input are the same.
Status render (HalcyraProcessor& processor, InputSource& input, int blockSize, bool monoToStereo,
               const std::vector<BlockSink*>& sinks, const RenderCallbacks& callbacks = {},
               double tempo = defaultTempo);

// Peak and RMS over every output sample of every channel.
class LevelMeter final : public BlockSink
{
public:
    Status begin (int numChannels, double sampleRate, juce::int64 maxSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    float peak() const noexcept { return peakValue; }
    double rms() const noexcept;
    juce::int64 samples() const noexcept { return count; }
    int channels() const noexcept { return numChannels; }
    double sampleRate() const noexcept { return rate; }

private:
    float peakValue = 0.0f;
    double sumSquares = 0.0;
    juce::int64 count = 0;
    int numChannels = 0;
    double rate = 0.0;
};

// Collects the whole output in memory (for tests and small jobs).
class BufferSink final : public BlockSink
{
public:
    Status begin (int numChannels, double sampleRate, juce::int64 maxSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    Status end() override;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;

private:
    int written = 0;
};

} // namespace hrender
