#pragma once

#include "EditorParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Binds a knob to its parameter as the framework's slider attachment does
// (range, skew, value text, typed text, the default on double-click, host
// notification, following changes made elsewhere through a ParameterLink),
// with the host gesture opened only once a drag actually
// moves the parameter:
// - a click or a double-click's presses that move nothing send the host
//   nothing, so a double-click reset is one begin, one change, one end;
// - drag notifications that nest (a key pressed while the mouse holds the
//   knob) stay inside the one gesture already open.
// The host sees at most one open gesture per knob, and every gesture it sees
// is closed, even when the editor closes in the middle of a drag.
class KnobAttachment final : private juce::Slider::Listener
{
public:
    KnobAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~KnobAttachment() override;

    // Shows a change of the parameter made on another thread (the editor's timer).
    void follow() { attachment.follow(); }

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void showParameterValue (float value);

    juce::Slider& slider;
    juce::RangedAudioParameter& parameter;
    ParameterLink attachment;
    int openDrags = 0;         // drag notifications the slider has begun and not yet ended
    bool gestureOpen = false;  // the host has heard a begin without its end
    bool showingParameter = false;

    JUCE_DECLARE_NON_COPYABLE (KnobAttachment)
};
