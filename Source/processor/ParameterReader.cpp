#include "ParameterReader.h"

#include <cstring>

ParameterReader::ParameterReader (const Parameters& parameters)
    : params (parameters)
{
    for (size_t i = 0; i < count; ++i)
    {
        floats[i] = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        jassert (floats[i] != nullptr || dynamic_cast<juce::AudioParameterChoice*> (params[i]) != nullptr);
    }
    resync();
}

std::uint32_t ParameterReader::storedBits (size_t i) const noexcept
{
    // What the parameter stores, compared bit for bit (a NaN stays one
    // pattern): the float's own value, read without a conversion; for a
    // choice its normalised value, a linear mapping (the index alone would
    // not tell a NaN from 0).
    const float v = floats[i] != nullptr ? floats[i]->get() : params[i]->getValue();
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

float ParameterReader::converted (size_t i) const noexcept
{
    return params[i]->convertFrom0to1 (params[i]->getValue());
}

void ParameterReader::resync() noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        heldBits[i] = storedBits (i);
        values[i] = converted (i);
    }
}

const ParameterReader::Values& ParameterReader::read() noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto bits = storedBits (i);
        if (bits == heldBits[i])
            continue;
        // Taken before the conversion: a store between the two is seen as a
        // change at the next read.
        heldBits[i] = bits;
        if (const float v = converted (i); ! juce::approximatelyEqual (values[i], v))
            values[i] = v;
    }
    return values;
}

ParameterReader::Values ParameterReader::readAfresh() const noexcept
{
    Values v;
    for (size_t i = 0; i < count; ++i)
        v[i] = converted (i);
    return v;
}
