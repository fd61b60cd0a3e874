// A host or a patch message may hand over a parameter value that is NaN or
// infinite. It must change nothing: the value in force stays, and the output
// goes on exactly as if the value had never arrived.

#include "EngineTestUtils.h"

#include <cstdio>
#include <limits>

using namespace hcytest;

// NaN, +Inf and -Inf handed to each of the twelve parameters as a host hands
// a value over (the parameter's setValueNotifyingHost with the normalised
// value), for a few blocks, then the valid value back: the parameter keeps its
// value, and the output is bit-identical to an instance that never saw them,
// finite, and sounding afterwards. The settings make every choice count (Tape
// Flange, 12 stages, LFO, triangle), so a choice taken as its first or last
// index would show, as would a float taken as an end of its range.
TEST (NonFiniteParameters, ChangeNothingAndTheOutputGoesOn)
{
    auto s = presetSettings (6);
    s.type = 1;
    s.spread = 90.0f;
    s.rate = 1.5f;

    const juce::String fields[] = { ids::rate,   ids::depth,  ids::manual, ids::feedback, ids::spread, ids::mix,
                                    ids::warmth, ids::output, ids::stages, ids::type,     ids::sweep,  ids::shape };
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    const auto xl = noise (48000, 0.5f, 121), xr = noise (48000, 0.5f, 122);
    auto render = [&] (const juce::String& field, float value)
    {
        Host host (48000.0);
        host.apply (s);
        host.prepare (48000.0);
        auto l = xl, r = xr;
        std::vector<float> parts[2][3];
        const size_t cuts[] = { 0, 14400, 26400, l.size() }; // 0.3 s, then 0.25 s of the bad value, then the rest
        auto* param = field.isEmpty() ? nullptr : host.processor.parameters.getParameter (field);
        const float valid = param != nullptr ? param->getValue() : 0.0f; // normalised
        for (size_t k = 0; k < 3; ++k)
        {
            parts[0][k].assign (l.begin() + (long) cuts[k], l.begin() + (long) cuts[k + 1]);
            parts[1][k].assign (r.begin() + (long) cuts[k], r.begin() + (long) cuts[k + 1]);
            if (param != nullptr && k > 0)
            {
                param->setValueNotifyingHost (k == 1 ? value : valid);
                if (k == 1)
                {
                    EXPECT_EQ (param->getValue(), valid) << "the value in force stays";
                }
            }
            host.run ({ &parts[0][k], &parts[1][k] }, 256);
        }
        std::vector<float> out;
        for (const auto& channel : parts)
            for (const auto& part : channel)
                out.insert (out.end(), part.begin(), part.end());
        return out;
    };

    const auto undisturbed = render ({}, 0.0f);
    const size_t half = xl.size();
    for (const auto& field : fields)
    {
        for (const float value : values)
        {
            SCOPED_TRACE (field + " = " + juce::String (value));
            const auto out = render (field, value);
            EXPECT_TRUE (allFinite (out));
            EXPECT_TRUE (out == undisturbed);
            EXPECT_GT (rms (out.data() + 26400, half - 26400), 0.05) << "left, after the valid value is back";
            EXPECT_GT (rms (out.data() + half + 26400, half - 26400), 0.05) << "right, after the valid value is back";
        }
    }
}
