#pragma once

// A play head that a test moves by hand, as a host's transport: tempo,
// position (quarter notes), playing or stopped, and a time signature; or no
// report at all (as an LV2 host between its time:Position events).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <optional>

namespace hcytest
{
struct TestPlayHead final : juce::AudioPlayHead
{
    bool reports = true;
    bool playing = true;
    bool hasPosition = true;
    double bpm = 120.0;
    double ppq = 0.0;
    int numerator = 4, denominator = 4;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reports)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        if (hasPosition)
            info.setPpqPosition (ppq);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        return info;
    }

    // The position after `samples` more samples at the present tempo.
    void advance (int samples, double fs)
    {
        if (playing)
            ppq += samples * bpm / (60.0 * fs);
    }
};

// The phase a synced sweep is locked to at song position `ppq` (quarter
// notes) for a note value of `quarters`.
inline double lockedPhase (double ppq, double quarters)
{
    const double c = ppq / quarters;
    return c - std::floor (c);
}

// Distance between two phases on the circle, cycles (0 to 0.5).
inline double phaseDistance (double a, double b)
{
    const double d = a - b;
    return std::abs (d - std::floor (d + 0.5));
}
} // namespace hcytest
