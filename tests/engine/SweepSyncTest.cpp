// The sweep synced to the host's tempo and locked to its song position,
// through the processor with a play head that the test moves as a host's
// transport: the period at tempos and note values, the phase at song
// positions whatever the start, the transport stopped, Off untouched by the
// transport, and no click at a loop jump, a tempo change or a change of note
// value; a loop played three times sweeps alike from its second pass on.

#include "EngineTestUtils.h"
#include "SyncTestSupport.h"

#include <cstdio>

using namespace hcytest;

namespace
{
constexpr double fs = 48000.0;

int choice (const char* text)
{
    const int index = sweepSync::choiceForText (text);
    EXPECT_GT (index, 0) << text;
    return index;
}

// A processor with a play head, processing caller-owned stereo audio in place.
struct Transport
{
    Host host { fs };
    TestPlayHead head;

    Transport() { host.processor.setPlayHead (&head); }

    void setSync (int index) { host.set (ids::sync, static_cast<float> (index)); }

    // [start, start + n) of both channels, then the transport moved on.
    void block (std::vector<float>& l, std::vector<float>& r, size_t start, int n)
    {
        float* channels[] = { l.data() + start, r.data() + start };
        juce::AudioBuffer<float> b (channels, 2, n);
        host.processor.processBlock (b, host.midi);
        head.advance (n, fs);
    }

    double phase() const { return host.processor.engine.observe().lfoPhase; }
};

// Song position of the sample `samples` after position `from`, at `bpm`.
double positionAfter (double from, double samples, double bpm) { return from + samples * bpm / (60.0 * fs); }
} // namespace

// One cycle lasts the note value at the host's tempo: while the transport
// plays the phase after every block is the song position over the note
// value's length, and stopped it runs on at the same rate. The lengths are
// written out here, quarter notes in 4/4; Rate (3.7 Hz) is ignored.
TEST (SweepSync, PeriodIsTheNoteValueAtTheHostsTempo)
{
    struct Note
    {
        const char* text;
        double quarters;
    };
    const Note notes[] = { { "1 bar", 4.0 }, { "1/4 T", 2.0 / 3.0 }, { "1/16 D", 0.375 } };
    for (const double bpm : { 90.0, 140.0 })
        for (const auto& note : notes)
        {
            SCOPED_TRACE (juce::String (bpm) + " BPM, " + note.text);
            Transport t;
            t.host.set (ids::rate, 3.7f);
            t.setSync (choice (note.text));
            t.head.bpm = bpm;
            t.head.ppq = 0.0;
            std::vector<float> l (256, 0.0f), r (256, 0.0f);

            // Playing: locked to the position of each block's last sample.
            double worst = 0.0;
            for (int b = 0; b < 400; ++b)
            {
                const double last = positionAfter (t.head.ppq, 255.0, bpm);
                t.block (l, r, 0, 256);
                worst = std::max (worst, phaseDistance (t.phase(), lockedPhase (last, note.quarters)));
            }
            EXPECT_LT (worst, 1.0e-9);

            // Stopped: 2 s run on, cycle by cycle at the same rate.
            t.head.playing = false;
            double cycles = 0.0, before = t.phase();
            const int blocks = static_cast<int> (2.0 * fs / 256.0);
            for (int b = 0; b < blocks; ++b)
            {
                t.block (l, r, 0, 256);
                const double now = t.phase();
                cycles += now - before + (now < before ? 1.0 : 0.0);
                before = now;
            }
            const double seconds = blocks * 256.0 / fs;
            const double period = seconds / cycles;
            EXPECT_NEAR (period, note.quarters * 60.0 / bpm, 1.0e-9 * period);
        }
}

// No tempo from the host, or no play head at all: 120 BPM, running on from
// where the sweep is. A bar is the host's bar (6/8: three quarter notes).
TEST (SweepSync, TempoAndBarWhereTheHostSaysLittle)
{
    struct Case
    {
        const char* name;
        bool playHead;
        int numerator, denominator;
        const char* note;
        double expectedSeconds; // one cycle
    };
    const Case cases[] = {
        { "no play head, 1/4", false, 4, 4, "1/4", 0.5 },
        { "no play head, 1 bar", false, 4, 4, "1 bar", 2.0 },
        { "stopped at 120 BPM in 6/8, 1 bar", true, 6, 8, "1 bar", 1.5 },
        { "stopped at 120 BPM in 3/4, 2 bars", true, 3, 4, "2 bars", 3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Transport t;
        if (! c.playHead)
            t.host.processor.setPlayHead (nullptr);
        t.head.playing = false;
        t.head.numerator = c.numerator;
        t.head.denominator = c.denominator;
        t.setSync (choice (c.note));
        std::vector<float> l (480, 0.0f), r (480, 0.0f);
        t.block (l, r, 0, 480);
        const double start = t.phase();
        t.block (l, r, 0, 480);
        const double perSample = (t.phase() - start) / 480.0;
        EXPECT_NEAR (1.0 / (perSample * fs), c.expectedSeconds, 1.0e-9);
    }
}

// The same song position meets the same point of the sweep however the
// transport got there: started at 0, started at 6.25 quarter notes (the
// first block takes the position at once), and started at 3.1 after 0.7 s
// standing (a glide brings it onto the course). Spread 90 on top for
// channel 1, as ever.
TEST (SweepSync, PhaseAtASongPositionIsTheSameFromAnyStart)
{
    const double quarters = 1.0 / 3.0; // 1/8 T
    struct Start
    {
        const char* name;
        double standSeconds, from;
    };
    const Start starts[] = { { "from 0", 0.0, 0.0 }, { "from 6.25", 0.0, 6.25 }, { "from 3.1 after standing", 0.7, 3.1 } };
    const double checks[] = { 8.0, 9.5, 12.0 + 1.0 / 7.0 };

    for (const auto& s : starts)
    {
        SCOPED_TRACE (s.name);
        Transport t;
        t.host.apply (presetSettings (1));
        t.setSync (choice ("1/8 T"));
        std::vector<float> l (1, 0.0f), r (1, 0.0f);
        t.head.playing = false;
        for (int i = 0; i < static_cast<int> (s.standSeconds * fs); ++i)
            t.block (l, r, 0, 1);
        t.head.playing = true;
        t.head.ppq = s.from;

        for (const double at : checks)
        {
            // One sample at a time up to the last sample before `at`, then
            // the sample at `at` itself.
            while (positionAfter (t.head.ppq, 1.0, 120.0) <= at)
                t.block (l, r, 0, 1);
            const double position = t.head.ppq;
            t.block (l, r, 0, 1);
            EXPECT_LT (phaseDistance (t.phase(), lockedPhase (position, quarters)), 1.0e-9) << "at " << at;
            const auto o = t.host.processor.engine.observe();
            EXPECT_NEAR (o.lfo[1], std::sin (2.0 * pi * (lockedPhase (position, quarters) + 0.25)) * o.smoothSweep.current, 1.0e-4);
            // The lamp's value is the locked sweep's.
            EXPECT_NEAR (t.host.processor.lfoValue.load(), std::sin (2.0 * pi * lockedPhase (position, quarters)) * o.smoothSweep.current, 1.0e-4);
        }
    }
}

// Off is the plug-in without sync: the host's transport, playing, jumping or
// absent, changes no sample.
TEST (SweepSync, OffIgnoresTheTransport)
{
    const auto input = noise (48000, 0.3f, 7);
    std::vector<std::vector<float>> outputs;
    for (int variant = 0; variant < 3; ++variant)
    {
        Transport t;
        t.host.apply (presetSettings (5));
        if (variant == 0)
            t.host.processor.setPlayHead (nullptr);
        auto l = input, r = input;
        for (size_t start = 0; start < l.size(); start += 480)
        {
            if (variant == 2 && start % 9600 == 0)
                t.head.ppq = 3.7 * static_cast<double> (start) / 9600.0; // a locate every 0.2 s
            t.block (l, r, start, 480);
        }
        l.insert (l.end(), r.begin(), r.end());
        outputs.push_back (l);
    }
    EXPECT_EQ (outputs[1], outputs[0]) << "a playing transport";
    EXPECT_EQ (outputs[2], outputs[0]) << "a transport that jumps";
}

// A stopped transport leaves the sweep where it is and lets it run on at the
// synced rate: no jump in the phase at the stop, the same step per sample.
TEST (SweepSync, StopRunsOnFromWhereTheSweepIs)
{
    Transport t;
    t.setSync (choice ("1/4 D"));
    t.head.bpm = 100.0;
    t.head.ppq = 5.3;
    std::vector<float> l (1, 0.0f), r (1, 0.0f);
    std::vector<double> phases;
    for (int i = 0; i < 24000; ++i)
    {
        if (i == 12000)
            t.head.playing = false;
        t.block (l, r, 0, 1);
        phases.push_back (t.phase());
    }
    const double step = 100.0 / (60.0 * 1.5 * fs);
    double worst = 0.0;
    for (size_t i = 1; i < phases.size(); ++i)
        worst = std::max (worst, std::abs (phaseDistance (phases[i], phases[i - 1]) - step));
    EXPECT_LT (worst, 1.0e-12);
}

namespace
{
struct Steps
{
    double before, during, after;
};

// A transport's course around a change at `changeAt` samples: the position,
// tempo and note value of every block from there on.
struct Course
{
    double from = 0.0, bpm = 120.0;
    int note = 0;
    double jumpTo = -1.0;    // a loop or locate at the change: the position it goes to
    double bpmAfter = 0.0;   // a tempo change at the change
    int noteAfter = 0;       // a change of note value at the change
};

// A sine at 0.5 on both channels through settings `s`, synced along `course`,
// blocks of 64; steps in the 0.5 s before the change, in the 0.6 s from it
// (the glide takes 0.5 s) and over 0.6 s from 1 s after it. `instant` is
// the control: from the change on, the output of an instance that has played
// the course after the change all along (the new position and rate taken at
// once).
Steps measureTransportChange (const hcy::Settings& s, const Course& course, double frequency, double inputPhase,
                              bool instant)
{
    const size_t change = 96000, end = change + 48000 + 28800;
    auto l = sine (end, frequency, fs, 0.5f, inputPhase), r = sine (end, frequency, fs, 0.5f, inputPhase + 0.3);
    auto lo = l, ro = r;

    auto play = [&] (bool afterCourseOnly, std::vector<float>& outL, std::vector<float>& outR)
    {
        Transport t;
        t.host.apply (s);
        const double bpmAfter = course.bpmAfter > 0.0 ? course.bpmAfter : course.bpm;
        const int noteAfter = course.noteAfter > 0 ? course.noteAfter : course.note;
        const double atChange = positionAfter (course.from, static_cast<double> (change), course.bpm);
        const double landing = course.jumpTo >= 0.0 ? course.jumpTo : atChange;
        t.setSync (afterCourseOnly ? noteAfter : course.note);
        t.head.bpm = afterCourseOnly ? bpmAfter : course.bpm;
        // The instance on the later course reaches `landing` at the change.
        t.head.ppq = afterCourseOnly ? landing - static_cast<double> (change) * bpmAfter / (60.0 * fs) : course.from;
        for (size_t start = 0; start < end; start += 64)
        {
            if (start == change && ! afterCourseOnly)
            {
                t.head.ppq = landing;
                t.head.bpm = bpmAfter;
                t.setSync (noteAfter);
            }
            t.block (outL, outR, start, static_cast<int> (std::min<size_t> (64, end - start)));
        }
    };

    play (false, lo, ro);
    if (instant)
    {
        auto l2 = l, r2 = r;
        play (true, l2, r2);
        std::copy (l2.begin() + (long) change, l2.end(), lo.begin() + (long) change);
        std::copy (r2.begin() + (long) change, r2.end(), ro.begin() + (long) change);
    }
    EXPECT_TRUE (allFinite (lo) && allFinite (ro));
    auto steps = [&] (size_t a, size_t b) { return std::max (maxStep (lo.data(), a, b), maxStep (ro.data(), a, b)); };
    return { steps (change - 24000, change), steps (change, change + 28800), steps (change + 48000, end) };
}
} // namespace

// A loop jump, a tempo change and a change of note value while the transport
// plays: the largest sample step across the change stays within 1.5 times
// the steady signal's. The jumps taken at once (the control) break that
// bound, so it tells a click from a glide here. The flange is driven at
// 150 Hz, the phaser at 400 Hz (as for the other changes' clicks), the
// phaser fully wet at +90 % feedback, where a jump of the sweep's phase
// without its glide steps four to five times the steady signal's.
TEST (SweepSync, TransportChangesAreClickFree)
{
    auto synced = [] (size_t program) { auto s = presetSettings (program); s.depth = 1.0f; return s; };
    const auto flange = synced (3);
    auto phaser = synced (6);
    phaser.mix = 1.0f;
    phaser.feedback = 0.9f;
    const int eighth = choice ("1/8"), eighthTriplet = choice ("1/8 T"), quarter = choice ("1/4");

    struct Case
    {
        const char* name;
        hcy::Settings settings;
        Course course;
        double frequency;
        bool control; // whether taking it at once clicks (a tempo change moves no phase)
    };
    const std::vector<Case> cases {
        { "Phaser, loop from 4 back to 0.3, 1/4", phaser, { 0.0, 120.0, quarter, 0.3 }, 400.0, true },
        { "Tape Flange, loop from 4 back to 0.3, 1/4", flange, { 0.0, 120.0, quarter, 0.3 }, 150.0, true },
        { "Phaser, 1/8 to 1/8 T at 4.375", phaser, { 0.375, 120.0, eighth, -1.0, 0.0, eighthTriplet }, 400.0, true },
        { "Tape Flange, 1/8 to 1/8 T at 4.375", flange, { 0.375, 120.0, eighth, -1.0, 0.0, eighthTriplet }, 150.0, true },
        { "Phaser, 120 to 150 BPM, 1/8", phaser, { 0.0, 120.0, eighth, -1.0, 150.0 }, 400.0, false },
        { "Tape Flange, 150 to 96 BPM, 1/8", flange, { 0.0, 150.0, eighth, -1.0, 96.0 }, 150.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto largest = [&] (bool instant)
        {
            Steps m { 0.0, 0.0, 0.0 };
            for (const double phase : { 0.0, 1.3 })
            {
                const auto at = measureTransportChange (c.settings, c.course, c.frequency, phase, instant);
                m = { std::max (m.before, at.before), std::max (m.during, at.during), std::max (m.after, at.after) };
            }
            return m;
        };
        const auto m = largest (false);
        const double steady = std::max (m.before, m.after);
        std::printf ("  %-45s largest step before %.4f, across the change %.4f (%.2fx), after %.4f\n", c.name, m.before,
                     m.during, m.during / steady, m.after);
        EXPECT_LE (m.during, 1.5 * steady);
        if (c.control)
        {
            const auto control = largest (true);
            const double controlSteady = std::max (control.before, control.after);
            std::printf ("  %-45s at once: across the change %.4f (%.2fx)\n", "", control.during,
                         control.during / controlSteady);
            EXPECT_GT (control.during, 1.5 * controlSteady) << "the change taken at once";
        }
    }
}

// A three-bar loop played three times, synced to 2 bars, after 1 s with the
// transport standing: the loop's end and start lie half a cycle apart, so
// every pass begins with a jump. From the second pass on the oscillator's
// phase is the same at every sample, and the audio is once the ring from
// before the loop has died away (1 s into the pass).
TEST (SweepSync, LoopSweepsAlikeOnEveryPassFromTheSecond)
{
    Transport t;
    t.host.apply (presetSettings (0));
    t.setSync (choice ("2 bars"));
    const size_t pass = 288000; // 12 quarter notes at 120 BPM
    const auto loopInput = noise (pass, 0.3f, 11);
    std::vector<float> l (1, 0.0f), r (1, 0.0f);

    t.head.playing = false;
    for (int i = 0; i < 48000; ++i)
    {
        l[0] = r[0] = loopInput[(size_t) i];
        t.block (l, r, 0, 1);
    }

    std::vector<std::vector<double>> phases (3, std::vector<double> (pass));
    std::vector<std::vector<float>> audio (3, std::vector<float> (pass));
    t.head.playing = true;
    for (int p = 0; p < 3; ++p)
    {
        t.head.ppq = 0.0; // the loop's start
        for (size_t i = 0; i < pass; ++i)
        {
            l[0] = loopInput[i];
            r[0] = -loopInput[i];
            t.block (l, r, 0, 1);
            phases[(size_t) p][i] = t.phase();
            audio[(size_t) p][i] = l[0];
        }
    }

    EXPECT_NE (phases[0][100], phases[1][100]) << "the first pass starts from elsewhere";
    size_t phaseDiffer = 0;
    for (size_t i = 0; i < pass; ++i)
        phaseDiffer += phases[1][i] != phases[2][i] ? 1u : 0u;
    EXPECT_EQ (phaseDiffer, 0u);

    double worst = 0.0;
    for (size_t i = 48000; i < pass; ++i)
        worst = std::max (worst, static_cast<double> (std::abs (audio[1][i] - audio[2][i])));
    EXPECT_LT (worst, 1.0e-6);
    // And the course is the song position's: at the loop's end, 1.5 cycles in.
    EXPECT_LT (phaseDistance (phases[2][pass - 1], lockedPhase (12.0 - 120.0 / (60.0 * fs), 8.0)), 1.0e-9);
}
