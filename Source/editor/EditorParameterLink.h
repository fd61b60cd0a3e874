#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// Links a control to its parameter as the framework's ParameterAttachment
// does (the host's gestures, changes only when the value moves, the control
// following the parameter), with one difference: a change made on another
// thread (a host automating on the audio thread) is not posted to the message
// thread, which would take the message queue's lock and write to a pipe on
// that thread. The listener only marks it, with one atomic store, and the
// editor's timer shows it (follow()). A change made on the message thread is
// shown at once, as before.
class ParameterLink final : private juce::AudioProcessorParameter::Listener
{
public:
    // `show` gets the parameter's value in its own unit, on the message thread.
    ParameterLink (juce::RangedAudioParameter& parameter, std::function<void (float)> show);
    ~ParameterLink() override;

    void sendInitialUpdate();
    // Shows a change made on another thread since the last call. Message thread.
    void follow();

    // Values in the parameter's own unit; each sends nothing when the value
    // would not move.
    void beginGesture();
    void setValueAsPartOfGesture (float value);
    void endGesture();
    void setValueAsCompleteGesture (float value);

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    bool moves (float normalised) const;

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> show;
    std::atomic<bool> changedElsewhere { false };
    // The thread the link was made on, the message thread: compared without
    // the lock that the framework's own isThisTheMessageThread() takes.
    const juce::Thread::ThreadID messageThread = juce::Thread::getCurrentThreadId();

    JUCE_DECLARE_NON_COPYABLE (ParameterLink)
};

// A combo box bound to a choice parameter as the framework's
// ComboBoxParameterAttachment binds it (item index = the choice's index, a
// selection is one complete gesture), following the parameter through a
// ParameterLink.
class ChoiceAttachment final : private juce::ComboBox::Listener
{
public:
    ChoiceAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ChoiceAttachment() override;

    void follow() { link.follow(); }

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void showParameterValue (float value);

    juce::ComboBox& box;
    juce::RangedAudioParameter& parameter;
    ParameterLink link;
    bool showingParameter = false;

    JUCE_DECLARE_NON_COPYABLE (ChoiceAttachment)
};
