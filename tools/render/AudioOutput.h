#pragma once

// Audio out: the rendered output streamed into a WAV, FLAC or AIFF file that
// appears under its name only once it is complete.

#include "Files.h"
#include "RenderLoop.h"

namespace hrender
{

enum class OutputKind { wav, flac, aiff };

// From OUT's extension (.wav, .flac, .aif, .aiff, any letter case).
bool outputKindForFile (const juce::String& fileName, OutputKind& kind);
// From a --format name: wav, flac or aiff.
bool outputKindNamed (const juce::String& name, OutputKind& kind);
juce::String extensionFor (OutputKind kind); // ".wav"
juce::String formatName (OutputKind kind);   // "WAV"

// The bit depth to write: the one asked for (0: none) where the format holds
// it, otherwise a usage error; without a request 32-bit float for WAV and 24
// bits for FLAC and AIFF.
Status bitsFor (OutputKind kind, int requested, int& bits);
// "32-bit float", "24-bit".
juce::String encodingName (OutputKind kind, int bits);

class AudioFileSink final : public BlockSink
{
public:
    AudioFileSink (const juce::File& target, OutputKind kind, int bits);
    ~AudioFileSink() override;
    Status begin (int numChannels, double sampleRate, juce::int64 maxSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    Status end() override; // closes the stream; the file is still temporary
    Status commit();
    const AtomicFile& file() const noexcept { return atomic; }

private:
    AtomicFile atomic;
    OutputKind kind;
    int bits;
    std::shared_ptr<bool> writeFailed;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace hrender
