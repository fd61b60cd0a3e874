#pragma once

// Audio in: files of every kind the renderer reads, recognised by their
// content, and audio already in memory. This file needs only the framework's
// core, audio basics and audio formats, so that the decoder fuzz target can
// build it alone.

#include "Status.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace hrender
{

class InputSource
{
public:
    virtual ~InputSource() = default;
    virtual int numChannels() const = 0;
    virtual double sampleRate() const = 0;
    virtual juce::int64 lengthInSamples() const = 0;
    // Reads the next n samples of every channel, in order from the start.
    virtual Status readNext (float* const* destination, int n) = 0;
    virtual juce::String describe() const = 0;
};

class BufferSource final : public InputSource
{
public:
    BufferSource (const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String description);
    int numChannels() const override { return buffer.getNumChannels(); }
    double sampleRate() const override { return rate; }
    juce::int64 lengthInSamples() const override { return buffer.getNumSamples(); }
    Status readNext (float* const* destination, int n) override;
    juce::String describe() const override { return description; }

private:
    const juce::AudioBuffer<float>& buffer;
    double rate;
    juce::String description;
    int position = 0;
};

// The kinds of file the renderer reads, as told by their first bytes.
enum class FileKind { wav, aiff, flac, oggVorbis, mp3, unknown };
FileKind sniffKind (const void* header, size_t size, const juce::String& fileName);
juce::String kindName (FileKind kind);

// Opens a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file, mono or stereo, at any
// usable sample rate; refuses anything else with a reason. Ogg Vorbis and MP3
// are decoded in a child process (DecoderProcess.h).
Status openAudioFile (const juce::File& file, std::unique_ptr<InputSource>& source);

// The same with every kind decoded in this process: the decoding child's side.
Status openAudioFileInProcess (const juce::File& file, std::unique_ptr<InputSource>& source);

// The same from a stream (which must be able to seek); name is used in
// messages and as a hint where the content leaves the kind open.
Status openAudioStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name,
                        std::unique_ptr<InputSource>& source);

} // namespace hrender
