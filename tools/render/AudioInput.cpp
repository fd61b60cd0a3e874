#include "AudioInput.h"
#include "DecoderProcess.h"
#include "Paths.h"
#include "Text.h"

#include <cstring>

#include <sys/stat.h>

namespace hrender
{
namespace
{
// What the stream saw of the decoder's appetite. A read that comes up short
// in the middle of uncompressed audio data means the file was cut off. The
// compressed formats' decoders read ahead and meet the end of the file as a
// matter of course; for them what counts is being starved: the latest
// request for data found the end, after which the framework's readers hand
// out silence for as long as the header's length says. A decoder that reads
// data again (after a seek) is no longer starved.
//
// The framework's FLAC reader, read from the start in order, seeks only when
// its decoder failed to deliver the frame it expected. On a damaged file it
// then seeks and fails again for as long as the header's length says, handing
// out silence, and decoding while it seeks can read past the end of the
// decoder's buffers (a frame whose channels differ from the header's). So
// once the file is open a FLAC decoder may not seek: the seek is refused, and
// having asked for it, the file counts as damaged.
struct StreamWatch
{
    bool shortRead = false;
    bool starved = false;
    bool seeked = false;
    bool seeksRefused = false;
};

class WatchedInputStream final : public juce::InputStream
{
public:
    WatchedInputStream (std::unique_ptr<juce::InputStream> s, std::shared_ptr<StreamWatch> w)
        : inner (std::move (s)), watch (std::move (w)) {}

    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition (juce::int64 p) override
    {
        if (p == inner->getPosition())
            return true;
        watch->seeked = true;
        return ! watch->seeksRefused && inner->setPosition (p);
    }

    bool isExhausted() override
    {
        const bool exhausted = inner->isExhausted();
        if (exhausted)
            watch->starved = true;
        return exhausted;
    }

    int read (void* destination, int n) override
    {
        const int got = inner->read (destination, n);
        watch->shortRead = watch->shortRead || got < n;
        if (n > 0)
            watch->starved = got <= 0;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> inner;
    std::shared_ptr<StreamWatch> watch;
};

// More samples than any of the framework's decoders holds decoded ahead (a
// FLAC frame is at most 65535): once a decoder is starved, this many more
// samples can only be the readers' silence.
constexpr juce::int64 mostBufferedAhead = 65536 + 8192;

class ReaderSource final : public InputSource
{
public:
    ReaderSource (std::unique_ptr<juce::AudioFormatReader> r, std::shared_ptr<StreamWatch> w, FileKind k, juce::String n)
        : reader (std::move (r)), watch (std::move (w)), pcm (k == FileKind::wav || k == FileKind::aiff),
          readsInOrder (k == FileKind::flac), name (std::move (n)) {}

    int numChannels() const override { return static_cast<int> (reader->numChannels); }
    double sampleRate() const override { return reader->sampleRate; }
    juce::int64 lengthInSamples() const override { return reader->lengthInSamples; }

    Status readNext (float* const* destination, int n) override
    {
        const bool read = reader->read (destination, numChannels(), position, n);
        sinceStarved = watch->starved && ! pcm ? sinceStarved + n : 0;
        if (! read || (pcm && watch->shortRead) || sinceStarved > mostBufferedAhead)
            return Status::failure (name + " is truncated or damaged: its audio data ends early");
        if (readsInOrder && watch->seeked)
            return Status::failure (name + " is truncated or damaged: its audio data ends early or cannot be decoded");
        position += n;
        return {};
    }

    juce::String describe() const override { return nameOf (fileAt (name)); }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<StreamWatch> watch;
    bool pcm, readsInOrder;
    juce::String name;
    juce::int64 position = 0, sinceStarved = 0;
};

std::unique_ptr<juce::AudioFormat> formatFor (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav:       return std::make_unique<juce::WavAudioFormat>();
        case FileKind::aiff:      return std::make_unique<juce::AiffAudioFormat>();
        case FileKind::flac:      return std::make_unique<juce::FlacAudioFormat>();
        case FileKind::oggVorbis: return std::make_unique<juce::OggVorbisAudioFormat>();
        case FileKind::mp3:       return std::make_unique<juce::MP3AudioFormat>();
        case FileKind::unknown:   break;
    }
    return {};
}

bool isMpegAudioFrameStart (const unsigned char* b)
{
    // Eleven set sync bits, then a version other than "reserved" and a layer.
    return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0;
}
} // namespace

FileKind sniffKind (const void* header, size_t size, const juce::String& fileName)
{
    const auto* b = static_cast<const unsigned char*> (header);
    const auto starts = [b, size] (const char* magic)
    {
        const auto n = std::strlen (magic);
        return size >= n && std::memcmp (b, magic, n) == 0;
    };

    if (starts ("RIFF") || starts ("RF64"))
        return FileKind::wav;
    if (starts ("FORM"))
        return FileKind::aiff;
    if (starts ("fLaC"))
        return FileKind::flac;
    if (starts ("OggS"))
        return FileKind::oggVorbis;
    if (starts ("ID3"))
    {
        // An ID3v2 tag leads MP3 files and, rarely, FLAC ones: look past it.
        if (size >= 10)
        {
            const size_t tagSize = 10 + ((b[6] & 0x7fu) << 21 | (b[7] & 0x7fu) << 14 | (b[8] & 0x7fu) << 7 | (b[9] & 0x7fu))
                                   + ((b[5] & 0x10) != 0 ? 10 : 0);
            if (tagSize + 4 <= size && std::memcmp (b + tagSize, "fLaC", 4) == 0)
                return FileKind::flac;
        }
        return FileKind::mp3;
    }
    if (size >= 2 && isMpegAudioFrameStart (b))
        return FileKind::mp3;
    // MP3 streams may begin with junk before the first frame.
    if (endsWithAsciiIgnoringCase (fileName, ".mp3"))
        return FileKind::mp3;
    return FileKind::unknown;
}

juce::String kindName (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav:       return "WAV";
        case FileKind::aiff:      return "AIFF";
        case FileKind::flac:      return "FLAC";
        case FileKind::oggVorbis: return "Ogg Vorbis";
        case FileKind::mp3:       return "MP3";
        case FileKind::unknown:   break;
    }
    return "unknown";
}

BufferSource::BufferSource (const juce::AudioBuffer<float>& b, double sampleRate, juce::String d)
    : buffer (b), rate (sampleRate), description (std::move (d)) {}

Status BufferSource::readNext (float* const* destination, int n)
{
    if (position + n > buffer.getNumSamples())
        return Status::failure ("read past the end of " + description);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::memcpy (destination[c], buffer.getReadPointer (c, position), sizeof (float) * static_cast<size_t> (n));
    position += n;
    return {};
}

namespace
{
Status openFileStream (const juce::File& file, std::unique_ptr<juce::FileInputStream>& stream)
{
    const auto path = file.getFullPathName();
    if (! file.exists())
        return Status::failure ("cannot find input file " + path);
    if (file.isDirectory())
        return Status::failure ("input " + path + " is a folder, not an audio file");

    // Decoders seek, and opening a pipe would wait for a writer: files only.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return Status::failure ("input " + path + " is not a regular file (a pipe or a device?)");

    stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return Status::failure ("cannot read input file " + path + ": " + stream->getStatus().getErrorMessage());
    return {};
}
} // namespace

Status openAudioFile (const juce::File& file, std::unique_ptr<InputSource>& source)
{
    std::unique_ptr<juce::FileInputStream> stream;
    if (auto s = openFileStream (file, stream); ! s.ok())
        return s;
    unsigned char header[64] = {};
    const int got = std::max (0, static_cast<int> (stream->read (header, static_cast<int> (sizeof (header)))));
    const auto kind = sniffKind (header, static_cast<size_t> (got), file.getFullPathName());
    if (decodesInChildProcess (kind))
        return openInDecoderProcess (file, kind, source);
    stream->setPosition (0);
    return openAudioStream (std::move (stream), file.getFullPathName(), source);
}

Status openAudioFileInProcess (const juce::File& file, std::unique_ptr<InputSource>& source)
{
    std::unique_ptr<juce::FileInputStream> stream;
    if (auto s = openFileStream (file, stream); ! s.ok())
        return s;
    return openAudioStream (std::move (stream), file.getFullPathName(), source);
}

Status openAudioStream (std::unique_ptr<juce::InputStream> stream, const juce::String& path,
                        std::unique_ptr<InputSource>& source)
{
    if (stream->getTotalLength() == 0)
        return Status::failure ("input file " + path + " is empty");

    unsigned char header[64] = {};
    const int got = std::max (0, static_cast<int> (stream->read (header, static_cast<int> (sizeof (header)))));
    stream->setPosition (0);

    const auto kind = sniffKind (header, static_cast<size_t> (got), path);
    auto format = formatFor (kind);
    if (format == nullptr)
        return Status::failure ("input file " + path + " is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file");

    const auto watchedLength = stream->getTotalLength();
    auto watch = std::make_shared<StreamWatch>();
    auto watched = std::make_unique<WatchedInputStream> (std::move (stream), watch);

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watched.get(), false));
    if (reader == nullptr)
        return Status::failure ("input file " + path + " is damaged or an unsupported kind of " + kindName (kind));
    watched.release(); // the reader owns the stream now

    // The framework's WAV and AIFF readers copy whole frames through a buffer
    // of 5760 bytes and loop for ever on a frame that does not fit (a damaged
    // header's sample size of 65520 bits); a fuzzed AIFF with 32792-bit
    // samples hung its reader too. Sample sizes are whole bytes, 8 to 64 bits.
    const auto bits = reader->bitsPerSample;
    const bool pcm = kind == FileKind::wav || kind == FileKind::aiff;
    if (reader->numChannels == 0 || bits <= 0 || bits > 64 || (pcm && bits % 8 != 0) || ! (reader->sampleRate > 0.0)
        || reader->lengthInSamples < 0)
        return Status::failure ("input file " + path + " is damaged: its header makes no sense");
    // Uncompressed audio must fit in the file. (The framework's AIFF reader
    // takes the header's frame count even when the sound data chunk is
    // missing, and then reads beyond the data for as long as it says.)
    const auto fileBytes = watchedLength;
    if (pcm && reader->lengthInSamples > fileBytes / static_cast<juce::int64> (reader->numChannels * (bits / 8)))
        return Status::failure (path + " is truncated or damaged: its audio data ends early");
    if (reader->numChannels > 2)
        return Status::failure ("input file " + path + " has " + juce::String (reader->numChannels)
                                + " channels; the effect takes mono or stereo");
    if (reader->sampleRate < 1000.0 || reader->sampleRate > 1536000.0)
        return Status::failure ("input file " + path + " has an unusable sample rate of "
                                + number (reader->sampleRate) + " Hz");

    // A decoder starved while opening (its metadata ran into the end of the
    // file) stays so until it reads again.
    watch->shortRead = false;
    watch->seeked = false;
    watch->seeksRefused = kind == FileKind::flac;
    source = std::make_unique<ReaderSource> (std::move (reader), watch, kind, path);
    return {};
}

} // namespace hrender
