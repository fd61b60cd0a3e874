#include "EditorTitleFace.h"

namespace titleFace
{
namespace
{
const juce::String boldItalic { "Bold Italic" };
}

Face choose (const StylesOf& stylesOf)
{
    static const char* const families[] = { "Georgia", "DejaVu Serif", "Liberation Serif" };

    for (const auto* family : families)
        if (stylesOf (family).contains (boldItalic, true))
            return { family, boldItalic };

    return { juce::Font::getDefaultSerifFontName(), boldItalic };
}

const Face& installed()
{
    // Asking the system for its fonts walks its font list, so it is done once,
    // not on every paint; a font installed while the plug-in runs is seen on
    // the next start.
    static const Face face = choose ([] (const juce::String& family)
                                     { return juce::Font::findAllTypefaceStyles (family); });
    return face;
}

juce::FontOptions fontOptions (float height)
{
    const auto& face = installed();
    return juce::FontOptions (face.family, face.style, height);
}
} // namespace titleFace
