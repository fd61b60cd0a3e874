#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if HAS_CLAP_JUCE_EXTENSIONS
 #include <clap/factory/preset-discovery.h>
#endif

namespace ids
{
const juce::String rate { "rate" }, depth { "depth" }, manual { "manual" }, feedback { "feedback" },
                   spread { "spread" }, mix { "mix" }, warmth { "warmth" }, output { "output" },
                   stages { "stages" }, type { "type" }, sweep { "sweep" }, shape { "shape" };
}

namespace
{
// Fixed-point text with exactly `decimals` digits, correctly rounded from the
// value widened to double and independent of the C locale; a negative value
// keeps its minus sign even when every digit is zero ("-0.0").
juce::String fixed (float value, int decimals)
{
    char text[64];
    const auto result = std::to_chars (std::begin (text), std::end (text), static_cast<double> (value),
                                       std::chars_format::fixed, decimals);
    return juce::String (text, static_cast<size_t> (result.ptr - text));
}

// Nearest integer, halves to the even neighbour.
int roundEven (float value)
{
    return static_cast<int> (std::nearbyint (value));
}

// Reads a saved program number: leading white space, an optional sign, then
// the digits up to the first other character. Wraps modulo 2^32 like a 32-bit
// integer instead of overflowing.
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

const juce::Identifier programProperty { "program" };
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

// The framework's number reader gathers an exponent's digits in an int with
// no bound, which overflows (undefined behaviour) on texts such as
// "1e99999999999". An exponent of five or more significant digits lies beyond
// double range either way, so such a run is shortened to "9999": the reading,
// infinity or zero by the reader's own range check, stays what it would be.
juce::String withBoundedExponent (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    for (bool point = false; juce::CharacterFunctions::isDigit (*p) || (! point && *p == '.'); ++p)
        point = point || *p == '.';
    if (*p != 'e' && *p != 'E')
        return text;
    ++p;
    if (*p == '-' || *p == '+')
        ++p;
    while (*p == '0')
        ++p;
    const auto significant = p;
    int digits = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        ++digits;
    if (digits <= 4)
        return text;
    return juce::String (text.getCharPointer(), significant) + "9999" + juce::String (p);
}

// Readies a restored tree before the parameter tree takes it over, so that the
// framework's reconnection does what a restore must:
// - an exponent too long for the framework's reader is shortened (above);
// - a value that reads as NaN would be stored as NaN (clamping passes NaN
//   through), so it reads as 0 and is clamped like any other number;
// - the value of the child a parameter connects to (the last one with its id)
//   is replaced, where needed, by the neighbouring float that the tree's
//   rounding turns into exactly that value, so a saved state comes back
//   bit for bit;
// - a parameter the document lacks keeps its present value: without a child
//   the framework would append one without a value and reset the parameter to
//   its default, so the child is appended here, carrying the present value.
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
                    if (const auto bounded = withBoundedExponent (value->toString()); bounded != value->toString())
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
} // namespace

namespace valueText
{
juce::String rate (float v, int)       { return fixed (v, v < 1.0f ? 2 : 1) + " Hz"; }
juce::String percent (float v, int)    { return juce::String (roundEven (v * 100.0f)) + " %"; }
juce::String degree (float v, int)     { return juce::String (roundEven (v)) + juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")); }
juce::String decibel (float v, int)    { return fixed (v, 1) + " dB"; }

juce::String frequency (float v, int)
{
    if (v < 1000.0f)
        return juce::String (roundEven (v)) + " Hz";
    return fixed (v / 1000.0f, 2) + " kHz";
}

juce::String signedPercent (float v, int)
{
    const int n = roundEven (v * 100.0f);
    return (n > 0 ? "+" : "") + juce::String (n) + " %";
}
} // namespace valueText

namespace
{
struct Unit
{
    const char* name; // lower case, UTF-8
    double times, per; // to the parameter's own unit: value * times / per (a division stays exact for "%")
};

// The number at the start of `text` and what follows it. The number is the
// framework's reading syntax (spaces, a sign, digits with one decimal
// separator, an exponent) with a comma taken as a decimal point and a
// typographic minus as a minus; `found` is false when there are no digits.
struct Split
{
    juce::String number, rest;
    bool found = false;
};

Split splitNumber (const juce::String& text)
{
    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    Split s;
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '+' || *p == '-' || *p == 0x2212)
    {
        s.number << (*p == '+' ? "+" : "-");
        ++p;
    }
    for (; isDigit (*p); ++p)
    {
        s.number << juce::String::charToString (*p);
        s.found = true;
    }
    if (*p == '.' || *p == ',')
    {
        auto afterPoint = p + 1;
        if (s.found || isDigit (*afterPoint))
        {
            s.number << ".";
            for (p = afterPoint; isDigit (*p); ++p)
            {
                s.number << juce::String::charToString (*p);
                s.found = true;
            }
        }
    }
    if (s.found && (*p == 'e' || *p == 'E'))
    {
        auto q = p + 1;
        juce::String exponent ("e");
        if (*q == '+' || *q == '-')
            exponent << juce::String::charToString (*q++);
        if (isDigit (*q))
        {
            for (; isDigit (*q); ++q)
                exponent << juce::String::charToString (*q);
            s.number << exponent;
            p = q;
        }
    }
    s.rest = juce::String (p).trim();
    return s;
}

float readInUnits (const juce::String& text, std::initializer_list<Unit> units)
{
    const auto split = splitNumber (text);
    if (! split.found)
        return 0.0f;

    double value = withBoundedExponent (split.number).getDoubleValue();
    const auto rest = split.rest.toLowerCase();
    for (const auto& unit : units)
        if (rest == juce::String (juce::CharPointer_UTF8 (unit.name)))
        {
            value = value * unit.times / unit.per;
            break;
        }

    const auto result = static_cast<float> (value);
    return std::isnan (result) ? 0.0f : result;
}
} // namespace

namespace typedValue
{
float hertz (const juce::String& text)   { return readInUnits (text, { { "hz", 1.0, 1.0 }, { "khz", 1000.0, 1.0 } }); }
float percent (const juce::String& text) { return readInUnits (text, { { "%", 1.0, 100.0 } }); }
float degree (const juce::String& text)  { return readInUnits (text, { { "\xc2\xb0", 1.0, 1.0 }, { "deg", 1.0, 1.0 } }); }
float decibel (const juce::String& text) { return readInUnits (text, { { "db", 1.0, 1.0 } }); }
} // namespace typedValue

HalcyraProcessor::HalcyraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (savedState::rootTag), createLayout()),
      reader ([this]
      {
          const juce::String* order[] = { &ids::rate, &ids::depth, &ids::manual, &ids::feedback,
                                          &ids::spread, &ids::mix, &ids::warmth, &ids::output,
                                          &ids::stages, &ids::type, &ids::sweep, &ids::shape };
          ParameterReader::Parameters result {};
          for (size_t i = 0; i < result.size(); ++i)
          {
              result[i] = parameters.getParameter (*order[i]);
              jassert (result[i] != nullptr);
          }
          return result;
      }())
{
}

HalcyraProcessor::~HalcyraProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout HalcyraProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Range = juce::NormalisableRange<float>;

    auto skewedForCentre = [] (float start, float end, float centre)
    {
        Range range (start, end, 0.0f, 1.0f, false);
        range.setSkewForCentre (centre);
        return range;
    };

    auto addFloat = [] (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        const char* name, Range range, float defaultValue,
                        juce::String (*text) (float, int), float (*reading) (const juce::String&))
    {
        layout.add (std::make_unique<Float> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                             juce::AudioParameterFloatAttributes()
                                                 .withStringFromValueFunction (text)
                                                 .withValueFromStringFunction (reading)));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    addFloat (layout, ids::rate, "Rate", skewedForCentre (0.02f, 10.0f, 0.8f), 0.55f, valueText::rate, typedValue::hertz);
    addFloat (layout, ids::depth, "Depth", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.8f, valueText::percent, typedValue::percent);
    addFloat (layout, ids::manual, "Manual", skewedForCentre (50.0f, 5000.0f, 600.0f), 700.0f, valueText::frequency, typedValue::hertz);
    addFloat (layout, ids::feedback, "Feedback", Range (-0.95f, 0.95f, 0.0f, 1.0f, false), 0.45f, valueText::signedPercent, typedValue::percent);
    addFloat (layout, ids::spread, "Spread", Range (0.0f, 180.0f, 0.0f, 1.0f, false), 0.0f, valueText::degree, typedValue::degree);
    addFloat (layout, ids::mix, "Mix", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.5f, valueText::percent, typedValue::percent);
    addFloat (layout, ids::warmth, "Warmth", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.35f, valueText::percent, typedValue::percent);
    addFloat (layout, ids::output, "Output", Range (-18.0f, 6.0f, 0.0f, 1.0f, false), 0.0f, valueText::decibel, typedValue::decibel);

    layout.add (std::make_unique<Choice> (juce::ParameterID { ids::stages, 1 }, "Stages",
                                          juce::StringArray { "4", "6", "8", "12" }, 1));
    layout.add (std::make_unique<Choice> (juce::ParameterID { ids::type, 1 }, "Type",
                                          juce::StringArray { "Phaser", "Tape Flange" }, 0));
    layout.add (std::make_unique<Choice> (juce::ParameterID { ids::sweep, 1 }, "Sweep",
                                          juce::StringArray { "LFO", "Manual" }, 0));
    layout.add (std::make_unique<Choice> (juce::ParameterID { ids::shape, 1 }, "LFO Shape",
                                          juce::StringArray { "Sine", "Triangle" }, 0));
    return layout;
}

hcy::Settings HalcyraProcessor::settingsFrom (const Values& v) const noexcept
{
    // A non-finite choice value keeps the index in force (its float-to-int
    // conversion would be undefined, INT_MIN on x86); the engine does the
    // same for the float fields.
    const auto& inForce = engine.settings();
    auto index = [&v] (size_t i, int kept)
    {
        return std::isfinite (v[i]) ? static_cast<int> (std::clamp (v[i], -1.0e6f, 1.0e6f)) : kept;
    };

    hcy::Settings s;
    s.rate = v[0];
    s.depth = v[1];
    s.manual = v[2];
    s.feedback = v[3];
    s.spread = v[4];
    s.mix = v[5];
    s.warmth = v[6];
    s.output = v[7];
    s.stages = index (8, inForce.stages);
    s.type = index (9, inForce.type);
    s.sweep = index (10, inForce.sweep);
    s.shape = index (11, inForce.shape);
    return s;
}

hcy::Settings HalcyraProcessor::readSettings() const
{
    return settingsFrom (reader.readAfresh());
}

const juce::String HalcyraProcessor::getName() const { return "Halcyra"; }

void HalcyraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate);
    reader.resync();
    engine.setSettings (readSettings());
    valuesSentValid = false;
    dryBlock.setSize (2, std::max (maximumExpectedSamplesPerBlock, 512));
    wetStep = static_cast<float> (1.0 / std::max (1.0, bypassFadeSeconds * sampleRate));
    wetAmountSet = false;
    inputAmount = 1.0f;
}

void HalcyraProcessor::releaseResources() {}

void HalcyraProcessor::reset()
{
    // Delay lines, all-pass memories, feedback, DC blocker, stage fade and
    // oscillator phase start afresh. The parameters and the program are the
    // tree's and stay; the smoothers start on them at the next block, so
    // nothing glides from where it was, and the bypass state starts settled
    // where the next block asks for, as after prepareToPlay.
    engine.reset();
    reader.resync();
    valuesSentValid = false;
    wetAmountSet = false;
    inputAmount = 1.0f;
}

void HalcyraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, false);
}

void HalcyraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, true);
}

void HalcyraProcessor::runBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int in = getTotalNumInputChannels();
    const int out = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    // Mono in, stereo out: the second output starts as a copy of the input,
    // which is also the dry signal that bypass passes to it.
    if (in == 1 && out >= 2 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int c = std::max (2, in); c < out; ++c)
        buffer.clear (c, 0, n);

    // Built from the very values compared, so that what was sent is what
    // the engine got. The same values again would make the same record,
    // which leaves the engine as it is (a non-finite one included: it
    // changes nothing either way).
    const Values& values = reader.read();
    if (! valuesSentValid || std::memcmp (values.data(), valuesSent.data(), sizeof values) != 0)
    {
        engine.setSettings (settingsFrom (values));
        valuesSent = values;
        valuesSentValid = true;
    }

    const float target = bypassed ? 0.0f : 1.0f;
    if (! wetAmountSet)
    {
        // The first block after prepareToPlay or reset starts settled.
        wetAmount = target;
        wetAmountSet = true;
        engineStopped = bypassed;
    }

    if (engineStopped && ! bypassed)
    {
        // Leaving a settled bypass: afresh, fading in.
        engine.clearMemories();
        engineStopped = false;
        inputAmount = 0.0f;
    }

    if (engineStopped)
    {
        // Settled in bypass: the buffer holds the dry signal on every output.
        engine.passTime (n);
        lfoValue.store (engine.oscillatorValue(), std::memory_order_relaxed);
        return;
    }

    if (juce::exactlyEqual (wetAmount, 1.0f) && juce::exactlyEqual (inputAmount, 1.0f) && ! bypassed)
    {
        engine.process (buffer, out);
        lfoValue.store (engine.oscillatorValue(), std::memory_order_relaxed);
        return;
    }

    // Crossfading, or the engine's input still fading in: keep the dry
    // signal, run the engine, blend; a chunk at a time, since a block may be
    // longer than the prepared size.
    const int channels = std::min ({ out, buffer.getNumChannels(), dryBlock.getNumChannels() });
    const int chunk = dryBlock.getNumSamples();
    for (int start = 0; start < n; start += chunk)
    {
        const int length = std::min (chunk, n - start);
        // Faded out (in an earlier chunk or block): the engine stops, and
        // the buffer keeps the dry signal from here on.
        if (bypassed && juce::exactlyEqual (wetAmount, 0.0f))
            engineStopped = true;
        if (engineStopped)
        {
            engine.passTime (length);
            continue;
        }

        for (int c = 0; c < channels; ++c)
            dryBlock.copyFrom (c, 0, buffer, c, start, length);

        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        if (! juce::exactlyEqual (inputAmount, 1.0f))
        {
            float amount = inputAmount;
            for (int c = 0; c < channels; ++c)
            {
                float* x = part.getWritePointer (c);
                amount = inputAmount;
                for (int i = 0; i < length; ++i)
                {
                    amount = std::min (amount + wetStep, 1.0f);
                    x[i] *= amount;
                }
            }
            inputAmount = channels > 0 ? amount : 1.0f;
        }
        engine.process (part, out);

        // A fade that ended in an earlier chunk of this block: the processed
        // signal stands.
        if (juce::exactlyEqual (wetAmount, target))
            continue;

        const float step = bypassed ? -wetStep : wetStep;
        float amount = wetAmount;
        for (int c = 0; c < channels; ++c)
        {
            const float* dry = dryBlock.getReadPointer (c);
            float* wet = part.getWritePointer (c);
            amount = wetAmount;
            for (int i = 0; i < length; ++i)
            {
                amount = juce::jlimit (0.0f, 1.0f, amount + step);
                // Where the fade has ended the signal is exactly what the
                // settled state gives, however the block was cut.
                if (juce::exactlyEqual (amount, 0.0f))
                    wet[i] = dry[i];
                else if (! juce::exactlyEqual (amount, 1.0f))
                    wet[i] = dry[i] + amount * (wet[i] - dry[i]);
            }
        }
        wetAmount = channels > 0 ? amount : target;
    }
    if (bypassed && juce::exactlyEqual (wetAmount, 0.0f))
        engineStopped = true;
    lfoValue.store (engine.oscillatorValue(), std::memory_order_relaxed);
}

double HalcyraProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool HalcyraProcessor::acceptsMidi() const { return false; }
bool HalcyraProcessor::producesMidi() const { return false; }
bool HalcyraProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* HalcyraProcessor::createEditor() { return new HalcyraEditor (*this); }
bool HalcyraProcessor::hasEditor() const { return true; }

int HalcyraProcessor::getNumPrograms() { return static_cast<int> (hcy::kPresets.size()); }
int HalcyraProcessor::getCurrentProgram() { return currentProgram.load(); }

void HalcyraProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram.store (index);
    const auto& p = hcy::kPresets[static_cast<size_t> (index)];
    const std::pair<const juce::String*, float> values[] = {
        { &ids::rate, p.rate },         { &ids::depth, p.depth },   { &ids::manual, p.manual },
        { &ids::feedback, p.feedback }, { &ids::spread, p.spread }, { &ids::mix, p.mix },
        { &ids::warmth, p.warmth },     { &ids::output, p.output },
        { &ids::stages, static_cast<float> (p.stages) }, { &ids::type, static_cast<float> (p.type) },
        { &ids::sweep, static_cast<float> (p.sweep) },   { &ids::shape, static_cast<float> (p.shape) },
    };

    for (const auto& [id, value] : values)
        if (auto* param = parameters.getParameter (*id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void HalcyraProcessor::chooseProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    const auto& params = getParameters();
    for (auto* param : params)
        param->beginChangeGesture();
    setCurrentProgram (index);
    for (auto* param : params)
        param->endChangeGesture();

#if HAS_CLAP_JUCE_EXTENSIONS
    // The load key the preset-discovery provider lists for the program.
    reportPresetLoaded (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, juce::String (index).toRawUTF8());
#endif
}

const juce::String HalcyraProcessor::getProgramName (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return hcy::kPresets[static_cast<size_t> (index)].name;
}

void HalcyraProcessor::changeProgramName (int, const juce::String&) {}

void HalcyraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState(); // takes the tree's lock and flushes the values
    // The framework flushes only values that moved since its last flush, so a
    // child that a restore left without a value, or with text the parameter
    // did not take verbatim ("400" for Spread), would be written unchanged.
    // Every connected child of the copy carries the value the engine reads.
    for (auto* param : getParameters())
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
    state.setProperty (programProperty, currentProgram.load(), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::StringArray HalcyraProcessor::parameterIds() const
{
    juce::StringArray result;
    for (auto* param : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            result.add (withId->paramID);
    return result;
}

void HalcyraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything malformed, truncated, foreign or hostile is ignored as a whole.
    restoreTaken.store (false);
    if (sizeInBytes <= 0)
        return;
    const auto reading = savedState::read (data, static_cast<size_t> (sizeInBytes), parameterIds());
    if (! reading.usable())
        return;

    auto tree = juce::ValueTree::fromXml (*reading.document);
    if (! tree.isValid())
        return;

    prepareRestoredTree (tree, parameters, getParameters());
    currentProgram.store (readProgramNumber (tree.getProperty (programProperty).toString()));
    parameters.replaceState (tree);
    restoreTaken.store (true);

    // An LV2 host cannot ask for parameter values: it learns them from the
    // plug-in's output port on the next block, where the framework's LV2
    // wrapper reports the parameters whose listeners were called since the
    // last block. The restore above calls them only for the values it moved,
    // so a host that set values of its own and dropped them, unsent, when it
    // restored would go on showing them wherever the restore left the
    // plug-in's value as it was. Every restored value is therefore reported.
    // (VST3 and AU hosts read all values back from the plug-in after a
    // restore, so their wrappers are not told.)
    if (wrapperType == wrapperType_LV2)
        for (auto* param : getParameters())
            param->sendValueChangedMessageToListeners (param->getValue());
}

bool HalcyraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (out != mono && out != stereo)
        return false;
    if (in == out)
        return true;
    return in == mono && out == stereo;
}

#if HAS_CLAP_JUCE_EXTENSIONS
bool HalcyraProcessor::presetLoadFromLocation (uint32_t locationKind, const char* location,
                                               const char* loadKey) noexcept
{
    // The key is the index exactly as the provider writes it: "3", not "03".
    int index = -1;
    for (int i = 0; i < getNumPrograms() && loadKey != nullptr; ++i)
        if (juce::String (i) == loadKey)
            index = i;

    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || index < 0)
    {
        reportPresetLoadError (locationKind, location, loadKey, 0, "Halcyra has no such factory program");
        return false;
    }
    setCurrentProgram (index);
    return true;
}
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HalcyraProcessor();
}
