// The built CLAP plug-in, loaded by a CLAP host of the tests' own
// (tests/host/ClapHost.cpp, the CLAP C API alone) and by Debian's Qtractor
// scanner, against the in-process processor.

#include "../engine/SyncTestSupport.h"
#include "FormatTestUtils.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <optional>
#include <limits>
#include <random>
#include <set>

#if defined(HALCYRA_CLAP_PLUGIN) && defined(HALCYRA_CLAP_HOST)

#include <clap/clap.h>

namespace
{
// Numbers as the host prints them (17 significant digits), read exactly.
double num (const juce::String& text) { return std::strtod (text.toRawUTF8(), nullptr); }

// Seventeen significant digits bring any finite double back unchanged through strtod, so a value
// passed on the command line is the one computed here. 0.1 is written as 0.10000000000000001.
juce::String exact (double v)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.17g", v);
    return text;
}

// Both paths come from the build as macros; this part of the file is compiled only if the two are
// defined.
const juce::String clapPlugin = HALCYRA_CLAP_PLUGIN;
const juce::String clapHost = HALCYRA_CLAP_HOST;

// Runs the test host with the given arguments and returns what it printed. A non-zero exit code is
// recorded as a failure together with the command and its output, yet the text is still returned,
// so the caller's own checks also run.
juce::String hostOutput (const juce::StringArray& args)
{
    juce::StringArray command { clapHost };
    command.addArray (args);
    const auto result = formats::run (command);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

// The same for the probe program, which the state test uses to drive the VST3.
juce::String probeOutput (const juce::StringArray& args)
{
    juce::StringArray command { formats::probe };
    command.addArray (args);
    const auto result = formats::run (command);
    EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    return result.output;
}

std::vector<float> testSignal (int frames, int channels)
{
    return formats::testSignal (frames, { channels, 11 });
}


// Finds a parameter by its displayed name, the key shared by the host's output, the events and
// this file. A name that is missing records a failure and returns the first parameter, since a
// reference has to refer to something.
juce::RangedAudioParameter& parameterNamed (HalcyraProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return *dynamic_cast<juce::RangedAudioParameter*> (param);
    ADD_FAILURE() << "no parameter " << name;
    return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[0]);
}

// Decides which of two scales applies: choices travel through CLAP as an index, the others as a
// value from 0 to 1.
bool isChoice (const juce::AudioProcessorParameter& p) { return dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr; }

// The CLAP value of a parameter: a choice's index, a float parameter's
// normalised value (the plug-in's own mapping, as in the VST3).
double clapValueOf (juce::RangedAudioParameter& p, float normalised)
{
    // For a choice of four, the normalised value 2/3 becomes index 2; a float parameter passes
    // through unchanged.
    return isChoice (p) ? (double) p.convertFrom0to1 (normalised) : (double) normalised;
}

// A parameter event as the host sends it: a frame of the stream, the CLAP
// parameter name, the CLAP value.
struct Event
{
    // Counted from the start of the stream, not of a block. The name "Bypass" stands for the
    // host's bypass and not for a parameter of the processor.
    int frame;
    juce::String name;
    double value;
};

// What a host does, done to the in-process processor: the layout, prepare,
// the program, then blocks of the given sizes, each split where events fall
// inside it (the CLAP splits there too), the host's bypass switching between
// processBlock and processBlockBypassed.
struct Render
{
    double rate = 48000.0;
    std::vector<int> blocks { 512 };
    int inChannels = 2, outChannels = 2;
    int program = -1;
    std::vector<Event> events;
    // The host's transport (ClapHost's --tempo and --transport): none at
    // tempo 0; otherwise playing from beat 0 at `tempo`, changed from the
    // block that starts at each change's frame (a block ends there).
    double tempo = 0.0;
    struct TransportChange
    {
        int frame;
        juce::String what; // "play", "stop", "at" (value: beats), "tempo" (value: BPM)
        double value;
    };
    std::vector<TransportChange> transport;
};

std::vector<float> renderInProcess (const std::vector<float>& input, const Render& r)
{
    HalcyraProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (r.inChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (r.outChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.setBusesLayout (layout));
    const int maxBlock = *std::max_element (r.blocks.begin(), r.blocks.end());
    p.setRateAndBufferSizeDetails (r.rate, maxBlock);
    p.prepareToPlay (r.rate, maxBlock);
    if (r.program >= 0)
        p.setCurrentProgram (r.program);

    auto events = r.events;
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.frame < b.frame; });
    bool bypassed = false;
    auto apply = [&] (const Event& e)
    {
        if (e.name == "Bypass")
            bypassed = e.value >= 0.5;
        else
        {
            auto& param = parameterNamed (p, e.name);
            param.setValueNotifyingHost (isChoice (param) ? param.convertTo0to1 ((float) e.value) : (float) e.value);
        }
    };

    const int frames = (int) input.size() / r.inChannels;
    std::vector<float> output ((size_t) (frames * r.outChannels), 0.0f);
    const int channels = std::max (r.inChannels, r.outChannels);
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;
    size_t next = 0;
    size_t blockIndex = 0;

    // The transport as the CLAP host gives it, at each host block's start:
    // the position in CLAP's fixed point, the same for every part of a
    // block split at an event.
    hcytest::TestPlayHead head;
    if (r.tempo > 0.0)
        p.setPlayHead (&head);
    size_t nextChange = 0;
    double beats = 0.0, tempo = r.tempo;
    bool playing = true;
    for (int start = 0; start < frames; ++blockIndex)
    {
        int n = std::min (r.blocks[blockIndex % r.blocks.size()], frames - start);
        for (; nextChange < r.transport.size() && r.transport[nextChange].frame <= start; ++nextChange)
        {
            const auto& c = r.transport[nextChange];
            if (c.what == "play") playing = true;
            else if (c.what == "stop") playing = false;
            else if (c.what == "at") beats = c.value;
            else tempo = c.value;
        }
        if (nextChange < r.transport.size())
            n = std::min (n, r.transport[nextChange].frame - start);
        head.playing = playing;
        head.bpm = tempo;
        head.ppq = (double) std::llround (beats * (double) CLAP_BEATTIME_FACTOR) / (double) CLAP_BEATTIME_FACTOR;
        if (playing)
            beats += n * tempo / (60.0 * r.rate);
        for (int at = start; at < start + n;)
        {
            while (next < events.size() && events[next].frame <= at)
                apply (events[next++]);
            const int end = next < events.size() ? std::min (start + n, events[next].frame) : start + n;
            buffer.setSize (channels, end - at, false, false, true);
            buffer.clear();
            for (int c = 0; c < r.inChannels; ++c)
                for (int i = at; i < end; ++i)
                    buffer.setSample (c, i - at, input[(size_t) (i * r.inChannels + c)]);
            if (bypassed)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            for (int c = 0; c < r.outChannels; ++c)
                for (int i = at; i < end; ++i)
                    output[(size_t) (i * r.outChannels + c)] = buffer.getSample (c, i - at);
            at = end;
        }
        start += n;
    }
    return output;
}

juce::StringArray renderArgs (const Render& r, const juce::File& in, const juce::File& out)
{
    juce::StringArray blocks;
    for (int b : r.blocks)
        blocks.add (juce::String (b));
    juce::StringArray args { "render", clapPlugin, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                             "--rate", juce::String (r.rate, 1), "--blocks", blocks.joinIntoString (","),
                             "--channels", juce::String (r.inChannels) + ":" + juce::String (r.outChannels) };
    if (r.program >= 0)
        args.addArray ({ "--program", juce::String (r.program) });
    for (const auto& e : r.events)
        args.addArray ({ "--event", juce::String (e.frame) + ":" + e.name + "=" + exact (e.value) });
    if (r.tempo > 0.0)
        args.addArray ({ "--tempo", exact (r.tempo) });
    for (const auto& c : r.transport)
        args.addArray ({ "--transport", juce::String (c.frame) + ":" + c.what
                                            + (c.what == "at" || c.what == "tempo" ? "=" + exact (c.value) : juce::String()) });
    return args;
}

std::vector<float> renderInHost (const std::vector<float>& input, const Render& r, juce::StringArray extra = {})
{
    const formats::ScratchDir dir;
    const auto in = dir.getChildFile ("in.f32"), out = dir.getChildFile ("out.f32");
    in.replaceWithData (input.data(), input.size() * sizeof (float));
    auto args = renderArgs (r, in, out);
    args.addArray (extra);
    hostOutput (args);
    return formats::readFloats (out);
}

// Mismatching samples, with the first one described.
::testing::AssertionResult sameSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Checked first, because the loop below indexes both vectors by the length of the first.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    size_t mismatches = 0, first = 0;
    // The counter is raised only on a mismatch, and its old value of zero marks the first one. The
    // comparison is exact, with no tolerance, and a NaN counts as different even from another NaN.
    // The index is interleaved: 5 in stereo is frame 2, second channel.
    for (size_t i = 0; i < actual.size(); ++i)
        if (! juce::exactlyEqual (actual[i], expected[i]) && mismatches++ == 0)
            first = i;
    if (mismatches == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " samples differ, the first at " << first << ": "
                                         << actual[first] << " vs " << expected[first];
}

// Goes with the equality checks: two silent renders would be equal as well, so the tests also ask
// for a minimum level.
float peak (const std::vector<float>& data)
{
    float m = 0.0f;
    for (float v : data)
        m = std::max (m, std::abs (v));
    return m;
}

// Block sizes from 1 to 1024, both ends included, in an order that changes
// from block to block.
std::vector<int> varyingBlocks()
{
    // The extremes come first, so even a short render meets them. The fixed seed makes the 60
    // sizes that follow the same in the host's run and in the in-process one.
    std::vector<int> sizes { 1, 1024, 2, 1023 };
    std::minstd_rand rng (5);
    std::uniform_int_distribution<int> size (1, 1024);
    for (int i = 0; i < 60; ++i)
        sizes.push_back (size (rng));
    return sizes;
}

// Collects the host's value rows as name to number and text, so that comparing two maps checks the
// values and how they are displayed at once.
std::map<juce::String, std::pair<double, juce::String>> hostValues (const juce::String& out)
{
    std::map<juce::String, std::pair<double, juce::String>> values;
    for (const auto& row : formats::rows (out, "value"))
        values[row[1]] = { num (row[2]), row[3] };
    return values;
}

// A file that cannot be read records a failure with its path and gives an empty block.
juce::MemoryBlock load (const juce::File& f)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (f.loadFileAsData (block)) << f.getFullPathName();
    return block;
}

// The size is compared first so that memcmp never reads past the end of the shorter block.
bool startsWith (const juce::MemoryBlock& data, const juce::MemoryBlock& prefix)
{
    return data.getSize() >= prefix.getSize() && std::memcmp (data.getData(), prefix.getData(), prefix.getSize()) == 0;
}
} // namespace

TEST (ClapPlugin, DescriptorPortsParametersAndFlags)
{
    HalcyraProcessor reference;
    const auto out = hostOutput ({ "describe", clapPlugin });
    auto field = [&] (const char* tag, const char* name)
    {
        for (const auto& row : formats::rows (out, tag))
            if (row[1] == name)
                return row[2];
        ADD_FAILURE() << "no " << tag << " " << name;
        return juce::String();
    };

    EXPECT_EQ (field ("factory", "count"), "1");
    EXPECT_EQ (field ("factory", "preset-discovery"), "1");
    EXPECT_EQ (field ("descriptor", "id"), "audio.halcyra.halcyra");
    EXPECT_EQ (field ("descriptor", "name"), "Halcyra");
    EXPECT_EQ (field ("descriptor", "vendor"), "Halcyra Audio");
    EXPECT_EQ (field ("descriptor", "version"), JucePlugin_VersionString);
    EXPECT_EQ (field ("descriptor", "url"), "https://halcyra.audio");
    EXPECT_EQ (field ("descriptor", "description"), "Stereo phaser and through-zero tape flanger");
    juce::StringArray features;
    for (const auto& row : formats::rows (out, "feature"))
        features.add (row[1]);
    EXPECT_EQ (features, juce::StringArray ({ "audio-effect", "phaser", "flanger", "stereo", "mono" }));

    for (const char* ext : { "params", "audio-ports", "audio-ports-config", "configurable-audio-ports", "state", "tail",
                             "latency", "gui", "preset-load" })
        EXPECT_EQ (field ("extension", ext), "1") << ext;
    ASSERT_EQ (formats::rows (out, "noteports").size(), 1u);
    EXPECT_EQ (formats::rows (out, "noteports")[0][1], "0"); // no MIDI in
    EXPECT_EQ (formats::rows (out, "noteports")[0][2], "0"); // nor out

    // Ports, by default and in each configuration: one main port each way,
    // processed in place, with the configuration's channels.
    auto checkPorts = [&] (const juce::String& tag, int in, int out_)
    {
        SCOPED_TRACE (tag);
        const auto ports = formats::rows (out, tag);
        ASSERT_EQ (ports.size(), 2u);
        std::map<juce::String, juce::StringArray> byDirection { { ports[0][1], ports[0] }, { ports[1][1], ports[1] } };
        for (const auto& [direction, channels] : { std::pair<juce::String, int> { "in", in }, { "out", out_ } })
        {
            const auto& row = byDirection[direction];
            EXPECT_EQ (row[5].getIntValue(), channels) << direction;
            EXPECT_EQ (row[6], channels == 1 ? "mono" : "stereo") << direction;
            EXPECT_EQ (row[7].getIntValue() & CLAP_AUDIO_PORT_IS_MAIN, CLAP_AUDIO_PORT_IS_MAIN) << direction;
        }
        EXPECT_EQ (byDirection["in"][8], byDirection["out"][3]); // in-place pair
        EXPECT_EQ (byDirection["out"][8], byDirection["in"][3]);
    };
    checkPorts ("port", 2, 2);

    // The configurations are the layouts the processor accepts, the default first.
    struct Layout { int in, out; const char* name; };
    std::vector<Layout> accepted;
    for (const auto& l : { Layout { 2, 2, "Stereo" }, Layout { 1, 1, "Mono" }, Layout { 1, 2, "Mono to stereo" },
                           Layout { 2, 1, "Stereo to mono" } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (l.out == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        if (reference.checkBusesLayoutSupported (layout))
            accepted.push_back (l);
    }
    ASSERT_EQ (accepted.size(), 3u);
    const auto configs = formats::rows (out, "config");
    ASSERT_EQ (configs.size(), accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i)
    {
        const auto& c = configs[i];
        const auto id = juce::String (accepted[i].in * 10 + accepted[i].out);
        EXPECT_EQ (c[2], id);
        EXPECT_EQ (c[3], accepted[i].name);
        EXPECT_EQ (c[6].getIntValue(), accepted[i].in);
        EXPECT_EQ (c[8].getIntValue(), accepted[i].out);
        EXPECT_EQ (field ("select", id.toRawUTF8()), "1");
        checkPorts ("port@" + id, accepted[i].in, accepted[i].out);
    }
    for (const auto& [layout, expected] : std::map<juce::String, juce::String> {
             { "2:2", "1" }, { "1:1", "1" }, { "1:2", "1" }, { "2:1", "0" }, { "3:3", "0" } })
        EXPECT_EQ (field ("configurable", layout.toRawUTF8()), expected) << layout;

    // Parameters: the processor's thirteen (the twelve, then Sync) in its
    // order, then the host's bypass.
    const auto& params = reference.getParameters();
    const auto hosted = formats::rows (out, "param");
    ASSERT_EQ (hosted.size(), (size_t) params.size() + 1);
    std::set<juce::String> ids;
    for (int i = 0; i < params.size(); ++i)
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const auto& row = hosted[(size_t) i];
        SCOPED_TRACE (p.getName (100));
        ids.insert (row[2]);
        EXPECT_EQ (row[3], p.getName (100));
        const int flags = row[8].getIntValue();
        EXPECT_EQ (flags & CLAP_PARAM_IS_AUTOMATABLE, CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ (flags & CLAP_PARAM_IS_BYPASS, 0);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            EXPECT_EQ (flags & CLAP_PARAM_IS_STEPPED, CLAP_PARAM_IS_STEPPED);
            EXPECT_EQ (num (row[5]), 0.0);
            EXPECT_EQ (num (row[6]), (double) choice->choices.size() - 1);
            EXPECT_EQ (num (row[7]), (double) choice->getIndex());
        }
        else
        {
            EXPECT_EQ (flags & CLAP_PARAM_IS_STEPPED, 0);
            EXPECT_EQ (num (row[5]), 0.0);
            EXPECT_EQ (num (row[6]), 1.0);
            EXPECT_EQ (num (row[7]), (double) p.getDefaultValue());
        }
        EXPECT_EQ (num (row[9]), num (row[7])); // a new instance holds the defaults
    }
    const auto& bypass = hosted.back();
    ids.insert (bypass[2]);
    EXPECT_EQ (ids.size(), hosted.size()); // distinct ids
    EXPECT_EQ (bypass[3], "Bypass");
    EXPECT_EQ (bypass[8].getIntValue(), CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE);
    EXPECT_EQ (num (bypass[5]), 0.0);
    EXPECT_EQ (num (bypass[6]), 1.0);
    EXPECT_EQ (num (bypass[7]), 0.0);

    // Value texts: the processor's own, at every step of a choice and across
    // the range of the others.
    int texts = 0;
    for (const auto& row : formats::rows (out, "text"))
    {
        if (row[1] == "Bypass")
            continue;
        auto& p = parameterNamed (reference, row[1]);
        const double v = num (row[2]);
        const float normalised = isChoice (p) ? p.convertTo0to1 ((float) v) : (float) v;
        EXPECT_EQ (row[3], p.getText (normalised, 256)) << row[1] << " at " << v;
        ++texts;
    }
    EXPECT_EQ (texts, 8 * 11 + 4 + 2 + 2 + 2 + sweepSync::numChoices); // the twelve's, then Sync's

    EXPECT_EQ (formats::rows (out, "latency").at (0)[1], "0");
    for (const auto& row : formats::rows (out, "tail"))
        EXPECT_EQ (row[2].getIntValue(), juce::roundToInt (row[1].getDoubleValue() * HalcyraProcessor::tailSeconds)) << row[1];
    EXPECT_EQ (formats::rows (out, "tail").size(), 2u);
    EXPECT_EQ (field ("gui", "x11"), "1");
    EXPECT_EQ (field ("gui", "x11-floating"), "0");
}

TEST (ClapPlugin, TypedTextsReadAsTheProcessorReadsThem)
{
    HalcyraProcessor reference;
    // Values with and without units, choice names, a text that is no number and a spread of 400.
    // No result is written here: whatever the processor makes of a text is what the plug-in has to
    // return.
    const std::pair<const char*, const char*> typed[] = {
        { "Depth", "0.5" }, { "Depth", "50 %" }, { "Manual", "2000" }, { "Manual", "2 kHz" }, { "Feedback", "-30" },
        { "Feedback", "+45 %" }, { "Rate", "abc" }, { "Rate", "0.8" }, { "Spread", "400" }, { "Output", "-6.0 dB" },
        { "Stages", "12" }, { "Stages", "6" }, { "Type", "Tape Flange" }, { "Sweep", "Manual" }, { "LFO Shape", "Triangle" },
    };
    juce::StringArray args { "texts", clapPlugin };
    for (const auto& [name, text] : typed)
        args.add (juce::String (name) + "=" + text);
    const auto rows = formats::rows (hostOutput (args), "parsed");
    // The rows come back in the order of the arguments, so they are matched by position and the
    // counts must agree first.
    ASSERT_EQ (rows.size(), std::size (typed));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& p = parameterNamed (reference, typed[i].first);
        SCOPED_TRACE (juce::String (typed[i].first) + " <- " + typed[i].second);
        const float normalised = p.getValueForText (typed[i].second);
        // Each text has to be accepted, "abc" included.
        EXPECT_EQ (rows[i][3], "1");
        EXPECT_EQ (num (rows[i][4]), clapValueOf (p, normalised));
        EXPECT_EQ (rows[i][5], p.getText (normalised, 256)); // and back to text
    }
}

TEST (ClapPlugin, ProgramsAreListedForTheBrowserAndLoadExactly)
{
    HalcyraProcessor reference;
    const auto out = hostOutput ({ "presets", clapPlugin });

    // at throws when the row is missing, which fails the test instead of reading outside the
    // vector.
    ASSERT_EQ (formats::rows (out, "providers").at (0)[1], "1");
    const auto locations = formats::rows (out, "location");
    ASSERT_EQ (locations.size(), 1u);
    EXPECT_EQ (locations[0][2].getIntValue(), (int) CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    EXPECT_EQ (locations[0][3].getIntValue(), (int) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    // The programs live inside the plug-in, so their location carries no path.
    EXPECT_EQ (locations[0][4], "<null>");

    const auto presets = formats::rows (out, "preset");
    ASSERT_EQ ((int) presets.size(), reference.getNumPrograms());
    std::set<juce::String> descriptions;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
    {
        const auto& row = presets[(size_t) i];
        EXPECT_EQ (row[1], juce::String (i));
        EXPECT_EQ (row[2], reference.getProgramName (i));
        EXPECT_EQ (row[3].getIntValue(), (int) CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        EXPECT_EQ (row[4], "clap:audio.halcyra.halcyra");
        EXPECT_EQ (row[5], "Halcyra Audio");
        // The feature follows the voicing stored in the preset table, so a program whose type
        // changes has to change its label too.
        EXPECT_EQ (row[6], hcy::kPresets[(size_t) i].type == 1 ? "flanger" : "phaser");
        EXPECT_GT (row[7].length(), 20) << row[2];
        // Collected in a set: a description used twice would make it smaller than the number of
        // programs checked below.
        descriptions.insert (row[7]);
    }
    EXPECT_EQ ((int) descriptions.size(), reference.getNumPrograms());

    // Each program loaded: reported to the host, all twelve values handed
    // over, and the values those of the processor's own program. Keys that
    // name no program load nothing, report an error and change nothing.
    const auto loads = formats::rows (out, "load");
    // The valid keys come first, one per program and in program order, followed by five that name
    // none. The branch below relies on that order.
    ASSERT_EQ (loads.size(), (size_t) reference.getNumPrograms() + 5);
    std::map<juce::String, double> previous;
    for (size_t k = 0; k < loads.size(); ++k)
    {
        const auto& row = loads[k];
        SCOPED_TRACE ("key '" + row[1] + "'");
        std::map<juce::String, double> values;
        // From column 6 on, each field is a name=value pair describing the instance after the
        // load.
        for (int f = 6; f < row.size(); ++f)
            values[row[f].upToFirstOccurrenceOf ("=", false, false)] = num (row[f].fromFirstOccurrenceOf ("=", false, false));
        if ((int) k < reference.getNumPrograms())
        {
            // Columns 2 to 5 are the call's result, the loads reported, the errors reported and
            // the number of values handed to the host.
            EXPECT_EQ (row[2], "1");
            EXPECT_EQ (row[3], "1");
            EXPECT_EQ (row[4], "0");
            EXPECT_EQ (row[5], "12");
            // The reference follows the same program, so its parameters give the expected values.
            reference.setCurrentProgram ((int) k);
            for (auto* param : reference.getParameters())
            {
                auto& p = *dynamic_cast<juce::RangedAudioParameter*> (param);
                EXPECT_EQ (values[p.getName (100)], clapValueOf (p, p.getValue())) << p.getName (100);
            }
            EXPECT_EQ (values["Bypass"], 0.0);
        }
        else
        {
            EXPECT_EQ (row[2], "0");
            EXPECT_EQ (row[3], "0");
            EXPECT_EQ (row[4], "1");
            EXPECT_EQ (row[5], "0");
            // After a refused key the values must equal those of the load before it, all of them,
            // bypass included.
            EXPECT_EQ (values, previous);
        }
        previous = values;
    }
    // A request to load from a file is refused, as the programs are the only presets offered.
    EXPECT_EQ (formats::rows (out, "load-file").at (0)[1], "0");
}

// Twelve renders: three programs, two rates, and blocks either constant or varying. Exact equality
// is possible because both sides run the same processing on the same blocks.
TEST (ClapPlugin, AudioEqualsTheInProcessProcessorSampleForSample)
{
    const auto input = testSignal (48000, 2);
    for (int program : { 0, 3, 6 })
        for (double rate : { 44100.0, 48000.0 })
            for (bool varying : { false, true })
            {
                Render r;
                r.rate = rate;
                r.program = program;
                r.blocks = varying ? varyingBlocks() : std::vector<int> { 256 };
                SCOPED_TRACE ("program " + juce::String (program) + " at " + juce::String (rate) + " Hz, "
                              + (varying ? "blocks of 1 to 1024" : "blocks of 256"));
                // The host's output is kept in a variable so that the level check below examines
                // the plug-in's own samples.
                const auto actual = renderInHost (input, r);
                EXPECT_TRUE (sameSamples (actual, renderInProcess (input, r)));
                EXPECT_GT (peak (actual), 0.05f);
            }
}

TEST (ClapPlugin, ParameterEventsTakeEffectAtTheirSampleOffsets)
{
    HalcyraProcessor reference;
    // Turns a plain value such as -0.8 or 2500 Hz into what CLAP carries. The two choices below
    // are given directly as an index.
    auto clapValue = [&] (const char* name, float plain)
    {
        auto& p = parameterNamed (reference, name);
        return clapValueOf (p, p.convertTo0to1 (plain));
    };
    // Blocks of 256: frame 1000 is offset 232 of its block, 2815 the last
    // sample of one, 4096 the first of one; two events share a block.
    const std::vector<Event> events {
        { 1000, "Feedback", clapValue ("Feedback", -0.8f) },
        { 2815, "Type", 1.0 },
        { 4096, "Stages", 3.0 },
        { 6000, "Mix", clapValue ("Mix", 1.0f) },
        { 6100, "Output", clapValue ("Output", -12.0f) },
        { 9001, "Manual", clapValue ("Manual", 2500.0f) },
    };
    const auto input = testSignal (12000, 2);
    Render r;
    r.blocks = { 256 };
    r.events = events;
    const auto actual = renderInHost (input, r);
    EXPECT_TRUE (sameSamples (actual, renderInProcess (input, r)));

    // Not the same as taking each change at the start of its block: the
    // offsets matter for every event here.
    for (const auto& e : events)
    {
        // Moves one event at a time to the start of its block, 1000 to 768 for example, and leaves
        // the others alone, so that each event proves its own offset. Frames are distinct here, so
        // matching by frame moves just one.
        auto early = r;
        for (auto& moved : early.events)
            if (moved.frame == e.frame)
                moved.frame -= moved.frame % 256;
        // The event at 4096 already starts a block: moving it changes nothing and the renders
        // would be equal.
        if (e.frame % 256 != 0)
        {
            EXPECT_FALSE (sameSamples (actual, renderInProcess (input, early))) << e.name << " at " << e.frame;
        }
    }
}

// The host's transport reaches the synced sweep: tempo, song position,
// play and stop, a loop jump and a tempo change, each block's
// clap_event_transport read as the in-process processor reads its play
// head, sample for sample, blocks split at parameter events included. The
// transport changes the synced sound and leaves Sync off as it is.
TEST (ClapPlugin, SyncedSweepFollowsTheHostsTransport)
{
    HalcyraProcessor reference;
    auto clapValue = [&] (const char* name, float plain)
    {
        auto& p = parameterNamed (reference, name);
        return clapValueOf (p, p.convertTo0to1 (plain));
    };
    const auto input = testSignal (48000, 2);
    Render synced;
    synced.blocks = { 256, 100, 512 };
    synced.events = { { 0, "Sync", (double) sweepSync::choiceForText ("1/8 T") }, { 0, "Depth", clapValue ("Depth", 1.0f) },
                      { 7001, "Mix", clapValue ("Mix", 0.8f) } };
    synced.tempo = 132.0;
    synced.transport = { { 12288, "at", 0.5 },     // a loop back
                         { 20000, "tempo", 90.0 }, // inside a block: the host splits it
                         { 30000, "stop", 0.0 },
                         { 36000, "at", 7.25 },    // a locate, then play on from there
                         { 36000, "play", 0.0 } };
    const auto actual = renderInHost (input, synced);
    EXPECT_TRUE (sameSamples (actual, renderInProcess (input, synced)));

    auto untimed = synced;
    untimed.tempo = 0.0;
    untimed.transport.clear();
    EXPECT_FALSE (sameSamples (actual, renderInProcess (input, untimed))) << "the transport makes no difference";

    auto off = synced;
    off.events.erase (off.events.begin());
    auto offUntimed = untimed;
    offUntimed.events.erase (offUntimed.events.begin());
    EXPECT_TRUE (sameSamples (renderInHost (input, off), renderInProcess (input, offUntimed))) << "Sync off";
}

// A parameter value event carrying NaN or an infinity changes nothing: the
// audio is bit for bit that of a render without the event, and the state
// saved after it is the same bytes. The event falls on a block's first frame,
// so that neither render splits a block. A finite value, for contrast, changes
// both, so the comparison can tell.
TEST (ClapPlugin, NonFiniteParameterEventsChangeNothing)
{
    const auto input = testSignal (12000, 2);
    Render r;
    r.blocks = { 256 };
    r.program = 6;
    const formats::ScratchDir dir;
    const auto saved = dir.getChildFile ("saved.bin");
    const auto undisturbed = renderInHost (input, r, { "--save-state", saved.getFullPathName() });
    const auto stateBefore = load (saved);
    ASSERT_GT (peak (undisturbed), 0.05f);
    ASSERT_GT (stateBefore.getSize(), 0u);

    struct Case { juce::String name; double value; bool changes; };
    std::vector<Case> cases;
    HalcyraProcessor reference;
    for (auto* param : reference.getParameters())
        for (double value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() })
            cases.push_back ({ param->getName (100), value, false });
    ASSERT_GE (cases.size(), 36u);
    cases.push_back ({ "Feedback", 0.1, true });
    cases.push_back ({ "Stages", 0.0, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + "=" + exact (c.value));
        auto disturbed = r;
        disturbed.events = { { 3072, c.name, c.value } };
        const auto actual = renderInHost (input, disturbed, { "--save-state", saved.getFullPathName() });
        if (c.changes)
        {
            EXPECT_FALSE (sameSamples (actual, undisturbed)) << "the audio after a real change";
            EXPECT_NE (load (saved), stateBefore) << "the save after a real change";
        }
        else
        {
            EXPECT_TRUE (sameSamples (actual, undisturbed));
            EXPECT_EQ (load (saved), stateBefore) << "the save after the event";
        }
    }
}

// A host can choose the layout by selecting a listed configuration or by requesting channel
// counts. Both ways have to end in the same audio as the processor prepared with that layout.
TEST (ClapPlugin, MonoAndMonoToStereoThroughEitherPortExtension)
{
    for (auto [in, out] : { std::pair<int, int> { 1, 1 }, { 1, 2 } })
        for (const char* via : { "config", "configurable" })
        {
            SCOPED_TRACE (juce::String (in) + " -> " + juce::String (out) + " through " + via);
            const auto input = testSignal (24000, 1);
            Render r;
            r.inChannels = in;
            r.outChannels = out;
            r.program = 3;
            r.blocks = { 256 };
            const auto actual = renderInHost (input, r, { "--ports-via", via });
            // The input is mono, so the output has as many samples as the input for 1:1 and twice
            // as many for 1:2.
            ASSERT_EQ (actual.size(), input.size() * (size_t) out);
            EXPECT_TRUE (sameSamples (actual, renderInProcess (input, r)));
            EXPECT_GT (peak (actual), 0.05f);
        }
}

TEST (ClapPlugin, HostBypassIsTheProcessorsBypass)
{
    // Bypass on and off again in the middle of blocks: the processor's
    // bypass (its crossfades included) at exactly those samples, and the dry
    // input on every output once the crossfade is over.
    for (auto [in, out] : { std::pair<int, int> { 2, 2 }, { 1, 1 }, { 1, 2 } })
    {
        SCOPED_TRACE (juce::String (in) + " -> " + juce::String (out));
        const auto input = testSignal (30000, in);
        Render r;
        r.inChannels = in;
        r.outChannels = out;
        r.program = 2;
        r.blocks = { 512 };
        // Neither frame starts a block of 512: 4000 is offset 416 of its block and 20000 is offset
        // 32, so both switches need the block to be split.
        r.events = { { 4000, "Bypass", 1.0 }, { 20000, "Bypass", 0.0 } };
        const auto actual = renderInHost (input, r);
        ASSERT_EQ (actual.size(), input.size() / (size_t) in * (size_t) out);
        EXPECT_TRUE (sameSamples (actual, renderInProcess (input, r)));

        const int fade = juce::roundToInt (HalcyraProcessor::bypassFadeSeconds * r.rate);
        size_t notDry = 0;
        // Begins after the fade into bypass and stops where bypass is turned off, the only stretch
        // where the output has to equal the input exactly.
        for (int i = 4000 + fade; i < 20000; ++i)
            for (int c = 0; c < out; ++c)
                notDry += juce::exactlyEqual (actual[(size_t) (i * out + c)], input[(size_t) (i * in + std::min (c, in - 1))]) ? 0u : 1u;
        EXPECT_EQ (notDry, 0u);
        size_t dryBefore = 0;
        for (int i = 0; i < 4000; ++i)
            dryBefore += juce::exactlyEqual (actual[(size_t) (i * out)], input[(size_t) (i * in)]) ? 1u : 0u;
        // Some processed samples may equal the input by chance, hence a limit and not zero.
        // Without this check, a plug-in that passed its input through all along would satisfy the
        // dry check.
        EXPECT_LT (dryBefore, 100u); // processed before the bypass
    }
}

// The CLAP's state is the one the VST3 keeps as its component state: the
// processor's blob, then the framework's private data holding the host's
// bypass. Each restores the other's, the bypass included, and saves it again
// byte for byte.
TEST (ClapPlugin, StateIsTheVst3ComponentStateByteForByte)
{
    struct Case
    {
        const char* what;
        int program;
        std::vector<std::pair<const char*, float>> sets; // parameter name, plain value (a choice's index)
        bool bypass;
    };
    const Case cases[] = {
        { "a program alone", 6, {}, false },
        { "a program with edits", 2, { { "Rate", 0.3f }, { "Mix", 0.75f }, { "Stages", 2.0f }, { "LFO Shape", 0.0f } }, false },
        { "edits alone", -1, { { "Manual", 1234.0f }, { "Feedback", -0.5f }, { "Output", -6.0f }, { "Type", 1.0f } }, false },
        { "a program, bypassed", 4, {}, true },
        { "edits, bypassed", -1, { { "Depth", 0.25f }, { "Feedback", 0.6f }, { "Sweep", 1.0f } }, true },
        { "a program, then Sync on", 6, { { "Sync", 13.0f } }, false },
        { "Sync on, bypassed", -1, { { "Sync", 1.0f }, { "Mix", 0.6f } }, true },
    };
    const formats::ScratchDir dir;
    const auto silence = dir.getChildFile ("silence.f32");
    const std::vector<float> zeros (2 * 1024, 0.0f);
    silence.replaceWithData (zeros.data(), zeros.size() * sizeof (float));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The processor's own blob for these settings.
        HalcyraProcessor reference;
        reference.prepareToPlay (48000.0, 512);
        if (c.program >= 0)
            reference.setCurrentProgram (c.program);
        juce::StringArray clapSets, vst3Sets;
        for (const auto& [name, plain] : c.sets)
        {
            auto& p = parameterNamed (reference, name);
            p.setValueNotifyingHost (p.convertTo0to1 (plain));
            clapSets.addArray ({ "--event", juce::String ("0:") + name + "=" + exact (clapValueOf (p, p.getValue())) });
            vst3Sets.addArray ({ "--set", juce::String (name) + "=" + (isChoice (p) ? p.getCurrentValueAsText() : juce::String (plain)) });
        }
        if (c.bypass)
        {
            clapSets.addArray ({ "--event", "0:Bypass=1" });
            vst3Sets.add ("--bypass");
        }
        juce::MemoryBlock blob;
        reference.getStateInformation (blob);

        // The VST3's component state: the processor's blob, then the
        // framework's private data.
        const auto vst3Chunk = dir.getChildFile ("vst3.chunk");
        juce::StringArray probeArgs { "render", formats::vst3Bundle, "--in", silence.getFullPathName(),
                                      "--out", dir.getChildFile ("vst3.f32").getFullPathName(), "--dump-chunk", vst3Chunk.getFullPathName() };
        if (c.program >= 0)
            probeArgs.addArray ({ "--program", reference.getProgramName (c.program) });
        probeArgs.addArray (vst3Sets);
        probeOutput (probeArgs);
        const auto chunk = load (vst3Chunk);
        EXPECT_TRUE (startsWith (chunk, blob)) << "the VST3 keeps the processor's blob";
        EXPECT_GT (chunk.getSize(), blob.getSize());

        // CLAP -> CLAP.
        const auto first = dir.getChildFile ("first.clapstate"), second = dir.getChildFile ("second.clapstate");
        juce::StringArray args { "render", clapPlugin, "--in", silence.getFullPathName(), "--save-state", first.getFullPathName() };
        if (c.program >= 0)
            args.addArray ({ "--program", juce::String (c.program) });
        args.addArray (clapSets);
        const auto saved = hostValues (hostOutput (args));
        EXPECT_EQ (saved.at ("Bypass").first, c.bypass ? 1.0 : 0.0);
        EXPECT_EQ (load (first), chunk) << "the CLAP's state is the VST3's";
        const auto restored = hostValues (hostOutput ({ "render", clapPlugin, "--state", first.getFullPathName(),
                                                        "--save-state", second.getFullPathName() }));
        EXPECT_EQ (restored, saved);
        EXPECT_EQ (load (second), chunk);

        // VST3 -> CLAP.
        const auto fromVst3 = dir.getChildFile ("from-vst3.clapstate");
        EXPECT_EQ (hostValues (hostOutput ({ "render", clapPlugin, "--state", vst3Chunk.getFullPathName(),
                                             "--save-state", fromVst3.getFullPathName() })),
                   saved);
        EXPECT_EQ (load (fromVst3), chunk);

        // CLAP -> VST3: the VST3 restores the CLAP's state, bypass and all,
        // and keeps it.
        const auto backInVst3 = dir.getChildFile ("back.chunk");
        const auto vst3Out = probeOutput ({ "load", formats::vst3Bundle, "--chunk", first.getFullPathName(),
                                            "--dump-chunk", backInVst3.getFullPathName() });
        EXPECT_EQ (load (backInVst3), chunk) << "the VST3 restored the CLAP's state";
        int bypassRows = 0;
        for (const auto& row : formats::rows (vst3Out, "restored"))
            if (row[1] == "value" && row[2] == "Bypass")
            {
                EXPECT_EQ (row[3].getFloatValue() >= 0.5f, c.bypass) << "the VST3's bypass";
                ++bypassRows;
            }
            else if (row[1] == "value" && row[2] != "Program")
            {
                auto& p = parameterNamed (reference, row[2]);
                EXPECT_EQ (row[4], p.getCurrentValueAsText()) << row[2];
            }
        EXPECT_EQ (bypassRows, 1);
    }
}

namespace
{
// The values a CLAP host prints ("value" or "before" rows): name -> CLAP value.
std::map<juce::String, double> clapValues (const juce::String& out, const char* tag = "value")
{
    std::map<juce::String, double> values;
    for (const auto& row : formats::rows (out, tag))
        values[row[1]] = num (row[2]);
    return values;
}

// The CLAP values of the in-process processor's parameters, with the host's bypass.
std::map<juce::String, double> clapValues (HalcyraProcessor& p, bool bypass)
{
    std::map<juce::String, double> values;
    for (auto* param : p.getParameters())
    {
        auto& ranged = *dynamic_cast<juce::RangedAudioParameter*> (param);
        values[ranged.getName (100)] = clapValueOf (ranged, ranged.getValue());
    }
    values["Bypass"] = bypass ? 1.0 : 0.0;
    return values;
}
} // namespace

// The host's bypass goes with the state into a fresh instance, on and off. A
// state without the wrapper's private data (the processor's blob alone, as
// the LV2 keeps it) restores every parameter and leaves the bypass as it was,
// as the VST3 does.
TEST (ClapPlugin, HostBypassIsSavedWithTheState)
{
    const formats::ScratchDir dir;
    // The settings saved: edits away from the defaults, as CLAP values.
    const std::vector<std::pair<const char*, double>> edits { { "Feedback", 0.2 }, { "Mix", 0.3 }, { "Stages", 3.0 } };
    HalcyraProcessor reference;
    for (const auto& [name, value] : edits)
    {
        auto& p = parameterNamed (reference, name);
        p.setValueNotifyingHost (isChoice (p) ? p.convertTo0to1 ((float) value) : (float) value);
    }
    juce::MemoryBlock blob;
    reference.getStateInformation (blob);
    const auto plain = dir.getChildFile ("plain.state");
    plain.replaceWithData (blob.getData(), blob.getSize());

    struct Case
    {
        const char* what;
        std::optional<bool> savedBypass; // saved by the CLAP with this bypass, or the processor's blob alone
        bool bypassBefore;               // the loading instance's bypass before the load
        bool bypassAfter;
    };
    const Case cases[] = {
        { "saved bypassed, into a fresh instance", true, false, true },
        { "saved not bypassed, into a bypassed instance", false, true, false },
        { "saved bypassed, into a bypassed instance", true, true, true },
        { "the processor's blob alone, into a fresh instance", std::nullopt, false, false },
        { "the processor's blob alone, into a bypassed instance", std::nullopt, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto state = plain;
        if (c.savedBypass.has_value())
        {
            state = dir.getChildFile ("saved.clapstate");
            juce::StringArray args { "state", clapPlugin, "--save", state.getFullPathName(),
                                     "--set", juce::String ("Bypass=") + (*c.savedBypass ? "1" : "0") };
            for (const auto& [name, value] : edits)
                args.addArray ({ "--set", juce::String (name) + "=" + exact (value) });
            const auto out = hostOutput (args);
            ASSERT_EQ (formats::rows (out, "save").size(), 1u);
            EXPECT_EQ (formats::rows (out, "save")[0][1], "1");
            EXPECT_EQ (clapValues (out), clapValues (reference, *c.savedBypass)) << "the settings saved";
        }

        const auto out = hostOutput ({ "state", clapPlugin, "--set", juce::String ("Bypass=") + (c.bypassBefore ? "1" : "0"),
                                       "--load", state.getFullPathName() });
        ASSERT_EQ (formats::rows (out, "load").size(), 1u);
        EXPECT_EQ (formats::rows (out, "load")[0][1], "1");
        EXPECT_EQ (clapValues (out, "before").at ("Bypass"), c.bypassBefore ? 1.0 : 0.0);
        EXPECT_EQ (clapValues (out), clapValues (reference, c.bypassAfter));
    }
}

// A state the plug-in refuses is reported as not loaded, and the instance
// keeps every value it had, the host's bypass included.
TEST (ClapPlugin, RefusedStatesFailToLoadAndChangeNothing)
{
    const formats::ScratchDir dir;
    const auto realFile = dir.getChildFile ("real.clapstate");
    hostOutput ({ "state", clapPlugin, "--set", "Feedback=0.2", "--set", "Mix=0.3", "--set", "Bypass=1",
                  "--save", realFile.getFullPathName() });
    const auto real = load (realFile);
    ASSERT_GT (real.getSize(), 100u);

    auto bytes = [] (const char* text, size_t size) { return juce::MemoryBlock (text, size); };
    juce::MemoryBlock brokenXml ("VC2!", 4);
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Halcyra program=\"1\"><PARAM id=\"mix\" value=");
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8() + 1);
    brokenXml.append (&length, 4);
    brokenXml.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        bool taken;
    };
    std::vector<Case> cases {
        { "26 bytes of garbage", bytes ("this is not a saved state!", 26), false },
        { "the state header over broken XML", brokenXml, false },
        { "the first 100 bytes of a real save", bytes (static_cast<const char*> (real.getData()), 100), false },
        { "the real save", real, true },
    };

    // The real save ends with the framework's private data: its size (8
    // bytes), then the identifier.
    const juce::String identifier ("JUCEPrivateData");
    const auto* end = static_cast<const char*> (real.getData()) + real.getSize();
    const bool hasPrivateData = juce::String (juce::CharPointer_UTF8 (end - identifier.length()), juce::CharPointer_UTF8 (end)) == identifier;
    EXPECT_TRUE (hasPrivateData);
    if (hasPrivateData)
    {
        // Its private data's size running past the start of the state.
        auto pastTheStart = real;
        const juce::uint64 huge = juce::ByteOrder::swapIfBigEndian ((juce::uint64) real.getSize());
        std::memcpy (static_cast<char*> (pastTheStart.getData()) + real.getSize() - (size_t) identifier.length() - 8, &huge, 8);
        cases.push_back ({ "a real save whose private data's size runs past its start", pastTheStart, false });

        // Its private data changed in one byte ("Bypass" spelt otherwise).
        auto otherPrivateData = real;
        auto* data = static_cast<char*> (otherPrivateData.getData());
        const auto size = otherPrivateData.getSize();
        char* name = std::search (data + size / 2, data + size, "Bypass", "Bypass" + 6);
        ASSERT_NE (name, data + size);
        name[5] = 'z';
        cases.push_back ({ "a real save whose private data is not the bypass", otherPrivateData, false });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = dir.getChildFile ("load.clapstate");
        file.replaceWithData (c.state.getData(), c.state.getSize());
        const auto out = hostOutput ({ "state", clapPlugin, "--set", "Mix=0.9", "--set", "Stages=2", "--load", file.getFullPathName() });
        ASSERT_EQ (formats::rows (out, "load").size(), 1u);
        EXPECT_EQ (formats::rows (out, "load")[0][1], juce::String (c.taken ? "1" : "0"));
        const auto before = clapValues (out, "before"), after = clapValues (out);
        if (c.taken)
        {
            EXPECT_EQ (after.at ("Feedback"), (double) 0.2f);
            EXPECT_EQ (after.at ("Bypass"), 1.0);
        }
        else
            EXPECT_EQ (after, before);
    }
}

// A save into the host's stream: short writes still save the whole state; a
// stream that takes nothing, or reports an error, fails the save at once.
TEST (ClapPlugin, SaveGivesUpOnAStreamThatTakesNothing)
{
    const formats::ScratchDir dir;
    struct Case { const char* stream; bool saved; };
    juce::MemoryBlock whole;
    for (const auto& c : { Case { "all", true }, Case { "7", true }, Case { "1", true }, Case { "none", false }, Case { "error", false } })
    {
        SCOPED_TRACE (juce::String ("stream ") + c.stream);
        const auto file = dir.getChildFile (juce::String (c.stream) + ".clapstate");
        // A plug-in that keeps asking would never return: the host is given a minute.
        const auto result = formats::run ({ "/usr/bin/timeout", "60", clapHost, "state", clapPlugin, "--set", "Mix=0.3",
                                            "--stream", c.stream, "--save", file.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        const auto rows = formats::rows (result.output, "save");
        ASSERT_EQ (rows.size(), 1u) << result.output;
        EXPECT_EQ (rows[0][1], c.saved ? "1" : "0");
        if (! c.saved)
            continue;
        if (whole.isEmpty())
            whole = load (file);
        EXPECT_EQ (load (file), whole);
        EXPECT_EQ (rows[0][2].getLargeIntValue(), (juce::int64) whole.getSize());
    }
    EXPECT_GT (whole.getSize(), 100u);
}

// The host's text is UTF-8: a typographic minus (U+2212, as the plug-in's
// texts may be copied from elsewhere) and a degree sign read as the
// processor reads them, ASCII as before; and every text the plug-in shows
// reads back to itself.
TEST (ClapPlugin, TypedTextIsReadAsUtf8)
{
    HalcyraProcessor reference;
    struct Typed { const char* name; const char* text; float plain; };
    const Typed typed[] = {
        { "Feedback", "\xe2\x88\x92" "30 %", -0.30f },
        { "Feedback", "\xe2\x88\x92" "0.45", -0.45f },
        { "Feedback", "-30 %", -0.30f },
        { "Output", "\xe2\x88\x92" "6 dB", -6.0f },
        { "Output", "-6 dB", -6.0f },
        { "Spread", "90\xc2\xb0", 90.0f },
        { "Spread", "90 deg", 90.0f },
        { "Depth", "50 %", 0.5f },
        { "Manual", "2 kHz", 2000.0f },
    };
    juce::StringArray args { "texts", clapPlugin };
    for (const auto& t : typed)
        args.add (juce::String (t.name) + "=" + juce::String::fromUTF8 (t.text));
    const auto rows = formats::rows (hostOutput (args), "parsed");
    ASSERT_EQ (rows.size(), std::size (typed));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& p = parameterNamed (reference, typed[i].name);
        SCOPED_TRACE (juce::String (typed[i].name) + " <- " + juce::String::fromUTF8 (typed[i].text));
        const float normalised = p.convertTo0to1 (typed[i].plain);
        EXPECT_EQ (rows[i][3], "1");
        EXPECT_EQ (num (rows[i][4]), clapValueOf (p, normalised));
        EXPECT_EQ (rows[i][5], p.getText (normalised, 256));
    }

    // The plug-in's own texts, at every step of a choice and across the range
    // of the others, typed back.
    juce::StringArray own { "texts", clapPlugin };
    for (const auto& row : formats::rows (hostOutput ({ "describe", clapPlugin }), "text"))
        own.add (row[1] + "=" + row[3]);
    const auto back = formats::rows (hostOutput (own), "parsed");
    ASSERT_EQ ((int) back.size(), own.size() - 2);
    int degrees = 0;
    for (const auto& row : back)
    {
        EXPECT_EQ (row[3], "1") << row[1] << " <- " << row[2];
        EXPECT_EQ (row[5], row[2]) << row[1];
        degrees += row[2].containsChar (0xb0) ? 1 : 0;
    }
    EXPECT_EQ (degrees, 11); // Spread's
}

// Creates, activates and destroys the plug-in a hundred times in one host process; a crash on the
// way shows as a bad exit code in hostOutput.
TEST (ClapPlugin, HundredCreateActivateDestroyCycles)
{
    const auto out = hostOutput ({ "cycles", clapPlugin, "100" });
    ASSERT_EQ (formats::rows (out, "cycles").size(), 1u);
    EXPECT_EQ (formats::rows (out, "cycles")[0][1], "100");
    const auto memory = formats::rows (out, "resident_kb").at (0);
    // Memory is printed for the reader and not asserted.
    std::cout << "resident memory after the first cycle " << memory[1] << " kB, after the last " << memory[2] << " kB\n";
}

// Runs the host's gui command on a virtual X server and checks the rows it prints for each step of
// the editor's life, from its size to its destruction.
TEST (ClapPlugin, EditorEmbedsInTheHostsX11Window)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs xvfb)";
    // The -a option picks a free display number, so runs side by side do not collide.
    const auto result = formats::run ({ "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24", clapHost, "gui", clapPlugin }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Returns a whole row, or an empty one with a failure and the full output when the step was
    // never printed.
    auto row = [&] (const char* name)
    {
        for (const auto& r : formats::rows (result.output, "gui"))
            if (r[1] == name)
                return r;
        ADD_FAILURE() << "no gui " << name << "\n" << result.output;
        return juce::StringArray();
    };
    EXPECT_EQ (row ("get_size").joinIntoString (" "), "gui get_size 1 780 420");
    EXPECT_EQ (row ("can_resize")[2], "0");
    EXPECT_EQ (row ("set_parent")[2], "1");
    EXPECT_EQ (row ("show")[2], "1");
    EXPECT_EQ (row ("children")[2], "1");
    EXPECT_EQ (row ("child").joinIntoString (" "), "gui child 0 0 780 420 viewable");
    // An empty or single-coloured window would have far fewer colours.
    EXPECT_GT (row ("colours")[2].getIntValue(), 50) << "the faceplate is painted";
    const auto pixel = row ("pixel");
    const int r = pixel[2].getIntValue(), g = pixel[3].getIntValue(), b = pixel[4].getIntValue();
    // Green must be the strongest channel and still dark. A relation is tested and not an exact
    // colour, so small shifts in shading do not matter.
    EXPECT_TRUE (g > r && g > b && g < 120) << "not the faceplate's green: " << r << " " << g << " " << b;
    // Hidden, shown again and destroyed as the host asks.
    EXPECT_EQ (row ("hide")[2], "1");
    EXPECT_EQ (row ("hidden-child").joinIntoString (" "), "gui hidden-child 0 0 780 420 hidden");
    EXPECT_EQ (row ("show-again")[2], "1");
    EXPECT_EQ (row ("shown-child").joinIntoString (" "), "gui shown-child 0 0 780 420 viewable");
    // No child window may be left in the host's window once the editor is destroyed.
    EXPECT_EQ (row ("destroyed-children")[2], "0");
    // The last row shows that the host got through the whole sequence.
    EXPECT_EQ (formats::rows (result.output, "gui").back()[1], "destroyed");
}

// The host's GUI scale times the user's zoom (remembered in the settings
// file), as through the VST3 and the LV2: the size the host is asked for and
// the window the plug-in puts into the host's.
TEST (ClapPlugin, EditorSizeIsTheHostsScaleTimesTheUsersZoom)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs xvfb)";
    // Used as XDG_CONFIG_HOME below, so the test sets the zoom without touching the settings of
    // whoever runs it.
    const formats::ScratchDir config;
    const auto settings = config.getChildFile ("Halcyra/editor.settings");
    settings.getParentDirectory().createDirectory();

    struct Case { const char* scale; int zoom; int width, height; };
    // The base size of 780 by 420 is multiplied by both factors: scale 1.5 and zoom 125 % make
    // 1.875, so 1462.5 by 787.5, which is expected rounded up to 1463 by 788.
    for (const auto& c : { Case { "1", 100, 780, 420 }, Case { "1", 150, 1170, 630 },
                           Case { "2", 100, 1560, 840 }, Case { "2", 150, 2340, 1260 }, Case { "1.5", 125, 1463, 788 } })
    {
        SCOPED_TRACE (std::string ("host scale ") + c.scale + ", zoom " + std::to_string (c.zoom) + " %");
        // Written before each run, because every case starts a new host process that reads the
        // file afresh.
        settings.replaceWithText ("zoom=" + juce::String (c.zoom) + "\n");
        // The virtual screen is larger than the biggest case, 2340 by 1260, so every window fits.
        const auto result = formats::run ({ "/usr/bin/env", "XDG_CONFIG_HOME=" + config.dir.getFullPathName(), "/usr/bin/xvfb-run", "-a",
                                            "-s", "-screen 0 2560x1400x24", clapHost, "gui", clapPlugin, c.scale },
                                          true);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto size = juce::String (c.width) + " " + juce::String (c.height);
        for (const auto& r : formats::rows (result.output, "gui"))
        {
            if (r[1] == "set_scale")
                EXPECT_EQ (r[2], "1");
            if (r[1] == "get_size")
                EXPECT_EQ (r.joinIntoString (" "), "gui get_size 1 " + size);
            if (r[1] == "child" || r[1] == "shown-child")
                EXPECT_EQ (r.joinIntoString (" "), "gui " + r[1] + " 0 0 " + size + " viewable");
        }
    }
}

// Debian's Qtractor, a host nobody here wrote: its plug-in scanner reads
// "CLAP:<file>" lines and prints one "CLAP|name|..." line per plug-in it
// could load, instantiate and query.
TEST (ClapInQtractor, TheScannerListsHalcyra)
{
    juce::File scanner;
    for (const auto& dir : { "/usr/lib/x86_64-linux-gnu/qtractor", "/usr/lib/aarch64-linux-gnu/qtractor", "/usr/lib/qtractor" })
        if (juce::File (dir).getChildFile ("qtractor_plugin_scan").existsAsFile())
            scanner = juce::File (dir).getChildFile ("qtractor_plugin_scan");
    if (scanner == juce::File())
        GTEST_SKIP() << "Qtractor's scanner is not installed (scripts/setup.sh installs qtractor)";

    const formats::ScratchDir dir;
    const auto request = dir.getChildFile ("request.txt");
    request.replaceWithText ("CLAP:" + clapPlugin + "\n");
    const auto result = formats::run ({ "/bin/sh", "-c", "HOME='" + dir.dir.getFullPathName() + "' '" + scanner.getFullPathName()
                                                          + "' < '" + request.getFullPathName() + "'" },
                                      true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    juce::StringArray found;
    for (const auto& line : formats::lines (result.output))
        if (line.startsWith ("CLAP|"))
            found.add (line);
    ASSERT_EQ (found.size(), 1) << result.output;
    // CLAP|name|audio ins:outs|MIDI ins:outs|parameters in:out|flags|file|index|unique id
    std::cout << found[0] << "\n";
    const auto fields = juce::StringArray::fromTokens (found[0], "|", "");
    ASSERT_GE (fields.size(), 8);
    EXPECT_EQ (fields[1], "Halcyra");
    EXPECT_EQ (fields[2], "2:2");
    EXPECT_EQ (fields[3], "0:0");
    EXPECT_EQ (fields[4], "14:0"); // the twelve, Sync and the host's bypass
    EXPECT_TRUE (juce::StringArray::fromTokens (fields[5], ",", "").contains ("GUI")) << fields[5];
    EXPECT_EQ (fields[6], clapPlugin);
    EXPECT_EQ (fields[7], "0");
}

#else

// Keeps the suite's name in the results when the CLAP is not built, as a skipped test that says
// how to enable it.
TEST (ClapPlugin, Built)
{
    GTEST_SKIP() << "no CLAP in this build: configure with -DHALCYRA_CLAP_DIR (scripts/setup.sh finds the bridge)";
}

#endif

// A program chosen in the editor, by a click on its next-program button as a
// user's mouse makes it: the host hears one gesture over the twelve
// parameters (every begin, the values, every end) and, through preset-load's
// loaded(), which factory program is now loaded (location kind "plugin", no
// location, the program's load key).
TEST (ClapPlugin, AProgramChosenInTheEditorIsOneGestureAndReportedAsLoaded)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs xvfb)";
    const auto result = formats::run ({ "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24", clapHost, "choose", clapPlugin }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    std::vector<juce::String> loaded, events;
    for (const auto& row : formats::rows (result.output, "gui"))
    {
        if (row[1] == "loaded")
            loaded.push_back (row[2]);
        else if (row[1] == "event")
            events.push_back (row[2]);
    }
    EXPECT_EQ (loaded, std::vector<juce::String> ({ "1 - 1" })) << result.output;

    ASSERT_EQ (events.size(), 36u) << result.output;
    std::set<juce::String> began, valued, ended;
    for (size_t i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (events[i].startsWith ("begin ")) << result.output;
        EXPECT_TRUE (events[12 + i].startsWith ("value ")) << result.output;
        EXPECT_TRUE (events[24 + i].startsWith ("end ")) << result.output;
        began.insert (events[i].fromFirstOccurrenceOf (" ", false, false));
        valued.insert (events[12 + i].fromFirstOccurrenceOf (" ", false, false));
        ended.insert (events[24 + i].fromFirstOccurrenceOf (" ", false, false));
    }
    EXPECT_EQ (began.size(), 12u);
    EXPECT_EQ (began, valued);
    EXPECT_EQ (began, ended);
}
