// The built LV2 bundle as Debian's LV2 tools see it.

#include "FormatTestUtils.h"

#include <set>

namespace
{
const juce::String uri = "https://halcyra.audio/plugins/halcyra";

juce::File bundle() { return juce::File (formats::lv2Bundle); }

// Lets lilv-based tools find exactly the built bundle, not an installed copy.
struct Lv2PathScope
{
    Lv2PathScope() { setenv ("LV2_PATH", bundle().getParentDirectory().getFullPathName().toRawUTF8(), 1); }
    ~Lv2PathScope() { unsetenv ("LV2_PATH"); }
};

// sord_validate reports an error as a heading line followed by indented
// subject / predicate / object lines; blank node names change from run to run.
std::vector<juce::String> validationErrors (const juce::String& output)
{
    std::vector<juce::String> errors;
    for (const auto& line : formats::lines (output))
    {
        if (line.startsWith ("error:"))
            errors.push_back (line.trim());
        else if (line.startsWith (" ") && ! errors.empty() && line.trim().isNotEmpty())
        {
            auto part = line.trim();
            if (part.startsWith ("b") && part.substring (1).containsOnly ("0123456789"))
                part = "_:blank";
            errors.back() << " | " << part;
        }
    }
    return errors;
}

// Triples of the bundle's Turtle as N-Triples, by Debian's sordi.
std::vector<juce::StringArray> triples (const juce::File& ttl)
{
    const auto result = formats::run ({ "sordi", "-i", "turtle", "-o", "ntriples",
                                        juce::URL (ttl).toString (false), juce::URL (ttl).toString (false) });
    EXPECT_EQ (result.exitCode, 0);
    std::vector<juce::StringArray> out;
    for (auto line : formats::lines (result.output))
    {
        line = line.trim().upToLastOccurrenceOf (" .", false, false);
        juce::StringArray t;
        t.add (line.upToFirstOccurrenceOf (" ", false, false));
        line = line.fromFirstOccurrenceOf (" ", false, false);
        t.add (line.upToFirstOccurrenceOf (" ", false, false));
        t.add (line.fromFirstOccurrenceOf (" ", false, false));
        out.push_back (t);
    }
    return out;
}

juce::String objectOf (const std::vector<juce::StringArray>& all, const juce::String& subject, const juce::String& predicate)
{
    for (const auto& t : all)
        if (t[0] == subject && t[1] == predicate)
            return t[2];
    return {};
}

juce::String literal (const juce::String& object)
{
    return object.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
}
} // namespace

// The build completes the framework's Turtle (cmake/CompleteLv2Turtle.cmake)
// so that the validator finds nothing but one form that a real host needs.
TEST (Lv2Tools, ValidatorFindsNothingButTheChoicesHostsNeed)
{
    const auto dir = bundle();
    const auto result = formats::run ({ "lv2_validate",
                                        dir.getChildFile ("manifest.ttl").getFullPathName(),
                                        dir.getChildFile ("dsp.ttl").getFullPathName(),
                                        dir.getChildFile ("ui.ttl").getFullPathName() }, true);

    const juce::String plug = "https://halcyra.audio/plugins/halcyra";
    std::multiset<juce::String> expected;
    // The choice parameters (lv2:Parameter, not ports: the four and Sync) carry
    // lv2:portProperty lv2:enumeration, whose domain is lv2:Port. Kept:
    // JUCE 8's LV2 hosting (and pluginval, and every host built on it) makes
    // a patch parameter a choice, with its steps and names, only from that
    // triple; HostedBundles.HostsSeeHalcyraWithTwelveParametersAndTenPrograms
    // checks the steps and names that such a host shows.
    for (auto id : { "shape", "stages", "sweep", "type", "sync" })
        expected.insert ("error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> | " + plug + ":" + id
                         + " | http://lv2plug.in/ns/lv2core#portProperty | http://lv2plug.in/ns/lv2core#enumeration");

    const auto found = validationErrors (result.output);
    std::multiset<juce::String> actual (found.begin(), found.end());
    for (const auto& e : actual)
        EXPECT_EQ (expected.count (e), actual.count (e)) << "unexpected: " << e;
    for (const auto& e : expected)
        EXPECT_EQ (actual.count (e), expected.count (e)) << "missing (has the framework changed?): " << e;
    EXPECT_TRUE (result.output.contains ("Found " + juce::String ((int) expected.size()) + " errors"))
        << result.output;
    EXPECT_FALSE (result.output.contains ("warning")) << result.output;
}

// The build step that completes the Turtle, run on copies of the built
// bundle's files: a second run changes nothing, and a file in a layout it
// does not know is refused and left as it was.
TEST (Lv2Tools, TurtleStepIsRepeatableAndRefusesAnUnknownLayout)
{
    const auto built = bundle();
    struct Case { const char* what; const char* file; juce::String from, to; bool succeeds; };
    const Case cases[] = {
        { "run again on its own output", "", {}, {}, true },
        { "the plug-in typed another way", "dsp.ttl", "\ta lv2:Plugin , doap:Project ;\n", "\ta lv2:Plugin, doap:Project ;\n", false },
        { "the UI's extension data listed another way", "ui.ttl", "\t\topts:interface ,\n\t\tui:resize ;\n",
          "\t\tui:resize ,\n\t\topts:interface ;\n", false },
        { "presets without the program property", "manifest.ttl", "state:state [ <" + uri + ":Program> ", "state:state [ <" + uri + ":Prog> ", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const formats::ScratchDir dir;
        const auto copy = dir.getChildFile ("Halcyra.lv2");
        ASSERT_TRUE (copy.createDirectory());
        std::map<juce::String, juce::String> before;
        for (auto name : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        {
            auto text = built.getChildFile (name).loadFileAsString();
            if (juce::String (name) == c.file)
            {
                ASSERT_TRUE (text.contains (c.from));
                text = text.replace (c.from, c.to);
            }
            ASSERT_TRUE (copy.getChildFile (name).replaceWithText (text, false, false, "\n"));
            before[name] = text;
        }
        const auto result = formats::run ({ HALCYRA_CMAKE, "-DBUNDLE=" + copy.getFullPathName(), "-DPLUGIN_URI=" + uri,
                                            "-P", HALCYRA_LV2_TURTLE_SCRIPT }, true);
        if (c.succeeds)
            EXPECT_EQ (result.exitCode, 0) << result.output;
        else
            EXPECT_NE (result.exitCode, 0) << result.output;
        for (const auto& [name, text] : before)
            EXPECT_EQ (copy.getChildFile (name).loadFileAsString(), text) << name;
    }
}

TEST (Lv2Tools, Lv2infoListsThePluginPortsAndPresets)
{
    Lv2PathScope scope;
    const auto result = formats::run ({ "lv2info", uri });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto& out = result.output;

    EXPECT_TRUE (out.contains ("Name:              Halcyra"));
    EXPECT_TRUE (out.contains ("Author:            Halcyra Audio"));
    EXPECT_TRUE (out.contains ("Author Email:      mailto:support@halcyra.audio"));
    EXPECT_TRUE (out.contains ("Author Homepage:   https://halcyra.audio"));

    // Two audio inputs, two audio outputs, left and right.
    for (auto symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (out.contains (juce::String ("Symbol:      ") + symbol)) << symbol;
    int audioPorts = 0;
    for (int i = out.indexOf ("#AudioPort"); i >= 0; i = out.indexOf (i + 1, "#AudioPort"))
        ++audioPorts;
    EXPECT_EQ (audioPorts, 4);
    EXPECT_FALSE (out.contains ("MidiEvent"));

    // The ten factory programs as presets.
    const char* names[] = { "Seventies Sweep", "Slow Swirl", "Jet", "Tape Through-Zero", "Organ Throb",
                            "Keyboard Shimmer", "Resonant Whistle", "Wide Stereo Drift", "Manual Notch",
                            "Subtle Motion" };
    const auto presets = out.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("Port 0:", false, false);
    for (auto name : names)
        EXPECT_TRUE (presets.contains (name)) << name;
}

// Hosts send time:Position (tempo, position, play and stop) to the event
// input that says it takes them: the synced sweep needs no more of the
// Turtle than that.
TEST (Lv2Tools, TheEventInputTakesTimePosition)
{
    const auto all = triples (bundle().getChildFile ("dsp.ttl"));
    const juce::String plugin = "<" + uri + ">";
    const juce::String lv2 = "http://lv2plug.in/ns/lv2core#";
    int inputs = 0;
    for (const auto& port : all)
    {
        if (port[0] != plugin || port[1] != "<" + lv2 + "port>")
            continue;
        bool atomInput = false, input = false, time = false;
        for (const auto& t : all)
            if (t[0] == port[2])
            {
                atomInput = atomInput || (t[1] == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && t[2] == "<http://lv2plug.in/ns/ext/atom#AtomPort>");
                input = input || (t[1] == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && t[2] == "<" + lv2 + "InputPort>");
                time = time || (t[1] == "<http://lv2plug.in/ns/ext/atom#supports>" && t[2] == "<http://lv2plug.in/ns/ext/time#Position>");
            }
        if (atomInput && input)
        {
            ++inputs;
            EXPECT_TRUE (time) << port[2];
        }
    }
    EXPECT_EQ (inputs, 1);
}

// Bookworm's lv2info prints ports but not patch parameters, so the twelve
// parameters are read from the bundle's Turtle with sordi, as a host's RDF
// store sees them.
TEST (Lv2Tools, TurtleDeclaresTheTwelveParameters)
{
    const auto all = triples (bundle().getChildFile ("dsp.ttl"));
    const juce::String plugin = "<" + uri + ">";
    const juce::String rdfType = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>";
    const juce::String label = "<http://www.w3.org/2000/01/rdf-schema#label>";
    const juce::String lv2 = "http://lv2plug.in/ns/lv2core#";

    struct Row { const char* id; const char* name; double def, min, max; std::vector<const char*> choices; };
    const Row rows[] = {
        { "rate", "Rate", 0.55, 0.02, 10, {} },           { "depth", "Depth", 0.8, 0, 1, {} },
        { "manual", "Manual", 700, 50, 5000, {} },        { "feedback", "Feedback", 0.45, -0.95, 0.95, {} },
        { "spread", "Spread", 0, 0, 180, {} },            { "mix", "Mix", 0.5, 0, 1, {} },
        { "warmth", "Warmth", 0.35, 0, 1, {} },           { "output", "Output", 0, -18, 6, {} },
        { "stages", "Stages", 1, 0, 3, { "4", "6", "8", "12" } },
        { "type", "Type", 0, 0, 1, { "Phaser", "Tape Flange" } },
        { "sweep", "Sweep", 0, 0, 1, { "LFO", "Manual" } },
        { "shape", "LFO Shape", 0, 0, 1, { "Sine", "Triangle" } },
        { "sync", "Sync", 0, 0, 17, { "Off", "8 bars", "4 bars", "2 bars", "1 bar", "1/2 D", "1/2", "1/2 T", "1/4 D",
                                       "1/4", "1/4 T", "1/8 D", "1/8", "1/8 T", "1/16 D", "1/16", "1/16 T", "1/32" } },
    };

    int writable = 0;
    for (const auto& t : all)
        if (t[0] == plugin && t[1] == "<http://lv2plug.in/ns/ext/patch#writable>")
            ++writable;
    EXPECT_EQ (writable, 13); // the twelve and Sync

    for (const auto& row : rows)
    {
        const juce::String subject = "<" + uri + ":" + row.id + ">";
        EXPECT_EQ (objectOf (all, subject, rdfType), "<" + lv2 + "Parameter>") << row.id;
        EXPECT_EQ (literal (objectOf (all, subject, label)), row.name);
        EXPECT_NEAR (literal (objectOf (all, subject, "<" + lv2 + "default>")).getDoubleValue(), row.def, 1e-6) << row.id;
        EXPECT_NEAR (literal (objectOf (all, subject, "<" + lv2 + "minimum>")).getDoubleValue(), row.min, 1e-6) << row.id;
        EXPECT_NEAR (literal (objectOf (all, subject, "<" + lv2 + "maximum>")).getDoubleValue(), row.max, 1e-6) << row.id;

        // Scale points: a blank node per choice with its label and index.
        std::map<int, juce::String> points;
        for (const auto& t : all)
            if (t[0] == subject && t[1] == "<" + lv2 + "scalePoint>")
                points[literal (objectOf (all, t[2], "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>")).getIntValue()]
                    = literal (objectOf (all, t[2], label));
        ASSERT_EQ (points.size(), row.choices.size()) << row.id;
        for (size_t i = 0; i < row.choices.size(); ++i)
            EXPECT_EQ (points[(int) i], row.choices[i]) << row.id;
    }
}
