// Sync in the saved state: off, a save is byte for byte the state of the
// twelve (no sync PARAM); a state without one restores Sync off; one saved
// with Sync on restores it exactly. A factory program turns Sync off.

#include "StateTestSupport.h"

using namespace halcyra_test;

namespace
{
int syncOf (HalcyraProcessor& p) { return juce::roundToInt (valueOf (p, "sync")); }

std::string withoutSync (std::string xml, int index)
{
    const std::string element = "<PARAM id=\"sync\" value=\"" + std::to_string (index) + ".0\"/>";
    const auto at = xml.find (element);
    EXPECT_NE (at, std::string::npos) << xml;
    if (at != std::string::npos)
        xml.erase (at, element.size());
    return xml;
}
} // namespace

// Whatever Sync went through, a save with it off carries the twelve alone
// and is the save of an instance whose Sync was never touched; with it on,
// the save is that same text with the one sync PARAM more.
TEST (SyncState, SyncOffSavesTheTwelveAlone)
{
    struct Case
    {
        const char* name;
        std::function<void (HalcyraProcessor&)> edit;
    };
    const Case cases[] = {
        { "fresh", [] (HalcyraProcessor&) {} },
        { "program 6", [] (HalcyraProcessor& p) { p.setCurrentProgram (6); } },
        { "edited", [] (HalcyraProcessor& p) { setValue (p, "rate", 4.25f); setValue (p, "spread", 33.0f); setValue (p, "type", 1.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HalcyraProcessor untouched, toggled;
        c.edit (untouched);
        c.edit (toggled);
        const auto reference = blobOf (untouched);
        EXPECT_EQ (xmlOf (reference).find ("sync"), std::string::npos);

        const int index = sweepSync::choiceForText ("1/8 T");
        setValue (toggled, "sync", (float) index);
        const auto on = blobOf (toggled);
        EXPECT_EQ (withoutSync (xmlOf (on), index), xmlOf (reference));
        setValue (toggled, "sync", 0.0f);
        EXPECT_EQ (blobOf (toggled), reference);
    }
}

// A state without Sync, written by a build that had none or with it off,
// restores Sync off whatever it was, and the twelve as ever; saved again it
// is the very bytes restored.
TEST (SyncState, StatesWithoutSyncRestoreItOff)
{
    HalcyraProcessor writer;
    writer.setCurrentProgram (4);
    setValue (writer, "mix", 0.7f);
    const auto old = blobOf (writer);

    const char* documents[] = {
        nullptr, // the blob above
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Halcyra program=\"2\"><PARAM id=\"rate\" value=\"1.5\"/></Halcyra>",
    };
    for (const char* document : documents)
    {
        SCOPED_TRACE (document != nullptr ? document : "a save with Sync off");
        const auto blob = document != nullptr ? wrapXml (document) : old;
        HalcyraProcessor p;
        setValue (p, "sync", (float) sweepSync::choiceForText ("1/4"));
        setValue (p, "rate", 0.3f);
        restore (p, blob);
        EXPECT_TRUE (p.lastRestoreTaken());
        EXPECT_EQ (syncOf (p), 0);
        if (document == nullptr)
        {
            EXPECT_EQ (valuesOf (p), valuesOf (writer));
            EXPECT_EQ (blobOf (p), old);
        }
        else
        {
            EXPECT_FLOAT_EQ (valueOf (p, "rate"), 1.5f);
        }
    }
}

// Saved with Sync on, each note value comes back exactly in another
// instance, and its save is the bytes restored.
TEST (SyncState, SyncOnRestoresExactly)
{
    for (const char* note : { "8 bars", "1/2 D", "1/8 T", "1/32" })
    {
        SCOPED_TRACE (note);
        const int index = sweepSync::choiceForText (note);
        HalcyraProcessor writer;
        writer.setCurrentProgram (7);
        setValue (writer, "sync", (float) index);
        const auto blob = blobOf (writer);
        EXPECT_NE (xmlOf (blob).find ("<PARAM id=\"sync\" value=\"" + std::to_string (index) + ".0\"/>"), std::string::npos);

        HalcyraProcessor reader;
        restore (reader, blob);
        EXPECT_EQ (syncOf (reader), index);
        EXPECT_EQ (valuesOf (reader), valuesOf (writer));
        EXPECT_EQ (blobOf (reader), blob);
    }
}

// A factory program is meant to sound as designed: choosing one turns Sync
// off. With Sync already off the program touches the twelve alone.
TEST (SyncState, ProgramTurnsSyncOff)
{
    HalcyraProcessor p;
    setValue (p, "sync", (float) sweepSync::choiceForText ("1/16"));
    {
        AnnouncementCounter counter (p);
        p.setCurrentProgram (3);
        EXPECT_EQ (syncOf (p), 0);
        EXPECT_EQ (counter.parameterCalls, 13);
    }
    AnnouncementCounter counter (p);
    p.setCurrentProgram (5);
    EXPECT_EQ (counter.parameterCalls, 12);
}
