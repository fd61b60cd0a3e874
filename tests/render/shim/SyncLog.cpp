// A preloaded library (LD_PRELOAD), or linked into a test program, that logs,
// in the order they happen, every flush to the disk and every rename a
// program makes, so that a test can see whether a file reached the disk
// before its name did. Each line goes to the
// file named by HALCYRA_SYNC_LOG, appended in one write:
//   fsync<TAB>PATH              (fsync or fdatasync of the file or folder at PATH)
//   rename<TAB>FROM<TAB>TO      (a rename that succeeded)

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
void logLine (const std::string& line)
{
    const char* log = std::getenv ("HALCYRA_SYNC_LOG");
    if (log == nullptr)
        return;
    const int saved = errno;
    const int fd = ::open (log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = ::write (fd, text.data(), text.size());
        ::close (fd);
    }
    errno = saved;
}

std::string pathOf (int fd)
{
    char link[64], target[PATH_MAX];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto n = ::readlink (link, target, sizeof (target) - 1);
    return n > 0 ? std::string (target, static_cast<size_t> (n)) : "?";
}

template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync (int fd)
{
    static const auto next = real<int (*) (int)> ("fsync");
    logLine ("fsync\t" + pathOf (fd));
    return next (fd);
}

extern "C" int fdatasync (int fd)
{
    static const auto next = real<int (*) (int)> ("fdatasync");
    logLine ("fsync\t" + pathOf (fd));
    return next (fd);
}

extern "C" int rename (const char* from, const char* to)
{
    static const auto next = real<int (*) (const char*, const char*)> ("rename");
    const int result = next (from, to);
    if (result == 0)
        logLine (std::string ("rename\t") + from + "\t" + to);
    return result;
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto next = real<int (*) (int, const char*, int, const char*)> ("renameat");
    const int result = next (fromFolder, from, toFolder, to);
    if (result == 0)
        logLine (std::string ("rename\t") + from + "\t" + to);
    return result;
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    static const auto next = real<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
    const int result = next (fromFolder, from, toFolder, to, flags);
    if (result == 0)
        logLine (std::string ("rename\t") + from + "\t" + to);
    return result;
}
