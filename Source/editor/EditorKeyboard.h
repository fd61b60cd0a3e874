#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keys for the faceplate's controls, added to each control as a key listener,
// which hears a key before the control itself does. Keys held with Ctrl, Alt
// or Command are left alone, so the host's shortcuts keep working.
namespace editorKeys
{
// Steps along a knob's travel, as a proportion of it: the same for every knob
// whatever its range or skew, as a drag of the same length would be.
constexpr double fineStep = 0.01;  // arrow keys
constexpr double coarseStep = 0.1; // Page Up / Page Down

// Sets a knob's value as one host gesture, or inside the gesture of the mouse
// drag that holds the knob: the host never sees two gestures open at once.
void moveKnob (juce::Slider& knob, double value);

// A focused knob: Up/Right and Down/Left turn it by a fine step, Page Up and
// Page Down by a coarse one, Home and End take it to the ends of its range.
// Each press is one host gesture, or part of the mouse's while it drags the knob.
class Knob final : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
};

// A focused combo box or button: Space does what Return already does, opens
// the box's list or presses the button. (A box changes its selection with the
// arrow keys itself.)
class Box final : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
};
} // namespace editorKeys
