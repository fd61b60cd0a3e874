#include "ParameterReader.h"

#include <cstring>

ParameterReader::ParameterReader (const Parameters& parameters)
    : params (parameters)
{
    for (size_t i = 0; i < count; ++i)
    {
        floats[i] = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        choices[i] = floats[i] == nullptr ? dynamic_cast<juce::AudioParameterChoice*> (params[i]) : nullptr;
    }
    resync();
}

std::uint32_t ParameterReader::storedBits (size_t i) const noexcept
{
    // What the parameter stores, each read without a conversion. A float's
    // own value, compared bit for bit (a NaN stays one pattern). A choice
    // stores only (float) roundToInt of its snapped value, whatever setValue
    // was given: an integer, a NaN's included (the low bits of its payload,
    // shifted: a multiple of 2^29, well inside an int); getIndex() rounds that
    // float back exactly, so the index tells every stored state apart, and
    // costs no virtual call and no std::function as getValue() does. Any
    // other kind: its normalised value.
    if (floats[i] == nullptr && choices[i] != nullptr)
        return static_cast<std::uint32_t> (choices[i]->getIndex());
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
    // Unrolled: a parameter costs a few instructions when it has not moved.
#pragma GCC unroll 16
    for (size_t i = 0; i < count; ++i)
        if (const auto bits = storedBits (i); bits != heldBits[i])
            take (i, bits);
    return values;
}

void ParameterReader::take (size_t i, std::uint32_t bits) noexcept
{
    // Taken before the conversion: a store between the two is seen as a
    // change at the next read.
    heldBits[i] = bits;
    if (const float v = converted (i); ! juce::approximatelyEqual (values[i], v))
        values[i] = v;
}

ParameterReader::Values ParameterReader::readAfresh() const noexcept
{
    Values v;
    for (size_t i = 0; i < count; ++i)
        v[i] = converted (i);
    return v;
}
