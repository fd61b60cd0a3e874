#include "Engine.h"

#include "FastMaths.h"
#include "FastMathsVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
                     &smoothWarmth, &smoothGain, &smoothSweep, &smoothFlange })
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
    }
    lfoPhase = 0.0;
}

void Engine::setSettings (const Settings& s) noexcept
{
    settings = s;

    const float manualLog2 = s.manual < 20.0f ? std::log2 (20.0f)
                                              : std::log2 (std::min (s.manual, 20000.0f));
    const float sweepTarget = s.sweep == 0 ? 1.0f : 0.0f;
    const float gainTarget = std::pow (10.0f, s.output / 20.0f);
    const float flangeTarget = s.type == 1 ? 1.0f : 0.0f;
    const int n = stagesFromIndex (s.stages);

    const std::pair<Smoother*, float> targets[] = {
        { &smoothRate, s.rate },         { &smoothDepth, s.depth },   { &smoothManualLog2, manualLog2 },
        { &smoothFeedback, s.feedback }, { &smoothSpread, s.spread }, { &smoothMix, s.mix },
        { &smoothWarmth, s.warmth },     { &smoothGain, gainTarget }, { &smoothSweep, sweepTarget },
        { &smoothFlange, flangeTarget },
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
    if (! (w == control.warmthKey))
    {
        control.warmthKey = w;
        control.bias = 0.08f * w;
        control.drive = 2.0f * w + 1.0f;
        control.inverseDrive = 1.0f / control.drive;
        control.inputOffset = std::tanh (inputDrive * control.bias);
        control.feedbackOffset = std::tanh (control.drive * control.bias);
        control.fastInputOffset = fast::tanh (inputDrive * control.bias);
        control.fastFeedbackOffset = fast::tanh (control.drive * control.bias);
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
    static float inputOffset (const Engine::Control& c) noexcept { return c.inputOffset; }
    static float feedbackOffset (const Engine::Control& c) noexcept { return c.feedbackOffset; }
    static float exp2 (float x) noexcept { return std::exp2 (x); }
    static float divide (float x, float d, float) noexcept { return x / d; }
    static double sin2Pi (double p) noexcept { return std::sin (2.0 * juce::MathConstants<double>::pi * p); }
    static float allPass (float a, float u, float lastIn, float lastOut) noexcept { return a * u + lastIn - a * lastOut; }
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
    static float inputOffset (const Engine::Control& c) noexcept { return c.fastInputOffset; }
    static float feedbackOffset (const Engine::Control& c) noexcept { return c.fastFeedbackOffset; }
    static float exp2 (float x) noexcept { return fast::exp2 (x); }
    // Multiplies by the divisor's inverse, formed once where the divisor changes.
    static float divide (float x, float, float inverse) noexcept { return x * inverse; }
    static double sin2Pi (double p) noexcept { return fast::sin2Pi (p); }
    // The same sum grouped so that only one multiply-add waits for the
    // previous stage's output.
    static float allPass (float a, float u, float lastIn, float lastOut) noexcept { return a * u + (lastIn - a * lastOut); }
};
} // namespace

template <class Maths>
[[gnu::always_inline]] inline float Engine::sweepOscillator (int channel) noexcept
{
    double p = lfoPhase;
    if (channel == 1)
        p += static_cast<double> (smoothSpread.current) / 360.0;
    p -= fast::floor (p);

    double w;
    if (settings.shape == 1)
    {
        const double q = (p + 0.25) - fast::floor (p + 0.25);
        w = 1.0 - 4.0 * std::abs (q - 0.5);
    }
    else
    {
        w = Maths::sin2Pi (p);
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
    const float refTap = readCatmullRom (line, w - block.refDelay);
    const float modTap = readCatmullRom (line, w - d);

    flangeFeedback[channel] = modTap;
    const float sigma = f < 0.0f ? -1.0f : 1.0f;
    const float x = smoothMix.current;
    return (1.0f - x) * refTap + sigma * x * modTap;
}

void Engine::clearChannel (int channel) noexcept
{
    for (auto& stage : stageState[channel])
        stage = {};
    phaserFeedback[channel] = 0.0f;
    flangeFeedback[channel] = 0.0f;
    auto& line = delayLines[channel];
    std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    dcLastIn[channel] = 0.0f;
    dcLastOut[channel] = 0.0f;
}

// One sample of every channel. The channels share only the control values and
// the oscillator phase, so their stages are run side by side (stage j of
// every channel, then stage j + 1), which lets the independent all-pass
// chains overlap in the processor; each channel's arithmetic is unchanged.
template <class Maths, int Channels>
void Engine::processFrame (float* const* data, int i) noexcept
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
            shaped[c] = shaped[c] + w * (Maths::divide ((Maths::tanh (inputDrive * (shaped[c] + control.bias)) - Maths::inputOffset (control)), inputDrive, 1.0f / inputDrive) - shaped[c]);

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
        const float k = control.drive, b = control.bias, offset = Maths::feedbackOffset (control);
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

    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < Channels; ++c)
        {
            auto& st = stageState[c][j];
            const float y = Maths::allPass (coefficients[c][j], u[c], st.lastIn, st.lastOut);
            st.lastIn = u[c];
            st.lastOut = y;
            u[c] = y;
        }
    }

    const float mix = smoothMix.current;
    for (int c = 0; c < Channels; ++c)
    {
        const float tapCurrent = stageState[c][currentStages - 1].lastOut;
        const float tapPrevious = stageState[c][previousStages - 1].lastOut;
        const float phaserOut = tapPrevious + control.fade * (tapCurrent - tapPrevious);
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
        if (! std::isfinite (out))
        {
            clearChannel (c);
            out = 0.0f;
        }
        data[c][i] = out;
    }
}

// Stereo on the fast path: the two channels side by side in the lanes of
// four-float vectors (lanes 0 and 1; the feedback shapers also use lanes 2
// and 3 for the flange). The all-pass memories live in lane form for the
// block and go back to stageState at its end.
void Engine::runFastStereo (float* const* data, int numSamples) noexcept
{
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

    constexpr float quarterPi = pi * 0.25f;
    Smoother* moving[numSmoothers];
    const int numMoving = movingSmoothers (moving);
    const int n = std::min (std::max (currentStages, previousStages), maxStages);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int k = 0; k < numMoving; ++k)
            moving[k]->step();
        deriveControl();
        advanceOscillator (block.invFs);

        const float l0 = sweepOscillator<FastLibrary> (0);
        const float l1 = smoothSpread.current == 0.0f ? l0 : sweepOscillator<FastLibrary> (1);
        const Float4 lfo { l0, l1, l0, l1 };

        float x0 = data[0][i], x1 = data[1][i];
        x0 = std::isfinite (x0) ? x0 : 0.0f;
        x1 = std::isfinite (x1) ? x1 : 0.0f;
        Float4 shaped { x0, x1, 0.0f, 0.0f };
        const float w = smoothWarmth.current;
        if (w > 0.0f)
            shaped = shaped + w * ((fast::tanh (inputDrive * (shaped + control.bias)) - control.fastInputOffset)
                                       * (1.0f / inputDrive) - shaped);

        const Float4 fed { phaserFeedback[0], phaserFeedback[1], flangeFeedback[0], flangeFeedback[1] };
        const Float4 saturated = (fast::tanh (control.drive * (fed + control.bias)) - control.fastFeedbackOffset)
                                 * control.inverseDrive;

        // Phaser: coefficients and cascades of both channels at once.
        const Float4 fSweep = control.manualHz * fast::exp2 (2.5f * smoothDepth.current * lfo);
        const Float4 fSweepPair = __builtin_shufflevector (fSweep, fSweep, 0, 1, 0, 1);
        Float4 u = shaped + smoothFeedback.current * saturated;
        // Stage counts are even: stages 2k and 2k + 1 of both channels share
        // one vector of coefficients.
        for (int k = 0; k < n / 2; ++k)
        {
            const Float4 f = (detunePairs[k] * w + 1.0f) * fSweepPair;
            const Float4 x = (fast::min (fast::max (f, splat (10.0f)), splat (block.maxBreak)) * pi) * block.invFs;
            const Float4 a = fast::tanQuarter (x - quarterPi);

            const Float4 aEven = __builtin_shufflevector (a, a, 0, 1, 0, 1);
            const Float4 aOdd = __builtin_shufflevector (a, a, 2, 3, 2, 3);
            const int j = 2 * k;
            Float4 y = aEven * u + (lastIn[j] - aEven * lastOut[j]);
            lastIn[j] = u;
            lastOut[j] = y;
            u = y;
            y = aOdd * u + (lastIn[j + 1] - aOdd * lastOut[j + 1]);
            lastIn[j + 1] = u;
            lastOut[j + 1] = y;
            u = y;
        }
        const Float4 tapCurrent = lastOut[currentStages - 1];
        const Float4 tapPrevious = lastOut[previousStages - 1];
        const Float4 phaserOut = tapPrevious + control.fade * (tapCurrent - tapPrevious);
        phaserFeedback[0] = phaserOut[0];
        phaserFeedback[1] = phaserOut[1];
        const float mix = smoothMix.current;
        const Float4 phaserMix = (1.0f - mix) * shaped + mix * phaserOut;

        // Tape flange: write both lines, then the four taps (reference and
        // modulated of each channel) interpolated together.
        const float fb = smoothFeedback.current;
        const float written[2] = { shaped[0] + std::abs (fb) * saturated[2], shaped[1] + std::abs (fb) * saturated[3] };
        const float baseDelay = std::min (0.01f, 0.5f / control.manualHz) * block.fs;
        const float excursion = smoothDepth.current * block.excursion;
        float positions[4];
        for (int c = 0; c < 2; ++c)
        {
            auto& line = delayLines[c];
            line.buffer[static_cast<size_t> (line.writePos)] = written[c];
            line.writePos = (line.writePos + 1) & line.mask;
            float d = (c == 0 ? l0 : l1) * excursion + baseDelay + block.refDelay;
            d = d < 1.0f ? 1.0f : std::min (d, block.maxDelay);
            const float w = static_cast<float> (line.writePos - 1);
            positions[2 * c] = w - block.refDelay;
            positions[2 * c + 1] = w - d;
        }
        const Float4 pos { positions[0], positions[1], positions[2], positions[3] };
        const Int4 truncated = __builtin_convertvector (pos, Int4);
        Float4 whole = __builtin_convertvector (truncated, Float4);
        whole = fast::select (whole > pos, whole - 1.0f, whole);       // floor, exactly
        const Int4 index = __builtin_convertvector (whole, Int4);
        const Float4 t = pos - whole;
        alignas (16) float gathered[4][4]; // [neighbour][tap]
        for (int k = 0; k < 4; ++k)
        {
            const auto& line = delayLines[k / 2];
            const float* b = line.buffer.data();
            const int m = line.mask, at = index[k];
            gathered[0][k] = b[(at - 1) & m];
            gathered[1][k] = b[at & m];
            gathered[2][k] = b[(at + 1) & m];
            gathered[3][k] = b[(at + 2) & m];
        }
        Float4 y0, y1, y2, y3;
        std::memcpy (&y0, gathered[0], sizeof y0);
        std::memcpy (&y1, gathered[1], sizeof y1);
        std::memcpy (&y2, gathered[2], sizeof y2);
        std::memcpy (&y3, gathered[3], sizeof y3);
        const Float4 c1 = 0.5f * (y2 - y0);
        const Float4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const Float4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        const Float4 taps = ((c3 * t + c2) * t + c1) * t + y1;   // ref 0, mod 0, ref 1, mod 1

        flangeFeedback[0] = taps[1];
        flangeFeedback[1] = taps[3];
        const float sigma = fb < 0.0f ? -1.0f : 1.0f;
        const Float4 flangeMix { (1.0f - mix) * taps[0] + sigma * mix * taps[1],
                                 (1.0f - mix) * taps[2] + sigma * mix * taps[3], 0.0f, 0.0f };
        const Float4 s = phaserMix + smoothFlange.current * (flangeMix - phaserMix);

        const Float4 dcIn { dcLastIn[0], dcLastIn[1], 0.0f, 0.0f };
        const Float4 dcOut { dcLastOut[0], dcLastOut[1], 0.0f, 0.0f };
        const Float4 y = (s - dcIn) + dcCoefficient * dcOut;
        const Float4 out = y * smoothGain.current;
        for (int c = 0; c < 2; ++c)
        {
            dcLastIn[c] = s[c];
            dcLastOut[c] = y[c];
            float value = out[c];
            // Absurd but finite input can still overflow somewhere in the
            // path; start the channel afresh rather than output non-finite
            // samples from now on.
            if (! std::isfinite (value))
            {
                clearChannel (c);
                for (int j = 0; j < maxStages; ++j)
                    lastIn[j][c] = lastOut[j][c] = 0.0f;
                value = 0.0f;
            }
            data[c][i] = value;
        }
    }

    for (int j = 0; j < maxStages; ++j)
        for (int c = 0; c < 2; ++c)
        {
            stageState[c][j].lastIn = lastIn[j][c];
            stageState[c][j].lastOut = lastOut[j][c];
        }
}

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
        deriveControl();
        advanceOscillator (block.invFs);

        if (chans >= 2)
            processFrame<Maths, 2> (data, i);
        else if (chans == 1)
            processFrame<Maths, 1> (data, i);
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
    if (useLibraryMaths)
        run<LibraryMaths> (data, n, outs);
    else if (outs >= 2)
        runFastStereo (data, n);
    else
        run<FastLibrary> (data, n, outs);
}

} // namespace hcy
