#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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

HalcyraProcessor::HalcyraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Halcyra", createLayout())
{
    const juce::String* order[] = { &ids::rate, &ids::depth, &ids::manual, &ids::feedback,
                                    &ids::spread, &ids::mix, &ids::warmth, &ids::output,
                                    &ids::stages, &ids::type, &ids::sweep, &ids::shape };
    for (size_t i = 0; i < rawValues.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue (*order[i]);
        jassert (rawValues[i] != nullptr);
    }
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
                        juce::String (*text) (float, int))
    {
        layout.add (std::make_unique<Float> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                             juce::AudioParameterFloatAttributes().withStringFromValueFunction (text)));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    addFloat (layout, ids::rate, "Rate", skewedForCentre (0.02f, 10.0f, 0.8f), 0.55f, valueText::rate);
    addFloat (layout, ids::depth, "Depth", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.8f, valueText::percent);
    addFloat (layout, ids::manual, "Manual", skewedForCentre (50.0f, 5000.0f, 600.0f), 700.0f, valueText::frequency);
    addFloat (layout, ids::feedback, "Feedback", Range (-0.95f, 0.95f, 0.0f, 1.0f, false), 0.45f, valueText::signedPercent);
    addFloat (layout, ids::spread, "Spread", Range (0.0f, 180.0f, 0.0f, 1.0f, false), 0.0f, valueText::degree);
    addFloat (layout, ids::mix, "Mix", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.5f, valueText::percent);
    addFloat (layout, ids::warmth, "Warmth", Range (0.0f, 1.0f, 0.0f, 1.0f, false), 0.35f, valueText::percent);
    addFloat (layout, ids::output, "Output", Range (-18.0f, 6.0f, 0.0f, 1.0f, false), 0.0f, valueText::decibel);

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

hcy::Settings HalcyraProcessor::readSettings() const
{
    auto value = [this] (size_t i) { return rawValues[i]->load(); };
    auto index = [this] (size_t i) { return static_cast<int> (rawValues[i]->load()); };

    hcy::Settings s;
    s.rate = value (0);
    s.depth = value (1);
    s.manual = value (2);
    s.feedback = value (3);
    s.spread = value (4);
    s.mix = value (5);
    s.warmth = value (6);
    s.output = value (7);
    s.stages = index (8);
    s.type = index (9);
    s.sweep = index (10);
    s.shape = index (11);
    return s;
}

const juce::String HalcyraProcessor::getName() const { return "Halcyra"; }

void HalcyraProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    engine.setSettings (readSettings());
}

void HalcyraProcessor::releaseResources() {}

void HalcyraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int in = getTotalNumInputChannels();
    const int out = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    // Mono in, stereo out: the second output starts as a copy of the input.
    if (in == 1 && out >= 2 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int c = std::max (2, in); c < out; ++c)
        buffer.clear (c, 0, n);

    engine.setSettings (readSettings());
    engine.process (buffer, out);
    lfoValue.store (engine.lastLfo);
}

double HalcyraProcessor::getTailLengthSeconds() const { return 0.1; }
bool HalcyraProcessor::acceptsMidi() const { return false; }
bool HalcyraProcessor::producesMidi() const { return false; }
bool HalcyraProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* HalcyraProcessor::createEditor() { return new HalcyraEditor (*this); }
bool HalcyraProcessor::hasEditor() const { return true; }

int HalcyraProcessor::getNumPrograms() { return static_cast<int> (hcy::kPresets.size()); }
int HalcyraProcessor::getCurrentProgram() { return currentProgram; }

void HalcyraProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;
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
    state.setProperty (programProperty, currentProgram, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void HalcyraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything malformed, truncated or foreign is ignored as a whole.
    if (data == nullptr)
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    currentProgram = readProgramNumber (tree.getProperty (programProperty).toString());
    parameters.replaceState (tree);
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HalcyraProcessor();
}
