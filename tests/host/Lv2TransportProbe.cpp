// Renders audio through a built LV2 bundle with a host's transport, on the
// bare LV2 C interface (Lv2BareHost.h): the host sends a time:Position object
// as LV2 hosts do, at frame 0 of the first block and of each block where the
// transport changes, and nothing in the blocks between.
//
//   halcyra_lv2_transport_probe BUNDLE --in IN.f32 --out OUT.f32 [options]
//
//   --block N                 frames a block (256)
//   --set ID=VALUE            a parameter (patch:Set, own unit) in the first block
//   --tempo BPM               the tempo, in beats of the beat unit a minute (120)
//   --signature N/UNIT        beats a bar and the beat unit (4/4)
//   --transport FRAME:WHAT    from the block that starts at FRAME (a block ends
//                             there): play, stop, at=BEATS (the song position, in
//                             beats of the beat unit) or tempo=BPM
//
// The transport plays from beat 0. Each time:Position carries speed, frame,
// bar, beat, barBeat, beatUnit, beatsPerBar and beatsPerMinute. Audio files
// are raw interleaved little-endian float32, stereo. Output: "reports<TAB>N",
// the time:Position objects sent.

#include "Lv2BareHost.h"

#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
struct Change
{
    long frame;
    std::string what;
    double value;
};

std::vector<float> readFloats (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    if (! f)
        bare::fail ("cannot read " + path);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    std::vector<float> data (bytes.size() / sizeof (float));
    std::memcpy (data.data(), bytes.data(), data.size() * sizeof (float));
    return data;
}
} // namespace

int main (int argc, char** argv)
{
    bare::probeName = "halcyra_lv2_transport_probe";
    if (argc < 2)
        bare::fail ("usage: halcyra_lv2_transport_probe BUNDLE --in IN.f32 --out OUT.f32 [options]");
    std::string inPath, outPath;
    int block = 256, beatsPerBar = 4, beatUnit = 4;
    double tempo = 120.0;
    std::vector<std::pair<std::string, float>> sets;
    std::vector<Change> changes;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        auto next = [&] { if (++i >= argc) bare::fail ("missing value after " + arg); return std::string (argv[i]); };
        if (arg == "--in") inPath = next();
        else if (arg == "--out") outPath = next();
        else if (arg == "--block") block = std::stoi (next());
        else if (arg == "--tempo") tempo = std::stod (next());
        else if (arg == "--signature")
        {
            if (std::sscanf (next().c_str(), "%d/%d", &beatsPerBar, &beatUnit) != 2)
                bare::fail ("--signature N/UNIT");
        }
        else if (arg == "--set")
        {
            const auto v = next();
            const auto eq = v.find ('=');
            if (eq == std::string::npos)
                bare::fail ("--set ID=VALUE");
            sets.emplace_back (v.substr (0, eq), std::stof (v.substr (eq + 1)));
        }
        else if (arg == "--transport")
        {
            const auto v = next();
            const auto colon = v.find (':');
            if (colon == std::string::npos)
                bare::fail ("--transport FRAME:WHAT");
            auto what = v.substr (colon + 1);
            double value = 0.0;
            if (const auto eq = what.find ('='); eq != std::string::npos)
            {
                value = std::stod (what.substr (eq + 1));
                what = what.substr (0, eq);
            }
            changes.push_back ({ std::stol (v.substr (0, colon)), what, value });
        }
        else bare::fail ("unknown option " + arg);
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.frame < b.frame; });

    const auto input = readFloats (inPath);
    const long frames = static_cast<long> (input.size() / 2);
    std::vector<float> output (input.size(), 0.0f);

    bare::Instance host (argv[1], block);
    const auto map = [] (const char* uri) { return bare::mapUri (nullptr, uri); };
    const LV2_URID position = map (LV2_TIME__Position), speed = map (LV2_TIME__speed), frame = map (LV2_TIME__frame),
                   bar = map (LV2_TIME__bar), beat = map (LV2_TIME__beat), barBeat = map (LV2_TIME__barBeat),
                   unit = map (LV2_TIME__beatUnit), perBar = map (LV2_TIME__beatsPerBar),
                   perMinute = map (LV2_TIME__beatsPerMinute);

    double beats = 0.0;
    bool playing = true;
    size_t nextChange = 0;
    int reports = 0;
    for (long start = 0; start < frames;)
    {
        long n = std::min<long> (block, frames - start);
        bool changed = start == 0;
        for (; nextChange < changes.size() && changes[nextChange].frame <= start; ++nextChange)
        {
            const auto& c = changes[nextChange];
            if (c.what == "play") playing = true;
            else if (c.what == "stop") playing = false;
            else if (c.what == "at") beats = c.value;
            else if (c.what == "tempo") tempo = c.value;
            else bare::fail ("--transport FRAME:play|stop|at=BEATS|tempo=BPM");
            changed = true;
        }
        if (nextChange < changes.size())
            n = std::min (n, changes[nextChange].frame - start);

        // The block's events: the parameters first, then the transport.
        if (start == 0)
            host.setParameters (sets);
        else
            host.setParameters ({});
        if (changed)
        {
            // Appended to the sequence setParameters wrote.
            auto* sequence = host.in.sequence();
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &host.map);
            auto* base = reinterpret_cast<uint8_t*> (host.in.storage.data());
            const uint32_t used = static_cast<uint32_t> (sizeof (LV2_Atom)) + sequence->atom.size;
            lv2_atom_forge_set_buffer (&forge, base + used, host.in.capacity() - used);
            const auto begin = forge.offset;
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, position);
            lv2_atom_forge_key (&forge, speed);
            lv2_atom_forge_float (&forge, playing ? 1.0f : 0.0f);
            lv2_atom_forge_key (&forge, frame);
            lv2_atom_forge_long (&forge, start);
            lv2_atom_forge_key (&forge, bar);
            lv2_atom_forge_long (&forge, static_cast<int64_t> (std::floor (beats / beatsPerBar)));
            lv2_atom_forge_key (&forge, barBeat);
            lv2_atom_forge_float (&forge, static_cast<float> (beats - std::floor (beats / beatsPerBar) * beatsPerBar));
            lv2_atom_forge_key (&forge, beat);
            lv2_atom_forge_double (&forge, beats);
            lv2_atom_forge_key (&forge, unit);
            lv2_atom_forge_int (&forge, beatUnit);
            lv2_atom_forge_key (&forge, perBar);
            lv2_atom_forge_float (&forge, static_cast<float> (beatsPerBar));
            lv2_atom_forge_key (&forge, perMinute);
            lv2_atom_forge_float (&forge, static_cast<float> (tempo));
            lv2_atom_forge_pop (&forge, &object);
            sequence->atom.size += static_cast<uint32_t> (forge.offset - begin);
            ++reports;
        }

        for (long i = 0; i < n; ++i)
        {
            host.audio[0][static_cast<size_t> (i)] = input[static_cast<size_t> (2 * (start + i))];
            host.audio[1][static_cast<size_t> (i)] = input[static_cast<size_t> (2 * (start + i) + 1)];
        }
        host.run (static_cast<int32_t> (n), true);
        for (long i = 0; i < n; ++i)
        {
            output[static_cast<size_t> (2 * (start + i))] = host.audio[2][static_cast<size_t> (i)];
            output[static_cast<size_t> (2 * (start + i) + 1)] = host.audio[3][static_cast<size_t> (i)];
        }
        if (playing)
            beats += static_cast<double> (n) * tempo / (60.0 * 48000.0);
        start += n;
    }

    std::ofstream out (outPath, std::ios::binary);
    out.write (reinterpret_cast<const char*> (output.data()), static_cast<std::streamsize> (output.size() * sizeof (float)));
    if (! out)
        bare::fail ("cannot write " + outPath);
    std::printf ("reports\t%d\n", reports);
    return 0;
}
