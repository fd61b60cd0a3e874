// MP3 files of every MPEG version and sample rate Layer III has (MPEG-1: 32,
// 44.1 and 48 kHz; MPEG-2: 16, 22.05 and 24; MPEG-2.5: 8, 11.025 and 12),
// mono and stereo, constant and variable bit rate, with and without the VBR
// (Info or Xing) tag that says how many frames there are, read whole and
// exactly, and files cut short still refused.
//
// "Exactly" means every sample of every audio frame the file holds, no more
// and no fewer: frames x samples per frame (1152 in MPEG-1, 576 in MPEG-2 and
// 2.5, whose frames hold one granule), the encoder's delay and padding
// included. The framework's decoder has always read MP3 so (it does not trim
// by the LAME tag's gapless information), and MPEG-1 files render as they
// did. The independent count is mpg123's with --no-gapless, which decodes
// every frame and trims nothing. Its samples must agree with ours too, which
// shows that no frame is doubled, dropped or shifted: two decoders of the
// same frames agree to within a rounding of their filter banks, except in the
// last two frames, which at low bit rates the framework's decoder decodes
// otherwise than mpg123 (by up to 0.14, measured, MPEG-1 files as well: a
// matter of its decoding, not of the length), and which are left out.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
bool run (const juce::StringArray& command)
{
    juce::ChildProcess child;
    return child.start (command, 0) && child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
}

// lame at this sample rate (kHz as lame writes it), with these options.
bool encode (const juce::File& wav, const juce::File& mp3, const juce::String& khz, const juce::StringArray& options)
{
    juce::StringArray command { "lame", "--quiet", "--resample", khz };
    command.addArray (options);
    command.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });
    return run (command);
}

// mpg123's decoding of every frame, as 32-bit float.
Audio decodedByMpg123 (const juce::File& mp3, const juce::File& wav)
{
    if (! run ({ "mpg123", "--quiet", "--no-gapless", "--encoding", "f32", "-w", wav.getFullPathName(), mp3.getFullPathName() }))
    {
        ADD_FAILURE() << "mpg123 could not decode " << mp3.getFullPathName() << " (scripts/setup.sh installs it)";
        return {};
    }
    return readAudio (wav);
}

juce::AudioBuffer<float> readThrough (hrender::InputSource& source, hrender::Status& status)
{
    juce::AudioBuffer<float> all (source.numChannels(), static_cast<int> (source.lengthInSamples()));
    for (int pos = 0; pos < all.getNumSamples() && status.ok();)
    {
        const int n = std::min (4096, all.getNumSamples() - pos);
        juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), all.getNumChannels(), pos, n);
        status = source.readNext (view.getArrayOfWritePointers(), n);
        pos += n;
    }
    return all;
}

struct DecoderProgram
{
    DecoderProgram() { hrender::setDecoderProgram (HALCYRA_RENDER_BIN); }
};

struct Rate { const char* version; double hz; const char* khz; const char* constantRate; };
const Rate rates[] = {
    { "MPEG-1", 32000.0, "32", "128" },   { "MPEG-1", 44100.0, "44.1", "128" },   { "MPEG-1", 48000.0, "48", "128" },
    { "MPEG-2", 16000.0, "16", "64" },    { "MPEG-2", 22050.0, "22.05", "64" },   { "MPEG-2", 24000.0, "24", "64" },
    { "MPEG-2.5", 8000.0, "8", "32" },    { "MPEG-2.5", 11025.0, "11.025", "32" }, { "MPEG-2.5", 12000.0, "12", "32" },
};
// Reads the file the renderer's way (through the decoding child) and in
// this process, and holds both to mpg123's decoding of it.
void expectReadWholeAndExactly (const juce::File& mp3, const Audio& reference)
{
    for (const bool child : { true, false })
    {
        SCOPED_TRACE (child ? "through the decoding child" : "in process");
        std::unique_ptr<hrender::InputSource> source;
        const auto opened = child ? hrender::openAudioFile (mp3, source) : hrender::openAudioFileInProcess (mp3, source);
        ASSERT_TRUE (opened.ok()) << opened.message;
        EXPECT_EQ (source->sampleRate(), reference.rate);
        ASSERT_EQ (source->numChannels(), reference.buffer.getNumChannels());
        ASSERT_EQ (source->lengthInSamples(), reference.buffer.getNumSamples());
        hrender::Status read;
        const auto decoded = readThrough (*source, read);
        ASSERT_TRUE (read.ok()) << read.message;

        float largest = 0.0f;
        const int lastTwoFrames = 2 * 1152;
        for (int c = 0; c < decoded.getNumChannels(); ++c)
            for (int i = 0; i < decoded.getNumSamples() - lastTwoFrames; ++i)
                largest = std::max (largest, std::abs (decoded.getSample (c, i) - reference.buffer.getSample (c, i)));
        EXPECT_LT (largest, 1.0e-4f);
    }
}
} // namespace

TEST (RenderMp3, EveryVersionAndRateReadsWholeAndExactly)
{
    ScratchDir dir;
    const DecoderProgram renderer;
    struct Case { Rate rate; int channels; bool variable, tagged; };
    std::vector<Case> cases;
    for (const auto& r : rates)
        for (const int channels : { 1, 2 })
            for (const bool variable : { false, true })
                for (const bool tagged : { true, false })
                    cases.push_back ({ r, channels, variable, tagged });

    for (const auto& c : cases)
    {
        const auto& r = c.rate;
        SCOPED_TRACE (juce::String (r.version) + " " + r.khz + " kHz " + hrender::channelsName (c.channels)
                      + (c.variable ? " VBR" : " CBR") + (c.tagged ? "" : " without a tag"));
        ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (c.channels, r.hz, 1.3), r.hz, 16));
        juce::StringArray options { "-m", c.channels == 1 ? "m" : "j" };
        options.addArray (c.variable ? juce::StringArray { "-V", "5" } : juce::StringArray { "-b", r.constantRate });
        if (! c.tagged)
            options.add ("-t");
        ASSERT_TRUE (encode (dir["source.wav"], dir["in.mp3"], r.khz, options));

        const auto reference = decodedByMpg123 (dir["in.mp3"], dir["mpg123.wav"]);
        ASSERT_TRUE (reference.ok);
        ASSERT_EQ (reference.rate, r.hz);
        ASSERT_EQ (reference.buffer.getNumChannels(), c.channels);
        expectReadWholeAndExactly (dir["in.mp3"], reference);
    }
}

TEST (RenderMp3, FramesOfVaryingSizeAreCountedWithoutATag)
{
    // Frames at 44.1 kHz differ by a padding byte. A minute at 192 kb/s
    // without a tag has 2298 frames; guessed from the first frame's size and
    // the file's, the length came out three frames too long, and the guard
    // then refused the file as cut short. (Without a tag, variable bit rate
    // files came out far too short and were read in part: the table above.)
    ScratchDir dir;
    const DecoderProgram renderer;
    ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (1, 44100.0, 60.0), 44100.0, 16));
    ASSERT_TRUE (encode (dir["source.wav"], dir["in.mp3"], "44.1", { "-b", "192", "-t" }));
    const auto reference = decodedByMpg123 (dir["in.mp3"], dir["mpg123.wav"]);
    ASSERT_TRUE (reference.ok);
    expectReadWholeAndExactly (dir["in.mp3"], reference);
}

TEST (RenderMp3, TheRendererTakesAVoiceMemoAndRefusesFilesCutShort)
{
    ScratchDir dir;
    // A 22.05 kHz mono voice memo, as lame makes it by default: whole, with
    // the effect's ring-out after it.
    ASSERT_TRUE (writeAudio (dir["voice.wav"], chirp (1, 22050.0, 3.06), 22050.0, 16));
    ASSERT_TRUE (encode (dir["voice.wav"], dir["voice.mp3"], "22.05", {}));
    const auto reference = decodedByMpg123 (dir["voice.mp3"], dir["mpg123.wav"]);
    ASSERT_TRUE (reference.ok);
    const auto memo = runRenderer ({ "--set", "mix=0", dir.path ("voice.mp3"), dir.path ("voice-out.wav") });
    ASSERT_EQ (memo.exitCode, 0) << memo.output;
    const auto rendered = readAudio (dir["voice-out.wav"]);
    ASSERT_TRUE (rendered.ok);
    EXPECT_GE (rendered.buffer.getNumSamples(), reference.buffer.getNumSamples());
    EXPECT_LE (rendered.buffer.getNumSamples(), reference.buffer.getNumSamples() + static_cast<int> (0.2 * 22050.0));

    // Cut to half their bytes, files of each version still say (in their
    // Xing or Info tag) how many frames they had: the guard sees the decoder
    // run dry long before that.
    for (const auto& r : { rates[1], rates[4], rates[6] })
        for (const bool variable : { false, true })
        {
            SCOPED_TRACE (juce::String (r.version) + (variable ? " VBR" : " CBR"));
            ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (2, r.hz, 3.0), r.hz, 16));
            ASSERT_TRUE (encode (dir["source.wav"], dir["whole.mp3"], r.khz,
                                 variable ? juce::StringArray { "-V", "5" } : juce::StringArray { "-b", r.constantRate }));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (dir["whole.mp3"].loadFileAsData (bytes));
            ASSERT_TRUE (dir["cut.mp3"].replaceWithData (bytes.getData(), bytes.getSize() / 2));

            ASSERT_EQ (runRenderer ({ dir.path ("whole.mp3"), dir.path ("whole-out.wav") }).exitCode, 0);
            const auto cut = runRenderer ({ dir.path ("cut.mp3"), dir.path ("cut-out.wav") });
            EXPECT_EQ (cut.exitCode, 1);
            EXPECT_TRUE (cut.output.contains ("cut.mp3 is truncated or damaged: its audio data ends early")) << cut.output;
            EXPECT_FALSE (dir["cut-out.wav"].exists());
        }
}
