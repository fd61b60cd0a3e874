/*
 * Checks what the processor shows a host before any audio runs: its identity, its bus rule, its
 * programs and the settings it hands on. Each test builds its own HalcyraProcessor, so no state
 * passes from one to the next. The bus test goes through a table of layouts and then applies two
 * of them for real. The parameter tests write through the host-facing calls and compare what can
 * be read back.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// A disabled set still adds its bus entry, so there is one input and one output bus in every case
// and only the channels in them vary.
juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Two channels that are not the left/right pair.
Set twoOtherChannels()
{
    // As many channels as stereo but of other types, so a rule that merely counted channels would
    // wrongly accept this set.
    Set s;
    s.addChannel (Set::centre);
    s.addChannel (Set::LFE);
    return s;
}
} // namespace

TEST (ProcessorShell, Identity)
{
    HalcyraProcessor p;
    EXPECT_EQ (p.getName(), "Halcyra");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), HalcyraProcessor::tailSeconds);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getNumPrograms(), 10);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // The bus counts are asserted, not just expected, because getBus gives null for an index out
    // of range and the lines below dereference bus 0.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));
}

TEST (ProcessorShell, TailDoesNotDependOnParameters)
{
    HalcyraProcessor p;
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        p.setCurrentProgram (program);
        EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), HalcyraProcessor::tailSeconds);
    }
}

TEST (ProcessorShell, BusLayoutRule)
{
    struct Case { const char* what; Set in, out; bool accepted; };
    // Only mono to mono, stereo to stereo and mono to stereo pass; widening is allowed, while
    // narrowing from stereo to mono is not.
    const Case cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), true },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "disabled input to stereo", Set::disabled(), Set::stereo(), false },
        { "disabled input to mono", Set::disabled(), Set::mono(), false },
        { "stereo to disabled output", Set::stereo(), Set::disabled(), false },
        { "mono to disabled output", Set::mono(), Set::disabled(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo to 5.1", Set::stereo(), Set::create5point1(), false },
        { "5.1 to stereo", Set::create5point1(), Set::stereo(), false },
        { "other pair to other pair", twoOtherChannels(), twoOtherChannels(), false },
        { "other pair to stereo", twoOtherChannels(), Set::stereo(), false },
        { "stereo to other pair", Set::stereo(), twoOtherChannels(), false },
        { "LCR to stereo", Set::createLCR(), Set::stereo(), false },
        { "mono to LCR", Set::mono(), Set::createLCR(), false },
    };

    HalcyraProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.what;

    // The framework's own negotiation goes through the same rule.
    EXPECT_TRUE (p.setBusesLayout (layout (Set::mono(), Set::stereo())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (p.setBusesLayout (layout (Set::stereo(), Set::mono())));
    // A refused layout must leave the previous one in force: mono to stereo still stands, so there
    // are 2 outputs, where stereo to mono would have left 1.
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, NewInstanceEqualsProgramZero)
{
    HalcyraProcessor fresh;
    HalcyraProcessor applied;
    // Program 5 comes first so that program 0 has values to put back; selecting 0 straight away
    // could pass without applying anything.
    applied.setCurrentProgram (5);
    applied.setCurrentProgram (0);

    EXPECT_EQ (fresh.getCurrentProgram(), 0);
    const auto& a = fresh.getParameters();
    const auto& b = applied.getParameters();
    ASSERT_EQ (a.size(), 13); // the twelve and Sync
    // getValue gives the normalised 0 to 1 value, and the two are compared exactly, with no
    // tolerance.
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i]->getValue(), b[i]->getValue()) << a[i]->getName (64);
}

TEST (ProcessorShell, ReadSettingsTakesEveryParameter)
{
    HalcyraProcessor p;
    // Takes the value in the parameter's own units, such as 1500 for manual, and converts it to
    // the 0 to 1 range that setValueNotifyingHost expects. The id must exist, since getParameter
    // gives null for an unknown one.
    auto set = [&p] (const juce::String& id, float v)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    };
    set (ids::rate, 3.7f);
    set (ids::depth, 0.25f);
    set (ids::manual, 1500.0f);
    set (ids::feedback, -0.8f);
    set (ids::spread, 90.0f);
    set (ids::mix, 0.3f);
    set (ids::warmth, 1.0f);
    set (ids::output, -18.0f);
    // Stages, type, sweep and shape are set by index as a float and must come back as that same
    // index.
    set (ids::stages, 3.0f);
    set (ids::type, 1.0f);
    set (ids::sweep, 1.0f);
    set (ids::shape, 1.0f);

    const auto s = p.readSettings();
    // The trip to 0 to 1 and back rounds in float, so the tolerances follow the size of the
    // values: 0.01 at 1500, 1e-6 at 0.25.
    EXPECT_NEAR (s.rate, 3.7f, 1e-5f);
    EXPECT_NEAR (s.depth, 0.25f, 1e-6f);
    EXPECT_NEAR (s.manual, 1500.0f, 0.01f);
    EXPECT_NEAR (s.feedback, -0.8f, 1e-6f);
    EXPECT_NEAR (s.spread, 90.0f, 1e-4f);
    EXPECT_NEAR (s.mix, 0.3f, 1e-6f);
    EXPECT_EQ (s.warmth, 1.0f);
    EXPECT_EQ (s.output, -18.0f);
    EXPECT_EQ (s.stages, 3);
    EXPECT_EQ (s.type, 1);
    EXPECT_EQ (s.sweep, 1);
    EXPECT_EQ (s.shape, 1);
}
