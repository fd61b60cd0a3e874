#include "EditorInputSupport.h"

#include <limits>

using namespace editortest;

TEST (ProgramSelector, ChoosingAnItemAppliesThatProgramOnce)
{
    CountingProcessor processor;
    HalcyraEditor editor (processor);

    presetBoxOf (editor).setSelectedId (8, juce::sendNotificationSync); // "Wide Stereo Drift"
    EXPECT_EQ (processor.requested, std::vector<int> ({ 7 }));
    EXPECT_EQ (processor.getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (floatParam (processor, ids::spread).get(), 180.0f);

    // Later ticks, and the real timer, leave it at one application.
    auto& spread = floatParam (processor, ids::spread);
    spread.setValueNotifyingHost (spread.convertTo0to1 (10.0f)); // a user edit after choosing
    for (int i = 0; i < 5; ++i)
        tick (editor);
    pumpMessages (120);
    EXPECT_EQ (processor.requested.size(), 1u);
    EXPECT_FLOAT_EQ (spread.get(), 10.0f);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 8);
}

// A choice made in the list (or with the arrow keys) reaches the processor on
// the next message, as the framework's combo box reports it. A timer tick in
// between must not put the old program back into the selector, which would
// lose the choice.
TEST (ProgramSelector, ATickBeforeAChoiceArrivesLeavesItAlone)
{
    CountingProcessor processor;
    HalcyraEditor editor (processor);

    presetBoxOf (editor).setSelectedId (4); // as the list does it: reported asynchronously
    tick (editor);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 4);

    EXPECT_TRUE (pumpUntil ([&] { return ! processor.requested.empty(); }));
    EXPECT_EQ (processor.requested, std::vector<int> ({ 3 }));
    tick (editor);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 4);
}

TEST (ProgramSelector, PreviousAndNextWrapAround)
{
    struct Case
    {
        int current;
        int button;
        int expectedProgram;
    };
    const Case cases[] = {
        { 0, prevButtonIndex, 9 },
        { 9, nextButtonIndex, 0 },
        { 4, prevButtonIndex, 3 },
        { 4, nextButtonIndex, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.current) + (c.button == prevButtonIndex ? " <" : " >"));
        CountingProcessor processor;
        processor.setCurrentProgram (c.current);
        processor.requested.clear();
        HalcyraEditor editor (processor);

        buttonAt (editor, c.button).triggerClick(); // delivered through the message loop
        pumpMessages (20);

        EXPECT_EQ (processor.requested, std::vector<int> ({ c.expectedProgram }));
        EXPECT_EQ (processor.getCurrentProgram(), c.expectedProgram);
        EXPECT_EQ (presetBoxOf (editor).getSelectedId(), c.expectedProgram + 1);
        EXPECT_EQ (presetBoxOf (editor).getText(), processor.getProgramName (c.expectedProgram));
    }
}

TEST (ProgramSelector, FollowsAProgramChangeMadeElsewhereWithoutApplyingIt)
{
    CountingProcessor processor;
    HalcyraEditor editor (processor);
    ASSERT_EQ (presetBoxOf (editor).getSelectedId(), 1);

    // The host applies a program; the editor only shows it.
    processor.HalcyraProcessor::setCurrentProgram (5);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 1);
    tick (editor);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 6);
    EXPECT_TRUE (processor.requested.empty());

    // A restored state sets the index without applying anything; the running
    // timer picks it up by itself (allowing for a slow, busy machine).
    processor.currentProgram = 2;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (presetBoxOf (editor).getSelectedId() != 3 && juce::Time::getMillisecondCounterHiRes() - start < 2000)
        pumpMessages (5);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 3);
    EXPECT_TRUE (processor.requested.empty());

    // An index with no item shows no selection.
    processor.currentProgram = 42;
    tick (editor);
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 0);
    EXPECT_TRUE (presetBoxOf (editor).getText().isEmpty());
    EXPECT_TRUE (processor.requested.empty());
}

// A restored state may carry any int as the current program. The buttons must
// neither overflow nor ask for a program outside 0 ... 9. The results follow
// (c + n - 1) rem n and (c + 1) rem n computed exactly: 2147483647 leaves 7 by
// 10, so "<" gives 6 and ">" gives 8; from -2147483648 both remainders are
// negative (-9 and -7) and the click does nothing.
TEST (ProgramSelector, IndicesAtTheIntegerLimits)
{
    constexpr int none = -1;
    struct Case
    {
        int current;
        int button;
        int expectedProgram;
    };
    const Case cases[] = {
        { std::numeric_limits<int>::max(), prevButtonIndex, 6 },
        { std::numeric_limits<int>::max(), nextButtonIndex, 8 },
        { std::numeric_limits<int>::min(), prevButtonIndex, none },
        { std::numeric_limits<int>::min(), nextButtonIndex, none },
        { -1, nextButtonIndex, 0 },
        { -1, prevButtonIndex, 8 },
        { -10, nextButtonIndex, none },
        { 10, nextButtonIndex, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.current) + (c.button == prevButtonIndex ? " <" : " >"));
        CountingProcessor processor;
        processor.currentProgram = c.current; // as a restored state leaves it
        HalcyraEditor editor (processor);
        tick (editor);
        EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 0);

        buttonAt (editor, c.button).triggerClick();
        pumpMessages (20);

        for (int index : processor.requested)
        {
            EXPECT_GE (index, 0);
            EXPECT_LE (index, 9);
        }

        if (c.expectedProgram == none)
        {
            EXPECT_TRUE (processor.requested.empty());
            EXPECT_EQ (processor.getCurrentProgram(), c.current);
            EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 0);
        }
        else
        {
            EXPECT_EQ (processor.requested, std::vector<int> ({ c.expectedProgram }));
            EXPECT_EQ (processor.getCurrentProgram(), c.expectedProgram);
            EXPECT_EQ (presetBoxOf (editor).getSelectedId(), c.expectedProgram + 1);
        }
    }
}
