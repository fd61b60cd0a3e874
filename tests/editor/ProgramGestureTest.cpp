// A program the user chooses in the editor reaches the host as one gesture
// over the twelve parameters (and Sync, when it is on: the program turns it
// off), and a CLAP host hears which factory program is loaded; whichever way
// it is chosen (the list, the previous and next buttons).
#include "EditorInputSupport.h"

#include <functional>
#include <string>

#if HAS_CLAP_JUCE_EXTENSIONS
// The bridge's wrapper, a friend of the capabilities base, sets the callbacks
// through which the processor reaches a CLAP host. This program has no CLAP
// wrapper; its stand-in sets the one for a loaded preset to a recorder.
class ClapJuceWrapper
{
public:
    using Loaded = std::function<void (uint32_t, const char*, const char*)>;
    static void onPresetLoaded (clap_juce_extensions::clap_juce_audio_processor_capabilities& c, Loaded f)
    {
        c.onPresetLoaded = std::move (f);
    }
};
#endif

using namespace editortest;

namespace
{
// What the host hears, in order: "begin N", "value N", "end N" (N the
// parameter's index).
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { heard.push_back ("value " + std::to_string (i)); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { heard.push_back ("begin " + std::to_string (i)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { heard.push_back ("end " + std::to_string (i)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::string> heard;
};

TEST (ProgramGesture, AChosenProgramIsOneGestureOverEveryParameter)
{
    struct Case
    {
        const char* how;
        std::function<void (HalcyraEditor&)> choose;
        int program;
    };
    const Case cases[] = {
        { "the list", [] (HalcyraEditor& e) { presetBoxOf (e).setSelectedId (5, juce::sendNotificationSync); }, 4 },
        { "next", [] (HalcyraEditor& e) { buttonAt (e, nextButtonIndex).triggerClick(); }, 1 },
        { "previous", [] (HalcyraEditor& e) { buttonAt (e, prevButtonIndex).triggerClick(); }, 9 },
    };
    for (const bool syncOn : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.how) + (syncOn ? ", Sync on" : ""));
        HalcyraProcessor processor;
        if (syncOn)
            if (auto* sync = processor.parameters.getParameter (ids::sync))
                sync->setValueNotifyingHost (sync->convertTo0to1 (5.0f));
        HalcyraEditor editor (processor);
        HostRecorder host;
        processor.addListener (&host);
        std::vector<std::string> loaded;
#if HAS_CLAP_JUCE_EXTENSIONS
        ClapJuceWrapper::onPresetLoaded (processor, [&] (uint32_t kind, const char* location, const char* key)
        {
            loaded.push_back (std::to_string (kind) + (location == nullptr ? " -" : " ?") + " " + key);
        });
#endif

        c.choose (editor);
        ASSERT_TRUE (pumpUntil ([&] { return processor.getCurrentProgram() == c.program; }));
        processor.removeListener (&host);

        // Every parameter in layout order; Sync (the last) only when on.
        const int n = processor.getParameters().size() - (syncOn ? 0 : 1);
        EXPECT_EQ (processor.syncChoice(), 0);
        ASSERT_EQ (host.heard.size(), static_cast<size_t> (3 * n));
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (host.heard[static_cast<size_t> (i)], "begin " + std::to_string (i));
            EXPECT_EQ (host.heard[static_cast<size_t> (n + i)], "value " + std::to_string (i));
            EXPECT_EQ (host.heard[static_cast<size_t> (2 * n + i)], "end " + std::to_string (i));
        }
#if HAS_CLAP_JUCE_EXTENSIONS
        // Location kind "plugin" (1), no location, the program's load key.
        EXPECT_EQ (loaded, std::vector<std::string> ({ "1 - " + std::to_string (c.program) }));
#endif
    }
}

// A host's own program change stays as it was: no gesture of the plug-in's,
// and no preset report (the host knows what it loaded).
TEST (ProgramGesture, AHostsProgramChangeOpensNoGesture)
{
    HalcyraProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    processor.setCurrentProgram (3);
    processor.removeListener (&host);
    // Every parameter but Sync, which is off and stays so.
    ASSERT_EQ (host.heard.size(), static_cast<size_t> (processor.getParameters().size() - 1));
    for (const auto& heard : host.heard)
        EXPECT_EQ (heard.rfind ("value ", 0), 0u) << heard;
}
} // namespace
