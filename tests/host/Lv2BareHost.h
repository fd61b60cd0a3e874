// The smallest LV2 host, shared by the probes that load a built bundle's
// binary through the bare LV2 C interface (no framework, no lilv): URID
// mapping, the features the plug-in requires, and one instance with its ports
// connected as the bundle's dsp.ttl declares them (four audio ports, the atom
// input and output, latency, free-wheeling and enabled).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace bare
{
inline const char* probeName = "lv2 probe"; // for messages; each probe sets its own

[[noreturn]] inline void fail (const std::string& message)
{
    std::cerr << probeName << ": " << message << std::endl;
    std::exit (1);
}

inline std::vector<std::string> uris { "" }; // URID 0 is no URI

inline LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 1; i < uris.size(); ++i)
        if (uris[i] == uri)
            return static_cast<LV2_URID> (i);
    uris.emplace_back (uri);
    return static_cast<LV2_URID> (uris.size() - 1);
}

// An atom buffer of 8-byte aligned storage, as the atom ports require.
struct AtomBuffer
{
    std::vector<uint64_t> storage = std::vector<uint64_t> (8192);
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
    uint32_t capacity() const { return static_cast<uint32_t> (storage.size() * sizeof (uint64_t)); }
};

// One instance of the bundle's plug-in at 48 kHz, blocks of up to maxBlock
// frames. The library stays loaded: the framework inside the plug-in keeps
// threads and singletons for the life of the library, as hosts allow for.
struct Instance
{
    Instance (std::string bundle, int32_t maxBlockFrames) : maxBlock (maxBlockFrames)
    {
        if (bundle.back() != '/')
            bundle += '/';
        void* library = dlopen ((bundle + "libHalcyra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            fail (dlerror());
        const auto descriptorFn = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        if (descriptorFn == nullptr)
            fail ("no lv2_descriptor");
        descriptor = descriptorFn (0);
        if (descriptor == nullptr)
            fail ("no plug-in in the binary");

        plugin = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features);
        if (plugin == nullptr)
            fail ("cannot instantiate");

        for (uint32_t i = 0; i < 4; ++i)
            descriptor->connect_port (plugin, i, audio[i].data());
        descriptor->connect_port (plugin, 4, in.sequence());
        descriptor->connect_port (plugin, 5, out.sequence());
        descriptor->connect_port (plugin, 6, &latency);
        descriptor->connect_port (plugin, 7, &freeWheeling);
        descriptor->connect_port (plugin, 8, &enabled);
        if (descriptor->activate != nullptr)
            descriptor->activate (plugin);
    }

    ~Instance()
    {
        if (descriptor->deactivate != nullptr)
            descriptor->deactivate (plugin);
        descriptor->cleanup (plugin);
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // One block of `frames` frames with an empty input sequence (unless the
    // caller filled `in` and passes keepInput) and room for the output one.
    void run (int32_t frames, bool keepInput = false)
    {
        if (! keepInput)
        {
            in.sequence()->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
            in.sequence()->body = { 0, 0 };
        }
        out.sequence()->atom = { out.capacity() - static_cast<uint32_t> (sizeof (LV2_Atom)), chunkType };
        descriptor->run (plugin, static_cast<uint32_t> (frames));
    }

    // Fills the input sequence with one patch:Set per value, as a host
    // automating parameters sends them: each at frame 0, the parameter named
    // by its id (its URI is the plug-in's, ":", the id), the value in the
    // parameter's own unit. For run (frames, true).
    void setParameters (const std::vector<std::pair<std::string, float>>& values)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.storage.data()), in.capacity());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : values)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, mapUri (nullptr, (pluginUri + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    inline static const std::string pluginUri = "https://halcyra.audio/plugins/halcyra";

    const int32_t maxBlock;
    const LV2_URID patchSet = mapUri (nullptr, LV2_PATCH__Set);
    const LV2_URID patchProperty = mapUri (nullptr, LV2_PATCH__property);
    const LV2_URID patchValue = mapUri (nullptr, LV2_PATCH__value);
    const LV2_URID atomInt = mapUri (nullptr, LV2_ATOM__Int);
    const LV2_URID sequenceType = mapUri (nullptr, LV2_ATOM__Sequence);
    const LV2_URID chunkType = mapUri (nullptr, LV2_ATOM__Chunk);
    LV2_URID_Map map { nullptr, mapUri };
    LV2_Options_Option options[2] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* features[4] = { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle plugin = nullptr;
    std::vector<std::vector<float>> audio = std::vector<std::vector<float>> (4, std::vector<float> (static_cast<size_t> (maxBlock), 0.0f));
    AtomBuffer in, out;
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace bare
