#include "EditorZoom.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editorZoom
{
namespace
{
const char* const key = "zoom";

// The size remember() holds for the file; 0 when the file has the last one.
// Only the message thread reads or writes it.
int pending = 0;

// The file that a write to `path` replaces: `path` itself, or the end of the
// chain of symbolic links that starts there (a dotfile manager's link stays a
// link, and the file it names gets the new content). A link to a missing file
// ends the chain there, so the file is created where the link points. An
// empty path when a folder on the way is missing or the chain is longer than
// the system itself follows (a loop).
std::string fileBehindLinks (std::string path)
{
    constexpr int maxLinks = 40; // Linux's own limit for one lookup
    for (int hops = 0; hops <= maxLinks; ++hops)
    {
        const auto slash = path.rfind ('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return {};
        // The folder resolved as the kernel resolves it, so that a relative
        // link's ".." steps out of the folder the link really is in.
        char folder[PATH_MAX];
        if (::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
            return {};
        const std::string base = std::string (folder) == "/" ? std::string() : std::string (folder);
        const auto here = base + "/" + path.substr (slash + 1);

        struct stat info {};
        if (::lstat (here.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return here; // the file, or the name it is to be created under

        char target[PATH_MAX];
        const auto length = ::readlink (here.c_str(), target, sizeof (target));
        if (length <= 0 || (size_t) length >= sizeof (target))
            return {};
        const std::string next (target, (size_t) length);
        path = next[0] == '/' ? next : base + "/" + next;
    }
    return {};
}

// Flushes a folder's entries (a rename into it) to the disk. Some file
// systems cannot flush a folder and say so with EINVAL; there is nothing more
// to do then.
bool flushFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result = 0;
    while ((result = ::fsync (fd)) != 0 && errno == EINTR)
        ;
    const int error = errno;
    ::close (fd);
    return result == 0 || error == EINVAL;
}
} // namespace

bool isStep (int percent)
{
    return std::find (steps.begin(), steps.end(), percent) != steps.end();
}

int stepUp (int percent)
{
    for (int s : steps)
        if (s > percent)
            return s;
    return steps.back();
}

int stepDown (int percent)
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (*it < percent)
            return *it;
    return steps.front();
}

juce::File settingsFile()
{
    juce::File base;
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        base = juce::File (xdg);
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Halcyra").getChildFile ("editor.settings");
}

int load()
{
    if (pending != 0)
        return pending;

    const auto file = settingsFile();
    // A settings file is a few bytes: anything large is not one.
    if (! file.existsAsFile() || file.getSize() > 4096)
        return standard;

    // One "key=value" per line; the last "zoom" line counts.
    int result = standard;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        const auto name = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (name == key)
            result = value.containsOnly ("0123456789") && value.length() <= 3 && isStep (value.getIntValue())
                         ? value.getIntValue()
                         : standard;
    }
    return result;
}

bool save (int percent)
{
    if (! isStep (percent))
        return false;

    if (! settingsFile().getParentDirectory().createDirectory())
        return false;
    const auto path = fileBehindLinks (settingsFile().getFullPathName().toStdString());
    if (path.empty())
        return false;
    const auto file = juce::File (juce::String::fromUTF8 (path.c_str()));

    // TemporaryFile writes beside the target and renames it over the target.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        out << "# Halcyra's editor size, as the user last chose it (percent)\n"
            << key << "=" << percent << "\n";
        out.flush(); // fsync: the content is on the disk before the rename
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary() && flushFolder (file.getParentDirectory());
}

void remember (int percent)
{
    if (isStep (percent))
        pending = percent;
}

bool flush()
{
    const int percent = std::exchange (pending, 0);
    return percent == 0 || save (percent);
}
} // namespace editorZoom
