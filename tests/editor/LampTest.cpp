#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
const juce::Rectangle<int> lampArea { 592, 102, 32, 32 };

// An open, visible editor whose repaint requests are recorded instead of sent on.
struct WatchedEditor
{
    explicit WatchedEditor (HalcyraProcessor& p) : editor (p)
    {
        editor.setVisible (true);
        recorder = new RepaintRecorder();
        editor.setCachedComponentImage (recorder); // the editor owns it from here
        recorder->clear();
    }

    ~WatchedEditor() { editor.setCachedComponentImage (nullptr); }

    // One timer tick with the oscillator at `lfo`; returns the areas it repainted.
    std::vector<juce::Rectangle<int>> tickWith (HalcyraProcessor& p, float lfo)
    {
        recorder->clear();
        p.lfoValue.store (lfo);
        tick (editor);
        EXPECT_EQ (recorder->wholeRepaints, 0);
        return recorder->areas;
    }

    HalcyraEditor editor;
    RepaintRecorder* recorder = nullptr;
};

using Areas = std::vector<juce::Rectangle<int>>;
} // namespace

TEST (Lamp, FirstTickAfterOpeningRepaintsTheLamp)
{
    HalcyraProcessor processor; // lfoValue starts at 0: lamp 0.5 against lastLamp 0
    WatchedEditor w (processor);
    EXPECT_EQ (w.tickWith (processor, 0.0f), Areas ({ lampArea }));
    EXPECT_EQ (w.tickWith (processor, 0.0f), Areas());
}

TEST (Lamp, OscillatorAtItsLowEndLeavesTheFirstPaintAlone)
{
    HalcyraProcessor processor;
    WatchedEditor w (processor);
    EXPECT_EQ (w.tickWith (processor, -1.0f), Areas()); // lamp 0 equals the initial level
    EXPECT_EQ (w.tickWith (processor, -0.98f), Areas()); // lamp 0.0099999905: not above 0.01f
    EXPECT_EQ (w.tickWith (processor, -0.96f), Areas ({ lampArea }));
}

// Each row: the oscillator value for one tick and whether that tick repaints.
// The lamp level is lfo * 0.5 + 0.5 in single precision; the editor repaints
// only when it differs from the last painted level by more than 0.01. Values
// are binary fractions where exactness matters, so every level is exact.
TEST (Lamp, RepaintsOnlyWhenTheLevelMovesByMoreThanOneHundredth)
{
    struct Step
    {
        float lfo;
        bool repaints;
        const char* why;
    };
    const Step steps[] = {
        { 0.0f, true, "first tick: 0.5 against 0" },
        { 0.02f, false, "0.51f - 0.5f is 0.0099999905, not above 0.01f" },
        { -0.02f, false, "0.5f - 0.49f likewise" },
        { 0.015625f, false, "0.5078125: 0.0078 above the painted 0.5" },
        { 0.03125f, true, "0.515625: 0.0156 above the painted 0.5 (only 0.0078 above the last tick)" },
        { 0.046875f, false, "0.5234375: 0.0078 above the painted 0.515625" },
        { 0.0625f, true, "0.53125: 0.0156 above the painted 0.515625" },
        { 0.0625f - 0.0205078125f, true, "0.52099609375: 0.01025 below" },
        { 1.0f, true, "full swing up" },
        { -1.0f, true, "full swing down" },
        { -0.98046875f, false, "0.009765625 above 0" },
        { -0.9794921875f, true, "0.01025390625 above 0" },
    };

    HalcyraProcessor processor;
    WatchedEditor w (processor);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.why);
        EXPECT_EQ (w.tickWith (processor, s.lfo), s.repaints ? Areas ({ lampArea }) : Areas());
    }
}

TEST (Lamp, ATickWithNothingToDoRepaintsNothing)
{
    HalcyraProcessor processor;
    WatchedEditor w (processor);
    w.tickWith (processor, 0.3f);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (w.tickWith (processor, 0.3f), Areas());

    // A program change repaints the selector, never the whole window.
    processor.currentProgram = 4;
    const auto areas = w.tickWith (processor, 0.3f);
    ASSERT_FALSE (areas.empty());
    for (const auto& a : areas)
        EXPECT_TRUE (presetBoxOf (w.editor).getBounds().contains (a)) << a.toString();
}
