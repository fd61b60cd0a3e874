#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace formats
{
struct CommandResult
{
    juce::String output;
    int exitCode = -1;
};

// Runs a program and collects its standard output (and standard error when
// asked), failing the test if it does not finish within the time limit.
inline CommandResult run (const juce::StringArray& command, bool withStdErr = false, int timeoutMs = 120000)
{
    juce::ChildProcess process;
    CommandResult result;
    const int streams = juce::ChildProcess::wantStdOut | (withStdErr ? juce::ChildProcess::wantStdErr : 0);
    if (! process.start (command, streams))
    {
        ADD_FAILURE() << "cannot start " << command.joinIntoString (" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        ADD_FAILURE() << "timed out: " << command.joinIntoString (" ");
        return result;
    }
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

inline juce::StringArray lines (const juce::String& text)
{
    return juce::StringArray::fromLines (text.trimEnd());
}

// The tab-separated lines of the probe's output that start with `tag`.
inline std::vector<juce::StringArray> rows (const juce::String& output, const juce::String& tag)
{
    std::vector<juce::StringArray> result;
    for (const auto& line : lines (output))
    {
        auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (! fields.isEmpty() && fields[0] == tag)
            result.push_back (fields);
    }
    return result;
}

// A test signal, interleaved: a sine per channel (0.4 and 0.3 of full scale)
// and a little uniform noise, drawn frame by frame, channel by channel.
struct TestSignal
{
    int channels = 2;
    unsigned noiseStart = 7; // where the noise generator starts
    float noise = 0.05f;
    double leftHz = 220.0, rightHz = 331.0;
};

inline std::vector<float> testSignal (int frames, const TestSignal& shape = {})
{
    const int channels = shape.channels;
    std::vector<float> data (static_cast<size_t> (frames * channels));
    std::minstd_rand rng (shape.noiseStart);
    std::uniform_real_distribution<float> noise (-shape.noise, shape.noise);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double t = i / 48000.0;
            data[(size_t) (i * channels + c)] = (c == 0 ? 0.4f : 0.3f)
                                                    * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (c == 0 ? shape.leftHz : shape.rightHz) * t)
                                                + noise (rng);
        }
    return data;
}

// Frames [start, start + n) of interleaved stereo `data`, in place, as one
// block of the processor's.
inline void processStereoSpan (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                               std::vector<float>& data, int start, int n)
{
    buffer.setSize (2, n, false, false, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, data[(size_t) ((start + i) * 2 + c)]);
    p.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            data[(size_t) ((start + i) * 2 + c)] = buffer.getSample (c, i);
}

// A file of raw 32-bit floats, as the probes write their audio.
inline std::vector<float> readFloats (const juce::File& f)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (f.loadFileAsData (block));
    std::vector<float> data (block.getSize() / sizeof (float));
    std::memcpy (data.data(), block.getData(), data.size() * sizeof (float));
    return data;
}

inline const juce::String vst3Bundle = HALCYRA_VST3_BUNDLE;
inline const juce::String lv2Bundle = HALCYRA_LV2_BUNDLE;
inline const juce::String probe = HALCYRA_HOST_PROBE;
inline const juce::String announceProbe = HALCYRA_LV2_ANNOUNCE_PROBE;
inline const juce::String realtimeProbe = HALCYRA_LV2_REALTIME_PROBE;
inline const juce::String lifecycleProbe = HALCYRA_LV2_LIFECYCLE_PROBE;

// A folder of the calling test's own, removed with its files: the tests run
// as parallel processes, so a shared folder would let one overwrite
// another's input.
struct ScratchDir
{
    juce::File dir { juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("halcyra-format-tests-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())) };

    ScratchDir() { dir.createDirectory(); }
    ~ScratchDir() { dir.deleteRecursively(); }
    ScratchDir (const ScratchDir&) = delete;
    ScratchDir& operator= (const ScratchDir&) = delete;

    juce::File getChildFile (const juce::String& name) const { return dir.getChildFile (name); }
};
} // namespace formats
