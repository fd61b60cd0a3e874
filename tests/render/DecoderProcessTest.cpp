// The decoding child process seen from the renderer's side: the samples come
// through the pipe exactly as the decoder gives them, and a child that
// crashes, fails or breaks off ends in a clear error for its file.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
// Points the renderer's code in this test program at a decoder program for
// one test, then back at the real renderer.
struct DecoderProgram
{
    explicit DecoderProgram (const juce::String& path) { hrender::setDecoderProgram (path); }
    ~DecoderProgram() { hrender::setDecoderProgram (HALCYRA_RENDER_BIN); }
};

juce::AudioBuffer<float> readAll (hrender::InputSource& source, int blockSize, hrender::Status& status)
{
    juce::AudioBuffer<float> all (source.numChannels(), static_cast<int> (source.lengthInSamples()));
    for (int pos = 0; pos < all.getNumSamples() && status.ok();)
    {
        const int n = std::min (blockSize, all.getNumSamples() - pos);
        juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), all.getNumChannels(), pos, n);
        status = source.readNext (view.getArrayOfWritePointers(), n);
        pos += n;
    }
    return all;
}
} // namespace

TEST (DecoderProcess, SamplesThroughTheChildEqualTheDecoderInProcess)
{
    ScratchDir dir;
    const DecoderProgram renderer (HALCYRA_RENDER_BIN);
    // Lengths off the child's 8192-sample blocks, read in blocks that split them.
    struct Case { const char* label; int channels; double rate; double seconds; int readBlock; };
    const Case cases[] = {
        { "stereo 44.1 kHz", 2, 44100.0, 1.3, 1000 },
        { "mono 22.05 kHz", 1, 22050.0, 0.9, 8193 },
        { "stereo 48 kHz in single samples", 2, 48000.0, 0.3, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = dir["in.ogg"];
        ASSERT_TRUE (writeAudio (file, chirp (c.channels, c.rate, c.seconds), c.rate, 16, false, 4));

        std::unique_ptr<hrender::InputSource> child, here;
        ASSERT_TRUE (hrender::openAudioFile (file, child).ok());
        ASSERT_TRUE (hrender::openAudioFileInProcess (file, here).ok());
        ASSERT_EQ (child->numChannels(), c.channels);
        EXPECT_EQ (child->sampleRate(), c.rate);
        ASSERT_EQ (child->lengthInSamples(), here->lengthInSamples());

        hrender::Status a, b;
        const auto throughChild = readAll (*child, c.readBlock, a);
        const auto inProcess = readAll (*here, 4096, b);
        ASSERT_TRUE (a.ok()) << a.message;
        ASSERT_TRUE (b.ok()) << b.message;
        EXPECT_EQ (firstDifference (throughChild, inProcess), -1);
    }
}

TEST (DecoderProcess, AChildThatFailsEndsInOneClearError)
{
    ScratchDir dir;
    ASSERT_TRUE (writeAudio (dir["in.ogg"], chirp (2, 44100.0, 0.5), 44100.0, 16, false, 4));
    juce::MemoryBlock mp3;
    mp3.append ("\xff\xfb\x90\x00", 4);
    dir["in.mp3"].replaceWithData (mp3.getData(), mp3.getSize());

    // Stand-ins for the decoder: shell scripts given the same arguments.
    struct Case { const char* label; const char* script; const char* file; juce::String wanted; };
    const Case cases[] = {
        { "crashes before a word", "kill -SEGV $$", "in.ogg", "in.ogg is damaged: the Ogg Vorbis decoder crashed on it (segmentation fault)" },
        { "crashes after the header",
          "printf 'HCY1\\000\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000\\200\\210\\345\\100\\020\\047\\000\\000\\000\\000\\000\\000'; kill -FPE $$",
          "in.mp3", "in.mp3 is damaged: the MP3 decoder crashed on it (floating point exception)" },
        { "leaves without a word", "exit 3", "in.ogg", "the Ogg Vorbis decoder ended with exit status 3 on it" },
        { "says something else", "printf 'RIFF'", "in.ogg", "the Ogg Vorbis decoder's output makes no sense on it" },
        { "reports a failure of its own", "printf 'HCY1\\001\\000\\000\\000\\005\\000\\000\\000no no'", "in.ogg", "no no" },
        { "claims six channels",
          "printf 'HCY1\\000\\000\\000\\000\\006\\000\\000\\000\\000\\000\\000\\000\\200\\210\\345\\100\\020\\047\\000\\000\\000\\000\\000\\000'; sleep 5",
          "in.ogg", "the Ogg Vorbis decoder's output makes no sense on it" },
        { "hands out a block larger than it may",
          "printf 'HCY1\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\200\\210\\345\\100\\020\\047\\000\\000\\000\\000\\000\\000\\000\\000\\001\\000'; sleep 5",
          "in.ogg", "the Ogg Vorbis decoder's output makes no sense on it" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto program = dir["decoder.sh"];
        ASSERT_TRUE (program.replaceWithText (juce::String ("#!/bin/sh\n") + c.script + "\n", false, false, "\n"));
        ASSERT_TRUE (program.setExecutePermission (true));
        const DecoderProgram fake (program.getFullPathName());

        std::unique_ptr<hrender::InputSource> source;
        auto s = hrender::openAudioFile (dir[c.file], source);
        if (s.ok())
        {
            // The header got through; the failure shows at the first read.
            ASSERT_NE (source, nullptr);
            hrender::Status read;
            readAll (*source, 4096, read);
            s = read;
        }
        EXPECT_FALSE (s.ok());
        EXPECT_EQ (s.exitCode, hrender::exitFailure);
        EXPECT_TRUE (s.message.contains (c.wanted)) << s.message;
        EXPECT_FALSE (s.message.containsChar ('\n')) << s.message;
    }
}

TEST (DecoderProcess, TheChildsFlagIsNoOptionForAnyoneButTheRenderer)
{
    ScratchDir dir;
    ASSERT_TRUE (writeAudio (dir["in.wav"], chirp (1, 8000.0, 0.2), 8000.0, 16));
    const auto in = dir.path ("in.wav").toStdString();
    const std::string key (32, '7'), variable = std::string (hrender::decoderKeyVariable) + "=";
    const auto pipeOf = [] (const std::string& bytes) { return RawStdin { RawStdin::pipe, bytes }; };

    // Whoever calls it, short of a renderer that started the child and gave it
    // its key in the environment and through a pipe: a usage error, the same
    // as for any unknown option, and nothing on standard output.
    struct Case { const char* label; std::vector<std::string> args; std::vector<std::string> environment; RawStdin in; };
    const std::vector<Case> cases = {
        { "from a shell", { hrender::decoderChildFlag, in }, {}, {} },
        { "with the file given twice", { hrender::decoderChildFlag, in, in }, {}, {} },
        { "with a key in the environment only", { hrender::decoderChildFlag, in }, { variable + key }, {} },
        { "with a key through a pipe only", { hrender::decoderChildFlag, in }, {}, pipeOf (key) },
        { "with another key through the pipe", { hrender::decoderChildFlag, in }, { variable + key }, pipeOf (std::string (32, '8')) },
        { "with the key and more through the pipe", { hrender::decoderChildFlag, in }, { variable + key }, pipeOf (key + "x") },
        { "with a short key", { hrender::decoderChildFlag, in }, { variable + "77" }, pipeOf ("77") },
        { "with the key in a file, not a pipe", { hrender::decoderChildFlag, in }, { variable + key }, RawStdin { RawStdin::file, key } },
        { "as an option among others", { "--quiet", hrender::decoderChildFlag, in }, { variable + key }, pipeOf (key) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::vector<std::string> args { HALCYRA_RENDER_BIN };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = runRaw (args, c.environment, c.in);
        EXPECT_EQ (run.exitCode, hrender::exitUsage);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (run.err, "halcyra-render: unknown option '--decode-child' (see --help)\n");
    }

    // The control: with its key in both places, as the renderer starts it, the
    // child decodes and answers on its standard output.
    const auto child = runRaw ({ HALCYRA_RENDER_BIN, hrender::decoderChildFlag, in }, { variable + key }, pipeOf (key));
    EXPECT_EQ (child.exitCode, 0) << child.err;
    EXPECT_EQ (child.out.substr (0, 8), std::string ("HCY1\0\0\0\0", 8));

    // Nor does the help text know the flag.
    const auto help = runRaw ({ HALCYRA_RENDER_BIN, "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.out.find ("decode"), std::string::npos);
}
