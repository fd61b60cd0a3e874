/*
 * Finds the neighbouring zoom steps and keeps the chosen one in a small per-user text file. load
 * and save share settingsFile and isStep, so a percentage that is not a step is neither written
 * nor returned.
 */
#include "EditorZoom.h"

#include <algorithm>
#include <cstdlib>

namespace editorZoom
{
namespace
{
const char* const key = "zoom";
} // namespace

bool isStep (int percent)
{
    return std::find (steps.begin(), steps.end(), percent) != steps.end();
}

// Works from values between steps too: 130 gives 150, and 300 stays 300.
int stepUp (int percent)
{
    for (int s : steps)
        if (s > percent)
            return s;
    return steps.back();
}

// Searches from the largest step down, so 130 gives 125, and 100 stays 100.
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
        // The length limit keeps the number small enough to convert. A bad value resets the
        // result, so "zoom=150" followed by "zoom=abc" gives 100. The comment line that save
        // writes has no "=", so its whole text is taken as the name and matches nothing.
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

    const auto file = settingsFile();
    if (! file.getParentDirectory().createDirectory())
        return false;

    // TemporaryFile writes beside the target and renames it over the target.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the rename, since Windows may refuse to move a
        // file that is still open.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        out << "# Halcyra's editor size, as the user last chose it (percent)\n"
            << key << "=" << percent << "\n";
        out.flush();
        // Checked after the flush, so that a failed write of buffered text, on a full disk for
        // instance, leaves the old settings in place.
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace editorZoom
