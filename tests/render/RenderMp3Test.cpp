// MP3 files of every MPEG version and sample rate Layer III has (MPEG-1: 32,
// 44.1 and 48 kHz; MPEG-2: 16, 22.05 and 24; MPEG-2.5: 8, 11.025 and 12),
// mono and stereo, constant and variable bit rate, with and without the VBR
// (Info or Xing) tag that says how many frames there are, and Layer I and II
// files of every version, read whole and exactly, and files cut short still
// refused.
//
// "Exactly" means every sample of every audio frame the file holds, no more
// and no fewer: frames x samples per frame (Layer III: 1152 in MPEG-1, 576 in
// MPEG-2 and 2.5, whose frames hold one granule; Layer I: 384; Layer II:
// 1152), the encoder's delay and padding included. The framework's decoder
// has always read MP3 so (it does not trim by the LAME tag's gapless
// information), and MPEG-1 Layer III files render as they did. The
// independent count is mpg123's with --no-gapless, which decodes every frame
// and trims nothing. Its samples must agree with ours too, which shows that
// no frame is doubled, dropped or shifted: two decoders of the same frames
// agree to within a rounding of their filter banks, except in the last two
// Layer III frames, which at low bit rates the framework's decoder decodes
// otherwise than mpg123 (by up to 0.14, measured, MPEG-1 files as well: a
// matter of its decoding, not of the length), and which are left out.

#include "RenderTestSupport.h"

#include <algorithm>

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
// Layer I and II streams written here: no encoder in Debian writes Layer I
// (twolame writes Layer II, at the MPEG-1 and MPEG-2 rates only). A frame is
// its 32-bit header (no CRC), then the bit allocation of each subband (4 bits
// in Layer I; a frame whose allocation bits are all zero is silence, in
// either layer), the scale factors of the allocated subbands (6 bits), and 12
// blocks of one sample per allocated subband (allocation + 1 bits), padded
// with zeros to the frame's size: (12 x bit rate / sample rate + padding) x 4
// bytes in Layer I, 144 x bit rate / sample rate + padding bytes in Layer II,
// in every MPEG version. The padding slot comes where the fractions of a slot
// add up to one, as encoders place it (at 44.1, 22.05 and 11.025 kHz).
struct Written { const char* version; int hz; int layer; int kbps; int channels; bool silent; int frames; };

juce::MemoryBlock framesOf (const Written& w)
{
    const bool mpeg1 = juce::String (w.version) == "MPEG-1";
    const int versionBits = mpeg1 ? 3 : juce::String (w.version) == "MPEG-2" ? 2 : 0;
    const std::vector<int> ratesOfVersion = mpeg1 ? std::vector { 44100, 48000, 32000 }
                                          : versionBits == 2 ? std::vector { 22050, 24000, 16000 }
                                                             : std::vector { 11025, 12000, 8000 };
    const std::vector<int> bitRates = w.layer == 1 ? (mpeg1 ? std::vector { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }
                                                            : std::vector { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 })
                                                   : std::vector { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    const auto rateIndex = static_cast<juce::uint32> (std::find (ratesOfVersion.begin(), ratesOfVersion.end(), w.hz) - ratesOfVersion.begin());
    const auto bitRateIndex = static_cast<juce::uint32> (std::find (bitRates.begin(), bitRates.end(), w.kbps) - bitRates.begin());
    EXPECT_LT (rateIndex, 3u);
    EXPECT_LT (bitRateIndex, 15u);
    EXPECT_TRUE (w.silent || w.layer == 1) << "only Layer I frames are written with sound";

    const juce::int64 slotsTimesRate = static_cast<juce::int64> (w.layer == 1 ? 12 : 144) * w.kbps * 1000;
    const int slotBytes = w.layer == 1 ? 4 : 1;
    juce::int64 fractions = 0;
    juce::Random random (w.hz + w.channels);
    juce::MemoryBlock stream;

    for (int f = 0; f < w.frames; ++f)
    {
        fractions += slotsTimesRate % w.hz;
        const juce::uint32 padding = fractions >= w.hz ? 1 : 0;
        fractions -= padding * w.hz;
        const auto bytes = static_cast<size_t> ((slotsTimesRate / w.hz + padding) * slotBytes);

        std::vector<juce::uint8> frame (bytes, 0);
        size_t bit = 0;
        const auto put = [&] (juce::uint32 value, int bits)
        {
            for (int b = bits; --b >= 0; ++bit)
                if (((value >> b) & 1) != 0)
                    frame.at (bit / 8) |= static_cast<juce::uint8> (0x80 >> (bit % 8));
        };
        put (0x7ff, 11);
        put (static_cast<juce::uint32> (versionBits), 2);
        put (w.layer == 1 ? 3 : 2, 2);
        put (1, 1); // no CRC
        put (bitRateIndex, 4);
        put (rateIndex, 2);
        put (padding, 1);
        put (0, 1);
        put (w.channels == 1 ? 3 : 0, 2); // mono, or stereo
        put (0, 6);                        // mode extension, copyright, original, emphasis

        if (! w.silent)
        {
            // Subbands 0 to 3 of each channel with 4-bit samples, the scale
            // factor changing from frame to frame: a frame decoded out of its
            // place or twice shows. The all-ones code is not a sample.
            const int bands = 4, allocation = 3;
            for (int band = 0; band < 32; ++band)
                for (int c = 0; c < w.channels; ++c)
                    put (band < bands ? allocation : 0, 4);
            for (int band = 0; band < bands; ++band)
                for (int c = 0; c < w.channels; ++c)
                    put (static_cast<juce::uint32> (12 + (f + c) % 8), 6);
            for (int block = 0; block < 12; ++block)
                for (int band = 0; band < bands; ++band)
                    for (int c = 0; c < w.channels; ++c)
                        put (static_cast<juce::uint32> (random.nextInt (15)), allocation + 1);
        }
        stream.append (frame.data(), frame.size());
    }
    return stream;
}

// Reads the file the renderer's way (through the decoding child) and in
// this process, and holds both to mpg123's decoding of it, all but the last
// leftOut samples (the last two Layer III frames: see the top).
void expectReadWholeAndExactly (const juce::File& mp3, const Audio& reference, int leftOut = 2 * 1152)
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
        for (int c = 0; c < decoded.getNumChannels(); ++c)
            for (int i = 0; i < decoded.getNumSamples() - leftOut; ++i)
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

TEST (RenderMp3, LayersOneAndTwoReadWholeAndExactly)
{
    // A Layer I frame holds 12 blocks of 32 samples, 384, in every version;
    // a Layer II frame 36 blocks, 1152. Layer I files were taken to hold 1152
    // a frame, three times their length, and refused as damaged when the
    // decoder ran dry a third of the way. Each file is held to mpg123's
    // decoding of it, sample for sample to the end.
    ScratchDir dir;
    const DecoderProgram renderer;
    const Written written[] = {
        // 6,400 bytes of silence at 64 kb/s: 38,400 samples.
        { "MPEG-1", 48000, 1, 64, 1, true, 100 },
        { "MPEG-1", 44100, 1, 128, 2, false, 60 },  { "MPEG-1", 32000, 1, 96, 1, false, 60 },
        { "MPEG-2", 22050, 1, 64, 2, false, 60 },   { "MPEG-2", 24000, 1, 64, 1, false, 60 },
        { "MPEG-2", 16000, 1, 48, 2, false, 60 },   { "MPEG-2.5", 11025, 1, 32, 1, false, 60 },
        { "MPEG-2.5", 12000, 1, 32, 2, false, 60 }, { "MPEG-2.5", 8000, 1, 32, 1, false, 60 },
        // Layer II at MPEG-2.5's rates, which twolame does not write.
        { "MPEG-2.5", 11025, 2, 32, 2, true, 40 },  { "MPEG-2.5", 8000, 2, 16, 1, true, 40 },
    };
    for (const auto& w : written)
    {
        SCOPED_TRACE (juce::String (w.version) + " Layer " + (w.layer == 1 ? "I " : "II ") + juce::String (w.hz) + " Hz "
                      + hrender::channelsName (w.channels) + (w.silent ? " silence" : ""));
        const auto bytes = framesOf (w);
        ASSERT_TRUE (dir["in.mp1"].replaceWithData (bytes.getData(), bytes.getSize()));
        const auto reference = decodedByMpg123 (dir["in.mp1"], dir["mpg123.wav"]);
        ASSERT_TRUE (reference.ok);
        ASSERT_EQ (reference.buffer.getNumSamples(), w.frames * (w.layer == 1 ? 384 : 1152));
        expectReadWholeAndExactly (dir["in.mp1"], reference, 0);
    }

    // Layer II with sound, as twolame writes it: every MPEG-1 and MPEG-2
    // rate, mono and joint stereo, padded where the rate needs it.
    struct Encoded { int hz; const char* kbps; int channels; };
    const Encoded encoded[] = { { 48000, "192", 2 }, { 44100, "128", 1 }, { 32000, "96", 2 },
                                { 24000, "64", 1 },  { 22050, "64", 2 },  { 16000, "48", 1 } };
    for (const auto& e : encoded)
    {
        SCOPED_TRACE ("Layer II " + juce::String (e.hz) + " Hz " + hrender::channelsName (e.channels) + " (twolame)");
        ASSERT_TRUE (writeAudio (dir["source.wav"], chirp (e.channels, e.hz, 1.3), e.hz, 16));
        ASSERT_TRUE (run ({ "twolame", "--quiet", "-d", "-b", e.kbps, "-m", e.channels == 1 ? "m" : "j",
                            dir.path ("source.wav"), dir.path ("in.mp2") }))
            << "twolame could not encode (scripts/setup.sh installs it)";
        const auto reference = decodedByMpg123 (dir["in.mp2"], dir["mpg123.wav"]);
        ASSERT_TRUE (reference.ok);
        ASSERT_EQ (reference.buffer.getNumSamples() % 1152, 0);
        expectReadWholeAndExactly (dir["in.mp2"], reference, 0);
    }

    // The renderer takes the Layer I file of silence whole, with the effect's
    // ring-out after it.
    const auto bytes = framesOf (written[0]);
    ASSERT_TRUE (dir["silence.mp1"].replaceWithData (bytes.getData(), bytes.getSize()));
    const auto rendered = runRenderer ({ dir.path ("silence.mp1"), dir.path ("silence-out.wav") });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto out = readAudio (dir["silence-out.wav"]);
    ASSERT_TRUE (out.ok);
    EXPECT_GE (out.buffer.getNumSamples(), 38400);
    EXPECT_LE (out.buffer.getNumSamples(), 38400 + static_cast<int> (0.2 * 48000.0));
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
