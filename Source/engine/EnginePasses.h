#pragma once

// The engine's signal path, pass by pass: included by EngineVector.cpp, which
// compiles the plug-in's copies of it, and by the benchmark, which compiles
// copies of its own with a probe between the passes. Everything here is
// inlined into those copies; nothing in it allocates, locks or makes a
// system call.

#include "Engine.h"

#include "FastMaths.h"
#include "FastMathsVector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

// A second copy of the signal path for AVX2 processors, chosen at prepare.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define HCY_WIDE_INSTRUCTIONS 1
#else
 #define HCY_WIDE_INSTRUCTIONS 0
#endif

namespace hcy
{

// What the plug-in's copies are told between the passes: nothing.
struct Engine::NoProbe
{
    void blockStarts() noexcept {}
    void passEnds (Pass) noexcept {}
    void chunkEnds (int, bool) noexcept {}
    void blockEnds() noexcept {}
};

// One block of the signal path: both channels side by side in the lanes of
// four-float vectors. With one channel the second lane runs on silence and is
// never written out; the lanes do not mix, so channel 0 comes out the same
// either way.
//
// The block goes in chunks of up to 32 samples, each through the passes in
// the order of their functions below. Only the last pass of a chunk holds the
// feedback loops. The passes before it (control values, the oscillator, the
// sweep frequencies and input shaping, the all-pass coefficients, the flange
// tap positions) depend on nothing the loops produce; as short loops of their
// own, two or four samples to a vector, the processor overlaps their samples
// instead of waiting, sample after sample, for a sine, an exponential and the
// tangents before each cascade can start. The loops themselves wait on the
// saturator in the feedback path (about 80 cycles a sample). Measured, the
// coefficients and tap positions cost less here than inside the loop pass:
// there the processor found little room for them beside the loops' own work.
//
// Every memory the next sample needs (all-pass states, both feedback values,
// the DC blocker, the write position) lives here for the block, which the
// compiler keeps in registers and on the stack, and goes back to the engine
// in store(). fixedStages: 0 for the copy that reads the stage counts as it
// goes, else the one count heard and running (Engine::runForStages).
template <bool stereo, int fixedStages>
class Engine::SignalPath
{
public:
    using Double2 = fast::Double2;
    using Double4 = fast::Double4;
    using Float4 = fast::Float4;
    using Float8 = fast::Float8;
    using Int4 = fast::Int4;
    using Int8 = fast::Int8;

    static constexpr int chunk = chunkLength;
    static constexpr int spare = spareSamples;

    // What the passes hand on to each other in memory, kept apart from the
    // block's other values so that those (above all the loop memories) can
    // live in registers: the smoothers in motion, and the per-sample values
    // of a chunk beside the control values (controlFrames, which outlive the
    // block), about 7 KB on the stack. Pairs are [sample][channel]; the
    // arrays that the passes taking two or four samples to a vector read
    // hold spare samples past the chunk.
    struct Scratch
    {
        Smoother* moving[numSmoothers];
        alignas (32) double phases[chunk + 1][2];
        alignas (32) float lfo[chunk + spare][2];
        alignas (32) float input[chunk + spare][2];
        alignas (32) float fSweep[chunk + spare][2];
        alignas (32) float shapedIn[chunk + spare][2];
        alignas (32) Float4 coefficients[chunk][maxStages / 2];
        alignas (16) Int4 tapIndices[chunk];
        alignas (16) Float4 tapFractions[chunk];
    };

    // The block's set-up: the memories of the stages in use and the other
    // loop memories into locals, the detune table into vectors, the bounds
    // and the smoothers in motion; with every smoother settled, the control
    // values once for every sample.
    [[gnu::always_inline]] SignalPath (Engine& owner, Scratch& scratch) noexcept
        : e (owner), v (scratch), n (oneCount ? fixedStages : owner.stagesRunning()), k (owner.block)
    {
        loadMemories();
        loadDetune();
        findLowBound();
        numMoving = e.movingSmoothers (v.moving);
        findFadeTaps();
        dcPole = e.dcCoefficient;
        pureSine = e.smoothShape.landed() && e.smoothShape.current == 0.0f;
        pureTriangle = e.smoothShape.landed() && e.smoothShape.current == 1.0f;
        holdSettledControl();
    }

    // Smoothers, derived control values, the oscillator's phases and the
    // input (a non-finite sample taken as silence) of a chunk's samples.
    [[gnu::always_inline]] void controlPass (const float* left, const float* right, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            if (! steady)
            {
                for (int m = 0; m < numMoving; ++m)
                    v.moving[m]->step();
                e.stepChoiceGlides();
                e.deriveControl();
                storeControl (i, i);
            }
            e.advanceOscillator (k.invFs);

            double p0 = e.lfoPhase;
            p0 -= fast::floor (p0);
            double p1 = p0;
            if (e.smoothSpread.current != 0.0f)
            {
                p1 = e.lfoPhase + static_cast<double> (e.smoothSpread.current) / 360.0;
                p1 -= fast::floor (p1);
            }
            v.phases[i][0] = p0;
            v.phases[i][1] = p1;

            const float x0 = left[i], x1 = stereo ? right[i] : 0.0f;
            v.input[i][0] = std::isfinite (x0) ? x0 : 0.0f;
            v.input[i][1] = std::isfinite (x1) ? x1 : 0.0f;
        }
        // The passes that take two or four samples to a vector read up to
        // three samples past the count: give them the last real one's
        // values, and never use what comes of them.
        // (Settled, the control values there already are the held ones.)
        auto& f = e.controlFrames;
        for (int i = count; i < count + spare; ++i)
        {
            v.input[i][0] = v.input[i][1] = v.input[count - 1][0];
            if (! steady)
                for (auto* pair : { f.depthPair, f.manualPair, f.warmthPair, f.biasPair, f.offsetPair })
                    pair[i][0] = pair[i][1] = pair[count - 1][0];
        }
        v.phases[count][0] = v.phases[count - 1][0];
        v.phases[count][1] = v.phases[count - 1][1];
    }

    // The oscillator: both channels' sines in one double vector. Sine and
    // triangle blended by the waveform glide. Settled on one of them, the
    // blend is that waveform exactly ((1 - 0) s = s and 0 + 1 t = t), so only
    // that one is computed.
    [[gnu::always_inline]] void oscillatorPass (int count) noexcept
    {
        const float* const sweepAmount = e.controlFrames.sweepAmount;
        const float* const shapeAmount = e.controlFrames.shapeAmount;
        if (pureSine)
        {
            // Two samples' phases of both channels to a vector.
            for (int i = 0; i < count; i += 2)
            {
                Double4 p;
                std::memcpy (&p, v.phases[i], sizeof p);
                const Float4 w = __builtin_convertvector (fast::sin2Pi (p), Float4);
                const Float4 amount { sweepAmount[i], sweepAmount[i], sweepAmount[i + 1], sweepAmount[i + 1] };
                const Float4 l = w * amount;
                std::memcpy (v.lfo + i, &l, sizeof l);
            }
        }
        else for (int i = 0; i < count; ++i)
        {
            auto sine = [&] { Double2 p; std::memcpy (&p, v.phases[i], sizeof p); return fast::sin2Pi (p); };
            auto triangle = [&] (int c)
            {
                const double q = (v.phases[i][c] + 0.25) - fast::floor (v.phases[i][c] + 0.25);
                return 1.0 - 4.0 * std::abs (q - 0.5);
            };
            double w0, w1;
            if (pureTriangle)
            {
                w0 = triangle (0);
                w1 = triangle (1);
            }
            else
            {
                const double shape = static_cast<double> (shapeAmount[i]);
                w0 = w1 = 0.0;
                if (shape < 1.0)
                {
                    const Double2 v = sine();
                    w0 = (1.0 - shape) * v[0];
                    w1 = (1.0 - shape) * v[1];
                }
                if (shape > 0.0)
                {
                    w0 = w0 + shape * triangle (0);
                    w1 = w1 + shape * triangle (1);
                }
            }
            v.lfo[i][0] = static_cast<float> (w0) * sweepAmount[i];
            v.lfo[i][1] = static_cast<float> (w1) * sweepAmount[i];
        }
        for (int i = count; i < count + spare; ++i)
            v.lfo[i][0] = v.lfo[i][1] = 0.0f;
        e.lastLfo = v.lfo[count - 1][0];
    }

    // Sweep frequencies and input shaping, four samples to a vector.
    [[gnu::always_inline]] void sweepPass (int count) noexcept
    {
        const auto& f = e.controlFrames;
        for (int i = 0; i < count; i += 4)
        {
            const Float8 l = load8 (v.lfo + i);
            const Float8 fs = load8 (f.manualPair + i) * fast::exp2 ((2.5f * load8 (f.depthPair + i)) * l);
            std::memcpy (v.fSweep + i, &fs, sizeof fs);

            const Float8 x = load8 (v.input + i);
            const Float8 w = load8 (f.warmthPair + i);
            const Float8 warm = x + w * ((fast::tanh (inputDrive * (x + load8 (f.biasPair + i))) - load8 (f.offsetPair + i))
                                         * (1.0f / inputDrive) - x);
            const Float8 shaped = fast::select (w > 0.0f, warm, x);
            std::memcpy (v.shapedIn + i, &shaped, sizeof shaped);
        }
    }

    // The all-pass coefficients of every sample of the chunk.
    [[gnu::always_inline]] void coefficientPass (int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            allPassCoefficients (i, v.coefficients[i]);
    }

    // The flange tap positions of every sample of the chunk.
    [[gnu::always_inline]] void tapPass (int count) noexcept
    {
        for (int i = 0; i < count; i += 4)
            tapPositions (i, v.tapIndices + i, v.tapFractions + i);
    }

    // The feedback loops, sample by sample: the saturator on last sample's
    // feedback, the tape flange, the phaser cascade, the stage-count fade,
    // the mix, the DC blocker and the output gain. `start` is where the
    // chunk begins in the block of numSamples.
    [[gnu::always_inline]] void loopPass (float* left, float* right, int start, int count, int numSamples) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const Frame& fr = e.controlFrames.frames[i];
            Float4 shaped {};
            std::memcpy (&shaped, v.shapedIn + i, sizeof (float) * 2);
            const Float4 saturated = saturator (fr);
            const float fb = fr.feedback;
            const float mix = fr.mix;

            const FlangeTaps flanged = flange (i, shaped, saturated, fb, mix, fr.polarity);

            cascade (v.coefficients[i], shaped, fb, saturated);

            const Float4 phaserOut = phaserOutput (fr.fade);
            const Float4 phaserMix = (1.0f - mix) * shaped + mix * phaserOut;
            fed = __builtin_shufflevector (phaserOut, flanged.modulated, 0, 1, 4, 5);

            const Float4 out = outputStage (phaserMix + fr.flange * (flanged.mix - phaserMix), fr.gain);
            left[i] = out[0];
            if constexpr (stereo)
                right[i] = out[1];

            // Absurd but finite input can still overflow somewhere in the
            // path; start the channel afresh rather than output non-finite
            // samples from now on.
            if (! (std::isfinite (out[0]) && std::isfinite (out[1]))) [[unlikely]]
                restartNonFinite (out, left, right, i, numSamples - 1 - (start + i));
        }
    }

    // The memories back to the engine.
    [[gnu::always_inline]] void store (int numSamples) noexcept
    {
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < 2; ++c)
            {
                e.stageState[c][j].lastIn = inputMemory (j)[c];
                e.stageState[c][j].lastOut = lastOut[j][c];
            }
        if (numSamples > 0)
            e.chainedStages = n;
        for (int c = 0; c < 2; ++c)
        {
            e.phaserFeedback[c] = fed[c];
            e.flangeFeedback[c] = fed[2 + c];
            e.dcLastIn[c] = dcIn[c];
            e.dcLastOut[c] = dcOut[c];
            e.delayLines[c].writePos = writePos;
        }
    }

private:
    static constexpr bool oneCount = fixedStages > 0;
    static constexpr float quarterPi = pi * 0.25f;
    static constexpr float lowArgument = 1.0f / 128.0f; // pi f / fs: 119 Hz at 48 kHz

    static Float4 load4 (const void* lanes) noexcept
    {
        Float4 v;
        std::memcpy (&v, lanes, sizeof v);
        return v;
    }
    static Float8 load8 (const float (*pair)[2]) noexcept
    {
        Float8 v;
        std::memcpy (&v, pair, sizeof v);
        return v;
    }

    // In the copies for one count each stage's last input is the last output
    // of the stage before (the dispatch makes sure of it): only stage 0's is
    // kept, which leaves the cascade fewer values to hold.
    [[gnu::always_inline]] Float4 inputMemory (int j) const noexcept { return oneCount && j > 0 ? lastOut[j - 1] : lastIn[j]; }

    // The cascade runs the first n stages (every count audible now or faded
    // from); only their memories come into locals and go back at the end.
    // The others keep what they hold (clearChannel clears all twelve). In
    // the copies for one count n is a constant, so that the cascade unrolls
    // whole.
    [[gnu::always_inline]] void loadMemories() noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            if (! oneCount || j == 0)
                lastIn[j] = Float4 { e.stageState[0][j].lastIn, e.stageState[1][j].lastIn, 0.0f, 0.0f };
            lastOut[j] = Float4 { e.stageState[0][j].lastOut, e.stageState[1][j].lastOut, 0.0f, 0.0f };
        }
        fed = Float4 { e.phaserFeedback[0], e.phaserFeedback[1], e.flangeFeedback[0], e.flangeFeedback[1] };
        dcIn = Float4 { e.dcLastIn[0], e.dcLastIn[1], 0.0f, 0.0f };
        dcOut = Float4 { e.dcLastOut[0], e.dcLastOut[1], 0.0f, 0.0f };

        lines[0] = e.delayLines[0].buffer.data();
        lines[1] = e.delayLines[1].buffer.data();
        // The taps of a line being recovered read as silence: lanes ref 0,
        // mod 0, ref 1, mod 1 of the tap vector.
        liveTaps = Int4 { e.lineRecovering (0) ? 0 : -1, e.lineRecovering (0) ? 0 : -1,
                          e.lineRecovering (1) ? 0 : -1, e.lineRecovering (1) ? 0 : -1 };
        mask = e.delayLines[0].mask;         // both lines have one length
        writePos = e.delayLines[0].writePos; // and are written in step
    }

    [[gnu::always_inline]] void loadDetune() noexcept
    {
        for (int j = 0; j < maxStages / 2; ++j)
            detunePairs[j] = load4 (e.detunePairLanes[j]);
        detuneExtremes = load4 (e.detuneExtremeLanes);
        for (int q = 0; q < maxStages / 4; ++q)
            detuneQuads[q] = __builtin_shufflevector (detunePairs[2 * q], detunePairs[2 * q + 1], 0, 1, 2, 3, 4, 5, 6, 7);
        floorQuad = fast::splat8 (10.0f);
        ceilingQuad = fast::splat8 (e.block.maxBreak);
    }

    // Whether any break frequency of this block can come near lowArgument:
    // the smoothers move only between their present values and their
    // targets, and |L| <= 1. Worked out in double precision with a 1 % margin
    // for the per-sample path's rounding; when it says no, no sample needs
    // the check.
    [[gnu::always_inline]] void findLowBound() noexcept
    {
        const auto& manual = e.smoothManualLog2;
        const auto& depth = e.smoothDepth;
        const auto& warmth = e.smoothWarmth;
        auto& bound = e.lowBound;
        const float lowKey[7] = { manual.current, manual.target, depth.current, depth.target,
                                  warmth.current, warmth.target, e.block.fs };
        if (! std::equal (lowKey, lowKey + 7, bound.key))
        {
            std::copy (lowKey, lowKey + 7, bound.key);
            const double lowestManual = std::exp2 (static_cast<double> (std::min (manual.current, manual.target)));
            const double deepest = std::max (std::abs (static_cast<double> (depth.current)),
                                             std::abs (static_cast<double> (depth.target)));
            double lowestDetune = 1.0;
            for (const float w : { warmth.current, warmth.target })
                for (const float detune : { detuneExtremes[0], detuneExtremes[1], detuneExtremes[2], detuneExtremes[3] })
                    lowestDetune = std::min (lowestDetune, static_cast<double> (detune) * w + 1.0);
            const double lowest = lowestManual * std::exp2 (-2.5 * deepest) * lowestDetune;
            bound.mayGoLow = ! (lowest * static_cast<double> (pi) / static_cast<double> (e.block.fs) > 1.01 * lowArgument);
        }
        mayGoLow = bound.mayGoLow;
    }

    // A fade that began inside another one fades from the taps of the blend
    // audible then, in the order of the counts.
    [[gnu::always_inline]] void findFadeTaps() noexcept
    {
        tapCurrent = e.currentStages - 1;
        tapPrevious = e.previousStages - 1;
        fadeFromTaps = 0;
        if (! oneCount && e.fadeFromBlend)
            for (int c = 0; c < numCounts; ++c)
                if (e.fadeFromWeights[c] != 0.0f)
                    fadeFrom[fadeFromTaps++] = { counts[c] - 1, e.fadeFromWeights[c] };
    }

    // Sample i's control values, as the one-channel path reads them (i
    // for the single values, pi for the pairs, which have one more).
    [[gnu::always_inline]] void storeControl (int i, int pi) noexcept
    {
        auto& f = e.controlFrames;
        f.frames[i] = { e.smoothFeedback.current, e.smoothMix.current, e.smoothFlange.current, e.smoothGain.current,
                        e.control.fade, e.control.drive, e.control.bias, e.control.inverseDrive,
                        e.control.feedbackOffset, e.smoothPolarity.current };
        f.sweepAmount[i] = e.smoothSweep.current;
        f.shapeAmount[i] = e.smoothShape.current;
        i = pi;
        f.depthPair[i][0] = f.depthPair[i][1] = e.smoothDepth.current;
        f.manualPair[i][0] = f.manualPair[i][1] = e.control.manualHz;
        f.warmthPair[i][0] = f.warmthPair[i][1] = e.smoothWarmth.current;
        f.biasPair[i][0] = f.biasPair[i][1] = e.control.bias;
        f.offsetPair[i][0] = f.offsetPair[i][1] = e.control.inputOffset;
    }

    // With every smoother settled and no stage fade running, each sample's
    // control step would derive the same values again: derive them once
    // and store them for every sample of every chunk, where they stay for
    // the next settled blocks.
    [[gnu::always_inline]] void holdSettledControl() noexcept
    {
        steady = numMoving == 0 && e.stageFade >= 1.0f && e.choiceGlidesLanded();
        if (! steady)
            e.controlFrames.holdSettledValues = false;
        else if (! e.controlFrames.holdSettledValues)
        {
            e.deriveControl();
            for (int i = 0; i < chunk + spare; ++i)
                storeControl (std::min (i, chunk - 1), i);
            e.controlFrames.holdSettledValues = true;
        }
    }

    // All-pass coefficients of every stage in use for sample i of the chunk,
    // stages 2j and 2j + 1 of both channels in coefficientsOut[j]. Low break
    // frequencies put a near -1, where the all-pass is most sensitive to it
    // and tan (x - pi/4) has rounded x at pi/4's scale: there the coefficient
    // is (t - 1) / (t + 1) with t = tan x, which keeps x's own precision, as
    // the formula is written. Whether any stage of a sample is that low is
    // read from the two most detuned ones (the argument grows with the detune
    // factor, rounding included), so most samples skip the check.
    [[gnu::always_inline]] void allPassCoefficients (int i, Float4* coefficientsOut) noexcept
    {
        const float w = e.controlFrames.warmthPair[i][0];
        const Float4 fSweepPair { v.fSweep[i][0], v.fSweep[i][1], v.fSweep[i][0], v.fSweep[i][1] };
        const Float8 fSweepQuad = __builtin_shufflevector (fSweepPair, fSweepPair, 0, 1, 2, 3, 0, 1, 2, 3);
        auto argument = [&] (Float4 detune) noexcept
        {
            const Float4 f = (detune * w + 1.0f) * fSweepPair;
            return (fast::min (fast::max (f, fast::splat (10.0f)), fast::splat (k.maxBreak)) * pi) * k.invFs;
        };
        if (! mayGoLow || ! fast::any (argument (detuneExtremes) < lowArgument))
        {
            // Two pairs of stages to an eight-lane vector, the same arithmetic
            // lane by lane (one instruction each in the AVX2 copy, two in the
            // baseline copy).
            int j = 0;
            for (; j + 1 < n / 2; j += 2)
            {
                const Float8 f = (detuneQuads[j / 2] * w + 1.0f) * fSweepQuad;
                const Float8 x = (fast::min (fast::max (f, floorQuad), ceilingQuad) * pi) * k.invFs;
                const Float8 c = fast::tanQuarter (x - quarterPi);
                std::memcpy (coefficientsOut + j, &c, sizeof c);
            }
            if (j < n / 2)
                coefficientsOut[j] = fast::tanQuarter (argument (detunePairs[j]) - quarterPi);
            return;
        }
        for (int j = 0; j < n / 2; ++j)
        {
            const Float4 x = argument (detunePairs[j]);
            const Int4 low = x < lowArgument;
            // tan x to well below a float's precision for x < 1/128.
            const Float4 t = x + (x * x * x) * ((x * x) * (2.0f / 15.0f) + (1.0f / 3.0f));
            coefficientsOut[j] = fast::select (low, (t - 1.0f) / (t + 1.0f), fast::tanQuarter (x - quarterPi));
        }
    }

    // Where the four flange taps of samples i .. i + 3 fall, sample i + s
    // being written at writePos + s: integer parts (ref 0, mod 0, ref 1,
    // mod 1) and fractions, into index[s] and fraction[s]. Both channels of
    // four samples to an eight-lane vector, each lane worked out as one tap
    // of one sample alone would be.
    [[gnu::always_inline]] void tapPositions (int i, Int4* index, Float4* fraction) noexcept
    {
        const auto& f = e.controlFrames;
        const Float8 d = load8 (v.lfo + i) * (load8 (f.depthPair + i) * k.excursion)
                         + fast::min (fast::splat8 (0.01f), 0.5f / load8 (f.manualPair + i)) * k.fs + k.refDelay;
        const Float8 delay = fast::select (d < 1.0f, fast::splat8 (1.0f), fast::min (d, fast::splat8 (k.maxDelay)));
        const Int8 sample = Int8 { 0, 0, 1, 1, 2, 2, 3, 3 } + (writePos + i + 1);
        const Float8 now = __builtin_convertvector ((sample & mask) - 1, Float8);
        const Float8 reference = now - k.refDelay, modulated = now - delay;
        for (int half = 0; half < 2; ++half)
        {
            const Float8 pos = half == 0 ? __builtin_shufflevector (reference, modulated, 0, 8, 1, 9, 2, 10, 3, 11)
                                         : __builtin_shufflevector (reference, modulated, 4, 12, 5, 13, 6, 14, 7, 15);
            const Int8 truncated = __builtin_convertvector (pos, Int8);
            Float8 whole = __builtin_convertvector (truncated, Float8);
            whole = fast::select (whole > pos, whole - 1.0f, whole); // floor, exactly
            const Int8 wholeIndex = __builtin_convertvector (whole, Int8);
            const Float8 wholeFraction = pos - whole;
            std::memcpy (index + 2 * half, &wholeIndex, sizeof wholeIndex);
            std::memcpy (fraction + 2 * half, &wholeFraction, sizeof wholeFraction);
        }
    }

    // The feedback of both voicings through the saturator (lanes as in fed),
    // its offset taken off so that silence stays silence.
    [[gnu::always_inline]] Float4 saturator (const Frame& fr) const noexcept
    {
        return (fast::tanh (fr.drive * (fed + fr.bias)) - fr.feedbackOffset) * fr.inverseDrive;
    }

    // The flange's mix of both channels (lanes 0 and 1) and its modulated
    // taps (lanes 0 and 1, again in 2 and 3), which feed back.
    struct FlangeTaps
    {
        Float4 mix, modulated;
    };

    // Tape flange, whose taps do not wait for the cascade: write both lines,
    // then the four taps (reference and modulated of each channel)
    // interpolated together.
    [[gnu::always_inline]] FlangeTaps flange (int i, Float4 shaped, Float4 saturated, float fb, float mix, float polarity) noexcept
    {
        const Int4 index = v.tapIndices[i];
        const Float4 t = v.tapFractions[i];

        lines[0][writePos] = shaped[0] + std::abs (fb) * saturated[2];
        lines[1][writePos] = shaped[1] + std::abs (fb) * saturated[3];
        writePos = (writePos + 1) & mask;

        // Each tap's four points, from index - 1 on, lie side by side in the
        // line unless they wrap past its end: one load for the four, then a
        // transpose so that y0 .. y3 each hold one point of all four taps.
        Float4 y0, y1, y2, y3;
        {
            auto points = [m = mask] (const float* line, int at) noexcept
            {
                const int first = (at - 1) & m;
                Float4 v;
                if (first <= m - 3) [[likely]]
                    std::memcpy (&v, line + first, sizeof v);
                else
                    v = Float4 { line[first], line[(first + 1) & m], line[(first + 2) & m], line[(first + 3) & m] };
                return v;
            };
            const Float4 r0 = points (lines[0], index[0]), m0 = points (lines[0], index[1]);
            const Float4 r1 = points (lines[1], index[2]), m1 = points (lines[1], index[3]);
            const Float4 low0 = __builtin_shufflevector (r0, m0, 0, 4, 1, 5);
            const Float4 low1 = __builtin_shufflevector (r1, m1, 0, 4, 1, 5);
            const Float4 high0 = __builtin_shufflevector (r0, m0, 2, 6, 3, 7);
            const Float4 high1 = __builtin_shufflevector (r1, m1, 2, 6, 3, 7);
            y0 = __builtin_shufflevector (low0, low1, 0, 1, 4, 5);
            y1 = __builtin_shufflevector (low0, low1, 2, 3, 6, 7);
            y2 = __builtin_shufflevector (high0, high1, 0, 1, 4, 5);
            y3 = __builtin_shufflevector (high0, high1, 2, 3, 6, 7);
        }
        const Float4 c1 = 0.5f * (y2 - y0);
        const Float4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const Float4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        const Float4 taps = (Float4) ((Int4) (((c3 * t + c2) * t + c1) * t + y1) & liveTaps); // ref 0, mod 0, ref 1, mod 1
        const Float4 references = __builtin_shufflevector (taps, taps, 0, 2, 0, 2);
        const Float4 modulated = __builtin_shufflevector (taps, taps, 1, 3, 1, 3);
        return { (1.0f - mix) * references + polarity * mix * modulated, modulated };
    }

    // The phaser cascade, unrolled: stage j's output is products[j] u +
    // sums[j], u the sample's input (the shaped input and the phaser's
    // feedback), both worked out before u is known, so that the feedback
    // loop waits for one multiply-add, not one per stage. Moves the stage
    // memories on.
    [[gnu::always_inline]] void cascade (const Float4* a, Float4 shaped, float fb, Float4 saturated) noexcept
    {
        Float4 products[maxStages], sums[maxStages];
        {
            Float4 product = fast::splat (1.0f), sum = fast::splat (0.0f);
            for (int j = 0; j < n; j += 2)
            {
                const Float4 pair = a[j / 2];
                const Float4 aEven = __builtin_shufflevector (pair, pair, 0, 1, 0, 1);
                const Float4 aOdd = __builtin_shufflevector (pair, pair, 2, 3, 2, 3);
                product = product * aEven;
                sum = aEven * sum + (inputMemory (j) - aEven * lastOut[j]);
                products[j] = product;
                sums[j] = sum;
                product = product * aOdd;
                sum = aOdd * sum + (inputMemory (j + 1) - aOdd * lastOut[j + 1]);
                products[j + 1] = product;
                sums[j + 1] = sum;
            }
        }
        const Float4 u = shaped + fb * saturated;
        Float4 in = u;
        for (int j = 0; j < n; ++j)
        {
            const Float4 y = products[j] * u + sums[j];
            if (! oneCount || j == 0)
                lastIn[j] = in;
            lastOut[j] = y;
            in = y;
        }
    }

    // The last stage of a count; a constant index in the copies for one
    // count, so that the memories need not live on the stack.
    [[gnu::always_inline]] Float4 tapOutput (int tap) const noexcept { return lastOut[oneCount ? fixedStages - 1 : tap]; }

    // The phaser output during and after a stage-count fade. With one tap
    // for both counts the blend is that tap (x + fade * 0 = x for every
    // finite x), so it is skipped. A finished fade is the new count's tap
    // itself, not previous + 1 (current - previous), which can differ from it
    // in the last bit: so once a fade to a larger count has ended, the copy
    // for that count alone gives the same samples.
    [[gnu::always_inline]] Float4 phaserOutput (float fade) const noexcept
    {
        if (fadeFromTaps > 0 && fade < 1.0f) [[unlikely]]
        {
            Float4 from = fadeFrom[0].weight * tapOutput (fadeFrom[0].tap);
            for (int m = 1; m < fadeFromTaps; ++m)
                from = from + fadeFrom[m].weight * tapOutput (fadeFrom[m].tap);
            return from + fade * (tapOutput (tapCurrent) - from);
        }
        const Float4 current = tapOutput (tapCurrent), previous = tapOutput (tapPrevious);
        const bool sameTap = oneCount || tapCurrent == tapPrevious;
        return sameTap || fade >= 1.0f ? current : previous + fade * (current - previous);
    }

    // The DC blocker on the voicings' mix, then the output gain.
    [[gnu::always_inline]] Float4 outputStage (Float4 s, float gain) noexcept
    {
        const Float4 y = (s - dcIn) + dcPole * dcOut;
        dcIn = s;
        dcOut = y;
        return y * gain;
    }

    // Starts afresh each channel whose output sample i of the chunk went
    // non-finite (that sample silent), with samplesLeft samples of the block
    // after it.
    [[gnu::always_inline]] void restartNonFinite (Float4 out, float* left, float* right, int i, int samplesLeft) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            if (std::isfinite (out[c]))
                continue;
            e.clearChannel (c, writePos, samplesLeft);
            liveTaps = c == 0 ? Int4 { 0, 0, liveTaps[2], liveTaps[3] } : Int4 { liveTaps[0], liveTaps[1], 0, 0 };
            // Lanes of channel c: c in the stage and DC vectors, c and 2 + c
            // in the feedback vector.
            const Int4 lane = c == 0 ? Int4 { -1, 0, -1, 0 } : Int4 { 0, -1, 0, -1 };
            for (int j = 0; j < n; ++j)
            {
                lastIn[j] = fast::select (lane, fast::splat (0.0f), lastIn[j]);
                lastOut[j] = fast::select (lane, fast::splat (0.0f), lastOut[j]);
            }
            fed = fast::select (lane, fast::splat (0.0f), fed);
            dcIn = fast::select (lane, fast::splat (0.0f), dcIn);
            dcOut = fast::select (lane, fast::splat (0.0f), dcOut);
            if (c == 0)
                left[i] = 0.0f;
            else if constexpr (stereo)
                right[i] = 0.0f;
        }
    }

    Engine& e;
    Scratch& v;
    const int n;             // stages the cascade runs
    const BlockConstants k;  // a copy, which no store to the lines can change

    // The loop memories: stages in use (lanes: channels), phaser feedback of
    // both channels then flange feedback of both, the DC blocker.
    Float4 lastIn[maxStages], lastOut[maxStages];
    Float4 fed, dcIn, dcOut;
    float* lines[2];
    Int4 liveTaps;
    int mask;
    int writePos;

    // The detune table by stage pairs, its extremes, and by stage quads
    // (stages 4q .. 4q + 3 of both channels); the break frequencies' clamp.
    Float4 detunePairs[maxStages / 2];
    Float4 detuneExtremes;
    Float8 detuneQuads[maxStages / 4];
    Float8 floorQuad, ceilingQuad;
    bool mayGoLow;

    int numMoving;
    bool steady;

    struct WeightedTap
    {
        int tap;
        float weight;
    };
    int tapCurrent, tapPrevious;
    WeightedTap fadeFrom[numCounts];
    int fadeFromTaps;
    float dcPole;
    bool pureSine, pureTriangle;
};

// A block through the signal path, the probe told as each pass ends.
template <bool stereo, int fixedStages, class Probe>
[[gnu::always_inline]] inline void Engine::runBody (float* const* data, int numSamples, Probe& probe) noexcept
{
    probe.blockStarts();
    typename SignalPath<stereo, fixedStages>::Scratch scratch;
    SignalPath<stereo, fixedStages> path (*this, scratch);
    probe.passEnds (Pass::setup);

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);
        float* const left = data[0] + start;
        float* const right = stereo ? data[1] + start : nullptr;

        path.controlPass (left, right, count);
        probe.passEnds (Pass::control);
        path.oscillatorPass (count);
        probe.passEnds (Pass::oscillator);
        path.sweepPass (count);
        probe.passEnds (Pass::sweep);
        path.coefficientPass (count);
        probe.passEnds (Pass::coefficients);
        path.tapPass (count);
        probe.passEnds (Pass::taps);
        path.loopPass (left, right, start, count, numSamples);
        probe.passEnds (Pass::loops);
        probe.chunkEnds (count, count == chunkLength);
    }

    path.store (numSamples);
    probe.passEnds (Pass::store);
    probe.blockEnds();
}

// Which copy of the body runs a block: with one count heard and running
// alone and its stages chained, the copy for that count; else the one that
// reads the counts as it goes. One count is heard alone when no fade runs
// (a fade ended, or nothing to fade from); it runs alone when no larger
// count is still kept running, as after a fade to it from a smaller one.
template <bool stereo, class Probe>
[[gnu::always_inline]] inline void Engine::runForStages (float* const* data, int numSamples, Probe& probe) noexcept
{
    // The copies for one count read each stage's last input from the stage
    // before's last output: chainedStages must say no more than holds.
    assert (memoriesChained (chainedStages));
    const bool heardAlone = stageFade >= 1.0f || (currentStages == previousStages && ! fadeFromBlend);
    const bool oneCount = heardAlone && stagesRunning() == currentStages && chainedStages >= currentStages;
    switch (oneCount ? currentStages : 0)
    {
        case 4:  return runBody<stereo, 4> (data, numSamples, probe);
        case 6:  return runBody<stereo, 6> (data, numSamples, probe);
        case 8:  return runBody<stereo, 8> (data, numSamples, probe);
        case 12: return runBody<stereo, 12> (data, numSamples, probe);
        default: return runBody<stereo, 0> (data, numSamples, probe);
    }
}

template <class Probe>
void Engine::processStereoProbed (juce::AudioBuffer<float>& buffer, Probe& probe) noexcept
{
    if (buffer.getNumChannels() < 2)
        return process (buffer, 2);
    const int n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();
    if (! startBlock (n, 2))
        return;
    if (wideInstructionsInUse())
        runWideProbed (data, n, probe);
    else
        runForStages<true> (data, n, probe);
}

inline bool Engine::memoriesChained (int stages) const noexcept
{
    for (int c = 0; c < maxChannels; ++c)
        for (int j = 1; j < stages; ++j)
            if (std::memcmp (&stageState[c][j].lastIn, &stageState[c][j - 1].lastOut, sizeof (float)) != 0)
                return false;
    return true;
}

#if HCY_WIDE_INSTRUCTIONS
template <class Probe>
__attribute__ ((target ("avx2"))) void Engine::runWideProbed (float* const* data, int numSamples, Probe& probe) noexcept
{
    runForStages<true> (data, numSamples, probe);
}
#else
template <class Probe>
void Engine::runWideProbed (float* const* data, int numSamples, Probe& probe) noexcept
{
    runForStages<true> (data, numSamples, probe);
}
#endif

} // namespace hcy
