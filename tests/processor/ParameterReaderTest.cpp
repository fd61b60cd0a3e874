// The processor's parameter reader against the parameter tree's adapter: for
// any normalised value a host may hand a parameter, NaN (with any payload),
// infinities and out-of-range values included, read() gives what the
// adapter holds after hearing of the same store, bit for bit.

#include "processor/ParameterReader.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
float fromBits (std::uint32_t bits)
{
    float v;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

// Normalised values: in range, at and beside the choices' rounding points
// (1/6 and 1/2 for four choices, 1/2 for two), out of range, signed zeros,
// subnormals, the largest floats, infinities and NaNs. A choice keeps the low
// bits of a NaN's payload in its stored index, so the NaNs cover each of them.
std::vector<float> hostValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v { 0.0f, -0.0f, 1.0f, 0.3f, 0.75f,
                           1.0f / 6.0f, std::nextafter (1.0f / 6.0f, 0.0f), std::nextafter (1.0f / 6.0f, 1.0f),
                           0.5f, std::nextafter (0.5f, 0.0f), std::nextafter (0.5f, 1.0f),
                           std::nextafter (1.0f, 0.0f), std::nextafter (1.0f, 2.0f), -1.0e-30f, 2.5f, -7.0f,
                           std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), inf, -inf };
    for (std::uint32_t payload : { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x2345u })
    {
        v.push_back (fromBits (0x7fc00000u | payload));
        v.push_back (fromBits (0xffc00000u | payload));
    }
    v.push_back (fromBits (0x7f800001u)); // signalling
    return v;
}

ParameterReader::Parameters readerParameters (HalcyraProcessor& p)
{
    ParameterReader::Parameters result {};
    const auto& all = p.getParameters();
    EXPECT_GE (static_cast<size_t> (all.size()), ParameterReader::count);
    for (size_t i = 0; i < ParameterReader::count; ++i)
        result[i] = dynamic_cast<juce::RangedAudioParameter*> (all[static_cast<int> (i)]);
    return result;
}
} // namespace

// Every ordered pair of the values above, stored one after the other in each
// parameter as a host stores them: after each store the reader's value is the
// adapter's (the conversion of the stored value, a change within the
// framework's tolerance ignored), and readAfresh() the conversion itself.
TEST (ParameterReader, ReadsEveryStoredValueAsTheAdapterHoldsIt)
{
    HalcyraProcessor p;
    const auto params = readerParameters (p);
    ParameterReader reader (params);
    const auto values = hostValues();

    for (size_t i = 0; i < ParameterReader::count; ++i)
    {
        auto& param = *params[i];
        const auto* held = p.parameters.getRawParameterValue (param.paramID);
        ASSERT_NE (held, nullptr) << param.paramID;

        auto storeAndCompare = [&] (float normalised, const char* what)
        {
            param.setValueNotifyingHost (normalised);
            const float expected = held->load();
            const float read = reader.read()[i];
            const float afresh = reader.readAfresh()[i];
            const float converted = param.convertFrom0to1 (param.getValue());
            EXPECT_EQ (bitsOf (read), bitsOf (expected)) << what << ": read " << read << ", the adapter holds " << expected;
            EXPECT_EQ (bitsOf (afresh), bitsOf (converted)) << what << ": afresh " << afresh << " against " << converted;
        };

        // The adapter starts on the unsnapped default; both start from a store.
        storeAndCompare (0.0f, "start");
        for (const float a : values)
        {
            for (const float b : values)
            {
                SCOPED_TRACE (param.paramID + ": " + juce::String::toHexString ((juce::int64) bitsOf (a)) + " then "
                              + juce::String::toHexString ((juce::int64) bitsOf (b)));
                storeAndCompare (a, "first");
                storeAndCompare (b, "second");
                if (HasFailure())
                    return;
            }
        }
    }
}
