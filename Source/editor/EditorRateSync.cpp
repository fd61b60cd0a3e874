/*
 * Lays Sync over the Rate knob by swapping the knob's two text functions and adding a context
 * menu. Text going out shows the note value or the rate, depending on the present choice; text
 * coming in and menu picks both end in choose(), which changes Sync through the link. The
 * constructor keeps the knob's earlier functions, which still handle plain rates, and the
 * destructor puts them back.
 */
#include "EditorRateSync.h"

#include "processor/SweepSync.h"

RateSync::RateSync (juce::AudioProcessorEditor& e, juce::RangedAudioParameter& r, juce::RangedAudioParameter& s,
                    KnobSlider& k)
    : editor (e), rate (r), sync (s), knob (k),
      rateFromText (k.valueFromTextFunction), rateText (k.textFromValueFunction),
      link (s, [this] (float v) { showSync (v); })
{
    knob.textFromValueFunction = [this] (double value)
    {
        const int c = choice();
        return c != sweepSync::off ? sweepSync::choiceText (c) : rateText (value);
    };
    // The box's text is read here: a note value (or "Off") is a choice of
    // Sync, and the rate stays as it is; anything else is read as a rate, as
    // ever, and turns Sync off.
    knob.valueFromTextFunction = [this] (const juce::String& text)
    {
        const int typed = sweepSync::choiceForText (text);
        if (typed >= sweepSync::off)
        {
            choose (typed);
            // Handing back the present value leaves the rate where it was.
            return knob.getValue();
        }
        choose (sweepSync::off);
        return rateFromText (text);
    };
    knob.onContextMenu = [this] (juce::Point<int> screenPosition) { showMenu (screenPosition); };
    // Comes after the functions are installed, so that the first text shown already goes through
    // them.
    link.sendInitialUpdate();
}

RateSync::~RateSync()
{
    // These callbacks capture this object, so none may stay on the knob after it.
    knob.onContextMenu = nullptr;
    knob.valueFromTextFunction = rateFromText;
    knob.textFromValueFunction = rateText;
}

int RateSync::choice() const noexcept
{
    // Rounded, since the conversion works in floats: 2.9999 must give 3, where a cast would give
    // 2.
    return juce::roundToInt (sync.convertFrom0to1 (sync.getValue()));
}

void RateSync::showSync (float)
{
    // The knob's own value has not moved, so its text must be refreshed explicitly.
    knob.updateText();
}

void RateSync::choose (int index)
{
    // Typing a rate while Sync is already off thus sends no gesture.
    if (index == choice())
        return;
    link.setValueAsCompleteGesture (static_cast<float> (index));
    knob.updateText();
}

juce::PopupMenu RateSync::createMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Sync");
    const int present = choice();
    for (int i = 0; i < sweepSync::numChoices; ++i)
    {
        juce::PopupMenu::Item item (sweepSync::choiceText (i));
        // Ids start at 1 because a popup menu reserves 0 for being dismissed.
        item.setID (i + 1);
        item.setTicked (i == present);
        item.setAction ([safe = juce::Component::SafePointer<juce::Component> (&knob), this, i]
        {
            if (safe != nullptr)
                choose (i);
        });
        menu.addItem (std::move (item));
    }

    // The host's own items for Rate (automation, MIDI learn, ...).
    if (auto* host = editor.getHostContext())
        if (auto hostMenu = host->getContextMenuForParameter (&rate))
        {
            const auto items = hostMenu->getEquivalentPopupMenu();
            if (items.getNumItems() > 0)
            {
                menu.addSeparator();
                for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
                    menu.addItem (it.getItem());
            }
        }
    return menu;
}

void RateSync::showMenu (juce::Point<int> screenPosition)
{
    createMenu().showMenuAsync (juce::PopupMenu::Options()
                                    .withTargetComponent (&knob)
                                    .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }));
}
