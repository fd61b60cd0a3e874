// A bare LV2 host (Lv2BareHost.h) that walks a built bundle's instance
// through a script of host calls given on the command line, as a host's
// session does it: restores, blocks of noise or silence, switching the
// `enabled` port, deactivate and activate, saves.
//
//   halcyra_lv2_lifecycle_probe BUNDLE STEP...
//
// Steps (each a word, some followed by an argument):
//   program N      restore the factory program N (the bundle presets' key)
//                  -> "restore<TAB>STATUS"
//   state FILE     restore the text in FILE under the "StateString" key (the
//                  framework's base-64 form of a saved state; the file's
//                  trailing line ends are not part of it) -> "restore<TAB>STATUS"
//   noise FRAMES   white noise in, uniform in [-0.5, 0.5), a fresh sequence on
//                  each input -> "noise<TAB>LARGEST |OUTPUT - INPUT|<TAB>HASH",
//                  HASH the 64-bit FNV-1a of the outputs' sample bits, in hex
//                  (two runs' audio compared bit for bit)
//   silence FRAMES zeros in -> "silence<TAB>PEAK OF THE OUTPUTS"
//   enabled V      the `enabled` port's value from the next block on
//   set ID=VALUE   one block of silence carrying a patch:Set of the parameter
//                  ID to VALUE (in its own unit; "nan", "inf" and "-inf" too),
//                  as a host automating it
//   cycle          deactivate, then activate, as a host switching the
//                  plug-in off and on
//   store          save -> "store<TAB>TEXT" (the "StateString" text)
// STATUS is the LV2_State_Status number (0 success, 1 LV2_STATE_ERR_UNKNOWN).
// Audio runs in blocks of 256 frames at 48 kHz; inputs are ports 0 and 1,
// outputs 2 and 3. Numbers are printed with nine significant digits.

#include "Lv2BareHost.h"

#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace
{
using bare::fail;
using bare::mapUri;

// The properties a restore offers the plug-in: key -> (type, bytes).
struct Store
{
    std::map<LV2_URID, std::pair<LV2_URID, std::string>> properties;
};

const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& s = *static_cast<const Store*> (handle);
    const auto found = s.properties.find (key);
    if (found == s.properties.end())
        return nullptr;
    *size = found->second.second.size();
    *type = found->second.first;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return found->second.second.data();
}

LV2_State_Status keep (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
{
    auto& s = *static_cast<Store*> (handle);
    s.properties[key] = { type, std::string (static_cast<const char*> (value), size) };
    return LV2_STATE_SUCCESS;
}

uint32_t noiseState = 0x2545f491u;

float nextNoise() noexcept
{
    noiseState = noiseState * 1664525u + 1013904223u;
    return static_cast<float> (noiseState >> 8) / 16777216.0f - 0.5f;
}

void print (const char* tag, double value)
{
    std::printf ("%s\t%.9g\n", tag, value);
}
} // namespace

int main (int argc, char** argv)
{
    bare::probeName = "halcyra_lv2_lifecycle_probe";
    if (argc < 2)
        fail ("usage: halcyra_lv2_lifecycle_probe BUNDLE STEP...");

    constexpr int32_t blockFrames = 256;
    bare::Instance host (argv[1], blockFrames);
    const std::string pluginUri = host.descriptor->URI;
    const auto* state = static_cast<const LV2_State_Interface*> (host.descriptor->extension_data (LV2_STATE__interface));
    if (state == nullptr)
        fail ("no state interface");
    const LV2_URID stateKey = mapUri (nullptr, (pluginUri + ":StateString").c_str());
    const LV2_URID programKey = mapUri (nullptr, (pluginUri + ":Program").c_str());
    const LV2_URID stringType = mapUri (nullptr, LV2_ATOM__String);

    const auto restore = [&] (const Store& offered)
    {
        const auto status = state->restore (host.plugin, retrieve, const_cast<Store*> (&offered), 0, host.features);
        std::printf ("restore\t%d\n", static_cast<int> (status));
    };

    // Runs `frames` frames through the plug-in with the input `source` makes,
    // and returns the largest |output - input|, the outputs' peak and their
    // hash, frame by frame.
    const auto play = [&] (long frames, auto&& source)
    {
        double difference = 0.0, peak = 0.0;
        uint64_t hash = 0xcbf29ce484222325u;
        for (long done = 0; done < frames;)
        {
            const auto n = static_cast<int32_t> (std::min<long> (blockFrames, frames - done));
            for (size_t c = 0; c < 2; ++c)
                for (int32_t i = 0; i < n; ++i)
                    host.audio[c][static_cast<size_t> (i)] = source();
            // Kept, since a plug-in may process in place of its inputs.
            const auto input = host.audio;
            host.run (n);
            for (int32_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 2; ++c)
                {
                    const float sample = host.audio[2 + c][static_cast<size_t> (i)];
                    const double out = sample;
                    difference = std::max (difference, std::abs (out - input[c][static_cast<size_t> (i)]));
                    peak = std::max (peak, std::abs (out));
                    uint32_t bits;
                    std::memcpy (&bits, &sample, sizeof bits);
                    for (int b = 0; b < 4; ++b)
                        hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
                }
            done += n;
        }
        return std::tuple { difference, peak, hash };
    };

    for (int i = 2; i < argc; ++i)
    {
        const std::string step = argv[i];
        const auto argument = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (step + " needs an argument");
            return argv[++i];
        };

        if (step == "program")
        {
            const auto index = static_cast<int32_t> (std::stol (argument()));
            Store offered;
            offered.properties[programKey] = { host.atomInt, std::string (reinterpret_cast<const char*> (&index), sizeof index) };
            restore (offered);
        }
        else if (step == "state")
        {
            const auto path = argument();
            std::ifstream file (path);
            std::stringstream text;
            text << file.rdbuf();
            if (! file)
                fail ("cannot read " + path);
            auto body = text.str();
            while (! body.empty() && (body.back() == '\n' || body.back() == '\r'))
                body.pop_back();
            Store offered;
            offered.properties[stateKey] = { stringType, body + '\0' }; // an atom:String ends in its null
            restore (offered);
        }
        else if (step == "noise")
        {
            const auto [difference, peak, hash] = play (std::stol (argument()), [] { return nextNoise(); });
            std::printf ("noise\t%.9g\t%016llx\n", difference, static_cast<unsigned long long> (hash));
        }
        else if (step == "silence")
        {
            print ("silence", std::get<1> (play (std::stol (argument()), [] { return 0.0f; })));
        }
        else if (step == "enabled")
        {
            host.enabled = std::stof (argument());
        }
        else if (step == "set")
        {
            const auto assignment = argument();
            const auto equals = assignment.find ('=');
            if (equals == std::string::npos)
                fail ("set needs ID=VALUE");
            host.setParameters ({ { assignment.substr (0, equals), std::stof (assignment.substr (equals + 1)) } });
            for (auto& channel : host.audio)
                std::fill (channel.begin(), channel.end(), 0.0f);
            host.run (256, true);
        }
        else if (step == "cycle")
        {
            host.descriptor->deactivate (host.plugin);
            host.descriptor->activate (host.plugin);
        }
        else if (step == "store")
        {
            Store saved;
            if (state->save (host.plugin, keep, &saved, 0, host.features) != LV2_STATE_SUCCESS)
                fail ("the plug-in did not save");
            const auto found = saved.properties.find (stateKey);
            if (found == saved.properties.end() || found->second.first != stringType)
                fail ("a save without the state string");
            std::printf ("store\t%s\n", found->second.second.c_str());
        }
        else
        {
            fail ("unknown step " + step);
        }
    }

    std::fflush (stdout);
    return 0;
}
