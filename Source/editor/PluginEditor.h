#pragma once

#include "EditorFocus.h"
#include "EditorKeyboard.h"
#include "EditorKnobAttachment.h"
#include "EditorKnobSlider.h"
#include "EditorRateSync.h"
#include "EditorZoom.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The faceplate palette, 32-bit ARGB. Variants (alpha, darker, brighter) are
// derived where they are drawn, never stored.
namespace colours
{
extern const juce::Colour panelTop, panelBottom, cream, brass, ink, dimText, amber;
}

// Recolours the framework's widgets with the palette and draws the two widgets
// the unit restyles: the rotary knob and the combo box. Stateless apart from
// the colour table it keeps in the base.
class HalcyraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HalcyraLookAndFeel();
    ~HalcyraLookAndFeel() override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox& box) override;

    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    // Angles in radians, clockwise from twelve o'clock.
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraLookAndFeel)
};

// The plug-in window: a 780 x 420 faceplate with eight knobs, four choice
// boxes, a program selector and a lamp that follows the sweep, drawn at the
// size the user chose (100 to 300 %, see EditorZoom.h); the layout and all
// drawing are in the faceplate's own 780 x 420 units, scaled as vectors.
// Everything here runs on the message thread.
class HalcyraEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    // A knob and what the faceplate paints for it. The attachment is the last
    // member so that it is destroyed before the slider it drives.
    struct Knob
    {
        KnobSlider slider;
        juce::String caption;
        std::unique_ptr<KnobAttachment> attachment;
    };

    struct Choice
    {
        juce::ComboBox box { juce::String() };
        juce::String caption;
        std::unique_ptr<ChoiceAttachment> attachment;
    };

    explicit HalcyraEditor (HalcyraProcessor& p);
    ~HalcyraEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;

    // The faceplate's size in its own units, whatever the zoom.
    static constexpr int faceplateWidth = 780, faceplateHeight = 420;

    // The user's size in percent (one of editorZoom::steps). Setting it
    // resizes the editor to 780 x 420 x zoom, which the host's window follows;
    // `remember` also keeps it for every editor opened from now on (in the
    // settings file once the size has been left alone for a moment, or when
    // the editor closes: see editorZoom::remember).
    int getZoom() const noexcept { return zoomPercent; }
    void setZoom (int percent, bool remember);

    // The right-click menu of the faceplate: "Size" with the steps, the
    // present one ticked; choosing one sets and remembers it.
    juce::PopupMenu createSizeMenu();
    void showSizeMenu (juce::Point<int> screenPosition);

    // The Rate knob's menu (see RateSync): Sync's choices, then the host's
    // items for Rate.
    juce::PopupMenu createRateMenu();

private:
    void timerCallback() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Faceplate units to editor pixels: the area a repaint of `area` covers.
    juce::Rectangle<int> toEditor (juce::Rectangle<float> area) const;
    juce::AffineTransform zoomTransform() const;
    void applyZoom (int percent);

    void addKnob (Knob& knob, const juce::String& id, const juce::String& caption);
    void addChoice (Choice& choice, const juce::String& id, const juce::String& caption);

    void programChosen();
    void stepProgram (int direction);
    void showProgram (int index);

    HalcyraProcessor& processorRef;
    HalcyraLookAndFeel lnf; // declared before every control: it outlives them all

    Knob rateKnob, depthKnob, manualKnob, feedbackKnob, spreadKnob, mixKnob, warmthKnob, outputKnob;
    Choice stagesChoice, typeChoice, sweepChoice, shapeChoice;

    // Layout and painting order; resized() and paint() reach the bundles only
    // through these.
    const std::array<Knob*, 8> knobs { &rateKnob, &depthKnob, &manualKnob, &feedbackKnob,
                                       &spreadKnob, &mixKnob, &warmthKnob, &outputKnob };
    const std::array<Choice*, 4> choices { &stagesChoice, &typeChoice, &sweepChoice, &shapeChoice };

    // Sync on the Rate knob; destroyed before the knob it is attached to.
    std::unique_ptr<RateSync> rateSync;

    juce::ComboBox presetBox { juce::String() };
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };

    juce::Rectangle<float> lampBounds;
    float lastLamp = 0.0f; // lamp brightness last painted, 0 ... 1
    int followedProgram = 0; // the processor's program the selector last followed
    int zoomPercent = 100;   // the user's size, percent of the faceplate's own
    // Writes the remembered size to the settings file once the user has left
    // it alone for editorZoom::writeDelayMs; each change starts it again.
    juce::TimedCallback zoomWriter { [this]
    {
        zoomWriter.stopTimer();
        editorZoom::flush();
    } };

    // Keyboard use: the keys of the knobs and boxes, and the focus order and
    // its mark. Declared after the controls they are attached to, so they are
    // destroyed first.
    editorKeys::Knob knobKeys;
    editorKeys::Box boxKeys;
    EditorFocus focus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraEditor)
};
