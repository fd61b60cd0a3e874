/*
 * Synthesizes the demo in memory. Seven sawtooths are summed into a mono chord and shaped by an
 * envelope, noise bursts go into a separate stereo buffer, and the two are levelled by their own
 * peaks, mixed and scaled once more. Starting phases and the noise seed are fixed, so the result
 * depends only on the sample rate.
 */
#include "DemoSignal.h"

#include <cmath>
#include <cstdint>

namespace hrender
{

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const int n = static_cast<int> (std::lround (demoSeconds * sampleRate));
    juce::AudioBuffer<float> chord (1, n), noise (2, n), out (2, n);
    chord.clear();
    noise.clear();

    // A major spread over three octaves, band-limited sawtooths (polyBLEP).
    const double notes[] = { 110.0, 164.814, 220.0, 277.183, 329.628, 440.0, 554.365 };
    // Here t is the phase in 0..1 and dt its step per sample; only samples within one step of the
    // wrap are corrected. At t = 0 it returns -1, so the sawtooth gives 2 * 0 - 1 + 1 = 0, the
    // middle of its jump.
    auto blep = [] (double t, double dt)
    {
        if (t < dt)
        {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt)
        {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    };

    float* c = chord.getWritePointer (0);
    int k = 0;
    for (double f : notes)
    {
        const double dt = f / sampleRate;
        // Starts the notes at 0, 0.137, 0.274 and so on, so that they do not all jump at sample 0.
        double phase = std::fmod (0.137 * k++, 1.0);
        for (int i = 0; i < n; ++i)
        {
            c[i] += static_cast<float> (2.0 * phase - 1.0 - blep (phase, dt));
            phase += dt;
            if (phase >= 1.0)
                phase -= 1.0;
        }
    }

    // Envelope: 20 ms rise, 0.4 s fall at the end.
    const double rise = 0.02 * sampleRate, fall = 0.4 * sampleRate;
    for (int i = 0; i < n; ++i)
    {
        double g = std::min (1.0, i / rise);
        const double left = n - 1 - i;
        if (left < fall)
            g *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * left / fall);
        c[i] *= static_cast<float> (g);
    }

    // Noise hits every half second from 0.25 s, decaying with an 80 ms time
    // constant, independent noise per channel; every fourth one louder.
    std::uint32_t rng = 0x9e3779b9u;
    // A xorshift generator: its state must never be zero, or it would stay zero. The top 24 bits
    // are scaled to -1 up to, but not including, 1.
    auto uniform = [&rng]()
    {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return static_cast<float> ((rng >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0);
    };
    int hit = 0;
    // The last hit starts at 7.25 s and ends by 7.7 s, inside the 8 s buffer.
    for (double t0 = 0.25; t0 < demoSeconds - 0.6; t0 += 0.5, ++hit)
    {
        const int start = static_cast<int> (std::lround (t0 * sampleRate));
        const int len = std::min (static_cast<int> (0.45 * sampleRate), n - start);
        const float level = hit % 4 == 0 ? 1.0f : 0.6f;
        for (int i = 0; i < len; ++i)
        {
            const float env = level * static_cast<float> (std::exp (-i / (0.08 * sampleRate)));
            noise.getWritePointer (0)[start + i] += env * uniform();
            noise.getWritePointer (1)[start + i] += env * uniform();
        }
    }

    const float chordPeak = chord.getMagnitude (0, n);
    const float noisePeak = noise.getMagnitude (0, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* o = out.getWritePointer (ch);
        const float* z = noise.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            o[i] = 0.6f * c[i] / chordPeak + 0.5f * z[i] / noisePeak;
    }
    // The peak is taken over both channels, so one gain keeps their balance.
    out.applyGain (0.5f / out.getMagnitude (0, n)); // -6 dBFS peak
    return out;
}

} // namespace hrender
