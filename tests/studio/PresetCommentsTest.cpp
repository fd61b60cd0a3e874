// The LV2 bundle's factory presets carry a one-line description
// (rdfs:comment), which hosts such as Ardour take as the mark of a factory
// preset. Read back from the built bundle with Debian's sordi, as an RDF store
// sees it, and the build step that writes them run on copies.

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
const juce::String pluginUri = "https://halcyra.audio/plugins/halcyra";
const juce::String rdfs = "http://www.w3.org/2000/01/rdf-schema#";

// The exit code stays -1 when the command could not be started or was killed on timeout, so an
// expectation of 0 fails as well. The output holds stdout and stderr together, which lets a test
// look for an error message in it.
struct Run
{
    juce::String output;
    int exitCode = -1;
};

Run run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    Run result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << command.joinIntoString (" ");
        return result;
    }
    // Drained before the wait: a child that fills the pipe blocks until somebody reads it, and
    // would then never exit.
    result.output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
    {
        process.kill();
        ADD_FAILURE() << "timed out: " << command.joinIntoString (" ");
        return result;
    }
    result.exitCode = (int) process.getExitCode();
    return result;
}

juce::File builtManifest() { return juce::File (HALCYRA_LV2_BUNDLE).getChildFile ("manifest.ttl"); }

// The step that the build runs after the framework writes the manifest.
Run addComments (const juce::File& manifest)
{
    // CMake wants the -D definitions ahead of -P, or the script does not see them. The step
    // rewrites the given manifest in place, so callers pass a copy.
    return run ({ HALCYRA_CMAKE, "-DMANIFEST=" + manifest.getFullPathName(),
                  "-DCOMMENTS=" + juce::String (HALCYRA_PRESET_COMMENTS), "-P", HALCYRA_PRESET_COMMENTS_SCRIPT });
}

// Lists rather than single values, so that a property missing or given twice shows up as a size
// other than 1 instead of being overwritten.
struct Preset
{
    std::vector<juce::String> labels, comments, appliesTo;
};

// Every pset:Preset of a Turtle file, by URI, with its labels, comments and
// plug-in, parsed by sordi into N-Triples (with the file's own URL as base,
// so that relative references resolve as a host resolves them).
std::map<juce::String, Preset> presetsIn (const juce::File& ttl)
{
    const auto url = juce::URL (ttl).toString (false);
    const auto result = run ({ "sordi", "-i", "turtle", "-o", "ntriples", url, url });
    // An EXPECT, since gtest's ASSERT macros need a function returning void. After a failure the
    // parsing still runs on whatever output there is.
    EXPECT_EQ (result.exitCode, 0) << result.output;

    struct Triple { juce::String s, p, o; };
    std::vector<Triple> triples;
    for (auto line : juce::StringArray::fromLines (result.output))
    {
        line = line.trim();
        // Only statements end in " ."; this drops blank lines and any diagnostics that stderr
        // mixed into the output.
        if (! line.endsWith (" ."))
            continue;
        line = line.dropLastCharacters (2);
        Triple t;
        // Only the first two spaces separate fields, as URIs contain none while a literal may: <s>
        // <p> "Slow Swirl" gives the object "Slow Swirl" whole, quotes included.
        t.s = line.upToFirstOccurrenceOf (" ", false, false);
        line = line.fromFirstOccurrenceOf (" ", false, false);
        t.p = line.upToFirstOccurrenceOf (" ", false, false);
        t.o = line.fromFirstOccurrenceOf (" ", false, false);
        triples.push_back (t);
    }

    // Takes the text between the first and the last quote, so a language tag or datatype after it
    // is dropped: "Jet"@en gives Jet. Escapes inside stay as N-Triples spells them.
    const auto literal = [] (const juce::String& o)
    { return o.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false); };

    std::map<juce::String, Preset> presets;
    // A pass of its own, because a preset's label may precede its type in the output. Indexing
    // creates the entry, so a preset with no other property is still counted.
    for (const auto& t : triples)
        if (t.p == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && t.o == "<http://lv2plug.in/ns/ext/presets#Preset>")
            presets[t.s.removeCharacters ("<>")];
    for (const auto& t : triples)
    {
        const auto subject = t.s.removeCharacters ("<>");
        if (presets.count (subject) == 0)
            continue;
        auto& p = presets[subject];
        // N-Triples has no prefixes, so predicates are compared as full URIs in their angle
        // brackets.
        if (t.p == "<" + rdfs + "label>")          p.labels.push_back (literal (t.o));
        else if (t.p == "<" + rdfs + "comment>")   p.comments.push_back (literal (t.o));
        else if (t.p == "<http://lv2plug.in/ns/lv2core#appliesTo>") p.appliesTo.push_back (t.o.removeCharacters ("<>"));
    }
    return presets;
}

juce::File scratch (const juce::String& name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("halcyra-studio-tests");
    dir.createDirectory();
    return dir.getChildFile (name);
}
} // namespace

TEST (PresetComments, EveryFactoryPresetHasItsOwnOneLineDescription)
{
    HalcyraProcessor reference;
    const auto presets = presetsIn (builtManifest());
    // Together with the lookup of each numbered URI below, this rules out extra presets as well as
    // missing ones.
    ASSERT_EQ ((int) presets.size(), reference.getNumPrograms());

    std::set<juce::String> distinct;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
    {
        // The framework numbers its presets from 1 in program order.
        const auto uri = pluginUri + ":preset" + juce::String (i + 1);
        SCOPED_TRACE (uri.toStdString());
        ASSERT_EQ (presets.count (uri), 1u);
        const auto& p = presets.at (uri);
        ASSERT_EQ (p.labels.size(), 1u);
        EXPECT_EQ (p.labels[0], reference.getProgramName (i));
        ASSERT_EQ (p.appliesTo.size(), 1u);
        EXPECT_EQ (p.appliesTo[0], pluginUri);

        ASSERT_EQ (p.comments.size(), 1u) << "Ardour would list '" << p.labels[0] << "' as a user preset";
        const auto& comment = p.comments[0];
        EXPECT_GE (comment.length(), 20) << comment;
        EXPECT_LE (comment.length(), 120) << comment;
        // A line break inside a literal reaches this point as a backslash escape, hence the
        // backslash among the refused characters.
        EXPECT_FALSE (comment.containsAnyOf ("\r\n\\")) << comment;
        EXPECT_NE (comment, p.labels[0]);
        distinct.insert (comment);
    }
    EXPECT_EQ ((int) distinct.size(), reference.getNumPrograms()) << "two presets share a description";
}

TEST (PresetComments, TheBuildStepIsRepeatableAndRefusesPresetsItCannotDescribe)
{
    const auto built = builtManifest().loadFileAsString();
    ASSERT_TRUE (built.isNotEmpty());

    // The manifest as the framework writes it: the same text without the comment lines.
    auto fresh = built;
    // Each pass cuts one line from its tab through its newline, leaving the line before it intact.
    // This relies on a description taking exactly one line.
    for (int at = fresh.indexOf ("\trdfs:comment "); at >= 0; at = fresh.indexOf ("\trdfs:comment "))
        fresh = fresh.replaceSection (at, fresh.indexOfChar (at, '\n') + 1 - at, {});
    // Without this, a bundle lacking descriptions would make the first two cases the same input.
    ASSERT_NE (fresh, built);

    struct Case
    {
        const char* what;
        juce::String input;
        bool succeeds;
        juce::String expectedOutput; // when it succeeds
        juce::String message;        // when it fails
    };
    // The edited inputs depend on the programs "Jet" and "Slow Swirl" and on the manifest's exact
    // layout. If a search text is not found, the input stays equal to the fresh manifest and the
    // refusal expected here does not come.
    const Case cases[] = {
        { "as the framework writes it", fresh, true, built, {} },
        { "run again on its own output", built, true, built, {} },
        { "a program renamed without a description",
          fresh.replace ("rdfs:label \"Jet\"", "rdfs:label \"Jet Engine\""), false, {}, "no description for the preset 'Jet Engine'" },
        { "a preset the framework wrote differently",
          fresh.replace ("\trdfs:label \"Slow Swirl\" ;\n", ""), false, {}, "presets" },
        { "no presets at all", fresh.upToFirstOccurrenceOf ("<" + pluginUri + ":preset1>", false, false), false, {}, "presets" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto copy = scratch ("manifest.ttl");
        // No byte order mark and plain "\n" endings, as JUCE would write "\r\n" by default and the
        // exact comparisons below would fail.
        ASSERT_TRUE (copy.replaceWithText (c.input, false, false, "\n"));
        const auto result = addComments (copy);
        if (c.succeeds)
        {
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_EQ (copy.loadFileAsString(), c.expectedOutput);
        }
        else
        {
            EXPECT_NE (result.exitCode, 0);
            // The exit code alone would not tell the intended refusal from some other failure of
            // the script.
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
            EXPECT_EQ (copy.loadFileAsString(), c.input) << "a refused manifest must be left as it was";
        }
    }
}
