// The bypass state machine on its own (BypassFade), driven as the
// processor's runBlock drives it, for every block length from 1 sample to
// past two chunks: which state each block end is in, what each block start
// asks of the processor, and the two gains at block ends. The audio itself
// is BypassTest's and the golden renders'.

#include "processor/BypassFade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using State = BypassFade::State;
using Block = BypassFade::Block;

constexpr int chunk = 512; // the processor's smallest chunk: its dry buffer holds at least 512 samples
constexpr int longestBlock = 1100;

const char* nameOf (State s)
{
    switch (s)
    {
        case State::starting:   return "starting";
        case State::processing: return "processing";
        case State::fadingOut:  return "fading out";
        case State::bypassed:   return "bypassed";
        case State::fadingIn:   return "fading in";
    }
    return "?";
}

const char* nameOf (Block b)
{
    switch (b)
    {
        case Block::dry:       return "dry";
        case Block::processed: return "processed";
        case Block::fading:    return "fading";
        case Block::restarted: return "restarted";
    }
    return "?";
}

// The processor's loop around the state machine, with a constant signal in
// place of the audio: the dry signal 0 and the engine's output 1, on two
// channels. The engine is not there; what the loop would ask of it is counted.
struct Driver
{
    BypassFade fade;
    juce::AudioBuffer<float> dry { 2, chunk }, part { 2, chunk };
    int engineChunks = 0; // chunks the engine would have run for

    Block run (int n, bool asked)
    {
        const auto block = fade.startBlock (asked);
        if (block == Block::dry || block == Block::processed)
            return block;

        for (int start = 0; start < n; start += chunk)
        {
            const int length = std::min (chunk, n - start);
            // The engine stops exactly when bypass is asked and the output
            // has faded out.
            const bool fadedOut = asked && fade.wetAmount() == 0.0f;
            const bool runs = fade.engineRuns();
            EXPECT_EQ (runs, ! fadedOut) << "at a chunk start, wet " << fade.wetAmount();
            if (! runs)
                continue;

            ++engineChunks;
            dry.setSize (2, length, false, false, true);
            part.setSize (2, length, false, false, true);
            dry.clear();
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (part.getWritePointer (c), 1.0f, length);
            fade.fadeInput (part, 2);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (part.getWritePointer (c), 1.0f, length);
            fade.blend (dry, part, 2);
        }
        return block;
    }
};

// The state diagram of BypassFade.h, a sample at a time: at a block's start
// the request may turn the state, and each sample the engine runs moves the
// gains one step (the input's towards 1, the output's towards the state's
// end) and may end a fade.
struct Model
{
    State state = State::starting;
    float wet = 1.0f, input = 1.0f, step = 0.0f;
    bool restarted = false;

    explicit Model (double sampleRate) : step (static_cast<float> (1.0 / (0.01 * sampleRate))) {}

    void startBlock (bool asked)
    {
        restarted = false;
        switch (state)
        {
            case State::starting:   state = asked ? State::bypassed : State::processing;
                                    wet = asked ? 0.0f : 1.0f;
                                    input = 1.0f;
                                    break;
            case State::processing: if (asked) state = State::fadingOut; break;
            case State::fadingOut:  if (! asked) state = State::fadingIn; break;
            case State::bypassed:   if (! asked) { state = State::fadingIn; input = 0.0f; restarted = true; } break;
            case State::fadingIn:   if (asked) state = State::fadingOut; break;
        }
    }

    Block expectedBlock() const
    {
        if (state == State::bypassed)   return Block::dry;
        if (state == State::processing) return Block::processed;
        return restarted ? Block::restarted : Block::fading;
    }

    void sample()
    {
        if (state == State::bypassed || state == State::processing)
            return;
        input = std::min (input + step, 1.0f);
        wet = state == State::fadingOut ? std::max (wet - step, 0.0f) : std::min (wet + step, 1.0f);
        if (state == State::fadingOut && wet == 0.0f)
            state = State::bypassed;
        else if (state == State::fadingIn && wet == 1.0f && input == 1.0f)
            state = State::processing;
    }
};

// A run of requests: from each sample time on, bypass asked or not, until the
// next; a block asks what holds at its first sample.
struct Turn
{
    int from;
    bool bypass;
};

struct Scenario
{
    const char* what;
    std::vector<Turn> turns;
    int samples;
};

bool askedAt (const Scenario& s, int t)
{
    bool asked = false;
    for (const auto& turn : s.turns)
        if (turn.from <= t)
            asked = turn.bypass;
    return asked;
}

const Scenario scenarios[] = {
    { "processing, bypassed, processing", { { 0, false }, { 2000, true }, { 5000, false } }, 8000 },
    { "starting bypassed, leaving, bypassed again", { { 0, true }, { 2000, false }, { 5000, true } }, 8000 },
    { "turning round 200 samples into the fade out", { { 0, false }, { 2000, true }, { 2200, false }, { 5000, true } }, 8000 },
    { "turning round 200 samples into the fade in", { { 0, true }, { 2000, false }, { 2200, true }, { 5000, false } }, 8000 },
    { "turning every 100 samples", { { 0, false }, { 2000, true }, { 2100, false }, { 2200, true }, { 2300, false },
                                     { 2400, true }, { 2500, false }, { 5000, true } }, 8000 },
};

using Lengths = std::function<int (int blockIndex)>;

// Runs a scenario with blocks of the given lengths and compares every block
// start and end with the model; `check` sees each block end besides.
void runAgainstModel (const Scenario& s, double sampleRate, const Lengths& lengthOf, const std::string& label,
                      const std::function<void (int end, const BypassFade&)>& check = {})
{
    Driver driver;
    driver.fade.prepare (sampleRate);
    Model model (sampleRate);

    int failures = 0;
    for (int t = 0, b = 0; t < s.samples && failures < 5; ++b)
    {
        const int n = std::min (lengthOf (b), s.samples - t);
        const bool asked = askedAt (s, t);
        model.startBlock (asked);
        const auto expectedBlock = model.expectedBlock();
        const auto block = driver.run (n, asked);
        for (int i = 0; i < n; ++i)
            model.sample();
        t += n;

        const auto& f = driver.fade;
        const bool same = block == expectedBlock && f.state() == model.state && f.wetAmount() == model.wet
                       && (model.state == State::bypassed || f.inputAmount() == model.input);
        if (! same)
        {
            ++failures;
            ADD_FAILURE() << s.what << ", " << label << ", block ending at " << t << (asked ? " (bypass asked)" : "")
                          << ": " << nameOf (block) << " block, " << nameOf (f.state()) << ", wet "
                          << f.wetAmount() << ", input " << f.inputAmount() << "; expected "
                          << nameOf (expectedBlock) << ", " << nameOf (model.state) << ", wet " << model.wet
                          << ", input " << model.input;
        }
        if (check)
            check (t, f);
    }
}
} // namespace

// Every block length from 1 sample to past two chunks, at 48 and 96 kHz:
// each block end is in the state the diagram gives, with the gains the
// samples so far give, and each block start asks the processor for what the
// state needs (pass the time, process, fade, restart and fade).
TEST (BypassState, EveryBlockLengthFollowsTheDiagram)
{
    for (const double rate : { 48000.0, 96000.0 })
        for (const auto& s : scenarios)
            for (int length = 1; length <= longestBlock; ++length)
                runAgainstModel (s, rate, [length] (int) { return length; },
                                 std::to_string (length) + "-sample blocks at " + std::to_string (int (rate)) + " Hz");
}

// Blocks of changing lengths, across the chunk and fade boundaries.
TEST (BypassState, ChangingBlockLengthsFollowTheDiagram)
{
    const int pattern[] = { 1, 479, 480, 481, 511, 512, 513, 1024, 1025, 7, 100, 2, 960 };
    for (int offset = 0; offset < static_cast<int> (std::size (pattern)); ++offset)
        for (const auto& s : scenarios)
            runAgainstModel (s, 48000.0, [&pattern, offset] (int b) { return pattern[(b + offset) % std::size (pattern)]; },
                             "changing lengths from " + std::to_string (pattern[offset]));
}

// The fades' timing itself, without the model: at 48 kHz a fade out lasts
// 480 samples from the first block that asks for bypass, a fade in 480 from
// the first that asks to process, the gains fall and rise linearly, and the
// input rises from 0 with the output after a settled bypass.
TEST (BypassState, AFadeLasts480SamplesAt48kHz)
{
    constexpr int fade = 480;
    const auto& s = scenarios[0]; // processing, bypass from 2000, processing from 5000
    for (int length = 1; length <= longestBlock; ++length)
    {
        const int bypassFrom = (2000 + length - 1) / length * length; // the first block start at or after the turn
        const int processFrom = (5000 + length - 1) / length * length;
        int failures = 0;
        runAgainstModel (s, 48000.0, [length] (int) { return length; }, std::to_string (length) + "-sample blocks",
                         [&] (int end, const BypassFade& f)
                         {
                             State state = State::processing;
                             float wet = 1.0f, input = 1.0f;
                             if (end > bypassFrom && end < bypassFrom + fade)
                                 state = State::fadingOut, wet = 1.0f - float (end - bypassFrom) / fade;
                             else if (end >= bypassFrom + fade && end <= processFrom)
                                 state = State::bypassed, wet = 0.0f;
                             else if (end > processFrom && end < processFrom + fade)
                                 state = State::fadingIn, wet = input = float (end - processFrom) / fade;
                             const bool ok = f.state() == state && std::abs (f.wetAmount() - wet) < 1.0e-5f
                                          && (state == State::bypassed || std::abs (f.inputAmount() - input) < 1.0e-5f);
                             if (! ok && ++failures <= 3)
                                 ADD_FAILURE() << length << "-sample blocks, block ending at " << end << ": "
                                               << nameOf (f.state()) << ", wet " << f.wetAmount() << ", input "
                                               << f.inputAmount() << "; expected " << nameOf (state) << ", wet " << wet
                                               << ", input " << input;
                         });
    }
}

// prepare() and reset() in any state: the first block after them starts
// settled where it asks, with nothing to fade (bypassed: no engine at all;
// processing: the engine alone), and the next turn goes on from there.
TEST (BypassState, TheFirstBlockAfterPrepareOrResetStartsSettled)
{
    struct Before
    {
        const char* what;
        std::vector<std::pair<int, bool>> blocks; // lengths and requests
        State state;
    };
    const Before befores[] = {
        { "processing", { { 1000, false } }, State::processing },
        { "fading out", { { 1000, false }, { 100, true } }, State::fadingOut },
        { "bypassed", { { 1000, true } }, State::bypassed },
        { "fading in", { { 1000, true }, { 100, false } }, State::fadingIn },
    };

    for (const auto& before : befores)
        for (const bool byPrepare : { false, true })
            for (const bool asked : { false, true })
                for (const int length : { 1, 100, 479, 480, 481, 512, 513, 1100 })
                {
                    SCOPED_TRACE (std::string (before.what) + (byPrepare ? ", prepare" : ", reset") + ", then "
                                  + std::to_string (length) + " samples " + (asked ? "bypassed" : "processing"));
                    Driver d;
                    d.fade.prepare (48000.0);
                    for (const auto& [n, bypass] : before.blocks)
                        d.run (n, bypass);
                    ASSERT_EQ (d.fade.state(), before.state);

                    if (byPrepare)
                        d.fade.prepare (48000.0);
                    else
                        d.fade.reset();
                    EXPECT_EQ (d.fade.state(), State::starting);

                    d.engineChunks = 0;
                    const auto block = d.run (length, asked);
                    EXPECT_EQ (block, asked ? Block::dry : Block::processed);
                    EXPECT_EQ (d.fade.state(), asked ? State::bypassed : State::processing);
                    EXPECT_EQ (d.fade.wetAmount(), asked ? 0.0f : 1.0f);
                    EXPECT_EQ (d.fade.inputAmount(), 1.0f);
                    EXPECT_EQ (d.engineChunks, 0); // neither fades: no chunk loop

                    // The other request next: from a settled bypass the engine
                    // restarts; from processing the fade out begins.
                    EXPECT_EQ (d.run (length, ! asked), asked ? Block::restarted : Block::fading);
                    EXPECT_EQ (d.fade.state(), length >= 480 ? (asked ? State::processing : State::bypassed)
                                                             : (asked ? State::fadingIn : State::fadingOut));
                }
}
