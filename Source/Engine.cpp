#include "Engine.h"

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

    float readCatmullRom (const Engine::DelayLine& line, float pos) noexcept
    {
        const float fl = std::floor (pos);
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

    control.manualHz = std::exp2 (smoothManualLog2.current);

    control.fade = 1.0f;
    if (stageFade < 1.0f)
    {
        stageFade = std::min (stageFade + stageFadeStep, 1.0f);
        control.fade = stageFade;
    }

    const float w = smoothWarmth.current;
    control.bias = 0.08f * w;
    control.drive = 2.0f * w + 1.0f;
    control.inputOffset = std::tanh (inputDrive * control.bias);
    control.feedbackOffset = std::tanh (control.drive * control.bias);
}

void Engine::advanceOscillator (float invFs) noexcept
{
    lfoPhase += static_cast<double> (smoothRate.current * invFs);
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;
}

float Engine::oscillatorValue (int channel) noexcept
{
    double p = lfoPhase;
    if (channel == 1)
        p += static_cast<double> (smoothSpread.current) / 360.0;
    p -= std::floor (p);

    double w;
    if (settings.shape == 1)
    {
        const double q = (p + 0.25) - std::floor (p + 0.25);
        w = 1.0 - 4.0 * std::abs (q - 0.5);
    }
    else
    {
        w = std::sin (2.0 * juce::MathConstants<double>::pi * p);
    }

    const float value = static_cast<float> (w) * smoothSweep.current;
    if (channel == 0)
        lastLfo = value;
    return value;
}

float Engine::inputShaper (float x) const noexcept
{
    const float w = smoothWarmth.current;
    if (w > 0.0f)
        return x + w * ((std::tanh (inputDrive * (x + control.bias)) - control.inputOffset) / inputDrive - x);
    return x;
}

float Engine::feedbackShaper (float v) const noexcept
{
    const float k = control.drive;
    return (std::tanh (k * (v + control.bias)) - control.feedbackOffset) / k;
}

float Engine::phaserVoice (int channel, float shaped, float lfo) noexcept
{
    const float w = smoothWarmth.current;
    const float fSweep = control.manualHz * std::exp2 (2.5f * smoothDepth.current * lfo);
    const float* detune = tolerance[channel];
    auto* states = stageState[channel];

    const int n = std::min (std::max (currentStages, previousStages), maxStages);
    float u = shaped + smoothFeedback.current * feedbackShaper (phaserFeedback[channel]);
    float tapCurrent = 0.0f, tapPrevious = 0.0f;

    for (int j = 0; j < n; ++j)
    {
        const float f = (detune[j] * w + 1.0f) * fSweep;
        const float t = f < 10.0f ? std::tan (tenPi * block.invFs)
                                  : std::tan ((std::min (f, block.maxBreak) * pi) * block.invFs);
        const float a = (t - 1.0f) / (t + 1.0f);

        auto& st = states[j];
        const float y = a * u + st.lastIn - a * st.lastOut;
        st.lastIn = u;
        st.lastOut = y;
        u = y;

        if (j == currentStages - 1)
            tapCurrent = y;
        if (j == previousStages - 1)
            tapPrevious = y;
    }

    const float out = tapPrevious + control.fade * (tapCurrent - tapPrevious);
    phaserFeedback[channel] = out;
    const float x = smoothMix.current;
    return (1.0f - x) * shaped + x * out;
}

float Engine::flangeVoice (int channel, float shaped, float lfo) noexcept
{
    auto& line = delayLines[channel];
    const float f = smoothFeedback.current;

    const float v = shaped + std::abs (f) * feedbackShaper (flangeFeedback[channel]);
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

float Engine::processSample (int channel, float x) noexcept
{
    // A non-finite input sample would poison every memory of the channel for
    // good: take it as silence.
    if (! std::isfinite (x))
        x = 0.0f;

    const float lfo = oscillatorValue (channel);
    const float shaped = inputShaper (x);
    const float phaserMix = phaserVoice (channel, shaped, lfo);
    const float flangeMix = flangeVoice (channel, shaped, lfo);
    const float s = phaserMix + smoothFlange.current * (flangeMix - phaserMix);

    const float y = (s - dcLastIn[channel]) + dcCoefficient * dcLastOut[channel];
    dcLastIn[channel] = s;
    dcLastOut[channel] = y;
    const float out = y * smoothGain.current;

    // Absurd but finite input can still overflow somewhere in the path; start
    // the channel afresh rather than output non-finite samples from now on.
    if (! std::isfinite (out))
    {
        clearChannel (channel);
        return 0.0f;
    }
    return out;
}

void Engine::process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
{
    const int n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();
    updateBlockConstants();

    if (n <= 0)
        return;

    const int chans = std::min (std::min (numOutputChannels, maxChannels), buffer.getNumChannels());

    for (int i = 0; i < n; ++i)
    {
        controlStep();
        advanceOscillator (block.invFs);

        if (numOutputChannels <= 0)
            continue;

        for (int c = 0; c < chans; ++c)
            data[c][i] = processSample (c, data[c][i]);
    }
}

} // namespace hcy
