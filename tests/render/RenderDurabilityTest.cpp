// Every file the renderer puts in place reaches the disk before its name
// does, and its name after: the file is flushed before the rename and its
// folder after it, so that a power loss leaves the old file or the whole new
// one under the name, never an empty one. Seen through a preloaded library
// that logs the program's flushes and renames in order.

#include "RenderTestSupport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

using namespace rtest;

namespace
{
struct Event
{
    std::string kind, path, to;
};

std::vector<Event> readLog (const juce::File& log)
{
    std::vector<Event> events;
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, "\t", "");
        if (fields.size() >= 2)
            events.push_back ({ fields[0].toStdString(), fields[1].toStdString(), fields.size() > 2 ? fields[2].toStdString() : "" });
    }
    return events;
}

// Checks the order for one file put in place at path.
void expectFlushedAroundItsRename (const std::vector<Event>& events, const std::string& path)
{
    SCOPED_TRACE (path);
    const auto folder = path.substr (0, path.rfind ('/'));
    const auto renamed = std::find_if (events.begin(), events.end(), [&] (const Event& e) { return e.kind == "rename" && e.to == path; });
    ASSERT_NE (renamed, events.end()) << "never renamed into place";
    const auto temporary = renamed->path;
    EXPECT_NE (temporary, path);
    EXPECT_TRUE (std::any_of (events.begin(), renamed, [&] (const Event& e) { return e.kind == "fsync" && e.path == temporary; }))
        << "not flushed before its rename";
    EXPECT_TRUE (std::any_of (renamed + 1, events.end(), [&] (const Event& e) { return e.kind == "fsync" && e.path == folder; }))
        << "its folder not flushed after the rename";
}
} // namespace

TEST (RenderDurability, EachOutputIsFlushedBeforeItsRenameAndItsFolderAfter)
{
    ScratchDir dir;
    ASSERT_TRUE (writeAudio (dir["a.wav"], chirp (2, 44100.0, 0.4), 44100.0, 16));
    ASSERT_TRUE (writeAudio (dir["b.wav"], chirp (1, 48000.0, 0.3), 48000.0, 24));
    ASSERT_TRUE (dir["batch"].createDirectory());
    // As the system names them (the log has resolved paths).
    char root[PATH_MAX];
    ASSERT_NE (::realpath (dir.dir.getFullPathName().toRawUTF8(), root), nullptr);
    const auto p = [&root] (const char* name) { return std::string (root) + "/" + name; };

    struct Case { const char* label; std::vector<std::string> args; std::vector<std::string> written; };
    const std::vector<Case> cases = {
        { "OUT, --plot and --save-state", { "--plot", p ("one.png"), "--save-state", p ("one.state"), p ("a.wav"), p ("one.flac") },
          { p ("one.flac"), p ("one.png"), p ("one.state") } },
        { "--save-state alone", { "--program", "4", "--save-state", p ("alone.state") }, { p ("alone.state") } },
        { "a batch over older outputs", { "--plot", "--jobs", "2", p ("a.wav"), p ("b.wav"), "-o", p ("batch") },
          { p ("batch/a.wav"), p ("batch/a.png"), p ("batch/b.wav"), p ("batch/b.png") } },
    };
    ASSERT_TRUE (dir["batch/a.wav"].replaceWithText ("an older render"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto log = dir["sync.log"];
        log.deleteFile();
        std::vector<std::string> args { HALCYRA_RENDER_BIN };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = runRaw (args, { std::string ("LD_PRELOAD=") + HALCYRA_SYNC_LOG_LIBRARY,
                                         "HALCYRA_SYNC_LOG=" + log.getFullPathName().toStdString() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto events = readLog (log);
        for (const auto& path : c.written)
            expectFlushedAroundItsRename (events, path);
    }
}
