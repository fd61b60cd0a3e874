/*
 * Maps file names and --format words to output kinds, settles the bit depth, and streams rendered
 * blocks through a framework writer into an AtomicFile. A sink goes through begin(), write() for
 * each block, end() and then commit(); write() uses the writer that begin() made without testing
 * it. The stream wrapper and the sink share one failure flag, so a write error met while the
 * writer is being destroyed still reaches end().
 */
#include "AudioOutput.h"
#include "Paths.h"
#include "Text.h"

namespace hrender
{
namespace
{
// Forwards to a file stream and remembers any failed write, also one made
// while the owner (an audio format writer) finishes the header on destruction.
class CheckedOutputStream final : public juce::OutputStream
{
public:
    CheckedOutputStream (std::unique_ptr<juce::FileOutputStream> s, std::shared_ptr<bool> failedFlag)
        : inner (std::move (s)), failed (std::move (failedFlag)) {}

    // Flushes while inner still exists, so a failure to write out buffered bytes is recorded in
    // the flag before the stream goes.
    ~CheckedOutputStream() override { flush(); }

    void flush() override
    {
        inner->flush();
        if (inner->getStatus().failed())
            *failed = true;
    }

    bool setPosition (juce::int64 p) override { return inner->setPosition (p); }
    juce::int64 getPosition() override { return inner->getPosition(); }

    bool write (const void* data, size_t n) override
    {
        const bool ok = inner->write (data, n);
        // The flag is only ever raised, never lowered: one failed write marks the whole file as
        // failed, whatever succeeds after it.
        if (! ok || inner->getStatus().failed())
            *failed = true;
        return ok;
    }

private:
    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<bool> failed;
};

std::unique_ptr<juce::AudioFormat> formatFor (OutputKind kind)
{
    switch (kind)
    {
        case OutputKind::wav:  return std::make_unique<juce::WavAudioFormat>();
        case OutputKind::flac: return std::make_unique<juce::FlacAudioFormat>();
        case OutputKind::aiff: return std::make_unique<juce::AiffAudioFormat>();
    }
    return {};
}

// libFLAC's own default compression level: most of the size gain of the
// higher ones at a fraction of their time.
constexpr int flacCompression = 5;
} // namespace

// On false, kind keeps the value it came with.
bool outputKindForFile (const juce::String& fileName, OutputKind& kind)
{
    // The name's own bytes (Paths.h): only an ASCII extension can match.
    const auto ext = extensionOf (nameOf (fileAt (fileName)));
    if (! isUtf8 (bytesOf (ext)))
        return false;
    const auto lower = ext.toLowerCase();
    if (lower == ".wav")
        kind = OutputKind::wav;
    else if (lower == ".flac")
        kind = OutputKind::flac;
    else if (lower == ".aif" || lower == ".aiff")
        kind = OutputKind::aiff;
    else
        return false;
    return true;
}

bool outputKindNamed (const juce::String& name, OutputKind& kind)
{
    // The prefix turns the word into a file name, so "FLAC" is tested as "x.FLAC". "aif" is a file
    // extension but not a format name, hence the extra test.
    return outputKindForFile ("x." + name.trim(), kind) && ! name.trim().equalsIgnoreCase ("aif");
}

juce::String extensionFor (OutputKind kind)
{
    return kind == OutputKind::wav ? ".wav" : kind == OutputKind::flac ? ".flac" : ".aiff";
}

juce::String formatName (OutputKind kind)
{
    return kind == OutputKind::wav ? "WAV" : kind == OutputKind::flac ? "FLAC" : "AIFF";
}

// A request other than 0 or 32 is passed on as it is, so callers must have limited it already. On
// an error, bits is left alone.
Status bitsFor (OutputKind kind, int requested, int& bits)
{
    if (requested == 0)
    {
        bits = kind == OutputKind::wav ? 32 : 24;
        return {};
    }
    if (requested == 32 && kind != OutputKind::wav)
        return Status::usage ("--bits 32 is not possible for " + formatName (kind) + ": it holds 16 or 24 bits"
                              + (kind == OutputKind::flac ? " (FLAC stores integers only)" : ""));
    bits = requested;
    return {};
}

juce::String encodingName (OutputKind kind, int bits)
{
    return kind == OutputKind::wav && bits == 32 ? "32-bit float" : juce::String (bits) + "-bit";
}

// The flag has shared ownership because the stream that raises it dies with the writer, while
// end() reads it afterwards.
AudioFileSink::AudioFileSink (const juce::File& target, OutputKind k, int b)
    : atomic (target), kind (k), bits (b), writeFailed (std::make_shared<bool> (false)) {}

// Closes the stream before the AtomicFile member is destroyed, also when end() was never reached.
AudioFileSink::~AudioFileSink() { writer.reset(); }

Status AudioFileSink::begin (int numChannels, double sampleRate, juce::int64)
{
    std::unique_ptr<juce::FileOutputStream> stream;
    if (auto s = atomic.create (stream); ! s.ok())
        return s;

    auto checked = std::make_unique<CheckedOutputStream> (std::move (stream), writeFailed);
    auto format = formatFor (kind);
    // The writer owns the stream only if it could be made; until then checked keeps it, and closes
    // it on the error return below. The last argument is the quality index, which FLAC takes as
    // its compression level.
    writer.reset (format->createWriterFor (checked.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {},
                                           kind == OutputKind::flac ? flacCompression : 0));
    if (writer == nullptr)
        return Status::failure ("cannot make a " + encodingName (kind, bits) + " " + formatName (kind) + " writer for "
                                + channelsName (numChannels) + " at " + number (sampleRate) + " Hz");
    checked.release(); // owned by the writer
    return {};
}

Status AudioFileSink::write (const juce::AudioBuffer<float>& block)
{
    if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()) || *writeFailed)
        return Status::failure ("cannot write " + atomic.target().getFullPathName() + " (disk full?)");
    return {};
}

Status AudioFileSink::end()
{
    writer.reset(); // writes the final header and closes the file
    // Tested only after the reset: finishing the header may be the first write that fails.
    if (*writeFailed)
        return Status::failure ("cannot write " + atomic.target().getFullPathName() + " (disk full?)");
    return {};
}

Status AudioFileSink::commit() { return atomic.commit(); }

} // namespace hrender
