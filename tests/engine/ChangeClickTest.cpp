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
// done its work by then), and over 0.6 s from 1 s after it. `instant` is the
// control: the switch taken at once, that is from the change on the output of
// an instance that has run with the new settings all along.
Steps measureChange (const hcy::Settings& from, const hcy::Settings& to, double frequency, double phase,
                     bool instant = false)
{
    const double fs = 48000.0;
    Host host (fs);
    host.apply (from);
    host.prepare (fs);

    const size_t change = 48000, end = 2 * change + 28800;
    auto l = sine (end, frequency, fs, 0.5f, phase), r = sine (end, frequency, fs, 0.5f, phase + 0.3);
    std::vector<float> l1 (l.begin(), l.begin() + (long) change), r1 (r.begin(), r.begin() + (long) change);
    host.run ({ &l1, &r1 });
    std::vector<float> l2 (l.begin() + (long) change, l.end()), r2 (r.begin() + (long) change, r.end());
    if (instant)
    {
        Host other (fs);
        other.apply (to);
        other.prepare (fs);
        other.run ({ &l, &r });
        std::copy (l.begin() + (long) change, l.end(), l2.begin());
        std::copy (r.begin() + (long) change, r.end(), r2.begin());
    }
    else
    {
        host.apply (to);
        host.run ({ &l2, &r2 });
    }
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
        auto largest = [&] (bool instant)
        {
            Steps m { 0.0, 0.0, 0.0 };
            for (const double phase : { 0.0, 0.8, 1.6, 2.4 })
            {
                const auto at = measureChange (c.from, c.to, c.frequency, phase, instant);
                m = { std::max (m.before, at.before), std::max (m.during, at.during), std::max (m.after, at.after) };
            }
            return m;
        };
        const auto m = largest (false);
        const double steady = std::max (m.before, m.after);
        // The control: the same switch taken at once breaks the bound, so
        // the bound can tell a click from a glide in this case.
        const auto control = largest (true);
        const double controlSteady = std::max (control.before, control.after);
        std::printf ("  %-50s largest step before %.4f, across the change %.4f, after %.4f; at once %.4f (%.2fx)\n",
                     c.name, m.before, m.during, m.after, control.during, control.during / controlSteady);
        EXPECT_LE (m.during, 1.25 * steady);
        EXPECT_GT (control.during, 1.25 * controlSteady) << "the switch taken at once";
    }
}

namespace
{
hcy::Settings withStages (int count)
{
    auto s = presetSettings (0);
    s.stages = stageIndex (count);
    return s;
}

// A 400 Hz sine at 0.5 on both channels through program 0, whose stage count
// goes through `counts`: the first change 0.25 s in, each next one `gapsMs`
// after the one before, each between two blocks of 1 ms. Steps in the 0.2 s
// before the first change, from it until 50 ms after the last (every fade
// has ended by then), and over the 0.3 s from 0.2 s after the last.
// `instant` is the control: every count's tap taken at once, that is from
// each change on the output of an instance that has run with that count
// all along.
Steps measureStageChanges (const std::vector<int>& counts, const std::vector<double>& gapsMs, double phase,
                           bool instant)
{
    const double fs = 48000.0;
    constexpr int blockSize = 48;
    std::vector<size_t> at { 12000 };
    for (const double gap : gapsMs)
        at.push_back (at.back() + static_cast<size_t> (std::lround (gap * 0.001 * fs)));
    const size_t last = at.back(), end = last + 24000;
    const auto l0 = sine (end, 400.0, fs, 0.5f, phase), r0 = sine (end, 400.0, fs, 0.5f, phase + 0.3);
    auto l = l0, r = r0;

    if (instant)
    {
        for (size_t k = 0; k < counts.size(); ++k)
        {
            Host host (fs, 2, 2, blockSize);
            host.apply (withStages (counts[k]));
            host.prepare (fs, blockSize);
            auto a = l0, b = r0;
            host.run ({ &a, &b }, blockSize);
            const size_t from = k == 0 ? 0 : at[k - 1];
            std::copy (a.begin() + (long) from, a.end(), l.begin() + (long) from);
            std::copy (b.begin() + (long) from, b.end(), r.begin() + (long) from);
        }
    }
    else
    {
        Host host (fs, 2, 2, blockSize);
        host.apply (withStages (counts[0]));
        host.prepare (fs, blockSize);
        size_t pos = 0;
        for (size_t k = 0; k <= at.size(); ++k)
        {
            const size_t until = k < at.size() ? at[k] : end;
            std::vector<float> a (l.begin() + (long) pos, l.begin() + (long) until),
                               b (r.begin() + (long) pos, r.begin() + (long) until);
            host.run ({ &a, &b }, blockSize);
            std::copy (a.begin(), a.end(), l.begin() + (long) pos);
            std::copy (b.begin(), b.end(), r.begin() + (long) pos);
            pos = until;
            if (k < at.size())
                host.apply (withStages (counts[k + 1]));
        }
    }

    EXPECT_TRUE (allFinite (l) && allFinite (r));
    auto steps = [&] (size_t a, size_t b) { return std::max (maxStep (l.data(), a, b), maxStep (r.data(), a, b)); };
    return { steps (at[0] - 9600, at[0]), steps (at[0], last + 2400), steps (last + 9600, end) };
}
} // namespace

// Stages changed again while a fade runs (automation, fast program flips,
// key repeat on the box), at any point of the 30 ms fade, and a third time
// inside the second fade: each change fades from what is audible at that
// moment, so the largest step stays within half as much again as the steady
// signal's. Each case runs at four input phases and takes the largest steps.
TEST (ChangeClicks, StageChangesInsideAFadeAreClickFree)
{
    struct Case
    {
        std::vector<int> counts;
        std::vector<double> gapsMs;
    };
    std::vector<Case> cases;
    for (const double gap : { 1.0, 5.0, 10.0, 15.0, 20.0, 25.0, 29.0 })
        for (const auto& counts : { std::vector<int> { 6, 12, 4 }, { 6, 12, 6 }, { 4, 12, 8 }, { 12, 4, 12 } })
            cases.push_back ({ counts, { gap } });
    for (const auto& gaps : { std::vector<double> { 10.0, 10.0 }, { 25.0, 20.0 }, { 5.0, 3.0 }, { 29.0, 29.0 } })
        for (const auto& counts : { std::vector<int> { 6, 12, 4, 8 }, { 4, 12, 6, 12 } })
            cases.push_back ({ counts, gaps });

    for (const auto& c : cases)
    {
        std::string name = "stages " + std::to_string (c.counts[0]) + " -> " + std::to_string (c.counts[1]);
        for (size_t k = 0; k < c.gapsMs.size(); ++k)
            name += ", " + std::to_string ((int) c.gapsMs[k]) + " ms later -> " + std::to_string (c.counts[k + 2]);
        SCOPED_TRACE (name);

        auto largest = [&] (bool instant)
        {
            Steps m { 0.0, 0.0, 0.0 };
            for (const double phase : { 0.0, 0.8, 1.6, 2.4 })
            {
                const auto at = measureStageChanges (c.counts, c.gapsMs, phase, instant);
                m = { std::max (m.before, at.before), std::max (m.during, at.during), std::max (m.after, at.after) };
            }
            return m;
        };
        const auto m = largest (false);
        const double steady = std::max (m.before, m.after);
        const auto control = largest (true);
        const double controlSteady = std::max (control.before, control.after);
        std::printf ("  %-62s steady %.4f, across the changes %.4f (%.2fx); at once %.4f (%.2fx)\n", name.c_str(),
                     steady, m.during, m.during / steady, control.during, control.during / controlSteady);
        EXPECT_LE (m.during, 1.5 * steady);
        EXPECT_GT (control.during, 1.5 * controlSteady) << "the counts taken at once";
    }
}
