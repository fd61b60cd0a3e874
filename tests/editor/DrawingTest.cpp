#include "EditorTestSupport.h"

using namespace editortest;

// Pixel probes on a software rendering of the editor. Every expected colour
// is derived here from the palette, the alphas and the geometry of the
// faceplate; the tolerances allow for the renderer's 8-bit blending, its
// gradient tables and edge anti-aliasing.

namespace
{
const Rgb panelTop = rgbOf (0xFF1F3D2Bu);
const Rgb panelBottom = rgbOf (0xFF132A1Du);
const Rgb brass = rgbOf (0xFFD8B25Au);
const Rgb ink = rgbOf (0xFF1B1B17u);
const Rgb amber = rgbOf (0xFFFFA53Au);
const Rgb black { 0, 0, 0 };
const Rgb knobLight = rgbOf (0xFFF2E9CFu); // cream brighter by 0.15
const Rgb knobShade = rgbOf (0xFFB2AA94u); // cream darker by 0.35
const Rgb comboBody = rgbOf (0xFF0E1F15u); // panelBottom darker by 0.35

constexpr double alphaOf (int byte) { return byte / 255.0; }

// The background gradient runs from panelTop at y = 0 to panelBottom at the
// bottom edge (420), sampled at the pixel's centre.
Rgb background (int y)
{
    return mix (panelTop, panelBottom, (y + 0.5) / 420.0);
}

Rgb header (int y) { return mix (background (y), black, alphaOf (0x40)); }
Rgb lfoPanel (int y) { return mix (background (y), black, alphaOf (0x33)); }

juce::Image snapshotOf (HalcyraEditor& editor)
{
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    if (const char* dir = std::getenv ("HALCYRA_EDITOR_SNAPSHOT_DIR"))
    {
        juce::File out = juce::File (dir).getChildFile ("editor-snapshot.png");
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    return image;
}

// An editor with the oscillator at `lfo` after one timer tick, so that the
// lamp shows level lfo * 0.5 + 0.5.
juce::Image snapshotWithLamp (float lfo)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    processor.lfoValue.store (lfo);
    tick (editor);
    return snapshotOf (editor);
}
} // namespace

TEST (Drawing, BackgroundHeaderAndRule)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    const auto image = snapshotOf (editor);
    ASSERT_EQ (image.getWidth(), 780);
    ASSERT_EQ (image.getHeight(), 420);

    // The gradient, just under the header, in the middle and at the bottom,
    // and the same across the width.
    for (int y : { 84, 210, 418 })
    {
        EXPECT_PIXEL_NEAR (image, 10, y, background (y), 2.0);
        EXPECT_PIXEL_NEAR (image, 566, y, background (y), 2.0);
    }
    EXPECT_LT (pixel (image, 10, 418).g, pixel (image, 10, 84).g - 10); // darker downwards

    // The header strip darkens the top 74 rows across the whole width.
    for (int x : { 400, 775 })
    {
        EXPECT_PIXEL_NEAR (image, x, 5, header (5), 2.0);
        EXPECT_PIXEL_NEAR (image, x, 60, header (60), 2.0);

        // The 1.5-pixel rule on y = 74 covers three quarters of rows 73 and 74.
        EXPECT_PIXEL_NEAR (image, x, 73, mix (header (73), brass, 0.75 * alphaOf (0x99)), 4.0);
        EXPECT_PIXEL_NEAR (image, x, 74, mix (background (74), brass, 0.75 * alphaOf (0x99)), 4.0);
        EXPECT_PIXEL_NEAR (image, x, 72, header (72), 2.0);
        EXPECT_PIXEL_NEAR (image, x, 76, background (76), 2.0);
    }
}

TEST (Drawing, LfoPanelFillAndFrame)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    const auto image = snapshotOf (editor);

    EXPECT_PIXEL_NEAR (image, 700, 380, lfoPanel (380), 2.0);
    EXPECT_PIXEL_NEAR (image, 750, 130, lfoPanel (130), 2.0);
    EXPECT_PIXEL_NEAR (image, 576, 250, background (250), 2.0); // outside

    // The one-pixel frame is centred on the panel's edge, so it covers half of
    // the pixel outside the fill and half of the first one inside.
    const double frame = 0.5 * alphaOf (0x59);
    EXPECT_PIXEL_NEAR (image, 579, 250, mix (background (250), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 580, 250, mix (lfoPanel (250), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 760, 250, mix (background (250), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 759, 250, mix (lfoPanel (250), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 670, 91, mix (background (91), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 670, 92, mix (lfoPanel (92), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 670, 398, mix (background (398), brass, frame), 3.0);
    EXPECT_PIXEL_NEAR (image, 670, 397, mix (lfoPanel (397), brass, frame), 3.0);
}

// The lamp (600, 110, 16, 16) at levels 0, 0.5 and 1: its body is amber with
// the brightness scaled by 0.25 + 0.75 level (amber's brightness is its red
// channel, 255, so every channel scales alike), and the halo 5 pixels around
// it is that colour at alpha 0.35 level (bytes 0, 45 and 89).
TEST (Drawing, LampBodyAndGlowFollowTheLevel)
{
    struct Case
    {
        float lfo;
        double level;
        int glowAlphaByte;
    };
    const Case cases[] = { { -1.0f, 0.0, 0 }, { 0.0f, 0.5, 45 }, { 1.0f, 1.0, 0x59 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("level " + std::to_string (c.level));
        const auto image = snapshotWithLamp (c.lfo);
        const Rgb body = scaled (amber, 0.25 + 0.75 * c.level);

        // Body around the centre (608, 118).
        for (auto [x, y] : { std::pair { 607, 117 }, std::pair { 608, 118 }, std::pair { 604, 119 } })
            EXPECT_PIXEL_NEAR (image, x, y, body, 2.0);

        // Glow 10.5 pixels from the centre: outside the body and its rim,
        // inside the halo's radius of 13, on the panel's fill.
        const Rgb glow = mix (lfoPanel (117), body, alphaOf (c.glowAlphaByte));
        EXPECT_PIXEL_NEAR (image, 618, 117, glow, 2.0);
        EXPECT_PIXEL_NEAR (image, 597, 117, glow, 2.0);
        EXPECT_PIXEL_NEAR (image, 607, 107, glow, 2.0);

        // Beyond the halo the panel is untouched.
        EXPECT_PIXEL_NEAR (image, 590, 117, lfoPanel (117), 2.0);

        // The rim: black at alpha 0.6 on the lamp's edge, 8 pixels from the centre.
        EXPECT_LT (pixel (image, 608, 110).r, std::min (body.r, pixel (image, 608, 112).r) - 5.0);
    }
}

// The second knob (depth, linear 0 ... 1) sits at (160, 112, 120, 134). Its
// dial area is the slider less its 20-pixel text box, (0, 0, 120, 114); shrunk
// by 4 that gives a scale radius R = 53 around (220, 169), and a knob radius
// r = 0.78 R.
namespace knob
{
constexpr double cx = 220.0, cy = 169.0, scaleRadius = 53.0, r = 0.78 * scaleRadius;

// The body's radial gradient: knobLight at (cx - 0.5 r, cy - 0.7 r), knobShade
// at the distance to (cx + 0.6 r, cy + r).
Rgb bodyAt (double px, double py)
{
    const double gx = cx - 0.5 * r, gy = cy - 0.7 * r;
    const double radius = std::hypot (1.1 * r, 1.7 * r);
    const double t = std::min (1.0, std::hypot (px - gx, py - gy) / radius);
    return mix (knobLight, knobShade, t);
}

// The pixel whose centre is nearest the point at distance d, angle a
// (degrees clockwise from twelve o'clock).
juce::Point<int> pixelAt (double d, double degrees)
{
    const double a = degrees * juce::MathConstants<double>::pi / 180.0;
    return { (int) std::floor (cx + d * std::sin (a)), (int) std::floor (cy - d * std::cos (a)) };
}
} // namespace knob

TEST (Drawing, KnobBodyRimAndPointer)
{
    struct Case
    {
        float depth;
        double pointerDegrees;
    };
    // 216 degrees at the start, straight up in the middle, 504 = 144 at the end.
    const Case cases[] = { { 0.0f, 216.0 }, { 0.5f, 0.0 }, { 1.0f, 144.0 } };
    const double probeAngles[] = { 216.0, 0.0, 144.0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + std::to_string (c.depth));
        HalcyraProcessor processor;
        auto& depth = floatParam (processor, ids::depth);
        depth.setValueNotifyingHost (c.depth);
        HalcyraEditor editor (processor);
        const auto image = snapshotOf (editor);

        // Halfway along the pointer (0.37 r to 0.92 r) it is solid ink; at the
        // other two angles the same spot shows the body's gradient.
        const double d = 0.645 * knob::r;
        for (double a : probeAngles)
        {
            const auto p = knob::pixelAt (d, a);
            const bool isPointer = std::abs (a - c.pointerDegrees) < 1.0;
            SCOPED_TRACE ("angle " + std::to_string (a));
            EXPECT_PIXEL_NEAR (image, p.x, p.y,
                               isPointer ? ink : knob::bodyAt (p.x + 0.5, p.y + 0.5), isPointer ? 3.0 : 4.0);
        }

        // Body right of centre, never under the pointer.
        for (int x : { 230, 246 })
            EXPECT_PIXEL_NEAR (image, x, 168, knob::bodyAt (x + 0.5, 168.5), 4.0);

        // The rim, ink at alpha 0.35 and 1.2 wide, centred on the body's edge
        // at y = 169 - r = 127.66: it covers 0.94 of row 127, where the body
        // covers the lower 0.34 of the pixel.
        const Rgb underRim = mix (background (127), knob::bodyAt (219.5, 127.8), 0.34);
        EXPECT_PIXEL_NEAR (image, 219, 127, mix (underRim, ink, 0.94 * 0.35), 8.0);
        EXPECT_PIXEL_NEAR (image, 219, 130, knob::bodyAt (219.5, 130.5), 4.0);

        // The shadow: black at alpha 0.45 below and right, where the body is not.
        const int shadowY = (int) std::floor (knob::cy + knob::r + 2.0);
        EXPECT_PIXEL_NEAR (image, 222, shadowY, mix (background (shadowY), black, alphaOf (0x73)), 3.0);

        // Scale marks in brass at alpha 0.7: the middle one, 0.92 R ... R straight up.
        EXPECT_PIXEL_NEAR (image, 219, 117, mix (background (117), brass, alphaOf (0xB2) * 0.8), 10.0);
    }
}

// The first knob's value box, 90 x 20 centred under the dial: (43, 226, 90, 20)
// in the editor. Cream text straight on the faceplate, with no outline and no fill.
TEST (Drawing, KnobValueBoxIsCreamTextOnTheFaceplate)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    const auto image = snapshotOf (editor);

    const juce::Rectangle<int> box (43, 226, 90, 20);
    for (auto [x, y] : { std::pair { 43, 236 }, std::pair { 132, 236 }, std::pair { 88, 226 },
                         std::pair { 88, 245 }, std::pair { 46, 236 }, std::pair { 129, 230 } })
        EXPECT_PIXEL_NEAR (image, x, y, background (y), 2.0);

    // The text's most covered pixel is cream (0xF1E6C8), not white.
    Rgb brightest { 0, 0, 0 };
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (const auto p = pixel (image, x, y); p.r + p.g + p.b > brightest.r + brightest.g + brightest.b)
                brightest = p;
    EXPECT_LE (maxChannelError (brightest, rgbOf (0xFFF1E6C8u)), 12.0) << describe (brightest);
}

// The first choice box, (598, 166, 144, 28).
TEST (Drawing, ComboBoxBodyOutlineAndArrow)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    const auto image = snapshotOf (editor);

    constexpr int bx = 598, by = 166;
    // Body, clear of the text (which ends 30 pixels before the right edge) and the arrow.
    EXPECT_PIXEL_NEAR (image, bx + 130, by + 4, comboBody, 1.0);
    EXPECT_PIXEL_NEAR (image, bx + 120, by + 24, comboBody, 1.0);

    // Outline: the body is inset by half a pixel, and the one-pixel stroke on
    // that edge covers the whole of the box's first and last rows and columns,
    // over half a pixel of body and half of the panel.
    const double outline = alphaOf (0x80);
    EXPECT_PIXEL_NEAR (image, bx + 72, by, mix (mix (lfoPanel (by), comboBody, 0.5), brass, outline), 3.0);
    EXPECT_PIXEL_NEAR (image, bx + 72, by + 27, mix (mix (lfoPanel (by + 27), comboBody, 0.5), brass, outline), 3.0);
    EXPECT_PIXEL_NEAR (image, bx, by + 14, mix (mix (lfoPanel (by + 14), comboBody, 0.5), brass, outline), 3.0);
    EXPECT_PIXEL_NEAR (image, bx + 143, by + 14, mix (mix (lfoPanel (by + 14), comboBody, 0.5), brass, outline), 3.0);

    // Arrow: the triangle (124, 12), (132, 12), (128, 17) in the box, solid brass inside.
    EXPECT_PIXEL_NEAR (image, bx + 128, by + 13, brass, 1.0);
    EXPECT_PIXEL_NEAR (image, bx + 127, by + 12, brass, 1.0);
    // Below its tip and outside its sides, the body.
    EXPECT_PIXEL_NEAR (image, bx + 128, by + 19, comboBody, 1.0);
    EXPECT_PIXEL_NEAR (image, bx + 121, by + 13, comboBody, 1.0);
    EXPECT_PIXEL_NEAR (image, bx + 135, by + 13, comboBody, 1.0);
}

TEST (Drawing, ComboBoxWithItsOwnOutlineColour)
{
    HalcyraLookAndFeel lnf;
    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.setBounds (0, 0, 100, 24);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colours::red);
    const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
    box.setLookAndFeel (nullptr);

    // Over a transparent background the top row is half body, then red on top.
    const auto c = image.getPixelAt (50, 0);
    EXPECT_EQ (c.getAlpha(), 255);
    EXPECT_EQ (c.getRed(), 255);
    EXPECT_PIXEL_NEAR (image, 50, 10, comboBody, 1.0);
}

// A dial area of 8 pixels or less has a scale radius of 0, so every mark,
// the body, the shadow and the pointer have no size. Only the rim's absolute
// 1.2-pixel stroke is left, as a faint dot of translucent ink at the centre of
// the shrunk area; the call completes.
TEST (Drawing, TinyDialAreaLeavesAtMostADot)
{
    HalcyraLookAndFeel lnf;
    juce::Slider slider;
    const juce::Rectangle<int> areas[] = { { 6, 6, 8, 8 }, { 6, 6, 8, 30 }, { 6, 6, 30, 3 },
                                           { 6, 6, 0, 0 }, { 6, 6, -5, 12 } };
    for (const auto& area : areas)
        for (float pos : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (area.toString().toStdString() + " at " + std::to_string (pos));
            juce::Image image (juce::Image::ARGB, 40, 40, true);
            {
                juce::Graphics g (image);
                lnf.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), pos,
                                      juce::MathConstants<float>::pi * 1.2f,
                                      juce::MathConstants<float>::pi * 2.8f, slider);
            }
            const float cx = (float) area.getX() + 4.0f + (float) std::max (0, area.getWidth() - 8) / 2.0f;
            const float cy = (float) area.getY() + 4.0f + (float) std::max (0, area.getHeight() - 8) / 2.0f;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    if (c.getAlpha() == 0)
                        continue;
                    EXPECT_LE (std::hypot ((float) x + 0.5f - cx, (float) y + 0.5f - cy), 1.0f) << x << ", " << y;
                    EXPECT_LE (c.getAlpha(), 0x59) << x << ", " << y;
                    EXPECT_LE (std::max ({ c.getRed(), c.getGreen(), c.getBlue() }), 60) << x << ", " << y;
                }
        }

    // Just above the limit something is drawn, inside the area.
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        lnf.drawRotarySlider (g, 6, 6, 20, 20, 0.5f, juce::MathConstants<float>::pi * 1.2f,
                              juce::MathConstants<float>::pi * 2.8f, slider);
    }
    EXPECT_GT (image.getPixelAt (16, 16).getAlpha(), 200);
}
