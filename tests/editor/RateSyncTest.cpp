// Sync on the Rate knob: its menu (Off and the note values, the present one
// ticked, then the host's items for Rate), opened by a right click, Shift+F10
// or the Menu key; the value box and the screen reader's value showing the
// note value while synced (what a screen reader hears: AccessibilityTest.cpp);
// note values typed into the box syncing to them, rates typed turning Sync off.

#include "EditorInputSupport.h"

using namespace editortest;

namespace
{
int syncOf (HalcyraProcessor& p) { return juce::roundToInt (p.parameters.getRawParameterValue (ids::sync)->load()); }
float rateOf (HalcyraProcessor& p) { return p.parameters.getRawParameterValue (ids::rate)->load(); }

juce::Label& valueBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    ADD_FAILURE() << "no value box";
    static juce::Label none;
    return none;
}

struct MenuItem
{
    juce::String text;
    bool ticked, separator, header;
    std::function<void()> action;
};

std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.text, i.isTicked, i.isSeparator, i.isSectionHeader, i.action });
    }
    return items;
}

// A host that offers its own menu for a parameter, as a VST3 or CLAP host may.
struct HostMenus final : juce::AudioProcessorEditorHostContext
{
    struct Menu final : juce::HostProvidedContextMenu
    {
        juce::String name;
        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            juce::PopupMenu m;
            m.addItem (1, "Show automation for " + name);
            m.addItem (2, "MIDI learn " + name);
            return m;
        }
        void showNativeMenu (juce::Point<int>) const override {}
    };

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
    {
        asked.push_back (p);
        auto m = std::make_unique<Menu>();
        m->name = p != nullptr ? p->getName (64) : "nothing";
        return m;
    }

    mutable std::vector<const juce::AudioProcessorParameter*> asked;
};
} // namespace

// "Sync" over Off and the note values, the present one ticked; choosing one
// is one gesture on Sync, and the value box follows. A host's items for Rate
// come after them.
TEST (RateSync, MenuListsTheChoicesAndTheHostsItems)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);
    auto& rate = knobAt (editor, 0);
    const auto names = sweepSync::choiceNames();

    auto items = itemsOf (editor.createRateMenu());
    ASSERT_EQ (items.size(), (size_t) names.size() + 1);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Sync");
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ (items[(size_t) i + 1].text, names[i]);
        EXPECT_EQ (items[(size_t) i + 1].ticked, i == 0) << names[i];
    }

    const int triplet = names.indexOf ("1/8 T");
    {
        HostLog log (processor);
        items[(size_t) triplet + 1].action();
        EXPECT_EQ (log.pattern(), "b c e");
        EXPECT_EQ (log.events[1].index, indexOf (processor, ids::sync));
    }
    EXPECT_EQ (syncOf (processor), triplet);
    EXPECT_EQ (valueBoxOf (rate).getText(), "1/8 T");
    items = itemsOf (editor.createRateMenu());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (items[(size_t) i + 1].ticked, i == triplet) << names[i];

    items[1].action(); // Off
    EXPECT_EQ (syncOf (processor), 0);
    EXPECT_EQ (valueBoxOf (rate).getText(), "0.55 Hz");

    HostMenus host;
    editor.setHostContext (&host);
    items = itemsOf (editor.createRateMenu());
    editor.setHostContext (nullptr);
    ASSERT_EQ (items.size(), (size_t) names.size() + 4);
    EXPECT_TRUE (items[(size_t) names.size() + 1].separator);
    EXPECT_EQ (items[(size_t) names.size() + 2].text, "Show automation for Rate");
    EXPECT_EQ (items[(size_t) names.size() + 3].text, "MIDI learn Rate");
    ASSERT_EQ (host.asked.size(), 1u);
    EXPECT_EQ (host.asked[0], processor.parameters.getParameter (ids::rate));
}

// A right click on the Rate knob, Shift+F10 and the Menu key on it while
// focused, open its menu, and the right click turns nothing; the other
// knobs have no such menu.
TEST (RateSync, RightClickAndKeysOpenTheMenu)
{
    OpenEditor open;
    auto& rate = dynamic_cast<KnobSlider&> (knobAt (open.editor, 0));
    auto& depth = dynamic_cast<KnobSlider&> (knobAt (open.editor, 1));
    ASSERT_TRUE (rate.onContextMenu != nullptr);
    EXPECT_TRUE (depth.onContextMenu == nullptr);

    // (A menu cannot be shown in this headless window: the keys and the
    // click are seen through a recorder in the knob's place.)
    int opened = 0;
    rate.onContextMenu = [&] (juce::Point<int>) { ++opened; };
    open.focus (rate);
    EXPECT_TRUE (open.window.press (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (opened, 1);
    EXPECT_TRUE (open.window.press ((0xff67 & 0xff) | 0x10000000));
    EXPECT_EQ (opened, 2);
    EXPECT_FALSE (open.window.press (juce::KeyPress::F10Key)) << "F10 alone";
    EXPECT_EQ (opened, 2);

    const float before = rateOf (open.processor);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent right (source, { 60.0f, 40.0f }, juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &rate, &rate, now, { 60.0f, 40.0f }, now, 1, false);
    rate.mouseDown (right);
    rate.mouseDrag (right.withNewPosition (juce::Point<float> (60.0f, 0.0f)));
    rate.mouseUp (right.withNewPosition (juce::Point<float> (60.0f, 0.0f)));
    EXPECT_EQ (opened, 3);
    EXPECT_EQ (rateOf (open.processor), before) << "the right click turned the knob";

    // Another knob takes the menu key as a plain slider (nothing), so it
    // reaches no menu of the Rate knob's.
    open.focus (depth);
    open.window.press ((0xff67 & 0xff) | 0x10000000);
    EXPECT_EQ (opened, 3);
}

// Text typed into Rate's value box: a note value syncs to it and leaves the
// rate; a rate turns Sync off and sets it; "Off" turns Sync off alone.
TEST (RateSync, TypedNoteValuesSyncAndTypedRatesTurnItOff)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    HeadlessWindow window (editor);
    auto& rate = knobAt (editor, 0);
    const auto names = sweepSync::choiceNames();

    struct Case
    {
        const char* typed;
        const char* sync;    // the choice in force after it
        float rate;          // Rate after it (Hz); 0: as it was
        const char* shown;   // the value box after it
    };
    const Case cases[] = {
        { "1/8 T", "1/8 T", 0.0f, "1/8 T" },
        { "1/4d", "1/4 D", 0.0f, "1/4 D" },
        { "2 bars", "2 bars", 0.0f, "2 bars" },
        { "3.7 Hz", "Off", 3.7f, "3.7 Hz" },
        { "1/16", "1/16", 0.0f, "1/16" },
        { "0.8", "Off", 0.8f, "0.80 Hz" },
        { "1 bar", "1 bar", 0.0f, "1 bar" },
        { "off", "Off", 0.0f, "0.80 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const float before = rateOf (processor);
        valueBoxOf (rate).setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (syncOf (processor), names.indexOf (c.sync));
        if (c.rate > 0.0f)
            EXPECT_NEAR (rateOf (processor), c.rate, 1.0e-5f);
        else
            EXPECT_EQ (rateOf (processor), before);
        EXPECT_EQ (valueBoxOf (rate).getText(), c.shown);
    }
}
