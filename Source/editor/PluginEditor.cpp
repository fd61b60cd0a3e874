#include "PluginEditor.h"

#include "EditorTitleFace.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace colours
{
const juce::Colour panelTop { 0xFF1F3D2B };
const juce::Colour panelBottom { 0xFF132A1D };
const juce::Colour cream { 0xFFF1E6C8 };
const juce::Colour brass { 0xFFD8B25A };
const juce::Colour ink { 0xFF1B1B17 };
const juce::Colour dimText { 0xFFA9BFA6 };
const juce::Colour amber { 0xFFFFA53A };
} // namespace colours

//==============================================================================
HalcyraLookAndFeel::HalcyraLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, colours::cream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::textColourId, colours::cream);
    setColour (juce::ComboBox::arrowColourId, colours::brass);
    setColour (juce::PopupMenu::backgroundColourId, colours::panelBottom);
    setColour (juce::PopupMenu::textColourId, colours::cream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::brass.withAlpha (0.35f));
    setColour (juce::PopupMenu::highlightedTextColourId, colours::cream);
    setColour (juce::TextButton::buttonColourId, colours::panelBottom.darker (0.3f));
    setColour (juce::TextButton::textColourOffId, colours::brass);
    setColour (juce::TextButton::textColourOnId, colours::cream);
    setColour (juce::ComboBox::outlineColourId, colours::brass.withAlpha (0.5f));
}

HalcyraLookAndFeel::~HalcyraLookAndFeel() = default;

juce::Font HalcyraLookAndFeel::getPopupMenuFont()
{
    return juce::Font (juce::FontOptions (14.0f, juce::Font::plain));
}

void HalcyraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    // Half a pixel in, so that the one-pixel outline lands on whole pixels.
    const juce::Rectangle<float> body (0.5f, 0.5f,
                                       (float) std::max (0, width - 1),
                                       (float) std::max (0, height - 1));

    g.setColour (colours::panelBottom.darker (0.35f));
    g.fillRoundedRectangle (body, 4.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, 4.0f, 1.0f);

    // Down-pointing arrow, 8 wide and 5 high, its axis 16 pixels from the right edge.
    const auto w = (float) width;
    const auto midY = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 20.0f, midY - 2.0f, w - 12.0f, midY - 2.0f, w - 16.0f, midY + 3.0f);
    g.setColour (colours::brass);
    g.fillPath (arrow);
}

juce::Font HalcyraLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (juce::FontOptions (14.0f, juce::Font::plain));
}

void HalcyraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                           juce::Slider&)
{
    const juce::Rectangle<float> area ((float) x + 4.0f, (float) y + 4.0f,
                                       (float) std::max (0, width - 8),
                                       (float) std::max (0, height - 8));
    const float radius = std::min (area.getWidth(), area.getHeight()) / 2.0f;
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();

    // The point at distance d and angle a, clockwise from twelve o'clock (y grows downwards).
    auto pointAt = [cx, cy] (float d, float a)
    {
        return juce::Point<float> (cx + d * std::sin (a), cy - d * std::cos (a));
    };

    // Scale: eleven marks, the start, middle and end ones longer and thicker.
    g.setColour (colours::brass.withAlpha (0.7f));
    for (int i = 0; i <= 10; ++i)
    {
        const float a = rotaryStartAngle + ((float) i / 10.0f) * (rotaryEndAngle - rotaryStartAngle);
        const bool major = i % 5 == 0;
        g.drawLine (juce::Line<float> (pointAt (0.92f * radius, a),
                                       pointAt ((major ? 1.0f : 0.97f) * radius, a)),
                    major ? 1.6f : 1.0f);
    }

    const float r = 0.78f * radius;
    const juce::Rectangle<float> knob (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (knob.translated (2.0f, 3.0f));

    // Lit from the upper left: the highlight sits up and left of centre.
    g.setGradientFill (juce::ColourGradient (colours::cream.brighter (0.15f), cx - 0.5f * r, cy - 0.7f * r,
                                             colours::cream.darker (0.35f), cx + 0.6f * r, cy + r,
                                             true));
    g.fillEllipse (knob);

    g.setColour (colours::ink.withAlpha (0.35f));
    g.drawEllipse (knob, 1.2f);

    // The pointer is built pointing up around the knob's centre, then turned to the value.
    juce::Path pointer;
    pointer.addRoundedRectangle (-1.8f, -0.92f * r, 3.6f, 0.55f * r, 1.5f);
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    g.setColour (colours::ink);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

//==============================================================================
HalcyraEditor::HalcyraEditor (HalcyraProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    setLookAndFeel (&lnf);

    addKnob (rateKnob, ids::rate, "RATE");
    addKnob (depthKnob, ids::depth, "DEPTH");
    addKnob (manualKnob, ids::manual, "MANUAL");
    addKnob (feedbackKnob, ids::feedback, "FEEDBACK");
    addKnob (spreadKnob, ids::spread, "SPREAD");
    addKnob (mixKnob, ids::mix, "MIX");
    addKnob (warmthKnob, ids::warmth, "WARMTH");
    addKnob (outputKnob, ids::output, "OUTPUT");
    if (auto* rate = processorRef.parameters.getParameter (ids::rate))
        if (auto* sync = processorRef.parameters.getParameter (ids::sync))
            rateSync = std::make_unique<RateSync> (*this, *rate, *sync, rateKnob.slider);

    addChoice (stagesChoice, ids::stages, "STAGES");
    addChoice (typeChoice, ids::type, "TYPE");
    addChoice (sweepChoice, ids::sweep, "SWEEP");
    addChoice (shapeChoice, ids::shape, "LFO SHAPE");

    // The count is asked again before every item. A program with an empty
    // name gets no item: the combo box refuses empty texts.
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
    {
        const auto name = processorRef.getProgramName (i);
        if (name.isNotEmpty())
            presetBox.addItem (name, i + 1);
    }

    followedProgram = processorRef.getCurrentProgram();
    showProgram (followedProgram);
    presetBox.onChange = [this] { programChosen(); };
    addAndMakeVisible (presetBox);

    prevButton.onClick = [this] { stepProgram (-1); };
    nextButton.onClick = [this] { stepProgram (+1); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    // What assistive tools announce: the window, the selector with the
    // program's name as its value, the two buttons by what they do (their
    // painted "<" and ">" say nothing).
    setTitle ("Halcyra");
    presetBox.setTitle ("Preset");
    prevButton.setTitle ("Previous preset");
    nextButton.setTitle ("Next preset");

    // Reading and Tab order: the first row of knobs left to right, the second
    // row, the four boxes top to bottom, then the program selector and its buttons.
    for (auto* knob : knobs)
        focus.addKnob (knob->slider);
    for (auto* choice : choices)
    {
        focus.addBox (choice->box);
        choice->box.addKeyListener (&boxKeys);
    }
    focus.addBox (presetBox);
    presetBox.addKeyListener (&boxKeys);
    focus.addBox (prevButton);
    focus.addBox (nextButton);
    prevButton.addKeyListener (&boxKeys);
    nextButton.addKeyListener (&boxKeys);

    setSize (faceplateWidth, faceplateHeight);
    if (const int remembered = editorZoom::load(); remembered != editorZoom::standard)
        setZoom (remembered, false);
    startTimer (33);
}

HalcyraEditor::~HalcyraEditor()
{
    stopTimer();
    // The last size the user chose is not left waiting for the timer.
    zoomWriter.stopTimer();
    editorZoom::flush();
    for (auto* knob : knobs)
        knob->slider.removeKeyListener (&knobKeys);
    for (auto* choice : choices)
        choice->box.removeKeyListener (&boxKeys);
    presetBox.removeKeyListener (&boxKeys);
    prevButton.removeKeyListener (&boxKeys);
    nextButton.removeKeyListener (&boxKeys);
    setLookAndFeel (nullptr);
}

void HalcyraEditor::addKnob (Knob& knob, const juce::String& id, const juce::String& caption)
{
    knob.caption = caption;

    auto& s = knob.slider;
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 20);
    // 288 degrees of travel with the gap at the bottom.
    s.setRotaryParameters (juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
    addAndMakeVisible (s);
    // The value box was built while the slider had no parent, with the default
    // look-and-feel's colours (an outline and a dark fill); build it again with
    // the editor's, so that it shows cream text on the faceplate.
    s.sendLookAndFeelChange();

    // The value box repeats the knob's own accessible value: assistive tools
    // announce the knob alone.
    for (auto* child : s.getChildren())
        if (auto* valueBox = dynamic_cast<juce::Label*> (child))
            valueBox->setAccessible (false);
    s.addKeyListener (&knobKeys);

    auto* param = processorRef.parameters.getParameter (id);
    // Announced by the parameter's name ("Rate"); its value as the parameter's
    // own text ("0.55 Hz"), which the attachment gives the slider.
    s.setTitle (param != nullptr ? param->getName (64) : caption);

    if (param != nullptr)
        knob.attachment = std::make_unique<KnobAttachment> (*param, s);
}

void HalcyraEditor::addChoice (Choice& choice, const juce::String& id, const juce::String& caption)
{
    choice.caption = caption;

    // The items must exist before the attachment maps the parameter's index onto them.
    if (auto* param = dynamic_cast<juce::AudioParameterChoice*> (processorRef.parameters.getParameter (id)))
        choice.box.addItemList (param->choices, 1);

    addAndMakeVisible (choice.box);

    // Announced by the parameter's name ("LFO Shape"), its value the selected
    // choice's text ("Tape Flange").
    auto* param = processorRef.parameters.getParameter (id);
    choice.box.setTitle (param != nullptr ? param->getName (64) : caption);

    if (param != nullptr)
        choice.attachment = std::make_unique<ChoiceAttachment> (*param, choice.box);
}

//==============================================================================
// Selects the item of program `index` without notification, so that it never
// applies a program. An index with no item (or one whose id would not fit in
// an int) leaves the selector showing nothing.
void HalcyraEditor::showProgram (int index)
{
    const int id = index < std::numeric_limits<int>::max() ? index + 1 : 0;
    if (presetBox.getSelectedId() != id)
        presetBox.setSelectedId (id, juce::dontSendNotification);
}

void HalcyraEditor::programChosen()
{
    const int id = presetBox.getSelectedId();
    if (id > 0)
        processorRef.chooseProgram (id - 1);
}

void HalcyraEditor::stepProgram (int direction)
{
    const int n = processorRef.getNumPrograms();
    if (n <= 0)
        return;

    // A restored state may hold any int as the current program, so the sum is
    // formed in 64 bits: it cannot overflow, and the remainder (which keeps
    // the sign of the dividend) then lies in -(n - 1) ... n - 1.
    const auto c = static_cast<std::int64_t> (processorRef.getCurrentProgram());
    const auto step = direction < 0 ? static_cast<std::int64_t> (n) - 1 : std::int64_t { 1 };
    const int target = static_cast<int> ((c + step) % n);

    if (target < 0)
        return;

    processorRef.chooseProgram (target);
    presetBox.setSelectedId (target + 1, juce::dontSendNotification);
}

//==============================================================================
juce::AffineTransform HalcyraEditor::zoomTransform() const
{
    if (zoomPercent == editorZoom::standard)
        return {};
    const float scale = (float) zoomPercent / 100.0f;
    return juce::AffineTransform::scale (scale);
}

juce::Rectangle<int> HalcyraEditor::toEditor (juce::Rectangle<float> area) const
{
    return area.transformedBy (zoomTransform()).getSmallestIntegerContainer();
}

void HalcyraEditor::applyZoom (int percent)
{
    zoomPercent = percent;
    // Each control keeps its bounds in faceplate units and is scaled about the
    // editor's origin with it, so it lands where the faceplate is drawn; the
    // framework draws it, its text and its menus at that scale.
    const auto transform = zoomTransform();
    for (auto* child : getChildren())
        child->setTransform (transform);
    focus.setScale ((float) percent / 100.0f);
}

void HalcyraEditor::setZoom (int percent, bool remember)
{
    if (! editorZoom::isStep (percent))
        return;
    if (remember)
    {
        editorZoom::remember (percent);
        zoomWriter.startTimer (editorZoom::writeDelayMs);
    }
    if (percent == zoomPercent)
        return;

    applyZoom (percent);
    // The size the host is asked for; the framework's wrapper passes it on as
    // each format expects (VST3 resizeView, the LV2 UI's resize request, the
    // Standalone's window), with the host's own scale applied on top.
    setSize (faceplateWidth * percent / 100, faceplateHeight * percent / 100);
    repaint();
}

juce::PopupMenu HalcyraEditor::createSizeMenu()
{
    juce::PopupMenu sizes;
    for (int step : editorZoom::steps)
    {
        juce::PopupMenu::Item item (juce::String (step) + " %");
        item.setID (step);
        item.setTicked (step == zoomPercent);
        item.setAction ([safe = juce::Component::SafePointer<HalcyraEditor> (this), step]
        {
            if (safe != nullptr)
                safe->setZoom (step, true);
        });
        sizes.addItem (std::move (item));
    }

    juce::PopupMenu menu;
    menu.addSubMenu ("Size", sizes);
    return menu;
}

void HalcyraEditor::showSizeMenu (juce::Point<int> screenPosition)
{
    createSizeMenu().showMenuAsync (juce::PopupMenu::Options()
                                        .withTargetComponent (this)
                                        .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }));
}

juce::PopupMenu HalcyraEditor::createRateMenu()
{
    return rateSync != nullptr ? rateSync->createMenu() : juce::PopupMenu();
}

void HalcyraEditor::mouseDown (const juce::MouseEvent& e)
{
    // The faceplate's background: the controls take their own clicks.
    if (e.mods.isPopupMenu())
        showSizeMenu (e.getScreenPosition());
}

bool HalcyraEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();

    // Shift-F10, the keyboard's way to a context menu: the size menu at the
    // faceplate's top left corner.
    if (code == juce::KeyPress::F10Key && mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isAltDown())
    {
        showSizeMenu (localPointToGlobal (toEditor ({ 24.0f, 48.0f, 1.0f, 1.0f }).getPosition()));
        return true;
    }

    // Ctrl (Command on a Mac) with '+' or '=', '-' or '0', as in a browser;
    // Shift may be held, since '+' needs it on many keyboards.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    const auto ch = key.getTextCharacter();
    auto is = [&] (juce::juce_wchar c) { return code == (int) c || ch == c; };

    if (is ('+') || is ('=') || code == juce::KeyPress::numberPadAdd)
        setZoom (editorZoom::stepUp (zoomPercent), true);
    else if (is ('-') || is ('_') || code == juce::KeyPress::numberPadSubtract)
        setZoom (editorZoom::stepDown (zoomPercent), true);
    else if (is ('0') || code == juce::KeyPress::numberPad0)
        setZoom (editorZoom::standard, true);
    else
        return false;
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> HalcyraEditor::createAccessibilityHandler()
{
    // An assistive tool's "show menu" on the window opens the size menu.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::unspecified,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::showMenu, [this]
        {
            showSizeMenu (localPointToGlobal (toEditor ({ 24.0f, 48.0f, 1.0f, 1.0f }).getPosition()));
        }));
}

//==============================================================================
void HalcyraEditor::timerCallback()
{
    // Values a host set on another thread since the last tick.
    for (auto* knob : knobs)
        if (knob->attachment != nullptr)
            knob->attachment->follow();
    for (auto* choice : choices)
        if (choice->attachment != nullptr)
            choice->attachment->follow();
    if (rateSync != nullptr)
        rateSync->follow();

    const float lamp = processorRef.lfoValue.load() * 0.5f + 0.5f;

    if (std::abs (lamp - lastLamp) > 0.01f)
    {
        lastLamp = lamp;
        const auto area = lampBounds.expanded (8.0f).toNearestInt()
                              .getIntersection ({ faceplateWidth, faceplateHeight });
        if (! area.isEmpty())
            repaint (toEditor (area.toFloat()));
    }

    // Follows a program change made elsewhere (the host, automation, a
    // restored state). A choice the user has just made in the selector (from
    // its list or with the arrow keys) reaches programChosen on the next
    // message; until then the processor's program is unchanged, and the
    // selection is left alone rather than undone.
    if (const int current = processorRef.getCurrentProgram(); current != followedProgram)
    {
        followedProgram = current;
        showProgram (current);
    }
}

void HalcyraEditor::resized()
{
    // A host that sets the window to the size of another step (one that
    // refused the size asked for and kept the one before) gets that step.
    for (int step : editorZoom::steps)
        if (step != zoomPercent && getWidth() == faceplateWidth * step / 100
            && getHeight() == faceplateHeight * step / 100)
        {
            applyZoom (step);
            repaint();
            break;
        }

    // Laid out in faceplate units: the controls' transforms scale them.
    const int w = faceplateWidth;
    presetBox.setBounds (w - 300, 22, 210, 28);
    prevButton.setBounds (w - 84, 22, 28, 28);
    nextButton.setBounds (w - 52, 22, 28, 28);

    for (int i = 0; i < 4; ++i)
        knobs[(size_t) i]->slider.setBounds (28 + 132 * i, 112, 120, 134);
    for (int i = 4; i < 8; ++i)
        knobs[(size_t) i]->slider.setBounds (28 + 132 * (i - 4), 272, 120, 134);

    lampBounds = { 600.0f, 110.0f, 16.0f, 16.0f };

    for (int j = 0; j < 4; ++j)
        choices[(size_t) j]->box.setBounds (598, 166 + 56 * j, 144, 28);
}

void HalcyraEditor::paint (juce::Graphics& g)
{
    // Drawn in faceplate units; at any other size than 100 % the context
    // scales every path, edge and glyph as vectors.
    if (zoomPercent != editorZoom::standard)
        g.addTransform (zoomTransform());
    const auto w = (float) faceplateWidth;
    const auto h = (float) faceplateHeight;

    // Georgia Bold Italic where the system has it, else the nearest serif bold
    // italic it has (DejaVu Serif on Debian); see titleFace::choose.
    const auto titleFont = titleFace::fontOptions (32.0f);
    const juce::FontOptions labelFont (11.0f, juce::Font::bold);
    const juce::FontOptions captionFont (12.0f, juce::Font::bold);

    g.setGradientFill (juce::ColourGradient (colours::panelTop, 0.0f, 0.0f,
                                             colours::panelBottom, 0.0f, h, false));
    g.fillAll();

    // Header strip, its rule, title and model line.
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 74.0f));
    g.setColour (colours::brass.withAlpha (0.6f));
    g.drawLine (0.0f, 74.0f, w, 74.0f, 1.5f);

    g.setColour (colours::cream);
    g.setFont (titleFont);
    g.drawText ("Halcyra", juce::Rectangle<float> (24.0f, 10.0f, 340.0f, 38.0f),
                juce::Justification::centredLeft, true);

    g.setColour (colours::brass);
    g.setFont (labelFont);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("STEREO PHASE SHIFTER  \xc2\xb7  MODEL HX-40")),
                juce::Rectangle<float> (26.0f, 46.0f, 360.0f, 16.0f),
                juce::Justification::centredLeft, true);

    const auto p = presetBox.getBounds().toFloat();
    g.setColour (colours::dimText);
    g.drawText ("PRESET", juce::Rectangle<float> (p.getX() - 70.0f, p.getY(), 60.0f, p.getHeight()),
                juce::Justification::centredRight, true);

    // Captions in the gap above each knob.
    g.setColour (colours::cream.withAlpha (0.9f));
    g.setFont (captionFont);
    for (auto* knob : knobs)
    {
        const auto s = knob->slider.getBounds().toFloat();
        g.drawText (knob->caption, juce::Rectangle<float> (s.getX(), s.getY() - 18.0f, s.getWidth(), 16.0f),
                    juce::Justification::centred, true);
    }

    // LFO panel around the lamp and the four choice boxes.
    const juce::Rectangle<float> panel (580.0f, 92.0f, 180.0f, 306.0f);
    g.setColour (juce::Colours::black.withAlpha (0.2f));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (colours::brass.withAlpha (0.35f));
    g.drawRoundedRectangle (panel, 8.0f, 1.0f);

    g.setColour (colours::dimText);
    g.setFont (labelFont);
    for (auto* choice : choices)
    {
        const auto b = choice->box.getBounds().toFloat();
        g.drawText (choice->caption, juce::Rectangle<float> (b.getX(), b.getY() - 16.0f, b.getWidth(), 14.0f),
                    juce::Justification::centredLeft, true);
    }

    const auto& lamp = lampBounds;
    g.drawText ("LFO",
                juce::Rectangle<float> ((float) ((int) (lamp.getRight()) + 8), (float) (int) lamp.getY(),
                                        40.0f, (float) (int) lamp.getHeight()),
                juce::Justification::centredLeft, true);

    // The lamp: a quarter of amber's brightness when the sweep is at its low
    // end, full amber with a 35 % halo at the top.
    const auto lampColour = colours::amber.withMultipliedBrightness (0.25f + 0.75f * lastLamp);
    g.setColour (lampColour.withAlpha (juce::jlimit (0.0f, 1.0f, 0.35f * lastLamp)));
    g.fillEllipse (juce::Rectangle<float> (lamp.getX() - 5.0f, lamp.getY() - 5.0f,
                                           std::max (0.0f, lamp.getWidth() + 10.0f),
                                           std::max (0.0f, lamp.getHeight() + 10.0f)));
    g.setColour (lampColour);
    g.fillEllipse (lamp);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (lamp, 1.0f);
}

void HalcyraEditor::paintOverChildren (juce::Graphics& g)
{
    if (zoomPercent != editorZoom::standard)
        g.addTransform (zoomTransform());
    focus.paint (g);
}
