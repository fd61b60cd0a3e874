#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// The processor's parameter tree and the editor need the framework's message
// manager; it runs on the test thread, with no window system required.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
