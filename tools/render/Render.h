#pragma once

// halcyra-render: drives HalcyraProcessor offline the way a host does, from a
// file or a built-in demo signal to a WAV file, with an optional spectrogram.
// Everything here is callable in-process; main.cpp only wires the console and
// the interrupt signals to runCommandLine().

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

class HalcyraProcessor;

namespace hrender
{

// Exit statuses: 0 success, 2 a command line that cannot be right whatever the
// files hold, 1 everything else (files, devices, interruption).
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2
};

struct Status
{
    int exitCode = exitOk;
    juce::String message; // one line, without the program name

    bool ok() const noexcept { return exitCode == exitOk; }
    static Status usage (const juce::String& m) { return { exitUsage, m }; }
    static Status failure (const juce::String& m) { return { exitFailure, m }; }
};

struct Options
{
    juce::String inPath, outPath;           // as given; inPath empty renders the demo signal
    int bits = 32;                          // 16, 24 (integer PCM) or 32 (float)
    int blockSize = 512;                    // samples per processBlock call
    juce::String program;                   // index or name; empty keeps the state's or default
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text, applied in order
    juce::String statePath, saveStatePath, plotPath;
    bool monoToStereo = false;
    bool list = false;
    bool quiet = false;
    bool help = false;
};

Status parseArguments (const juce::StringArray& args, Options& options);
juce::String usageText();

// Programs and parameters with their ranges, defaults and value texts.
juce::String listText (HalcyraProcessor& processor);

//==============================================================================
// Settings, applied as a host applies them.

// Resolves "3", "jet", "Tape Through-Zero" or "tape-through-zero".
Status findProgram (HalcyraProcessor& processor, const juce::String& text, int& index);

// Sets one parameter from text in its own unit (choices: choice text or index),
// with a change gesture and host notification.
Status setParameter (HalcyraProcessor& processor, const juce::String& id, const juce::String& valueText);

// Checks a state blob the way HalcyraProcessor::setStateInformation does
// (size, magic, length, XML, root tag) and also refuses one that carries no
// value for any of the processor's parameters, since the processor would
// render with unchanged settings.
Status checkStateBlob (HalcyraProcessor& processor, const juce::MemoryBlock& blob);

// Applies, in this order: the state file, the program, the --set values.
Status configure (HalcyraProcessor& processor, const Options& options);

// One line naming the program and every parameter's value text.
juce::String settingsSummary (HalcyraProcessor& processor);

//==============================================================================
// Audio in.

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

// Opens a WAV or AIFF file, mono or stereo; refuses anything else with a reason.
Status openAudioFile (const juce::File& file, std::unique_ptr<InputSource>& source);

// The built-in demo: a bright sawtooth chord held throughout, with decaying
// stereo noise hits on every half second, at -6 dBFS peak. Deterministic.
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 8.0;
juce::AudioBuffer<float> makeDemoSignal (double sampleRate = demoSampleRate);

//==============================================================================
// Rendering.

// Receives the processed output, block by block, as the host would pass it on.
class BlockSink
{
public:
    virtual ~BlockSink() = default;
    virtual Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) = 0;
    virtual Status write (const juce::AudioBuffer<float>& block) = 0;
};

// Output channels for an input: mono stays mono unless asked to become stereo.
int outputChannelsFor (int inputChannels, bool monoToStereo);

// Samples of silence appended after the input so that the effect can ring out.
juce::int64 tailSamples (HalcyraProcessor& processor, double sampleRate);

struct RenderCallbacks
{
    std::function<void (juce::int64 done, juce::int64 total)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

// Negotiates the layout, prepares, runs processBlock over the input and its
// tail in blocks of blockSize (the last one shorter), releases resources.
Status render (HalcyraProcessor& processor, InputSource& input, int blockSize, bool monoToStereo,
               const std::vector<BlockSink*>& sinks, const RenderCallbacks& callbacks = {});

// Peak and RMS over every output sample of every channel.
class LevelMeter final : public BlockSink
{
public:
    Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) override;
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
    Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;

private:
    int written = 0;
};

//==============================================================================
// Files written whole or not at all.

// A file written under a hidden temporary name beside the target and renamed
// over it by commit(); destroyed uncommitted, it removes the temporary file.
class AtomicFile
{
public:
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();
    const juce::File& temporary() const noexcept { return temp; }
    const juce::File& target() const noexcept { return destination; }
    Status commit();

private:
    juce::File destination, temp;
    bool committed = false;
};

// Streams the output as WAV into an AtomicFile.
class WavSink final : public BlockSink
{
public:
    WavSink (const juce::File& target, int bitsPerSample);
    ~WavSink() override;
    Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    Status finish(); // closes the stream; the file is still temporary
    Status commit();

private:
    AtomicFile file;
    int bits;
    std::shared_ptr<bool> writeFailed;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// True when both name the same existing file, through symlinks and hard links,
// or, for a path that does not exist yet, the same place.
bool sameFile (const juce::File& a, const juce::File& b);

//==============================================================================
// Spectrogram: time across, log frequency up, level in dBFS as colour.

class Spectrogram final : public BlockSink
{
public:
    // Geometry of the whole picture and of the data area inside it.
    static constexpr int imageWidth = 1200;
    static constexpr int imageHeight = 640;
    static constexpr int plotLeft = 78, plotTop = 64, plotRight = 1086, plotBottom = 586;
    static constexpr int plotWidth = plotRight - plotLeft;
    static constexpr int plotHeight = plotBottom - plotTop;
    static constexpr float lowestHz = 20.0f;
    static constexpr float floorDb = -100.0f; // level shown darkest; 0 dBFS brightest

    Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    void finish(); // computes the columns still waiting for samples past the end

    // Top of the frequency axis for the rendered sample rate.
    float highestHz() const noexcept;
    // Image row (y) whose band holds the frequency; rows run top (high) to bottom (low).
    float rowForFrequency (float hz) const noexcept;
    float frequencyForRow (float y) const noexcept;
    // Level of one cell in dBFS: a full-scale sine reads 0.
    float level (int column, int row) const noexcept;

    // The finished picture.
    juce::Image draw (const juce::String& title, const juce::String& subtitle) const;

    static juce::Colour colourForLevel (float db) noexcept;

private:
    void computeColumn (int column);

    int fftOrder = 12, fftSize = 4096;
    double rate = 48000.0;
    juce::int64 total = 0, seen = 0;
    int channels = 0, nextColumn = 0;
    std::vector<std::vector<float>> history; // per channel, ring of fftSize samples
    int ringPos = 0;
    std::vector<float> window, cosTable, sinTable, re, im;
    std::vector<float> cells;                // plotWidth × plotHeight, column-major, dBFS
    struct Band
    {
        size_t low = 0, high = 0;  // bins inside the row's band (empty when low > high)
        size_t low0 = 0;           // bin below the row's centre frequency
        double fraction = 0.0;     // centre's position between low0 and low0 + 1
    };
    std::vector<Band> bands;                 // per row, top first
    juce::int64 columnEnd (int column) const noexcept;
};

// Encodes an image as PNG into an AtomicFile (committed by the caller).
Status writePng (const juce::Image& image, AtomicFile& file);

//==============================================================================

struct Console
{
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    const std::atomic<bool>* cancel = nullptr;
};

// The whole program: parses, renders, reports; returns the exit status.
int runCommandLine (const juce::StringArray& args, Console& console);

} // namespace hrender
