#include "EditorTestSupport.h"
#include "editor/EditorTitleFace.h"

#include <map>

using namespace editortest;

// The title's typeface: Georgia Bold Italic where installed, else a serif
// bold italic the system has, never the sans face of the labels.

namespace
{
using Fonts = std::map<juce::String, juce::StringArray>;

titleFace::Face chooseFrom (const Fonts& installed)
{
    return titleFace::choose ([&installed] (const juce::String& family)
                              {
                                  const auto it = installed.find (family);
                                  return it != installed.end() ? it->second : juce::StringArray();
                              });
}

const juce::Rectangle<float> titleArea (24.0f, 10.0f, 340.0f, 38.0f);

// The rows compared: the title's band down to row 45, above the model line
// whose band starts at 46.
const juce::Rectangle<int> comparedArea (24, 10, 340, 36);
} // namespace

TEST (TitleFace, GeorgiaWhereInstalledElseTheFirstSerifBoldItalic)
{
    const juce::StringArray full { "Regular", "Bold", "Italic", "Bold Italic" };
    const juce::StringArray dejaVuCore { "Book", "Bold" }; // fonts-dejavu-core alone has no italics

    struct Case
    {
        const char* what;
        Fonts installed;
        juce::String family;
    };
    const Case cases[] = {
        { "macOS or Windows", { { "Arial", full }, { "Georgia", full }, { "DejaVu Serif", full } }, "Georgia" },
        { "Debian with fonts-dejavu-extra", { { "DejaVu Sans", full }, { "DejaVu Serif", full }, { "Liberation Serif", full } }, "DejaVu Serif" },
        { "Georgia without its bold italic", { { "Georgia", { "Regular", "Bold" } }, { "DejaVu Serif", full } }, "DejaVu Serif" },
        { "only the core DejaVu faces", { { "DejaVu Serif", dejaVuCore }, { "Liberation Serif", full } }, "Liberation Serif" },
        { "no serif at all", { { "DejaVu Sans", full } }, juce::Font::getDefaultSerifFontName() },
        { "nothing", {}, juce::Font::getDefaultSerifFontName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto face = chooseFrom (c.installed);
        EXPECT_EQ (face.family, c.family);
        EXPECT_EQ (face.style, "Bold Italic");
    }
}

// On this system: Georgia if it is here, otherwise DejaVu Serif (installed
// by scripts/setup.sh), and the framework really finds that face rather than
// falling back to another.
TEST (TitleFace, TheInstalledFaceIsFoundAsItself)
{
    const bool hasGeorgia = juce::Font::findAllTypefaceStyles ("Georgia").contains ("Bold Italic");
    const auto& face = titleFace::installed();
    EXPECT_EQ (face.family, hasGeorgia ? "Georgia" : "DejaVu Serif");
    EXPECT_EQ (face.style, "Bold Italic");

    const juce::Font font (titleFace::fontOptions (32.0f));
    auto typeface = font.getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), face.family);
    EXPECT_EQ (typeface->getStyle(), "Bold Italic");
}

// The title's pixels are that face's glyphs. The ink of "Halcyra" in the
// painted header (how far each pixel has moved from the header's colour
// towards cream) is compared with the same text in the chosen face drawn
// alone into the same rectangle; the framework's default sans bold italic,
// which the title fell back to before, is shown to differ by far more.
TEST (TitleFace, TheTitleIsDrawnInTheChosenFace)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    // The header's colour behind the title: the background gradient under
    // black at alpha 0x40. Only the red channel is used: cream's red is far
    // from the header's.
    auto headerRed = [] (int y)
    {
        const double t = (y + 0.5) / 420.0;
        const double background = 0x1F + (0x13 - 0x1F) * t;
        return background * (1.0 - 0x40 / 255.0);
    };
    const double creamRed = 0xF1;

    auto inkOf = [] (const juce::FontOptions& font)
    {
        juce::Image ink (juce::Image::ARGB, 780, 60, true);
        juce::Graphics g (ink);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("Halcyra", titleArea, juce::Justification::centredLeft, true);
        return ink;
    };
    const auto chosen = inkOf (titleFace::fontOptions (32.0f));
    const auto sans = inkOf (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), "Bold Italic", 32.0f));

    double worstChosen = 0.0, worstSans = 0.0, inkTotal = 0.0;
    const auto& area = comparedArea;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const double painted = (image.getPixelAt (x, y).getRed() - headerRed (y)) / (creamRed - headerRed (y));
            worstChosen = std::max (worstChosen, std::abs (painted - chosen.getPixelAt (x, y).getAlpha() / 255.0));
            worstSans = std::max (worstSans, std::abs (painted - sans.getPixelAt (x, y).getAlpha() / 255.0));
            inkTotal += painted;
        }

    EXPECT_GT (inkTotal, 300.0) << "the title is drawn at all";
    EXPECT_LT (worstChosen, 0.05);
    EXPECT_GT (worstSans, 0.5);
}
