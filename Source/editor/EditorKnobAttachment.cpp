/*
 * Keeps a slider and a parameter equal in both directions and decides when the host hears a
 * gesture begin and end. A parameter change arrives through showParameterValue, which sets the
 * slider under a flag so that sliderValueChanged does not send it back. A change made at the
 * slider goes the other way: the first value that really differs while a drag is open begins the
 * gesture, later ones join it, and the end of the last open drag closes it.
 */
#include "EditorKnobAttachment.h"

KnobAttachment::KnobAttachment (juce::RangedAudioParameter& p, juce::Slider& s)
    : slider (s),
      parameter (p),
      attachment (p, [this] (float value) { showParameterValue (value); })
{
    slider.valueFromTextFunction = [&p] (const juce::String& text)
    {
        return (double) p.convertFrom0to1 (p.getValueForText (text));
    };
    slider.textFromValueFunction = [&p] (double value)
    {
        return p.getText (p.convertTo0to1 ((float) value), 0);
    };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider maps its travel exactly as the parameter does, in single
    // precision, so that a position on the knob is the normalised value the
    // host automates.
    auto range = p.getNormalisableRange();
    juce::NormalisableRange<double> travel {
        (double) range.start, (double) range.end,
        [range] (double start, double end, double normalised) mutable
        {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertFrom0to1 ((float) normalised);
        },
        [range] (double start, double end, double value) mutable
        {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertTo0to1 ((float) value);
        },
        [range] (double start, double end, double value) mutable
        {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.snapToLegalValue ((float) value);
        }
    };
    travel.interval = range.interval;
    travel.skew = range.skew;
    travel.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (travel);

    // The range must be in place first, or the slider would fit the parameter's value to its old
    // one.
    attachment.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener (this);
}

KnobAttachment::~KnobAttachment()
{
    slider.removeListener (this);
    // No drag end can reach this object any more, so a gesture still open is closed here.
    if (gestureOpen)
        attachment.endGesture();
}

void KnobAttachment::showParameterValue (float value)
{
    const juce::ScopedValueSetter<bool> showing (showingParameter, true);
    // Synchronous, so that the listener call comes while the flag is still set; a later one would
    // be taken for a change made at the slider.
    slider.setValue (value, juce::sendNotificationSync);
}

void KnobAttachment::sliderValueChanged (juce::Slider*)
{
    if (showingParameter)
        return;

    const auto value = (float) slider.getValue();
    // What the parameter attachment would drop as no change opens no gesture either.
    if (juce::approximatelyEqual (parameter.getValue(), parameter.convertTo0to1 (value)))
        return;

    if (openDrags > 0 && ! gestureOpen)
    {
        gestureOpen = true;
        attachment.beginGesture();
    }
    attachment.setValueAsPartOfGesture (value);
}

void KnobAttachment::sliderDragStarted (juce::Slider*)
{
    ++openDrags;
}

void KnobAttachment::sliderDragEnded (juce::Slider*)
{
    if (openDrags > 0)
        --openDrags;
    // A drag (1) with another nested in it (2) drops to 1 when the inner one ends, and the gesture
    // stays open until 0.
    if (openDrags == 0 && gestureOpen)
    {
        gestureOpen = false;
        attachment.endGesture();
    }
}
