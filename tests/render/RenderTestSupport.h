#pragma once

// Helpers shared by the renderer tests: a scratch folder, WAV/AIFF files
// written and read with the framework's own codecs, a reference host loop
// that drives HalcyraProcessor directly, and a way to run the real binary.

#include "processor/PluginProcessor.h"
#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rtest
{

// A fresh folder under the system temp folder, removed with everything in it.
struct ScratchDir
{
    ScratchDir()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("halcyra-render-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        dir.createDirectory();
    }
    ~ScratchDir() { dir.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // Every entry, hidden ones included.
    std::set<juce::String> listing() const
    {
        std::set<juce::String> names;
        for (const auto& e : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
            names.insert (e.getFile().getFileName());
        return names;
    }

    juce::File dir;
};

inline juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double hz, float amplitude)
{
    const int n = static_cast<int> (std::lround (seconds * rate));
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + c * 0.7)));
    return b;
}

// A signal with content over the whole band: a chirp plus a little noise.
inline juce::AudioBuffer<float> chirp (int channels, double rate, double seconds)
{
    const int n = static_cast<int> (std::lround (seconds * rate));
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (1234);
    for (int c = 0; c < channels; ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double f = 50.0 * std::pow (200.0, static_cast<double> (i) / n) * (c == 0 ? 1.0 : 1.3);
            phase += f / rate;
            b.setSample (c, i, 0.4f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * phase))
                                   + 0.05f * (rng.nextFloat() * 2.0f - 1.0f));
        }
    }
    return b;
}

// Writes with the framework's own encoders, the format from the extension
// (.wav, .aiff, .flac, .ogg); quality: the encoder's option index.
inline bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& b, double rate, int bits, bool aiff = false,
                        int quality = 0)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    if (aiff || ext == ".aiff" || ext == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (ext == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (stream, rate, static_cast<unsigned> (b.getNumChannels()), bits, {}, quality));
    if (w == nullptr)
    {
        delete stream;
        return false;
    }
    return w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    bool ok = false;
};

inline Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (file));
    if (r == nullptr)
        return a;
    a.buffer.setSize (static_cast<int> (r->numChannels), static_cast<int> (r->lengthInSamples));
    a.ok = r->read (&a.buffer, 0, a.buffer.getNumSamples(), 0, true, true);
    a.rate = r->sampleRate;
    a.bits = static_cast<int> (r->bitsPerSample);
    a.floatingPoint = r->usesFloatingPointData;
    return a;
}

// Sets a parameter the way a host's automation does, value in its own unit.
inline void setParam (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The tail a host loop must add: silence until the output has stayed below
// -90 dBFS on every channel for 0.1 s, at most the processor's tail length.
// Returns where the output ends, given the output of the input plus the
// longest tail.
inline int ringOutEnd (const juce::AudioBuffer<float>& full, int inputLength, double rate)
{
    const int quiet = static_cast<int> (std::ceil (0.1 * rate - 1.0e-6));
    const float threshold = std::pow (10.0f, -90.0f / 20.0f);
    int run = 0;
    for (int i = inputLength; i < full.getNumSamples(); ++i)
    {
        bool silent = true;
        for (int c = 0; c < full.getNumChannels(); ++c)
            silent = silent && std::abs (full.getSample (c, i)) < threshold;
        run = silent ? run + 1 : 0;
        if (run == quiet)
            return i + 1;
    }
    return full.getNumSamples();
}

// An independent host loop: negotiate the layout, prepare, then process the
// input and the longest tail of silence in blocks of blockSize, the last one
// shorter; the result is cut where the ring has died away.
inline juce::AudioBuffer<float> referenceRender (HalcyraProcessor& p, const juce::AudioBuffer<float>& input, double rate,
                                                 int blockSize, bool monoToStereo)
{
    const int in = input.getNumChannels();
    const int out = (in == 1 && monoToStereo) ? 2 : in;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (out == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (rate, blockSize);

    const int tail = static_cast<int> (std::ceil (p.getTailLengthSeconds() * rate - 1.0e-6));
    const int total = input.getNumSamples() + tail;
    juce::AudioBuffer<float> result (out, total);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        juce::AudioBuffer<float> block (std::max (in, out), n);
        block.clear();
        for (int c = 0; c < in; ++c)
            for (int i = 0; i < n && pos + i < input.getNumSamples(); ++i)
                block.setSample (c, i, input.getSample (c, pos + i));
        p.processBlock (block, midi);
        for (int c = 0; c < out; ++c)
            result.copyFrom (c, pos, block, c, 0, n);
    }
    p.releaseResources();
    result.setSize (out, ringOutEnd (result, input.getNumSamples(), rate), true);
    return result;
}

// Index of the first sample (over all channels) that differs, or -1.
inline juce::int64 firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 0;
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
        {
            // Bit for bit: the same arithmetic gives the same bits.
            const float x = a.getSample (c, i), y = b.getSample (c, i);
            if (std::memcmp (&x, &y, sizeof (float)) != 0)
                return i;
        }
    return -1;
}

struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

// Runs the built halcyra-render; captures stderr (or stdout) only.
inline RunResult runRenderer (const juce::StringArray& args, int streams = juce::ChildProcess::wantStdErr)
{
    juce::StringArray command;
    command.add (HALCYRA_RENDER_BIN);
    command.addArray (args);
    juce::ChildProcess child;
    RunResult r;
    if (! child.start (command, streams))
    {
        ADD_FAILURE() << "cannot start " << HALCYRA_RENDER_BIN;
        return r;
    }
    r.output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (120000));
    r.exitCode = static_cast<int> (child.getExitCode());
    return r;
}

// A program run with its arguments, environment and standard input given as
// bytes (file names that are not UTF-8, a stand-in parent's pipe), and its
// two outputs kept apart, as bytes.
struct RawRun
{
    int exitCode = -1;
    std::string out, err;
};

struct RawStdin
{
    enum Kind { devNull, pipe, file } kind = devNull;
    std::string bytes; // written into the pipe (and the pipe closed) before the program starts, or into the file
};

inline RawRun runRaw (const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {},
                      const RawStdin& in = {})
{
    RawRun r;
    int outPipe[2], errPipe[2], inPipe[2] = { -1, -1 };
    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe";
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
    char inFile[] = "/tmp/halcyra-render-test-stdin-XXXXXX";
    if (in.kind == RawStdin::pipe)
    {
        EXPECT_EQ (::pipe2 (inPipe, O_CLOEXEC), 0);
        EXPECT_EQ (::write (inPipe[1], in.bytes.data(), in.bytes.size()), static_cast<ssize_t> (in.bytes.size()));
        ::close (inPipe[1]);
        posix_spawn_file_actions_adddup2 (&actions, inPipe[0], STDIN_FILENO);
    }
    else if (in.kind == RawStdin::file)
    {
        const int fd = ::mkstemp (inFile);
        EXPECT_GE (fd, 0);
        EXPECT_EQ (::write (fd, in.bytes.data(), in.bytes.size()), static_cast<ssize_t> (in.bytes.size()));
        ::close (fd);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, inFile, O_RDONLY, 0);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    if (inPipe[0] >= 0)
        ::close (inPipe[0]);
    if (spawned != 0)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        ADD_FAILURE() << "cannot start " << args[0];
        return r;
    }

    // Both outputs read as they come, so that neither pipe fills and stalls it.
    pollfd watch[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* into[2] = { &r.out, &r.err };
    for (int open = 2; open > 0;)
    {
        if (::poll (watch, 2, 120000) <= 0)
        {
            ADD_FAILURE() << args[0] << " took too long";
            ::kill (pid, SIGKILL);
            break;
        }
        for (int k = 0; k < 2; ++k)
        {
            if (watch[k].fd < 0 || watch[k].revents == 0)
                continue;
            char buffer[65536];
            const auto n = ::read (watch[k].fd, buffer, sizeof (buffer));
            if (n > 0)
                into[k]->append (buffer, static_cast<size_t> (n));
            else
            {
                ::close (watch[k].fd);
                watch[k].fd = -1;
                --open;
            }
        }
    }
    for (auto& w : watch)
        if (w.fd >= 0)
            ::close (w.fd);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        ;
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    if (in.kind == RawStdin::file)
        ::unlink (inFile);
    return r;
}

} // namespace rtest
