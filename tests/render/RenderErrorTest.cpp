// Bad input: every case stops with one line on stderr and the right status,
// leaves no file behind (not even a temporary one), and never touches IN or
// an OUT that existed before.

#include "RenderTestSupport.h"

#include <map>

#include <unistd.h>

using namespace rtest;

namespace
{
// Wraps XML text in the layout of JUCE's copyXmlToBinary: four bytes of magic, the length as four
// little-endian bytes, the text, and a closing zero byte that the length does not count. The text
// "<a/>" gives a length of 4 and a blob of 4 + 4 + 4 + 1 = 13 bytes. Header and length are always
// right, so a state built here is refused for its text and nothing else.
juce::MemoryBlock stateBlob (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    const auto utf8 = xmlText.toStdString();
    const auto length = static_cast<juce::uint32> (utf8.size());
    blob.append ("VC2!", 4);
    // The length is stored little-endian whatever the machine, so its bytes are swapped on a
    // big-endian one only.
    const auto le = juce::ByteOrder::swapIfBigEndian (length);
    blob.append (&le, 4);
    blob.append (utf8.data(), utf8.size());
    blob.append ("\0", 1);
    return blob;
}

// The input files, state files and links that the cases refer to.
struct Fixtures
{
    ScratchDir dir;

    // The order matters: in.wav has to exist before the truncated copy and the two links are made
    // from it, and the good state before its damaged variants. As ASSERT cannot be used in a
    // constructor, a step that fails is reported and the rest still run.
    Fixtures()
    {
        const auto tone = sine (1, 44100.0, 1.0, 440.0, 0.5f);
        EXPECT_TRUE (writeAudio (dir["in.wav"], tone, 44100.0, 16));
        EXPECT_TRUE (writeAudio (dir["six.wav"], sine (6, 48000.0, 0.1, 440.0, 0.5f), 48000.0, 16));

        juce::MemoryBlock wav;
        dir["in.wav"].loadFileAsData (wav);
        // Cut at 60 %: the header promises more audio than the file holds.
        dir["truncated.wav"].replaceWithData (wav.getData(), wav.getSize() * 6 / 10);
        juce::MemoryBlock garbage ("RIFF", 4);
        for (int i = 0; i < 200; ++i)
            garbage.append ("\x13\x37", 2);
        dir["garbage.wav"].replaceWithData (garbage.getData(), garbage.getSize());
        dir["text.wav"].replaceWithText ("this is not audio\n");
        dir["empty.wav"].create();
        dir["folder.wav"].createDirectory();
        // Plain text will do, as the tests compare this file's bytes and time and do not read it
        // as audio.
        dir["previous.wav"].replaceWithText ("an older render that must survive a failed one");

        EXPECT_TRUE (dir["in.wav"].createSymbolicLink (dir["link.wav"], true));
        // Unlike the symbolic link, a hard link does not resolve to another path. Comparing
        // resolved paths cannot show that it is in.wav; the identity of the file itself has to be
        // compared.
        EXPECT_EQ (::link (dir.path ("in.wav").toRawUTF8(), dir.path ("hard.wav").toRawUTF8()), 0);

        // The good state comes from the plug-in's own saving code, so the variants below start
        // from what a host would really store.
        HalcyraProcessor p;
        juce::MemoryBlock good;
        p.getStateInformation (good);
        dir["good.state"].replaceWithData (good.getData(), good.getSize());
        dir["state.wav"].replaceWithData (good.getData(), good.getSize()); // a state under an audio name

        // A copy with one byte changed, so that the magic is the sole reason to refuse it.
        auto wrongMagic = good;
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        dir["magic.state"].replaceWithData (wrongMagic.getData(), wrongMagic.getSize());

        auto zeroLength = good;
        // Bytes 4 to 7 are the length field. The text behind it stays intact, so the zero length
        // alone must lead to the refusal.
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        dir["zero.state"].replaceWithData (zeroLength.getData(), zeroLength.getSize());

        // The magic and one byte more: the data ends inside the length field, before the eight
        // bytes of header are complete.
        dir["short.state"].replaceWithData ("VC2!\0", 5);
        // Three states with a correct header, each going one step further than the last could:
        // this one is sound XML under the wrong root name, the next breaks off inside an
        // attribute, and the third has the right root but no PARAM in it.
        const auto other = stateBlob (R"(<?xml version="1.0" encoding="UTF-8"?> <Other program="1"><PARAM id="mix" value="1.0"/></Other>)");
        dir["other.state"].replaceWithData (other.getData(), other.getSize());
        const auto broken = stateBlob (R"(<?xml version="1.0" encoding="UTF-8"?> <Halcyra program="1"><PARAM id="mix" value=)");
        dir["broken.state"].replaceWithData (broken.getData(), broken.getSize());
        const auto empty = stateBlob (R"(<?xml version="1.0" encoding="UTF-8"?> <Halcyra program="4"/>)");
        dir["noparams.state"].replaceWithData (empty.getData(), empty.getSize());
        // Besides feeding wide.aiff, this file shares its base name with in.wav, so in a batch
        // both would be written to the same in.wav.
        EXPECT_TRUE (writeAudio (dir["in.aiff"], tone, 44100.0, 16));

        // An AIFF whose sample size reads 65520 bits: a frame larger than the
        // framework's reading buffer, on which its reader loops for ever.
        juce::MemoryBlock aiff;
        dir["in.aiff"].loadFileAsData (aiff);
        // Guards the offsets patched below. An AIFF file starts with 12 bytes of FORM header; if
        // COMM follows directly, its id and size take bytes 12 to 19, channels 20 and 21, the
        // frame count 22 to 25 and the sample size 26 and 27. Big-endian 0xfff0 there reads as
        // 65520.
        EXPECT_EQ (std::memcmp (static_cast<const char*> (aiff.getData()) + 12, "COMM", 4), 0);
        static_cast<juce::uint8*> (aiff.getData())[26] = 0xff;
        static_cast<juce::uint8*> (aiff.getData())[27] = 0xf0;
        dir["wide.aiff"].replaceWithData (aiff.getData(), aiff.getSize());

        // FLAC whose header promises more than its frames hold: the framework's
        // reader would hand out silence for the rest. Cut after 2.5 of 5 s, and
        // a header claiming 0xf0000000 samples (a day at 44.1 kHz).
        EXPECT_TRUE (writeAudio (dir["five.flac"], sine (2, 44100.0, 5.0, 440.0, 0.5f), 44100.0, 16));
        juce::MemoryBlock flac;
        dir["five.flac"].loadFileAsData (flac);
        dir["five.flac"].deleteFile();
        // Written before the header is patched below, so this copy still states the true length
        // and lacks only the second half of its bytes.
        dir["cut.flac"].replaceWithData (flac.getData(), flac.getSize() / 2);
        auto* b = static_cast<juce::uint8*> (flac.getData());
        // The STREAMINFO block's content starts at byte 8, after the "fLaC" mark and a four-byte
        // block header. Ten bytes of block and frame sizes follow, which puts this group at byte
        // 18: 20 bits of rate, 3 of channels, 5 of sample size and 36 of total samples, 64 in all.
        juce::uint64 packed = juce::ByteOrder::bigEndianInt64 (b + 18); // rate, channels, bits, total samples
        // Clears the low 36 bits and puts the new total there, leaving rate, channels and sample
        // size as they were. 0xf0000000 is 4026531840 samples, about 91300 s or 25 hours at 44.1
        // kHz, while the frames still hold 5 s.
        packed = (packed & ~((juce::uint64 (1) << 36) - 1)) | juce::uint64 (0xf0000000);
        // Writes the value back big-endian, highest byte first: i = 0 shifts by 56 and i = 7 by 0.
        // At i = 4 the shift is 24, so byte 22 becomes 0xf0 and the three after it 0.
        for (int i = 0; i < 8; ++i)
            b[18 + i] = static_cast<juce::uint8> (packed >> (56 - 8 * i));
        dir["endless.flac"].replaceWithData (flac.getData(), flac.getSize());

        // Over the size limit, with a valid start.
        juce::MemoryBlock huge (good);
        // One byte over the limit, with the added part set to zero. The magic and length field are
        // still those of the good state, so the size is what must be refused.
        huge.setSize (hrender::maxStateBytes + 1, true);
        dir["huge.state"].replaceWithData (huge.getData(), huge.getSize());
    }

    // Bytes and modification time of every file, to show nothing changed.
    std::map<juce::String, std::pair<juce::MemoryBlock, juce::Time>> snapshot() const
    {
        std::map<juce::String, std::pair<juce::MemoryBlock, juce::Time>> s;
        for (const auto& name : dir.listing())
        {
            // Stays empty for anything that is not a file, which is then compared by its name and
            // time alone.
            juce::MemoryBlock bytes;
            if (dir[name].existsAsFile())
                dir[name].loadFileAsData (bytes);
            s[name] = { bytes, dir[name].getLastModificationTime() };
        }
        return s;
    }
};

// Checks that output is a single complete line: the program's name in front, a newline at the end,
// and the wanted text somewhere between.
void expectOneLineError (const juce::String& output, const juce::String& fragment)
{
    EXPECT_TRUE (output.startsWith ("halcyra-render: ")) << output;
    EXPECT_TRUE (output.endsWith ("\n")) << output;
    // indexOfChar gives the first newline, so a second line would put it before the last
    // character. For "halcyra-render: x\n" it is 17, and the length is 18. Empty output would pass
    // here, as -1 equals 0 - 1; the two checks above are what fail on it.
    EXPECT_EQ (output.indexOfChar ('\n'), output.length() - 1) << output;
    EXPECT_TRUE (output.contains (fragment)) << "wanted '" << fragment << "' in: " << output;
}
} // namespace

// Runs each command line of the table between two snapshots of the fixture folder. The cases can
// share one Fixtures because none of them may change it, so a new case must be one that fails and
// can go anywhere in the table.
TEST (RenderErrors, EachStopsWithOneLineAndLeavesNothingBehind)
{
    Fixtures f;
    const auto d = [&f] (const char* name) { return f.dir.path (name); };
    // The fixtures make no file of this name, so if a failed run leaves one it shows up as new in
    // the second snapshot.
    const auto out = d ("out.wav");

    struct Case
    {
        const char* label;
        juce::StringArray args;
        // 2 for a command line the renderer refuses as such, 1 when the arguments are acceptable
        // but a file or folder they name is not.
        int exitCode;
        juce::String fragment;
        // A second text that the same line must contain. It is the last member, so cases that
        // leave it out get the null pointer and skip that check.
        const char* alsoSays = nullptr;
    };
    // Outside a batch, and leaving aside the values of options, a single path is OUT and needs no
    // IN, two are IN and OUT, and three are too many. That is why many of the option cases give
    // nothing but out.
    const std::vector<Case> cases = {
        // Usage errors.
        { "no OUT", {}, 2, "missing OUT" },
        { "unknown option", { "--loud", out }, 2, "unknown option '--loud'" },
        { "option without its value", { "--program" }, 2, "--program needs a value" },
        { "three files", { d ("in.wav"), out, d ("more.wav") }, 2, "too many files" },
        { "bits", { "--bits", "8", out }, 2, "--bits takes 16, 24 or 32" },
        { "block", { "--block", "0", out }, 2, "from 1 to 65536" },
        { "set without '='", { "--set", "rate", out }, 2, "ID=VALUE" },
        { "program number", { "--program", "10", out }, 2, "numbered 0 to 9" },
        { "negative program", { "--program", "-1", out }, 2, "numbered 0 to 9" },
        { "program name", { "--program", "Jett", out }, 2, "unknown program 'Jett'" },
        { "parameter id", { "--set", "speed=1", out }, 2, "unknown parameter id 'speed'" },
        { "choice text", { "--set", "type=Chorus", out }, 2, "unknown choice 'Chorus' for type" },
        { "choice index", { "--set", "sweep=2", out }, 2, "unknown choice '2' for sweep" },
        { "above range", { "--set", "rate=12", out }, 2, "rate takes 0.02 to 10 Hz" },
        { "below range", { "--set", "feedback=-1", out }, 2, "feedback takes -0.95 to 0.95" },
        { "not a number", { "--set", "depth=50%", out }, 2, "'50%' is not a number" },
        { "OUT is IN", { d ("in.wav"), d ("in.wav") }, 2, "OUT names the same file as IN" },
        { "OUT is IN by another path", { d ("in.wav"), f.dir.dir.getFullPathName() + "/./in.wav" }, 2, "same file as IN" },
        { "OUT is a symlink to IN", { d ("in.wav"), d ("link.wav") }, 2, "same file as IN" },
        { "IN is a symlink to OUT", { d ("link.wav"), d ("in.wav") }, 2, "same file as IN" },
        { "OUT is a hard link to IN", { d ("in.wav"), d ("hard.wav") }, 2, "same file as IN" },
        { "plot over IN", { "--plot", d ("in.wav"), d ("in.wav"), out }, 2, "--plot names the same file as IN" },
        { "plot over OUT", { "--plot", out, out }, 2, "OUT and --plot name the same file" },
        { "OUT over the state", { "--state", d ("state.wav"), d ("state.wav") }, 2, "same file as --state" },
        { "OUT of no known format", { d ("in.wav"), d ("out.mp3") }, 2, "OUT must end in .wav, .flac or .aiff" },
        { "32-bit FLAC", { "--bits", "32", d ("in.wav"), d ("out.flac") }, 2, "--bits 32 is not possible for FLAC" },
        { "32-bit AIFF", { "--bits", "32", d ("in.wav"), d ("out.aiff") }, 2, "--bits 32 is not possible for AIFF" },
        { "32-bit FLAC batch", { "--bits", "32", "--format", "flac", d ("in.wav"), "-o", d ("batch") }, 2, "--bits 32 is not possible for FLAC" },
        { "format without a batch", { "--format", "flac", d ("in.wav"), out }, 2, "--format is for a batch" },
        { "unknown format", { "--format", "mp3", d ("in.wav"), "-o", d ("batch") }, 2, "--format takes wav, flac or aiff" },
        { "jobs", { "--jobs", "0", d ("in.wav"), "-o", d ("batch") }, 2, "--jobs takes a whole number from 1 to 256" },
        { "batch without IN", { "-o", d ("batch") }, 2, "no IN files to render into" },
        { "batch without a folder", { d ("in.wav"), "-o" }, 2, "-o needs a value" },
        { "batch outputs collide", { d ("in.wav"), d ("in.aiff"), "--output-dir", d ("batch") }, 2,
          "the output of " + d ("in.wav") + " and the output of " + d ("in.aiff") + " name the same file" },
        { "batch output over its input", { d ("in.wav"), "-o", f.dir.dir.getFullPathName() }, 2,
          "the output of " + d ("in.wav") + " names the same file as " + d ("in.wav") },
        { "state is a batch output", { "--state", d ("good.state"), d ("in.wav"), "-o", d ("batch"), "--save-state", d ("batch/in.wav") }, 2,
          "the output of " + d ("in.wav") + " and --save-state name the same file" },
        // Everything else.
        { "missing IN", { d ("nothing.wav"), out }, 1, "cannot find input file" },
        { "IN is a folder", { d ("folder.wav"), out }, 1, "is a folder" },
        { "empty IN", { d ("empty.wav"), out }, 1, "is empty" },
        { "not audio", { d ("text.wav"), out }, 1, "is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
        { "corrupt header", { d ("garbage.wav"), out }, 1, "damaged" },
        { "truncated audio", { d ("truncated.wav"), out }, 1, "ends early" },
        { "truncated audio over an older OUT", { "--plot", d ("p.png"), d ("truncated.wav"), d ("previous.wav") }, 1, "ends early" },
        { "six channels", { d ("six.wav"), out }, 1, "has 6 channels" },
        { "AIFF with 65520-bit samples", { d ("wide.aiff"), out }, 1, "header makes no sense" },
        { "FLAC whose frames overrun the reader (fuzz find)", { juce::String (HALCYRA_SOURCE_DIR) + "/tests/render/fuzz/regressions/flac-seek-reads-past-decoder-buffer.flac", out }, 1, "cannot be decoded" },
        { "AIFF without sound data (fuzz find)", { juce::String (HALCYRA_SOURCE_DIR) + "/tests/render/fuzz/regressions/aiff-no-sound-data-chunk.aiff", out }, 1, "ends early" },
        { "Ogg Vorbis on which the system's libvorbis divides by zero (fuzz find)",
          { juce::String (HALCYRA_SOURCE_DIR) + "/tests/render/fuzz/regressions/ogg-libvorbis-divides-by-zero.ogg", out }, 1,
          "is damaged: the Ogg Vorbis decoder crashed on it (floating point exception)" },
        { "MP3 whose granule fills every band in intensity stereo (fuzz find)",
          { juce::String (HALCYRA_SOURCE_DIR) + "/tests/render/fuzz/regressions/mp3-intensity-stereo-index-past-576.mp3", out }, 1, "ends early" },
        { "FLAC cut short", { d ("cut.flac"), out }, 1, "ends early" },
        { "FLAC promising a day of audio", { d ("endless.flac"), d ("out.flac") }, 1, "ends early" },
        { "OUT in a missing folder", { d ("in.wav"), d ("nowhere/out.wav") }, 1, "folder does not exist" },
        { "missing state", { "--state", d ("none.state"), out }, 1, "cannot find state file" },
        { "state is a folder", { "--state", d ("folder.wav"), out }, 1, "is a folder" },
        { "state too short", { "--state", d ("short.state"), out }, 1, "too short", "the plug-in would ignore it" },
        { "state of another kind", { "--state", d ("text.wav"), out }, 1, "not a saved state", "the plug-in would ignore it" },
        { "state with another magic", { "--state", d ("magic.state"), out }, 1, "not a saved state", "the plug-in would ignore it" },
        { "state with zero length", { "--state", d ("zero.state"), out }, 1, "length field is 0", "the plug-in would ignore it" },
        { "IN is not a regular file", { "/dev/zero", out }, 1, "is not a regular file" },
        { "state too large", { "--state", d ("huge.state"), out }, 1, "too large to be a saved state" },
        { "state that does not parse", { "--state", d ("broken.state"), out }, 1, "not a readable document", "the plug-in would ignore it" },
        { "state of another plug-in", { "--state", d ("other.state"), out }, 1, "\"Other\", not \"Halcyra\"", "the plug-in would ignore it" },
        { "state without values", { "--state", d ("noparams.state"), out }, 1, "holds no parameter values", "leave every setting as it is" },
        { "state saved nowhere", { "--save-state", d ("nowhere/s.state") }, 1, "folder does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Taken anew for each case, so that a change made by one run is reported under its own
        // label and not again under those that follow.
        const auto before = f.snapshot();
        const auto run = runRenderer (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        expectOneLineError (run.output, c.fragment);
        if (c.alsoSays != nullptr)
        {
            EXPECT_TRUE (run.output.contains (c.alsoSays)) << run.output;
        }

        const auto after = f.snapshot();
        // The loop below walks the second snapshot only and would not notice a deleted file. Equal
        // sizes, together with every later name being found in the first, mean that the two sets
        // of names are the same.
        EXPECT_EQ (before.size(), after.size());
        for (const auto& [name, content] : after)
        {
            auto it = before.find (name);
            EXPECT_NE (it, before.end()) << "left behind: " << name;
            // EXPECT_NE carries on after a failure, so this test is needed to keep the end
            // iterator from being dereferenced for a new file.
            if (it != before.end())
            {
                EXPECT_TRUE (it->second.first == content.first) << "changed: " << name;
                // Catches a file rewritten with the same bytes, which the comparison of contents
                // cannot see.
                EXPECT_EQ (it->second.second, content.second) << "touched: " << name;
            }
        }
    }
}

TEST (RenderErrors, GoodStateAndLegalEdgeValuesAreAccepted)
{
    // The counterparts of the refusals above, so that they cannot pass by
    // refusing everything.
    Fixtures f;
    const auto d = [&f] (const char* name) { return f.dir.path (name); };
    // The values sit on the edges that the refusals above quote: 0.02 for rate, -0.95 for
    // feedback, 65536 for the block. A choice may be given by its text in any case (MANUAL) or by
    // its index (type=1). The last case saves over the state it loads, which is allowed, although
    // OUT over that same file is not. OUT must stay the last argument, as the check after the run
    // looks there.
    const std::vector<juce::StringArray> cases = {
        { "--state", d ("good.state"), d ("a.wav") },
        { "--set", "rate=0.02", "--set", "feedback=-0.95", "--set", "output=6", d ("b.wav") },
        { "--set", "stages=12", "--set", "sweep=MANUAL", "--set", "type=1", d ("c.wav") },
        { "--program", "JET", "--block", "65536", "--bits", "24", d ("in.wav"), d ("d.wav") },
        { "--program", "tape-through-zero", "--state", d ("good.state"), "--save-state", d ("good.state"), d ("e.wav") },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto run = runRenderer (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (juce::File (args[args.size() - 1]).existsAsFile());
    }
}

TEST (RenderErrors, ParameterChangesReachTheHostAsGestures)
{
    // The renderer sets values as an editor or a host's automation does: one
    // gesture around a change that listeners hear about.
    struct Listener : juce::AudioProcessorListener
    {
        // Index and value of each change in the order heard. JUCE passes the value normalised to 0
        // to 1, so the checks below take the index from here and read the plain value from the
        // processor.
        std::vector<std::pair<int, float>> changes;
        int begins = 0, ends = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.emplace_back (index, value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } listener;

    HalcyraProcessor p;
    // Added once the processor is built, so that nothing it sets up in its constructor is counted.
    p.addListener (&listener);
    ASSERT_TRUE (hrender::setParameter (p, "manual", "2000").ok());
    // The id is found whatever its case, and "12" is the text of a choice, not an index: it ends
    // up as index 3 below.
    ASSERT_TRUE (hrender::setParameter (p, "Stages", "12").ok());
    p.removeListener (&listener);

    // One change for each call, with no extra notification. This is an ASSERT because the first
    // entry is read further down.
    ASSERT_EQ (listener.changes.size(), 2u);
    EXPECT_EQ (listener.begins, 2);
    EXPECT_EQ (listener.ends, 2);
    auto* manual = p.parameters.getParameter ("manual");
    EXPECT_EQ (listener.changes[0].first, manual->getParameterIndex());
    // The value goes to the 0 to 1 scale and back in float, so it may come back slightly off 2000.
    // A choice parameter's raw value is its index, a small whole number, and can be compared
    // exactly.
    EXPECT_NEAR (p.parameters.getRawParameterValue ("manual")->load(), 2000.0f, 0.01f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("stages")->load(), 3.0f);
}

TEST (RenderErrors, ProgramNamesInAnyCaseOrAsFileNames)
{
    HalcyraProcessor p;
    // A program can be given by its number, by its name in any case, with hyphens in place of the
    // spaces, or with blanks around it. Both spellings of the tape program must lead to 3.
    const std::vector<std::pair<const char*, int>> names = {
        { "0", 0 }, { "9", 9 }, { "jet", 2 }, { "JET", 2 }, { "slow swirl", 1 },
        { "Tape Through-Zero", 3 }, { "tape-through-zero", 3 }, { "  Subtle Motion ", 9 },
    };
    for (const auto& [text, expected] : names)
    {
        // Set back for each name to a number no program has, so a lookup that leaves it untouched
        // cannot pass on the previous result.
        int index = -1;
        EXPECT_TRUE (hrender::findProgram (p, text, index).ok()) << text;
        EXPECT_EQ (index, expected) << text;
    }
}
