#include "EditorInputSupport.h"

using namespace editortest;

// The focus mark: a 2-pixel brass ring around the control that holds the
// keyboard focus, and nothing at all when no control holds it.

namespace
{
const Rgb brass = rgbOf (0xFFD8B25Au);

// After one timer tick with the oscillator at rest, so that every editor
// shows its lamp at the same level.
juce::Image snapshotOf (HalcyraEditor& editor)
{
    tick (editor);
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

// Pixels the mark covers fully, and one it must leave alone, per control.
struct Probe
{
    int child;
    std::vector<juce::Point<int>> onMark;
    juce::Point<int> beside;
};

// The depth knob's dial is centred on (220, 169) with its scale at radius 53:
// the ring (radius 56, 2 wide) covers rows 112-113 above the centre and
// columns 163-164 and 275-276 beside it. The type box (598, 222, 144, 28):
// its frame 2.5 pixels out covers row 219, row 252, column 595 and column
// 744 fully. The ">" button (728, 22, 28, 28): row 19 and column 725, which
// stays clear of "<" ending at 723.
const Probe probes[] = {
    { 1, { { 219, 112 }, { 220, 113 }, { 163, 169 }, { 164, 168 }, { 276, 169 } }, { 219, 116 } },
    { 9, { { 670, 219 }, { 670, 252 }, { 595, 236 }, { 744, 236 } }, { 670, 216 } },
    { nextButtonIndex, { { 742, 19 }, { 725, 36 } }, { 722, 36 } },
};
} // namespace

TEST (FocusMark, NoMarkWithoutAFocusedControl)
{
    HalcyraProcessor reference;
    HalcyraEditor bare (reference); // never in a window, never focused
    const auto designed = snapshotOf (bare);

    OpenEditor e; // in a window that has the focus, held by the editor itself
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &e.editor);
    EXPECT_EQ (differingPixels (snapshotOf (e.editor), designed), 0);

    // A control marked, then the focus back on the editor: not a pixel left over.
    e.focus (knobAt (e.editor, 1));
    EXPECT_GT (differingPixels (snapshotOf (e.editor), designed), 0);
    e.focus (e.editor);
    EXPECT_EQ (differingPixels (snapshotOf (e.editor), designed), 0);
}

TEST (FocusMark, TheFocusedControlIsRingedInBrass)
{
    HalcyraProcessor reference;
    HalcyraEditor bare (reference);
    const auto designed = snapshotOf (bare);

    OpenEditor e;
    for (const auto& probe : probes)
    {
        SCOPED_TRACE ("child " + std::to_string (probe.child));
        e.focus (*e.editor.getChildComponent (probe.child));
        const auto marked = snapshotOf (e.editor);

        for (auto p : probe.onMark)
        {
            // (The ring is a flattened curve: its edge wanders by a few hundredths of a pixel.)
            EXPECT_PIXEL_NEAR (marked, p.x, p.y, brass, 10.0);
            // Where the mark lies, the designed faceplate is far from brass.
            EXPECT_GT (maxChannelError (pixel (designed, p.x, p.y), brass), 60.0) << p.toString();
        }
        EXPECT_EQ (marked.getPixelAt (probe.beside.x, probe.beside.y),
                   designed.getPixelAt (probe.beside.x, probe.beside.y));

        // Only the focused control is marked: every other probe shows the design.
        for (const auto& other : probes)
        {
            if (other.child == probe.child)
                continue;
            for (auto p : other.onMark)
                EXPECT_EQ (marked.getPixelAt (p.x, p.y), designed.getPixelAt (p.x, p.y)) << p.toString();
        }
    }
}

// Moving the focus repaints the old mark's area and the new one's, never the
// whole window.
TEST (FocusMark, MovingTheFocusRepaintsBothMarks)
{
    OpenEditor e;
    auto* recorder = new RepaintRecorder();
    e.editor.setCachedComponentImage (recorder);

    auto covers = [&] (juce::Rectangle<int> markBounds)
    {
        for (const auto& a : recorder->areas)
            if (a.contains (markBounds))
                return true;
        return false;
    };
    const juce::Rectangle<int> depthRing (162, 111, 116, 116), typeFrame (594, 218, 152, 36);

    // The framework reports a focus change on the next message.
    recorder->clear();
    e.focus (knobAt (e.editor, 1));
    EXPECT_TRUE (pumpUntil ([&] { return covers (depthRing); }));
    EXPECT_EQ (recorder->wholeRepaints, 0);

    recorder->clear();
    e.focus (choiceAt (e.editor, 1));
    EXPECT_TRUE (pumpUntil ([&] { return covers (depthRing) && covers (typeFrame); }));
    EXPECT_EQ (recorder->wholeRepaints, 0);

    e.editor.setCachedComponentImage (nullptr);
}
