// The factory programs as a CLAP host's preset browser sees them: a
// preset-discovery factory with one provider, which declares the programs as
// lying inside the plug-in (no files) and lists each with its name, its load
// key (the program's index in decimal, which
// HalcyraProcessor::presetLoadFromLocation in ClapPresetLoad.cpp reads
// back), its one-line description and its voicing. The bridge hands this
// factory to the host through clapJuceExtensionCustomFactory(). Part of the
// CLAP plug-in only.

#include "engine/Engine.h"

#include <juce_core/juce_core.h>

#include <clap/clap.h>

#include <cstring>
#include <string>

namespace
{
// Serves the host in a chain of calls. The exported function at the end matches a factory id and
// returns a constant factory, which describes its single provider and creates it on request.
// Creation stores the host's indexer in the provider, init uses it to declare one location, and
// the metadata call then walks hcy::kPresets and reports each program to the host's receiver.
// Apart from that indexer pointer, everything used here is constant data, so providers share
// nothing that changes.
const clap_preset_discovery_provider_descriptor providerDescriptor {
    CLAP_VERSION_INIT, CLAP_ID ".factory-programs", "Halcyra factory programs", "Halcyra Audio"
};

struct ProgramDescription
{
    const char* name;
    const char* description;
};

// From cmake/preset-comments.txt, the LV2 presets' comments.
constexpr ProgramDescription programDescriptions[] = {
#include "ProgramDescriptions.inc"
};

// Searches by exact, case-sensitive name, so a program renamed in kPresets but not in the table
// loses its description. Returns null when nothing matches, and the caller then sends none.
const char* descriptionOf (const char* programName)
{
    for (const auto& d : programDescriptions)
        if (std::strcmp (d.name, programName) == 0)
            return d.description;
    return nullptr;
}

const clap_preset_discovery_indexer* indexerOf (const clap_preset_discovery_provider* provider)
{
    // factoryCreate put the indexer here with its const cast away, since provider_data is a plain
    // void pointer; this puts the const back.
    return static_cast<const clap_preset_discovery_indexer*> (provider->provider_data);
}

bool providerInit (const clap_preset_discovery_provider* provider)
{
    // The kind must stay the one providerGetMetadata accepts. The path is null because the
    // programs have no file.
    const clap_preset_discovery_location location { CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                    "Halcyra factory programs",
                                                    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr };
    const auto* indexer = indexerOf (provider);
    return indexer->declare_location (indexer, &location);
}

void providerDestroy (const clap_preset_discovery_provider* provider)
{
    // Pairs with the new in factoryCreate. The indexer belongs to the host and is left alone.
    delete provider;
}

bool providerGetMetadata (const clap_preset_discovery_provider*, uint32_t locationKind, const char*,
                          const clap_preset_discovery_metadata_receiver* receiver)
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || receiver == nullptr)
        return false;

    const clap_universal_plugin_id pluginId { "clap", CLAP_ID };
    for (size_t i = 0; i < hcy::kPresets.size(); ++i)
    {
        const auto& program = hcy::kPresets[i];
        // Plain decimal without padding, so the third program gets "2"; presetLoadFromLocation
        // compares the whole text with juce::String (i).
        const auto loadKey = std::to_string (i);
        // Opens a preset, to which the calls below then apply, so it must come first. A false
        // return means the receiver wants no more, which ends the listing but still counts as
        // success.
        if (! receiver->begin_preset (receiver, program.name, loadKey.c_str()))
            break;
        receiver->add_plugin_id (receiver, &pluginId);
        receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        receiver->add_creator (receiver, "Halcyra Audio");
        if (const char* description = descriptionOf (program.name))
            receiver->set_description (receiver, description);
        // Type 1 is "Tape Flange" in the processor's Type choice; other values are listed as a
        // phaser.
        receiver->add_feature (receiver, program.type == 1 ? CLAP_PLUGIN_FEATURE_FLANGER
                                                           : CLAP_PLUGIN_FEATURE_PHASER);
    }
    return true;
}

const void* providerGetExtension (const clap_preset_discovery_provider*, const char*)
{
    return nullptr;
}

uint32_t factoryCount (const clap_preset_discovery_factory*)
{
    return 1;
}

const clap_preset_discovery_provider_descriptor* factoryDescriptor (const clap_preset_discovery_factory*,
                                                                    uint32_t index)
{
    return index == 0 ? &providerDescriptor : nullptr;
}

const clap_preset_discovery_provider* factoryCreate (const clap_preset_discovery_factory*,
                                                     const clap_preset_discovery_indexer* indexer,
                                                     const char* providerId)
{
    // Compares the id's text, since the host may pass its own copy of the string.
    if (indexer == nullptr || providerId == nullptr || std::strcmp (providerId, providerDescriptor.id) != 0)
        return nullptr;
    // The host owns the result until it calls destroy.
    return new clap_preset_discovery_provider { &providerDescriptor,
                                                const_cast<clap_preset_discovery_indexer*> (indexer),
                                                providerInit, providerDestroy, providerGetMetadata,
                                                providerGetExtension };
}

const clap_preset_discovery_factory presetDiscoveryFactory { factoryCount, factoryDescriptor, factoryCreate };
} // namespace

const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* factoryId)
{
    if (factoryId != nullptr
        && (std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0
            || std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0))
        return &presetDiscoveryFactory;
    return nullptr;
}
