#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

// The parameters' values as the signal path reads them, straight from the
// parameter objects: a value that a host stores there takes effect at the
// next block, whether or not the framework has called the parameter's
// listeners yet (the LV2 calls them later, off the audio thread, because
// they take locks).
//
// Each value is the parameter's value denormalised exactly as the parameter
// tree's adapter holds it (convertFrom0to1 of getValue), and a change within
// the framework's rounding tolerance is ignored as the adapter ignores it, so
// the engine gets the numbers it got from the tree, bit for bit. Reading is a
// plain load per float or choice parameter (its value, its index; another
// kind costs a virtual call); only a parameter whose stored value moved is
// converted.
class ParameterReader
{
public:
    static constexpr size_t count = 13; // the twelve, then Sync
    using Values = std::array<float, count>;
    using Parameters = std::array<juce::RangedAudioParameter*, count>;

    explicit ParameterReader (const Parameters& parameters);

    // Takes every value afresh. Not while read() may run (prepareToPlay, reset).
    void resync() noexcept;

    // The values now. One thread at a time (the audio thread): it keeps what
    // it read last. Allocates nothing and takes no lock.
    const Values& read() noexcept;

    // The values converted afresh, from any thread, keeping nothing.
    Values readAfresh() const noexcept;

private:
    std::uint32_t storedBits (size_t i) const noexcept;
    [[gnu::noinline]] void take (size_t i, std::uint32_t bits) noexcept; // off read()'s path for a value that did not move
    float converted (size_t i) const noexcept;

    Parameters params;
    std::array<juce::AudioParameterFloat*, count> floats {};   // null unless a float
    std::array<juce::AudioParameterChoice*, count> choices {}; // null unless a choice
    std::array<std::uint32_t, count> heldBits {}; // each parameter's stored state at the last conversion
    Values values {};
};
