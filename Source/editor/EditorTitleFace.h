#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// The typeface of the faceplate's title "Halcyra": a serif bold italic.
namespace titleFace
{
struct Face
{
    juce::String family, style;
};

// The styles a family offers on this system; empty for a family that is not installed.
using StylesOf = std::function<juce::StringArray (const juce::String& family)>;

// The first family in this order that offers a "Bold Italic" style:
//  1. "Georgia", the face the faceplate is drawn in wherever it is installed
//     (macOS and Windows ship it);
//  2. "DejaVu Serif", Debian's fonts-dejavu-extra: a serif whose bold italic
//     keeps Georgia's large x-height and open, bracketed forms, so the title
//     keeps its width and weight on Linux;
//  3. "Liberation Serif", Debian's fonts-liberation2, narrower but still a
//     serif bold italic.
// With none of them, the framework's default serif in bold italic, so that the
// title never falls back to the plain sans face of the labels.
Face choose (const StylesOf& stylesOf);

// The face chosen from the fonts this system has, looked up once per process.
const Face& installed();

// The title font at `height` pixels in the installed face.
juce::FontOptions fontOptions (float height);
} // namespace titleFace
