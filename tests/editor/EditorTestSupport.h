#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace juce::detail
{
// The framework's own message pump (juce_Messaging_linux.cpp). The plug-in is
// built without modal loops, so MessageManager::runDispatchLoopUntil is not
// there; this is the call it makes.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace editortest
{
// Runs the message loop on this (the message) thread for about `ms` milliseconds:
// timers fire, asynchronous updates and posted clicks are delivered.
inline void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// The editor's timer is a private base. A C-style cast may name an
// inaccessible base class, which lets a test tick the timer by hand and ask
// for its state without any test hook in the editor.
inline juce::Timer& timerOf (HalcyraEditor& editor)
{
    return (juce::Timer&) editor;
}

inline void tick (HalcyraEditor& editor)
{
    timerOf (editor).timerCallback();
}

// A processor that records every program index the editor asks for.
struct CountingProcessor : HalcyraProcessor
{
    void setCurrentProgram (int index) override
    {
        requested.push_back (index);
        HalcyraProcessor::setCurrentProgram (index);
    }

    std::vector<int> requested;
};

// Installed as a component's cached image, it sees every area the component
// (or a child, through it) asks to have repainted, and stops the request there.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    void clear()
    {
        areas.clear();
        wholeRepaints = 0;
    }

    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;
};

inline juce::AudioParameterFloat& floatParam (HalcyraProcessor& p, const juce::String& id)
{
    return *dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter (id));
}

inline juce::AudioParameterChoice& choiceParam (HalcyraProcessor& p, const juce::String& id)
{
    return *dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (id));
}

// Children in the order the editor adds them.
constexpr int numKnobs = 8, numChoices = 4;
constexpr int presetBoxIndex = 12, prevButtonIndex = 13, nextButtonIndex = 14, numChildren = 15;

inline juce::Slider& knobAt (HalcyraEditor& e, int i)
{
    return *dynamic_cast<juce::Slider*> (e.getChildComponent (i));
}

inline juce::ComboBox& choiceAt (HalcyraEditor& e, int j)
{
    return *dynamic_cast<juce::ComboBox*> (e.getChildComponent (numKnobs + j));
}

inline juce::ComboBox& presetBoxOf (HalcyraEditor& e)
{
    return *dynamic_cast<juce::ComboBox*> (e.getChildComponent (presetBoxIndex));
}

inline juce::Button& buttonAt (HalcyraEditor& e, int index)
{
    return *dynamic_cast<juce::Button*> (e.getChildComponent (index));
}

// Plain RGB triple in 0 ... 255 for pixel arithmetic.
struct Rgb
{
    double r, g, b;
};

inline Rgb rgbOf (juce::Colour c)
{
    return { (double) c.getRed(), (double) c.getGreen(), (double) c.getBlue() };
}

inline Rgb rgbOf (juce::uint32 argb)
{
    return rgbOf (juce::Colour (argb));
}

inline Rgb mix (Rgb under, Rgb over, double alpha)
{
    return { under.r + (over.r - under.r) * alpha,
             under.g + (over.g - under.g) * alpha,
             under.b + (over.b - under.b) * alpha };
}

inline Rgb scaled (Rgb c, double k)
{
    return { c.r * k, c.g * k, c.b * k };
}

inline double maxChannelError (Rgb a, Rgb b)
{
    return std::max ({ std::abs (a.r - b.r), std::abs (a.g - b.g), std::abs (a.b - b.b) });
}

inline std::string describe (Rgb c)
{
    return "(" + std::to_string ((int) std::lround (c.r)) + ", " + std::to_string ((int) std::lround (c.g))
         + ", " + std::to_string ((int) std::lround (c.b)) + ")";
}

inline Rgb pixel (const juce::Image& image, int x, int y)
{
    return rgbOf (image.getPixelAt (x, y));
}

#define EXPECT_PIXEL_NEAR(image, x, y, expected, tolerance)                                        \
    do                                                                                             \
    {                                                                                              \
        const auto got_ = ::editortest::pixel ((image), (x), (y));                                 \
        const auto want_ = (expected);                                                             \
        EXPECT_LE (::editortest::maxChannelError (got_, want_), (tolerance))                       \
            << "pixel (" << (x) << ", " << (y) << ") is " << ::editortest::describe (got_)         \
            << ", expected " << ::editortest::describe (want_);                                    \
    } while (false)

} // namespace editortest
