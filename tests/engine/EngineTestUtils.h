#pragma once

// Shared helpers for the engine tests: a linear model of the phaser and comb
// paths in double precision, steady-state sine measurement of the real
// engine, and a small "host" that drives HalcyraProcessor the way a plug-in
// host does (bus layout, prepareToPlay, processBlock, parameters set through
// the parameter tree).

#include "engine/Engine.h"
#include "processor/PluginProcessor.h"

// Exact float comparisons are deliberate throughout these tests (bit-identical
// output, exact zeros, values the design fixes).
#pragma GCC diagnostic ignored "-Wfloat-equal"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace hcytest
{

constexpr double pi = 3.14159265358979323846;
using cd = std::complex<double>;

//==============================================================================
// Settings

// Depth 0, no feedback, no warmth, no spread: the phaser as a plain cascade at
// the manual frequency, mixed half and half, at unity gain.
inline hcy::Settings plainSettings()
{
    hcy::Settings s;
    s.rate = 0.5f;
    s.depth = 0.0f;
    s.manual = 700.0f;
    s.feedback = 0.0f;
    s.spread = 0.0f;
    s.mix = 0.5f;
    s.warmth = 0.0f;
    s.output = 0.0f;
    s.stages = 1;
    s.type = 0;
    s.sweep = 0;
    s.shape = 0;
    return s;
}

inline hcy::Settings presetSettings (size_t index)
{
    const auto& p = hcy::kPresets[index];
    hcy::Settings s;
    s.rate = p.rate;
    s.depth = p.depth;
    s.manual = p.manual;
    s.feedback = p.feedback;
    s.spread = p.spread;
    s.mix = p.mix;
    s.warmth = p.warmth;
    s.output = p.output;
    s.stages = p.stages;
    s.type = p.type;
    s.sweep = p.sweep;
    s.shape = p.shape;
    return s;
}

// Index of a stage count in the stages choice (4, 6, 8, 12).
inline int stageIndex (int count)
{
    switch (count)
    {
        case 4: return 0;
        case 6: return 1;
        case 8: return 2;
        default: return 3;
    }
}

//==============================================================================
// Linear models (double precision), for input e^{jωn}

inline double allPassCoefficient (double breakHz, double fs)
{
    const double t = std::tan (pi * breakHz / fs);
    return (t - 1.0) / (t + 1.0);
}

// H(z) = (a + z^-1) / (1 + a z^-1)
inline cd allPass (double omega, double a)
{
    const cd z1 = std::polar (1.0, -omega);
    return (a + z1) / (1.0 + a * z1);
}

// The 5 Hz one-pole, one-zero DC blocker.
inline cd dcBlocker (double omega, double fs)
{
    const double r = 1.0 - 2.0 * pi * 5.0 / fs;
    const cd z1 = std::polar (1.0, -omega);
    return (1.0 - z1) / (1.0 - r * z1);
}

// Phaser voicing at small signal (tanh is linear there) with every stage at
// one break frequency and the fed-back output delayed by one sample, followed
// by the DC blocker.
inline cd phaserModel (double f, double fs, double breakHz, int stages, double mix, double feedback)
{
    const double omega = 2.0 * pi * f / fs;
    const cd ap = std::pow (allPass (omega, allPassCoefficient (breakHz, fs)), stages);
    const cd z1 = std::polar (1.0, -omega);
    const cd wet = ap / (1.0 - feedback * z1 * ap);
    return dcBlocker (omega, fs) * ((1.0 - mix) + mix * wet);
}

// Where N sections at break frequency M turn the phase by an odd multiple of
// π: each section turns by 2·atan(tan(πf/fs) / tan(πM/fs)), so the m-th notch
// sits at tan(πf/fs) = tan(πM/fs) · tan((2m + 1)π / 2N) for 2m + 1 < N.
inline std::vector<double> derivedNotches (int stages, double manualHz, double fs)
{
    std::vector<double> notches;
    const double t = std::tan (pi * manualHz / fs);
    for (int m = 0; 2 * m + 1 < stages; ++m)
        notches.push_back (fs / pi * std::atan (t * std::tan ((2 * m + 1) * pi / (2.0 * stages))));
    return notches;
}

//==============================================================================
// Driving the engine directly

// Runs the engine's control values and oscillator on by `samples` samples,
// touching no channel (a block with no output channel).
inline void advance (hcy::Engine& e, int samples)
{
    if (samples <= 0)
        return;
    std::vector<float> scratch (static_cast<size_t> (samples), 0.0f);
    float* chans[] = { scratch.data() };
    juce::AudioBuffer<float> buffer (chans, 1, samples);
    e.process (buffer, 0);
}

struct EngineRig
{
    double fs = 48000.0;
    hcy::Settings settings = plainSettings();
    double lfoPhase = -1.0; // >= 0: park the oscillator near this phase (use with rate 0)

    void prime (hcy::Engine& e) const
    {
        e.prepare (fs);
        if (lfoPhase < 0.0)
        {
            e.setSettings (settings);
            return;
        }
        // Run the oscillator at 1 Hz, then let the rate glide to 0 (60 ms):
        // the glide itself adds 1 Hz * 60 ms = 0.06 of a cycle, so stop the
        // steady part that much early. After a second of gliding the phase
        // has stopped within a few hundred-thousandths of the goal.
        auto s = settings;
        s.rate = 1.0f;
        e.setSettings (s);
        const double glide = 1.0 / (fs * (1.0 - std::exp (-1.0 / (0.06 * fs)))); // cycles
        const double start = lfoPhase - glide < 0.0 ? lfoPhase - glide + 1.0 : lfoPhase - glide;
        advance (e, static_cast<int> (std::lround (start * fs)));
        s.rate = 0.0f;
        e.setSettings (s);
        advance (e, static_cast<int> (fs));
        e.setSettings (settings);
        const double off = e.observe().lfoPhase - lfoPhase;
        EXPECT_LT (std::abs (off - std::round (off)), 1e-3) << "oscillator parked at " << e.observe().lfoPhase;
    }
};

// Processes `data` in place on channel 0 only, in blocks of `blockSize`,
// re-sending the same settings before every block as the processor does.
inline void runMono (hcy::Engine& e, const hcy::Settings& s, float* data, int numSamples, int blockSize = 512)
{
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min (blockSize, numSamples - start);
        float* chans[] = { data + start };
        juce::AudioBuffer<float> buffer (chans, 1, n);
        e.setSettings (s);
        e.process (buffer, 1);
    }
}

inline void runStereo (hcy::Engine& e, const hcy::Settings& s, float* left, float* right, int numSamples,
                       int blockSize = 512)
{
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min (blockSize, numSamples - start);
        float* chans[] = { left + start, right + start };
        juce::AudioBuffer<float> buffer (chans, 2, n);
        e.setSettings (s);
        e.process (buffer, 2);
    }
}

// Least-squares fit of y ≈ α·sin(ωn) + β·cos(ωn) over [start, end): exact for a
// pure sinusoid whatever the window length.
inline cd fitSine (const float* y, int start, int end, double omega)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int n = start; n < end; ++n)
    {
        const double s = std::sin (omega * n), c = std::cos (omega * n);
        ss += s * s; sc += s * c; cc += c * c;
        ys += y[n] * s; yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double alpha = (ys * cc - yc * sc) / det;
    const double beta = (yc * ss - ys * sc) / det;
    return { alpha, beta };
}

// Steady-state complex gain of the engine's channel 0 at f Hz: a sine of the
// given amplitude, faded in over 20 ms so that the 5 Hz DC blocker is barely
// disturbed, settled, then fitted. The returned gain follows the model's
// convention: sin(ωn) in gives |H|·sin(ωn + arg H) out.
inline cd measureResponse (const EngineRig& rig, double f, double amplitude = 0.1,
                           double settleSeconds = 0.12, double measureSeconds = 0.05, double minPeriods = 6.0)
{
    hcy::Engine e;
    rig.prime (e);
    const double omega = 2.0 * pi * f / rig.fs;
    const int fade = static_cast<int> (0.02 * rig.fs);
    const int settle = static_cast<int> (settleSeconds * rig.fs);
    const int measure = std::max (static_cast<int> (measureSeconds * rig.fs), static_cast<int> (minPeriods * rig.fs / f));
    std::vector<float> y (static_cast<size_t> (settle + measure));
    for (size_t n = 0; n < y.size(); ++n)
    {
        const double ramp = n < static_cast<size_t> (fade) ? 0.5 - 0.5 * std::cos (pi * n / fade) : 1.0;
        y[n] = static_cast<float> (amplitude * ramp * std::sin (omega * static_cast<double> (n)));
    }
    runMono (e, rig.settings, y.data(), static_cast<int> (y.size()));
    return fitSine (y.data(), settle, static_cast<int> (y.size()), omega) / amplitude;
}

// Minima of |H| found by measurement: a logarithmic grid from lo to hi (short
// measurements), every local grid minimum below `depthBelow` refined by
// golden-section search and a final parabola through |H|² (which is quadratic
// in f near a true zero).
inline std::vector<double> findNotches (const EngineRig& rig, double lo, double hi, int pointsPerOctave = 6,
                                        double depthBelow = 0.6)
{
    auto mag = [&] (double f) { return std::abs (measureResponse (rig, f, 0.1, 0.08, 0.03, 4.0)); };
    std::vector<double> grid, m;
    for (double f = lo; f <= hi; f *= std::pow (2.0, 1.0 / pointsPerOctave))
    {
        grid.push_back (f);
        m.push_back (std::abs (measureResponse (rig, f, 0.1, 0.05, 0.02, 3.0)));
    }

    std::vector<double> found;
    for (size_t i = 1; i + 1 < grid.size(); ++i)
    {
        if (! (m[i] <= m[i - 1] && m[i] < m[i + 1] && m[i] < depthBelow))
            continue;

        double a = grid[i - 1], b = grid[i + 1];
        const double g = (std::sqrt (5.0) - 1.0) / 2.0;
        double c = b - g * (b - a), d = a + g * (b - a);
        double mc = mag (c), md = mag (d);
        for (int it = 0; it < 10; ++it)
        {
            if (mc < md) { b = d; d = c; md = mc; c = b - g * (b - a); mc = mag (c); }
            else         { a = c; c = d; mc = md; d = a + g * (b - a); md = mag (d); }
        }
        // Parabola through |H|² at three points around the bracket's best.
        const double x1 = a, x2 = 0.5 * (a + b), x3 = b;
        const double y1 = std::pow (mag (x1), 2), y2 = std::pow (mag (x2), 2), y3 = std::pow (mag (x3), 2);
        const double den = (x1 - x2) * (x1 - x3) * (x2 - x3);
        const double A = (x3 * (y2 - y1) + x2 * (y1 - y3) + x1 * (y3 - y2)) / den;
        const double B = (x3 * x3 * (y1 - y2) + x2 * x2 * (y3 - y1) + x1 * x1 * (y2 - y3)) / den;
        double vertex = A > 0 ? -B / (2.0 * A) : x2;
        if (vertex < a || vertex > b)
            vertex = x2;
        found.push_back (vertex);
    }
    return found;
}

//==============================================================================
// Signals

inline std::vector<float> noise (size_t n, float amplitude, std::uint32_t start = 1)
{
    std::mt19937 rng (start);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

inline std::vector<float> sine (size_t n, double f, double fs, float amplitude, double phase = 0.0)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * f * static_cast<double> (i) / fs + phase));
    return v;
}

inline bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

inline double rms (const float* v, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double> (v[i]) * v[i];
    return n > 0 ? std::sqrt (sum / static_cast<double> (n)) : 0.0;
}

inline double maxStep (const float* v, size_t begin, size_t end)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (begin, 1); i < end; ++i)
        m = std::max (m, std::abs (static_cast<double> (v[i]) - v[i - 1]));
    return m;
}

//==============================================================================
// A minimal host around HalcyraProcessor

struct Host
{
    HalcyraProcessor processor;
    int numIn, numOut;
    double fs;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    Host (double sampleRate, int inputs = 2, int outputs = 2, int maxBlock = 512)
        : numIn (inputs), numOut (outputs), fs (sampleRate)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor.setBusesLayout (layout));
        buffer.setSize (std::max (inputs, outputs), maxBlock);
        prepare (sampleRate, maxBlock);
    }

    void prepare (double sampleRate, int maxBlock = 512)
    {
        fs = sampleRate;
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    // Sets a parameter as the host or the editor would: normalised, with notification.
    void set (const juce::String& id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void apply (const hcy::Settings& s)
    {
        set (ids::rate, s.rate);
        set (ids::depth, s.depth);
        set (ids::manual, s.manual);
        set (ids::feedback, s.feedback);
        set (ids::spread, s.spread);
        set (ids::mix, s.mix);
        set (ids::warmth, s.warmth);
        set (ids::output, s.output);
        set (ids::stages, static_cast<float> (s.stages));
        set (ids::type, static_cast<float> (s.type));
        set (ids::sweep, static_cast<float> (s.sweep));
        set (ids::shape, static_cast<float> (s.shape));
    }

    // Processes the given channels in place (inputs as the host passes them) in
    // blocks whose sizes come from `nextSize` (which must eventually give a
    // positive size); buffer channels beyond `channels` start cleared.
    void run (std::vector<std::vector<float>*> channels, const std::function<int()>& nextSize)
    {
        const int total = static_cast<int> (channels[0]->size());
        for (int start = 0; start < total;)
        {
            const int n = std::min (std::max (nextSize(), 0), total - start);
            if (n > buffer.getNumSamples())
                buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            for (int c = 0; c < block.getNumChannels(); ++c)
                if (c < static_cast<int> (channels.size()))
                    block.copyFrom (c, 0, channels[(size_t) c]->data() + start, n);
                else
                    block.clear (c, 0, n);
            processor.processBlock (block, midi);
            for (int c = 0; c < static_cast<int> (channels.size()) && c < block.getNumChannels(); ++c)
                std::copy (block.getReadPointer (c), block.getReadPointer (c) + n, channels[(size_t) c]->data() + start);
            start += n;
        }
    }

    void run (std::vector<std::vector<float>*> channels, int blockSize = 512)
    {
        run (std::move (channels), [blockSize] { return blockSize; });
    }
};

} // namespace hcytest
