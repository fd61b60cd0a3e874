#include "EditorInputSupport.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

using namespace editortest;

namespace
{
// Watches a knob while the editor closes: the knob rebuilds its value box
// when its look-and-feel changes, so the first change of its children during
// the editor's destruction marks the moment the look-and-feel is removed.
struct CloseWatcher : juce::ComponentListener
{
    CloseWatcher (HalcyraEditor& e, juce::Slider& s) : editor (e), slider (s) {}

    void componentChildrenChanged (juce::Component&) override
    {
        if (! closing || seen)
            return;
        seen = true;
        timerStoppedBefore = ! timerOf (editor).isTimerRunning();
        lookAndFeelDetached = dynamic_cast<HalcyraLookAndFeel*> (&slider.getLookAndFeel()) == nullptr;
    }

    HalcyraEditor& editor;
    juce::Slider& slider;
    bool closing = false, seen = false, timerStoppedBefore = false, lookAndFeelDetached = false;
};

// Wakes everything a closed editor could still be listening to, so that a
// listener it left behind runs: every parameter changes, on this (the message)
// thread, where a control's attachment updates its control at once, and from
// another thread, where it posts the update, which the message loop then
// delivers; and the keyboard focus moves, which the editor's focus mark hears
// through the desktop. A listener left behind runs on freed memory, which
// AddressSanitizer reports as a use after free (the sanitizer stage runs these
// tests); the values must still be the ones set.
void expectNoClosedEditorListens (HalcyraProcessor& processor)
{
    const auto& params = processor.getParameters();
    for (auto* p : params)
        p->setValueNotifyingHost (0.25f);
    std::vector<float> onThisThread;
    for (auto* p : params)
        onThisThread.push_back (p->getValue());

    std::thread other ([&params]
    {
        for (auto* p : params)
            p->setValueNotifyingHost (1.0f - p->getValue());
    });
    other.join();
    pumpMessages (60); // past the attachments' async updates

    juce::Component focusable;
    focusable.setWantsKeyboardFocus (true);
    focusable.setSize (10, 10);
    {
        HeadlessWindow window (focusable);
        focusable.grabKeyboardFocus();
        pumpMessages (10); // the desktop tells its focus listeners on the next message
        EXPECT_TRUE (focusable.hasKeyboardFocus (false));
    }
    pumpMessages (10);
    for (size_t i = 0; i < onThisThread.size(); ++i)
        EXPECT_FLOAT_EQ (params[(int) i]->getValue(), 1.0f - onThisThread[i]) << params[(int) i]->getName (64);
}

// Opens and closes the editor `rounds` times while another thread processes
// audio and automates a parameter, as a host's audio thread does.
void openAndCloseWhileProcessing (int rounds)
{
    HalcyraProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);
        auto* mix = processor.parameters.getParameter (ids::mix);
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
            processor.processBlock (buffer, midi);
            mix->setValueNotifyingHost ((float) (blocks.load() % 100) / 100.0f);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < rounds; ++round)
    {
        auto editor = std::make_unique<HalcyraEditor> (processor);
        editor->setVisible (true);
        knobAt (*editor, 0).setValue (knobAt (*editor, 0).proportionOfLengthToValue ((round % 10) / 10.0),
                                      juce::sendNotificationSync);
        if (round % 10 == 0)
            pumpMessages (40); // let the timer and the attachments' async updates run
        else
            pumpMessages (1);
        editor.reset();
    }

    running.store (false);
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    pumpMessages (5);

    // The processor outlived every editor, and no closed editor still listens
    // to its parameters: a change now reaches nobody's slider.
    auto* rate = processor.parameters.getParameter (ids::rate);
    rate->setValueNotifyingHost (0.3f);
    pumpMessages (5);
    EXPECT_FLOAT_EQ (rate->getValue(), 0.3f);

    expectNoClosedEditorListens (processor);
}

using LeakCheck = int (*)();
} // namespace

TEST (EditorLifetime, ClosingStopsTheTimerThenDetachesTheLookAndFeel)
{
    HalcyraProcessor processor;
    auto editor = std::make_unique<HalcyraEditor> (processor);
    auto& slider = knobAt (*editor, 0);
    CloseWatcher watcher (*editor, slider);
    slider.addComponentListener (&watcher);

    EXPECT_TRUE (timerOf (*editor).isTimerRunning());
    juce::WeakReference<juce::LookAndFeel> lnf (&editor->getLookAndFeel());
    ASSERT_NE (dynamic_cast<HalcyraLookAndFeel*> (lnf.get()), nullptr);

    watcher.closing = true;
    editor.reset();

    EXPECT_TRUE (watcher.seen);
    EXPECT_TRUE (watcher.timerStoppedBefore);
    EXPECT_TRUE (watcher.lookAndFeelDetached);
    EXPECT_EQ (lnf.get(), nullptr); // the look-and-feel went with its editor
}

TEST (EditorLifetime, OpenAndCloseManyTimesWhileAudioRuns)
{
    openAndCloseWhileProcessing (200);
}

// The framework's own leak detector is compiled out of release builds, so the
// check is LeakSanitizer's: this test runs the open/close loop again in a
// child process with the sanitizer's runtime preloaded (it needs no
// instrumentation), and the child asks it for a leak check after the loop.
TEST (EditorLifetime, OpenAndCloseLeavesNoLeak)
{
    // The check runs in the child alone, so that what other tests in this
    // process left behind (the system's font caches among them) is not
    // counted against the editor.
    auto check = reinterpret_cast<LeakCheck> (dlsym (RTLD_DEFAULT, "__lsan_do_recoverable_leak_check"));
    if (std::getenv ("HALCYRA_EDITOR_LEAK_CHILD") != nullptr)
    {
        ASSERT_NE (check, nullptr) << "LeakSanitizer's runtime is not loaded";

        openAndCloseWhileProcessing (60);
        EXPECT_EQ (check(), 0) << "LeakSanitizer found unreachable memory (its report is above)";
        return;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto log = juce::File::createTempFile ("leak-check.log");
    // A build with the sanitizers compiled in has the runtime already.
    const juce::String command = juce::String ("HALCYRA_EDITOR_LEAK_CHILD=1 ")
                                 + (check != nullptr ? "" : "LD_PRELOAD=liblsan.so.0 ")
                                 + "LSAN_OPTIONS=leak_check_at_exit=0 "
                                 + self.getFullPathName().quoted()
                                 + " --gtest_filter=EditorLifetime.OpenAndCloseLeavesNoLeak > "
                                 + log.getFullPathName().quoted() + " 2>&1";
    const int status = std::system (command.toRawUTF8());
    const auto output = log.loadFileAsString();
    log.deleteFile();

    EXPECT_EQ (status, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_FALSE (output.contains ("LeakSanitizer")) << output;
}
