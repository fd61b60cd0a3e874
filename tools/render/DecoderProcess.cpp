#include "DecoderProcess.h"
#include "Paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#if defined(__linux__)
 #include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
 #define HALCYRA_UNDER_ASAN 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define HALCYRA_UNDER_ASAN 1
 #endif
#endif

namespace hrender
{
namespace
{
// The pipe's records, all in this machine's byte order (both ends are this
// program): "HCY1", then int32 0 and the format (int32 channels, float64
// rate, int64 length), or int32 1 and a message. Then blocks: int32 n > 0 and
// n floats per channel, channel after channel; int32 0 at the end; int32 -1
// and a message where reading failed. A message is int32 length and UTF-8.
constexpr char magic[4] = { 'H', 'C', 'Y', '1' };
constexpr int blockFrames = 8192;
// A child that sends nothing for this long is taken to hang (a block takes
// milliseconds to decode).
constexpr int silenceLimitMs = 30000;

// A child's key: 128 random bits as hex digits.
constexpr const char* keyVariable = decoderKeyVariable;
constexpr size_t keyLength = 32;

std::string newKey()
{
    std::random_device random;
    std::string key;
    while (key.size() < keyLength)
        key += juce::String::toHexString (static_cast<int> (random())).paddedLeft ('0', 8).toStdString();
    return key.substr (0, keyLength);
}

// This process's environment with the child's key in place of any other.
std::vector<std::string> childEnvironment (const std::string& key)
{
    const std::string prefix = std::string (keyVariable) + "=";
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, prefix.c_str(), prefix.size()) != 0)
            variables.emplace_back (*e);
    variables.push_back (prefix + key);
    return variables;
}

std::string& programPath()
{
#if defined(__linux__)
    static std::string path = "/proc/self/exe"; // this very binary, even if replaced on disk since
#else
    static std::string path = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
#endif
    return path;
}

// A pipe whose ends other children started meanwhile do not inherit (the
// reading end would then see no end of file).
bool makePipe (int fds[2])
{
#if defined(__linux__)
    return ::pipe2 (fds, O_CLOEXEC) == 0;
#else
    if (::pipe (fds) != 0)
        return false;
    ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl (fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

struct Writer
{
    bool ok = true;
    void bytes (const void* data, size_t size)
    {
        const auto* p = static_cast<const char*> (data);
        while (ok && size > 0)
        {
            const auto n = ::write (STDOUT_FILENO, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            p += n > 0 ? n : 0;
            size -= n > 0 ? static_cast<size_t> (n) : 0;
        }
    }
    template <typename T> void value (T v) { bytes (&v, sizeof (v)); }
    void text (const juce::String& s)
    {
        // The bytes themselves: a message may hold a file name that is not
        // UTF-8, for which the framework's count of UTF-8 bytes is not theirs.
        const auto size = std::strlen (s.toRawUTF8());
        value<int32_t> (static_cast<int32_t> (size));
        bytes (s.toRawUTF8(), size);
    }
};

class ChildSource final : public InputSource
{
public:
    ChildSource (pid_t p, int f, FileKind k, juce::String path)
        : pid (p), fd (f), kind (k), name (std::move (path)) {}

    ~ChildSource() override
    {
        ::close (fd);
        if (! reaped)
        {
            ::kill (pid, SIGKILL);
            reap();
        }
    }

    // Reads the child's opening record.
    Status start()
    {
        char m[4];
        int32_t opened = -1;
        if (! readExactly (m, 4))
            return broken();
        if (std::memcmp (m, magic, 4) != 0)
            return nonsense();
        if (! readExactly (&opened, 4))
            return broken();
        if (opened != 0)
            return readMessage();
        int32_t ch = 0;
        if (! readExactly (&ch, 4) || ! readExactly (&rate, 8) || ! readExactly (&length, 8))
            return broken();
        if (ch < 1 || ch > 2 || ! (rate > 0.0) || length < 0)
            return nonsense();
        channels = ch;
        return {};
    }

    int numChannels() const override { return channels; }
    double sampleRate() const override { return rate; }
    juce::int64 lengthInSamples() const override { return length; }
    juce::String describe() const override { return nameOf (fileAt (name)); }

    Status readNext (float* const* destination, int n) override
    {
        for (int done = 0; done < n;)
        {
            if (position == frames)
                if (auto s = nextBlock(); ! s.ok())
                    return s;
            const int take = std::min (n - done, frames - position);
            for (int c = 0; c < channels; ++c)
                std::memcpy (destination[c] + done, block.data() + static_cast<size_t> (c * frames + position),
                             sizeof (float) * static_cast<size_t> (take));
            done += take;
            position += take;
        }
        return {};
    }

private:
    Status nextBlock()
    {
        int32_t n = 0;
        if (! readExactly (&n, 4))
            return broken();
        if (n == -1)
            return readMessage();
        if (n == 0)
            return Status::failure ("read past the end of " + name);
        if (n < 0 || n > blockFrames)
            return nonsense();
        block.resize (static_cast<size_t> (n * channels));
        if (! readExactly (block.data(), sizeof (float) * block.size()))
            return broken();
        frames = n;
        position = 0;
        return {};
    }

    Status readMessage()
    {
        int32_t size = 0;
        std::string text;
        if (! readExactly (&size, 4))
            return broken();
        if (size < 0 || size > 65536)
            return nonsense();
        text.resize (static_cast<size_t> (size));
        if (! readExactly (text.data(), text.size()))
            return broken();
        return Status::failure (juce::String::fromUTF8 (text.data(), size));
    }

    bool readExactly (void* destination, size_t size)
    {
        auto* p = static_cast<char*> (destination);
        while (size > 0)
        {
            pollfd watch { fd, POLLIN, 0 };
            const int ready = ::poll (&watch, 1, silenceLimitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                silent = true;
            if (ready <= 0)
                return false;
            const auto got = ::read (fd, p, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            size -= static_cast<size_t> (got);
        }
        return true;
    }

    void reap()
    {
        while (::waitpid (pid, &waitStatus, 0) < 0 && errno == EINTR)
            ;
        reaped = true;
    }

    // The child sent what it cannot have meant.
    Status nonsense()
    {
        ::kill (pid, SIGKILL);
        reap();
        return Status::failure (name + " is damaged: the " + kindName (kind) + " decoder's output makes no sense on it");
    }

    // The child's output ended early: it crashed, hung or left.
    Status broken()
    {
        ::kill (pid, SIGKILL); // no effect on one that has ended: its status stays
        reap();
        const auto decoder = "the " + kindName (kind) + " decoder";
        if (silent)
            return Status::failure (name + " is damaged: " + decoder + " stopped answering on it");
        if (WIFSIGNALED (waitStatus))
            return Status::failure (name + " is damaged: " + decoder + " " + crashedOnItWords (WTERMSIG (waitStatus)));
        return Status::failure (name + " is damaged: " + decoder + " ended with exit status "
                                + juce::String (WIFEXITED (waitStatus) ? WEXITSTATUS (waitStatus) : -1) + " on it");
    }

    const pid_t pid;
    const int fd;
    const FileKind kind;
    const juce::String name;
    int channels = 0;
    double rate = 0.0;
    juce::int64 length = 0;
    std::vector<float> block;
    int frames = 0, position = 0;
    bool reaped = false, silent = false;
    int waitStatus = 0;
};
} // namespace

bool decodesInChildProcess (FileKind kind)
{
    return kind == FileKind::oggVorbis || kind == FileKind::mp3;
}

void setDecoderProgram (const juce::String& path)
{
    programPath() = path.toStdString();
}

Status openInDecoderProcess (const juce::File& file, FileKind kind, std::unique_ptr<InputSource>& source)
{
    const auto path = file.getFullPathName();
    const auto cannotStart = [&path] (int error)
    {
        return Status::failure ("cannot start a decoder for " + path + ": " + juce::String (std::strerror (error)));
    };

    // The child's key, in its environment and in the pipe that becomes its
    // standard input (written whole and closed before the child starts: 32
    // bytes fit in any pipe's buffer).
    const auto key = newKey();
    int keyPipe[2];
    if (! makePipe (keyPipe))
        return cannotStart (errno);
    const bool keyWritten = ::write (keyPipe[1], key.data(), key.size()) == static_cast<ssize_t> (key.size());
    const int keyError = errno;
    ::close (keyPipe[1]);
    if (! keyWritten)
    {
        ::close (keyPipe[0]);
        return cannotStart (keyError);
    }

    int fds[2];
    if (! makePipe (fds))
    {
        const int error = errno;
        ::close (keyPipe[0]);
        return cannotStart (error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, keyPipe[0], STDIN_FILENO);

    // The renderer blocks its interrupt signals for its signal thread; the
    // child must not inherit that, so that Ctrl-C ends it too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = programPath(), fileArgument = bytesOf (path);
    std::vector<char*> argv { const_cast<char*> (program.c_str()), const_cast<char*> (decoderChildFlag),
                              const_cast<char*> (fileArgument.c_str()), nullptr };
    auto variables = childEnvironment (key);
    std::vector<char*> environment;
    for (auto& v : variables)
        environment.push_back (v.data());
    environment.push_back (nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (fds[1]);
    ::close (keyPipe[0]);
    if (spawned != 0)
    {
        ::close (fds[0]);
        return cannotStart (spawned);
    }

    auto child = std::make_unique<ChildSource> (pid, fds[0], kind, path);
    if (auto s = child->start(); ! s.ok())
        return s;
    source = std::move (child);
    return {};
}

bool isDecoderChildCall (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], decoderChildFlag) != 0)
        return false;
    const char* key = std::getenv (keyVariable);
    if (key == nullptr || std::strlen (key) != keyLength)
        return false;

    // The key must wait in a pipe already (its writer wrote it before this
    // process started): nothing here waits for a terminal or a slow writer.
    struct stat in {};
    if (::fstat (STDIN_FILENO, &in) != 0 || ! S_ISFIFO (in.st_mode))
        return false;
    pollfd ready { STDIN_FILENO, POLLIN, 0 };
    if (::poll (&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0)
        return false;
    char got[keyLength + 1];
    const auto n = ::read (STDIN_FILENO, got, sizeof (got));
    if (n != static_cast<ssize_t> (keyLength) || std::memcmp (got, key, keyLength) != 0)
        return false;
    ::unsetenv (keyVariable);
    return true;
}

juce::String crashedOnItWords (int signal)
{
    return "crashed on it (" + juce::String (::strsignal (signal)).toLowerCase() + ")";
}

int runDecoderChild (const char* path)
{
    // Ends with the renderer, however the renderer ends.
    // (One whose renderer is gone already ends at its first write.)
#if defined(__linux__)
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
#endif
#if ! HALCYRA_UNDER_ASAN
    // A damaged file must not make the decoder take the machine's memory.
    const rlimit limit { rlim_t (2) << 30, rlim_t (2) << 30 };
    ::setrlimit (RLIMIT_AS, &limit);
#endif

    Writer out;
    out.bytes (magic, sizeof (magic));
    std::unique_ptr<InputSource> source;
    if (auto s = openAudioFileInProcess (fileAt (pathFromBytes (path, std::strlen (path))), source); ! s.ok())
    {
        out.value<int32_t> (1);
        out.text (s.message);
        return out.ok ? exitOk : exitFailure;
    }
    const int channels = source->numChannels();
    out.value<int32_t> (0);
    out.value<int32_t> (channels);
    out.value<double> (source->sampleRate());
    out.value<juce::int64> (source->lengthInSamples());

    juce::AudioBuffer<float> block (channels, blockFrames);
    for (juce::int64 pos = 0; out.ok && pos < source->lengthInSamples();)
    {
        const int n = static_cast<int> (std::min<juce::int64> (blockFrames, source->lengthInSamples() - pos));
        if (auto s = source->readNext (block.getArrayOfWritePointers(), n); ! s.ok())
        {
            out.value<int32_t> (-1);
            out.text (s.message);
            return out.ok ? exitOk : exitFailure;
        }
        out.value<int32_t> (n);
        for (int c = 0; c < channels; ++c)
            out.bytes (block.getReadPointer (c), sizeof (float) * static_cast<size_t> (n));
        pos += n;
    }
    out.value<int32_t> (0);
    return out.ok ? exitOk : exitFailure;
}

} // namespace hrender
