// Golden renders: the processor's output for each factory program and for a
// handful of harder settings, held against references made by an earlier
// build (tests/golden/renders.txt: each render's hash, peak and RMS). Any
// change to any sample fails it, so that work which must not change the
// sound (moving code, restructuring the signal path) is shown not to.
//
// When the sound is meant to change, make the references again on purpose,
// check the new peaks and RMS against the old, and commit the file:
//
//   HALCYRA_WRITE_GOLDEN=1 build/tests/halcyra_processor_tests --gtest_filter='GoldenRenders.*'
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace
{
const juce::File referenceFile = juce::File (HALCYRA_SOURCE_DIR).getChildFile ("tests/golden/renders.txt");

void setParam (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The input: 1.5 s of pink-ish noise with a 110 Hz tone and a 2.5 kHz tone
// beneath it, then silence, so that the render holds the effect's ring.
// Deterministic: its own generator, no library random numbers.
juce::AudioBuffer<float> inputAt (double rate, int channels)
{
    const int length = static_cast<int> (2.0 * rate), sounding = static_cast<int> (1.5 * rate);
    juce::AudioBuffer<float> in (channels, length);
    in.clear();
    std::uint32_t state = 12345u;
    for (int c = 0; c < channels; ++c)
    {
        float b0 = 0.0f, b1 = 0.0f;
        for (int i = 0; i < sounding; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const float white = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
            b0 = 0.99f * b0 + 0.1f * white;
            b1 = 0.6f * b1 + 0.4f * white;
            const double t = i / rate;
            const float tones = static_cast<float> (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                                    + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 2500.0 * t + c));
            in.setSample (c, i, 0.3f * (b0 + b1) + tones);
        }
    }
    return in;
}

struct Render
{
    double rate = 48000.0;
    int block = 256;
    bool monoIn = false;                          // mono in, stereo out
    std::function<void (HalcyraProcessor&)> set;   // before prepareToPlay
    // Called before each block with the block's first sample: what changes
    // within the render. Returns true for a bypassed block.
    std::function<bool (HalcyraProcessor&, int)> during;
};

// FNV-1a, 64 bits, over the output's samples as little-endian float32
// bytes, channel after channel.
std::uint64_t hashOf (const juce::AudioBuffer<float>& out)
{
    std::uint64_t h = 14695981039346656037ull;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const float v = out.getSample (c, i);
            std::memcpy (&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

juce::AudioBuffer<float> render (const Render& r)
{
    HalcyraProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (r.monoIn ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.setBusesLayout (layout));
    if (r.set)
        r.set (p);
    p.prepareToPlay (r.rate, r.block);

    const auto in = inputAt (r.rate, r.monoIn ? 1 : 2);
    juce::AudioBuffer<float> out (2, in.getNumSamples());
    juce::AudioBuffer<float> block (2, r.block);
    juce::MidiBuffer midi;
    for (int start = 0; start < in.getNumSamples(); start += r.block)
    {
        const int n = std::min (r.block, in.getNumSamples() - start);
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
        part.clear();
        for (int c = 0; c < in.getNumChannels(); ++c)
            part.copyFrom (c, 0, in, c, start, n);
        const bool bypassed = r.during && r.during (p, start);
        if (bypassed)
            p.processBlockBypassed (part, midi);
        else
            p.processBlock (part, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, part, c, 0, n);
    }
    return out;
}

std::map<juce::String, Render> renders()
{
    std::map<juce::String, Render> all;
    for (int i = 0; i < static_cast<int> (hcy::kPresets.size()); ++i)
        all["program-" + juce::String (i)] = Render { 48000.0, 256, false, [i] (HalcyraProcessor& p) { p.setCurrentProgram (i); }, {} };

    // Twelve stages, full warmth, spread 90, feedback -0.95, depth 1, the
    // Tape Flange voicing, triangle sweep.
    all["costliest"] = Render { 48000.0, 256, false, [] (HalcyraProcessor& p)
    {
        setParam (p, ids::stages, 3.0f);
        setParam (p, ids::warmth, 1.0f);
        setParam (p, ids::spread, 90.0f);
        setParam (p, ids::feedback, -0.95f);
        setParam (p, ids::depth, 1.0f);
        setParam (p, ids::type, 1.0f);
        setParam (p, ids::shape, 1.0f);
    }, {} };
    // The modulated tap swept through the reference tap and back, fast,
    // with strong feedback of each sign in turn.
    all["tape-through-zero"] = Render { 48000.0, 256, false, [] (HalcyraProcessor& p)
    {
        setParam (p, ids::type, 1.0f);
        setParam (p, ids::depth, 1.0f);
        setParam (p, ids::rate, 3.0f);
        setParam (p, ids::mix, 0.5f);
    }, [] (HalcyraProcessor& p, int start)
    {
        setParam (p, ids::feedback, (start / 24000) % 2 == 0 ? 0.8f : -0.8f);
        return false;
    } };
    all["one-sample-blocks"] = Render { 48000.0, 1, false, [] (HalcyraProcessor& p) { p.setCurrentProgram (3); }, {} };
    all["mono-to-stereo"] = Render { 48000.0, 256, true, [] (HalcyraProcessor& p) { p.setCurrentProgram (7); }, {} };
    all["rate-44100"] = Render { 44100.0, 256, false, [] (HalcyraProcessor& p) { p.setCurrentProgram (1); }, {} };
    all["rate-96000"] = Render { 96000.0, 512, false, [] (HalcyraProcessor& p) { p.setCurrentProgram (2); }, {} };
    // Four stages, twelve from 0.5 s on, six from 1 s on.
    all["stages-change"] = Render { 48000.0, 256, false, [] (HalcyraProcessor& p) { setParam (p, ids::stages, 0.0f); },
                                    [] (HalcyraProcessor& p, int start)
    {
        if (start == 24064)
            setParam (p, ids::stages, 3.0f);
        if (start == 48128)
            setParam (p, ids::stages, 1.0f);
        return false;
    } };
    // Processing, bypassed from 0.4 s to 0.9 s, processing again.
    all["bypass-round-trip"] = Render { 48000.0, 128, false, [] (HalcyraProcessor& p) { p.setCurrentProgram (5); },
                                        [] (HalcyraProcessor&, int start) { return start >= 19200 && start < 43200; } };
    return all;
}

juce::String lineFor (const juce::String& name, const juce::AudioBuffer<float>& out)
{
    double peak = 0.0, sum = 0.0;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const double v = out.getSample (c, i);
            peak = std::max (peak, std::abs (v));
            sum += v * v;
        }
    const double rms = std::sqrt (sum / (out.getNumChannels() * out.getNumSamples()));
    return name + "\t" + juce::String::toHexString ((juce::int64) hashOf (out)).paddedLeft ('0', 16)
           + "\t" + juce::String (peak, 6) + "\t" + juce::String (rms, 6);
}

TEST (GoldenRenders, EveryRenderEqualsItsReference)
{
    std::map<juce::String, juce::String> lines;
    for (const auto& [name, r] : renders())
        lines[name] = lineFor (name, render (r));

    if (const char* write = std::getenv ("HALCYRA_WRITE_GOLDEN"); write != nullptr && std::strcmp (write, "1") == 0)
    {
        juce::StringArray text { "# name\thash (FNV-1a 64 of the float32 samples)\tpeak\tRMS",
                                 "# Made by tests/processor/GoldenRenderTest.cpp (HALCYRA_WRITE_GOLDEN=1); see there." };
        for (const auto& [name, line] : lines)
            text.add (line);
        ASSERT_TRUE (referenceFile.replaceWithText (text.joinIntoString ("\n") + "\n"));
        GTEST_SKIP() << "references written to " << referenceFile.getFullPathName();
    }

    ASSERT_TRUE (referenceFile.existsAsFile()) << referenceFile.getFullPathName();
    std::map<juce::String, juce::String> references;
    for (const auto& line : juce::StringArray::fromLines (referenceFile.loadFileAsString()))
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            references[line.upToFirstOccurrenceOf ("\t", false, false)] = line;

    EXPECT_EQ (references.size(), lines.size());
    for (const auto& [name, line] : lines)
        EXPECT_EQ (line, references[name]) << "the render '" << name << "' differs from its reference "
                                            << "(name, hash, peak, RMS)";
}
} // namespace
