#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The faceplate's knob: a slider whose accessible value is the position along
// its travel, 0 to 1, the normalised value the host automates. A screen
// reader's increment and decrement (current value plus or minus the step it is
// given) then move the knob by 1 % of its travel, as the arrow keys do, on
// skewed knobs as on linear ones. The value is announced as the parameter's
// own text ("0.55 Hz"), and text set through it is read as typed text.
class KnobSlider final : public juce::Slider
{
public:
    KnobSlider() = default;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE (KnobSlider)
};
