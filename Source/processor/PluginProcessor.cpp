// The processor: the plug-in's identity, its parameter layout, its factory
// programs, its state calls and its audio path. The value texts
// (ValueText.cpp), the state fix-ups (StateRestore.cpp), the bypass fades
// (BypassFade.cpp) and the CLAP preset-load bridge (ClapPresetLoad.cpp) live
// beside it.

#include "PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "SavedState.h"
#include "StateRestore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ids
{
const juce::String rate { "rate" }, depth { "depth" }, manual { "manual" }, feedback { "feedback" },
                   spread { "spread" }, mix { "mix" }, warmth { "warmth" }, output { "output" },
                   stages { "stages" }, type { "type" }, sweep { "sweep" }, shape { "shape" };
const juce::String sync { "sync" };
}

HalcyraProcessor::HalcyraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (savedState::rootTag), createLayout()),
      reader ([this]
      {
          const juce::String* order[] = { &ids::rate, &ids::depth, &ids::manual, &ids::feedback,
                                          &ids::spread, &ids::mix, &ids::warmth, &ids::output,
                                          &ids::stages, &ids::type, &ids::sweep, &ids::shape, &ids::sync };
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
    // Version hint 2: added after the twelve, whose hint is 1.
    layout.add (std::make_unique<Choice> (juce::ParameterID { ids::sync, 2 }, "Sync", sweepSync::choiceNames(), sweepSync::off,
                                          juce::AudioParameterChoiceAttributes()
                                              .withStringFromValueFunction ([] (float v, int) { return sweepSync::choiceText (juce::roundToInt (v)); })
                                              .withValueFromStringFunction ([] (const juce::String& text)
                                              {
                                                  return static_cast<float> (std::max (0, sweepSync::choiceForText (text)));
                                              })));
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
    clock.reset (sampleRate);
    reader.resync();
    engine.setSettings (readSettings());
    valuesSentValid = false;
    dryBlock.setSize (2, std::max (maximumExpectedSamplesPerBlock, 512));
    bypass.prepare (sampleRate);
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
    clock.reset (getSampleRate());
    reader.resync();
    valuesSentValid = false;
    bypass.reset();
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

    // Sync: the host's tempo and position through its play head (a query
    // the formats answer without locking), turned into the sweep's lock.
    const float syncValue = values[ParameterReader::count - 1]; // Sync, after the twelve
    const int syncIndex = std::isfinite (syncValue) ? static_cast<int> (std::clamp (syncValue, 0.0f, 1000.0f)) : 0;
    engine.lockSweep (clock.next (getPlayHead(), syncIndex, n, wrapperType == wrapperType_LV2));

    switch (bypass.startBlock (bypassed))
    {
        case BypassFade::Block::dry:
            // Settled in bypass: the buffer holds the dry signal on every output.
            engine.passTime (n);
            lfoValue.store (engine.oscillatorValue(), std::memory_order_relaxed);
            return;

        case BypassFade::Block::processed:
            engine.process (buffer, out);
            lfoValue.store (engine.oscillatorValue(), std::memory_order_relaxed);
            return;

        case BypassFade::Block::restarted:
            engine.clearMemories(); // leaving a settled bypass: afresh, fading in
            break;

        case BypassFade::Block::fading:
            break;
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
        if (! bypass.engineRuns())
        {
            engine.passTime (length);
            continue;
        }

        for (int c = 0; c < channels; ++c)
            dryBlock.copyFrom (c, 0, buffer, c, start, length);

        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        bypass.fadeInput (part, channels);
        engine.process (part, out);
        bypass.blend (dryBlock, part, channels);
    }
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

    // A factory program sounds as it was made: at its own Rate, Sync off.
    // (Set only when on, so that a program change with Sync off tells the
    // host of the twelve alone, as it always has.)
    if (auto* param = parameters.getParameter (ids::sync); param != nullptr && syncChoice() != sweepSync::off)
        param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (sweepSync::off)));
}

int HalcyraProcessor::syncChoice() const noexcept
{
    // From the parameter itself: a value an LV2 host stored reaches the
    // tree's atomic only when the listeners are called, before the next save.
    const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (parameters.getParameter (ids::sync));
    return choice != nullptr ? choice->getIndex() : sweepSync::off;
}

void HalcyraProcessor::chooseProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    // The gesture covers what the program changes: the twelve, and Sync
    // when it is on (the program turns it off).
    juce::Array<juce::AudioProcessorParameter*> params (getParameters());
    if (syncChoice() == sweepSync::off)
        params.removeFirstMatchingValue (parameters.getParameter (ids::sync));
    for (auto* param : params)
        param->beginChangeGesture();
    setCurrentProgram (index);
    for (auto* param : params)
        param->endChangeGesture();

    reportProgramChosen (index);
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
    // Every value in force, whatever the framework's flush left in the copy.
    stateRestore::writeValuesInForce (state, parameters, getParameters());
    // Sync off is written as no sync at all: the state of a plug-in without it.
    if (syncChoice() == sweepSync::off)
        stateRestore::removeParam (state, ids::sync);
    state.setProperty (stateRestore::programProperty, currentProgram.load(), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::StringArray HalcyraProcessor::parameterIds() const
{
    juce::StringArray result;
    for (auto* param : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param); withId != nullptr && withId->paramID != ids::sync)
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

    // A state without Sync (written with it off, or before it existed)
    // restores it off, not kept as it was.
    stateRestore::addParamIfMissing (tree, ids::sync, static_cast<double> (sweepSync::off));
    stateRestore::prepareRestoredTree (tree, parameters, getParameters());
    currentProgram.store (stateRestore::readProgramNumber (tree.getProperty (stateRestore::programProperty).toString()));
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HalcyraProcessor();
}