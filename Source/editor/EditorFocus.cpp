#include "EditorFocus.h"

#include "PluginEditor.h"

namespace
{
// The mark: solid brass, 2 pixels wide. Knobs get a circle 3 pixels outside
// their scale; boxes and buttons a frame 2.5 pixels outside their edge, which
// keeps it clear of the captions above and of the neighbouring button.
constexpr float markThickness = 2.0f;
constexpr float knobGap = 3.0f;
constexpr float boxGap = 2.5f;
constexpr float boxCorner = 6.0f;
} // namespace

EditorFocus::EditorFocus (juce::Component& e) : editor (e)
{
    // The editor rests in the focus unmarked; it groups the controls for
    // assistive tools (an accessibility container, not a keyboard one, so
    // Tab moves from the editor into its controls).
    editor.setWantsKeyboardFocus (true);
    editor.setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

EditorFocus::~EditorFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void EditorFocus::addKnob (juce::Slider& knob)
{
    // A keyboard focus container of its own, so that Tab passes over the
    // knob's value box (still editable with the mouse) to the next control.
    knob.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    add (knob, true);
}

void EditorFocus::addBox (juce::Component& boxOrButton)
{
    add (boxOrButton, false);
}

void EditorFocus::add (juce::Component& c, bool isKnob)
{
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
    c.setExplicitFocusOrder ((int) controls.size() + 1);
    controls.push_back ({ &c, isKnob });
}

const EditorFocus::Control* EditorFocus::find (const juce::Component* c) const
{
    for (const auto& control : controls)
        if (control.component == c)
            return &control;
    return nullptr;
}

juce::Component* EditorFocus::focusedControl() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return find (focused) != nullptr ? focused : nullptr;
}

juce::Path EditorFocus::markOf (const Control& c) const
{
    juce::Path path;
    const auto bounds = c.component->getBounds().toFloat();

    if (auto* knob = dynamic_cast<juce::Slider*> (c.component); knob != nullptr && c.isKnob)
    {
        // The dial as the look-and-feel draws it: the slider's dial area less
        // 4 pixels all round, the scale on the inscribed circle.
        const auto dial = knob->getLookAndFeel().getSliderLayout (*knob).sliderBounds.toFloat().reduced (4.0f);
        const float radius = juce::jmax (0.0f, std::min (dial.getWidth(), dial.getHeight()) / 2.0f) + knobGap;
        const auto centre = dial.getCentre() + bounds.getPosition();
        path.addEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    }
    else
    {
        path.addRoundedRectangle (bounds.expanded (boxGap), boxCorner);
    }
    return path;
}

juce::Rectangle<int> EditorFocus::areaOf (const Control& c) const
{
    // The mark's area in faceplate units, clipped to the faceplate, then in
    // editor pixels.
    const auto faceplate = editor.getLocalBounds().toFloat() / scale;
    const auto area = markOf (c).getBounds().expanded (markThickness).getSmallestIntegerContainer()
                          .getIntersection (faceplate.toNearestInt());
    return juce::exactlyEqual (scale, 1.0f) ? area
                                            : (area.toFloat() * scale).getSmallestIntegerContainer();
}

void EditorFocus::setScale (float newScale)
{
    scale = newScale;
}

void EditorFocus::paint (juce::Graphics& g) const
{
    if (const auto* control = find (focusedControl()))
    {
        g.setColour (colours::brass);
        g.strokePath (markOf (*control), juce::PathStrokeType (markThickness));
    }
}

void EditorFocus::globalFocusChanged (juce::Component* focused)
{
    // The window has taken the focus on a component that holds the editor
    // (the host's or the app's frame): the editor takes it over, so that Tab
    // starts from here.
    if (focused != nullptr && focused != &editor && focused->isParentOf (&editor))
    {
        editor.grabKeyboardFocus();
        return;
    }

    const auto* now = find (focusedControl());
    const auto* before = find (marked.getComponent());
    if (now == before)
        return;

    if (before != nullptr)
        editor.repaint (areaOf (*before));
    if (now != nullptr)
        editor.repaint (areaOf (*now));

    marked = now != nullptr ? now->component : nullptr;
}
