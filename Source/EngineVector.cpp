#include "Engine.h"

#include "FastMaths.h"
#include "FastMathsVector.h"

#include <algorithm>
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
inline fast::Float4 phaserTap (fast::Float4 tapCurrent, fast::Float4 tapPrevious, float fade, bool sameTap) noexcept
{
    return sameTap ? tapCurrent : tapPrevious + fade * (tapCurrent - tapPrevious);
}
} // namespace

// The signal path: both channels side by side in the lanes of four-float
// vectors. With one channel the second lane runs on silence and is never
// written out; the lanes do not mix, so channel 0 comes out the same either way.
//
// The block goes in chunks of up to 32 samples. Only the last pass of a chunk
// holds the feedback loops. The passes before it (control values, the
// oscillator, input shaping, all-pass coefficients, tap positions) depend on
// nothing the loops produce; as short loops of their own the processor
// overlaps their samples instead of waiting, sample after sample, for a sine,
// an exponential and the tangents before each cascade can start.
//
// Every memory the next sample needs (all-pass states, both feedback values,
// the DC blocker, the write position) lives in locals for the block and goes
// back to the members at its end.
template <bool stereo>
[[gnu::always_inline]] inline void Engine::runBody (float* const* data, int numSamples) noexcept
{
    using fast::Double2;
    using fast::Float4;
    using fast::Int4;
    using fast::splat;

    Float4 lastIn[maxStages], lastOut[maxStages];
    for (int j = 0; j < maxStages; ++j)
    {
        lastIn[j] = Float4 { stageState[0][j].lastIn, stageState[1][j].lastIn, 0.0f, 0.0f };
        lastOut[j] = Float4 { stageState[0][j].lastOut, stageState[1][j].lastOut, 0.0f, 0.0f };
    }
    Float4 detunePairs[maxStages / 2];
    for (int k = 0; k < maxStages / 2; ++k)
        detunePairs[k] = Float4 { tolerance[0][2 * k], tolerance[1][2 * k], tolerance[0][2 * k + 1], tolerance[1][2 * k + 1] };
    // Each channel's smallest and largest detune: lanes min 0, min 1, max 0, max 1.
    Float4 detuneExtremes { tolerance[0][0], tolerance[1][0], tolerance[0][0], tolerance[1][0] };
    for (int j = 1; j < maxStages; ++j)
        for (int c = 0; c < 2; ++c)
        {
            detuneExtremes[c] = std::min (detuneExtremes[c], tolerance[c][j]);
            detuneExtremes[2 + c] = std::max (detuneExtremes[2 + c], tolerance[c][j]);
        }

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
    constexpr float lowArgument = 1.0f / 128.0f; // pi f / fs: 119 Hz at 48 kHz

    // Whether any break frequency of this block can come near that low: the
    // smoothers move only between their present values and their targets,
    // and |L| <= 1. Worked out in double precision with a 1 % margin for the
    // per-sample path's rounding; when it says no, no sample needs the check.
    const bool mayGoLow = [&]
    {
        const double lowestManual = std::exp2 (static_cast<double> (std::min (smoothManualLog2.current, smoothManualLog2.target)));
        const double deepest = std::max (std::abs (static_cast<double> (smoothDepth.current)),
                                         std::abs (static_cast<double> (smoothDepth.target)));
        double lowestDetune = 1.0;
        for (const float w : { smoothWarmth.current, smoothWarmth.target })
            for (int lane = 0; lane < 4; ++lane)
                lowestDetune = std::min (lowestDetune, static_cast<double> (detuneExtremes[lane]) * w + 1.0);
        const double lowest = lowestManual * std::exp2 (-2.5 * deepest) * lowestDetune;
        return ! (lowest * static_cast<double> (pi) / static_cast<double> (block.fs) > 1.01 * lowArgument);
    }();
    Smoother* moving[numSmoothers];
    const int numMoving = movingSmoothers (moving);
    const int n = stagesRunning();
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
    if (fadeFromBlend)
        for (int k = 0; k < numCounts; ++k)
            if (fadeFromWeights[k] != 0.0f)
                fadeFrom[fadeFromTaps++] = { counts[k] - 1, fadeFromWeights[k] };
    const float dcPole = dcCoefficient;
    const BlockConstants k = block;
    const bool pureSine = smoothShape.landed() && smoothShape.current == 0.0f;
    const bool pureTriangle = smoothShape.landed() && smoothShape.current == 1.0f;

    // Per-sample values of a chunk, about 9 KB of stack in all. Pairs are
    // [sample][channel]; the arrays that the two-sample passes read hold one
    // spare sample.
    constexpr int chunk = 32;
    struct Frame
    {
        float feedback, mix, flange, gain, fade, drive, bias, inverseDrive, feedbackOffset, polarity;
    };
    Frame frames[chunk];
    alignas (16) double phases[chunk][2];
    float sweepAmount[chunk], shapeAmount[chunk];
    alignas (16) float lfo[chunk + 1][2];
    alignas (16) float depthPair[chunk + 1][2], manualPair[chunk + 1][2];
    alignas (16) float warmthPair[chunk + 1][2], biasPair[chunk + 1][2], offsetPair[chunk + 1][2];
    alignas (16) float input[chunk + 1][2];
    alignas (16) float fSweep[chunk + 1][2];
    alignas (16) float shapedIn[chunk + 1][2];
    Float4 coefficients[chunk][maxStages / 2]; // stages 2j and 2j + 1 of both channels
    Int4 tapIndex[chunk];                      // ref 0, mod 0, ref 1, mod 1
    Float4 tapFraction[chunk];

    auto load4 = [] (const float (*pair)[2]) noexcept
    {
        Float4 v;
        std::memcpy (&v, pair, sizeof v);
        return v;
    };

    // Sample i's control values, as the one-channel path reads them.
    auto storeControl = [&] (int i) noexcept
    {
        frames[i] = { smoothFeedback.current, smoothMix.current, smoothFlange.current, smoothGain.current,
                      control.fade, control.drive, control.bias, control.inverseDrive,
                      control.feedbackOffset, smoothPolarity.current };
        sweepAmount[i] = smoothSweep.current;
        shapeAmount[i] = smoothShape.current;
        depthPair[i][0] = depthPair[i][1] = smoothDepth.current;
        manualPair[i][0] = manualPair[i][1] = control.manualHz;
        warmthPair[i][0] = warmthPair[i][1] = smoothWarmth.current;
        biasPair[i][0] = biasPair[i][1] = control.bias;
        offsetPair[i][0] = offsetPair[i][1] = control.inputOffset;
    };

    // With every smoother settled and no stage fade running, each sample's
    // control step would derive the same values again: derive them once
    // and store them for every sample of every chunk.
    const bool steady = numMoving == 0 && stageFade >= 1.0f && choiceGlidesLanded();
    if (steady)
    {
        deriveControl();
        for (int i = 0; i < chunk; ++i)
            storeControl (i);
    }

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
                storeControl (i);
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
        // The two-sample passes read one sample past an odd count: give it
        // the last real one's values, and never use what comes of it.
        for (auto* pair : { depthPair, manualPair, warmthPair, biasPair, offsetPair, input })
            pair[count][0] = pair[count][1] = pair[count - 1][0];

        // The oscillator: both channels' sines in one double vector.
        // Sine and triangle blended by the waveform glide. Settled on one of
        // them, the blend is that waveform exactly ((1 - 0) s = s and
        // 0 + 1 t = t), so only that one is computed.
        for (int i = 0; i < count; ++i)
        {
            auto sine = [&] { Double2 p; std::memcpy (&p, phases[i], sizeof p); return fast::sin2Pi (p); };
            auto triangle = [&] (int c)
            {
                const double q = (phases[i][c] + 0.25) - fast::floor (phases[i][c] + 0.25);
                return 1.0 - 4.0 * std::abs (q - 0.5);
            };
            double w0, w1;
            if (pureSine)
            {
                const Double2 v = sine();
                w0 = v[0];
                w1 = v[1];
            }
            else if (pureTriangle)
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
        lfo[count][0] = lfo[count][1] = 0.0f;
        lastLfo = lfo[count - 1][0];

        // Sweep frequencies and input shaping, two samples to a vector.
        for (int i = 0; i < count; i += 2)
        {
            const Float4 l = load4 (lfo + i);
            const Float4 f = load4 (manualPair + i) * fast::exp2 ((2.5f * load4 (depthPair + i)) * l);
            std::memcpy (fSweep + i, &f, sizeof f);

            const Float4 x = load4 (input + i);
            const Float4 w = load4 (warmthPair + i);
            const Float4 warm = x + w * ((fast::tanh (inputDrive * (x + load4 (biasPair + i))) - load4 (offsetPair + i))
                                         * (1.0f / inputDrive) - x);
            const Float4 shaped = fast::select (w > 0.0f, warm, x);
            std::memcpy (shapedIn + i, &shaped, sizeof shaped);
        }

        // All-pass coefficients of every stage in use. Low break frequencies
        // put a near -1, where the all-pass is most sensitive to it and
        // tan (x - pi/4) has rounded x at pi/4's scale: there the coefficient
        // is (t - 1) / (t + 1) with t = tan x, which keeps x's own precision,
        // as the formula is written. Whether any stage of a sample is that low
        // is read from the two most detuned ones (the argument grows with the
        // detune factor, rounding included), so most samples skip the check.
        for (int i = 0; i < count; ++i)
        {
            const float w = warmthPair[i][0];
            const Float4 fSweepPair { fSweep[i][0], fSweep[i][1], fSweep[i][0], fSweep[i][1] };
            auto argument = [&] (Float4 detune) noexcept
            {
                const Float4 f = (detune * w + 1.0f) * fSweepPair;
                return (fast::min (fast::max (f, splat (10.0f)), splat (k.maxBreak)) * pi) * k.invFs;
            };
            if (! mayGoLow || ! fast::any (argument (detuneExtremes) < lowArgument))
            {
                for (int j = 0; j < n / 2; ++j)
                    coefficients[i][j] = fast::tanQuarter (argument (detunePairs[j]) - quarterPi);
                continue;
            }
            for (int j = 0; j < n / 2; ++j)
            {
                const Float4 x = argument (detunePairs[j]);
                const Int4 low = x < lowArgument;
                // tan x to well below a float's precision for x < 1/128.
                const Float4 t = x + (x * x * x) * ((x * x) * (2.0f / 15.0f) + (1.0f / 3.0f));
                coefficients[i][j] = fast::select (low, (t - 1.0f) / (t + 1.0f), fast::tanQuarter (x - quarterPi));
            }
        }

        // Where the four flange taps fall once each sample is written.
        for (int i = 0; i < count; ++i)
        {
            const float baseDelay = std::min (0.01f, 0.5f / manualPair[i][0]) * k.fs;
            const float excursion = depthPair[i][0] * k.excursion;
            const float now = static_cast<float> (((writePos + i + 1) & mask) - 1);
            float positions[4];
            for (int c = 0; c < 2; ++c)
            {
                float d = lfo[i][c] * excursion + baseDelay + k.refDelay;
                d = d < 1.0f ? 1.0f : std::min (d, k.maxDelay);
                positions[2 * c] = now - k.refDelay;
                positions[2 * c + 1] = now - d;
            }
            const Float4 pos { positions[0], positions[1], positions[2], positions[3] };
            const Int4 truncated = __builtin_convertvector (pos, Int4);
            Float4 whole = __builtin_convertvector (truncated, Float4);
            whole = fast::select (whole > pos, whole - 1.0f, whole);       // floor, exactly
            tapIndex[i] = __builtin_convertvector (whole, Int4);
            tapFraction[i] = pos - whole;
        }

        // The feedback loops, sample by sample.
        for (int i = 0; i < count; ++i)
        {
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

            const Int4 index = tapIndex[i];
            Float4 y0, y1, y2, y3;
            {
                const float* b0 = lines[0];
                const float* b1 = lines[1];
                const int r0 = index[0], m0 = index[1], r1 = index[2], m1 = index[3];
                y0 = Float4 { b0[(r0 - 1) & mask], b0[(m0 - 1) & mask], b1[(r1 - 1) & mask], b1[(m1 - 1) & mask] };
                y1 = Float4 { b0[r0 & mask], b0[m0 & mask], b1[r1 & mask], b1[m1 & mask] };
                y2 = Float4 { b0[(r0 + 1) & mask], b0[(m0 + 1) & mask], b1[(r1 + 1) & mask], b1[(m1 + 1) & mask] };
                y3 = Float4 { b0[(r0 + 2) & mask], b0[(m0 + 2) & mask], b1[(r1 + 2) & mask], b1[(m1 + 2) & mask] };
            }
            const Float4 t = tapFraction[i];
            const Float4 c1 = 0.5f * (y2 - y0);
            const Float4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const Float4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
            const Float4 taps = (Float4) ((Int4) (((c3 * t + c2) * t + c1) * t + y1) & liveTaps); // ref 0, mod 0, ref 1, mod 1
            const float sigma = fr.polarity;
            const Float4 references = __builtin_shufflevector (taps, taps, 0, 2, 0, 2);
            const Float4 modulated = __builtin_shufflevector (taps, taps, 1, 3, 1, 3);
            const Float4 flangeMix = (1.0f - mix) * references + sigma * mix * modulated;

            // Phaser, in the unrolled form of FastLibrary::cascade: first what
            // does not wait for this sample's input, then one multiply-add
            // per stage from it.
            Float4 products[maxStages], sums[maxStages];
            {
                Float4 product = splat (1.0f), sum = splat (0.0f);
                for (int j = 0; j < n; j += 2)
                {
                    const Float4 a = coefficients[i][j / 2];
                    const Float4 aEven = __builtin_shufflevector (a, a, 0, 1, 0, 1);
                    const Float4 aOdd = __builtin_shufflevector (a, a, 2, 3, 2, 3);
                    product = product * aEven;
                    sum = aEven * sum + (lastIn[j] - aEven * lastOut[j]);
                    products[j] = product;
                    sums[j] = sum;
                    product = product * aOdd;
                    sum = aOdd * sum + (lastIn[j + 1] - aOdd * lastOut[j + 1]);
                    products[j + 1] = product;
                    sums[j + 1] = sum;
                }
            }
            const Float4 u = shaped + fb * saturated;
            Float4 in = u;
            for (int j = 0; j < n; ++j)
            {
                const Float4 y = products[j] * u + sums[j];
                lastIn[j] = in;
                lastOut[j] = y;
                in = y;
            }
            Float4 phaserOut;
            if (fadeFromTaps > 0 && fr.fade < 1.0f) [[unlikely]]
            {
                Float4 from = fadeFrom[0].weight * lastOut[fadeFrom[0].tap];
                for (int m = 1; m < fadeFromTaps; ++m)
                    from = from + fadeFrom[m].weight * lastOut[fadeFrom[m].tap];
                phaserOut = from + fr.fade * (lastOut[tapCurrent] - from);
            }
            else
                phaserOut = phaserTap (lastOut[tapCurrent], lastOut[tapPrevious], fr.fade, tapCurrent == tapPrevious);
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
                    for (int j = 0; j < maxStages; ++j)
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
    }

    for (int j = 0; j < maxStages; ++j)
        for (int c = 0; c < 2; ++c)
        {
            stageState[c][j].lastIn = lastIn[j][c];
            stageState[c][j].lastOut = lastOut[j][c];
        }
    for (int c = 0; c < 2; ++c)
    {
        phaserFeedback[c] = fed[c];
        flangeFeedback[c] = fed[2 + c];
        dcLastIn[c] = dcIn[c];
        dcLastOut[c] = dcOut[c];
        delayLines[c].writePos = writePos;
    }
}

void Engine::runBaseline (float* const* data, int numSamples, bool stereo) noexcept
{
    if (stereo)
        runBody<true> (data, numSamples);
    else
        runBody<false> (data, numSamples);
}

#if HCY_WIDE_INSTRUCTIONS
// The same body compiled for AVX2: three-operand instructions and more
// registers, no fused multiply-add (-ffp-contract=off holds for it too), so
// the same samples.
__attribute__ ((target ("avx2"))) void Engine::runWide (float* const* data, int numSamples, bool stereo) noexcept
{
    if (stereo)
        runBody<true> (data, numSamples);
    else
        runBody<false> (data, numSamples);
}
#else
void Engine::runWide (float* const* data, int numSamples, bool stereo) noexcept
{
    runBaseline (data, numSamples, stereo);
}
#endif

} // namespace hcy
