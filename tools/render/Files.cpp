#include "Files.h"
#include "Text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hrender
{
namespace
{
// The temporary files that exist now. A file is created and added, and renamed
// or removed and taken out, under the lock; the interrupt thread takes the
// lock for good before it removes them, so no file can appear or be put in
// place between its sweep and the end of the process.
struct Registry
{
    std::mutex lock;
    std::set<std::string> paths;
    std::string message = "halcyra-render: interrupted; nothing was written\n";
};

Registry& registry()
{
    static Registry r; // never destroyed: the interrupt thread may use it at exit
    return r;
}
} // namespace

namespace
{
// The name's random part: 64 bits, so that two renderers writing into one
// folder at once do not meet (and creating it exclusively makes sure).
juce::String temporaryName()
{
    return ".halcyra-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16) + ".part";
}

// Flushes what is written to a file or folder down to the disk. Some file
// systems cannot flush a folder and say so with EINVAL; there is nothing more
// to do then.
Status flushToDisk (const juce::File& f, bool folder, const juce::File& target)
{
    const auto path = bytesOf (f.getFullPathName());
    const int fd = ::open (path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0)
        return Status::failure ("cannot write " + target.getFullPathName() + ": " + errnoText (errno));
    int result = 0;
    while ((result = ::fsync (fd)) != 0 && errno == EINTR)
        ;
    const int error = errno;
    ::close (fd);
    if (result != 0 && ! (folder && error == EINVAL))
        return Status::failure ("cannot write " + target.getFullPathName() + (folder ? " (its folder)" : "") + ": " + errnoText (error));
    return {};
}
} // namespace

AtomicFile::AtomicFile (const juce::File& target)
    : destination (fileAt (resolvedPath (target))),
      temp (childOf (folderOf (destination), temporaryName()))
{
}

AtomicFile::~AtomicFile()
{
    if (! created || committed)
        return;
    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    ::unlink (bytesOf (temp.getFullPathName()).c_str());
    r.paths.erase (bytesOf (temp.getFullPathName()));
}

Status AtomicFile::create (std::unique_ptr<juce::FileOutputStream>& stream)
{
    struct stat info {};
    if (::stat (bytesOf (folderOf (temp).getFullPathName()).c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return Status::failure ("cannot write " + destination.getFullPathName() + ": its folder does not exist");

    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    // Made here, exclusively, so that the stream writes into a new file of
    // ours and never into one that happens to have the name.
    const auto path = bytesOf (temp.getFullPathName());
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::failure ("cannot write " + destination.getFullPathName() + ": " + errnoText (errno));
    ::close (fd);
    created = true;
    r.paths.insert (path);

    stream = std::make_unique<juce::FileOutputStream> (temp);
    if (stream->failedToOpen())
    {
        const auto why = stream->getStatus().getErrorMessage();
        stream.reset();
        return Status::failure ("cannot write " + destination.getFullPathName() + ": " + why);
    }
    return {};
}

Status AtomicFile::commit()
{
    if (! created || ! temp.existsAsFile())
        return Status::failure ("nothing was written for " + destination.getFullPathName());

    // The content reaches the disk before the name does.
    if (auto s = flushToDisk (temp, false, destination); ! s.ok())
        return s;
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> hold (r.lock);
        if (::rename (bytesOf (temp.getFullPathName()).c_str(), bytesOf (destination.getFullPathName()).c_str()) != 0)
            return Status::failure ("cannot put " + destination.getFullPathName() + " in place: " + errnoText (errno));
        committed = true;
        r.paths.erase (bytesOf (temp.getFullPathName()));
    }
    // And the new name itself: the folder's entry.
    return flushToDisk (folderOf (destination), true, destination);
}

void endOnInterrupt()
{
    sigset_t signals;
    sigemptyset (&signals);
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, s);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    std::thread ([signals]
    {
        int received = 0;
        while (sigwait (&signals, &received) != 0)
            ;
        auto& r = registry();
        r.lock.lock(); // held until the process ends
        for (const auto& path : r.paths)
            ::unlink (path.c_str());
        const std::string text = (::isatty (STDERR_FILENO) ? "\r\033[K" : "") + r.message;
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text.data(), text.size());
        ::_exit (exitFailure);
    }).detach();
}

void setInterruptMessage (const juce::String& message)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    r.message = "halcyra-render: " + message.toStdString() + "\n";
}

juce::String resolvedPath (const juce::File& f)
{
    char buffer[PATH_MAX];
    if (::realpath (bytesOf (f.getFullPathName()).c_str(), buffer) != nullptr)
        return pathFromBytes (buffer, std::strlen (buffer));
    if (::realpath (bytesOf (folderOf (f).getFullPathName()).c_str(), buffer) != nullptr)
        return childOf (fileAt (pathFromBytes (buffer, std::strlen (buffer))), nameOf (f)).getFullPathName();
    return f.getFullPathName();
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (bytesOf (a.getFullPathName()).c_str(), &sa) == 0 && ::stat (bytesOf (b.getFullPathName()).c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return bytesOf (resolvedPath (a)) == bytesOf (resolvedPath (b)); // the bytes: text comparison stops at some that are not UTF-8
}

Status makeFolder (const juce::File& folder)
{
    const auto path = bytesOf (folder.getFullPathName());
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        return {};
    if (bytesOf (folderOf (folder).getFullPathName()) != path)
        if (auto s = makeFolder (folderOf (folder)); ! s.ok())
            return s;
    if (::mkdir (path.c_str(), 0777) != 0 && errno != EEXIST)
        return Status::failure ("cannot make the output folder " + folder.getFullPathName() + ": " + errnoText (errno));
    if (::stat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return Status::failure ("cannot make the output folder " + folder.getFullPathName() + ": a file of that name is in the way");
    return {};
}

Status writeBytes (const void* data, size_t size, AtomicFile& file)
{
    std::unique_ptr<juce::FileOutputStream> out;
    if (auto s = file.create (out); ! s.ok())
        return s;
    out->write (data, size);
    out->flush();
    if (out->getStatus().failed())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": " + out->getStatus().getErrorMessage());
    return {};
}

} // namespace hrender
