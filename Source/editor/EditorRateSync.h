#pragma once

#include "EditorKnobSlider.h"
#include "EditorParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Sync on the Rate knob. While Sync is on, the knob's value box, and what
// assistive tools hear as its value, is the note value ("1/8 T") instead of
// the ignored rate; typing a note value into the box (or handing one to it
// through an assistive tool) syncs to it, and typing a rate turns Sync off
// and sets the rate. The knob's context menu (right click, Shift+F10 or the
// Menu key on the focused knob) lists "Off" and the note values, the present
// one ticked, then the items a host offers for Rate (the editor's host
// context, VST3 and CLAP hosts). Each choice is one complete gesture on Sync.
// Message thread. With Sync off the knob looks and reads as without it.
class RateSync final
{
public:
    RateSync (juce::AudioProcessorEditor& editor, juce::RangedAudioParameter& rate,
              juce::RangedAudioParameter& sync, KnobSlider& knob);
    ~RateSync();

    // The menu, built afresh each time it opens.
    juce::PopupMenu createMenu();
    void showMenu (juce::Point<int> screenPosition);

    // Shows a change of Sync made on another thread (the editor's timer).
    void follow() { link.follow(); }

    int choice() const noexcept;

private:
    void choose (int index);
    void showSync (float);

    juce::AudioProcessorEditor& editor;
    juce::RangedAudioParameter& rate;
    juce::RangedAudioParameter& sync;
    KnobSlider& knob;
    std::function<double (const juce::String&)> rateFromText;
    std::function<juce::String (double)> rateText;
    ParameterLink link;

    JUCE_DECLARE_NON_COPYABLE (RateSync)
};
