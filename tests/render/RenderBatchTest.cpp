// A batch: several inputs of different kinds and rates, one of them broken,
// rendered into a folder on parallel workers.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
// Both loads must succeed before the blocks are compared, so two missing files count as different
// and not as two equal empty blocks.
bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}

// Five inputs that decode and one that does not, made afresh for the test that declares it; good
// lists the five, all adds broken.wav. The constructor checks with EXPECT because a googletest
// ASSERT returns from its function and does not compile in a constructor.
struct Inputs
{
    ScratchDir dir;
    juce::StringArray good, all;

    Inputs()
    {
        EXPECT_TRUE (writeAudio (dir["a.wav"], chirp (2, 44100.0, 1.5), 44100.0, 16));
        EXPECT_TRUE (writeAudio (dir["b.flac"], chirp (1, 48000.0, 1.0), 48000.0, 24));
        EXPECT_TRUE (writeAudio (dir["c.ogg"], chirp (2, 22050.0, 1.3), 22050.0, 16, false, 4));
        EXPECT_TRUE (writeAudio (dir["d.aiff"], chirp (1, 96000.0, 0.7), 96000.0, 24));
        EXPECT_TRUE (writeAudio (dir["mp3-source.wav"], chirp (2, 44100.0, 1.1), 44100.0, 16));
        // The MP3 is made by the lame command, which must be installed where the tests run. Its
        // source, mp3-source.wav, stays in the folder but in neither list, so it is not rendered.
        juce::ChildProcess lame;
        EXPECT_TRUE (lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", dir.path ("mp3-source.wav"), dir.path ("e.mp3") })
                     && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0);
        // The first four bytes make it pass for a WAV file, and the 400 after them hold no valid
        // header. That is why the error says damaged and not that the kind is unknown.
        juce::MemoryBlock garbage ("RIFF", 4);
        for (int i = 0; i < 200; ++i)
            garbage.append ("\x13\x37", 2);
        dir["broken.wav"].replaceWithData (garbage.getData(), garbage.getSize());

        for (const char* name : { "a.wav", "b.flac", "c.ogg", "d.aiff", "e.mp3" })
            good.add (dir.path (name));
        all = good;
        all.insert (2, dir.path ("broken.wav")); // in the middle: the files after it still render
    }
};
} // namespace

TEST (RenderBatch, RendersEveryFileReportsTheBrokenOneAndAgreesWithSingleRenders)
{
    Inputs in;
    ScratchDir out1, out2, single;

    juce::StringArray args { "--program", "3", "--format", "flac", "--plot", "--jobs", "2" };
    args.addArray (in.all);
    // The folder stays the last argument and the worker count the one right after --jobs: the
    // second run below replaces both by these places.
    args.addArray ({ "-o", out2.dir.getFullPathName() });
    const auto run = runRenderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 1) << run.output;

    // The broken file: one line with its reason. The table: every file once.
    EXPECT_TRUE (run.output.contains ("halcyra-render: input file " + in.dir.path ("broken.wav") + " is damaged")) << run.output;
    juce::StringArray lines;
    lines.addLines (run.output.trimEnd());
    int rows = 0, oks = 0, fails = 0;
    for (const auto& line : lines)
    {
        if (line.startsWith ("file ") && line.contains ("duration") && line.contains ("peak dBFS") && line.contains ("RMS dBFS")
            && line.contains ("realtime") && line.endsWith ("status"))
            ++rows;
        // The space after the path keeps a row from matching a longer path that begins the same.
        // The error line does not count either, as it starts with the program's name.
        for (const auto& f : in.all)
            if (line.startsWith (f + " "))
            {
                oks += line.endsWith (" ok") ? 1 : 0;
                fails += line.endsWith (" failed") ? 1 : 0;
                EXPECT_EQ (line.endsWith (" failed"), f.endsWith ("broken.wav")) << line;
            }
    }
    EXPECT_EQ (rows, 1) << run.output;
    // Five and one make up the six inputs, so a row that is missing or printed twice shows in
    // these counts.
    EXPECT_EQ (oks, 5) << run.output;
    EXPECT_EQ (fails, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("5 of 6 files rendered, 1 failed")) << run.output;

    // The outputs: a FLAC and a spectrogram per good file, nothing else.
    std::set<juce::String> expectedNames;
    for (const char* base : { "a", "b", "c", "d", "e" })
    {
        expectedNames.insert (juce::String (base) + ".flac");
        expectedNames.insert (juce::String (base) + ".png");
    }
    // Comparing the whole set of names also catches what must not be there, such as a broken.flac
    // or a temporary file.
    EXPECT_EQ (out2.listing(), expectedNames);

    // Each equals the single render of its input, and the summary's duration is its length.
    for (const auto& f : in.good)
    {
        SCOPED_TRACE (f);
        const auto base = juce::File (f).getFileNameWithoutExtension();
        // There is no --format here: the .flac ending of the output path chooses it. The program
        // number must match the batch's, or the bytes would differ.
        ASSERT_EQ (runRenderer ({ "--program", "3", f, single.path (base + ".flac") }).exitCode, 0);
        EXPECT_TRUE (sameBytes (single[base + ".flac"], out2[base + ".flac"]));
        const auto a = readAudio (out2[base + ".flac"]);
        ASSERT_TRUE (a.ok);
        EXPECT_EQ (a.bits, 24);
        // Taken from the rendered file and not from the input, because the output carries a tail.
        // For example, 66150 samples at 44100 Hz give "1.50 s".
        const auto duration = juce::String (static_cast<double> (a.buffer.getNumSamples()) / a.rate, 2) + " s";
        for (const auto& line : lines)
            if (line.startsWith (f + " "))
            {
                EXPECT_TRUE (line.contains (duration)) << line << " / " << duration;
            }
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (out2[base + ".png"]).isValid());
    }

    // One worker gives the very same files.
    args.set (args.indexOf ("--jobs") + 1, "1");
    args.set (args.size() - 1, out1.dir.getFullPathName());
    EXPECT_EQ (runRenderer (args).exitCode, 1);
    EXPECT_EQ (out1.listing(), expectedNames);
    // The set holds the PNG names too, so the spectrograms must also match byte for byte.
    for (const auto& name : expectedNames)
        EXPECT_TRUE (sameBytes (out1[name], out2[name])) << name;
}

TEST (RenderBatch, AllGoodFilesExitZeroAndQuietPrintsNoTable)
{
    Inputs in;
    ScratchDir out;
    juce::StringArray args { "-q", "--format", "aiff", "--bits", "16" };
    args.addArray (in.good);
    args.addArray ({ "--output-dir", out.path ("made") }); // a folder that does not exist yet
    const auto run = runRenderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Both streams were captured, so empty output means silence on standard error as well.
    EXPECT_TRUE (run.output.isEmpty()) << run.output;
    for (const char* name : { "a.aiff", "b.aiff", "c.aiff", "d.aiff", "e.aiff" })
    {
        const auto a = readAudio (out["made"].getChildFile (name));
        EXPECT_TRUE (a.ok) << name;
        EXPECT_EQ (a.bits, 16) << name;
    }
}

// A decoder that crashes takes only its own file down: the batch goes on, and
// the next Ogg Vorbis file decodes as usual.
TEST (RenderBatch, ADecoderCrashFailsOnlyItsFile)
{
    ScratchDir in, out;
    ASSERT_TRUE (writeAudio (in["a.ogg"], chirp (2, 44100.0, 0.6), 44100.0, 16, false, 4));
    ASSERT_TRUE (writeAudio (in["c.wav"], chirp (1, 48000.0, 0.4), 48000.0, 16));
    const auto crashing = juce::File (juce::String (HALCYRA_SOURCE_DIR) + "/tests/render/fuzz/regressions/ogg-libvorbis-divides-by-zero.ogg");
    ASSERT_TRUE (crashing.copyFileTo (in["b.ogg"]));

    // A single worker has to get past the crash to finish the rest. Without --format the outputs
    // are WAV, so a.ogg becomes a.wav.
    const auto run = runRenderer ({ "--jobs", "1", in.path ("a.ogg"), in.path ("b.ogg"), in.path ("c.wav"), "-o", out.dir.getFullPathName() },
                                  juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("halcyra-render: " + in.path ("b.ogg") + " is damaged: the Ogg Vorbis decoder crashed on it")) << run.output;
    EXPECT_TRUE (run.output.contains ("2 of 3 files rendered, 1 failed")) << run.output;
    // This check must come before the loop below, which writes its single renders into the same
    // folder.
    EXPECT_EQ (out.listing(), (std::set<juce::String> { "a.wav", "c.wav" }));
    for (const auto& [input, output] : { std::pair { "a.ogg", "a.wav" }, std::pair { "c.wav", "c.wav" } })
    {
        SCOPED_TRACE (input);
        ASSERT_EQ (runRenderer ({ in.path (input), out.path (juce::String ("single-") + output) }).exitCode, 0);
        EXPECT_TRUE (sameBytes (out[output], out[juce::String ("single-") + output]));
    }
}
