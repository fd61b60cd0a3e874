// A host automating the plug-in on its audio thread while the editor is open:
// the editor must cost that thread no lock and no system call. The framework's
// own attachment posted every change to the message thread, which takes the
// message queue's lock and writes to a pipe, on the thread that made the
// change. This program stands in for the C library's pthread_mutex_lock,
// pthread_mutex_trylock and write (its own definitions come first for the code
// linked into it) and counts the calls made on the automating thread.
#include "../editor/EditorTestSupport.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace editortest;

namespace
{
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using LockFunction = int (*) (pthread_mutex_t*);
using WriteFunction = ssize_t (*) (int, const void*, size_t);
const LockFunction nextLock = next<LockFunction> ("pthread_mutex_lock");
const LockFunction nextTryLock = next<LockFunction> ("pthread_mutex_trylock");
const WriteFunction nextWrite = next<WriteFunction> ("write");

thread_local bool counting = false;
std::atomic<long> locks { 0 }, writes { 0 };
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (counting)
        locks.fetch_add (1, std::memory_order_relaxed);
    return nextLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (counting)
        locks.fetch_add (1, std::memory_order_relaxed);
    return nextTryLock (mutex);
}

extern "C" ssize_t write (int fd, const void* data, size_t size)
{
    if (counting)
        writes.fetch_add (1, std::memory_order_relaxed);
    return nextWrite (fd, data, size);
}

namespace
{
struct Calls
{
    long locks, writes;
};

// How a host's audio thread applies its automation: storing the value alone
// (the LV2, whose listeners hear of it later) or also calling the
// parameter's listeners there (the VST3 and the CLAP wrappers).
enum class Host { storesValue, notifiesListeners };

// 200 blocks on another thread, each after a new Feedback value; the calls
// made there, counted from the first block on.
Calls automate (HalcyraProcessor& processor, Host host)
{
    // The parameter as a wrapper sees it (setValue is public there).
    juce::AudioProcessorParameter& feedback = floatParam (processor, ids::feedback);
    Calls calls {};
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        locks = 0;
        writes = 0;
        counting = true;
        for (int b = 0; b < 200; ++b)
        {
            const float value = (b % 2 != 0) ? 0.2f : 0.8f;
            if (host == Host::storesValue)
                feedback.setValue (value);
            else
                feedback.setValueNotifyingHost (value);
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            processor.processBlock (buffer, midi);
        }
        counting = false;
        calls = { locks.load(), writes.load() };
    });
    audio.join();
    return calls;
}

TEST (EditorRealtime, AutomationOnTheAudioThreadCostsItNothingForTheEditor)
{
    ASSERT_NE (nextLock, nullptr);
    ASSERT_NE (nextWrite, nullptr);

    struct Case
    {
        Host host;
        const char* name;
    };
    for (const auto& c : { Case { Host::storesValue, "value stored" },
                           Case { Host::notifiesListeners, "listeners notified" } })
    {
        SCOPED_TRACE (c.name);
        HalcyraProcessor processor;
        processor.prepareToPlay (48000.0, 64);

        const auto closed = automate (processor, c.host);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto& halcyra = dynamic_cast<HalcyraEditor&> (*editor);
        const auto open = automate (processor, c.host);

        // The editor adds nothing to what the framework's own listener calls
        // take (none when only the value is stored), and nothing is posted.
        EXPECT_EQ (open.locks, closed.locks);
        EXPECT_EQ (open.writes, 0);
        if (c.host == Host::storesValue)
        {
            EXPECT_EQ (open.locks, 0);
        }

        // The knob still follows, at the editor's next tick (the last value
        // was 0.2 of the travel: -0.57).
        tick (halcyra);
        EXPECT_NEAR (knobAt (halcyra, 3).getValue(), -0.57, 1.0e-4);
    }
}

// The counting itself: a message posted from the counting thread is seen.
TEST (EditorRealtime, APostedMessageIsCounted)
{
    Calls calls {};
    std::thread other ([&]
    {
        locks = 0;
        writes = 0;
        counting = true;
        juce::MessageManager::callAsync ([] {});
        counting = false;
        calls = { locks.load(), writes.load() };
    });
    other.join();
    pumpMessages (20);
    EXPECT_GT (calls.locks, 0);
    EXPECT_GT (calls.writes, 0);
}
} // namespace
