/*
 * Gives a slider an accessible value measured along its travel, and sends right clicks and two
 * keys to a context menu where one is set. The handler made by createAccessibilityHandler owns a
 * TravelValue, which converts the slider's value on reading and sets it through moveKnob, so a
 * tool's change reaches the host as a gesture just as a key press does. Both objects hold a
 * reference to the slider and must not outlive it.
 */
#include "EditorKnobSlider.h"

#include "EditorKeyboard.h"

namespace
{
class TravelValue final : public juce::AccessibilityValueInterface
{
public:
    explicit TravelValue (juce::Slider& s) : slider (s) {}

    bool isReadOnly() const override { return false; }

    double getCurrentValue() const override
    {
        return slider.valueToProportionOfLength (slider.getValue());
    }

    void setValue (double proportion) override
    {
        // Clamped before the conversion: a step of 0.01 up from 0.995 asks for 1.005 and lands on
        // the end of the range.
        editorKeys::moveKnob (slider, slider.proportionOfLengthToValue (juce::jlimit (0.0, 1.0, proportion)));
    }

    juce::String getCurrentValueAsString() const override
    {
        return slider.getTextFromValue (slider.getValue());
    }

    void setValueAsString (const juce::String& text) override
    {
        editorKeys::moveKnob (slider, slider.getValueFromText (text));
    }

    AccessibleValueRange getRange() const override
    {
        return { { 0.0, 1.0 }, editorKeys::fineStep };
    }

private:
    juce::Slider& slider;
};

// Offers no actions of its own, so a tool changes the knob through the value interface alone.
class KnobHandler final : public juce::AccessibilityHandler
{
public:
    explicit KnobHandler (juce::Slider& s)
        : juce::AccessibilityHandler (s, juce::AccessibilityRole::slider, juce::AccessibilityActions{},
                                      Interfaces { std::make_unique<TravelValue> (s) }),
          slider (s)
    {
    }

    juce::String getHelp() const override { return slider.getTooltip(); }

private:
    juce::Slider& slider;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> KnobSlider::createAccessibilityHandler()
{
    return std::make_unique<KnobHandler> (*this);
}

void KnobSlider::mouseDown (const juce::MouseEvent& e)
{
    // A right click opens the menu and starts no drag.
    if (onContextMenu != nullptr && e.mods.isPopupMenu())
    {
        onContextMenu (e.getScreenPosition());
        return;
    }
    juce::Slider::mouseDown (e);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    // Shift+F10, and the Menu key as the framework's X11 keyboard gives it
    // (its keysym's low byte with the extended-key bit).
    constexpr int menuKey = (0xff67 & 0xff) | 0x10000000;
    const auto mods = key.getModifiers();
    const bool shiftF10 = key.getKeyCode() == juce::KeyPress::F10Key && mods.isShiftDown() && ! mods.isCommandDown()
                          && ! mods.isAltDown();
    // The Menu key counts only without modifiers. Where no menu is set, both keys fall through to
    // the slider.
    if (onContextMenu != nullptr && (shiftF10 || (key.getKeyCode() == menuKey && ! mods.isAnyModifierKeyDown())))
    {
        onContextMenu (localPointToGlobal (getLocalBounds().getCentre()));
        return true;
    }
    return juce::Slider::keyPressed (key);
}
