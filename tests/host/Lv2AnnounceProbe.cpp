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

#include "Lv2BareHost.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
using bare::fail;
using bare::mapUri;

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
} // namespace

int main (int argc, char** argv)
{
    bare::probeName = "halcyra_lv2_announce_probe";
    if (argc != 3)
        fail ("usage: halcyra_lv2_announce_probe BUNDLE STATETEXT");

    std::ifstream stateFile (argv[2]);
    std::stringstream stateText;
    stateText << stateFile.rdbuf();
    if (! stateFile)
        fail (std::string ("cannot read ") + argv[2]);

    bare::Instance host (argv[1], 512);
    const std::string pluginUri = host.descriptor->URI;
    host.run (host.maxBlock);

    const auto* state = static_cast<const LV2_State_Interface*> (host.descriptor->extension_data (LV2_STATE__interface));
    if (state == nullptr)
        fail ("no state interface");
    Retrieval retrieval { mapUri (nullptr, (pluginUri + ":StateString").c_str()), mapUri (nullptr, LV2_ATOM__String),
                          stateText.str() };
    while (! retrieval.text.empty() && (retrieval.text.back() == '\n' || retrieval.text.back() == '\r'))
        retrieval.text.pop_back();
    if (state->restore (host.plugin, retrieve, &retrieval, 0, host.features) != LV2_STATE_SUCCESS)
        fail ("the plug-in refused the state");

    host.run (host.maxBlock);

    const LV2_URID objectType = mapUri (nullptr, LV2_ATOM__Object);
    const LV2_URID floatType = mapUri (nullptr, LV2_ATOM__Float);
    const LV2_URID patchSet = mapUri (nullptr, LV2_PATCH__Set);
    const LV2_URID patchProperty = mapUri (nullptr, LV2_PATCH__property);
    const LV2_URID patchValue = mapUri (nullptr, LV2_PATCH__value);
    const LV2_URID uridType = mapUri (nullptr, LV2_ATOM__URID);
    LV2_ATOM_SEQUENCE_FOREACH (host.out.sequence(), event)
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
        std::cout << "set\t" << (urid < bare::uris.size() ? bare::uris[urid] : std::string ("?")) << "\t" << number << "\n";
    }

    std::cout.flush();
    return 0;
}
