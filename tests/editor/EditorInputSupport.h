#pragma once

#include "EditorTestSupport.h"

#include <string>
#include <vector>

namespace editortest
{
// Runs the message loop until `done` holds, for at most a second: for what
// the framework delivers as a message (a box's change, a button's click),
// however slow a loaded machine is to get there.
template <typename Condition>
bool pumpUntil (Condition done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// A window without a window system. The editor sits in a frame component, as
// in a host's or the app's window, and the frame is put on the desktop with a
// stand-in peer that reports itself shown and focused. The framework's own
// focus, key and accessibility code then runs as in a real window, headless:
// keys go in through ComponentPeer::handleKeyPress, Tab included.
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        setBounds (content.getLocalBounds());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~HeadlessWindow() override
    {
        removeFromDesktop();
    }

    // The window gains the focus, as when the user clicks into it.
    void activate()
    {
        getPeer()->handleFocusGain();
        pumpMessages (5);
    }

    bool press (int keyCode, juce::ModifierKeys mods = {})
    {
        const bool used = getPeer()->handleKeyPress (juce::KeyPress (keyCode, mods, 0));
        return used;
    }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override
    {
        return new StandInPeer (*this, styleFlags);
    }

private:
    struct StandInPeer final : juce::ComponentPeer
    {
        StandInPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags) {}

        void* getNativeHandle() const override { return (void*) this; }
        void setVisible (bool) override {}
        void setTitle (const juce::String&) override {}
        void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
        juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
        void setMinimised (bool) override {}
        bool isMinimised() const override { return false; }
        bool isShowing() const override { return true; }
        void setFullScreen (bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon (const juce::Image&) override {}
        bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
        OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize { juce::BorderSize<int>() }; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop (bool) override { return true; }
        void toFront (bool) override {}
        void toBehind (juce::ComponentPeer*) override {}
        bool isFocused() const override { return true; }
        void grabFocus() override {}
        void repaint (const juce::Rectangle<int>&) override {}
        void performAnyPendingRepaintsNow() override {}
        void setAlpha (float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
        void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

        juce::Rectangle<int> bounds;
    };
};

// An editor open in a window that has the keyboard focus.
struct OpenEditor
{
    OpenEditor() : editor (processor), window (editor) { window.activate(); }

    // Moves the focus as Tab or an assistive tool would, and lets the
    // framework's focus notifications arrive.
    void focus (juce::Component& c)
    {
        c.grabKeyboardFocus();
        pumpMessages (5);
    }

    HalcyraProcessor processor;
    HalcyraEditor editor;
    HeadlessWindow window;
};

// What the host hears from the processor: gestures and value changes, in order.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ Kind::change, index, value });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::begin, index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::end, index, 0.0f });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    enum class Kind { begin, change, end };
    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    // "b c e" for begin, change, end: the sequence the host saw.
    std::string pattern() const
    {
        std::string s;
        for (const auto& e : events)
            s += std::string (s.empty() ? "" : " ") + (e.kind == Kind::begin ? "b" : e.kind == Kind::change ? "c" : "e");
        return s;
    }

    void clear() { events.clear(); }

    juce::AudioProcessor& processor;
    std::vector<Event> events;
};

inline int indexOf (HalcyraProcessor& p, const juce::String& id)
{
    return p.parameters.getParameter (id)->getParameterIndex();
}
} // namespace editortest
