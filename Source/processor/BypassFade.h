#pragma once

// The processor's bypass as a small state machine: which of its states a
// block is in, and the two gains that move between them.
//
// Entering bypass crossfades the output from the processed to the dry signal
// over the fade; once it has faded out the engine stops, and only its time
// runs on (oscillator and glides), so the sweep comes back where it would
// have been. Leaving a settled bypass, the engine starts from cleared
// memories (no sound from before the bypass) and both its output and its
// input fade in: the cleared delay lines and feedback loops then fill with a
// signal that rises smoothly instead of a step, which their taps would replay
// as clicks 4 to 38 ms later. A request that turns round in mid-fade turns the
// crossfade round from where it is.
//
// States and their transitions (all in BypassFade::move):
//
//   starting    the first block after prepare() or reset() settles where it
//               asks: processing, or bypassed
//   processing  the engine's output alone          bypass asked -> fadingOut
//   fadingOut   crossfading to the dry signal      asked to process -> fadingIn
//                                                  (processing if nothing had faded)
//                                                  faded out -> bypassed
//   bypassed    the dry signal; the engine stopped asked to process -> fadingIn,
//                                                  the engine restarted
//   fadingIn    crossfading to the processed one   bypass asked -> fadingOut
//                                                  faded in -> processing
//
// The request is the host's, once per block. The gains are in [0, 1] and
// move by one step per sample, 1 / (fadeSeconds * sample rate): the output's
// share of the processed signal (wet: 0 bypassed .. 1 processing), and the
// engine's input gain, which rises from 0 after a restart wherever the engine
// runs and is 1 otherwise. A fade ends on exactly 0 or 1, so a settled state
// gives exactly what it gives however the blocks were cut; neither the state
// at a block's end nor the gains where they act (the input's while the engine
// runs) depend on the block lengths.
//
// Audio thread only, apart from prepare() and reset(), which the host calls
// while no block is being processed. Allocates nothing, locks nothing.

#include <juce_audio_basics/juce_audio_basics.h>

class BypassFade
{
public:
    // The crossfade's length, entering and leaving.
    static constexpr double fadeSeconds = 0.01;

    enum class State { starting, processing, fadingOut, bypassed, fadingIn };

    // What a block is, as its start decides.
    enum class Block
    {
        dry,        // settled in bypass: the buffer holds the dry signal; pass the time
        processed,  // the engine's output alone: process the whole block
        fading,     // crossfading, or the input fading in: a chunk at a time, see below
        restarted,  // the same, leaving a settled bypass: clear the engine's memories first
    };

    // The step for this sample rate; the next block starts settled.
    void prepare (double sampleRate) noexcept;
    // The next block starts settled (the step stays).
    void reset() noexcept;

    // A block begins; `bypassAsked` is the host's request for it.
    Block startBlock (bool bypassAsked) noexcept;

    // A fading block, a chunk at a time:
    //   if (! engineRuns()) pass the chunk's time, else
    //   keep the dry signal, fadeInput (chunk), run the engine, blend (dry, chunk).
    // False once the output has faded out: the engine stops between chunks.
    bool engineRuns() noexcept;
    // Scales the engine's input (channels [0, channels) of `chunk`, in
    // place) while it is still fading in after a restart.
    void fadeInput (juce::AudioBuffer<float>& chunk, int channels) noexcept;
    // Crossfades the engine's output in `chunk` with `dry` (the same
    // channels, the chunk's samples from index 0) while a fade runs.
    void blend (const juce::AudioBuffer<float>& dry, juce::AudioBuffer<float>& chunk, int channels) noexcept;

    State state() const noexcept { return current; }
    float wetAmount() const noexcept { return wet; }
    float inputAmount() const noexcept { return input; }

private:
    enum class Moment { blockStart, betweenChunks };
    // Every transition; at a block's start the request may turn, between
    // chunks only the fades may end.
    void move (Moment moment) noexcept;
    bool fadedIn() const noexcept;

    State current = State::starting;
    bool bypassAsked = false; // the present block's request
    float wet = 1.0f;
    float input = 1.0f;
    float step = 1.0f / 480.0f;
};
