// Clicks at the moments between steady states: the feedback's sign in the
// tape flange (the modulated tap's polarity), the oscillator's waveform in
// both voicings, and factory-program switches that cross the feedback's sign.
// Each change is measured as the largest sample-to-sample step of a sine
// through it, against the steady signal's largest step before and after.

#include "EngineTestUtils.h"

#include <cstdio>

using namespace hcytest;

namespace
{
struct Steps
{
    double before, during, after;
};

// A sine at 0.5 on both channels, the change made between two blocks 1 s in:
// steps in the 0.5 s before, in the 0.4 s from the change (every glide has
// done its work by then), and over 0.6 s from 1 s after it.
Steps measureChange (const hcy::Settings& from, const hcy::Settings& to, double frequency, double phase)
{
    const double fs = 48000.0;
    Host host (fs);
    host.apply (from);
    host.prepare (fs);

    const size_t change = 48000, end = 2 * change + 28800;
    auto l = sine (end, frequency, fs, 0.5f, phase), r = sine (end, frequency, fs, 0.5f, phase + 0.3);
    std::vector<float> l1 (l.begin(), l.begin() + (long) change), r1 (r.begin(), r.begin() + (long) change);
    host.run ({ &l1, &r1 });
    host.apply (to);
    std::vector<float> l2 (l.begin() + (long) change, l.end()), r2 (r.begin() + (long) change, r.end());
    host.run ({ &l2, &r2 });
    l1.insert (l1.end(), l2.begin(), l2.end());
    r1.insert (r1.end(), r2.begin(), r2.end());

    EXPECT_TRUE (allFinite (l1) && allFinite (r1));
    auto steps = [&] (size_t a, size_t b) { return std::max (maxStep (l1.data(), a, b), maxStep (r1.data(), a, b)); };
    return { steps (change - 24000, change), steps (change, change + 19200), steps (2 * change, end) };
}

hcy::Settings with (hcy::Settings s, const std::function<void (hcy::Settings&)>& change)
{
    change (s);
    return s;
}
} // namespace

// Taken at once, a switch makes one sample jump; how far depends on where
// the input's cycle is at that sample, so each case runs at four input
// phases and takes the largest steps. Glided, the largest step across the
// change stays within a quarter above the steady signal's. The flange is
// driven at 150 Hz (a steady step of about 0.01), the phaser at 400 Hz, where
// its twelve stages turn the phase fastest against the input's own slope.
TEST (ChangeClicks, SwitchesAcrossSignAndWaveformAreClickFree)
{
    // The tape flange with the oscillator slow enough (1/8 Hz) that a waveform
    // switch 1 s in falls where sine and triangle differ by 0.21.
    const auto flange = with (presetSettings (3), [] (auto& s) { s.rate = 0.125f; s.feedback = 0.5f; });
    const auto phaser = with (presetSettings (6), [] (auto& s) { s.rate = 0.125f; });
    auto feedback = [] (const hcy::Settings& s, float f) { return with (s, [f] (auto& t) { t.feedback = f; }); };
    auto shape = [] (const hcy::Settings& s, int w) { return with (s, [w] (auto& t) { t.shape = w; }); };

    struct Case
    {
        const char* name;
        hcy::Settings from, to;
        double frequency;
    };
    const std::vector<Case> cases {
        { "Tape Flange, feedback +0.5 to -0.5", feedback (flange, 0.5f), feedback (flange, -0.5f), 150.0 },
        { "Tape Flange, feedback -0.5 to +0.5", feedback (flange, -0.5f), feedback (flange, 0.5f), 150.0 },
        { "Tape Flange, sine to triangle", shape (flange, 0), shape (flange, 1), 150.0 },
        { "Tape Flange, triangle to sine", shape (flange, 1), shape (flange, 0), 150.0 },
        { "Phaser, sine to triangle", shape (phaser, 0), shape (phaser, 1), 400.0 },
        { "Phaser, triangle to sine", shape (phaser, 1), shape (phaser, 0), 400.0 },
        { "program Jet (+70 %) to Tape Through-Zero (-30 %)", presetSettings (2), presetSettings (3), 150.0 },
        { "program Tape Through-Zero (-30 %) to Jet (+70 %)", presetSettings (3), presetSettings (2), 150.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Steps m { 0.0, 0.0, 0.0 };
        for (const double phase : { 0.0, 0.8, 1.6, 2.4 })
        {
            const auto at = measureChange (c.from, c.to, c.frequency, phase);
            m = { std::max (m.before, at.before), std::max (m.during, at.during), std::max (m.after, at.after) };
        }
        const double steady = std::max (m.before, m.after);
        std::printf ("  %-50s largest step before %.4f, across the change %.4f, after %.4f\n", c.name, m.before,
                     m.during, m.after);
        EXPECT_LE (m.during, 1.25 * steady);
    }
}
