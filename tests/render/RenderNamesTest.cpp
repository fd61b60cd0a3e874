// File names as the system has them. A name is bytes: an output named after
// its input keeps them whatever their encoding, a path in a folder whose name
// is not UTF-8 still reaches that folder, and a name as long as the file
// system allows is written like any other.

#include "RenderTestSupport.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

using namespace rtest;

namespace
{
// Every entry of a folder, as bytes, hidden ones included.
std::set<std::string> entries (const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir (folder.c_str()))
    {
        while (const dirent* e = ::readdir (d))
            if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                names.insert (e->d_name);
        ::closedir (d);
    }
    return names;
}

std::string readBytes (const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen (path.c_str(), "rb"))
    {
        char buffer[65536];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
            bytes.append (buffer, n);
        std::fclose (f);
    }
    return bytes;
}

bool writeBytes (const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}

bool isFile (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0;
}

std::string shown (const std::string& bytes)
{
    std::string s;
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char> (c);
        s += byte >= 0x20 && byte < 0x7f ? std::string (1, c) : "\\x" + juce::String::toHexString (static_cast<int> (byte)).toStdString();
    }
    return s;
}

bool isOgg (const std::string& name) { return name.size() > 4 && name.compare (name.size() - 4, 4, ".ogg") == 0; }

std::string folderOf (const ScratchDir& d) { return d.dir.getFullPathName().toStdString(); }
} // namespace

TEST (RenderNames, BatchOutputsKeepTheBytesOfTheirInputsNames)
{
    ScratchDir dir;
    ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (2, 44100.0, 0.3), 44100.0, 16));
    ASSERT_TRUE (writeAudio (dir["source.ogg"], chirp (1, 22050.0, 0.3), 22050.0, 16, false, 2));
    const auto wav = readBytes (dir.path ("source.wav").toStdString());
    const auto ogg = readBytes (dir.path ("source.ogg").toStdString());

    // Names as other systems and older tools leave them. The framework's text
    // type reads each of these differently from its bytes.
    struct Case { const char* label; std::string input, output; };
    const std::vector<Case> cases = {
        { "Latin-1", "caf\xe9.wav", "caf\xe9.flac" },
        { "bytes that never occur in UTF-8", "\xff\xfe.wav", "\xff\xfe.flac" },
        { "a lone continuation byte", "\x80x.wav", "\x80x.flac" },
        { "an overlong form of DEL", "ab\xc1\xbf.wav", "ab\xc1\xbf.flac" },
        { "an overlong form of NUL", std::string ("x\xc0\x80y.wav"), std::string ("x\xc0\x80y.flac") },
        { "a sequence cut short by the dot", "euro\xe2\x82.wav", "euro\xe2\x82.flac" },
        { "a lead byte ending a name without extension", "tail\xf0", "tail\xf0.flac" },
        { "past U+10FFFF", "\xf4\x90\x80\x80.wav", "\xf4\x90\x80\x80.flac" },
        { "Shift-JIS", "\x83\x65\x83\x58\x83\x67.wav", "\x83\x65\x83\x58\x83\x67.flac" },
        { "UTF-8", "caf\xc3\xa9.wav", "caf\xc3\xa9.flac" },
        { "Ogg Vorbis through the decoding child", "voix\xe9.ogg", "voix\xe9.flac" },
    };

    const auto in = folderOf (dir) + "/in\xe9";
    const auto out = folderOf (dir) + "/out\xe9";         // made by the renderer
    ASSERT_EQ (::mkdir (in.c_str(), 0700), 0);
    std::vector<std::string> args { HALCYRA_RENDER_BIN, "--format", "flac", "--plot", "--jobs", "2" };
    std::set<std::string> expected;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (writeBytes (in + "/" + c.input, isOgg (c.input) ? ogg : wav)) << c.label;
        args.push_back (in + "/" + c.input);
        expected.insert (c.output);
        expected.insert (c.output.substr (0, c.output.size() - 5) + ".png");
    }
    args.insert (args.end(), { "-o", out });

    const auto run = runRaw (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (entries (out), expected);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_TRUE (isFile (out + "/" + c.output)) << shown (c.output);
        // Every WAV input holds the same audio: the same FLAC bytes.
        if (! isOgg (c.input))
        {
            EXPECT_EQ (readBytes (out + "/" + c.output), readBytes (out + "/" + cases[0].output)) << shown (c.output);
        }
    }
    // The table shows each name, bytes that are not UTF-8 as U+FFFD.
    EXPECT_NE (run.out.find ("/in\xef\xbf\xbd/caf\xef\xbf\xbd.wav "), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("11 of 11 files rendered"), std::string::npos) << run.out;
}

TEST (RenderNames, SingleRendersKeepEveryPathsBytes)
{
    ScratchDir dir;
    ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (2, 44100.0, 0.3), 44100.0, 16));
    const auto base = folderOf (dir);
    const auto in = base + "/d\xe9j\xe0";
    const auto out = base + "/s\xf6rt";
    ASSERT_EQ (::mkdir (in.c_str(), 0700), 0);
    ASSERT_EQ (::mkdir (out.c_str(), 0700), 0);
    ASSERT_TRUE (writeBytes (in + "/in\xff.wav", readBytes (dir.path ("source.wav").toStdString())));
    ASSERT_TRUE (writeBytes (in + "/x\xc0\x80\xc1\xbf.mp3", std::string ("\xff\xfb\x90\x00", 4)));

    // Every file the renderer writes, named with bytes that are not UTF-8,
    // in a folder whose name is not either.
    const auto run = runRaw ({ HALCYRA_RENDER_BIN, "--plot", out + "/p\xe9.png", "--save-state", out + "/st\xe9.state",
                               in + "/in\xff.wav", out + "/out\xe9.aiff" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (entries (out), (std::set<std::string> { "p\xe9.png", "st\xe9.state", "out\xe9.aiff" }));
    for (const char* name : { "/p\xe9.png", "/st\xe9.state", "/out\xe9.aiff" })
        EXPECT_TRUE (isFile (out + name)) << shown (name);
    EXPECT_EQ (entries (in), (std::set<std::string> { "in\xff.wav", std::string ("x\xc0\x80\xc1\xbf.mp3") }));

    // A refusal names the file as it is, also from the decoding child, whose
    // message comes through its pipe.
    const auto damaged = in + "/x\xc0\x80\xc1\xbf.mp3";
    const auto refused = runRaw ({ HALCYRA_RENDER_BIN, damaged, out + "/other.wav" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find (damaged + " is damaged"), std::string::npos) << shown (refused.err);
    EXPECT_EQ (std::count (refused.err.begin(), refused.err.end(), '\n'), 1) << shown (refused.err);
    EXPECT_EQ (entries (out).count ("other.wav"), 0u);
}

TEST (RenderNames, OptionsAreTextAndTheFileNamesTheyTakeAreBytes)
{
    ScratchDir dir;
    const auto base = folderOf (dir);
    ASSERT_TRUE (writeAudio (dir["in.wav"], chirp (1, 22050.0, 0.2), 22050.0, 16));
    const auto in = base + "/in.wav";
    const std::string replacement = "\xef\xbf\xbd"; // U+FFFD, as a message shows a byte that is not UTF-8

    // Each row: the arguments, the exit status, the whole of standard error
    // (or nothing to check), and a file it must have written.
    struct Case { const char* label; std::vector<std::string> args; int exitCode; std::string err, written; };
    const std::vector<Case> cases = {
        { "--plot=FILE", { "-q", "--plot=" + base + "/p\xe9.png", in, base + "/o.wav" }, 0, "", base + "/p\xe9.png" },
        { "--output-dir=DIR", { "-q", "--output-dir=" + base + "/b\xe9", in }, 0, "", base + "/b\xe9/in.wav" },
        { "--save-state=FILE", { "--save-state=" + base + "/s\xe9.state" }, 0, "", base + "/s\xe9.state" },
        { "an option that is not UTF-8", { "--caf\xe9", in, base + "/x.wav" }, 2,
          "halcyra-render: unknown option '--caf" + replacement + "' (see --help)\n", "" },
        { "'--' and a byte that is not UTF-8", { "--\x80", in, base + "/x.wav" }, 2,
          "halcyra-render: unknown option '--" + replacement + "' (see --help)\n", "" },
        { "a text value that is not UTF-8", { "--program", "\xe9", in, base + "/x.wav" }, 2,
          "halcyra-render: --program takes text in UTF-8, not '" + replacement + "'\n", "" },
        { "an inline text value that is not UTF-8", { "--set=mix\xe9=1", in, base + "/x.wav" }, 2,
          "halcyra-render: --set takes text in UTF-8, not 'mix" + replacement + "=1'\n", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::vector<std::string> args { HALCYRA_RENDER_BIN };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = runRaw (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        if (! c.err.empty())
        {
            EXPECT_EQ (run.err, c.err);
        }
        if (! c.written.empty())
        {
            EXPECT_TRUE (isFile (c.written)) << shown (c.written);
        }
        EXPECT_FALSE (isFile (base + "/x.wav"));
    }
}

TEST (RenderNames, TheLongestNamesTheFileSystemAllowsAreWritten)
{
    ScratchDir dir;
    const auto base = folderOf (dir);
    const long longest = ::pathconf (base.c_str(), _PC_NAME_MAX);
    ASSERT_GE (longest, 64);
    const auto named = [longest] (char fill, const std::string& extension)
    {
        return std::string (static_cast<size_t> (longest) - extension.size(), fill) + extension;
    };
    ASSERT_TRUE (writeAudio (dir["in.wav"], chirp (2, 44100.0, 0.3), 44100.0, 16));

    // Each row: the arguments, and the names it must leave in out/ (nothing else).
    struct Case { const char* label; std::vector<std::string> args; std::set<std::string> names; };
    const auto out = base + "/out";
    const auto batchIn = base + "/" + named ('b', ".wav").substr (1); // its output, with ".flac", is the longest
    const std::vector<Case> cases = {
        { "OUT", { base + "/in.wav", out + "/" + named ('o', ".wav") }, { named ('o', ".wav") } },
        { "OUT, --plot and --save-state",
          { "--plot", out + "/" + named ('p', ".png"), "--save-state", out + "/" + named ('s', ".state"), base + "/in.wav",
            out + "/" + named ('f', ".flac") },
          { named ('p', ".png"), named ('s', ".state"), named ('f', ".flac") } },
        { "a batch", { "--format", "flac", "--plot", batchIn, "-o", out },
          { named ('b', ".flac"), std::string (static_cast<size_t> (longest) - 5, 'b') + ".png" } },
    };
    ASSERT_TRUE (writeBytes (batchIn, readBytes (dir.path ("in.wav").toStdString())));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_EQ (::mkdir (out.c_str(), 0700), 0);
        std::vector<std::string> args { HALCYRA_RENDER_BIN };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = runRaw (args);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (entries (out), c.names);
        for (const auto& name : c.names)
            EXPECT_TRUE (isFile (out + "/" + name)) << name.size() << " bytes";
        dir["out"].deleteRecursively();
    }
}
