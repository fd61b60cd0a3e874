// The renderer's transport: a render plays from song position 0 at --tempo
// (120 by default) in 4/4, so a synced sweep meets the bars and two renders
// are the same; Sync off renders as without a transport.

#include "../engine/SyncTestSupport.h"
#include "Render.h"
#include "RenderTestSupport.h"

namespace
{
// Keeps the processor's oscillator phase after each block it is handed.
struct PhaseSink final : hrender::BlockSink
{
    explicit PhaseSink (HalcyraProcessor& p) : processor (p) {}
    hrender::Status begin (int, double, juce::int64) override { return {}; }
    hrender::Status write (const juce::AudioBuffer<float>& block) override
    {
        done += block.getNumSamples();
        ends.push_back ({ done, processor.engine.observe().lfoPhase });
        return {};
    }
    HalcyraProcessor& processor;
    juce::int64 done = 0;
    std::vector<std::pair<juce::int64, double>> ends; // samples so far, phase at the last of them
};

juce::AudioBuffer<float> renderWith (const std::vector<std::pair<juce::String, juce::String>>& sets, double tempo,
                                     const juce::AudioBuffer<float>& input, double rate)
{
    HalcyraProcessor p;
    for (const auto& [id, value] : sets)
        EXPECT_TRUE (hrender::setParameter (p, id, value).ok()) << id << "=" << value;
    hrender::BufferSource source (input, rate, "input");
    hrender::BufferSink sink;
    EXPECT_TRUE (hrender::render (p, source, 512, false, { &sink }, {}, tempo).ok());
    return sink.buffer;
}
} // namespace

// --tempo: a tempo from 10 to 999 BPM, decimals allowed; 120 without it.
TEST (RenderSync, TempoOption)
{
    struct Case
    {
        juce::StringArray args;
        bool ok;
        double tempo;
    };
    const Case cases[] = {
        { { "out.wav" }, true, 120.0 },
        { { "--tempo", "96", "out.wav" }, true, 96.0 },
        { { "--tempo=133.5", "out.wav" }, true, 133.5 },
        { { "--tempo", "10", "out.wav" }, true, 10.0 },
        { { "--tempo", "999", "out.wav" }, true, 999.0 },
        { { "--tempo", "9.99", "out.wav" }, false, 0.0 },
        { { "--tempo", "1000", "out.wav" }, false, 0.0 },
        { { "--tempo", "fast", "out.wav" }, false, 0.0 },
        { { "--tempo", "nan", "out.wav" }, false, 0.0 },
        { { "--tempo" }, false, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        hrender::Options o;
        const auto status = hrender::parseArguments (c.args, o);
        EXPECT_EQ (status.ok(), c.ok) << status.message;
        if (c.ok)
            EXPECT_EQ (o.tempo, c.tempo);
        else
            EXPECT_TRUE (status.message.contains ("tempo")) << status.message;
    }
}

// Synced to a note value the sweep is where the song position says at every
// block, from the first sample on: the render starts at bar 1, playing.
TEST (RenderSync, SyncedSweepMeetsTheBars)
{
    const double rate = 44100.0;
    const auto input = rtest::sine (2, rate, 3.0, 440.0, 0.3f);
    struct Case
    {
        const char* note;
        double quarters, tempo;
    };
    for (const auto& c : { Case { "1 bar", 4.0, 120.0 }, Case { "1/8 T", 1.0 / 3.0, 87.0 }, Case { "1/4", 1.0, 160.0 } })
    {
        SCOPED_TRACE (c.note);
        HalcyraProcessor p;
        ASSERT_TRUE (hrender::setParameter (p, "sync", c.note).ok());
        hrender::BufferSource source (input, rate, "input");
        PhaseSink phases (p);
        ASSERT_TRUE (hrender::render (p, source, 512, false, { &phases }, {}, c.tempo).ok());
        ASSERT_GT (phases.ends.size(), 200u);
        double worst = 0.0;
        for (size_t b = 0; b + 1 < phases.ends.size(); ++b) // the last block may be cut short
        {
            const double last = static_cast<double> (phases.ends[b].first - 1) * c.tempo / (60.0 * rate);
            worst = std::max (worst, hcytest::phaseDistance (phases.ends[b].second, hcytest::lockedPhase (last, c.quarters)));
        }
        EXPECT_LT (worst, 1.0e-9);
    }
}

// Two renders of one input are the same; the tempo changes a synced render
// and leaves one with Sync off as it is; the typed form of a note value is
// read as the choice.
TEST (RenderSync, RendersRepeatAndTheTempoMovesOnlyASyncedSweep)
{
    const double rate = 48000.0;
    const auto input = rtest::chirp (2, rate, 2.0);
    const std::vector<std::pair<juce::String, juce::String>> synced { { "sync", "1/8" }, { "depth", "1" } };
    const auto a = renderWith (synced, 120.0, input, rate);
    EXPECT_EQ (rtest::firstDifference (a, renderWith (synced, 120.0, input, rate)), -1);
    EXPECT_NE (rtest::firstDifference (a, renderWith (synced, 140.0, input, rate)), -1);
    EXPECT_EQ (rtest::firstDifference (a, renderWith ({ { "sync", "1/8" }, { "depth", "1" }, { "rate", "9" } }, 120.0, input, rate)), -1)
        << "Rate is ignored while synced";
    EXPECT_EQ (rtest::firstDifference (renderWith ({ { "sync", "1/8t" } }, 120.0, input, rate),
                                             renderWith ({ { "sync", "1/8 T" } }, 120.0, input, rate)), -1);

    const std::vector<std::pair<juce::String, juce::String>> off { { "depth", "1" } };
    const auto plain = renderWith (off, 120.0, input, rate);
    EXPECT_EQ (rtest::firstDifference (plain, renderWith (off, 61.0, input, rate)), -1);
    // And without any transport at all (the independent host loop).
    HalcyraProcessor p;
    ASSERT_TRUE (hrender::setParameter (p, "depth", "1").ok());
    EXPECT_EQ (rtest::firstDifference (plain, rtest::referenceRender (p, input, rate, 512, false)), -1);
}

// A factory program sounds as designed: on the command line it turns Sync
// off, and a --set after it turns it on again.
TEST (RenderSync, ProgramTurnsSyncOffAndSetsComeAfter)
{
    HalcyraProcessor p;
    hrender::SettingsRequest request;
    request.program = "Jet";
    request.sets = { { "sync", "1/4" } };
    ASSERT_TRUE (hrender::configure (p, request).ok());
    EXPECT_EQ (p.syncChoice(), sweepSync::choiceForText ("1/4"));
    request.sets.clear();
    ASSERT_TRUE (hrender::configure (p, request).ok());
    EXPECT_EQ (p.syncChoice(), sweepSync::off);
}
