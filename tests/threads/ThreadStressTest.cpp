// The processor's three kinds of caller at once, as a host drives them: an
// audio thread processing (and bypassing) blocks, the message thread saving
// and restoring states, switching programs and opening and closing the editor,
// and a third thread automating parameters. Run plain, it checks that nothing
// breaks or stalls; built with ThreadSanitizer (scripts/thread-tests.sh), that
// no two of them touch the same memory without ordering.
#include "../editor/EditorTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using namespace editortest;

namespace
{
using Clock = std::chrono::steady_clock;

// How long the three threads run together. Long enough for each to interleave
// with the others thousands of times, short enough for every test run.
constexpr auto runTime = std::chrono::milliseconds (2500);
constexpr int blockSize = 256;

struct AudioThreadResult
{
    int blocks = 0;
    float largest = 0.0f;
    bool finite = true;
};

// Noise through the processor until told to stop; every seventh stretch of
// blocks is bypassed, as a host's bypass switch would be.
AudioThreadResult runAudio (HalcyraProcessor& processor, const std::atomic<bool>& running)
{
    AudioThreadResult result;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);
    while (running.load())
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        if ((result.blocks / 40) % 7 == 6)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
        {
            const auto range = buffer.findMinMax (c, 0, blockSize);
            result.finite = result.finite && std::isfinite (range.getStart()) && std::isfinite (range.getEnd());
            result.largest = std::max ({ result.largest, std::abs (range.getStart()), std::abs (range.getEnd()) });
        }
        ++result.blocks;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return result;
}

// Random values on random parameters, each inside a gesture, as a host's
// automation lane or a control surface sends them.
int runAutomation (HalcyraProcessor& processor, const std::atomic<bool>& running)
{
    const auto& params = processor.getParameters();
    juce::Random random (11);
    int changes = 0;
    while (running.load())
    {
        auto* p = params[random.nextInt (params.size())];
        p->beginChangeGesture();
        p->setValueNotifyingHost (random.nextFloat());
        p->endChangeGesture();
        ++changes;
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    return changes;
}
} // namespace

TEST (ThreadStress, AudioMessageAndAutomationThreadsTogether)
{
    HalcyraProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);

    // A state saved before the threads start, restored over and over.
    juce::MemoryBlock saved;
    processor.setCurrentProgram (6);
    processor.getStateInformation (saved);

    std::atomic<bool> running { true };
    AudioThreadResult audioResult;
    int automationChanges = 0;
    std::thread audio ([&] { audioResult = runAudio (processor, running); });
    std::thread automation ([&] { automationChanges = runAutomation (processor, running); });

    // The message thread: this one.
    int rounds = 0, editorsOpened = 0;
    bool everyStateRestores = true;
    const auto end = Clock::now() + runTime;
    std::unique_ptr<HalcyraEditor> editor;
    while (Clock::now() < end)
    {
        switch (rounds % 5)
        {
            case 0:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                HalcyraProcessor other;
                other.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                juce::MemoryBlock again;
                other.getStateInformation (again);
                everyStateRestores = everyStateRestores && again.getSize() > 9
                                     && other.getCurrentProgram() == processor.getCurrentProgram();
                break;
            }
            case 1: processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); break;
            case 2: processor.setCurrentProgram (rounds % processor.getNumPrograms()); break;
            case 3:
                if (editor == nullptr)
                {
                    editor = std::make_unique<HalcyraEditor> (processor);
                    editor->setVisible (true);
                    ++editorsOpened;
                }
                else
                {
                    editor.reset();
                }
                break;
            default:
                if (editor != nullptr)
                    tick (*editor); // the lamp and the program selector follow the processor
                break;
        }
        pumpMessages (1); // attachments' async updates, the tree's timer
        ++rounds;
    }
    editor.reset();

    running.store (false);
    audio.join();
    automation.join();
    pumpMessages (5);

    std::cout << audioResult.blocks << " blocks (largest sample " << audioResult.largest << "), "
              << automationChanges << " automated changes, " << rounds << " message-thread rounds, "
              << editorsOpened << " editors opened\n";
    EXPECT_TRUE (everyStateRestores);
    EXPECT_TRUE (audioResult.finite);
    EXPECT_LT (audioResult.largest, 8.0f); // noise at 0.25 through at most +6 dB and resonance
    // Each thread made progress alongside the others: nothing stalled behind a lock.
    EXPECT_GT (audioResult.blocks, 500);
    EXPECT_GT (automationChanges, 500);
    EXPECT_GT (rounds, 200);
    EXPECT_GT (editorsOpened, 10);
}
