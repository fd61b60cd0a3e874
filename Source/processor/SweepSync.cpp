#include "SweepSync.h"

#include <cmath>

namespace sweepSync
{
juce::StringArray choiceNames()
{
    juce::StringArray names { "Off" };
    for (const auto& n : noteValues)
        names.add (n.text);
    return names;
}

juce::String choiceText (int index)
{
    if (index <= off || index >= numChoices)
        return "Off";
    return noteValues[index - 1].text;
}

int choiceForText (const juce::String& text)
{
    // Compared without spaces and case: "1/8 T", "1/8t" and "1/8T" are one.
    auto squeezed = [] (const juce::String& s) { return s.removeCharacters (" \t").toLowerCase(); };
    auto typed = squeezed (text);
    if (typed.isEmpty())
        return -1;
    if (typed == "off")
        return off;
    // "1 bar" and "1 bars", "2 bar" and "2 bars" alike.
    if (typed.endsWith ("bar"))
        typed << "s";
    for (int i = 0; i < numNoteValues; ++i)
    {
        auto written = squeezed (noteValues[i].text);
        if (written.endsWith ("bar"))
            written << "s";
        if (typed == written)
            return i + 1;
    }
    return -1;
}

double lengthInQuarters (int index, double barQuarters) noexcept
{
    if (index <= off || index >= numChoices)
        return 0.0;
    const auto& n = noteValues[index - 1];
    return n.bars ? n.quarters * barQuarters : n.quarters;
}

void Clock::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    known = false;
    isPlaying = false;
    ppq = 0.0;
    tempo = defaultBpm;
    barQuarters = 4.0;
    beatUnit = 4;
    lastReportedBeat = std::numeric_limits<double>::quiet_NaN();
}

hcy::Engine::SweepLock Clock::next (juce::AudioPlayHead* playHead, int index, int numSamples, bool lv2) noexcept
{
    const auto info = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo> {};
    if (info.hasValue())
    {
        if (const auto sig = info->getTimeSignature(); sig.hasValue() && sig->numerator > 0 && sig->denominator > 0)
        {
            barQuarters = 4.0 * sig->numerator / sig->denominator;
            beatUnit = sig->denominator;
        }
        // The LV2 wrapper passes time:beat and time:beatsPerMinute on as
        // they are: counted in the bar's beat unit, not in quarter notes.
        const double toQuarters = lv2 ? 4.0 / beatUnit : 1.0;
        if (const auto bpm = info->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
            tempo = std::clamp (*bpm * toQuarters, 1.0, 2000.0);

        const bool wasPlaying = isPlaying;
        isPlaying = info->getIsPlaying();
        if (const auto position = info->getPpqPosition(); position.hasValue() && std::isfinite (*position))
        {
            const double quarters = *position * toQuarters;
            // A report seen again while playing is one the wrapper repeated:
            // the CLAP's host block split at a parameter event into several,
            // each given the block's transport. (The LV2 wrapper reports
            // nothing in a block without time:Position.) The transport has
            // moved on since, as run on below.
            const bool kept = isPlaying && wasPlaying && known && juce::exactlyEqual (quarters, lastReportedBeat);
            if (! kept)
            {
                ppq = quarters;
                known = true;
            }
            lastReportedBeat = quarters;
        }
    }

    hcy::Engine::SweepLock lock;
    const double length = lengthInQuarters (index, barQuarters);
    const bool rolling = known && isPlaying;
    if (length > 0.0)
    {
        lock.synced = true;
        lock.cyclesPerSecond = tempo / (60.0 * length);
        lock.locked = rolling;
        if (rolling)
        {
            const double cycles = ppq / length;
            lock.phase = cycles - std::floor (cycles);
        }
    }

    if (rolling && numSamples > 0)
        ppq += static_cast<double> (numSamples) * tempo / (60.0 * sampleRate);
    return lock;
}
} // namespace sweepSync
