#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The editor's size as the user chooses it, in steps, on top of whatever
// scale the host applies, and remembered per user (not per project: a saved
// state never carries a screen size to another machine).
namespace editorZoom
{
// Percent of the faceplate's own 780 x 420 pixels.
constexpr std::array<int, 7> steps { 100, 125, 150, 175, 200, 250, 300 };
constexpr int standard = 100;

// The step above or below `percent` (the last or first one at the ends).
int stepUp (int percent);
int stepDown (int percent);
bool isStep (int percent);

// The user's settings file: $XDG_CONFIG_HOME/Halcyra/editor.settings, or
// ~/.config/Halcyra/editor.settings when XDG_CONFIG_HOME is unset, empty or
// not an absolute path.
juce::File settingsFile();

// The size the last editor was set to: the one remember() holds for the
// file, else the file's; 100 when the file is missing, unreadable, damaged or
// names no step.
int load();

// Writes `percent` to the settings file now. The file is written whole under
// a temporary name beside it and renamed over the old one, so a reader never
// sees half a file, and a damaged file is simply replaced. When the settings
// file is a symbolic link (or a chain of them), the file at the end of the
// chain is the one replaced and the links stay; a link to a missing file
// creates that file when its folder exists. The content is flushed to the
// disk before the rename and the folder after it. Returns false when it could
// not be written (the size still applies to the open editor).
bool save (int percent);

// Remembers `percent` for every editor opened from now on, in this process at
// once (load() returns it), in the file when flush() writes it. An editor
// calls flush() once the user has left the size alone for writeDelayMs, and
// when it closes, so that a burst of key presses writes the file once and no
// key press waits for the disk. Message thread only, like flush().
void remember (int percent);
constexpr int writeDelayMs = 500;

// Writes what remember() holds, if anything; returns false when that could
// not be written (it is not tried again: the next remember() is).
bool flush();
} // namespace editorZoom
