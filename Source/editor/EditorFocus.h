#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Where the editor's keyboard focus rests and how it shows.
//
// The mark is a brass ring around the control that holds the keyboard focus:
// a circle just outside a knob's scale, a rounded frame around a box or a
// button. It is painted over the controls (the editor calls paint from
// paintOverChildren) and only while one of them holds the focus, so a
// faceplate that nobody reaches from the keyboard keeps exactly its drawing.
//
// The controls take the focus from the keyboard only (Tab, Shift-Tab, or an
// assistive tool moving it), never from a mouse click, so the mouse alone
// never brings up a mark. When the plug-in window gains the focus the editor
// itself holds it, unmarked, and Tab moves on from there into the controls.
class EditorFocus final : private juce::FocusChangeListener
{
public:
    explicit EditorFocus (juce::Component& editor);
    ~EditorFocus() override;

    // Controls in focus order; call once for each, after it has its bounds'
    // final shape (the knob's mark is measured from its dial).
    void addKnob (juce::Slider& knob);
    void addBox (juce::Component& boxOrButton);

    // Paints in the faceplate's own units (the editor scales the context).
    void paint (juce::Graphics& g) const;

    // The editor's zoom, to turn the mark's area into editor pixels.
    void setScale (float newScale);

    // The control that holds the keyboard focus itself, or null.
    juce::Component* focusedControl() const;

private:
    struct Control
    {
        juce::Component* component;
        bool isKnob;
    };

    void globalFocusChanged (juce::Component* focused) override;
    void add (juce::Component& c, bool isKnob);

    // The mark's outline in editor coordinates, and the area its stroke covers.
    juce::Path markOf (const Control& c) const;
    juce::Rectangle<int> areaOf (const Control& c) const;
    const Control* find (const juce::Component* c) const;

    juce::Component& editor;
    std::vector<Control> controls;
    juce::Component::SafePointer<juce::Component> marked;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (EditorFocus)
};
