#include "Files.h"
#include "Text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

AtomicFile::AtomicFile (const juce::File& target)
    : destination (resolvedPath (target)),
      temp (destination.getSiblingFile ("." + destination.getFileName() + ".part-"
                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
{
}

AtomicFile::~AtomicFile()
{
    if (! created || committed)
        return;
    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    ::unlink (temp.getFullPathName().toRawUTF8());
    r.paths.erase (temp.getFullPathName().toStdString());
}

Status AtomicFile::create (std::unique_ptr<juce::FileOutputStream>& stream)
{
    if (! temp.getParentDirectory().isDirectory())
        return Status::failure ("cannot write " + destination.getFullPathName() + ": its folder does not exist");

    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    stream = std::make_unique<juce::FileOutputStream> (temp);
    if (stream->failedToOpen())
    {
        const auto why = stream->getStatus().getErrorMessage();
        stream.reset();
        return Status::failure ("cannot write " + destination.getFullPathName() + ": " + why);
    }
    created = true;
    r.paths.insert (temp.getFullPathName().toStdString());
    return {};
}

Status AtomicFile::commit()
{
    if (! created || ! temp.existsAsFile())
        return Status::failure ("nothing was written for " + destination.getFullPathName());

    auto& r = registry();
    const std::lock_guard<std::mutex> hold (r.lock);
    if (std::rename (temp.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return Status::failure ("cannot put " + destination.getFullPathName() + " in place: " + errnoText (errno));
    committed = true;
    r.paths.erase (temp.getFullPathName().toStdString());
    return {};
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
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8 (buffer);
    if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::String::fromUTF8 (buffer)).getChildFile (f.getFileName()).getFullPathName();
    return f.getFullPathName();
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolvedPath (a) == resolvedPath (b);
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
