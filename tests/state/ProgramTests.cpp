// Factory programs: the table, applying, names, and indices that are refused.

#include "StateTestSupport.h"

#include <climits>
#include <cmath>

using namespace halcyra_test;

namespace
{
struct ExpectedProgram
{
    const char* name;
    std::array<float, 12> values; // layout order: rate … output, then stages, type, sweep, shape
};

// Written out from the product's program table; choice columns are indices.
const std::array<ExpectedProgram, 10> kTable { {
    { "Seventies Sweep",   { 0.55f, 0.8f,  700.0f,  0.45f, 0.0f,   0.5f, 0.35f, 0.0f,  1, 0, 0, 0 } },
    { "Slow Swirl",        { 0.12f, 0.9f,  600.0f,  0.3f,  90.0f,  0.5f, 0.3f,  0.0f,  2, 0, 0, 0 } },
    { "Jet",               { 0.08f, 0.85f, 900.0f,  0.7f,  0.0f,   0.5f, 0.25f, -1.0f, 1, 1, 0, 1 } },
    { "Tape Through-Zero", { 0.15f, 0.7f,  1500.0f, -0.3f, 0.0f,   0.5f, 0.2f,  0.0f,  1, 1, 0, 1 } },
    { "Organ Throb",       { 3.7f,  0.45f, 900.0f,  0.25f, 0.0f,   0.5f, 0.35f, 0.0f,  0, 0, 0, 0 } },
    { "Keyboard Shimmer",  { 0.35f, 0.7f,  1100.0f, 0.55f, 30.0f,  0.5f, 0.3f,  0.0f,  1, 0, 0, 0 } },
    { "Resonant Whistle",  { 0.25f, 0.85f, 800.0f,  -0.8f, 0.0f,   0.5f, 0.4f,  -2.0f, 3, 0, 0, 1 } },
    { "Wide Stereo Drift", { 0.2f,  0.75f, 650.0f,  0.35f, 180.0f, 0.5f, 0.3f,  0.0f,  2, 0, 0, 0 } },
    { "Manual Notch",      { 0.5f,  0.0f,  1200.0f, 0.6f,  0.0f,   0.5f, 0.3f,  0.0f,  1, 0, 1, 0 } },
    { "Subtle Motion",     { 0.4f,  0.5f,  800.0f,  0.15f, 45.0f,  0.3f, 0.25f, 0.0f,  0, 0, 0, 0 } },
} };

// Parameter defaults, layout order.
const std::array<float, 12> kDefaults { 0.55f, 0.8f, 700.0f, 0.45f, 0.0f, 0.5f, 0.35f, 0.0f, 1, 0, 0, 0 };

// Every program value must be the table's float, up to what the framework's
// single-precision trip through the normalised form costs: a program value is
// normalised, stored, and the tree's copy is denormalised from the stored one
// again (pow, exp and log for the skewed ranges). Eight units in the last place
// is a relative 1e-6; the worst case seen is reported.
void expectValues (HalcyraProcessor& p, const std::array<float, 12>& expected, const std::string& what,
                   long long* worstUlps = nullptr)
{
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const float got = valueOf (p, kIds[i]);
        const auto ulps = ulpDistance (got, expected[i]);
        if (worstUlps != nullptr)
            *worstUlps = std::max (*worstUlps, ulps);
        if (kRanges[i].isChoice)
            EXPECT_EQ (got, expected[i]) << what << ": " << kIds[i];
        else
            EXPECT_LE (ulps, 8) << what << ": " << kIds[i] << " is " << juce::String (got, 9) << ", expected "
                                << juce::String (expected[i], 9);
    }
}

// Moves every parameter away from anything in the table.
void editEverything (HalcyraProcessor& p)
{
    const std::array<float, 12> odd { 7.25f, 0.33f, 3333.0f, -0.61f, 123.0f, 0.91f, 0.77f, 4.5f, 3, 1, 1, 1 };
    for (size_t i = 0; i < odd.size(); ++i)
        setValue (p, kIds[i], odd[i]);
}
} // namespace

TEST (Programs, FreshInstanceIsProgramZeroAtTheDefaults)
{
    HalcyraProcessor p;
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getNumPrograms(), 10);
    expectValues (p, kDefaults, "fresh instance");
    expectValues (p, kTable[0].values, "fresh instance against program 0");

    // The defaults the parameters declare are the same numbers.
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        auto* param = p.parameters.getParameter (kIds[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), kDefaults[i]) << kIds[i];
    }
}

TEST (Programs, EveryProgramSetsItsTwelveValues)
{
    long long worstUlps = 0;
    for (int index = 0; index < 10; ++index)
    {
        HalcyraProcessor p;
        editEverything (p);
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), index);
        expectValues (p, kTable[(size_t) index].values, "program " + std::to_string (index), &worstUlps);
    }
    // Worst deviation from the table over all 120 values, for the record.
    RecordProperty ("worst_ulps", static_cast<int> (worstUlps));
    std::printf ("[ measured ] worst program value deviation from the table: %lld ulp\n", worstUlps);
}

TEST (Programs, ProgramsSixAndEightSetTheirDistinctiveValues)
{
    HalcyraProcessor p;
    p.setCurrentProgram (6);
    EXPECT_EQ (p.getCurrentProgram(), 6);
    EXPECT_EQ (valueOf (p, "stages"), 3.0f); // "12"
    EXPECT_FLOAT_EQ (valueOf (p, "feedback"), -0.8f);
    EXPECT_FLOAT_EQ (valueOf (p, "output"), -2.0f);
    EXPECT_EQ (valueOf (p, "shape"), 1.0f); // "Triangle"
    auto* stages = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("stages"));
    ASSERT_NE (stages, nullptr);
    EXPECT_EQ (stages->getCurrentChoiceName(), "12");

    p.setCurrentProgram (8);
    EXPECT_EQ (p.getCurrentProgram(), 8);
    EXPECT_EQ (valueOf (p, "depth"), 0.0f);
    EXPECT_EQ (valueOf (p, "sweep"), 1.0f); // "Manual"
    auto* sweep = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("sweep"));
    ASSERT_NE (sweep, nullptr);
    EXPECT_EQ (sweep->getCurrentChoiceName(), "Manual");
}

TEST (Programs, ApplyingAProgramAnnouncesTwelveChangesWithoutGestures)
{
    HalcyraProcessor p;
    AnnouncementCounter counter (p);
    p.setCurrentProgram (3);
    EXPECT_EQ (counter.parameterCalls, 12);
    EXPECT_EQ (counter.processorCalls, 12);
    EXPECT_EQ (counter.gestureCalls, 0);
    std::vector<int> expectedOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    EXPECT_EQ (counter.changedIndices, expectedOrder);
}

TEST (Programs, OutOfRangeIndicesChangeAndAnnounceNothing)
{
    for (int index : { 10, -1, 11, INT_MIN, INT_MAX, INT_MIN + 1, 1000 })
    {
        HalcyraProcessor p;
        p.setCurrentProgram (5);
        setValue (p, "mix", 0.8f); // an edit the refused call must not undo
        const auto before = Observable::of (p);

        AnnouncementCounter counter (p);
        p.setCurrentProgram (index);
        EXPECT_EQ (counter.total(), 0) << "index " << index;
        EXPECT_EQ (p.getCurrentProgram(), 5) << "index " << index;
        const auto after = Observable::of (p);
        EXPECT_TRUE (after == before) << "index " << index << "\nbefore: " << describe (before)
                                      << "\nafter:  " << describe (after);
    }
}

TEST (Programs, ReapplyingOverwritesEdits)
{
    HalcyraProcessor p;
    p.setCurrentProgram (4);
    const auto applied = valuesOf (p);
    editEverything (p);
    ASSERT_NE (valuesOf (p), applied);
    EXPECT_EQ (p.getCurrentProgram(), 4);

    p.setCurrentProgram (4);
    EXPECT_EQ (p.getCurrentProgram(), 4);
    const auto again = valuesOf (p);
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ (bitsOf (again[i]), bitsOf (applied[i])) << kIds[i];
}

TEST (Programs, EditAfterAProgramKeepsTheIndexAndIsSaved)
{
    HalcyraProcessor p;
    p.setCurrentProgram (2);
    setValue (p, "mix", 0.8f);
    EXPECT_EQ (p.getCurrentProgram(), 2);

    const auto blob = blobOf (p);
    const auto xml = xmlOf (blob);
    EXPECT_NE (xml.find ("program=\"2\""), std::string::npos) << xml;

    HalcyraProcessor q;
    restore (q, blob);
    EXPECT_EQ (q.getCurrentProgram(), 2);
    EXPECT_EQ (bitsOf (valueOf (q, "mix")), bitsOf (valueOf (p, "mix")));
    EXPECT_FLOAT_EQ (valueOf (q, "mix"), 0.8f);
    // The rest is program 2 ("Jet"), not the edit's neighbour values.
    EXPECT_EQ (valueOf (q, "type"), 1.0f);
    EXPECT_FLOAT_EQ (valueOf (q, "output"), -1.0f);
}

TEST (Programs, NamesAreFixedAndEmptyOutsideTheTable)
{
    HalcyraProcessor p;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (kTable[(size_t) i].name)) << i;

    for (int index : { 10, -1, 12, INT_MIN, INT_MAX })
        EXPECT_TRUE (p.getProgramName (index).isEmpty()) << index;

    const auto before = Observable::of (p);
    AnnouncementCounter counter (p);
    for (int index : { 3, 0, 9, 10, -1 })
        p.changeProgramName (index, "Renamed");
    EXPECT_EQ (p.getProgramName (3), "Tape Through-Zero");
    EXPECT_EQ (p.getProgramName (0), "Seventies Sweep");
    EXPECT_TRUE (p.getProgramName (10).isEmpty());
    EXPECT_EQ (counter.total(), 0);
    EXPECT_TRUE (Observable::of (p) == before);
}

TEST (Programs, ProgramsAndRestoresLeaveTheRunningEngineAlone)
{
    // A program or a restore only moves parameters: the engine keeps its
    // oscillator phase, smoothers and delay memory, and glides from the next block.
    HalcyraProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 256; ++n)
                buffer.setSample (c, n, 0.25f * std::sin (0.05f * (float) (block * 256 + n)));
        p.processBlock (buffer, midi);
    }

    HalcyraProcessor other;
    other.setCurrentProgram (6);
    const auto otherBlob = blobOf (other);

    const double phase = p.engine.observe().lfoPhase;
    const float feedbackNow = p.engine.observe().smoothFeedback.current;
    const float stageMemory = p.engine.observe().stageState[0][0].lastOut;
    const auto delayMemory = p.engine.observe().delayLines[0].buffer;
    ASSERT_NE (stageMemory, 0.0f);

    p.setCurrentProgram (7);
    restore (p, otherBlob);
    EXPECT_EQ (p.engine.observe().lfoPhase, phase);
    EXPECT_EQ (p.engine.observe().smoothFeedback.current, feedbackNow);
    EXPECT_EQ (p.engine.observe().stageState[0][0].lastOut, stageMemory);
    EXPECT_EQ (p.engine.observe().delayLines[0].buffer, delayMemory);
    EXPECT_FLOAT_EQ (valueOf (p, "feedback"), -0.8f);

    // One 256-sample block later the 25 ms feedback smoother is on its way, not there.
    p.processBlock (buffer, midi);
    const float moved = p.engine.observe().smoothFeedback.current;
    EXPECT_LT (moved, feedbackNow);
    EXPECT_GT (moved, -0.8f);
}
