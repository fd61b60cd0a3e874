/*
 * Opens an editor on a fresh processor and checks what the user would find there: the layout and
 * child order, the style of the knobs, the contents of the boxes, and the two-way link between
 * controls and parameters. The tests reach controls by child index through the support helpers,
 * and the two tables tie those indices to parameter ids and bounds, so table order and child order
 * must agree. Control changes are sent synchronously and checked at once, while changes made on
 * the parameter side are followed by a short run of the message loop. The program tests cover
 * opening on a program chosen earlier, including that opening does not select it again.
 */
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
struct KnobRow
{
    // Holds the address, so building the table does not read the string; a test dereferences it
    // later.
    const juce::String* id;
    juce::Rectangle<int> bounds;
};

// Row i describes child i. The grid is two rows of four, with columns 132 apart (28 + 132 = 160)
// and rows 160 apart (112 + 160 = 272). An extra row would not compile, but a missing one would
// leave a null id that the tests dereference.
const KnobRow knobTable[numKnobs] = {
    { &ids::rate, { 28, 112, 120, 134 } },     { &ids::depth, { 160, 112, 120, 134 } },
    { &ids::manual, { 292, 112, 120, 134 } },  { &ids::feedback, { 424, 112, 120, 134 } },
    { &ids::spread, { 28, 272, 120, 134 } },   { &ids::mix, { 160, 272, 120, 134 } },
    { &ids::warmth, { 292, 272, 120, 134 } },  { &ids::output, { 424, 272, 120, 134 } },
};

struct ChoiceRow
{
    const juce::String* id;
    juce::Rectangle<int> bounds;
};

// Row j describes child numKnobs + j, so the type box at j = 1 is child 9. The boxes share one
// column and sit 56 apart: 166, 222, 278, 334.
const ChoiceRow choiceTable[numChoices] = {
    { &ids::stages, { 598, 166, 144, 28 } },
    { &ids::type, { 598, 222, 144, 28 } },
    { &ids::sweep, { 598, 278, 144, 28 } },
    { &ids::shape, { 598, 334, 144, 28 } },
};
} // namespace

TEST (EditorConstruction, ChildrenInOrderWithTheirBounds)
{
    // Declared before the editor so that it is destroyed after it, since the editor refers to it
    // for its whole life.
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 780);
    EXPECT_EQ (editor.getHeight(), 420);
    EXPECT_FALSE (editor.isResizable());
    // ASSERT leaves the test on a mismatch, because the fixed indices below mean nothing if the
    // count is off. The 15 are 8 knobs, 4 choice boxes, the preset box and 2 buttons.
    ASSERT_EQ (editor.getNumChildComponents(), numChildren);

    for (int i = 0; i < numKnobs; ++i)
    {
        auto* slider = dynamic_cast<juce::Slider*> (editor.getChildComponent (i));
        // The cast gives null for a wrong type as well as for a missing child, so this must stop
        // the test before the pointer is used.
        ASSERT_NE (slider, nullptr) << "child " << i;
        EXPECT_EQ (slider->getBounds(), knobTable[i].bounds) << "knob " << i;
        EXPECT_TRUE (slider->isVisible());
    }

    for (int j = 0; j < numChoices; ++j)
    {
        auto* box = dynamic_cast<juce::ComboBox*> (editor.getChildComponent (numKnobs + j));
        ASSERT_NE (box, nullptr) << "child " << numKnobs + j;
        EXPECT_EQ (box->getBounds(), choiceTable[j].bounds) << "choice " << j;
        EXPECT_TRUE (box->isVisible());
    }

    auto* preset = dynamic_cast<juce::ComboBox*> (editor.getChildComponent (presetBoxIndex));
    auto* prev = dynamic_cast<juce::TextButton*> (editor.getChildComponent (prevButtonIndex));
    auto* next = dynamic_cast<juce::TextButton*> (editor.getChildComponent (nextButtonIndex));
    ASSERT_NE (preset, nullptr);
    ASSERT_NE (prev, nullptr);
    ASSERT_NE (next, nullptr);

    // The strip runs left to right without overlap: the box ends at 690, "<" spans 696 to 724, and
    // ">" spans 728 to 756, leaving 24 pixels to the window's right edge.
    EXPECT_EQ (preset->getBounds(), juce::Rectangle<int> (480, 22, 210, 28));
    EXPECT_EQ (prev->getBounds(), juce::Rectangle<int> (696, 22, 28, 28));
    EXPECT_EQ (next->getBounds(), juce::Rectangle<int> (728, 22, 28, 28));
    EXPECT_EQ (prev->getButtonText(), "<");
    EXPECT_EQ (prev->getName(), "<");
    EXPECT_EQ (next->getButtonText(), ">");
    EXPECT_EQ (next->getName(), ">");
    EXPECT_TRUE (preset->getName().isEmpty());
    EXPECT_TRUE (preset->isVisible() && prev->isVisible() && next->isVisible());

    // Every control draws through the editor's own look-and-feel, and the
    // editor's timer runs at 33 ms.
    EXPECT_NE (dynamic_cast<HalcyraLookAndFeel*> (&editor.getLookAndFeel()), nullptr);
    // Comparing addresses shows that the knob resolves to the editor's own instance, not just to
    // another object of the same class.
    EXPECT_EQ (&knobAt (editor, 0).getLookAndFeel(), &editor.getLookAndFeel());
    EXPECT_TRUE (timerOf (editor).isTimerRunning());
    EXPECT_EQ (timerOf (editor).getTimerInterval(), 33);
}

TEST (EditorConstruction, KnobsAreRotaryWithAnEditableValueBoxBelow)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    for (int i = 0; i < numKnobs; ++i)
    {
        SCOPED_TRACE (knobTable[i].id->toStdString());
        auto& s = knobAt (editor, i);
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (s.getTextBoxWidth(), 90);
        EXPECT_EQ (s.getTextBoxHeight(), 20);
        EXPECT_TRUE (s.isTextBoxEditable());

        // Angles run clockwise from the top, so the travel is 1.6 pi (288 degrees) and its
        // midpoint, 2.0 pi, points straight up.
        const auto rotary = s.getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.7699115f); // 1.2 pi
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.796459f);    // 2.8 pi
        EXPECT_TRUE (rotary.stopAtEnd);

        // Defaults the design keeps: no pop-up value, no velocity mode.
        EXPECT_FALSE (s.getVelocityBasedMode());
    }
}

TEST (EditorConstruction, KnobsFollowAndDriveTheirParameters)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    for (int i = 0; i < numKnobs; ++i)
    {
        SCOPED_TRACE (knobTable[i].id->toStdString());
        auto& param = floatParam (processor, *knobTable[i].id);
        auto& s = knobAt (editor, i);
        const auto& range = param.getNormalisableRange();

        // The attachment hands the slider the parameter's range.
        EXPECT_DOUBLE_EQ (s.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (s.getMaximum(), range.end);
        EXPECT_FLOAT_EQ ((float) s.getValue(), param.get());

        // Control to parameter: a value a quarter of the way along the knob's travel.
        const double quarter = s.proportionOfLengthToValue (0.25);
        // The synchronous notification runs the listeners before setValue returns, so the
        // parameter can be read without pumping messages.
        s.setValue (quarter, juce::sendNotificationSync);
        // The tolerance scales with the range, so wide and narrow parameters are held to the same
        // relative precision.
        EXPECT_NEAR (param.get(), (float) quarter, 1e-5f * (range.end - range.start));
        // On a skewed range a quarter of the travel is not a quarter of the values, so this also
        // shows that slider and parameter share one mapping. The cast is needed because
        // AudioParameterFloat makes its getValue override private.
        EXPECT_NEAR (static_cast<juce::RangedAudioParameter&> (param).getValue(), 0.25f, 1e-5f);

        // Parameter to control, as host automation would do it.
        param.setValueNotifyingHost (0.8f);
        // Gives an update that was queued as a message time to reach the slider.
        pumpMessages (5);
        EXPECT_NEAR (s.valueToProportionOfLength (s.getValue()), 0.8, 1e-5);

        // Double-click returns to the parameter's default.
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        // The parameter keeps its default normalised to 0...1, while the slider wants it in real
        // units, hence the conversion.
        EXPECT_NEAR (s.getDoubleClickReturnValue(), range.convertFrom0to1 (static_cast<juce::RangedAudioParameter&> (param).getDefaultValue()), 1e-4);
    }
}

TEST (EditorConstruction, TypingIntoAValueBoxSetsTheParameter)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    auto& depthSlider = knobAt (editor, 1);
    // The slider keeps its value box as a child Label without a public accessor, so the test
    // searches the children for it.
    juce::Label* box = nullptr;
    for (auto* child : depthSlider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isEditableOnDoubleClick() || box->isEditableOnSingleClick());
    EXPECT_EQ (box->getHeight(), 20);
    EXPECT_EQ (box->getWidth(), 90);
    // The box sits flush with the bottom of the 134-pixel-high knob, at y = 114.
    EXPECT_EQ (box->getY(), 134 - 20);

    // The box shows the parameter's own value text, and typed text goes
    // through the parameter's parsing.
    EXPECT_EQ (box->getText(), "80 %");
    // The typed number is taken as the parameter's plain value, not as a percentage: 0.25 is
    // stored as 0.25 and shown again as "25 %".
    box->setText ("0.25", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (floatParam (processor, ids::depth).get(), 0.25f);
    EXPECT_EQ (box->getText(), "25 %");
}

TEST (EditorConstruction, ChoiceBoxesListTheirParametersChoicesAndStayAttached)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    for (int j = 0; j < numChoices; ++j)
    {
        SCOPED_TRACE (choiceTable[j].id->toStdString());
        auto& param = choiceParam (processor, *choiceTable[j].id);
        auto& box = choiceAt (editor, j);

        ASSERT_EQ (box.getNumItems(), param.choices.size());
        for (int k = 0; k < box.getNumItems(); ++k)
        {
            // ComboBox reserves id 0 for "nothing selected", so ids run one ahead of the choice
            // indices.
            EXPECT_EQ (box.getItemId (k), k + 1);
            EXPECT_EQ (box.getItemText (k), param.choices[k]);
        }
        EXPECT_EQ (box.getSelectedId(), param.getIndex() + 1);

        // Box to parameter: the last item.
        const int last = param.choices.size();
        // The last id equals the item count: with four choices, id 4 selects index 3.
        box.setSelectedId (last, juce::sendNotificationSync);
        EXPECT_EQ (param.getIndex(), last - 1);

        // Parameter to box.
        param.setValueNotifyingHost (param.convertTo0to1 (0.0f));
        pumpMessages (5);
        // The box was left on its last item, so with more than one choice, id 1 shows that the
        // parameter moved it.
        EXPECT_EQ (box.getSelectedId(), 1);
    }
}

TEST (EditorConstruction, SecondShapeItemSelectsTheSecondShape)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    auto& shapeBox = choiceAt (editor, 3);
    auto& shape = choiceParam (processor, ids::shape);
    shapeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (shape.getCurrentChoiceName(), "Triangle");
}

TEST (EditorConstruction, ProgramSelectorListsThePrograms)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);

    auto& box = presetBoxOf (editor);
    ASSERT_EQ (box.getNumItems(), processor.getNumPrograms());
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), processor.getProgramName (i));
    }
    // The loop compares the box with the processor alone and would accept any names; these
    // literals pin the first and tenth.
    EXPECT_EQ (box.getItemText (0), "Seventies Sweep");
    EXPECT_EQ (box.getItemText (9), "Subtle Motion");
    EXPECT_EQ (box.getSelectedId(), 1);
}

TEST (EditorConstruction, OpeningShowsTheCurrentProgramWithoutApplyingIt)
{
    CountingProcessor processor;
    processor.setCurrentProgram (3);
    // An edit after the program was chosen must survive the editor opening.
    auto& mix = floatParam (processor, ids::mix);
    mix.setValueNotifyingHost (mix.convertTo0to1 (0.9f));
    // The test's own call above was recorded too; clearing it leaves just the requests made from
    // here on.
    processor.requested.clear();

    HalcyraEditor editor (processor);
    // Program index 3 is item id 4.
    EXPECT_EQ (presetBoxOf (editor).getSelectedId(), 4);
    EXPECT_EQ (presetBoxOf (editor).getText(), "Tape Through-Zero");
    EXPECT_TRUE (processor.requested.empty());
    EXPECT_FLOAT_EQ (mix.get(), 0.9f);

    // Nor on the ticks that follow.
    for (int i = 0; i < 5; ++i)
        tick (editor);
    // Longer than the 33 ms interval, so the real timer gets a chance to fire besides the ticks
    // made by hand.
    pumpMessages (50);
    EXPECT_TRUE (processor.requested.empty());
    EXPECT_FLOAT_EQ (mix.get(), 0.9f);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
}

TEST (EditorConstruction, KnobShowsTheParameterValueWhenOpened)
{
    HalcyraProcessor processor;
    // Chosen before the editor exists, so the controls must pick up these values while it is being
    // built, with no later change to prompt them.
    processor.setCurrentProgram (6); // Resonant Whistle: feedback -0.8, output -2 dB, 12 stages
    HalcyraEditor editor (processor);

    EXPECT_FLOAT_EQ ((float) knobAt (editor, 3).getValue(), -0.8f);
    EXPECT_FLOAT_EQ ((float) knobAt (editor, 7).getValue(), -2.0f);
    EXPECT_EQ (choiceAt (editor, 0).getText(), "12");
    EXPECT_EQ (choiceAt (editor, 3).getText(), "Triangle");
}
