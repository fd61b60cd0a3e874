#include "EditorKeyboard.h"

#include <optional>

namespace editorKeys
{
namespace
{
bool hasCommandModifier (const juce::KeyPress& key)
{
    return key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown()
        || key.getModifiers().isCommandDown();
}

// The new position along the travel (before clamping to 0 ... 1) for `key`,
// or nothing for a key the knob does not use.
std::optional<double> targetProportion (const juce::KeyPress& key, double now)
{
    const int code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)    return now + fineStep;
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)   return now - fineStep;
    if (code == juce::KeyPress::pageUpKey)                                    return now + coarseStep;
    if (code == juce::KeyPress::pageDownKey)                                  return now - coarseStep;
    if (code == juce::KeyPress::homeKey)                                      return 0.0;
    if (code == juce::KeyPress::endKey)                                       return 1.0;
    return std::nullopt;
}
} // namespace

bool Knob::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    auto* slider = dynamic_cast<juce::Slider*> (origin);
    if (slider == nullptr || hasCommandModifier (key) || ! slider->isEnabled())
        return false;

    const double now = slider->valueToProportionOfLength (slider->getValue());
    const auto target = targetProportion (key, now);
    if (! target.has_value())
        return false;

    // At an end already: the key is used up, and the host hears nothing.
    const double value = slider->proportionOfLengthToValue (juce::jlimit (0.0, 1.0, *target));
    if (juce::approximatelyEqual (value, slider->getValue()))
        return true;

    moveKnob (*slider, value);
    return true;
}

void moveKnob (juce::Slider& knob, double value)
{
    // While the mouse holds the knob, its drag has the host's gesture open:
    // the change joins it. A drag notification of its own would end the
    // slider's drag when it closed, and the mouse would then move nothing.
    if (knob.getThumbBeingDragged() >= 0)
    {
        knob.setValue (value, juce::sendNotificationSync);
        return;
    }

    // The drag notification makes the attachment wrap the change in a
    // begin/end gesture, as it does for a mouse drag.
    const juce::Slider::ScopedDragNotification gesture (knob);
    knob.setValue (value, juce::sendNotificationSync);
}

bool Box::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (origin == nullptr || hasCommandModifier (key) || key.getKeyCode() != juce::KeyPress::spaceKey)
        return false;

    // Handed on as Return: a box opens its list the way the framework opens it
    // for Return (on the next message, once this key's event is over), and a
    // button clicks.
    return origin->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}
} // namespace editorKeys
