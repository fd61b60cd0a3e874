// Every kind of input renders like the audio it holds, whatever its name, and
// every kind of output holds the render at its bit depth.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
// MP3 has no encoder in the framework: lame (installed by scripts/setup.sh).
bool lame (const juce::File& wav, const juce::File& mp3, const juce::StringArray& options)
{
    // The options go before the two file names, and the input comes before the output. The result
    // is true when lame starts, ends within 60 seconds and exits with 0. The chain stops at the
    // first step that fails, so the exit code is read from a process that has ended.
    juce::ChildProcess child;
    juce::StringArray command { "lame", "--quiet" };
    command.addArray (options);
    command.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });
    return child.start (command) && child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
}

juce::AudioBuffer<float> renderedBy (const juce::File& out)
{
    auto a = readAudio (out);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. After a failure the buffer still goes to the caller, whose own comparison then runs
    // on it.
    EXPECT_TRUE (a.ok) << out.getFullPathName();
    return a.buffer;
}
} // namespace

TEST (RenderFormats, EachInputRendersLikeTheAudioItHolds)
{
    ScratchDir dir;
    struct Case
    {
        const char* label;
        const char* file;    // the input, named as the user has it
        const char* wavTwin; // the same audio as WAV (lossless kinds), or nullptr: the framework's decoding
        int channels;
        double rate;
        // Used when writing the input and its WAV twin. The MP3 rows don't use it, as their source
        // is written at 16 bits.
        int bits;
    };
    const std::vector<Case> cases = {
        { "FLAC 16-bit stereo 44.1 kHz", "a.flac", "a.wav", 2, 44100.0, 16 },
        { "FLAC 24-bit mono 96 kHz", "b.flac", "b.wav", 1, 96000.0, 24 },
        { "AIFF 16-bit stereo 32 kHz", "c.aiff", "c.wav", 2, 32000.0, 16 },
        { "FLAC under another name", "d-flac.dat", "d.wav", 2, 48000.0, 16 },
        { "Ogg Vorbis stereo 44.1 kHz", "e.ogg", nullptr, 2, 44100.0, 16 },
        { "Ogg Vorbis mono 22.05 kHz named .wav", "f-ogg.wav", nullptr, 1, 22050.0, 16 },
        { "MP3 stereo 44.1 kHz", "g.mp3", nullptr, 2, 44100.0, 16 },
        { "MP3 mono 48 kHz with an ID3 tag, named .bin", "h-mp3.bin", nullptr, 1, 48000.0, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto audio = chirp (c.channels, c.rate, 1.2);
        const auto in = dir[c.file];
        // The kind to write is found in the name itself, so a new row must carry "flac", "ogg" or
        // "mp3" in its file name, or end in ".aiff". "h-mp3.bin", for example, is made by lame.
        const juce::String name (c.file);

        if (name.contains ("mp3"))
        {
            ASSERT_TRUE (writeAudio (dir["mp3-source.wav"], audio, c.rate, 16));
            juce::StringArray options { "-b", "160" };
            // An ID3v2 tag sits ahead of the first audio frame, so this file does not begin with
            // MP3 data.
            if (name.endsWith (".bin"))
                options.addArray ({ "--add-id3v2", "--tt", "a title" });
            ASSERT_TRUE (lame (dir["mp3-source.wav"], dir["made.mp3"], options));
            ASSERT_TRUE (dir["made.mp3"].moveFileTo (in));
        }
        else
        {
            // Written under its kind's extension, then given the user's name.
            const auto ext = name.contains ("flac") ? ".flac" : name.contains ("ogg") ? ".ogg" : name.endsWith (".aiff") ? ".aiff" : ".wav";
            // The text inside the name is tested before its ending: "f-ogg.wav" is written as
            // made.ogg and then renamed, so its content and its extension disagree. The other way
            // round it would be a plain WAV.
            ASSERT_TRUE (writeAudio (dir[juce::String ("made") + ext], audio, c.rate, c.bits, false, 4));
            if (dir[juce::String ("made") + ext] != in)
            {
                ASSERT_TRUE (dir[juce::String ("made") + ext].moveFileTo (in));
            }
        }

        // Program 2 is used here, for the twin and for the reference processor. The three must
        // stay the same, or the comparison measures the program and not the decoding.
        const auto run = runRenderer ({ "--program", "2", in.getFullPathName(), dir.path ("out.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto got = renderedBy (dir["out.wav"]);

        juce::AudioBuffer<float> expected;
        if (c.wavTwin != nullptr)
        {
            // The same samples as WAV, through the renderer too.
            ASSERT_TRUE (writeAudio (dir[c.wavTwin], audio, c.rate, c.bits));
            ASSERT_EQ (runRenderer ({ "--program", "2", dir.path (c.wavTwin), dir.path ("twin.wav") }).exitCode, 0);
            expected = renderedBy (dir["twin.wav"]);
        }
        else
        {
            // The framework's decoding of the file, through a host loop.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader;
            // Formats are tried by content, since going by the extension would mislead with
            // "f-ogg.wav" and "h-mp3.bin". A format that refuses deletes the stream it was given,
            // so each attempt opens a new one; the one that accepts hands it to the reader.
            for (int f = 0; f < formats.getNumKnownFormats() && reader == nullptr; ++f)
                reader.reset (formats.getKnownFormat (f)->createReaderFor (new juce::FileInputStream (in), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (static_cast<int> (reader->numChannels), c.channels);
            EXPECT_EQ (reader->sampleRate, c.rate);
            juce::AudioBuffer<float> decoded (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
            ASSERT_TRUE (reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true));
            HalcyraProcessor p;
            p.setCurrentProgram (2);
            expected = referenceRender (p, decoded, c.rate, 512, false);
        }
        EXPECT_EQ (got.getNumChannels(), c.channels);
        EXPECT_EQ (firstDifference (got, expected), -1);
    }
}

TEST (RenderFormats, IntegerOutputsHoldTheRenderAtTheirBitDepth)
{
    // Float samples become integers as the framework's writers make them:
    // rounded to 32 bits, then the low bits dropped. Each file must decode
    // to exactly that.
    ScratchDir dir;
    // One float render serves as the reference for the whole table. Each case renders the same
    // input again with program 7, so the test also relies on the renderer giving the same samples
    // on every run.
    ASSERT_TRUE (writeAudio (dir["in.wav"], chirp (2, 44100.0, 2.0), 44100.0, 24));
    ASSERT_EQ (runRenderer ({ "--program", "7", dir.path ("in.wav"), dir.path ("float.wav") }).exitCode, 0);
    const auto reference = renderedBy (dir["float.wav"]);

    // An empty list of options leaves the bit depth to the renderer, which tests the format's
    // default.
    struct Case { const char* file; juce::StringArray bits; int expectedBits; const char* format; };
    const std::vector<Case> cases = {
        { "f16.flac", { "--bits", "16" }, 16, "FLAC" },
        { "f24.flac", {}, 24, "FLAC" },                 // FLAC's default
        { "a16.aiff", { "--bits", "16" }, 16, "AIFF" },
        { "a24.aif", {}, 24, "AIFF" },
        { "w16.wav", { "--bits", "16" }, 16, "WAV" },
        { "w24.wav", { "--bits", "24" }, 24, "WAV" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        auto args = c.bits;
        args.addArray ({ "--program", "7", dir.path ("in.wav"), dir.path (c.file) });
        // Captures standard output alone, so the bit depth has to be reported there and not on
        // standard error.
        const auto run = runRenderer (args, juce::ChildProcess::wantStdOut);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (juce::String (c.expectedBits) + "-bit")) << run.output;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (dir[c.file]));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), juce::String (c.format) + " file");
        EXPECT_EQ (static_cast<int> (reader->bitsPerSample), c.expectedBits);
        EXPECT_FALSE (reader->usesFloatingPointData);
        // Length and channel count are fatal checks, because the loops below index the reference
        // and both vectors by them.
        ASSERT_EQ (static_cast<int> (reader->lengthInSamples), reference.getNumSamples());
        ASSERT_EQ (static_cast<int> (reader->numChannels), reference.getNumChannels());

        const int n = reference.getNumSamples();
        std::vector<int> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
        int* channels[] = { left.data(), right.data() };
        // Integer reads are left-justified in 32 bits whatever the file's depth: a 16-bit sample
        // of 1 arrives as 65536.
        ASSERT_TRUE (reader->read (channels, 2, 0, n, false));

        const int drop = 32 - c.expectedBits;
        juce::int64 mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double x = reference.getSample (ch, i);
                // The ends are clamped first, so that rounding never meets a value outside the int
                // range.
                const int full = x <= -1.0 ? std::numeric_limits<int>::min()
                               : x >= 1.0  ? std::numeric_limits<int>::max()
                                           : juce::roundToInt (std::numeric_limits<int>::max() * x);
                // For 16 bits, drop is 16: x = 0.25 gives 536870912, shifted down 8192, and
                // multiplied back 536870912. The shift rounds towards minus infinity, so a full
                // value of -1 becomes -65536 and not 0. Multiplying avoids a left shift of a
                // negative number.
                const int expected = (full >> drop) * (1 << drop); // the format's value, left-justified
                // Counted, so that a wrong file gives one failure with a total and not one for
                // each sample.
                if (channels[ch][i] != expected)
                    ++mismatches;
            }
        EXPECT_EQ (mismatches, 0);
    }
}
