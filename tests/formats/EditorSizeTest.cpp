// The editor's size as the built VST3 and LV2 report it to a host (JUCE's own
// hosting, in the test host program), on a virtual X display: the user's
// zoom, remembered in the settings file, times the host's scale (VST3's
// content scale factor, LV2's ui:scaleFactor).

#include "FormatTestUtils.h"

#include <cstdlib>

namespace
{
// A private Xvfb display for the host program's windows, ended with the test.
struct VirtualDisplay
{
    VirtualDisplay()
    {
        for (int n = 191; n < 240 && name.isEmpty(); ++n)
            if (! juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists()
                && ! juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists())
                name = ":" + juce::String (n);
        // -noreset: the server keeps the atoms below when their client leaves.
        if (name.isEmpty() || ! server.start (juce::StringArray { "Xvfb", name, "-screen", "0", "3200x2000x24",
                                                                  "-nolisten", "tcp", "-noreset" }, 0))
            return;
        for (int i = 0; i < 100 && ! juce::File ("/tmp/.X11-unix/X" + name.substring (1)).exists(); ++i)
            juce::Thread::sleep (100);
        ready = juce::File ("/tmp/.X11-unix/X" + name.substring (1)).exists();

        // With no window manager nobody has named the window-manager atoms
        // that the framework only looks up (WM_PROTOCOLS first), and a window
        // made with a missing one fails with BadAtom: name them, as a desktop
        // session has.
        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_SKIP_TASKBAR" })
            ready = ready && formats::run ({ "xprop", "-display", name, "-root", "-f", "HALCYRA_ATOM", "32a",
                                             "-set", "HALCYRA_ATOM", atom }, true, 10000).exitCode == 0;
    }
    ~VirtualDisplay() { server.kill(); }

    juce::String name;
    juce::ChildProcess server;
    bool ready = false;
};
} // namespace

TEST (EditorSize, HostScaleTimesTheUsersZoomThroughBothFormats)
{
    VirtualDisplay display;
    ASSERT_TRUE (display.ready) << "Xvfb or xprop did not run (scripts/setup.sh installs xvfb and x11-utils)";
    formats::ScratchDir scratch;
    const juce::String previousDisplay = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    const juce::String previousConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : "";
    setenv ("DISPLAY", display.name.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", scratch.dir.getFullPathName().toRawUTF8(), 1);
    const auto settings = scratch.getChildFile ("Halcyra/editor.settings");
    settings.getParentDirectory().createDirectory();

    for (const auto& [format, bundle] : { std::pair<const char*, juce::String> { "VST3", formats::vst3Bundle },
                                          std::pair<const char*, juce::String> { "LV2", formats::lv2Bundle } })
        for (int zoom : { 100, 150 })
        {
            SCOPED_TRACE (std::string (format) + " at " + std::to_string (zoom) + " %");
            settings.replaceWithText ("zoom=" + juce::String (zoom) + "\n");
            const auto result = formats::run ({ formats::probe, "editor", bundle, "--scale", "2" }, true);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            const auto sizes = formats::rows (result.output, "editor");
            ASSERT_EQ (sizes.size(), 2u) << result.output;
            for (const auto& row : sizes)
            {
                const int scale = row[1].getIntValue();
                EXPECT_EQ (row[2].getIntValue(), 780 * zoom / 100 * scale) << "width at host scale " << scale;
                EXPECT_EQ (row[3].getIntValue(), 420 * zoom / 100 * scale) << "height at host scale " << scale;
            }
        }

    setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
}
