#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>

// The processor's parameter tree and the editor need the framework's message
// manager; it runs on the test thread, with no window system required.
// The user's own settings (the editor's remembered size) are neither read
// nor written: XDG_CONFIG_HOME points into a folder of this run's own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto config = juce::File::createTempFile ("halcyra-test-config");
    config.createDirectory();
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    config.deleteRecursively();
    return result;
}
