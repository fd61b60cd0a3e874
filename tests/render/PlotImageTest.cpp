// The spectrogram: a steady sine through a neutral setting must light the
// row of its frequency, at the level it has, in a PNG of the stated size.

#include "RenderTestSupport.h"

using namespace rtest;
using hrender::Spectrogram;

namespace
{
int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// Where a bin spans several rows (low frequencies), the brightest row is the
// one of the bin nearest the sine: allow half a bin of 48 kHz / 4096 either
// side, and one row for the rounding of the row itself.
float rowTolerance (const Spectrogram& s, double hz)
{
    const double halfBin = 0.5 * 48000.0 / 4096.0;
    return 1.0f + 0.5f * (s.rowForFrequency (static_cast<float> (hz - halfBin)) - s.rowForFrequency (static_cast<float> (hz + halfBin)));
}
} // namespace

TEST (Spectrogram, ColourScaleGetsBrighterWithLevel)
{
    // The picture is read by brightness, so it must rise with level all the
    // way, give or take the rounding of three channels to whole steps.
    int previous = -1;
    for (float db = Spectrogram::floorDb; db <= 0.0f; db += 0.25f)
    {
        const int b = brightness (Spectrogram::colourForLevel (db));
        EXPECT_GE (b, previous - 1) << db;
        previous = std::max (previous, b);
    }
    EXPECT_GT (brightness (Spectrogram::colourForLevel (-40.0f)), brightness (Spectrogram::colourForLevel (-45.0f)) + 10);
    EXPECT_GT (brightness (Spectrogram::colourForLevel (0.0f)), 600);
    EXPECT_LT (brightness (Spectrogram::colourForLevel (Spectrogram::floorDb)), 10);
}

TEST (Spectrogram, FrequencyAxisIsLogarithmic)
{
    Spectrogram s;
    s.begin (1, 48000.0, 48000);
    EXPECT_FLOAT_EQ (s.highestHz(), 20000.0f);
    EXPECT_NEAR (s.rowForFrequency (20.0f), Spectrogram::plotBottom, 1e-3);
    EXPECT_NEAR (s.rowForFrequency (20000.0f), Spectrogram::plotTop, 1e-3);
    // Equal ratios, equal distances: 100 -> 1000 Hz spans what 1 -> 10 kHz does.
    EXPECT_NEAR (s.rowForFrequency (100.0f) - s.rowForFrequency (1000.0f),
                 s.rowForFrequency (1000.0f) - s.rowForFrequency (10000.0f), 1e-2);
    EXPECT_NEAR (s.frequencyForRow (s.rowForFrequency (1234.0f)), 1234.0f, 0.05f);

    Spectrogram low;
    low.begin (1, 22050.0, 22050);
    EXPECT_FLOAT_EQ (low.highestHz(), 11025.0f); // up to Nyquist below 40 kHz
}

TEST (Spectrogram, SineLevelAndRowInProcess)
{
    // A sine of amplitude 0.25 (-12.04 dBFS): the loudest cell of a column is
    // in the sine's row and reads its level, less at most the Hann window's
    // 1.42 dB loss between bins.
    const double rate = 48000.0;
    for (double hz : { 60.0, 440.0, 1000.0, 3150.0, 12000.0 })
    {
        SCOPED_TRACE (hz);
        const auto tone = sine (2, rate, 2.0, hz, 0.25f);
        Spectrogram s;
        s.begin (2, rate, tone.getNumSamples());
        s.write (tone);
        s.finish();

        const int expectedRow = static_cast<int> (s.rowForFrequency (static_cast<float> (hz))) - Spectrogram::plotTop;
        for (int column : { 200, 500, 800 })
        {
            int best = 0;
            for (int row = 1; row < Spectrogram::plotHeight; ++row)
                if (s.level (column, row) > s.level (column, best))
                    best = row;
            EXPECT_NEAR (best, expectedRow, rowTolerance (s, hz)) << "column " << column;
            EXPECT_LE (s.level (column, best), -12.04f + 0.05f);
            EXPECT_GE (s.level (column, best), -12.04f - 1.5f);

            // An octave away it is dark: at least 60 dB down, where the octave
            // lies beyond the window's leakage (ten bins of 48000 / 4096 Hz).
            for (double other : { hz / 2.0, hz * 2.0 })
                if (other <= s.highestHz() && std::abs (other - hz) > 10.0 * rate / 4096.0)
                {
                    const int row = static_cast<int> (s.rowForFrequency (static_cast<float> (other))) - Spectrogram::plotTop;
                    EXPECT_LT (s.level (column, row), -12.04f - 60.0f) << other << " Hz";
                }
        }
    }
}

TEST (Spectrogram, PngOfASineThroughANeutralSettingShowsItsRow)
{
    ScratchDir dir;
    const double rate = 48000.0;
    const int dark = brightness (Spectrogram::colourForLevel (-60.0f));
    for (double hz : { 400.0, 1000.0, 6000.0 })
    {
        SCOPED_TRACE (hz);
        ASSERT_TRUE (writeAudio (dir["sine.wav"], sine (1, rate, 3.0, hz, 0.5f), rate, 32));
        // Mix 0 and warmth 0: the dry path alone, no saturation harmonics.
        const auto run = runRenderer ({ "--set", "mix=0", "--set", "warmth=0", "--plot", dir.path ("s.png"),
                                        dir.path ("sine.wav"), dir.path ("s.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto image = juce::ImageFileFormat::loadFrom (dir["s.png"]);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 1200);
        EXPECT_EQ (image.getHeight(), 640);
        EXPECT_EQ (image.getWidth(), Spectrogram::imageWidth);
        EXPECT_EQ (image.getHeight(), Spectrogram::imageHeight);

        Spectrogram geometry;
        geometry.begin (1, rate, 1);
        const int expectedY = static_cast<int> (geometry.rowForFrequency (static_cast<float> (hz)));
        const int octaveUp = static_cast<int> (geometry.rowForFrequency (static_cast<float> (hz * 2.0)));
        const int octaveDown = static_cast<int> (geometry.rowForFrequency (static_cast<float> (hz / 2.0)));

        // Columns over the middle of the 3 s sine (the output ends with 0.1 s of tail).
        for (int x = Spectrogram::plotLeft + 100; x < Spectrogram::plotRight - 150; x += 97)
        {
            int bestY = Spectrogram::plotTop;
            for (int y = Spectrogram::plotTop; y < Spectrogram::plotBottom; ++y)
                if (brightness (image.getPixelAt (x, y)) > brightness (image.getPixelAt (x, bestY)))
                    bestY = y;
            EXPECT_NEAR (bestY, expectedY, rowTolerance (geometry, hz)) << "x " << x;
            // The sine is at -6 dBFS; an octave off, more than 54 dB below it.
            EXPECT_GE (brightness (image.getPixelAt (x, expectedY)), brightness (Spectrogram::colourForLevel (-7.5f))) << "x " << x;
            EXPECT_LT (brightness (image.getPixelAt (x, octaveUp)), dark) << "x " << x;
            EXPECT_LT (brightness (image.getPixelAt (x, octaveDown)), dark) << "x " << x;
        }
    }
}
