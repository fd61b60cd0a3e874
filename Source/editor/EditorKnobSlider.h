#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The faceplate's knob: a slider whose accessible value is the position along
// its travel, 0 to 1, the normalised value the host automates. A screen
// reader's increment and decrement (current value plus or minus the step it is
// given) then move the knob by 1 % of its travel, as the arrow keys do, on
// skewed knobs as on linear ones. The value is announced as the parameter's
// own text ("0.55 Hz"), and text set through it is read as typed text.
//
// A knob given `onContextMenu` opens it on a right click, on Shift+F10 and on
// the Menu key while focused (at the knob's centre); the others take those
// as a plain slider does.
class KnobSlider final : public juce::Slider
{
public:
    KnobSlider() = default;

    // Screen position (logical pixels) where the menu should open.
    std::function<void (juce::Point<int>)> onContextMenu;

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE (KnobSlider)
};
