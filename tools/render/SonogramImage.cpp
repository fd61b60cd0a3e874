// Drawing the spectrogram: the data area, the axes and the colour scale.

#include "Sonogram.h"
#include "Text.h"

namespace hrender
{

// Needs begin to have sized the cells; columns not yet computed show as the darkest colour. Pixels
// go in first, then the margins, then the axes and labels on top of the margins.
juce::Image Spectrogram::draw (const juce::String& title, const juce::String& subtitle) const
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType());

    {
        // The inner scope ends this direct pixel access before Graphics starts drawing on the same
        // image.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < plotWidth; ++x)
            for (int row = 0; row < plotHeight; ++row)
                pixels.setPixelColour (plotLeft + x, plotTop + row, colourForLevel (level (x, row)));
    }

    juce::Graphics g (image);
    const auto background = juce::Colour (0xff16161c);
    const auto ink = juce::Colour (0xffe8e4da);
    const auto dim = juce::Colour (0xffa09c94);

    // Everything outside the data area.
    g.setColour (background);
    // These four rectangles meet the data area exactly, so its edges must follow the plot
    // constants or cells get painted over.
    g.fillRect (0, 0, imageWidth, plotTop);
    g.fillRect (0, plotBottom, imageWidth, imageHeight - plotBottom);
    g.fillRect (0, plotTop, plotLeft, plotHeight);
    g.fillRect (plotRight, plotTop, imageWidth - plotRight, plotHeight);

    g.setColour (ink);
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawText (title, 16, 8, imageWidth - 32, 24, juce::Justification::centredLeft, true);
    g.setColour (dim);
    g.setFont (juce::FontOptions (12.5f));
    g.drawFittedText (subtitle, 16, 34, imageWidth - 32, 20, juce::Justification::centredLeft, 1, 0.8f);

    g.setColour (dim);
    // The frame lies one pixel outside the plot and hides no cell.
    g.drawRect (plotLeft - 1, plotTop - 1, plotWidth + 2, plotHeight + 2);

    const juce::FontOptions labelFont (12.0f);
    g.setFont (labelFont);

    // Frequency axis; the top (Nyquist at low sample rates) gets a label of
    // its own unless a standard one sits close by.
    std::vector<double> ticks;
    // The small tolerance keeps a tick that equals the top frequency despite float rounding. 20 Hz
    // always passes at audio sample rates, which the call to back() below relies on.
    for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        if (f >= lowestHz && f <= highestHz() * 1.0001)
            ticks.push_back (f);
    // At 32 kHz the top is 16 kHz, about 37 pixels above the 10k tick, so it gets a label. At
    // 22.05 kHz the top is only 8 pixels above 10k and the labels would overlap.
    if (rowForFrequency (static_cast<float> (ticks.back())) - static_cast<float> (plotTop) > 20.0f)
        ticks.push_back (highestHz());
    for (double f : ticks)
    {
        const int y = juce::roundToInt (rowForFrequency (static_cast<float> (f)));
        g.setColour (dim);
        g.drawHorizontalLine (y, static_cast<float> (plotLeft - 6), static_cast<float> (plotLeft - 1));
        g.setColour (ink);
        const juce::String label = f >= 1000.0 ? number (f / 1000.0) + "k" : number (f);
        g.drawText (label, plotLeft - 50, y - 8, 42, 16, juce::Justification::centredRight, false);
    }
    {
        juce::Graphics::ScopedSaveState save (g);
        // The text is laid out around the origin, turned to read upwards, then moved to the left
        // margin at half the plot's height. The saved state undoes the transform, which would
        // otherwise turn all later drawing.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi)
                            .translated (18.0f, static_cast<float> (plotTop + plotHeight / 2)));
        g.setColour (ink);
        g.setFont (juce::FontOptions (13.0f));
        g.drawText ("Frequency (Hz)", -80, -2, 160, 16, juce::Justification::centred, false);
    }

    // Time axis: a step from 1-2-5 steps giving at most about 12 labels.
    const double seconds = static_cast<double> (total) / rate;
    double step = 0.01;
    // Takes the smallest step that splits the duration into at most 12 intervals. For 30 s, steps
    // of 1 and 2 give 30 and 15 intervals and 5 gives 6, so the labels run 0, 5, up to 30.
    for (double m = 0.01; m < 1.0e6; m *= 10.0)
    {
        bool found = false;
        for (double s : { 1.0, 2.0, 5.0 })
            if (seconds / (s * m) <= 12.0)
            {
                step = s * m;
                found = true;
                break;
            }
        if (found)
            break;
    }
    // Just enough decimals to tell neighbouring labels apart: 5 prints none, 0.2 one, 0.05 two.
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2;
    for (int i = 0;; ++i)
    {
        // Multiplied rather than summed, so rounding errors do not build up along the axis. The
        // margin in the test below saves the end label: for 0.3 s with a step of 0.05, the sixth
        // product comes out slightly above 0.3.
        const double t = i * step;
        if (t > seconds + 1.0e-9)
            break;
        const int x = plotLeft + juce::roundToInt (t / seconds * plotWidth);
        g.setColour (dim);
        g.drawVerticalLine (x, static_cast<float> (plotBottom), static_cast<float> (plotBottom + 6));
        g.setColour (ink);
        g.drawText (fixedText (t, decimals), x - 30, plotBottom + 7, 60, 16, juce::Justification::centred, false);
    }
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Time (s)", plotLeft, plotBottom + 28, plotWidth, 18, juce::Justification::centred, false);

    // Colour scale.
    const int barLeft = plotRight + 18, barWidth = 16;
    for (int row = 0; row < plotHeight; ++row)
    {
        // The level at the middle of the row, from about -0.1 dB at the top to -99.9 at the
        // bottom. It passes through the same colour function as the cells, so the scale cannot
        // drift from the picture.
        const float db = floorDb * (static_cast<float> (row) + 0.5f) / static_cast<float> (plotHeight);
        g.setColour (colourForLevel (db));
        g.fillRect (barLeft, plotTop + row, barWidth, 1);
    }
    g.setColour (dim);
    g.drawRect (barLeft - 1, plotTop - 1, barWidth + 2, plotHeight + 2);
    g.setFont (labelFont);
    for (int db = 0; db >= static_cast<int> (floorDb); db -= 20)
    {
        // Both values are negative, so the ratio runs from 0 to 1 downwards: -20 dB lies 104
        // pixels below plotTop.
        const int y = plotTop + juce::roundToInt (static_cast<float> (db) / floorDb * plotHeight);
        g.setColour (dim);
        g.drawHorizontalLine (y, static_cast<float> (barLeft + barWidth), static_cast<float> (barLeft + barWidth + 5));
        g.setColour (ink);
        g.drawText (juce::String (db), barLeft + barWidth + 8, y - 8, 40, 16, juce::Justification::centredLeft, false);
    }
    g.drawText ("dBFS", barLeft - 10, plotTop - 20, 50, 16, juce::Justification::centredLeft, false);
    return image;
}

// Encodes in memory first, so an encoding failure returns before anything is passed to the file.
Status writePng (const juce::Image& image, AtomicFile& file)
{
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, encoded))
        return Status::failure ("cannot encode the spectrogram as PNG");
    return writeBytes (encoded.getData(), encoded.getDataSize(), file);
}

} // namespace hrender
