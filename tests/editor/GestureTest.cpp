#include "EditorInputSupport.h"

#include <map>

using namespace editortest;

// The gestures a host hears from the knobs: at most one open at a time per
// parameter, every one closed, no change outside one, and none that holds no
// change.

namespace
{
struct Gestures
{
    int begins = 0, ends = 0, changes = 0;
    int deepest = 0;          // most gestures open at once
    int changesOutside = 0;   // changes while none was open
    int empty = 0;            // gestures closed without a change
};

std::map<int, Gestures> gesturesPerParameter (const HostLog& log)
{
    std::map<int, Gestures> result;
    std::map<int, int> open, changesInOpen;
    for (const auto& e : log.events)
    {
        auto& g = result[e.index];
        switch (e.kind)
        {
            case HostLog::Kind::begin:
                ++g.begins;
                g.deepest = std::max (g.deepest, ++open[e.index]);
                changesInOpen[e.index] = 0;
                break;
            case HostLog::Kind::change:
                ++g.changes;
                if (open[e.index] == 0)
                    ++g.changesOutside;
                ++changesInOpen[e.index];
                break;
            case HostLog::Kind::end:
                ++g.ends;
                if (changesInOpen[e.index] == 0)
                    ++g.empty;
                --open[e.index];
                break;
        }
    }
    return result;
}

// Mouse events on a knob, as the framework delivers them, at `ms` after a
// fixed start.
struct Mouse
{
    explicit Mouse (juce::Slider& k) : knob (k) {}

    juce::MouseEvent at (juce::Point<float> p, int ms, int clicks = 1) const
    {
        const auto t = start + juce::RelativeTime::milliseconds (ms);
        return juce::MouseEvent (source, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &knob, &knob, t, down, start, clicks, false);
    }

    juce::Slider& knob;
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    juce::Time start = juce::Time::getCurrentTime();
    juce::Point<float> down { 60.0f, 57.0f };
};

const int knobsToTry[] = { 0, 3, 7 }; // Rate (skewed), Feedback (signed), Output
} // namespace

// An arrow key pressed while the mouse drags a knob joins the drag's gesture:
// the host hears one begin and one end, and the mouse still turns the knob
// after the key.
TEST (Gestures, AKeyDuringAMouseDragOpensNoSecondGesture)
{
    for (int k : knobsToTry)
    {
        SCOPED_TRACE ("knob " + std::to_string (k));
        OpenEditor e;
        auto& knob = knobAt (e.editor, k);
        e.focus (knob);
        auto* param = e.processor.getParameters()[k];
        param->setValueNotifyingHost (0.5f);

        HostLog log (e.processor);
        Mouse mouse (knob);
        knob.mouseDown (mouse.at (mouse.down, 0));
        knob.mouseDrag (mouse.at (mouse.down.translated (0.0f, -10.0f), 40));
        const float afterFirstDrag = param->getValue();
        EXPECT_TRUE (e.window.press (juce::KeyPress::upKey));
        const float afterKey = param->getValue();
        knob.mouseDrag (mouse.at (mouse.down.translated (0.0f, -30.0f), 80));
        const float afterSecondDrag = param->getValue();
        knob.mouseUp (mouse.at (mouse.down.translated (0.0f, -30.0f), 120));

        EXPECT_GT (afterFirstDrag, 0.5f);
        EXPECT_NEAR (afterKey, afterFirstDrag + 0.01f, 1e-4f);
        EXPECT_GT (afterSecondDrag, afterKey + 0.02f) << "the mouse no longer turns the knob after the key";

        const auto gestures = gesturesPerParameter (log);
        ASSERT_EQ (gestures.size(), 1u) << log.pattern();
        const auto& g = gestures.at (param->getParameterIndex());
        EXPECT_EQ (g.begins, 1) << log.pattern();
        EXPECT_EQ (g.ends, 1) << log.pattern();
        EXPECT_EQ (g.deepest, 1) << log.pattern();
        EXPECT_EQ (g.changesOutside, 0) << log.pattern();
        EXPECT_EQ (g.changes, 3) << log.pattern();
    }
}

// A double-click returns a knob to its default with exactly one begin, one
// change and one end: the two presses before it, which move nothing, send
// the host nothing. So does a plain click.
TEST (Gestures, ADoubleClickResetIsOneBeginChangeEnd)
{
    for (int k : knobsToTry)
    {
        SCOPED_TRACE ("knob " + std::to_string (k));
        HalcyraProcessor processor;
        HalcyraEditor editor (processor);
        auto& knob = knobAt (editor, k);
        auto* param = processor.getParameters()[k];
        param->setValueNotifyingHost (0.9f);

        HostLog log (processor);
        Mouse mouse (knob);
        knob.mouseDown (mouse.at (mouse.down, 0));
        knob.mouseUp (mouse.at (mouse.down, 60));
        EXPECT_EQ (log.pattern(), "") << "a click that moves nothing";

        knob.mouseDown (mouse.at (mouse.down, 150, 2));
        knob.mouseUp (mouse.at (mouse.down, 210, 2));
        knob.mouseDoubleClick (mouse.at (mouse.down, 210, 2));

        EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue());
        EXPECT_EQ (log.pattern(), "b c e");
        for (const auto& ev : log.events)
            EXPECT_EQ (ev.index, param->getParameterIndex());
    }
}

// Closing the editor in the middle of a drag closes the host's gesture.
TEST (Gestures, ClosingTheEditorMidDragClosesTheGesture)
{
    HalcyraProcessor processor;
    HostLog log (processor);
    {
        HalcyraEditor editor (processor);
        auto& knob = knobAt (editor, 3);
        Mouse mouse (knob);
        knob.mouseDown (mouse.at (mouse.down, 0));
        knob.mouseDrag (mouse.at (mouse.down.translated (0.0f, -20.0f), 40));
    }
    const auto gestures = gesturesPerParameter (log);
    ASSERT_EQ (gestures.size(), 1u) << log.pattern();
    EXPECT_EQ (gestures.begin()->second.begins, 1) << log.pattern();
    EXPECT_EQ (gestures.begin()->second.ends, 1) << log.pattern();
}
