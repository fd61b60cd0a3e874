#include "Engine.h"

#include "FastMaths.h"
#include "FastMathsVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// A second copy of the stereo path for AVX2 processors, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define HCY_WIDE_INSTRUCTIONS 1
#else
 #define HCY_WIDE_INSTRUCTIONS 0
#endif

namespace hcy
{

int stagesFromIndex (int index) noexcept
{
    static constexpr int counts[] = { 4, 6, 8, 12 };
    return counts[std::min (std::max (index, 0), 3)];
}

const std::array<Preset, 10> kPresets { {
    //  name                  rate   depth  manual   fb     spread mix   warmth out    stg typ swp shp
    { "Seventies Sweep",     0.55f, 0.8f,  700.0f,  0.45f,   0.0f, 0.5f, 0.35f,  0.0f, 1, 0, 0, 0 },
    { "Slow Swirl",          0.12f, 0.9f,  600.0f,  0.3f,   90.0f, 0.5f, 0.3f,   0.0f, 2, 0, 0, 0 },
    { "Jet",                 0.08f, 0.85f, 900.0f,  0.7f,    0.0f, 0.5f, 0.25f, -1.0f, 1, 1, 0, 1 },
    { "Tape Through-Zero",   0.15f, 0.7f,  1500.0f, -0.3f,   0.0f, 0.5f, 0.2f,   0.0f, 1, 1, 0, 1 },
    { "Organ Throb",         3.7f,  0.45f, 900.0f,  0.25f,   0.0f, 0.5f, 0.35f,  0.0f, 0, 0, 0, 0 },
    { "Keyboard Shimmer",    0.35f, 0.7f,  1100.0f, 0.55f,  30.0f, 0.5f, 0.3f,   0.0f, 1, 0, 0, 0 },
    { "Resonant Whistle",    0.25f, 0.85f, 800.0f,  -0.8f,   0.0f, 0.5f, 0.4f,  -2.0f, 3, 0, 0, 1 },
    { "Wide Stereo Drift",   0.2f,  0.75f, 650.0f,  0.35f, 180.0f, 0.5f, 0.3f,   0.0f, 2, 0, 0, 0 },
    { "Manual Notch",        0.5f,  0.0f,  1200.0f, 0.6f,    0.0f, 0.5f, 0.3f,   0.0f, 1, 0, 1, 0 },
    { "Subtle Motion",       0.4f,  0.5f,  800.0f,  0.15f,  45.0f, 0.3f, 0.25f,  0.0f, 0, 0, 0, 0 },
} };

const float Engine::tolerance[maxChannels][maxStages] = {
    { 0.0f,   -0.041f, 0.052f,  -0.018f, 0.033f,  -0.060f, 0.021f, 0.047f,  -0.029f, 0.011f,  -0.053f, 0.038f },
    { 0.024f, -0.012f, -0.049f, 0.058f,  -0.035f, 0.015f,  0.043f, -0.026f, 0.055f,  -0.044f, 0.007f,  -0.019f },
};

namespace
{
    constexpr float pi = 3.14159265358979323846f;
    constexpr float tenPi = 31.4159279f;     // 2 pi * 5 Hz, and 10 pi for the 10 Hz floor
    constexpr float inputDrive = 1.2f;

    [[gnu::always_inline]] inline float readCatmullRom (const Engine::DelayLine& line, float pos) noexcept
    {
        const float fl = fast::floor (pos); // exact: the same value as std::floor
        const int i = static_cast<int> (fl);
        const float t = pos - fl;
        const float* b = line.buffer.data();
        const int m = line.mask;
        const float y0 = b[(i - 1) & m];
        const float y1 = b[i & m];
        const float y2 = b[(i + 1) & m];
        const float y3 = b[(i + 2) & m];
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * t + c2) * t + c1) * t + y1;
    }
}

void Engine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const float fs = static_cast<float> (sampleRate);

    const float c25 = 1.0f - std::exp (-1.0f / ((25.0f * fs) * 0.001f));
    const float c60 = 1.0f - std::exp (-1.0f / ((fs * 60.0f) * 0.001f));
    for (auto* s : { &smoothDepth, &smoothManualLog2, &smoothFeedback, &smoothSpread, &smoothMix,
                     &smoothWarmth, &smoothGain, &smoothSweep, &smoothFlange, &smoothPolarity, &smoothShape })
        s->coefficient = c25;
    smoothRate.coefficient = c60;

    // 40 ms of memory plus the interpolator's reach, rounded up to a power of two.
    const double required = std::ceil (sampleRate * 0.04) + 4.0;
    int length = 1;
    while (static_cast<double> (length) < required)
        length *= 2;

    for (auto& line : delayLines)
    {
        line.buffer.assign (static_cast<size_t> (length), 0.0f);
        line.mask = length - 1;
        line.writePos = 0;
    }

#if HCY_WIDE_INSTRUCTIONS
    processorHasWideInstructions = __builtin_cpu_supports ("avx2") != 0;
#endif
    dcCoefficient = 1.0f - tenPi / fs;
    stageFadeStep = 1.0f / (fs * 0.03f);
    updateBlockConstants();
    reset();
}

void Engine::reset() noexcept
{
    primed = false;
    for (auto& channel : stageState)
        for (auto& stage : channel)
            stage = {};

    for (auto& line : delayLines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
    }

    for (int c = 0; c < maxChannels; ++c)
    {
        phaserFeedback[c] = 0.0f;
        flangeFeedback[c] = 0.0f;
        dcLastIn[c] = 0.0f;
        dcLastOut[c] = 0.0f;
        lineRecovery[c] = {};
    }
    lfoPhase = 0.0;
}

void Engine::setSettings (const Settings& incoming) noexcept
{
    // A non-finite value (a host's or a patch's NaN or infinity) changes
    // nothing: the field keeps its last finite value. Once in a smoother it
    // would stay there and silence the output until the next prepare.
    auto finiteOr = [] (float value, float last) noexcept { return std::isfinite (value) ? value : last; };
    Settings s = incoming;
    s.rate = finiteOr (incoming.rate, settings.rate);
    s.depth = finiteOr (incoming.depth, settings.depth);
    s.manual = finiteOr (incoming.manual, settings.manual);
    s.feedback = finiteOr (incoming.feedback, settings.feedback);
    s.spread = finiteOr (incoming.spread, settings.spread);
    s.mix = finiteOr (incoming.mix, settings.mix);
    s.warmth = finiteOr (incoming.warmth, settings.warmth);
    s.output = finiteOr (incoming.output, settings.output);
    settings = s;

    const float manualLog2 = s.manual < 20.0f ? std::log2 (20.0f)
                                              : std::log2 (std::min (s.manual, 20000.0f));
    const float sweepTarget = s.sweep == 0 ? 1.0f : 0.0f;
    const float gainTarget = std::pow (10.0f, s.output / 20.0f);
    const float flangeTarget = s.type == 1 ? 1.0f : 0.0f;
    const float polarityTarget = s.feedback < 0.0f ? -1.0f : 1.0f;
    const float shapeTarget = s.shape == 1 ? 1.0f : 0.0f;
    const int n = stagesFromIndex (s.stages);

    const std::pair<Smoother*, float> targets[] = {
        { &smoothRate, s.rate },         { &smoothDepth, s.depth },   { &smoothManualLog2, manualLog2 },
        { &smoothFeedback, s.feedback }, { &smoothSpread, s.spread }, { &smoothMix, s.mix },
        { &smoothWarmth, s.warmth },     { &smoothGain, gainTarget }, { &smoothSweep, sweepTarget },
        { &smoothFlange, flangeTarget }, { &smoothPolarity, polarityTarget }, { &smoothShape, shapeTarget },
    };

    if (! primed)
    {
        for (auto& [smoother, value] : targets)
            smoother->snap (value);
        currentStages = previousStages = n;
        stageFade = 1.0f;
        primed = true;
    }

    for (auto& [smoother, value] : targets)
        smoother->target = value;

    if (n != currentStages)
    {
        // A change inside a running fade keeps fading from the count that was
        // already being faded out.
        if (stageFade >= 1.0f)
            previousStages = currentStages;
        currentStages = n;
        stageFade = 0.0f;
    }
}

void Engine::updateBlockConstants() noexcept
{
    const float fs = static_cast<float> (sampleRate);
    block.fs = fs;
    block.invFs = 1.0f / fs;
    block.refDelay = 0.004f * fs;
    block.excursion = 0.003f * fs;
    block.maxBreak = 0.45f * fs;
    block.maxDelay = 0.038f * fs;
}

void Engine::controlStep() noexcept
{
    stepSmoothers();
    deriveControl();
}

int Engine::movingSmoothers (Smoother** moving) noexcept
{
    // A smoother whose next step would not move it has reached its fixed
    // point (its target, or a float a hair from it) and stays there while the
    // target holds, which it does for a whole block: only the others need
    // stepping.
    int count = 0;
    for (auto* s : { &smoothRate, &smoothDepth, &smoothManualLog2, &smoothFeedback, &smoothSpread,
                     &smoothMix, &smoothWarmth, &smoothGain, &smoothSweep, &smoothFlange })
        if (! (s->current + (s->target - s->current) * s->coefficient == s->current))
            moving[count++] = s;
    return count;
}

void Engine::stepSmoothers() noexcept
{
    smoothRate.step();
    smoothDepth.step();
    smoothManualLog2.step();
    smoothFeedback.step();
    smoothSpread.step();
    smoothMix.step();
    smoothWarmth.step();
    smoothGain.step();
    smoothSweep.step();
    smoothFlange.step();
    stepChoiceGlides();
}

void Engine::deriveControl() noexcept
{
    if (! (smoothManualLog2.current == control.manualLog2Key))
    {
        control.manualLog2Key = smoothManualLog2.current;
        control.manualHz = std::exp2 (smoothManualLog2.current);
    }

    control.fade = 1.0f;
    if (stageFade < 1.0f)
    {
        stageFade = std::min (stageFade + stageFadeStep, 1.0f);
        control.fade = stageFade;
    }

    const float w = smoothWarmth.current;
    if (! (w == control.warmthKey) || control.offsetsFromLibrary != useLibraryMaths)
    {
        control.warmthKey = w;
        control.offsetsFromLibrary = useLibraryMaths;
        control.bias = 0.08f * w;
        control.drive = 2.0f * w + 1.0f;
        control.inverseDrive = 1.0f / control.drive;
        auto offset = [this] (float x) { return useLibraryMaths ? std::tanh (x) : fast::tanh (x); };
        control.inputOffset = offset (inputDrive * control.bias);
        control.feedbackOffset = offset (control.drive * control.bias);
    }
}

void Engine::advanceOscillator (float invFs) noexcept
{
    lfoPhase += static_cast<double> (smoothRate.current * invFs);
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;
}

namespace
{
// pi f / fs with f held between the 10 Hz floor and the 0.45 fs ceiling.
// Written with max and min, which vectorise; below the floor the product is
// (10 pi) * (1 / fs) with 10 pi rounded to single precision, 31.4159279.
static_assert (10.0f * pi == tenPi);

inline float breakArgument (float f, float invFs, float maxBreak) noexcept
{
    return (std::min (std::max (f, 10.0f), maxBreak) * pi) * invFs;
}

// The plain path: every formula with the C library, in its written form.
struct LibraryMaths
{
    static float coefficient (float f, float invFs, float maxBreak) noexcept
    {
        const float t = std::tan (breakArgument (f, invFs, maxBreak));
        return (t - 1.0f) / (t + 1.0f);
    }
    static float tanh (float x) noexcept { return std::tanh (x); }
    static float exp2 (float x) noexcept { return std::exp2 (x); }
    static float divide (float x, float d, float) noexcept { return x / d; }
    static double sin2Pi (double p) noexcept { return std::sin (2.0 * juce::MathConstants<double>::pi * p); }
    // Stages 0 .. n - 1 in order, each taking the output of the one before.
    static void cascade (const float* a, float u, Engine::StageState* stages, int n) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            const float y = a[j] * u + stages[j].lastIn - a[j] * stages[j].lastOut;
            stages[j].lastIn = u;
            stages[j].lastOut = y;
            u = y;
        }
    }
};

// The default path: branch-free approximations that vectorise.
struct FastLibrary
{
    static float coefficient (float f, float invFs, float maxBreak) noexcept
    {
        // (t - 1) / (t + 1) with t = tan x equals tan (x - pi/4), and the
        // clamps keep x - pi/4 inside (-pi/4, pi/5]: one short polynomial.
        constexpr float quarterPi = pi * 0.25f;
        return fast::tanQuarter (breakArgument (f, invFs, maxBreak) - quarterPi);
    }
    static float tanh (float x) noexcept { return fast::tanh (x); }
    static float exp2 (float x) noexcept { return fast::exp2 (x); }
    // Multiplies by the divisor's inverse, formed once where the divisor changes.
    static float divide (float x, float, float inverse) noexcept { return x * inverse; }
    static double sin2Pi (double p) noexcept { return fast::sin2Pi (p); }
    // The same cascade unrolled: stage j's output is y_j = P_j u + S_j, with
    // P_j the product of the coefficients up to j and S_j what the stages'
    // memories contribute. Neither depends on this sample's input u, so the
    // feedback loop waits for one multiply-add instead of one per stage.
    static void cascade (const float* a, float u, Engine::StageState* stages, int n) noexcept
    {
        float products[Engine::maxStages], sums[Engine::maxStages];
        float product = 1.0f, sum = 0.0f;
        for (int j = 0; j < n; ++j)
        {
            product = product * a[j];
            sum = a[j] * sum + (stages[j].lastIn - a[j] * stages[j].lastOut);
            products[j] = product;
            sums[j] = sum;
        }
        float in = u;
        for (int j = 0; j < n; ++j)
        {
            const float y = products[j] * u + sums[j];
            stages[j].lastIn = in;
            stages[j].lastOut = y;
            in = y;
        }
    }
};
// The phaser output during and after a stage-count fade. With one tap for
// both counts the blend is that tap (x + fade * 0 = x for every finite x), so
// the fast paths skip it.
template <typename T>
inline T phaserTap (T tapCurrent, T tapPrevious, float fade, bool sameTap) noexcept
{
    return sameTap ? tapCurrent : tapPrevious + fade * (tapCurrent - tapPrevious);
}
} // namespace

template <class Maths>
[[gnu::always_inline]] inline float Engine::sweepOscillator (int channel) noexcept
{
    double p = lfoPhase;
    if (channel == 1)
        p += static_cast<double> (smoothSpread.current) / 360.0;
    p -= fast::floor (p);

    // Sine and triangle blended by the waveform glide; at 0 or 1 the blend
    // is the one waveform exactly, and only that one is computed.
    const double shape = static_cast<double> (smoothShape.current);
    double w = 0.0;
    if (shape < 1.0)
        w = (1.0 - shape) * Maths::sin2Pi (p);
    if (shape > 0.0)
    {
        const double q = (p + 0.25) - fast::floor (p + 0.25);
        w = w + shape * (1.0 - 4.0 * std::abs (q - 0.5));
    }

    const float value = static_cast<float> (w) * smoothSweep.current;
    if (channel == 0)
        lastLfo = value;
    return value;
}

float Engine::oscillatorValue (int channel) noexcept
{
    return useLibraryMaths ? sweepOscillator<LibraryMaths> (channel) : sweepOscillator<FastLibrary> (channel);
}

[[gnu::always_inline]] inline float Engine::flangeVoice (int channel, float shaped, float lfo, float saturatedFeedback) noexcept
{
    auto& line = delayLines[channel];
    const float f = smoothFeedback.current;

    const float v = shaped + std::abs (f) * saturatedFeedback;
    line.buffer[static_cast<size_t> (line.writePos)] = v;
    line.writePos = (line.writePos + 1) & line.mask;

    float d = lfo * (smoothDepth.current * block.excursion)
              + std::min (0.01f, 0.5f / control.manualHz) * block.fs
              + block.refDelay;
    d = d < 1.0f ? 1.0f : std::min (d, block.maxDelay);

    const float w = static_cast<float> (line.writePos - 1);
    float refTap = readCatmullRom (line, w - block.refDelay);
    float modTap = readCatmullRom (line, w - d);
    if (lineRecovering (channel)) [[unlikely]]
        refTap = modTap = 0.0f;

    flangeFeedback[channel] = modTap;
    const float sigma = smoothPolarity.current;
    const float x = smoothMix.current;
    return (1.0f - x) * refTap + sigma * x * modTap;
}

void Engine::clearChannel (int channel, int writePos, int samplesLeft) noexcept
{
    for (auto& stage : stageState[channel])
        stage = {};
    phaserFeedback[channel] = 0.0f;
    flangeFeedback[channel] = 0.0f;
    dcLastIn[channel] = 0.0f;
    dcLastOut[channel] = 0.0f;

    // Every slot but those the rest of this block writes is garbage.
    const auto& line = delayLines[channel];
    const int length = line.mask + 1;
    const int written = std::min (samplesLeft, length);
    lineRecovery[channel] = { (writePos + written) & line.mask, length - written };
}

// At the start of a block: a recovering line is cleared ahead of the writes,
// a bounded number of slots per sample of the block, from its oldest garbage
// on. Writes never overtake the clearing, which runs four times as fast.
void Engine::continueLineRecovery (int numSamples) noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        auto& r = lineRecovery[c];
        if (r.pending <= 0)
            continue;
        auto& line = delayLines[c];
        int count = std::min (r.pending, lineSlotsClearedPerSample * numSamples);
        r.pending -= count;
        while (count > 0)
        {
            const int run = std::min (count, line.mask + 1 - r.from);
            std::fill_n (line.buffer.begin() + r.from, run, 0.0f);
            r.from = (r.from + run) & line.mask;
            count -= run;
        }
    }
}

// One sample of every channel. The channels share only the control values and
// the oscillator phase, so their stages are run side by side (stage j of
// every channel, then stage j + 1), which lets the independent all-pass
// chains overlap in the processor; each channel's arithmetic is unchanged.
template <class Maths, int Channels>
void Engine::processFrame (float* const* data, int i, int numSamples) noexcept
{
    float lfo[Channels], shaped[Channels];
    lfo[0] = sweepOscillator<Maths> (0);
    if constexpr (Channels == 2)
        lfo[1] = smoothSpread.current == 0.0f ? lfo[0] : sweepOscillator<Maths> (1);

    // A non-finite input sample would poison every memory of the channel for
    // good: take it as silence.
    const float w = smoothWarmth.current;
    for (int c = 0; c < Channels; ++c)
    {
        const float x = data[c][i];
        shaped[c] = std::isfinite (x) ? x : 0.0f;
    }
    if (w > 0.0f)
        for (int c = 0; c < Channels; ++c)
            shaped[c] = shaped[c] + w * (Maths::divide ((Maths::tanh (inputDrive * (shaped[c] + control.bias)) - control.inputOffset), inputDrive, 1.0f / inputDrive) - shaped[c]);

    // Both voicings' feedback shapers at once: phaser feedback of every
    // channel, then flange feedback of every channel.
    float saturated[2 * Channels];
    {
        float fed[2 * Channels];
        for (int c = 0; c < Channels; ++c)
        {
            fed[c] = phaserFeedback[c];
            fed[Channels + c] = flangeFeedback[c];
        }
        const float k = control.drive, b = control.bias, offset = control.feedbackOffset;
        for (int m = 0; m < 2 * Channels; ++m)
            saturated[m] = Maths::divide (Maths::tanh (k * (fed[m] + b)) - offset, k, control.inverseDrive);
    }

    // Phaser: every stage's coefficient, then the cascades.
    const int n = std::min (std::max (currentStages, previousStages), maxStages);
    const float depth = smoothDepth.current;
    float coefficients[Channels][maxStages];
    float u[Channels];
    float fSweep = 0.0f;
    for (int c = 0; c < Channels; ++c)
    {
        // With no spread both channels share one sweep frequency.
        if (c == 0 || lfo[c] != lfo[0])
            fSweep = control.manualHz * Maths::exp2 (2.5f * depth * lfo[c]);
        const float* detune = tolerance[c];
        // All twelve, a fixed count that vectorises; those past the n-th are
        // computed but never used.
        for (int j = 0; j < maxStages; ++j)
            coefficients[c][j] = Maths::coefficient ((detune[j] * w + 1.0f) * fSweep, block.invFs, block.maxBreak);
        u[c] = shaped[c] + smoothFeedback.current * saturated[c];
    }

    for (int c = 0; c < Channels; ++c)
        Maths::cascade (coefficients[c], u[c], stageState[c], n);

    const float mix = smoothMix.current;
    for (int c = 0; c < Channels; ++c)
    {
        const float tapCurrent = stageState[c][currentStages - 1].lastOut;
        const float tapPrevious = stageState[c][previousStages - 1].lastOut;
        const float phaserOut = std::is_same_v<Maths, FastLibrary>
                                    ? phaserTap (tapCurrent, tapPrevious, control.fade, currentStages == previousStages)
                                    : tapPrevious + control.fade * (tapCurrent - tapPrevious);
        phaserFeedback[c] = phaserOut;
        const float phaserMix = (1.0f - mix) * shaped[c] + mix * phaserOut;

        const float flangeMix = flangeVoice (c, shaped[c], lfo[c], saturated[Channels + c]);
        const float s = phaserMix + smoothFlange.current * (flangeMix - phaserMix);

        const float y = (s - dcLastIn[c]) + dcCoefficient * dcLastOut[c];
        dcLastIn[c] = s;
        dcLastOut[c] = y;
        float out = y * smoothGain.current;

        // Absurd but finite input can still overflow somewhere in the path;
        // start the channel afresh rather than output non-finite samples from
        // now on.
        if (! std::isfinite (out)) [[unlikely]]
        {
            clearChannel (c, delayLines[c].writePos, numSamples - 1 - i);
            out = 0.0f;
        }
        data[c][i] = out;
    }
}

// Stereo on the fast path: the two channels side by side in the lanes of
// four-float vectors.
//
// The block goes in chunks of up to 32 samples. Only the last pass of a chunk
// holds the feedback loops. The passes before it (control values, the
// oscillator, input shaping, all-pass coefficients, tap positions) depend on
// nothing the loops produce; as short loops of their own the processor
// overlaps their samples instead of waiting, sample after sample, for a sine,
// an exponential and the tangents before each cascade can start. Every value
// is computed by the same operations, in the same order, as on the
// one-channel path, so each lane equals that path's sample.
//
// Every memory the next sample needs (all-pass states, both feedback values,
// the DC blocker, the write position) lives in locals for the block and goes
// back to the members at its end.
[[gnu::always_inline]] inline void Engine::runFastStereoBody (float* const* data, int numSamples) noexcept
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
    Smoother* moving[numSmoothers];
    const int numMoving = movingSmoothers (moving);
    const int n = std::min (std::max (currentStages, previousStages), maxStages);
    const int tapCurrent = currentStages - 1, tapPrevious = previousStages - 1;
    const float dcPole = dcCoefficient;
    const BlockConstants k = block;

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
        float* const right = data[1] + start;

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

            const float x0 = left[i], x1 = right[i];
            input[i][0] = std::isfinite (x0) ? x0 : 0.0f;
            input[i][1] = std::isfinite (x1) ? x1 : 0.0f;
        }
        // The two-sample passes read one sample past an odd count: give it
        // the last real one's values, and never use what comes of it.
        for (auto* pair : { depthPair, manualPair, warmthPair, biasPair, offsetPair, input })
            pair[count][0] = pair[count][1] = pair[count - 1][0];

        // The oscillator: both channels' sines in one double vector.
        // Sine and triangle blended as on the one-channel path.
        for (int i = 0; i < count; ++i)
        {
            const double shape = static_cast<double> (shapeAmount[i]);
            double w0 = 0.0, w1 = 0.0;
            if (shape < 1.0)
            {
                Double2 p;
                std::memcpy (&p, phases[i], sizeof p);
                const Double2 sine = fast::sin2Pi (p);
                w0 = (1.0 - shape) * sine[0];
                w1 = (1.0 - shape) * sine[1];
            }
            if (shape > 0.0)
            {
                const double q0 = (phases[i][0] + 0.25) - fast::floor (phases[i][0] + 0.25);
                const double q1 = (phases[i][1] + 0.25) - fast::floor (phases[i][1] + 0.25);
                w0 = w0 + shape * (1.0 - 4.0 * std::abs (q0 - 0.5));
                w1 = w1 + shape * (1.0 - 4.0 * std::abs (q1 - 0.5));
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

        // All-pass coefficients of every stage in use.
        for (int i = 0; i < count; ++i)
        {
            const float w = warmthPair[i][0];
            const Float4 fSweepPair { fSweep[i][0], fSweep[i][1], fSweep[i][0], fSweep[i][1] };
            for (int j = 0; j < n / 2; ++j)
            {
                const Float4 f = (detunePairs[j] * w + 1.0f) * fSweepPair;
                const Float4 x = (fast::min (fast::max (f, splat (10.0f)), splat (k.maxBreak)) * pi) * k.invFs;
                coefficients[i][j] = fast::tanQuarter (x - quarterPi);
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
            const Float4 phaserOut = phaserTap (lastOut[tapCurrent], lastOut[tapPrevious], fr.fade, tapCurrent == tapPrevious);
            const Float4 phaserMix = (1.0f - mix) * shaped + mix * phaserOut;
            fed = __builtin_shufflevector (phaserOut, modulated, 0, 1, 4, 5);

            const Float4 s = phaserMix + fr.flange * (flangeMix - phaserMix);
            const Float4 y = (s - dcIn) + dcPole * dcOut;
            dcIn = s;
            dcOut = y;
            const Float4 out = y * fr.gain;
            left[i] = out[0];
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
                    (c == 0 ? left : right)[i] = 0.0f;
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

void Engine::runFastStereo (float* const* data, int numSamples) noexcept
{
    runFastStereoBody (data, numSamples);
}

#if HCY_WIDE_INSTRUCTIONS
// The same body compiled for AVX2: three-operand instructions and more
// registers, no fused multiply-add (-ffp-contract=off holds for it too).
__attribute__ ((target ("avx2"))) void Engine::runFastStereoWide (float* const* data, int numSamples) noexcept
{
    runFastStereoBody (data, numSamples);
}
#else
void Engine::runFastStereoWide (float* const* data, int numSamples) noexcept
{
    runFastStereoBody (data, numSamples);
}
#endif

template <class Maths>
void Engine::run (float* const* data, int numSamples, int numOutputChannels) noexcept
{
    const int chans = std::min (numOutputChannels, maxChannels);
    Smoother* moving[numSmoothers];
    const int numMoving = movingSmoothers (moving);
    for (int i = 0; i < numSamples; ++i)
    {
        for (int k = 0; k < numMoving; ++k)
            moving[k]->step();
        stepChoiceGlides();
        deriveControl();
        advanceOscillator (block.invFs);

        if (chans >= 2)
            processFrame<Maths, 2> (data, i, numSamples);
        else if (chans == 1)
            processFrame<Maths, 1> (data, i, numSamples);
    }
}

// Runs on the audio thread: no allocation, no lock, no system call.
void Engine::process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
{
    const int n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();
    updateBlockConstants();

    if (n <= 0)
        return;

    const int outs = std::min (numOutputChannels, buffer.getNumChannels());
    continueLineRecovery (n);
    if (useLibraryMaths)
        run<LibraryMaths> (data, n, outs);
    else if (outs >= 2 && wideInstructionsInUse())
        runFastStereoWide (data, n);
    else if (outs >= 2)
        runFastStereo (data, n);
    else
        run<FastLibrary> (data, n, outs);
}

} // namespace hcy
