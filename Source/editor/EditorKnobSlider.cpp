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
