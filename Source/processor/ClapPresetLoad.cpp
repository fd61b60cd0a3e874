// The processor's side of the CLAP preset-load extension: a CLAP host loads
// a factory program by the load key the preset-discovery provider lists
// (ClapPresets.cpp: location kind "plugin", no location, the program's index
// in decimal), and is told when the user chooses a program in the editor.
// Compiled with the shared code of every format so that the processor's
// virtual functions are defined wherever it is built; outside a CLAP build
// (HAS_CLAP_JUCE_EXTENSIONS unset, as in the tools) only the editor's report
// remains, and it does nothing. Message thread.

#include "PluginProcessor.h"

#if HAS_CLAP_JUCE_EXTENSIONS
 #include <clap/factory/preset-discovery.h>

bool HalcyraProcessor::presetLoadFromLocation (uint32_t locationKind, const char* location,
                                               const char* loadKey) noexcept
{
    // The key is the index exactly as the provider writes it: "3", not "03".
    int index = -1;
    for (int i = 0; i < getNumPrograms() && loadKey != nullptr; ++i)
        if (juce::String (i) == loadKey)
            index = i;

    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || index < 0)
    {
        reportPresetLoadError (locationKind, location, loadKey, 0, "Halcyra has no such factory program");
        return false;
    }
    setCurrentProgram (index);
    return true;
}

void HalcyraProcessor::reportProgramChosen (int index)
{
    // The load key the preset-discovery provider lists for the program.
    reportPresetLoaded (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, juce::String (index).toRawUTF8());
}
#else
void HalcyraProcessor::reportProgramChosen (int) {}
#endif
