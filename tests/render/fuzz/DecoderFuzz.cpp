// Mutated audio files of every kind the renderer reads, each opened and read
// to the end through the renderer's own reading code. Built with the address
// and undefined-behaviour sanitizers by scripts/sanitizer-tests.sh; every
// case must end in a clear error or a complete read, within a time bound (a
// watchdog) and a memory bound (the sanitizer's allocation limits, or an
// address-space limit without it).
//
// Usage: halcyra_decoder_fuzz [--cases N] [--start S] [--case-seconds T] [--keep DIR] [--kind EXT] [--in-process]
//                             [--decoder PROGRAM]
//        halcyra_decoder_fuzz [--decoder PROGRAM] --replay FILE...
// --cases: mutated files per kind (default 600); --keep: the folder each case
// is written into before it is read (default: a temporary one, removed at the
// end of a run without faults), so that a crash or hang leaves it for --replay;
// --kind: only files of this kind (wav, aiff, flac, ogg or mp3);
// --in-process: every kind decoded in this process, without the renderer's
// child process for Ogg Vorbis and MP3 (many more cases a second, for long
// runs at the framework's own decoders; a crash then ends the run);
// --decoder: the program started as the decoding child for the mutated cases
// and the replays (the originals are still read by this program's own
// child), so that a stand-in can show what the run makes of a child's end.
//
// Files are read the renderer's way, Ogg Vorbis and MP3 in a decoding child
// process. A child stopped by a sanitizer's report makes the case a fault. A
// child killed by SIGFPE, SIGSEGV or SIGBUS, the signals a decoder's fault on
// damaged input is known to raise (libvorbis's division by zero, a read or
// write out of bounds), is the renderer's guard at work and counts as a clear
// error (the table's "decoder crashed" column). A child killed by any other
// signal is a fault too: SIGABRT is glibc finding its heap corrupted or a
// decoder giving up on itself, which no damaged file should bring about.
// regressions/ holds the cases that once crashed or hung the framework's
// readers; scripts/sanitizer-tests.sh replays them.

#include "AudioInput.h"
#include "DecoderProcess.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <thread>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
 #define HALCYRA_FUZZ_ASAN 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define HALCYRA_FUZZ_ASAN 1
 #endif
#endif

namespace
{
using hrender::FileKind;

struct Origin
{
    FileKind kind;
    juce::String label;
    juce::MemoryBlock bytes;
};

juce::AudioBuffer<float> testSignal (int channels, double rate)
{
    const int n = static_cast<int> (0.25 * rate);
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, 0.4f * std::sin (static_cast<float> (i) * (0.03f + 0.01f * static_cast<float> (c)))
                                   + 0.1f * (rng.nextFloat() - 0.5f));
    return b;
}

bool encode (juce::AudioFormat& format, int channels, double rate, int bits, int quality, juce::MemoryBlock& out)
{
    const auto signal = testSignal (channels, rate);
    auto* stream = new juce::MemoryOutputStream (out, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, static_cast<unsigned> (channels), bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    return writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
}

// MP3 has no encoder in the framework: lame makes the originals.
bool encodeMp3 (const juce::MemoryBlock& wav, const char* lameArgs, juce::MemoryBlock& out)
{
    juce::TemporaryFile in (".wav"), mp3 (".mp3");
    if (! in.getFile().replaceWithData (wav.getData(), wav.getSize()))
        return false;
    juce::ChildProcess lame;
    juce::StringArray command { "lame", "--quiet" };
    command.addTokens (lameArgs, " ", "");
    command.addArray ({ in.getFile().getFullPathName(), mp3.getFile().getFullPathName() });
    if (! lame.start (command) || ! lame.waitForProcessToFinish (60000) || lame.getExitCode() != 0)
        return false;
    return mp3.getFile().loadFileAsData (out) && out.getSize() > 0;
}

std::vector<Origin> makeOrigins()
{
    std::vector<Origin> origins;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Recipe { FileKind kind; juce::AudioFormat* format; int channels; double rate; int bits; int quality; const char* label; };
    const Recipe recipes[] = {
        { FileKind::wav, &wav, 2, 44100.0, 16, 0, "wav 16-bit stereo" },
        { FileKind::wav, &wav, 1, 48000.0, 24, 0, "wav 24-bit mono" },
        { FileKind::wav, &wav, 2, 22050.0, 32, 0, "wav float stereo" },
        { FileKind::aiff, &aiff, 2, 44100.0, 16, 0, "aiff 16-bit stereo" },
        { FileKind::aiff, &aiff, 1, 96000.0, 24, 0, "aiff 24-bit mono" },
        { FileKind::flac, &flac, 2, 44100.0, 16, 5, "flac 16-bit stereo" },
        { FileKind::flac, &flac, 1, 48000.0, 24, 0, "flac 24-bit mono" },
        { FileKind::oggVorbis, &ogg, 2, 44100.0, 16, 4, "ogg stereo" },
        { FileKind::oggVorbis, &ogg, 1, 22050.0, 16, 1, "ogg mono" },
    };
    for (const auto& r : recipes)
    {
        Origin s { r.kind, r.label, {} };
        if (! encode (*r.format, r.channels, r.rate, r.bits, r.quality, s.bytes))
        {
            std::fprintf (stderr, "cannot make the %s original\n", r.label);
            std::exit (2);
        }
        origins.push_back (std::move (s));
    }

    for (const auto& [args, label] : { std::pair { "-b 128", "mp3 128 kb/s stereo" }, std::pair { "-V 6 -m m --add-id3v2", "mp3 VBR mono with ID3" } })
    {
        juce::MemoryBlock source;
        encode (wav, juce::String (label).contains ("mono") ? 1 : 2, 44100.0, 16, 0, source);
        Origin s { FileKind::mp3, label, {} };
        if (! encodeMp3 (source, args, s.bytes))
        {
            std::fprintf (stderr, "cannot make the %s original with lame (scripts/setup.sh installs it)\n", label);
            std::exit (2);
        }
        origins.push_back (std::move (s));
    }
    return origins;
}

// xorshift64*: the same cases for the same start value on every machine.
struct Rng
{
    juce::uint64 state;
    juce::uint64 next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    size_t below (size_t n) { return n == 0 ? 0 : static_cast<size_t> (next() % n); }
};

// An Ogg page whose CRC does not match is dropped whole, so mutated Ogg files
// would mostly test the page checks and hardly reach the Vorbis decoder or the
// framework's reader behind them. This makes every complete page's CRC right
// again (CRC-32, polynomial 0x04c11db7, no reflection, over the page with its
// checksum field zero).
void resealOggPages (std::vector<unsigned char>& b)
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            juce::uint32 r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();

    for (size_t at = 0; at + 27 <= b.size();)
    {
        if (std::memcmp (&b[at], "OggS", 4) != 0)
        {
            ++at;
            continue;
        }
        const size_t headerLength = 27 + size_t (b[at + 26]);
        size_t bodyLength = 0;
        for (size_t k = 27; k < headerLength && at + k < b.size(); ++k)
            bodyLength += b[at + k];
        const size_t end = at + headerLength + bodyLength;
        if (end > b.size())
        {
            ++at; // a page cut short stays as it is
            continue;
        }
        std::fill_n (b.begin() + static_cast<long> (at + 22), 4, 0);
        juce::uint32 crc = 0;
        for (size_t k = at; k < end; ++k)
            crc = (crc << 8) ^ table[((crc >> 24) ^ b[k]) & 0xff];
        for (size_t k = 0; k < 4; ++k)
            b[at + 22 + k] = static_cast<unsigned char> (crc >> (8 * k));
        at = end;
    }
}

juce::MemoryBlock mutate (const juce::MemoryBlock& original, FileKind kind, Rng& rng)
{
    std::vector<unsigned char> b (static_cast<const unsigned char*> (original.getData()),
                                  static_cast<const unsigned char*> (original.getData()) + original.getSize());
    // Headers hold the lengths, sizes and counts decoders trust: half of the
    // mutations land in the first 256 bytes.
    const auto where = [&]() { return b.empty() ? size_t (0) : (rng.below (2) == 0 ? rng.below (std::min<size_t> (b.size(), 256)) : rng.below (b.size())); };
    static const juce::uint32 interesting[] = { 0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff, 0x10000 };

    const size_t count = 1 + rng.below (4);
    for (size_t m = 0; m < count && ! b.empty(); ++m)
    {
        switch (rng.below (8))
        {
            case 0: case 1: // flip bits
                for (size_t k = 1 + rng.below (4); k-- > 0;)
                    b[where()] ^= static_cast<unsigned char> (1u << rng.below (8));
                break;
            case 2: // a random byte
                b[where()] = static_cast<unsigned char> (rng.next());
                break;
            case 3: // an interesting 8-, 16- or 32-bit value, either byte order
            {
                const auto v = interesting[rng.below (std::size (interesting))];
                const size_t width = size_t (1) << rng.below (3), at = where();
                const bool big = rng.below (2) == 0;
                for (size_t k = 0; k < width && at + k < b.size(); ++k)
                    b[at + k] = static_cast<unsigned char> (v >> (8 * (big ? width - 1 - k : k)));
                break;
            }
            case 4: // cut off
                b.resize (rng.below (b.size()));
                break;
            case 5: // a stretch repeated
            {
                const size_t from = rng.below (b.size()), len = std::min (b.size() - from, 1 + rng.below (512));
                const std::vector<unsigned char> piece (b.begin() + static_cast<long> (from), b.begin() + static_cast<long> (from + len));
                b.insert (b.begin() + static_cast<long> (where()), piece.begin(), piece.end());
                break;
            }
            case 6: // a stretch removed
            {
                const size_t from = where(), len = std::min (b.size() - from, 1 + rng.below (256));
                b.erase (b.begin() + static_cast<long> (from), b.begin() + static_cast<long> (from + len));
                break;
            }
            default: // a stretch of one byte value
            {
                const size_t from = where(), len = std::min (b.size() - from, 1 + rng.below (64));
                std::fill_n (b.begin() + static_cast<long> (from), len, rng.below (2) == 0 ? 0x00 : 0xff);
                break;
            }
        }
    }
    // A quarter of the Ogg cases keep their broken checksums.
    if (kind == FileKind::oggVorbis && rng.below (4) != 0)
        resealOggPages (b);
    return juce::MemoryBlock (b.data(), b.size());
}

enum class Outcome { refused, readToEnd, failedWhileReading };

// What the renderer does with a file: open it, then read every sample.
bool readInProcess = false;

Outcome readThrough (const juce::File& file, juce::String& message, bool tell = false)
{
    std::unique_ptr<hrender::InputSource> source;
    const auto name = file.getFullPathName();
    auto s = readInProcess ? hrender::openAudioFileInProcess (file, source) : hrender::openAudioFile (file, source);
    if (! s.ok())
    {
        message = s.message;
        return Outcome::refused;
    }
    if (tell)
        std::fprintf (stderr, "%s: %d channels, %g Hz, %lld samples\n", name.toRawUTF8(), source->numChannels(), source->sampleRate(),
                     static_cast<long long> (source->lengthInSamples()));
    juce::AudioBuffer<float> block (source->numChannels(), 4096);
    for (juce::int64 pos = 0; pos < source->lengthInSamples();)
    {
        const int n = static_cast<int> (std::min<juce::int64> (4096, source->lengthInSamples() - pos));
        s = source->readNext (block.getArrayOfWritePointers(), n);
        if (! s.ok())
        {
            message = s.message;
            return Outcome::failedWhileReading;
        }
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (block.getSample (c, i)))
                {
                    message = "a decoder produced a non-finite sample";
                    return Outcome::readToEnd;
                }
        pos += n;
    }
    return Outcome::readToEnd;
}

// Ends the process when a case takes too long: a hang is a fault.
struct Watchdog
{
    std::atomic<juce::int64> deadline { 0 }; // ms since the epoch; 0: idle
    std::atomic<bool> stop { false };
    juce::String current;
    std::thread thread;

    explicit Watchdog (double seconds)
        : thread ([this, seconds]
          {
              while (! stop.load())
              {
                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
                  const auto d = deadline.load();
                  if (d != 0 && juce::Time::currentTimeMillis() > d)
                  {
                      std::fprintf (stderr, "HANG: %s took more than %.1f s\n", current.toRawUTF8(), seconds);
                      std::fflush (stderr);
                      std::_Exit (3);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        stop = true;
        thread.join();
    }
};

juce::String extensionOf (FileKind k)
{
    switch (k)
    {
        case FileKind::wav: return ".wav";
        case FileKind::aiff: return ".aiff";
        case FileKind::flac: return ".flac";
        case FileKind::oggVorbis: return ".ogg";
        case FileKind::mp3: return ".mp3";
        case FileKind::unknown: break;
    }
    return ".bin";
}

// The Ogg Vorbis and MP3 cases are decoded in a child process, as the
// renderer does. A sanitizer's report there ends the child with this status,
// and the case counts as a fault. A crash by a signal is what that child
// process guards against (the system's libvorbis divides by zero on some
// damaged files), so the child leaves SIGFPE to its default action instead of
// reporting it.
constexpr int childSanitizerExit = 86;

void appendToEnvironment (const char* name, const char* options)
{
    const char* old = std::getenv (name);
    const juce::String value = old != nullptr && *old != 0 ? juce::String (old) + ":" + options : juce::String (options);
    ::setenv (name, value.toRawUTF8(), 1);
}

bool isChildSanitizerReport (const juce::String& message)
{
    return message.contains ("exit status " + juce::String (childSanitizerExit));
}

// The signal that killed the decoding child, as the message names it, or 0.
int crashSignal (const juce::String& message)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (message.contains (hrender::crashedOnItWords (signal)))
            return signal;
    return 0;
}

// A child's crash that the guard is there for (see the top of this file).
bool isContainedCrash (int signal) { return signal == SIGFPE || signal == SIGSEGV || signal == SIGBUS; }

// What makes a case a fault, or nothing.
juce::String faultIn (const juce::String& message)
{
    if (isChildSanitizerReport (message))
        return "a sanitizer stopped the decoding child";
    if (const int signal = crashSignal (message); signal != 0 && ! isContainedCrash (signal))
        return "the decoding child was killed by signal " + juce::String (signal) + " ("
               + juce::String (::strsignal (signal)).toLowerCase() + ")";
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    if (hrender::isDecoderChildCall (argc, argv))
        return hrender::runDecoderChild (argv[2]);
    appendToEnvironment ("ASAN_OPTIONS", ("exitcode=" + juce::String (childSanitizerExit) + ":handle_sigfpe=0").toRawUTF8());
    appendToEnvironment ("UBSAN_OPTIONS", ("exitcode=" + juce::String (childSanitizerExit)).toRawUTF8());

    int casesPerKind = 600;
    juce::uint64 start = 1;
    double caseSeconds = 10.0;
    juce::File keep;
    juce::String onlyKind;
    juce::StringArray replay;
    juce::String decoder;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const juce::String v = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (a == "--cases") { casesPerKind = v.getIntValue(); ++i; }
        else if (a == "--start") { start = static_cast<juce::uint64> (v.getLargeIntValue()); ++i; }
        else if (a == "--case-seconds") { caseSeconds = v.getDoubleValue(); ++i; }
        else if (a == "--keep") { keep = juce::File::getCurrentWorkingDirectory().getChildFile (v); ++i; }
        else if (a == "--kind") { onlyKind = "." + v; ++i; }
        else if (a == "--in-process") readInProcess = true;
        else if (a == "--decoder") { decoder = v; ++i; }
        else if (a == "--replay") { for (++i; i < argc; ++i) replay.add (argv[i]); }
        else { std::fprintf (stderr, "unknown argument %s\n", argv[i]); return 2; }
    }
    if (onlyKind.isNotEmpty() && ! juce::StringArray { ".wav", ".aiff", ".flac", ".ogg", ".mp3" }.contains (onlyKind))
    {
        std::fprintf (stderr, "--kind: one of wav, aiff, flac, ogg, mp3\n");
        return 2;
    }

#if ! HALCYRA_FUZZ_ASAN
    // Without the sanitizer's allocation limits, bound the address space.
    const rlimit limit { rlim_t (3) << 30, rlim_t (3) << 30 };
    setrlimit (RLIMIT_AS, &limit);
#endif

    Watchdog watchdog (caseSeconds);
    const auto useDecoder = [&decoder]
    {
        if (decoder.isNotEmpty())
            hrender::setDecoderProgram (juce::File::getCurrentWorkingDirectory().getChildFile (decoder).getFullPathName());
    };
    if (! replay.isEmpty())
    {
        useDecoder();
        int faults = 0;
        for (const auto& path : replay)
        {
            juce::String message;
            watchdog.current = path;
            watchdog.deadline = juce::Time::currentTimeMillis() + static_cast<juce::int64> (caseSeconds * 1000);
            const auto outcome = readThrough (juce::File::getCurrentWorkingDirectory().getChildFile (path), message, true);
            watchdog.deadline = 0;
            std::printf ("%s: %s%s\n", path.toRawUTF8(),
                         outcome == Outcome::refused ? "refused" : outcome == Outcome::readToEnd ? "read to the end" : "failed while reading",
                         message.isEmpty() ? "" : (" (" + message + ")").toRawUTF8());
            if (const auto fault = faultIn (message); fault.isNotEmpty())
            {
                std::printf ("FAULT: %s on %s\n", fault.toRawUTF8(), path.toRawUTF8());
                ++faults;
            }
        }
        return faults == 0 ? 0 : 1;
    }

    // Cases are read from a file, as the renderer reads them.
    const bool temporaryFolder = keep == juce::File();
    const auto folder = temporaryFolder ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                              .getChildFile ("halcyra-fuzz-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))
                                        : keep;
    folder.createDirectory();
    const auto caseFile = [&folder] (FileKind kind, const juce::MemoryBlock& bytes)
    {
        const auto f = folder.getChildFile ("current" + extensionOf (kind));
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    };
    const auto origins = makeOrigins();
    // The origins themselves must read whole: otherwise the reading code refuses
    // good files and the mutated ones prove nothing.
    for (const auto& s : origins)
    {
        juce::String message;
        if (readThrough (caseFile (s.kind, s.bytes), message) != Outcome::readToEnd || message.isNotEmpty())
        {
            std::fprintf (stderr, "the unmutated %s original does not read whole: %s\n", s.label.toRawUTF8(), message.toRawUTF8());
            return 1;
        }
    }

    useDecoder();
    Rng rng { start * 0x9e3779b97f4a7c15ull + 1 };
    struct Tally { int cases = 0, refused = 0, readToEnd = 0, failedWhileReading = 0, crashed = 0; double slowest = 0.0; };
    std::map<FileKind, Tally> tallies;
    int nonFinite = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (const auto kind : { FileKind::wav, FileKind::aiff, FileKind::flac, FileKind::oggVorbis, FileKind::mp3 })
    {
        if (onlyKind.isNotEmpty() && onlyKind != extensionOf (kind))
            continue;
        std::vector<const Origin*> ofKind;
        for (const auto& s : origins)
            if (s.kind == kind)
                ofKind.push_back (&s);

        for (int c = 0; c < casesPerKind; ++c)
        {
            const auto& base = *ofKind[rng.below (ofKind.size())];
            const auto bytes = mutate (base.bytes, kind, rng);
            const auto name = "case-" + hrender::kindName (kind).replace (" ", "-").toLowerCase() + "-" + juce::String (c) + extensionOf (kind);
            const auto file = caseFile (kind, bytes);

            watchdog.current = name + " (from the " + base.label + " original)";
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            watchdog.deadline = juce::Time::currentTimeMillis() + static_cast<juce::int64> (caseSeconds * 1000);
            juce::String message;
            const auto outcome = readThrough (file, message);
            watchdog.deadline = 0;
            if (const auto fault = faultIn (message); fault.isNotEmpty())
            {
                std::fprintf (stderr, "FAULT: %s on %s; the case is %s\n", fault.toRawUTF8(),
                              watchdog.current.toRawUTF8(), file.getFullPathName().toRawUTF8());
                return 1;
            }

            auto& t = tallies[kind];
            ++t.cases;
            t.slowest = std::max (t.slowest, (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
            (outcome == Outcome::refused ? t.refused : outcome == Outcome::readToEnd ? t.readToEnd : t.failedWhileReading)++;
            if (message.contains ("non-finite"))
                ++nonFinite;
            if (isContainedCrash (crashSignal (message)))
                ++t.crashed;
        }
    }

    std::printf ("%-11s %6s %8s %12s %20s %24s %10s\n", "kind", "cases", "refused", "read whole", "error while reading",
                 "of them decoder crashed", "slowest");
    int total = 0;
    for (const auto& [kind, t] : tallies)
    {
        std::printf ("%-11s %6d %8d %12d %20d %24d %8.3f s\n", hrender::kindName (kind).toRawUTF8(), t.cases, t.refused,
                     t.readToEnd, t.failedWhileReading, t.crashed, t.slowest);
        total += t.cases;
    }
    std::printf ("%d cases in %.1f s, start %llu; %d read whole with non-finite samples\n", total,
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, static_cast<unsigned long long> (start), nonFinite);
    if (temporaryFolder)
        folder.deleteRecursively();
    return 0;
}
