#pragma once

// Spectrogram of the rendered output: time across, log frequency up, level in
// dBFS as colour. The analysis is here; the drawing is in SonogramImage.cpp.

#include "Files.h"
#include "RenderLoop.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

namespace hrender
{

class Spectrogram final : public BlockSink
{
public:
    // Geometry of the whole picture and of the data area inside it.
    static constexpr int imageWidth = 1200;
    static constexpr int imageHeight = 640;
    static constexpr int plotLeft = 78, plotTop = 64, plotRight = 1086, plotBottom = 586;
    static constexpr int plotWidth = plotRight - plotLeft;
    static constexpr int plotHeight = plotBottom - plotTop;
    static constexpr float lowestHz = 20.0f;
    static constexpr float floorDb = -100.0f; // level shown darkest; 0 dBFS brightest

    // totalSamples: the exact length of what follows; the columns spread over it.
    Status begin (int numChannels, double sampleRate, juce::int64 totalSamples) override;
    Status write (const juce::AudioBuffer<float>& block) override;
    void finish(); // computes the columns still waiting for samples past the end

    // Top of the frequency axis for the rendered sample rate.
    float highestHz() const noexcept;
    // Image row (y) whose band holds the frequency; rows run top (high) to bottom (low).
    float rowForFrequency (float hz) const noexcept;
    float frequencyForRow (float y) const noexcept;
    // Level of one cell in dBFS: a full-scale sine reads 0.
    float level (int column, int row) const noexcept;

    double sampleRate() const noexcept { return rate; }
    juce::int64 totalSamples() const noexcept { return total; }

    // The finished picture.
    juce::Image draw (const juce::String& title, const juce::String& subtitle) const;

    static juce::Colour colourForLevel (float db) noexcept;

private:
    void computeColumn (int column);
    juce::int64 columnEnd (int column) const noexcept;

    int fftSize = 4096;
    double rate = 48000.0;
    juce::int64 total = 0, seen = 0;
    int channels = 0, nextColumn = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<std::vector<float>> history; // per channel, ring of fftSize samples
    int ringPos = 0;
    std::vector<float> window;
    double windowSum = 0.0;
    std::vector<juce::dsp::Complex<float>> frame, spectrum;
    std::vector<double> power;
    std::vector<float> cells; // plotWidth × plotHeight, column-major, dBFS
    struct Band
    {
        size_t low = 0, high = 0;  // bins inside the row's band (empty when low > high)
        size_t low0 = 0;           // bin below the row's centre frequency
        double fraction = 0.0;     // centre's position between low0 and low0 + 1
    };
    std::vector<Band> bands; // per row, top first
};

// Encodes an image as PNG into an AtomicFile (committed by the caller).
Status writePng (const juce::Image& image, AtomicFile& file);

} // namespace hrender
