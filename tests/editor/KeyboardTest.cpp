#include "EditorInputSupport.h"

using namespace editortest;

// The faceplate from the keyboard. Keys go in through the stand-in window's
// peer, so they take the framework's own route: the focused control's key
// listeners, the control, its parents, and Tab handling last.

namespace
{
const juce::String* const knobIds[numKnobs] = { &ids::rate, &ids::depth, &ids::manual, &ids::feedback,
                                                &ids::spread, &ids::mix, &ids::warmth, &ids::output };
const juce::String* const choiceIds[numChoices] = { &ids::stages, &ids::type, &ids::sweep, &ids::shape };

float normalised (HalcyraProcessor& p, const juce::String& id)
{
    return p.parameters.getParameter (id)->getValue();
}
} // namespace

// When the window gains the focus the editor holds it, with no control
// marked; Tab then walks the controls in reading order and wraps through the
// editor, Shift-Tab walks back.
TEST (Keyboard, TabAndShiftTabFollowTheReadingOrder)
{
    OpenEditor e;
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &e.editor);

    std::vector<juce::Component*> expected;
    for (int i = 0; i < numChildren; ++i)
        expected.push_back (e.editor.getChildComponent (i)); // knobs, boxes, selector, "<", ">"

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_TRUE (e.window.press (juce::KeyPress::tabKey));
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), expected[i]) << "Tab " << i + 1;
    }
    e.window.press (juce::KeyPress::tabKey);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &e.editor) << "wraps to the editor";
    e.window.press (juce::KeyPress::tabKey);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), expected.front());

    e.focus (*expected.back());
    for (size_t i = expected.size() - 1; i-- > 0;)
    {
        e.window.press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), expected[i]) << "Shift-Tab to " << i;
    }
}

// A mouse click never moves the keyboard focus onto a control (so a mouse
// user never sees a focus mark); a click on the faceplate takes it back to
// the editor.
TEST (Keyboard, ControlsTakeTheFocusFromTheKeyboardOnly)
{
    OpenEditor e;
    for (int i = 0; i < numChildren; ++i)
    {
        auto* c = e.editor.getChildComponent (i);
        EXPECT_TRUE (c->getWantsKeyboardFocus()) << i;
        EXPECT_FALSE (c->getMouseClickGrabsKeyboardFocus()) << i;
    }
    EXPECT_TRUE (e.editor.getMouseClickGrabsKeyboardFocus());
}

// Every knob, from the middle of its travel: each key moves the parameter's
// normalised value (the knob's travel) by the stated step, inside one host
// gesture; the ends clamp; keys held with Ctrl or Alt are left to the host.
TEST (Keyboard, KnobKeysStepAlongTheTravel)
{
    struct Key
    {
        int code;
        juce::ModifierKeys mods;
        double from, to; // normalised
    };
    const Key keys[] = {
        { juce::KeyPress::upKey, {}, 0.5, 0.51 },
        { juce::KeyPress::rightKey, {}, 0.5, 0.51 },
        { juce::KeyPress::downKey, {}, 0.5, 0.49 },
        { juce::KeyPress::leftKey, {}, 0.5, 0.49 },
        { juce::KeyPress::pageUpKey, {}, 0.5, 0.6 },
        { juce::KeyPress::pageDownKey, {}, 0.5, 0.4 },
        { juce::KeyPress::homeKey, {}, 0.5, 0.0 },
        { juce::KeyPress::endKey, {}, 0.5, 1.0 },
        { juce::KeyPress::upKey, {}, 0.995, 1.0 },
        { juce::KeyPress::pageDownKey, {}, 0.05, 0.0 },
    };

    OpenEditor e;
    for (int k = 0; k < numKnobs; ++k)
    {
        const auto& id = *knobIds[k];
        SCOPED_TRACE (id.toStdString());
        auto* param = e.processor.parameters.getParameter (id);
        e.focus (knobAt (e.editor, k));

        for (const auto& key : keys)
        {
            SCOPED_TRACE ("key " + std::to_string (key.code) + " from " + std::to_string (key.from));
            param->setValueNotifyingHost ((float) key.from);
            HostLog log (e.processor);
            EXPECT_TRUE (e.window.press (key.code, key.mods));
            EXPECT_NEAR (normalised (e.processor, id), key.to, 2e-5);
            EXPECT_EQ (log.pattern(), "b c e");
        }

        // Already at the end: the key is used, and the host hears nothing.
        param->setValueNotifyingHost (1.0f);
        {
            HostLog log (e.processor);
            EXPECT_TRUE (e.window.press (juce::KeyPress::endKey));
            EXPECT_TRUE (e.window.press (juce::KeyPress::upKey));
            EXPECT_FLOAT_EQ (normalised (e.processor, id), 1.0f);
            EXPECT_TRUE (log.events.empty()) << log.pattern();
        }

        for (auto mods : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        {
            param->setValueNotifyingHost (0.5f);
            HostLog log (e.processor);
            e.window.press (juce::KeyPress::upKey, mods);
            EXPECT_FLOAT_EQ (normalised (e.processor, id), 0.5f);
            EXPECT_TRUE (log.events.empty());
        }
    }
}

// A focused box changes its choice with the arrow keys, one gesture each.
TEST (Keyboard, BoxArrowsStepTheChoice)
{
    OpenEditor e;
    for (int j = 0; j < numChoices; ++j)
    {
        SCOPED_TRACE (choiceIds[j]->toStdString());
        auto& param = choiceParam (e.processor, *choiceIds[j]);
        param.setValueNotifyingHost (param.convertTo0to1 (0.0f));
        pumpMessages (5);
        e.focus (choiceAt (e.editor, j));

        // A box reports its change on the next message.
        HostLog log (e.processor);
        EXPECT_TRUE (e.window.press (juce::KeyPress::downKey));
        EXPECT_TRUE (pumpUntil ([&] { return param.getIndex() == 1; }));
        EXPECT_TRUE (e.window.press (juce::KeyPress::upKey));
        EXPECT_TRUE (pumpUntil ([&] { return param.getIndex() == 0; }));
        pumpMessages (5);
        EXPECT_EQ (log.pattern(), "b c e b c e");
    }

    // The program selector steps through the programs.
    e.focus (presetBoxOf (e.editor));
    e.window.press (juce::KeyPress::downKey);
    EXPECT_TRUE (pumpUntil ([&] { return e.processor.getCurrentProgram() == 1; }));
}

// Space and Return open a focused box's list. The list itself is a window of
// its own, which the framework opens on the next message; the editor is gone
// before any message is delivered, so no window is made here.
TEST (Keyboard, SpaceAndReturnOpenABox)
{
    for (int code : { (int) juce::KeyPress::spaceKey, (int) juce::KeyPress::returnKey })
        for (int child : { 8, 11, presetBoxIndex })
        {
            OpenEditor e;
            auto& box = *dynamic_cast<juce::ComboBox*> (e.editor.getChildComponent (child));
            e.focus (box);
            EXPECT_FALSE (box.isPopupActive());
            EXPECT_TRUE (e.window.press (code));
            EXPECT_TRUE (box.isPopupActive()) << "key " << code << ", child " << child;
        }
}

// Return or Space on a focused "<" or ">" steps the program, as a click does.
TEST (Keyboard, ReturnOrSpacePressesAFocusedButton)
{
    for (int code : { (int) juce::KeyPress::returnKey, (int) juce::KeyPress::spaceKey })
    {
        SCOPED_TRACE ("key " + std::to_string (code));
        OpenEditor e;
        e.focus (buttonAt (e.editor, nextButtonIndex));
        EXPECT_TRUE (e.window.press (code));
        EXPECT_TRUE (pumpUntil ([&] { return e.processor.getCurrentProgram() == 1; }));

        e.focus (buttonAt (e.editor, prevButtonIndex));
        EXPECT_TRUE (e.window.press (code));
        EXPECT_TRUE (pumpUntil ([&] { return e.processor.getCurrentProgram() == 0; }));
    }
}

// A double-click on a knob returns it to its default. The framework delivers
// a double-click as down, up, down, up, then the double-click itself; only
// the last moves the parameter, inside one gesture, and every gesture the
// clicks open is closed.
TEST (Keyboard, DoubleClickResetsAKnobInOneGesture)
{
    for (int k : { 0, 3, 7 })
    {
        const auto& id = *knobIds[k];
        SCOPED_TRACE (id.toStdString());
        HalcyraProcessor processor;
        HalcyraEditor editor (processor);
        auto* param = processor.parameters.getParameter (id);
        param->setValueNotifyingHost (0.9f);
        auto& knob = knobAt (editor, k);

        HostLog log (processor);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at (60.0f, 57.0f);
        const auto t0 = juce::Time::getCurrentTime();
        auto event = [&] (int clicks, int ms)
        {
            const auto t = t0 + juce::RelativeTime::milliseconds (ms);
            return juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &knob, &knob, t, at, t, clicks, false);
        };
        knob.mouseDown (event (1, 0));
        knob.mouseUp (event (1, 60));
        knob.mouseDown (event (2, 150));
        knob.mouseUp (event (2, 210));
        knob.mouseDoubleClick (event (2, 210));

        EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue());

        // Exactly one change, inside one begin ... end pair that holds nothing else.
        int changes = 0, open = 0;
        for (size_t i = 0; i < log.events.size(); ++i)
        {
            const auto& ev = log.events[i];
            EXPECT_EQ (ev.index, indexOf (processor, id));
            if (ev.kind == HostLog::Kind::begin)
                ++open;
            if (ev.kind == HostLog::Kind::end)
                --open;
            EXPECT_GE (open, 0);
            EXPECT_LE (open, 1);
            if (ev.kind == HostLog::Kind::change)
            {
                ++changes;
                ASSERT_TRUE (i > 0 && i + 1 < log.events.size());
                EXPECT_EQ (log.events[i - 1].kind, HostLog::Kind::begin);
                EXPECT_EQ (log.events[i + 1].kind, HostLog::Kind::end);
            }
        }
        EXPECT_EQ (changes, 1) << log.pattern();
        EXPECT_EQ (open, 0) << log.pattern();
    }
}
