/*
 * Carries values between a parameter and a control. A change notified on the message thread is
 * shown at once; one from another thread only raises changedElsewhere, and the next follow() shows
 * the parameter's current value. The other way, a value in the parameter's own units is normalised
 * and sent only if it differs. ChoiceAttachment puts a combo box on such a link, its items spread
 * evenly over 0 to 1.
 */
#include "EditorParameterLink.h"

ParameterLink::ParameterLink (juce::RangedAudioParameter& p, std::function<void (float)> s)
    : parameter (p), show (std::move (s))
{
    parameter.addListener (this);
}

ParameterLink::~ParameterLink()
{
    parameter.removeListener (this);
}

void ParameterLink::sendInitialUpdate()
{
    // Cleared before the value is read, so that a change arriving afterwards raises the flag again
    // for follow().
    changedElsewhere.store (false, std::memory_order_relaxed);
    show (parameter.convertFrom0to1 (parameter.getValue()));
}

void ParameterLink::follow()
{
    // The cheap load keeps an idle call from writing. Several changes between two calls are shown
    // once, with the latest value.
    if (changedElsewhere.load (std::memory_order_relaxed) && changedElsewhere.exchange (false))
        show (parameter.convertFrom0to1 (parameter.getValue()));
}

void ParameterLink::parameterValueChanged (int, float newValue)
{
    if (juce::Thread::getCurrentThreadId() == messageThread)
    {
        changedElsewhere.store (false, std::memory_order_relaxed);
        show (parameter.convertFrom0to1 (newValue));
    }
    else
    {
        changedElsewhere.store (true, std::memory_order_release);
    }
}

bool ParameterLink::moves (float normalised) const
{
    return ! juce::approximatelyEqual (parameter.getValue(), normalised);
}

void ParameterLink::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterLink::setValueAsPartOfGesture (float value)
{
    if (const float n = parameter.convertTo0to1 (value); moves (n))
        parameter.setValueNotifyingHost (n);
}

void ParameterLink::endGesture()
{
    parameter.endChangeGesture();
}

void ParameterLink::setValueAsCompleteGesture (float value)
{
    // Tested before the begin, so that an unchanged value sends the host no empty gesture.
    if (const float n = parameter.convertTo0to1 (value); moves (n))
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (n);
        parameter.endChangeGesture();
    }
}

//==============================================================================
ChoiceAttachment::ChoiceAttachment (juce::RangedAudioParameter& p, juce::ComboBox& b)
    : box (b), parameter (p), link (p, [this] (float value) { showParameterValue (value); })
{
    // The box must have its items by now, since the index is worked out from their number.
    link.sendInitialUpdate();
    box.addListener (this);
}

ChoiceAttachment::~ChoiceAttachment()
{
    box.removeListener (this);
}

void ChoiceAttachment::showParameterValue (float value)
{
    // With 4 items, 0.667 times 3 is about 2 and selects index 2; rounding absorbs the float
    // error.
    const int index = juce::roundToInt (parameter.convertTo0to1 (value) * (float) (box.getNumItems() - 1));
    if (index == box.getSelectedItemIndex())
        return;

    const juce::ScopedValueSetter<bool> showing (showingParameter, true);
    box.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ChoiceAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (showingParameter)
        return;

    const int items = box.getNumItems();
    const auto selected = (float) box.getSelectedItemIndex();
    // The inverse: index 2 of 4 gives 2/3. A single item gives 0 instead of a division by zero.
    const float normalised = items > 1 ? selected / (float) (items - 1) : 0.0f;
    link.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
}
