// Ctrl-C, SIGTERM and SIGHUP end the renderer at any moment: promptly, with
// exit status 1 and one line, and with every file it had begun removed.

#include "RenderTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the renderer
// gets the test's own environment.
extern char** environ;

using namespace rtest;

namespace
{
// Names and bytes of every entry of a folder and its subfolders (no pipes in it).
std::map<juce::String, juce::MemoryBlock> contents (const juce::File& dir)
{
    std::map<juce::String, juce::MemoryBlock> m;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
    {
        juce::MemoryBlock bytes;
        if (e.getFile().existsAsFile())
            e.getFile().loadFileAsData (bytes);
        // A folder is entered with empty bytes, so one that is added or removed shows up in a
        // comparison as well.
        m[e.getFile().getRelativePathFrom (dir)] = bytes;
    }
    return m;
}

// Processes still decoding a file under folder (the renderer's decoding
// children, found by their command lines).
int decodingChildrenUnder (const juce::File& folder)
{
    int found = 0;
    for (const auto& e : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        if (! e.getFile().getFileName().containsOnly ("0123456789"))
            continue;
        // /proc's files have no size to go by: read until the end.
        juce::MemoryBlock bytes;
        const int fd = ::open (e.getFile().getChildFile ("cmdline").getFullPathName().toRawUTF8(), O_RDONLY);
        // A process can end between the listing and this open; it is then passed over.
        if (fd < 0)
            continue;
        char chunk[4096];
        for (ssize_t got; (got = ::read (fd, chunk, sizeof (chunk))) > 0;)
            bytes.append (chunk, static_cast<size_t> (got));
        ::close (fd);
        // The arguments, each ended by a NUL.
        juce::StringArray words;
        // For the bytes "a", NUL, "bc", NUL the words start at 0 and 2, and the position then
        // reaches 5, the size, which ends the loop. strnlen keeps a last word without its NUL
        // inside the block.
        for (size_t at = 0; at < bytes.getSize();)
        {
            const auto* word = static_cast<const char*> (bytes.getData()) + at;
            const auto length = ::strnlen (word, bytes.getSize() - at);
            words.add (juce::String::fromUTF8 (word, static_cast<int> (length)));
            at += length + 1;
        }
        // A decoding child has exactly three words: the program, the flag and the file. The
        // renderer's own command line has no such flag in second place and is not counted.
        if (words.size() == 3 && words[1] == hrender::decoderChildFlag && words[2].startsWith (folder.getFullPathName()))
            ++found;
    }
    return found;
}

pid_t spawnRenderer (const juce::StringArray& args, const juce::File& errFile)
{
    std::vector<std::string> strings { HALCYRA_RENDER_BIN };
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    // Pointers are taken once all the strings are in place, since a growing vector moves its
    // strings and would leave earlier pointers dangling. The list must end with a null.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const auto errPath = errFile.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Truncating empties the log of the case before, so each case reads its own message.
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawn returns an error number, not -1. The caller must check for -1 before it signals:
    // kill with pid -1 goes to every process the user may signal.
    return spawned == 0 ? pid : -1;
}
} // namespace

TEST (RenderInterrupt, EndsPromptlyAtAnyMomentAndLeavesNothingBehind)
{
    // The first folder is compared before and after each case. The pipe and the log stay outside
    // it, because reading a pipe could block and the log changes with each run.
    ScratchDir dir, pipes, logs;
    // Four minutes of audio take the renderer seconds; it is stopped well
    // before the end.
    const auto longTone = sine (1, 48000.0, 240.0, 330.0, 0.5f);
    ASSERT_TRUE (writeAudio (dir["long.wav"], longTone, 48000.0, 16));
    ASSERT_TRUE (writeAudio (dir["long.flac"], longTone, 48000.0, 16));
    ASSERT_TRUE (dir["long.flac"].copyFileTo (dir["other.flac"]));
    ASSERT_TRUE (writeAudio (dir["long.ogg"], longTone, 48000.0, 16, false, 0));
    ASSERT_TRUE (writeAudio (dir["in.wav"], sine (2, 44100.0, 1.0, 440.0, 0.5f), 44100.0, 16));
    dir["previous.wav"].replaceWithText ("an older render that must survive an interrupted one");
    dir["batch"].createDirectory();

    // A state read from a pipe whose writer stops half-way: the renderer
    // waits in a read that no polling loop would ever leave.
    HalcyraProcessor p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto fifo = pipes.path ("state.fifo");
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    // Opened for reading and writing, the pipe does not wait for a reader here. While this end
    // stays open the renderer meets no end of file, so it keeps waiting for the second half of the
    // state. With O_NONBLOCK, a full pipe makes the write fall short and not hang.
    const int writer = ::open (fifo.toRawUTF8(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (writer, 0);
    ASSERT_EQ (::write (writer, state.getData(), state.getSize() / 2), static_cast<ssize_t> (state.getSize() / 2));

    struct Case
    {
        const char* label;
        int signal;
        juce::StringArray args;
        // Time from the start to the signal: long enough for the renderer to be at the work the
        // label names, short enough that it is still running.
        int waitMs;
    };
    const std::vector<Case> cases = {
        { "Ctrl-C while rendering WAV with a plot", SIGINT,
          { "--plot", dir.path ("long.png"), dir.path ("long.wav"), dir.path ("previous.wav") }, 600 },
        { "SIGTERM while reading a stalled state, a state being saved", SIGTERM,
          { "--state", fifo, "--save-state", dir.path ("saved.state"), dir.path ("in.wav"), dir.path ("out.wav") }, 500 },
        { "SIGTERM while decoding FLAC and writing FLAC", SIGTERM,
          { "--save-state", dir.path ("saved.state"), dir.path ("long.flac"), dir.path ("out.flac") }, 600 },
        { "SIGTERM while a child decodes Ogg Vorbis", SIGTERM,
          { dir.path ("long.ogg"), dir.path ("out.flac") }, 300 },
        { "SIGHUP in a batch of two on two workers", SIGHUP,
          { "--jobs", "2", "--format", "flac", "--plot", dir.path ("long.flac"), dir.path ("other.flac"), "-o", dir.path ("batch") }, 800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto before = contents (dir.dir);
        const pid_t pid = spawnRenderer (c.args, logs["stderr.txt"]);
        ASSERT_GT (pid, 0);

        std::this_thread::sleep_for (std::chrono::milliseconds (c.waitMs));
        int status = 0;
        // A result of 0 means still running. A renderer that had ended would be reaped by this
        // call and its pid free for reuse, so the test stops before signalling it.
        ASSERT_EQ (waitpid (pid, &status, WNOHANG), 0) << "the render finished before it could be interrupted";
        if (c.args[0].endsWith (".ogg"))
        {
            // One child must be seen now, or finding none after the signal would prove nothing.
            EXPECT_EQ (decodingChildrenUnder (dir.dir), 1) << "no decoding child to end";
        }
        const auto sent = std::chrono::steady_clock::now();
        ::kill (pid, c.signal);
        // Waits at most 10 s, then ends it for good and fails.
        pid_t ended = 0;
        // An error from waitpid (-1) also leaves the loop, and is then handled as a renderer that
        // did not end.
        while ((ended = waitpid (pid, &status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() - sent < std::chrono::seconds (10))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - sent).count();
        if (ended != pid)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            FAIL() << "still running 10 s after the signal";
        }

        EXPECT_LT (took, 1.0) << "seconds from the signal to the end";
        // The renderer has to exit by itself. Death by the signal's default action fails here, and
        // there would be no exit status to read.
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 1);
        const auto err = logs["stderr.txt"].loadFileAsString();
        EXPECT_TRUE (err.startsWith ("halcyra-render: ") && err.contains ("interrupted")) << err;
        // The first newline must be the last character, which means exactly one line. Empty text
        // would pass this (-1 on both sides) but not the check above.
        EXPECT_EQ (err.indexOfChar ('\n'), err.length() - 1) << err;

        // The decoding child ends with the renderer.
        for (int tries = 0; tries < 100 && decodingChildrenUnder (dir.dir) > 0; ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_EQ (decodingChildrenUnder (dir.dir), 0);

        const auto after = contents (dir.dir);
        // Equal counts, with each name found in the earlier listing, mean the same set of entries:
        // the count reveals a missing file and the lookup an added one. The bytes then show that
        // previous.wav, the first case's output path, was left as it was.
        EXPECT_EQ (after.size(), before.size());
        for (const auto& [name, bytes] : after)
        {
            auto it = before.find (name);
            EXPECT_NE (it, before.end()) << "left behind: " << name;
            if (it != before.end())
            {
                EXPECT_TRUE (it->second == bytes) << "changed: " << name;
            }
        }
    }
    ::close (writer);
}
