/*
 * Drives the processor over an input and then over silence, handing each processed block to the
 * sinks. render() agrees the channel layout, gives the processor a transport, prepares it, and
 * then loops until the tail limit is reached or RingOutWatch finds the output quiet for long
 * enough. Sinks see begin, then write for each block, then end, and the first failure stops
 * further calls to them. LevelMeter and BufferSink are two such sinks, one measuring and one
 * storing.
 */
#include "RenderLoop.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hrender
{

int outputChannelsFor (int inputChannels, bool monoToStereo)
{
    return inputChannels == 1 && monoToStereo ? 2 : inputChannels;
}

juce::int64 tailLimitSamples (HalcyraProcessor& processor, double sampleRate)
{
    // An infinite, NaN or negative tail counts as none, so the render always has an end. The small
    // subtraction keeps a product that rounding left a hair above a whole number from being
    // rounded up by one sample.
    const double seconds = processor.getTailLengthSeconds();
    return std::isfinite (seconds) && seconds > 0.0 ? static_cast<juce::int64> (std::ceil (seconds * sampleRate - 1.0e-6)) : 0;
}

juce::int64 quietSamples (double sampleRate)
{
    return static_cast<juce::int64> (std::ceil (quietSeconds * sampleRate - 1.0e-6));
}

namespace
{
// Counts the run of quiet output samples in the tail and says where the
// render may stop: the first sample after quietSamples of them in a row.
class RingOutWatch
{
public:
    // At 48000 Hz needed is 4800 samples, and -90 dB becomes a threshold of about 0.0000316.
    explicit RingOutWatch (double sampleRate)
        : needed (quietSamples (sampleRate)), threshold (static_cast<float> (std::pow (10.0, quietDb / 20.0))) {}

    // Looks at samples [from, n) of the block; returns how many of the block's
    // samples to keep (n when the ring goes on).
    int keep (const juce::AudioBuffer<float>& block, int from, int n)
    {
        // The run carries over from block to block, and one loud sample on any channel resets it.
        // With 4800 needed and silent blocks of 512, nine blocks give 4608 and the tenth returns
        // 192, the samples up to and including the one that completes the run.
        for (int i = from; i < n; ++i)
        {
            bool quiet = true;
            for (int c = 0; c < block.getNumChannels(); ++c)
                quiet = quiet && std::abs (block.getSample (c, i)) < threshold;
            run = quiet ? run + 1 : 0;
            if (run >= needed)
            {
                finished = true;
                return i + 1;
            }
        }
        return n;
    }

    bool rungOut() const noexcept { return finished; }

private:
    juce::int64 needed, run = 0;
    bool finished = false;
    float threshold;
};

// The render's transport: playing from 0 at a fixed tempo in 4/4, the
// position that of the block's first sample (set before each block).
struct Transport final : juce::AudioPlayHead
{
    double bpm = defaultTempo, sampleRate = 48000.0;
    juce::int64 samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // At 120 bpm and 48000 Hz, sample 120000 is quarter 5.0: one whole bar has passed, and the
        // last bar started at quarter 4.
        const double quarters = static_cast<double> (samples) * bpm / (60.0 * sampleRate);
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (static_cast<double> (samples) / sampleRate);
        info.setPpqPosition (quarters);
        info.setPpqPositionOfLastBarStart (std::floor (quarters / 4.0) * 4.0);
        info.setBarCount (static_cast<juce::int64> (std::floor (quarters / 4.0)));
        return info;
    }
};
} // namespace

Status render (HalcyraProcessor& processor, InputSource& input, int blockSize, bool monoToStereo,
               const std::vector<BlockSink*>& sinks, const RenderCallbacks& callbacks, double tempo)
{
    using Set = juce::AudioChannelSet;
    const int inChannels = input.numChannels();
    const int outChannels = outputChannelsFor (inChannels, monoToStereo);
    const double rate = input.sampleRate();

    juce::AudioProcessor::BusesLayout layout;
    // Any count other than 1 is asked for as stereo. The layout has to be settled before
    // prepareToPlay.
    layout.inputBuses.add (inChannels == 1 ? Set::mono() : Set::stereo());
    layout.outputBuses.add (outChannels == 1 ? Set::mono() : Set::stereo());
    if (! processor.checkBusesLayoutSupported (layout) || ! processor.setBusesLayout (layout))
        return Status::failure ("the effect refuses " + channelsName (inChannels) + " in, "
                                + channelsName (outChannels) + " out");

    Transport transport;
    transport.bpm = tempo;
    transport.sampleRate = rate;
    processor.setPlayHead (&transport);
    // The transport lives on this stack, so the processor must not keep its address. Declared
    // after it, this guard is destroyed first and clears the play head on every way out.
    struct Release
    {
        HalcyraProcessor& p;
        ~Release() { p.setPlayHead (nullptr); }
    } release { processor };

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Read after prepareToPlay: the tail may depend on the sample rate.
    const juce::int64 inputLength = input.lengthInSamples();
    const juce::int64 most = inputLength + tailLimitSamples (processor, rate);

    Status status;
    for (auto* sink : sinks)
        if (status.ok())
            status = sink->begin (outChannels, rate, most);

    // processBlock works in place, so the buffer needs the wider of the two sides: mono in and
    // stereo out takes two channels.
    const int bufferChannels = std::max (inChannels, outChannels);
    juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    RingOutWatch watch (rate);

    for (juce::int64 pos = 0; pos < most && status.ok();)
    {
        // With blocks of 512 and an input of 1000 samples, the second block takes 488 from the
        // input and 24 of silence; later blocks are all silence.
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, most - pos));
        const int fromInput = static_cast<int> (std::clamp<juce::int64> (inputLength - pos, 0, n));
        float* const* data = buffer.getArrayOfWritePointers();

        if (fromInput > 0)
        {
            status = input.readNext (data, fromInput);
            if (! status.ok())
                break;
        }
        // The buffer still holds the previous block's output, which would otherwise be fed back
        // in. Channels the input does not have are cleared over the whole block.
        for (int c = 0; c < bufferChannels; ++c)
        {
            const int from = c < inChannels ? fromInput : 0;
            if (from < n)
                juce::FloatVectorOperations::clear (data[c] + from, n - from);
        }

        juce::AudioBuffer<float> block (data, bufferChannels, n);
        transport.samples = pos;
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (block, midi);
        }
        // Events the processor left in the buffer would otherwise go back in with the next block.
        midi.clear();

        const juce::AudioBuffer<float> processed (data, outChannels, n);
        // Only samples after the input's end are judged, so a quiet passage within the input
        // cannot end the render.
        const int keep = fromInput < n ? watch.keep (processed, fromInput, n) : n;
        const juce::AudioBuffer<float> output (data, outChannels, keep);
        for (auto* sink : sinks)
            if (status.ok())
                status = sink->write (output);

        pos += keep;
        // Once the effect has rung out, the total is lowered to the position reached, so progress
        // ends at 1 even when the tail was cut short.
        if (callbacks.progress)
            callbacks.progress (pos, watch.rungOut() ? pos : most);
        if (watch.rungOut())
            break;
    }

    for (auto* sink : sinks)
        if (status.ok())
            status = sink->end();
    // Reached after a failed read or sink as well, so each prepareToPlay is matched.
    processor.releaseResources();
    return status;
}

Status LevelMeter::begin (int c, double r, juce::int64)
{
    numChannels = c;
    rate = r;
    return {};
}

Status LevelMeter::write (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* d = block.getReadPointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            peakValue = std::max (peakValue, std::abs (d[i]));
            // Summed in double, since a float total would soon swallow the small squares of a long
            // render.
            sumSquares += static_cast<double> (d[i]) * d[i];
        }
    }
    // Counts samples per channel, so rms() multiplies by the channel count: a constant 1 on one of
    // two channels gives the root of 0.5, about 0.707.
    count += block.getNumSamples();
    return {};
}

double LevelMeter::rms() const noexcept
{
    return count > 0 && numChannels > 0 ? std::sqrt (sumSquares / (static_cast<double> (count) * numChannels)) : 0.0;
}

Status BufferSink::begin (int numChannels, double rate, juce::int64 maxSamples)
{
    // AudioBuffer takes its length as an int.
    if (maxSamples > std::numeric_limits<int>::max())
        return Status::failure ("too long to hold in memory");
    // Room for the longest possible render is taken at once, so write() neither grows the buffer
    // nor checks its end. It relies on the blocks adding up to at most maxSamples, which render()
    // keeps to.
    buffer.setSize (numChannels, static_cast<int> (maxSamples));
    buffer.clear();
    sampleRate = rate;
    written = 0;
    return {};
}

Status BufferSink::write (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        buffer.copyFrom (c, written, block, c, 0, block.getNumSamples());
    written += block.getNumSamples();
    return {};
}

Status BufferSink::end()
{
    // Cuts off the part an early ring-out left unused; the true keeps the samples already
    // collected.
    buffer.setSize (buffer.getNumChannels(), written, true);
    return {};
}

} // namespace hrender
