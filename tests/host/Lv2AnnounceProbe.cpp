// The smallest LV2 host that restores a state: it loads a built LV2 bundle's
// binary through the bare LV2 C interface (no framework, no lilv), runs one
// block, restores the given state through the plug-in's state interface,
// runs one more block and prints every parameter value the plug-in reports
// on its output port in that block, as an LV2 host learns them:
//
//   halcyra_lv2_announce_probe BUNDLE STATETEXT
//
// STATETEXT is a file holding the text the plug-in stores under its
// "StateString" key (the framework's base-64 form of the saved state).
// Output: one line "set<TAB>PARAMETER-URI<TAB>VALUE" per patch:Set message.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "halcyra_lv2_announce_probe: " << message << std::endl;
    std::exit (1);
}

std::vector<std::string> uris { "" }; // URID 0 is no URI

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 1; i < uris.size(); ++i)
        if (uris[i] == uri)
            return static_cast<LV2_URID> (i);
    uris.emplace_back (uri);
    return static_cast<LV2_URID> (uris.size() - 1);
}

struct Retrieval
{
    LV2_URID key, stringType;
    std::string text;
};

const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& r = *static_cast<const Retrieval*> (handle);
    if (key != r.key)
        return nullptr;
    *size = r.text.size() + 1;
    *type = r.stringType;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return r.text.c_str();
}

// An atom buffer of 8-byte aligned storage, as the atom ports require.
struct AtomBuffer
{
    std::vector<uint64_t> storage = std::vector<uint64_t> (8192);
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
    uint32_t capacity() const { return static_cast<uint32_t> (storage.size() * sizeof (uint64_t)); }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        fail ("usage: halcyra_lv2_announce_probe BUNDLE STATETEXT");
    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';

    std::ifstream stateFile (argv[2]);
    std::stringstream stateText;
    stateText << stateFile.rdbuf();
    if (! stateFile)
        fail (std::string ("cannot read ") + argv[2]);

    void* library = dlopen ((bundle + "libHalcyra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        fail (dlerror());
    const auto descriptorFn = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    if (descriptorFn == nullptr)
        fail ("no lv2_descriptor");
    const LV2_Descriptor* descriptor = descriptorFn (0);
    if (descriptor == nullptr)
        fail ("no plug-in in the binary");
    const std::string pluginUri = descriptor->URI;

    constexpr int32_t blockSize = 512;
    LV2_URID_Map map { nullptr, mapUri };
    const LV2_URID atomInt = mapUri (nullptr, LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* features[] = { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

    LV2_Handle plugin = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features);
    if (plugin == nullptr)
        fail ("cannot instantiate");

    // The ports as the bundle's dsp.ttl declares them: four audio ports, the
    // atom input and output, latency, free-wheeling and enabled.
    std::vector<std::vector<float>> audio (4, std::vector<float> (blockSize, 0.0f));
    for (uint32_t i = 0; i < 4; ++i)
        descriptor->connect_port (plugin, i, audio[i].data());
    AtomBuffer in, out;
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    descriptor->connect_port (plugin, 4, in.sequence());
    descriptor->connect_port (plugin, 5, out.sequence());
    descriptor->connect_port (plugin, 6, &latency);
    descriptor->connect_port (plugin, 7, &freeWheeling);
    descriptor->connect_port (plugin, 8, &enabled);

    const LV2_URID sequenceType = mapUri (nullptr, LV2_ATOM__Sequence);
    const LV2_URID chunkType = mapUri (nullptr, LV2_ATOM__Chunk);
    const auto runOnce = [&]
    {
        in.sequence()->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
        in.sequence()->body = { 0, 0 };
        out.sequence()->atom = { out.capacity() - static_cast<uint32_t> (sizeof (LV2_Atom)), chunkType };
        descriptor->run (plugin, blockSize);
    };

    if (descriptor->activate != nullptr)
        descriptor->activate (plugin);
    runOnce();

    const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    if (state == nullptr)
        fail ("no state interface");
    Retrieval retrieval { mapUri (nullptr, (pluginUri + ":StateString").c_str()), mapUri (nullptr, LV2_ATOM__String),
                          stateText.str() };
    while (! retrieval.text.empty() && (retrieval.text.back() == '\n' || retrieval.text.back() == '\r'))
        retrieval.text.pop_back();
    if (state->restore (plugin, retrieve, &retrieval, 0, features) != LV2_STATE_SUCCESS)
        fail ("the plug-in refused the state");

    runOnce();

    const LV2_URID objectType = mapUri (nullptr, LV2_ATOM__Object);
    const LV2_URID floatType = mapUri (nullptr, LV2_ATOM__Float);
    const LV2_URID patchSet = mapUri (nullptr, LV2_PATCH__Set);
    const LV2_URID patchProperty = mapUri (nullptr, LV2_PATCH__property);
    const LV2_URID patchValue = mapUri (nullptr, LV2_PATCH__value);
    const LV2_URID uridType = mapUri (nullptr, LV2_ATOM__URID);
    LV2_ATOM_SEQUENCE_FOREACH (out.sequence(), event)
    {
        if (event->body.type != objectType)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != patchSet)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
        if (property == nullptr || value == nullptr || property->type != uridType || value->type != floatType)
            fail ("a patch:Set without a parameter and a float value");
        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
        char number[64];
        std::snprintf (number, sizeof (number), "%.9g", static_cast<double> (reinterpret_cast<const LV2_Atom_Float*> (value)->body));
        std::cout << "set\t" << (urid < uris.size() ? uris[urid] : std::string ("?")) << "\t" << number << "\n";
    }

    if (descriptor->deactivate != nullptr)
        descriptor->deactivate (plugin);
    descriptor->cleanup (plugin);
    std::cout.flush();
    // The framework inside the plug-in keeps threads and singletons for the
    // life of the library: leave it loaded, as hosts do.
    return 0;
}
