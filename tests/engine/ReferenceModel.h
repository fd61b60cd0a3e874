/*
 * Runs a phaser and a two-tap flanger side by side on each sample and crossfades between their
 * outputs. The calls go prepare, setSettings, process: prepare sizes the delay lines and ends in
 * reset, setSettings turns a settings record into smoother targets and stage-fade state, and
 * process moves the control values one step per sample before it runs the channels. Both channels
 * share the control values, while filter, delay, feedback and DC memories are kept per channel.
 */
#pragma once

// The signal engine's formulas in their written form: single precision
// (double for the sample rate and the oscillator), every function from the C
// library, every expression in the order it is written, one sample and one
// channel at a time, nothing cached, nothing vectorised. It shares no code
// or data with hcy::Engine beyond the Settings record (the programs it is
// run on are the product's, whose values tests/state/ProgramTests.cpp holds
// to a table of its own), and reads line by line against the formulas; the
// tests hold the product to it.

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hcytest
{

class ReferenceModel
{
public:
    // Relative deviation of each stage's break frequency from the sweep
    // frequency at full warmth: channel 0, then channel 1, stages 1 to 12,
    // as designed (the product keeps its own copy in hcy::Engine::tolerance).
    static constexpr float detune[2][12] = {
        { 0.0f, -0.041f, 0.052f, -0.018f, 0.033f, -0.060f, 0.021f, 0.047f, -0.029f, 0.011f, -0.053f, 0.038f },
        { 0.024f, -0.012f, -0.049f, 0.058f, -0.035f, 0.015f, 0.043f, -0.026f, 0.055f, -0.044f, 0.007f, -0.019f },
    };

    void prepare (double rate)
    {
        sampleRate = rate;
        const float fs = static_cast<float> (sampleRate);
        // One-pole step for a 25 ms time constant: at 48 kHz that is 1200 samples, so a glide
        // covers about 63 % of its distance in 1200 steps. Only the rate glides more slowly, over
        // 60 ms.
        const float c25 = 1.0f - std::exp (-1.0f / ((25.0f * fs) * 0.001f));
        const float c60 = 1.0f - std::exp (-1.0f / ((fs * 60.0f) * 0.001f));
        for (auto& s : smoothers)
            s.coefficient = c25;
        smoothers[rate_].coefficient = c60;

        // The length is rounded up to a power of two so that an index can be wrapped with a bit
        // mask. At 48 kHz, 1920 + 4 = 1924 gives 2048. The longest delay flange allows is 0.038 s,
        // which leaves room for the neighbours that read needs.
        const double required = std::ceil (sampleRate * 0.04) + 4.0;
        int length = 1;
        while (static_cast<double> (length) < required)
            length *= 2;
        for (auto& line : lines)
        {
            line.buffer.assign (static_cast<size_t> (length), 0.0f);
            line.mask = length - 1;
        }
        dcCoefficient = 1.0f - 31.4159279f / fs;
        stageFadeStep = 1.0f / (fs * 0.03f);
        reset();
    }

    // Clears the signal memories but leaves the smoothers and the stage fade as they are. With
    // primed false, the next setSettings overwrites both; a process call before that would carry
    // on from the old control values.
    void reset()
    {
        primed = false;
        for (int c = 0; c < 2; ++c)
        {
            for (auto& st : stages[c])
                st = {};
            std::fill (lines[c].buffer.begin(), lines[c].buffer.end(), 0.0f);
            lines[c].writePos = 0;
            phaserFeedback[c] = flangeFeedback[c] = dcLastIn[c] = dcLastOut[c] = 0.0f;
        }
        lfoPhase = 0.0;
    }

    void setSettings (const hcy::Settings& incoming)
    {
        // A non-finite field keeps its last finite value.
        auto keep = [] (float v, float last) { return std::isfinite (v) ? v : last; };
        hcy::Settings s = incoming;
        s.rate = keep (s.rate, settings.rate);
        s.depth = keep (s.depth, settings.depth);
        s.manual = keep (s.manual, settings.manual);
        s.feedback = keep (s.feedback, settings.feedback);
        s.spread = keep (s.spread, settings.spread);
        s.mix = keep (s.mix, settings.mix);
        s.warmth = keep (s.warmth, settings.warmth);
        s.output = keep (s.output, settings.output);
        settings = s;

        // The manual frequency is clamped to 20..20000 Hz and glides as a base-2 logarithm, so
        // equal steps are equal musical intervals. controlStep turns it back into Hz.
        const float manualLog2 = s.manual < 20.0f ? std::log2 (20.0f) : std::log2 (std::min (s.manual, 20000.0f));
        // The order must match the smoother enum, since targets are assigned by index. Output is
        // converted from dB to a linear factor here, so the gain glides linearly: 6 dB becomes
        // about 1.995.
        const float targets[numSmoothers] = {
            s.rate, s.depth, manualLog2, s.feedback, s.spread, s.mix, s.warmth,
            std::pow (10.0f, s.output / 20.0f), s.sweep == 0 ? 1.0f : 0.0f, s.type == 1 ? 1.0f : 0.0f,
            s.feedback < 0.0f ? -1.0f : 1.0f, s.shape == 1 ? 1.0f : 0.0f,
        };
        const int n = hcy::stagesFromIndex (s.stages);
        // The first call after a reset puts current on target and marks the stage fade as
        // finished, so nothing glides in from stale values.
        if (! primed)
        {
            for (int i = 0; i < numSmoothers; ++i)
                smoothers[i].current = targets[i];
            currentStages = previousStages = n;
            stageFade = 1.0f;
            fadeFromBlend = false;
            primed = true;
        }
        for (int i = 0; i < numSmoothers; ++i)
            smoothers[i].target = targets[i];
        if (n != currentStages)
        {
            if (stageFade >= 1.0f)
            {
                previousStages = currentStages;
                fadeFromBlend = false;
            }
            else
            {
                // A change inside a fade: the new fade starts from the blend
                // audible now, (1 - fade) of what the running fade fades
                // from plus fade of the count it fades to.
                if (! fadeFromBlend)
                {
                    for (auto& w : fadeFrom)
                        w = 0.0f;
                    fadeFrom[slot (previousStages)] = 1.0f;
                }
                // Scaling by 1 - fade and adding fade keeps the weights summing to 1. Going 4 to 8
                // and interrupted at 0.5, the weights are 0.5 for 4 and 0.5 for 8; interrupted
                // again at 0.25 on the way to 12, they are 0.375, 0.375 and 0.25 for 12.
                for (auto& w : fadeFrom)
                    w = w * (1.0f - stageFade);
                // Added rather than assigned, because the count being faded to may already have a
                // weight in the blend.
                fadeFrom[slot (currentStages)] = fadeFrom[slot (currentStages)] + stageFade;
                fadeFromBlend = true;
            }
            currentStages = n;
            stageFade = 0.0f;
        }
    }

    // Channels 0 .. channels - 1 (at most two) of data, n samples, in place.
    void process (float* const* data, int channels, int n)
    {
        const float fs = static_cast<float> (sampleRate);
        const float invFs = 1.0f / fs;
        for (int i = 0; i < n; ++i)
        {
            // Runs even when channels is 0, as does the oscillator phase below, so glides and
            // fades progress while the filters and delay lines stand still.
            controlStep();
            lfoPhase = lfoPhase + static_cast<double> (value (rate_) * invFs);
            if (lfoPhase >= 1.0)
                lfoPhase = lfoPhase - 1.0;

            for (int c = 0; c < std::min (channels, 2); ++c)
            {
                const float lfo = oscillator (c);
                if (c == 0)
                    lastLfo = lfo;
                const float in = data[c][i];
                // A non-finite sample is replaced before it can enter the feedback and filter
                // memories, where it would persist.
                const float x = inputShaper (std::isfinite (in) ? in : 0.0f);
                const float phaserMix = phaser (c, x, lfo, fs, invFs);
                // Both voicings are computed whatever the type, so the memories of the one faded
                // out stay current for a switch back.
                const float flangeMix = flange (c, x, lfo, fs);
                const float s = phaserMix + value (flange_) * (flangeMix - phaserMix);
                // DC blocker: a constant input cancels in the difference and the remainder decays
                // by dcCoefficient per sample. Gain is applied after y is stored, so a gain change
                // does not disturb this memory.
                const float y = (s - dcLastIn[c]) + dcCoefficient * dcLastOut[c];
                dcLastIn[c] = s;
                dcLastOut[c] = y;
                data[c][i] = y * value (gain_);
            }
        }
    }

    float lastLfo = 0.0f;

private:
    // Indices into smoothers, in the order of the targets array in setSettings.
    enum { rate_, depth_, manualLog2_, feedback_, spread_, mix_, warmth_, gain_, sweep_, flange_, polarity_, shape_,
           numSmoothers };
    struct Smoother { float current = 0.0f, target = 0.0f, coefficient = 1.0f; };
    struct Stage { float lastIn = 0.0f, lastOut = 0.0f; };
    struct Line { std::vector<float> buffer; int mask = 0, writePos = 0; };

    float value (int i) const { return smoothers[i].current; }

    static constexpr int countOf[4] = { 4, 6, 8, 12 };
    static int slot (int count) { return count == 4 ? 0 : count == 6 ? 1 : count == 8 ? 2 : 3; }

    void controlStep()
    {
        for (int i = 0; i < numSmoothers; ++i)
        {
            auto& s = smoothers[i];
            const float next = s.current + (s.target - s.current) * s.coefficient;
            // The polarity and waveform glides land on their switch values.
            const bool lands = i == polarity_ || i == shape_;
            // An exponential glide only approaches its target, so these two are snapped once
            // within 1e-4. A waveform switch from 0 to 1 gets there after about 9.2 time
            // constants, or 0.23 s, and from then on oscillator computes a single waveform.
            s.current = lands && std::abs (s.target - next) < 1.0e-4f ? s.target : next;
        }
        manualHz = std::exp2 (value (manualLog2_));
        fade = 1.0f;
        if (stageFade < 1.0f)
        {
            // Advanced before use, so the first sample of a fade already has one step of the new
            // count. The clamp ends the fade at exactly 1, which setSettings and phaser test for.
            stageFade = std::min (stageFade + stageFadeStep, 1.0f);
            fade = stageFade;
        }
        bias = 0.08f * value (warmth_);
        drive = 2.0f * value (warmth_) + 1.0f;
    }

    float oscillator (int c) const
    {
        double p = lfoPhase;
        if (c == 1)
            p = p + static_cast<double> (value (spread_)) / 360.0;
        // Wraps the offset phase into 0..1, for a negative spread too. A spread of 90 degrees puts
        // channel 1 a quarter cycle ahead.
        p = p - std::floor (p);
        const double sine = std::sin (2.0 * 3.14159265358979323846 * p);
        // The quarter-cycle shift puts the triangle in phase with the sine: p = 0 gives 0, p =
        // 0.25 gives 1 and p = 0.75 gives -1.
        const double q = (p + 0.25) - std::floor (p + 0.25);
        const double triangle = 1.0 - 4.0 * std::abs (q - 0.5);
        const double shape = static_cast<double> (value (shape_));
        double w = 0.0;
        if (shape < 1.0)
            w = (1.0 - shape) * sine;
        if (shape > 0.0)
            w = w + shape * triangle;
        return static_cast<float> (w) * value (sweep_);
    }

    float inputShaper (float x) const
    {
        const float w = value (warmth_);
        // Subtracting the tanh of the bias alone keeps silence at zero although the curve is
        // asymmetric.
        if (w > 0.0f)
            return x + w * ((std::tanh (1.2f * (x + bias)) - std::tanh (1.2f * bias)) / 1.2f - x);
        return x;
    }

    // Bounds the feedback however large v grows: at warmth 0, drive is 1 and bias 0, so the result
    // stays within -1..1. Zero maps to zero.
    float saturate (float v) const { return (std::tanh (drive * (v + bias)) - std::tanh (drive * bias)) / drive; }

    float phaser (int c, float x, float lfo, float fs, float invFs)
    {
        const float pi = 3.14159265358979323846f;
        // Full depth sweeps 2.5 octaves either way: around 700 Hz, from about 124 Hz to 3960 Hz.
        const float fSweep = manualHz * std::exp2 (2.5f * value (depth_) * lfo);
        float u = x + value (feedback_) * saturate (phaserFeedback[c]);
        // Shorter counts are taps on the same chain, so it must run as far as the longest tap read
        // below. Stages past that point keep their old memories.
        int count = std::max (currentStages, previousStages);
        for (int k = 0; k < 4; ++k)
            if (fadeFromBlend && fadeFrom[k] != 0.0f)
                count = std::max (count, countOf[k]);
        count = std::min (count, 12);
        for (int j = 0; j < count; ++j)
        {
            const float f = (detune[c][j] * value (warmth_) + 1.0f) * fSweep;
            // The lower limit is 10 Hz. The upper one, 0.45 of the sample rate, keeps the
            // tangent's argument below its pole at pi / 2.
            const float argument = f < 10.0f ? 31.4159279f * invFs : (std::min (f, 0.45f * fs) * pi) * invFs;
            const float t = std::tan (argument);
            const float a = (t - 1.0f) / (t + 1.0f);
            auto& st = stages[c][j];
            // First-order all-pass: the level is unchanged and only the phase turns, so notches
            // appear when mix adds the dry signal.
            const float y = a * u + st.lastIn - a * st.lastOut;
            st.lastIn = u;
            st.lastOut = y;
            u = y;
        }
        const float tapCurrent = stages[c][currentStages - 1].lastOut;
        const float tapPrevious = stages[c][previousStages - 1].lastOut;
        float out = fade >= 1.0f ? tapCurrent : tapPrevious + fade * (tapCurrent - tapPrevious);
        if (fadeFromBlend && fade < 1.0f)
        {
            // Weighted taps summed in the order of the counts.
            float from = 0.0f;
            bool first = true;
            for (int k = 0; k < 4; ++k)
                if (fadeFrom[k] != 0.0f)
                {
                    const float term = fadeFrom[k] * stages[c][countOf[k] - 1].lastOut;
                    from = first ? term : from + term;
                    first = false;
                }
            out = from + fade * (tapCurrent - from);
        }
        // Kept unmixed for the next sample's feedback, which closes the loop with one sample of
        // delay.
        phaserFeedback[c] = out;
        return (1.0f - value (mix_)) * x + value (mix_) * out;
    }

    static float read (const Line& line, float pos)
    {
        // Floor and the mask also handle negative positions: with a mask of 2047, index -1 becomes
        // 2047.
        const int i = static_cast<int> (std::floor (pos));
        const float t = pos - std::floor (pos);
        const float y0 = line.buffer[static_cast<size_t> ((i - 1) & line.mask)];
        const float y1 = line.buffer[static_cast<size_t> (i & line.mask)];
        const float y2 = line.buffer[static_cast<size_t> ((i + 1) & line.mask)];
        const float y3 = line.buffer[static_cast<size_t> ((i + 2) & line.mask)];
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        // Cubic through four neighbours that meets the stored samples: t = 0 gives y1 and t = 1
        // gives y2.
        return ((c3 * t + c2) * t + c1) * t + y1;
    }

    float flange (int c, float x, float lfo, float fs)
    {
        auto& line = lines[c];
        // Only the magnitude of the feedback is used in the loop; its sign reaches the output
        // through polarity_ on the modulated tap.
        const float v = x + std::abs (value (feedback_)) * saturate (flangeFeedback[c]);
        line.buffer[static_cast<size_t> (line.writePos)] = v;
        line.writePos = (line.writePos + 1) & line.mask;

        // Both taps share a 4 ms base. At 700 Hz the modulated one rests 0.5 / 700 s = 0.71 ms
        // behind the reference, and the sweep of up to 3 ms either way can carry it past the
        // reference tap.
        float d = lfo * (value (depth_) * (0.003f * fs)) + std::min (0.01f, 0.5f / manualHz) * fs + 0.004f * fs;
        // With at least one sample of delay, the slot after the newest sample, which still holds
        // the oldest one, has no weight in read.
        d = d < 1.0f ? 1.0f : std::min (d, 0.038f * fs);
        const float w = static_cast<float> (line.writePos - 1);
        const float refTap = read (line, w - 0.004f * fs);
        const float modTap = read (line, w - d);
        flangeFeedback[c] = modTap;
        return (1.0f - value (mix_)) * refTap + value (polarity_) * value (mix_) * modTap;
    }

    double sampleRate = 48000.0;
    hcy::Settings settings;
    bool primed = false;
    Smoother smoothers[numSmoothers];
    Stage stages[2][12] {};
    Line lines[2];
    float phaserFeedback[2] {}, flangeFeedback[2] {}, dcLastIn[2] {}, dcLastOut[2] {};
    double lfoPhase = 0.0;
    int currentStages = 6, previousStages = 6;
    float stageFade = 1.0f, stageFadeStep = 0.001f, dcCoefficient = 0.999f;
    // Meaningful only while fadeFromBlend is true; otherwise the fade starts from previousStages
    // alone.
    float fadeFrom[4] {}; // weights of the stage counts 4, 6, 8, 12 in a blend faded from
    bool fadeFromBlend = false;
    // Worked out by controlStep for the current sample and read by both channels.
    float manualHz = 700.0f, fade = 1.0f, bias = 0.0f, drive = 1.0f;
};

} // namespace hcytest
