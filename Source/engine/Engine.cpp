#include "Engine.h"

#include "FastMaths.h"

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
    constexpr float tenPi = 31.4159279f; // 2 pi * 5 Hz, for the DC blocker's pole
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

    for (int k = 0; k < maxStages / 2; ++k)
        for (int c = 0; c < maxChannels; ++c)
        {
            detunePairLanes[k][c] = tolerance[c][2 * k];
            detunePairLanes[k][2 + c] = tolerance[c][2 * k + 1];
        }
    for (int c = 0; c < maxChannels; ++c)
    {
        detuneExtremeLanes[c] = *std::min_element (tolerance[c], tolerance[c] + maxStages);
        detuneExtremeLanes[2 + c] = *std::max_element (tolerance[c], tolerance[c] + maxStages);
    }

    wideInstructionsPresent = processorHasWideInstructions();
    dcCoefficient = 1.0f - tenPi / fs;
    stageFadeStep = 1.0f / (fs * 0.03f);
    updateBlockConstants();
    reset();
}

void Engine::reset() noexcept
{
    clearMemories();
    primed = false;
    smoothersAtRest = false;
    lfoPhase = 0.0;
    sync.fresh = true;
    sync.course = 0.0;
    sync.glideLeft = 0;
}

void Engine::lockSweep (const SweepLock& lock) noexcept
{
    const bool fresh = sync.fresh;
    sync.fresh = false;
    if (! lock.synced || ! (lock.cyclesPerSecond >= 0.0) || ! std::isfinite (lock.cyclesPerSecond))
    {
        sync.active = false; // Rate takes over from the phase reached
        return;
    }

    if (! sync.active)
    {
        sync.active = true;
        sync.course = lfoPhase; // runs on from where it is
        sync.glideLeft = 0;
    }
    sync.increment = lock.cyclesPerSecond / sampleRate;
    if (! lock.locked || ! std::isfinite (lock.phase))
        return;

    // The course at the sample before the block: the block's first
    // advance brings it to `phase`.
    auto fraction = [] (double x) noexcept { return x - std::floor (x); };
    auto nearest = [] (double x) noexcept { return x - std::floor (x + 0.5); }; // to [-0.5, 0.5)
    const double course = fraction (fraction (lock.phase) - sync.increment);

    if (fresh)
    {
        sync.course = lfoPhase = course;
        sync.glideLeft = 0;
        return;
    }
    if (std::abs (nearest (course - sync.course)) <= lockTolerance)
    {
        sync.course = course;
        return;
    }

    sync.glideOffset = nearest (lfoPhase - course);
    sync.course = course;
    sync.glideLength = std::max (1, static_cast<int> (std::lround (glideSeconds * sampleRate)));
    sync.glideLeft = sync.glideLength;
}

void Engine::clearMemories() noexcept
{
    for (auto& channel : stageState)
        for (auto& stage : channel)
            stage = {};
    chainedStages = maxStages;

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
    // The cascade starts afresh on the count in force: nothing to fade from.
    previousStages = currentStages;
    stageFade = 1.0f;
    fadeFromBlend = false;
    controlFrames.holdSettledValues = false;
}

void Engine::setSettings (const Settings& incoming) noexcept
{
    // The settings in force again, as most blocks bring them: this would
    // leave every target, count and fade as it is. (Settings is all floats
    // and ints, no padding.)
    static_assert (sizeof (Settings) == 8 * sizeof (float) + 4 * sizeof (int));
    if (primed && std::memcmp (&incoming, &settingsInForce, sizeof (Settings)) == 0)
        return;

    // A non-finite value (a host's or a patch's NaN or infinity) changes
    // nothing: the field keeps its last finite value. Once in a smoother it
    // would stay there and silence the output until the next prepare.
    auto finiteOr = [] (float value, float last) noexcept { return std::isfinite (value) ? value : last; };
    Settings s = incoming;
    s.rate = finiteOr (incoming.rate, settingsInForce.rate);
    s.depth = finiteOr (incoming.depth, settingsInForce.depth);
    s.manual = finiteOr (incoming.manual, settingsInForce.manual);
    s.feedback = finiteOr (incoming.feedback, settingsInForce.feedback);
    s.spread = finiteOr (incoming.spread, settingsInForce.spread);
    s.mix = finiteOr (incoming.mix, settingsInForce.mix);
    s.warmth = finiteOr (incoming.warmth, settingsInForce.warmth);
    s.output = finiteOr (incoming.output, settingsInForce.output);
    settingsInForce = s;

    if (! (s.manual == targetCache.manual))
    {
        targetCache.manual = s.manual;
        targetCache.manualLog2 = s.manual < 20.0f ? std::log2 (20.0f) : std::log2 (std::min (s.manual, 20000.0f));
    }
    if (! (s.output == targetCache.output))
    {
        targetCache.output = s.output;
        targetCache.gain = std::pow (10.0f, s.output / 20.0f);
    }
    const float manualLog2 = targetCache.manualLog2;
    const float sweepTarget = s.sweep == 0 ? 1.0f : 0.0f;
    const float gainTarget = targetCache.gain;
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
        smoothersAtRest = false;
        currentStages = previousStages = n;
        stageFade = 1.0f;
        fadeFromBlend = false;
        primed = true;
        controlFrames.holdSettledValues = false;
    }

    for (auto& [smoother, value] : targets)
    {
        if (std::memcmp (&smoother->target, &value, sizeof (float)) != 0)
            smoothersAtRest = false;
        smoother->target = value;
    }

    if (n != currentStages)
    {
        if (stageFade >= 1.0f)
        {
            previousStages = currentStages;
            fadeFromBlend = false;
        }
        else
        {
            // Inside a running fade what is audible is from + stageFade
            // (tapCurrent - from), `from` being the previous count's tap or
            // the blend an earlier change froze: the new fade starts from
            // exactly that mixture of taps. Restarting from one of them would
            // jump by the part of the fade already done.
            if (! fadeFromBlend)
            {
                std::fill (std::begin (fadeFromWeights), std::end (fadeFromWeights), 0.0f);
                fadeFromWeights[countIndex (previousStages)] = 1.0f;
            }
            for (auto& w : fadeFromWeights)
                w = w * (1.0f - stageFade);
            fadeFromWeights[countIndex (currentStages)] += stageFade;
            fadeFromBlend = true;
        }
        currentStages = n;
        stageFade = 0.0f;
    }
}

Engine::Observed Engine::observe() const noexcept
{
    return { sampleRate,
             smoothRate, smoothDepth, smoothManualLog2, smoothFeedback, smoothSpread, smoothMix,
             smoothWarmth, smoothGain, smoothSweep, smoothFlange, smoothPolarity, smoothShape,
             control.manualHz,
             currentStages, previousStages,
             stageFade, stageFadeStep, dcCoefficient,
             stageState, delayLines,
             { phaserFeedback[0], phaserFeedback[1] }, { flangeFeedback[0], flangeFeedback[1] },
             { dcLastIn[0], dcLastIn[1] }, { dcLastOut[0], dcLastOut[1] },
             lfoPhase,
             { oscillatorValue (0), oscillatorValue (1) },
             { lineRecovering (0), lineRecovering (1) } };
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
    if (smoothersAtRest)
        return 0;
    int count = 0;
    for (auto* s : { &smoothRate, &smoothDepth, &smoothManualLog2, &smoothFeedback, &smoothSpread,
                     &smoothMix, &smoothWarmth, &smoothGain, &smoothSweep, &smoothFlange })
        if (! (s->current + (s->target - s->current) * s->coefficient == s->current))
            moving[count++] = s;
    smoothersAtRest = count == 0;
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

float Engine::oscillatorValue (int channel) const noexcept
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
        w = (1.0 - shape) * fast::sin2Pi (p);
    if (shape > 0.0)
    {
        const double q = (p + 0.25) - fast::floor (p + 0.25);
        w = w + shape * (1.0 - 4.0 * std::abs (q - 0.5));
    }

    return static_cast<float> (w) * smoothSweep.current;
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

// Runs on the audio thread: no allocation, no lock, no system call.
void Engine::process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
{
    const int n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();

    // The per-block constants (block) depend on fs alone: prepare forms them.
    const int outs = std::min (numOutputChannels, buffer.getNumChannels());
    if (! startBlock (n, outs))
        return;
    if (wideInstructionsInUse())
        runWide (data, n, outs >= 2);
    else
        runBaseline (data, n, outs >= 2);
}

void Engine::passTime (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    Smoother* moving[numSmoothers];
    if (movingSmoothers (moving) == 0 && choiceGlidesLanded() && stageFade >= 1.0f)
    {
        // Nothing glides: each sample's control step would leave every value
        // where it is, and only the phase moves, by the same increment.
        // (One loop per kind of oscillator, so that the phase stays in a
        // register.)
        if (sync.active)
            for (int i = 0; i < numSamples; ++i)
                advanceSyncedOscillator();
        else
            for (int i = 0; i < numSamples; ++i)
                advanceFreeOscillator (block.invFs);
    }
    else
    {
        runControlOnly (numSamples);
    }
    lastLfo = oscillatorValue (0);
}

// With no channel to process the control values and the oscillator still
// advance by the block's length.
void Engine::runControlOnly (int numSamples) noexcept
{
    controlFrames.holdSettledValues = false;
    for (int i = 0; i < numSamples; ++i)
    {
        controlStep();
        advanceOscillator (block.invFs);
    }
}

} // namespace hcy
