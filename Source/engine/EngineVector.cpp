#include "Engine.h"

#include "FastMaths.h"
#include "FastMathsVector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

// A second copy of the signal path for AVX2 processors, chosen at prepare.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define HCY_WIDE_INSTRUCTIONS 1
#else
 #define HCY_WIDE_INSTRUCTIONS 0
#endif

namespace hcy
{

bool Engine::processorHasWideInstructions() noexcept
{
#if HCY_WIDE_INSTRUCTIONS
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

namespace
{
// The phaser output during and after a stage-count fade. With one tap for
// both counts the blend is that tap (x + fade * 0 = x for every finite x), so
// it is skipped.
// A reading of the time stamp counter between two fences, so that it falls
// after everything before it and before everything after it: the
// benchmark's pass timing only.
inline std::uint64_t readTimeStamp() noexcept
{
#if HCY_WIDE_INSTRUCTIONS
    __builtin_ia32_lfence();
    const std::uint64_t t = __builtin_ia32_rdtsc();
    __builtin_ia32_lfence();
    return t;
#else
    return static_cast<std::uint64_t> (std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// A finished fade is the new count's tap itself, not previous + 1 (current -
// previous), which can differ from it in the last bit: so once a fade to a
// larger count has ended, the copy for that count alone gives the same samples.
inline fast::Float4 phaserTap (fast::Float4 tapCurrent, fast::Float4 tapPrevious, float fade, bool sameTap) noexcept
{
    return sameTap || fade >= 1.0f ? tapCurrent : tapPrevious + fade * (tapCurrent - tapPrevious);
}
} // namespace

// The signal path: both channels side by side in the lanes of four-float
// vectors. With one channel the second lane runs on silence and is never
// written out; the lanes do not mix, so channel 0 comes out the same either way.
//
// The block goes in chunks of up to 32 samples. Only the last pass of a chunk
// holds the feedback loops. The passes before it (control values, the
// oscillator, the sweep frequencies and input shaping, the all-pass
// coefficients, the flange tap positions) depend on nothing the loops
// produce; as short loops of their own, two or four samples to a vector, the
// processor overlaps their samples instead of waiting, sample after sample,
// for a sine, an exponential and the tangents before each cascade can start.
// The loops themselves wait on the saturator in the feedback path (about 80
// cycles a sample). Measured, the coefficients and tap positions cost less
// here than inside the loop pass: there the processor found little room for
// them beside the loops' own work.
//
// Every memory the next sample needs (all-pass states, both feedback values,
// the DC blocker, the write position) lives in locals for the block and goes
// back to the members at its end.
template <bool stereo, bool timed, int fixedStages>
[[gnu::always_inline]] inline void Engine::runBody (float* const* data, int numSamples) noexcept
{
    // The benchmark's pass timing (passTicks); compiled away when not timed.
    // A chunk's passes are summed here and handed to the record at its end,
    // unless the chunk took longer than the record's limit in all.
    [[maybe_unused]] std::uint64_t lastStamp = 0;
    [[maybe_unused]] PassTicks pending;
    auto stamp = [&] ([[maybe_unused]] std::uint64_t PassTicks::*pass) noexcept
    {
        if constexpr (timed)
        {
            const std::uint64_t now = readTimeStamp();
            if (pass != nullptr)
                pending.*pass += now - lastStamp;
            lastStamp = now;
        }
    };
    [[maybe_unused]] auto handOver = [&] (int samples, bool fullChunk, bool blockEnds) noexcept
    {
        if constexpr (timed)
        {
            auto& r = *passTicks;
            const std::uint64_t chunkTicks = pending.control + pending.oscillator + pending.sweep
                                             + pending.coefficients + pending.taps + pending.loops;
            if (chunkTicks <= r.chunkLimit)
            {
                r.control += pending.control;
                r.oscillator += pending.oscillator;
                r.sweep += pending.sweep;
                r.coefficients += pending.coefficients;
                r.taps += pending.taps;
                r.loops += pending.loops;
                r.samples += static_cast<std::uint64_t> (samples);
                if (fullChunk)
                    r.fewestChunkTicks = std::min (r.fewestChunkTicks, chunkTicks);
            }
            else if (samples > 0)
                ++r.droppedChunks;
            if (blockEnds && pending.setup + pending.store <= r.chunkLimit)
            {
                r.setup += pending.setup;
                r.store += pending.store;
                ++r.blocks;
            }
            const auto setup = pending.setup;
            pending = {};
            pending.setup = setup;
        }
    };
    stamp (nullptr);

    using fast::Double2;
    using fast::Double4;
    using fast::Float4;
    using fast::Float8;
    using fast::Int4;
    using fast::splat;

    // The cascade runs the first n stages (every count audible now or faded
    // from); only their memories come into locals and go back at the end.
    // The others keep what they hold (clearChannel clears all twelve). In
    // the copies for one count heard alone (fixedStages, below) n is a
    // constant, so that the cascade unrolls whole.
    constexpr bool oneCount = fixedStages > 0;
    const int n = oneCount ? fixedStages : stagesRunning();
    // In the copies for one count each stage's last input is the last output
    // of the stage before (the dispatch below makes sure of it): only stage
    // 0's is kept, which leaves the cascade fewer values to hold.
    Float4 lastIn[maxStages], lastOut[maxStages];
    auto inputMemory = [&] (int j) noexcept { return oneCount && j > 0 ? lastOut[j - 1] : lastIn[j]; };
    for (int j = 0; j < n; ++j)
    {
        if (! oneCount || j == 0)
            lastIn[j] = Float4 { stageState[0][j].lastIn, stageState[1][j].lastIn, 0.0f, 0.0f };
        lastOut[j] = Float4 { stageState[0][j].lastOut, stageState[1][j].lastOut, 0.0f, 0.0f };
    }
    auto load4 = [] (const void* lanes) noexcept
    {
        Float4 v;
        std::memcpy (&v, lanes, sizeof v);
        return v;
    };
    Float4 detunePairs[maxStages / 2];
    for (int k = 0; k < maxStages / 2; ++k)
        detunePairs[k] = load4 (detunePairLanes[k]);
    const Float4 detuneExtremes = load4 (detuneExtremeLanes);
    Float8 detuneQuads[maxStages / 4]; // stages 4q .. 4q + 3 of both channels
    for (int q = 0; q < maxStages / 4; ++q)
        detuneQuads[q] = __builtin_shufflevector (detunePairs[2 * q], detunePairs[2 * q + 1], 0, 1, 2, 3, 4, 5, 6, 7);

    // Phaser feedback of both channels, then flange feedback of both.
    Float4 fed { phaserFeedback[0], phaserFeedback[1], flangeFeedback[0], flangeFeedback[1] };
    Float4 dcIn { dcLastIn[0], dcLastIn[1], 0.0f, 0.0f };
    Float4 dcOut { dcLastOut[0], dcLastOut[1], 0.0f, 0.0f };

    float* const lines[2] = { delayLines[0].buffer.data(), delayLines[1].buffer.data() };
    // The taps of a line being recovered read as silence: lanes ref 0, mod 0,
    // ref 1, mod 1 of the tap vector.
    Int4 liveTaps { lineRecovering (0) ? 0 : -1, lineRecovering (0) ? 0 : -1,
                    lineRecovering (1) ? 0 : -1, lineRecovering (1) ? 0 : -1 };
    const int mask = delayLines[0].mask;   // both lines have one length
    int writePos = delayLines[0].writePos; // and are written in step

    constexpr float quarterPi = pi * 0.25f;
    const Float8 floorQuad = fast::splat8 (10.0f), ceilingQuad = fast::splat8 (block.maxBreak);
    constexpr float lowArgument = 1.0f / 128.0f; // pi f / fs: 119 Hz at 48 kHz

    // Whether any break frequency of this block can come near that low: the
    // smoothers move only between their present values and their targets,
    // and |L| <= 1. Worked out in double precision with a 1 % margin for the
    // per-sample path's rounding; when it says no, no sample needs the check.
    const float lowKey[7] = { smoothManualLog2.current, smoothManualLog2.target, smoothDepth.current, smoothDepth.target,
                              smoothWarmth.current, smoothWarmth.target, block.fs };
    if (! std::equal (lowKey, lowKey + 7, lowBound.key))
    {
        std::copy (lowKey, lowKey + 7, lowBound.key);
        const double lowestManual = std::exp2 (static_cast<double> (std::min (smoothManualLog2.current, smoothManualLog2.target)));
        const double deepest = std::max (std::abs (static_cast<double> (smoothDepth.current)),
                                         std::abs (static_cast<double> (smoothDepth.target)));
        double lowestDetune = 1.0;
        for (const float w : { smoothWarmth.current, smoothWarmth.target })
            for (int lane = 0; lane < 4; ++lane)
                lowestDetune = std::min (lowestDetune, static_cast<double> (detuneExtremes[lane]) * w + 1.0);
        const double lowest = lowestManual * std::exp2 (-2.5 * deepest) * lowestDetune;
        lowBound.mayGoLow = ! (lowest * static_cast<double> (pi) / static_cast<double> (block.fs) > 1.01 * lowArgument);
    }
    const bool mayGoLow = lowBound.mayGoLow;
    Smoother* moving[numSmoothers];
    const int numMoving = movingSmoothers (moving);
    const int tapCurrent = currentStages - 1, tapPrevious = previousStages - 1;
    // A fade that began inside another one fades from the taps of the blend
    // audible then, in the order of the counts.
    struct WeightedTap
    {
        int tap;
        float weight;
    };
    WeightedTap fadeFrom[numCounts];
    int fadeFromTaps = 0;
    if (! oneCount && fadeFromBlend)
        for (int k = 0; k < numCounts; ++k)
            if (fadeFromWeights[k] != 0.0f)
                fadeFrom[fadeFromTaps++] = { counts[k] - 1, fadeFromWeights[k] };
    const float dcPole = dcCoefficient;
    const BlockConstants k = block;
    const bool pureSine = smoothShape.landed() && smoothShape.current == 0.0f;
    const bool pureTriangle = smoothShape.landed() && smoothShape.current == 1.0f;

    // Per-sample values of a chunk: the control values (controlFrames, which
    // outlive the block) and, on the stack, about 7 KB of the rest. Pairs
    // are [sample][channel]; the arrays that the passes taking two or four
    // samples to a vector read hold spare samples past the chunk.
    constexpr int chunk = chunkLength;
    constexpr int spare = spareSamples;
    Frame* const frames = controlFrames.frames;
    float* const sweepAmount = controlFrames.sweepAmount;
    float* const shapeAmount = controlFrames.shapeAmount;
    float (*const depthPair)[2] = controlFrames.depthPair;
    float (*const manualPair)[2] = controlFrames.manualPair;
    float (*const warmthPair)[2] = controlFrames.warmthPair;
    float (*const biasPair)[2] = controlFrames.biasPair;
    float (*const offsetPair)[2] = controlFrames.offsetPair;
    alignas (32) double phases[chunk + 1][2];
    alignas (32) float lfo[chunk + spare][2];
    alignas (32) float input[chunk + spare][2];
    alignas (32) float fSweep[chunk + spare][2];
    alignas (32) float shapedIn[chunk + spare][2];

    // All-pass coefficients of every stage in use for sample i of the chunk,
    // stages 2j and 2j + 1 of both channels in coefficients[j]. Low break
    // frequencies put a near -1, where the all-pass is most sensitive to it
    // and tan (x - pi/4) has rounded x at pi/4's scale: there the coefficient
    // is (t - 1) / (t + 1) with t = tan x, which keeps x's own precision, as
    // the formula is written. Whether any stage of a sample is that low is
    // read from the two most detuned ones (the argument grows with the detune
    // factor, rounding included), so most samples skip the check.
    auto allPassCoefficients = [&] (int i, Float4* coefficients) noexcept
    {
        const float w = warmthPair[i][0];
        const Float4 fSweepPair { fSweep[i][0], fSweep[i][1], fSweep[i][0], fSweep[i][1] };
        const Float8 fSweepQuad = __builtin_shufflevector (fSweepPair, fSweepPair, 0, 1, 2, 3, 0, 1, 2, 3);
        auto argument = [&] (Float4 detune) noexcept
        {
            const Float4 f = (detune * w + 1.0f) * fSweepPair;
            return (fast::min (fast::max (f, splat (10.0f)), splat (k.maxBreak)) * pi) * k.invFs;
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
                std::memcpy (coefficients + j, &c, sizeof c);
            }
            if (j < n / 2)
                coefficients[j] = fast::tanQuarter (argument (detunePairs[j]) - quarterPi);
            return;
        }
        for (int j = 0; j < n / 2; ++j)
        {
            const Float4 x = argument (detunePairs[j]);
            const Int4 low = x < lowArgument;
            // tan x to well below a float's precision for x < 1/128.
            const Float4 t = x + (x * x * x) * ((x * x) * (2.0f / 15.0f) + (1.0f / 3.0f));
            coefficients[j] = fast::select (low, (t - 1.0f) / (t + 1.0f), fast::tanQuarter (x - quarterPi));
        }
    };

    // Where the four flange taps of samples i .. i + 3 fall, sample i + s
    // being written at writePos + s: integer parts (ref 0, mod 0, ref 1,
    // mod 1) and fractions, into index[s] and fraction[s]. Both channels of
    // four samples to an eight-lane vector, each lane worked out as one tap
    // of one sample alone would be.
    auto load8 = [] (const float (*pair)[2]) noexcept
    {
        Float8 v;
        std::memcpy (&v, pair, sizeof v);
        return v;
    };
    auto tapPositions = [&] (int i, Int4* index, Float4* fraction) noexcept
    {
        using fast::Int8;
        const Float8 d = load8 (lfo + i) * (load8 (depthPair + i) * k.excursion)
                         + fast::min (fast::splat8 (0.01f), 0.5f / load8 (manualPair + i)) * k.fs + k.refDelay;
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
    };

    // Sample i's control values, as the one-channel path reads them (i
    // for the single values, pi for the pairs, which have one more).
    auto storeControl = [&] (int i, int pi) noexcept
    {
        frames[i] = { smoothFeedback.current, smoothMix.current, smoothFlange.current, smoothGain.current,
                      control.fade, control.drive, control.bias, control.inverseDrive,
                      control.feedbackOffset, smoothPolarity.current };
        sweepAmount[i] = smoothSweep.current;
        shapeAmount[i] = smoothShape.current;
        i = pi;
        depthPair[i][0] = depthPair[i][1] = smoothDepth.current;
        manualPair[i][0] = manualPair[i][1] = control.manualHz;
        warmthPair[i][0] = warmthPair[i][1] = smoothWarmth.current;
        biasPair[i][0] = biasPair[i][1] = control.bias;
        offsetPair[i][0] = offsetPair[i][1] = control.inputOffset;
    };

    // With every smoother settled and no stage fade running, each sample's
    // control step would derive the same values again: derive them once
    // and store them for every sample of every chunk, where they stay for
    // the next settled blocks.
    const bool steady = numMoving == 0 && stageFade >= 1.0f && choiceGlidesLanded();
    if (! steady)
        controlFrames.holdSettledValues = false;
    else if (! controlFrames.holdSettledValues)
    {
        deriveControl();
        for (int i = 0; i < chunk + spare; ++i)
            storeControl (std::min (i, chunk - 1), i);
        controlFrames.holdSettledValues = true;
    }

    stamp (&PassTicks::setup);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int count = std::min (chunk, numSamples - start);
        float* const left = data[0] + start;
        float* const right = stereo ? data[1] + start : nullptr;

        // Smoothers, derived control values and the oscillator's phases.
        for (int i = 0; i < count; ++i)
        {
            if (! steady)
            {
                for (int m = 0; m < numMoving; ++m)
                    moving[m]->step();
                stepChoiceGlides();
                deriveControl();
                storeControl (i, i);
            }
            advanceOscillator (k.invFs);

            double p0 = lfoPhase;
            p0 -= fast::floor (p0);
            double p1 = p0;
            if (smoothSpread.current != 0.0f)
            {
                p1 = lfoPhase + static_cast<double> (smoothSpread.current) / 360.0;
                p1 -= fast::floor (p1);
            }
            phases[i][0] = p0;
            phases[i][1] = p1;

            const float x0 = left[i], x1 = stereo ? right[i] : 0.0f;
            input[i][0] = std::isfinite (x0) ? x0 : 0.0f;
            input[i][1] = std::isfinite (x1) ? x1 : 0.0f;
        }
        // The passes that take two or four samples to a vector read up to
        // three samples past the count: give them the last real one's
        // values, and never use what comes of them.
        // (Settled, the control values there already are the held ones.)
        for (int i = count; i < count + spare; ++i)
        {
            input[i][0] = input[i][1] = input[count - 1][0];
            if (! steady)
                for (auto* pair : { depthPair, manualPair, warmthPair, biasPair, offsetPair })
                    pair[i][0] = pair[i][1] = pair[count - 1][0];
        }
        phases[count][0] = phases[count - 1][0];
        phases[count][1] = phases[count - 1][1];

        stamp (&PassTicks::control);

        // The oscillator: both channels' sines in one double vector.
        // Sine and triangle blended by the waveform glide. Settled on one of
        // them, the blend is that waveform exactly ((1 - 0) s = s and
        // 0 + 1 t = t), so only that one is computed.
        if (pureSine)
        {
            // Two samples' phases of both channels to a vector.
            for (int i = 0; i < count; i += 2)
            {
                Double4 p;
                std::memcpy (&p, phases[i], sizeof p);
                const Float4 w = __builtin_convertvector (fast::sin2Pi (p), Float4);
                const Float4 amount { sweepAmount[i], sweepAmount[i], sweepAmount[i + 1], sweepAmount[i + 1] };
                const Float4 l = w * amount;
                std::memcpy (lfo + i, &l, sizeof l);
            }
        }
        else for (int i = 0; i < count; ++i)
        {
            auto sine = [&] { Double2 p; std::memcpy (&p, phases[i], sizeof p); return fast::sin2Pi (p); };
            auto triangle = [&] (int c)
            {
                const double q = (phases[i][c] + 0.25) - fast::floor (phases[i][c] + 0.25);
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
            lfo[i][0] = static_cast<float> (w0) * sweepAmount[i];
            lfo[i][1] = static_cast<float> (w1) * sweepAmount[i];
        }
        for (int i = count; i < count + spare; ++i)
            lfo[i][0] = lfo[i][1] = 0.0f;
        lastLfo = lfo[count - 1][0];

        stamp (&PassTicks::oscillator);

        // Sweep frequencies and input shaping, four samples to a vector.
        for (int i = 0; i < count; i += 4)
        {
            const Float8 l = load8 (lfo + i);
            const Float8 f = load8 (manualPair + i) * fast::exp2 ((2.5f * load8 (depthPair + i)) * l);
            std::memcpy (fSweep + i, &f, sizeof f);

            const Float8 x = load8 (input + i);
            const Float8 w = load8 (warmthPair + i);
            const Float8 warm = x + w * ((fast::tanh (inputDrive * (x + load8 (biasPair + i))) - load8 (offsetPair + i))
                                         * (1.0f / inputDrive) - x);
            const Float8 shaped = fast::select (w > 0.0f, warm, x);
            std::memcpy (shapedIn + i, &shaped, sizeof shaped);
        }

        stamp (&PassTicks::sweep);

        // The all-pass coefficients and the flange tap positions of every
        // sample, then the feedback loops, sample by sample.
        alignas (32) Float4 coefficients[chunk][maxStages / 2];
        alignas (16) Int4 tapIndices[chunk];
        alignas (16) Float4 tapFractions[chunk];
        for (int i = 0; i < count; ++i)
            allPassCoefficients (i, coefficients[i]);
        stamp (&PassTicks::coefficients);
        for (int i = 0; i < count; i += 4)
            tapPositions (i, tapIndices + i, tapFractions + i);
        stamp (&PassTicks::taps);
        for (int i = 0; i < count; ++i)
        {
            const Float4* const coefficientsNow = coefficients[i];
            const Int4 tapIndexNow = tapIndices[i];
            const Float4 tapFractionNow = tapFractions[i];

            const Frame& fr = frames[i];
            Float4 shaped {};
            std::memcpy (&shaped, shapedIn + i, sizeof (float) * 2);
            const Float4 saturated = (fast::tanh (fr.drive * (fed + fr.bias)) - fr.feedbackOffset) * fr.inverseDrive;
            const float fb = fr.feedback;
            const float mix = fr.mix;

            // Tape flange first, whose taps do not wait for the cascade: write
            // both lines, then the four taps (reference and modulated of each
            // channel) interpolated together.
            lines[0][writePos] = shaped[0] + std::abs (fb) * saturated[2];
            lines[1][writePos] = shaped[1] + std::abs (fb) * saturated[3];
            writePos = (writePos + 1) & mask;

            // Each tap's four points, from index - 1 on, lie side by side in
            // the line unless they wrap past its end: one load for the four,
            // then a transpose so that y0 .. y3 each hold one point of all
            // four taps.
            const Int4 index = tapIndexNow;
            Float4 y0, y1, y2, y3;
            {
                auto points = [mask] (const float* line, int at) noexcept
                {
                    const int first = (at - 1) & mask;
                    Float4 v;
                    if (first <= mask - 3) [[likely]]
                        std::memcpy (&v, line + first, sizeof v);
                    else
                        v = Float4 { line[first], line[(first + 1) & mask], line[(first + 2) & mask], line[(first + 3) & mask] };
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
            const Float4 t = tapFractionNow;
            const Float4 c1 = 0.5f * (y2 - y0);
            const Float4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const Float4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
            const Float4 taps = (Float4) ((Int4) (((c3 * t + c2) * t + c1) * t + y1) & liveTaps); // ref 0, mod 0, ref 1, mod 1
            const float sigma = fr.polarity;
            const Float4 references = __builtin_shufflevector (taps, taps, 0, 2, 0, 2);
            const Float4 modulated = __builtin_shufflevector (taps, taps, 1, 3, 1, 3);
            const Float4 flangeMix = (1.0f - mix) * references + sigma * mix * modulated;

            // Phaser, the cascade unrolled: first what does not wait for this
            // sample's input, then one multiply-add per stage from it.
            Float4 products[maxStages], sums[maxStages];
            {
                Float4 product = splat (1.0f), sum = splat (0.0f);
                for (int j = 0; j < n; j += 2)
                {
                    const Float4 a = coefficientsNow[j / 2];
                    const Float4 aEven = __builtin_shufflevector (a, a, 0, 1, 0, 1);
                    const Float4 aOdd = __builtin_shufflevector (a, a, 2, 3, 2, 3);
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
            // The last stage of a count; a constant index in the copies for
            // one count, so that the memories need not live on the stack.
            auto tapOutput = [&] (int tap) noexcept { return lastOut[oneCount ? fixedStages - 1 : tap]; };
            Float4 phaserOut;
            if (fadeFromTaps > 0 && fr.fade < 1.0f) [[unlikely]]
            {
                Float4 from = fadeFrom[0].weight * tapOutput (fadeFrom[0].tap);
                for (int m = 1; m < fadeFromTaps; ++m)
                    from = from + fadeFrom[m].weight * tapOutput (fadeFrom[m].tap);
                phaserOut = from + fr.fade * (tapOutput (tapCurrent) - from);
            }
            else
                phaserOut = phaserTap (tapOutput (tapCurrent), tapOutput (tapPrevious), fr.fade, oneCount || tapCurrent == tapPrevious);
            const Float4 phaserMix = (1.0f - mix) * shaped + mix * phaserOut;
            fed = __builtin_shufflevector (phaserOut, modulated, 0, 1, 4, 5);

            const Float4 s = phaserMix + fr.flange * (flangeMix - phaserMix);
            const Float4 y = (s - dcIn) + dcPole * dcOut;
            dcIn = s;
            dcOut = y;
            const Float4 out = y * fr.gain;
            left[i] = out[0];
            if constexpr (stereo)
                right[i] = out[1];

            // Absurd but finite input can still overflow somewhere in the
            // path; start the channel afresh rather than output non-finite
            // samples from now on.
            if (! (std::isfinite (out[0]) && std::isfinite (out[1]))) [[unlikely]]
            {
                for (int c = 0; c < 2; ++c)
                {
                    if (std::isfinite (out[c]))
                        continue;
                    clearChannel (c, writePos, numSamples - 1 - (start + i));
                    liveTaps = c == 0 ? Int4 { 0, 0, liveTaps[2], liveTaps[3] } : Int4 { liveTaps[0], liveTaps[1], 0, 0 };
                    // Lanes of channel c: c in the stage and DC vectors, c and
                    // 2 + c in the feedback vector.
                    const Int4 lane = c == 0 ? Int4 { -1, 0, -1, 0 } : Int4 { 0, -1, 0, -1 };
                    for (int j = 0; j < n; ++j)
                    {
                        lastIn[j] = fast::select (lane, splat (0.0f), lastIn[j]);
                        lastOut[j] = fast::select (lane, splat (0.0f), lastOut[j]);
                    }
                    fed = fast::select (lane, splat (0.0f), fed);
                    dcIn = fast::select (lane, splat (0.0f), dcIn);
                    dcOut = fast::select (lane, splat (0.0f), dcOut);
                    if (c == 0)
                        left[i] = 0.0f;
                    else if constexpr (stereo)
                        right[i] = 0.0f;
                }
            }
        }
        stamp (&PassTicks::loops);
        handOver (count, count == chunk, false);
    }

    for (int j = 0; j < n; ++j)
        for (int c = 0; c < 2; ++c)
        {
            stageState[c][j].lastIn = inputMemory (j)[c];
            stageState[c][j].lastOut = lastOut[j][c];
        }
    if (numSamples > 0)
        chainedStages = n;
    for (int c = 0; c < 2; ++c)
    {
        phaserFeedback[c] = fed[c];
        flangeFeedback[c] = fed[2 + c];
        dcLastIn[c] = dcIn[c];
        dcLastOut[c] = dcOut[c];
        delayLines[c].writePos = writePos;
    }
    stamp (&PassTicks::store);
    handOver (0, false, true);
}

// Which copy of the body runs a block: with one count heard and running
// alone and its stages chained, the copy for that count; else the one that
// reads the counts as it goes. One count is heard alone when no fade runs
// (a fade ended, or nothing to fade from); it runs alone when no larger
// count is still kept running, as after a fade to it from a smaller one.
template <bool stereo, bool timed>
[[gnu::always_inline]] inline void Engine::runForStages (float* const* data, int numSamples) noexcept
{
    const bool heardAlone = stageFade >= 1.0f || (currentStages == previousStages && ! fadeFromBlend);
    const bool oneCount = heardAlone && stagesRunning() == currentStages && chainedStages >= currentStages;
    switch (oneCount ? currentStages : 0)
    {
        case 4:  return runBody<stereo, timed, 4> (data, numSamples);
        case 6:  return runBody<stereo, timed, 6> (data, numSamples);
        case 8:  return runBody<stereo, timed, 8> (data, numSamples);
        case 12: return runBody<stereo, timed, 12> (data, numSamples);
        default: return runBody<stereo, timed, 0> (data, numSamples);
    }
}

void Engine::runBaseline (float* const* data, int numSamples, bool stereo, bool timed) noexcept
{
    if (stereo && timed)
        runForStages<true, true> (data, numSamples);
    else if (stereo)
        runForStages<true, false> (data, numSamples);
    else
        runForStages<false, false> (data, numSamples);
}

#if HCY_WIDE_INSTRUCTIONS
// The same body compiled for AVX2: three-operand instructions and more
// registers, no fused multiply-add (-ffp-contract=off holds for it too), so
// the same samples.
__attribute__ ((target ("avx2"))) void Engine::runWide (float* const* data, int numSamples, bool stereo, bool timed) noexcept
{
    if (stereo && timed)
        runForStages<true, true> (data, numSamples);
    else if (stereo)
        runForStages<true, false> (data, numSamples);
    else
        runForStages<false, false> (data, numSamples);
}
#else
void Engine::runWide (float* const* data, int numSamples, bool stereo, bool timed) noexcept
{
    runBaseline (data, numSamples, stereo, timed);
}
#endif

} // namespace hcy
