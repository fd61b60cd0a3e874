// The bypass state machine (see BypassFade.h). The gains run sample by
// sample in single precision from where the last chunk left them; every
// comparison with 0 and 1 is exact, since a fade is clamped onto its end.

#include "BypassFade.h"

#include <algorithm>

void BypassFade::prepare (double sampleRate) noexcept
{
    step = static_cast<float> (1.0 / std::max (1.0, fadeSeconds * sampleRate));
    reset();
}

void BypassFade::reset() noexcept
{
    current = State::starting;
    input = 1.0f;
}

bool BypassFade::fadedIn() const noexcept
{
    return juce::exactlyEqual (wet, 1.0f) && juce::exactlyEqual (input, 1.0f);
}

void BypassFade::move (Moment moment) noexcept
{
    switch (current)
    {
        case State::starting:
            current = bypassAsked ? State::bypassed : State::processing;
            wet = bypassAsked ? 0.0f : 1.0f;
            input = 1.0f;
            return;

        case State::processing:
            if (bypassAsked)
                current = State::fadingOut;
            return;

        case State::fadingOut:
            if (! bypassAsked)
                current = fadedIn() ? State::processing : State::fadingIn;
            // Only between chunks: a block that starts faded out (after one
            // of no samples) still goes chunk by chunk, passing each one's time.
            else if (moment == Moment::betweenChunks && juce::exactlyEqual (wet, 0.0f))
                current = State::bypassed;
            return;

        case State::bypassed:
            if (! bypassAsked)
            {
                current = State::fadingIn; // from cleared memories, the input from silence
                input = 0.0f;
            }
            return;

        case State::fadingIn:
            if (bypassAsked)
                current = State::fadingOut;
            else if (fadedIn())
                current = State::processing;
            return;
    }
}

BypassFade::Block BypassFade::startBlock (bool asked) noexcept
{
    bypassAsked = asked;
    const auto before = current;
    move (Moment::blockStart);

    switch (current)
    {
        case State::bypassed:   return Block::dry;
        case State::processing: return Block::processed;
        case State::starting:
        case State::fadingOut:
        case State::fadingIn:   break;
    }
    return before == State::bypassed ? Block::restarted : Block::fading;
}

bool BypassFade::engineRuns() noexcept
{
    move (Moment::betweenChunks);
    return current != State::bypassed;
}

void BypassFade::fadeInput (juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    if (juce::exactlyEqual (input, 1.0f))
        return;

    const int length = chunk.getNumSamples();
    float amount = input;
    for (int c = 0; c < channels; ++c)
    {
        float* x = chunk.getWritePointer (c);
        amount = input;
        for (int i = 0; i < length; ++i)
        {
            amount = std::min (amount + step, 1.0f);
            x[i] *= amount;
        }
    }
    input = channels > 0 ? amount : 1.0f;
}

void BypassFade::blend (const juce::AudioBuffer<float>& dry, juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    const bool fading = current == State::fadingOut || current == State::fadingIn;
    const float target = current == State::fadingOut ? 0.0f : 1.0f;

    // Not fading, or a fade that ended in an earlier chunk of this block
    // (the input may still be rising): the processed signal stands.
    if (fading && ! juce::exactlyEqual (wet, target))
    {
        const int length = chunk.getNumSamples();
        const float signedStep = current == State::fadingOut ? -step : step;
        float amount = wet;
        for (int c = 0; c < channels; ++c)
        {
            const float* d = dry.getReadPointer (c);
            float* w = chunk.getWritePointer (c);
            amount = wet;
            for (int i = 0; i < length; ++i)
            {
                amount = juce::jlimit (0.0f, 1.0f, amount + signedStep);
                // Where the fade has ended the signal is exactly what the
                // settled state gives, however the block was cut.
                if (juce::exactlyEqual (amount, 0.0f))
                    w[i] = d[i];
                else if (! juce::exactlyEqual (amount, 1.0f))
                    w[i] = d[i] + amount * (w[i] - d[i]);
            }
        }
        wet = channels > 0 ? amount : target;
    }
    move (Moment::betweenChunks);
}
