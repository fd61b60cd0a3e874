/*
 * Turns a stream of audio blocks into a grid of levels, one column per slice of time and one row
 * per frequency band. begin must come first, since it sizes the buffers and spreads the columns
 * over the announced length. write keeps the latest fftSize samples of each channel in a ring and
 * analyses a column as soon as the ring is centred on it. finish pushes silence through the same
 * path until the last columns are done.
 */
#include "Sonogram.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace hrender
{

Status Spectrogram::begin (int numChannels, double sampleRate, juce::int64 totalSamples)
{
    rate = sampleRate;
    // At least one sample, because draw divides by the duration that follows from this.
    total = std::max<juce::int64> (totalSamples, 1);
    // One complex transform holds two real signals, so channels beyond the second are ignored.
    channels = std::min (numChannels, 2);

    // About 85 ms of signal per analysis: 4096 points at 44.1 and 48 kHz.
    int order = 6;
    // 96 kHz needs 8160 points and gets 8192. The size must stay a power of two, for the FFT and
    // for the ring's index masks.
    while ((1 << order) < sampleRate * 0.085 && order < 16)
        ++order;
    fftSize = 1 << order;
    fft = std::make_unique<juce::dsp::FFT> (order);

    const auto size = static_cast<size_t> (fftSize);
    // The zeros act as silence before the first sample, which the earliest columns reach back
    // into.
    history.assign (static_cast<size_t> (channels), std::vector<float> (size, 0.0f));
    ringPos = 0;
    seen = 0;
    nextColumn = 0;
    window.resize (size);
    windowSum = 0.0;
    for (size_t i = 0; i < size; ++i)
    {
        window[i] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * static_cast<double> (i) / fftSize));
        windowSum += window[i];
    }
    frame.resize (size);
    spectrum.resize (size);
    power.resize (size / 2 + 1);
    cells.assign (static_cast<size_t> (plotWidth * plotHeight), floorDb);

    // Each row takes the strongest bin inside its band or, where the band is
    // narrower than a bin, the value interpolated at its centre frequency.
    const double binHz = rate / fftSize;
    const auto half = size / 2;
    bands.resize (static_cast<size_t> (plotHeight));
    for (int row = 0; row < plotHeight; ++row)
    {
        const double y = plotTop + row;
        const double fHigh = frequencyForRow (static_cast<float> (y));
        const double fLow = frequencyForRow (static_cast<float> (y + 1));
        const double k = frequencyForRow (static_cast<float> (y + 0.5)) / binHz;
        auto& band = bands[static_cast<size_t> (row)];
        // At 48 kHz a bin is 11.72 Hz wide. The bottom row spans about 20 to 20.27 Hz, or bins
        // 1.71 to 1.73, so low = 2 and high = 1: empty, and its centre at 1.72 gives low0 = 1,
        // fraction = 0.72.
        band.low = static_cast<size_t> (std::ceil (fLow / binHz));
        band.high = std::min (static_cast<size_t> (std::floor (fHigh / binHz)), half);
        // Stops at half - 1 so that low0 + 1 is still an index into power.
        band.low0 = std::min (static_cast<size_t> (k), half - 1);
        band.fraction = k - static_cast<double> (band.low0);
    }
    return {};
}

// The count of samples that must have arrived before a column can be computed: half a window past
// its centre. With 1008000 samples and 4096 points, column 0 is centred on 500 and falls due at
// 2548.
juce::int64 Spectrogram::columnEnd (int column) const noexcept
{
    const auto centre = static_cast<juce::int64> (std::floor ((column + 0.5) * static_cast<double> (total) / plotWidth));
    return centre + fftSize / 2;
}

Status Spectrogram::write (const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < channels; ++c)
            history[static_cast<size_t> (c)][static_cast<size_t> (ringPos)] = block.getSample (c, i);
        ringPos = (ringPos + 1) & (fftSize - 1);
        ++seen;
        // Checked after every sample, not every block, or the window would sit late by up to a
        // block. It loops because several columns can fall due at once when there are fewer
        // samples than columns.
        while (nextColumn < plotWidth && seen >= columnEnd (nextColumn))
            computeColumn (nextColumn++);
    }
    return {};
}

void Spectrogram::finish()
{
    juce::AudioBuffer<float> silence (std::max (channels, 1), 256);
    silence.clear();
    while (nextColumn < plotWidth)
        write (silence);
}

float Spectrogram::highestHz() const noexcept
{
    return static_cast<float> (std::min (20000.0, rate / 2.0));
}

// Inverse of frequencyForRow. Both use image y, so 20 Hz lands on plotBottom and highestHz on
// plotTop; hz must be above zero.
float Spectrogram::rowForFrequency (float hz) const noexcept
{
    const float u = std::log (hz / lowestHz) / std::log (highestHz() / lowestHz);
    return static_cast<float> (plotTop) + (1.0f - u) * static_cast<float> (plotHeight);
}

float Spectrogram::frequencyForRow (float y) const noexcept
{
    const float u = 1.0f - (y - static_cast<float> (plotTop)) / static_cast<float> (plotHeight);
    return lowestHz * std::pow (highestHz() / lowestHz, u);
}

// Here row counts from 0 at the top of the plot, without the plotTop offset that rowForFrequency
// includes.
float Spectrogram::level (int column, int row) const noexcept
{
    return cells[static_cast<size_t> (column * plotHeight + row)];
}

void Spectrogram::computeColumn (int column)
{
    const auto size = static_cast<size_t> (fftSize);

    // Both channels in one complex transform: left real, right imaginary.
    for (size_t j = 0; j < size; ++j)
    {
        // ringPos is the next slot to overwrite, hence the oldest sample, so the frame runs in
        // time order.
        const size_t at = (static_cast<size_t> (ringPos) + j) & (size - 1);
        frame[j] = { history[0][at] * window[j], channels > 1 ? history[1][at] * window[j] : 0.0f };
    }
    fft->perform (frame.data(), spectrum.data(), false);

    const double scale = 2.0 / windowSum; // a full-scale sine peaks at amplitude 1
    for (size_t k = 0; k <= size / 2; ++k)
    {
        // Left is (a + b) / 2, right is (a - b) / 2j, with a = Z[k], b = conj (Z[N - k]).
        const auto& a = spectrum[k];
        // The mask turns N - 0 into 0, the partner of bin 0.
        const auto& b = spectrum[(size - k) & (size - 1)];
        const double sr = double (a.real()) + b.real(), si = double (a.imag()) - b.imag();
        const double dr = double (a.real()) - b.real(), di = double (a.imag()) + b.imag();
        double p = 0.25 * (sr * sr + si * si);
        // The mean of the two powers: a full-scale sine in both channels reads 0 dBFS, in one
        // channel only about -3.
        if (channels > 1)
            p = 0.5 * (p + 0.25 * (dr * dr + di * di));
        power[k] = p * scale * scale;
    }

    for (int row = 0; row < plotHeight; ++row)
    {
        const auto& band = bands[static_cast<size_t> (row)];
        double p = 0.0;
        if (band.low <= band.high)
        {
            for (size_t k = band.low; k <= band.high; ++k)
                p = std::max (p, power[k]);
        }
        else
        {
            p = power[band.low0] + band.fraction * (power[band.low0 + 1] - power[band.low0]);
        }
        // The small addend keeps log10 away from zero; digital silence reads -200 dB.
        cells[static_cast<size_t> (column * plotHeight + row)] = static_cast<float> (10.0 * std::log10 (p + 1.0e-20));
    }
}

juce::Colour Spectrogram::colourForLevel (float db) noexcept
{
    // Dark to bright with rising lightness at every step, so that brighter
    // always means louder.
    static const juce::uint8 stops[][3] = {
        { 0, 0, 4 },      { 31, 12, 72 },   { 85, 15, 109 }, { 136, 34, 106 }, { 186, 54, 85 },
        { 227, 89, 51 },  { 249, 140, 10 }, { 249, 201, 50 }, { 252, 255, 164 }
    };
    constexpr int last = static_cast<int> (std::size (stops)) - 1;
    const float x = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb) * last;
    // At 0 dB x is 8, so i is held at 7 and f becomes 1, which yields the last stop without
    // reading past it. At -45 dB x is 4.4, which mixes stops 4 and 5 to (202, 68, 71).
    const int i = std::min (static_cast<int> (x), last - 1);
    const float f = x - static_cast<float> (i);
    auto mix = [&] (int c) { return static_cast<juce::uint8> (std::lround (stops[i][c] + f * (stops[i + 1][c] - stops[i][c]))); };
    return juce::Colour (mix (0), mix (1), mix (2));
}

} // namespace hrender
