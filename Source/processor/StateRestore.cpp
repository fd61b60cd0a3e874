// The state calls' fix-ups around the parameter tree's own restore and save
// (see StateRestore.h). Values are in each parameter's own unit; a restore
// changes the tree it is given and nothing else, so a refused state (one
// savedState::read does not take) never reaches here.

#include "StateRestore.h"

#include "ValueText.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace stateRestore
{
const juce::Identifier programProperty { "program" };
} // namespace stateRestore

namespace
{
const juce::Identifier paramIdProperty { "id" };
const juce::Identifier paramValueProperty { "value" };

// The last child of `tree` whose "id" is exactly `paramId`: the one the
// parameter tree connects the parameter to when it takes over a state.
juce::ValueTree connectedChild (const juce::ValueTree& tree, const juce::String& paramId)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).getProperty (paramIdProperty).toString() == paramId)
            return tree.getChild (i);
    return {};
}

// What the parameter tree holds after it takes the value `text` for `param`:
// the parameter stores its value from the normalised form, and the tree's copy
// is denormalised from the stored one again. Both trips run in single
// precision (pow, exp and log for skewed ranges), so this can differ from
// `text` by a few units in the last place.
float heldAfterTaking (const juce::RangedAudioParameter& param, float text)
{
    const float stored = param.convertFrom0to1 (param.convertTo0to1 (text));
    return param.convertFrom0to1 (param.convertTo0to1 (stored));
}

// The number to hand the parameter tree so that it ends up holding exactly
// `wanted`, which is what another instance wrote; `wanted` itself when it
// already survives the trip, or when no float within a few steps does (then
// the tree's own rounding stands).
float textThatRestores (const juce::RangedAudioParameter& param, float wanted)
{
    const auto& range = param.getNormalisableRange();
    if (! (wanted >= range.start && wanted <= range.end)
        || juce::exactlyEqual (heldAfterTaking (param, wanted), wanted))
        return wanted; // out of range (clamped later) or exact already

    float below = wanted, above = wanted;
    for (int step = 0; step < 64; ++step)
    {
        below = std::nextafter (below, -std::numeric_limits<float>::infinity());
        above = std::nextafter (above, std::numeric_limits<float>::infinity());
        if (juce::exactlyEqual (heldAfterTaking (param, above), wanted))
            return above;
        if (juce::exactlyEqual (heldAfterTaking (param, below), wanted))
            return below;
    }
    return wanted;
}
} // namespace

namespace stateRestore
{
int readProgramNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    std::uint32_t value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = value * 10u + static_cast<std::uint32_t> (c - '0');

    if (negative)
        value = 0u - value;
    return static_cast<int> (static_cast<std::int32_t> (value));
}

void prepareRestoredTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                          const juce::Array<juce::AudioProcessorParameter*>& params)
{
    for (auto* p : params)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr)
            continue;

        juce::ValueTree connected;
        for (auto child : tree)
        {
            if (child.getProperty (paramIdProperty).toString() != param->paramID)
                continue;
            connected = child;
            if (auto* value = child.getPropertyPointer (paramValueProperty))
            {
                if (value->isString())
                    if (const auto bounded = typedValue::withBoundedExponent (value->toString()); bounded != value->toString())
                        child.setProperty (paramValueProperty, bounded, nullptr);

                if (std::isnan (static_cast<float> (static_cast<double> (*child.getPropertyPointer (paramValueProperty)))))
                    child.setProperty (paramValueProperty, 0.0, nullptr);
            }
        }

        if (connected.isValid())
        {
            if (auto* value = connected.getPropertyPointer (paramValueProperty))
            {
                const auto wanted = static_cast<float> (static_cast<double> (*value));
                const auto text = textThatRestores (*param, wanted);
                if (! juce::exactlyEqual (text, wanted))
                    connected.setProperty (paramValueProperty, static_cast<double> (text), nullptr);
            }
        }
        else if (auto* raw = parameters.getRawParameterValue (param->paramID))
        {
            tree.appendChild (juce::ValueTree ("PARAM", { { paramIdProperty, param->paramID },
                                                          { paramValueProperty, static_cast<double> (raw->load()) } }),
                              nullptr);
        }
    }
}

void writeValuesInForce (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                         const juce::Array<juce::AudioProcessorParameter*>& params)
{
    for (auto* param : params)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            if (auto child = connectedChild (state, withId->paramID); child.isValid())
                if (auto* raw = parameters.getRawParameterValue (withId->paramID))
                {
                    const juce::var value (static_cast<double> (raw->load()));
                    const auto* present = child.getPropertyPointer (paramValueProperty);
                    if (present == nullptr || ! present->isDouble()
                        || ! juce::exactlyEqual (static_cast<double> (*present), static_cast<double> (value)))
                        child.setProperty (paramValueProperty, value, nullptr);
                }
}

void removeParam (juce::ValueTree& state, const juce::String& paramId)
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).getProperty (paramIdProperty).toString() == paramId)
            state.removeChild (i, nullptr);
}

void addParamIfMissing (juce::ValueTree& tree, const juce::String& paramId, double value)
{
    if (! connectedChild (tree, paramId).isValid())
        tree.appendChild (juce::ValueTree ("PARAM", { { paramIdProperty, paramId }, { paramValueProperty, value } }), nullptr);
}
} // namespace stateRestore
