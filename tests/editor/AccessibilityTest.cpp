#include "EditorInputSupport.h"

#include <thread>

using namespace editortest;

// What an assistive tool reads from the editor, through the framework's
// accessibility handlers (the same objects its macOS and Windows bridges
// wrap). The framework has no Linux bridge, so these run headless, in a
// stand-in window.

namespace
{
struct Expected
{
    int child;               // index among the editor's children
    const char* title;
    juce::AccessibilityRole role;
    const char* value;       // null: a control with no value (a button)
    const juce::String* id;  // the parameter whose own text the value is, or null
};

juce::AccessibilityHandler& handlerOf (HalcyraEditor& editor, int child)
{
    auto* handler = editor.getChildComponent (child)->getAccessibilityHandler();
    EXPECT_NE (handler, nullptr) << "child " << child;
    return *handler;
}
} // namespace

TEST (Accessibility, EveryControlHasItsTitleRoleAndTheParametersOwnValueText)
{
    HalcyraProcessor processor;
    auto& type = choiceParam (processor, ids::type);
    type.setValueNotifyingHost (type.convertTo0to1 (1.0f)); // "Tape Flange"
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);

    using Role = juce::AccessibilityRole;
    const Expected table[] = {
        { 0, "Rate", Role::slider, "0.55 Hz", &ids::rate },
        { 1, "Depth", Role::slider, "80 %", &ids::depth },
        { 2, "Manual", Role::slider, "700 Hz", &ids::manual },
        { 3, "Feedback", Role::slider, "+45 %", &ids::feedback },
        { 4, "Spread", Role::slider, "0\xc2\xb0", &ids::spread },
        { 5, "Mix", Role::slider, "50 %", &ids::mix },
        { 6, "Warmth", Role::slider, "35 %", &ids::warmth },
        { 7, "Output", Role::slider, "0.0 dB", &ids::output },
        { 8, "Stages", Role::comboBox, "6", &ids::stages },
        { 9, "Type", Role::comboBox, "Tape Flange", &ids::type },
        { 10, "Sweep", Role::comboBox, "LFO", &ids::sweep },
        { 11, "LFO Shape", Role::comboBox, "Sine", &ids::shape },
        { presetBoxIndex, "Preset", Role::comboBox, "Seventies Sweep", nullptr },
        { prevButtonIndex, "Previous preset", Role::button, nullptr, nullptr },
        { nextButtonIndex, "Next preset", Role::button, nullptr, nullptr },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.title);
        auto& handler = handlerOf (editor, row.child);
        EXPECT_EQ (handler.getTitle(), row.title);
        EXPECT_EQ (handler.getRole(), row.role);
        EXPECT_FALSE (handler.isIgnored());

        auto* value = handler.getValueInterface();
        if (row.value == nullptr)
        {
            EXPECT_EQ (value, nullptr);
            continue;
        }
        ASSERT_NE (value, nullptr);
        const auto text = value->getCurrentValueAsString();
        EXPECT_EQ (text, juce::String (juce::CharPointer_UTF8 (row.value)));
        if (row.id != nullptr)
        {
            EXPECT_EQ (text, processor.parameters.getParameter (*row.id)->getCurrentValueAsText());
        }
    }
}

// The editor groups exactly the fifteen controls, in reading order: the lamp
// and the captions are painted, and a knob's value box repeats the knob's own
// value, so none of them is an item of its own.
TEST (Accessibility, TheEditorListsTheControlsOnlyInReadingOrder)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);

    auto* group = editor.getAccessibilityHandler();
    ASSERT_NE (group, nullptr);
    EXPECT_EQ (group->getTitle(), "Halcyra");

    const auto children = group->getChildren();
    ASSERT_EQ ((int) children.size(), numChildren);
    for (int i = 0; i < numChildren; ++i)
    {
        EXPECT_EQ (&children[(size_t) i]->getComponent(), editor.getChildComponent (i)) << "item " << i;
        // Nothing inside a control is announced on its own.
        EXPECT_TRUE (children[(size_t) i]->getChildren().empty()) << "item " << i;
    }
}

// A value set through the accessibility interface (a screen reader's
// increment, or a value typed into it) moves the parameter inside one
// begin/end gesture, as a drag does. A knob's accessible value is its
// position along its travel (the normalised value the host automates); its
// text is the parameter's own, and text is read as typed text.
TEST (Accessibility, AValueSetThroughTheHandlerIsOneHostGesture)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);

    struct Case
    {
        int knob;
        const juce::String* id;
        bool asText;
        double value;      // in the parameter's unit
        const char* text;  // for asText
    };
    const Case cases[] = {
        { 0, &ids::rate, false, 2.5, nullptr },
        { 3, &ids::feedback, false, -0.3, nullptr },
        { 0, &ids::rate, true, 3.7, "3.7 Hz" },
        { 7, &ids::output, true, -6.0, "-6.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id->toStdString());
        HostLog log (processor);
        auto* value = handlerOf (editor, c.knob).getValueInterface();
        ASSERT_NE (value, nullptr);
        EXPECT_FALSE (value->isReadOnly());

        if (c.asText)
            value->setValueAsString (c.text);
        else
            value->setValue (floatParam (processor, *c.id).convertTo0to1 ((float) c.value));

        EXPECT_NEAR (floatParam (processor, *c.id).get(), c.value, 1e-4);
        EXPECT_EQ (log.pattern(), "b c e");
        for (const auto& e : log.events)
            EXPECT_EQ (e.index, indexOf (processor, *c.id));
        if (c.asText)
        {
            EXPECT_EQ (value->getCurrentValueAsString(), c.text);
        }
    }

    // An increment steps by the range the handler reports: the knob's
    // travel, in steps of 1 %.
    auto* rate = handlerOf (editor, 0).getValueInterface();
    const auto range = rate->getRange();
    EXPECT_TRUE (range.isValid());
    EXPECT_DOUBLE_EQ (range.getMinimumValue(), 0.0);
    EXPECT_DOUBLE_EQ (range.getMaximumValue(), 1.0);
    EXPECT_DOUBLE_EQ (range.getInterval(), 0.01);
}

// A screen reader's increment and decrement (the value plus or minus the
// step, clamped to the range, as the platforms' bridges compute them) move
// every knob by 1 % of its travel, exactly as the arrow keys do, on the
// skewed Rate and Manual as on the linear knobs, each as one host gesture.
TEST (Accessibility, IncrementAndDecrementStepOnePercentOfTheTravelAsTheArrowKeysDo)
{
    OpenEditor e;
    for (int k = 0; k < numKnobs; ++k)
    {
        auto* param = e.processor.getParameters()[k];
        SCOPED_TRACE (param->getName (64).toStdString());
        auto* value = handlerOf (e.editor, k).getValueInterface();
        ASSERT_NE (value, nullptr);
        e.focus (knobAt (e.editor, k));

        struct Step { float from; int direction; float to; };
        const Step steps[] = { { 0.5f, +1, 0.51f }, { 0.5f, -1, 0.49f }, { 0.03f, -1, 0.02f },
                               { 0.003f, -1, 0.0f }, { 0.995f, +1, 1.0f } };
        for (const auto& s : steps)
        {
            SCOPED_TRACE ("from " + std::to_string (s.from) + " by " + std::to_string (s.direction));
            param->setValueNotifyingHost (s.from);
            HostLog log (e.processor);
            const auto range = value->getRange();
            value->setValue (juce::jlimit (range.getMinimumValue(), range.getMaximumValue(),
                                           value->getCurrentValue() + s.direction * range.getInterval()));
            const float byReader = param->getValue();
            EXPECT_NEAR (byReader, s.to, 2e-5);
            EXPECT_EQ (log.pattern(), "b c e");

            param->setValueNotifyingHost (s.from);
            e.window.press (s.direction > 0 ? juce::KeyPress::upKey : juce::KeyPress::downKey);
            EXPECT_NEAR (param->getValue(), byReader, 1e-6) << "the arrow key";
        }
    }
}

// The boxes open their lists for an assistive tool; their values are the
// selected texts and change through the list.
TEST (Accessibility, BoxesOpenTheirListsThroughThePressAction)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);

    for (int child : { 8, 9, 10, 11, presetBoxIndex })
    {
        auto& handler = handlerOf (editor, child);
        EXPECT_TRUE (handler.getActions().contains (juce::AccessibilityActionType::showMenu)) << child;
        EXPECT_TRUE (handler.getActions().contains (juce::AccessibilityActionType::press)) << child;
    }
    for (int child : { prevButtonIndex, nextButtonIndex })
        EXPECT_TRUE (handlerOf (editor, child).getActions().contains (juce::AccessibilityActionType::press)) << child;

    // Pressing "Next preset" through its handler steps the program.
    handlerOf (editor, nextButtonIndex).getActions().invoke (juce::AccessibilityActionType::press);
    // A button's click is delivered as a message.
    EXPECT_TRUE (pumpUntil ([&] { return processor.getCurrentProgram() == 1; }));
    EXPECT_EQ (handlerOf (editor, presetBoxIndex).getValueInterface()->getCurrentValueAsString(),
               processor.getProgramName (1));
}

// A screen reader hears the Rate knob's value as the note value while
// synced, and text it hands over is read as typed text; a change of Sync
// made elsewhere (a host, on the audio thread) shows at the editor's tick.
TEST (Accessibility, TheRateKnobIsHeardAsTheNoteValueWhileSynced)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);
    auto& rate = knobAt (editor, 0);
    auto* value = handlerOf (editor, 0).getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getCurrentValueAsString(), "0.55 Hz");

    auto& sync = choiceParam (processor, ids::sync);
    std::thread host ([&] { sync.setValueNotifyingHost (sync.convertTo0to1 ((float) sweepSync::choiceForText ("1/2 D"))); });
    host.join();
    tick (editor);
    EXPECT_EQ (value->getCurrentValueAsString(), "1/2 D");
    for (auto* child : rate.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (box->getText(), "1/2 D") << "the value box";
        }

    value->setValueAsString ("1/32");
    EXPECT_EQ (processor.syncChoice(), sweepSync::choiceForText ("1/32"));
    EXPECT_EQ (value->getCurrentValueAsString(), "1/32");
    value->setValueAsString ("2 Hz");
    EXPECT_EQ (processor.syncChoice(), 0);
    EXPECT_EQ (value->getCurrentValueAsString(), "2.0 Hz");
}
