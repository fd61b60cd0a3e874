#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::RangedAudioParameter& param (HalcyraProcessor& p, const juce::String& id)
{
    // The id has to exist, because the result is handed out as a reference. The check is an EXPECT
    // because gtest's ASSERT macros can only be used in functions returning void.
    auto* result = p.parameters.getParameter (id);
    EXPECT_NE (result, nullptr) << id;
    return *result;
}

// The text a host shows for the normalised value nearest `value`.
juce::String textFor (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto& prm = param (p, id);
    // The limit of 1024 characters is far above any text here, so it plays no part in the result.
    return prm.getText (prm.convertTo0to1 (value), 1024);
}

// Built from explicit UTF-8 bytes, since juce::String takes a plain char literal as ASCII.
const juce::String degree = juce::String (juce::CharPointer_UTF8 ("\xc2\xb0"));
} // namespace

TEST (ParameterLayout, IdsNamesOrderAndDefaults)
{
    struct Row { const char* id; const char* name; float start, end, def; int steps; };
    const Row rows[] = {
        { "rate", "Rate", 0.02f, 10.0f, 0.55f, 0 },
        { "depth", "Depth", 0.0f, 1.0f, 0.8f, 0 },
        { "manual", "Manual", 50.0f, 5000.0f, 700.0f, 0 },
        { "feedback", "Feedback", -0.95f, 0.95f, 0.45f, 0 },
        { "spread", "Spread", 0.0f, 180.0f, 0.0f, 0 },
        { "mix", "Mix", 0.0f, 1.0f, 0.5f, 0 },
        { "warmth", "Warmth", 0.0f, 1.0f, 0.35f, 0 },
        { "output", "Output", -18.0f, 6.0f, 0.0f, 0 },
        { "stages", "Stages", 0.0f, 3.0f, 1.0f, 4 },
        { "type", "Type", 0.0f, 1.0f, 0.0f, 2 },
        { "sweep", "Sweep", 0.0f, 1.0f, 0.0f, 2 },
        { "shape", "LFO Shape", 0.0f, 1.0f, 0.0f, 2 },
    };

    HalcyraProcessor p;
    const auto& params = p.getParameters();
    // The twelve, then Sync (its own test below).
    ASSERT_EQ (params.size(), 13);
    for (int i = 0; i < 12; ++i)
    {
        const auto& row = rows[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (64), row.name);
        EXPECT_EQ (ranged->getLabel(), "") << row.id;
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, row.start) << row.id;
        EXPECT_EQ (range.end, row.end) << row.id;
        EXPECT_EQ (range.interval, i < 8 ? 0.0f : 1.0f) << row.id;
        EXPECT_FALSE (range.symmetricSkew);
        // The framework keeps values normalised, so a skewed default comes back
        // within a rounding step of the declared one.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.def, std::abs (row.def) * 1e-6f) << row.id;
        EXPECT_NEAR (p.parameters.getRawParameterValue (row.id)->load(), row.def, std::abs (row.def) * 1e-6f) << row.id;
        if (row.steps != 0)
            EXPECT_EQ (ranged->getNumSteps(), row.steps) << row.id;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr, i >= 8) << row.id;
    }
}

// Sync comes after the twelve, with the next version hint (the twelve keep
// theirs, 1), off by default; its choices are "Off" and the note values from
// the slowest to the fastest, and its texts are those choices.
TEST (ParameterLayout, SyncAfterTheTwelve)
{
    HalcyraProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 13);
    auto* sync = dynamic_cast<juce::AudioParameterChoice*> (params[12]);
    ASSERT_NE (sync, nullptr);
    EXPECT_EQ (sync->getParameterID(), "sync");
    EXPECT_EQ (sync->getName (64), "Sync");
    EXPECT_EQ (sync->getVersionHint(), 2);
    EXPECT_TRUE (sync->isAutomatable());
    EXPECT_EQ (sync->getIndex(), 0);
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (sync)->getDefaultValue(), 0.0f);
    const juce::StringArray expected { "Off", "8 bars", "4 bars", "2 bars", "1 bar", "1/2 D", "1/2", "1/2 T", "1/4 D",
                                       "1/4", "1/4 T", "1/8 D", "1/8", "1/8 T", "1/16 D", "1/16", "1/16 T", "1/32" };
    EXPECT_EQ (sync->choices, expected);
    auto* asParameter = static_cast<juce::AudioProcessorParameter*> (sync);
    for (int i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (asParameter->getText (sync->convertTo0to1 ((float) i), 64), expected[i]);
        // A host's typed text, in the choices' own words and looser ones.
        EXPECT_EQ (sync->convertFrom0to1 (asParameter->getValueForText (expected[i])), (float) i) << expected[i];
        EXPECT_EQ (sync->convertFrom0to1 (asParameter->getValueForText (expected[i].removeCharacters (" ").toLowerCase())), (float) i)
            << expected[i];
    }
}

// The order of each list matters as much as its words, since the parameter's value is the
// position: 3 in "stages" stands for "12".
TEST (ParameterLayout, ChoiceLists)
{
    HalcyraProcessor p;
    struct Row { const char* id; juce::StringArray choices; };
    const Row rows[] = {
        { "stages", { "4", "6", "8", "12" } },
        { "type", { "Phaser", "Tape Flange" } },
        { "sweep", { "LFO", "Manual" } },
        { "shape", { "Sine", "Triangle" } },
    };
    for (const auto& row : rows)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (row.id));
        ASSERT_NE (choice, nullptr) << row.id;
        EXPECT_EQ (choice->choices, row.choices) << row.id;
        // The call goes through the base class because AudioParameterChoice overrides getText
        // privately. Position i is normalised over the last position, so "8", at 2 of 0..3, is
        // asked for at 2/3.
        for (int i = 0; i < row.choices.size(); ++i)
            EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (choice)->getText (choice->convertTo0to1 ((float) i), 64), row.choices[i]);
    }
}

// Fixes the wording, the number of decimals and the rounding of each text function, with most of
// the rows placed near a point where the output changes form.
TEST (ParameterLayout, ValueTexts)
{
    using Fn = juce::String (*) (float, int);
    struct Case { Fn fn; float value; juce::String text; };
    // The format is picked from the value before rounding: 0.999 is below 1, keeps two decimals
    // and gives "1.00 Hz", while 1.0 gives "1.0 Hz"; likewise 999.6 gives "1000 Hz" but 1000 gives
    // "1.00 kHz". Exact halves go to the even neighbour, so 12.5 shows 12 and 37.5 shows 38. A
    // signed percentage that rounds to 0 loses its sign, whereas decibels keep it, as in "-0.0
    // dB".
    const Case cases[] = {
        { valueText::rate, 0.55f, "0.55 Hz" },           { valueText::rate, 0.02f, "0.02 Hz" },
        { valueText::rate, 0.999f, "1.00 Hz" },          { valueText::rate, 1.0f, "1.0 Hz" },
        { valueText::rate, 3.7f, "3.7 Hz" },             { valueText::rate, 10.0f, "10.0 Hz" },
        { valueText::percent, 0.8f, "80 %" },            { valueText::percent, 1.0f, "100 %" },
        { valueText::percent, 0.125f, "12 %" },          { valueText::percent, 0.375f, "38 %" },
        { valueText::percent, 0.0f, "0 %" },             { valueText::percent, 0.35f, "35 %" },
        { valueText::frequency, 700.0f, "700 Hz" },      { valueText::frequency, 50.0f, "50 Hz" },
        { valueText::frequency, 999.6f, "1000 Hz" },     { valueText::frequency, 1000.0f, "1.00 kHz" },
        { valueText::frequency, 1500.0f, "1.50 kHz" },   { valueText::frequency, 5000.0f, "5.00 kHz" },
        { valueText::signedPercent, 0.45f, "+45 %" },    { valueText::signedPercent, 0.0f, "0 %" },
        { valueText::signedPercent, 0.004f, "0 %" },     { valueText::signedPercent, -0.004f, "0 %" },
        { valueText::signedPercent, -0.3f, "-30 %" },    { valueText::signedPercent, -0.95f, "-95 %" },
        { valueText::signedPercent, 0.95f, "+95 %" },    { valueText::signedPercent, 0.005f, "0 %" },
        { valueText::degree, 0.0f, "0" + degree },       { valueText::degree, 90.0f, "90" + degree },
        { valueText::degree, 180.0f, "180" + degree },   { valueText::degree, 44.5f, "44" + degree },
        { valueText::decibel, 0.0f, "0.0 dB" },          { valueText::decibel, -18.0f, "-18.0 dB" },
        { valueText::decibel, 6.0f, "6.0 dB" },          { valueText::decibel, -0.04f, "-0.0 dB" },
        { valueText::decibel, -0.05f, "-0.1 dB" },
    };
    // The second argument is the host's length limit. Passing 2 while expecting longer texts shows
    // that the functions do not shorten their output to it.
    for (const auto& c : cases)
        EXPECT_EQ (c.fn (c.value, 2), c.text) << c.value;
}

// Hosts ask the parameters, not the functions: every float parameter must
// answer with its own text function at whatever value it holds.
TEST (ParameterLayout, ParametersUseTheirTextFunctions)
{
    using Fn = juce::String (*) (float, int);
    // Percent serves three parameters, but feedback has the signed form; a mix-up between the two
    // would show as a missing plus sign.
    const std::pair<const juce::String*, Fn> bindings[] = {
        { &ids::rate, valueText::rate },         { &ids::depth, valueText::percent },
        { &ids::manual, valueText::frequency },  { &ids::feedback, valueText::signedPercent },
        { &ids::spread, valueText::degree },     { &ids::mix, valueText::percent },
        { &ids::warmth, valueText::percent },    { &ids::output, valueText::decibel },
    };
    HalcyraProcessor p;
    for (const auto& [id, fn] : bindings)
    {
        auto& prm = param (p, *id);
        for (int step = 0; step <= 40; ++step)
        {
            // 41 evenly spaced positions, both ends of the range included.
            const float normalised = (float) step / 40.0f;
            // The two sides get different length limits, 3 and 0, so the texts match only if
            // neither limit affects them.
            EXPECT_EQ (prm.getText (normalised, 3), fn (prm.convertFrom0to1 (normalised), 0)) << *id;
        }
    }
    // Literal texts as well, so that the check does not rest solely on comparing the parameters
    // with the functions.
    EXPECT_EQ (textFor (p, ids::manual, 1500.0f), "1.50 kHz");
    EXPECT_EQ (textFor (p, ids::output, -18.0f), "-18.0 dB");
    EXPECT_EQ (textFor (p, ids::feedback, 0.45f), "+45 %");
}

// Hosts store automation as normalised values, so a change to a range or its skew would move
// existing automation to other settings. These figures hold the mapping still.
TEST (ParameterLayout, NormalisedFigures)
{
    HalcyraProcessor p;
    // Rate and manual are skewed so that 0.8 Hz and 600 Hz sit at the middle of the travel.
    EXPECT_NEAR (param (p, ids::rate).convertTo0to1 (0.8f), 0.5f, 1e-6f);
    EXPECT_NEAR (param (p, ids::manual).convertTo0to1 (600.0f), 0.5f, 1e-6f);
    // The skew is the exponent that takes the middle value's share of the range to 0.5, or ln 0.5
    // / ln share. For manual the share is (600 - 50) / (5000 - 50) = 1/9, which gives 0.3155; for
    // rate it is 0.78 / 9.98, which gives 0.2719.
    EXPECT_NEAR (param (p, ids::rate).getNormalisableRange().skew, 0.271924317f, 1e-7f);
    EXPECT_NEAR (param (p, ids::manual).getNormalisableRange().skew, 0.315464884f, 1e-7f);
    EXPECT_FLOAT_EQ (param (p, ids::stages).getDefaultValue(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (param (p, ids::type).getDefaultValue(), 0.0f);

    // A linear parameter maps its range straight onto 0..1.
    EXPECT_NEAR (param (p, ids::feedback).convertTo0to1 (0.0f), 0.5f, 1e-6f);
    // 0 dB lies 18 dB up a 24 dB range: 18 / 24 = 0.75.
    EXPECT_NEAR (param (p, ids::output).convertTo0to1 (0.0f), 0.75f, 1e-6f);
    EXPECT_NEAR (param (p, ids::stages).convertTo0to1 (2.0f), 2.0f / 3.0f, 1e-6f);
}

TEST (ParameterLayout, TypedTextReadings)
{
    // The value is what remains after the range has clamped the reading, so "-30" for feedback, a
    // bare number, ends at -0.95.
    struct Case { const char* id; const char* typed; float value; };
    const Case cases[] = {
        { "depth", "0.5", 0.5f },        // a bare number is a fraction, not a percentage
        { "depth", "50", 1.0f },         // 50 clamped to the top
        { "depth", "50 %", 0.5f },       // with the unit the box shows: a percentage
        { "manual", "2 kHz", 2000.0f },  // with its unit: kilohertz
        { "manual", "2000", 2000.0f },
        { "feedback", "-30", -0.95f },
        { "feedback", "  -0.3 %", -0.003f },
        { "rate", "abc", 0.02f },        // no number reads as 0, clamped
        { "rate", "1.5e0Hz", 1.5f },
        { "output", "-6 dB", -6.0f },
    };

    HalcyraProcessor p;
    for (const auto& c : cases)
    {
        auto& prm = param (p, c.id);
        const float normalised = prm.getValueForText (c.typed);
        // The tolerance has a relative part for the rounding of the normalised trip, 0.02 at 2000
        // Hz, and a small fixed part so that an expected 0 is not held to an exact match.
        EXPECT_NEAR (prm.convertFrom0to1 (normalised), c.value, std::abs (c.value) * 1e-5f + 1e-6f)
            << c.id << " '" << c.typed << "'";
    }

    auto& type = param (p, ids::type);
    EXPECT_EQ (type.convertFrom0to1 (type.getValueForText ("Tape Flange")), 1.0f);
    // "12" is matched against the names in the list and gives position 3; it is not taken as a
    // number and clamped.
    auto& stages = param (p, ids::stages);
    EXPECT_EQ (stages.convertFrom0to1 (stages.getValueForText ("12")), 3.0f);
}

// Text that carries the unit its box shows is read in that unit; a bare
// number keeps the parameter's own unit. Every row goes through the
// parameter itself, as a host's text entry (VST3's getParamValueByString)
// and the editor's boxes do.
TEST (ParameterLayout, TypedTextWithItsUnit)
{
    struct Case { const char* id; const char* typed; float value; };
    // The unit is applied before the clamp: "150 %" becomes 1.5 and then 1.0, and "0.005 kHz"
    // becomes 5 Hz. The typographic minus is a separate literal because a hex escape would
    // otherwise swallow the digits of "30" after it.
    const Case cases[] = {
        { "depth", "50 %", 0.5f },          { "depth", "50%", 0.5f },
        { "depth", "+50 %", 0.5f },         { "depth", "12,5 %", 0.125f },
        { "depth", "12.5%", 0.125f },       { "depth", "150 %", 1.0f },       // clamped
        { "depth", "-10 %", 0.0f },         { "depth", " 80 % ", 0.8f },
        { "depth", "0,5", 0.5f },           // a bare number with a decimal comma: a fraction
        { "depth", "50 Hz", 1.0f },         // a unit the box does not show: the bare number, clamped
        { "mix", "75 %", 0.75f },           { "warmth", "35%", 0.35f },
        { "feedback", "+45 %", 0.45f },     { "feedback", "-30 %", -0.3f },
        { "feedback", "\xe2\x88\x92" "30 %", -0.3f }, // a typographic minus
        { "feedback", "45,5 %", 0.455f },   { "feedback", "-0.3", -0.3f },
        { "manual", "1.5 kHz", 1500.0f },   { "manual", "1,5 khz", 1500.0f },
        { "manual", "1.50KHZ", 1500.0f },   { "manual", "700 Hz", 700.0f },
        { "manual", "700hz", 700.0f },      { "manual", "2", 50.0f },         // bare hertz, clamped
        { "manual", "+2.5e0 kHz", 2500.0f },
        { "rate", "0.55 Hz", 0.55f },       { "rate", "3,7 Hz", 3.7f },
        { "rate", "0.005 kHz", 5.0f },      { "rate", "2", 2.0f },
        { "output", "-6 dB", -6.0f },       { "output", "-6dB", -6.0f },
        { "output", "-3,5 DB", -3.5f },     { "output", "+3 dB", 3.0f },
        { "output", "-6", -6.0f },
        { "spread", "90\xc2\xb0", 90.0f },  { "spread", "90 \xc2\xb0", 90.0f },
        { "spread", "90 deg", 90.0f },      { "spread", "90DEG", 90.0f },
        { "spread", "45,5\xc2\xb0", 45.5f }, { "spread", "90", 90.0f },
        { "rate", "Hz", 0.02f },            // no number reads as 0, clamped
    };

    HalcyraProcessor p;
    for (const auto& c : cases)
    {
        auto& prm = param (p, c.id);
        // Decoded as UTF-8 because some rows hold a degree sign or a typographic minus, which are
        // outside ASCII.
        const float read = prm.convertFrom0to1 (prm.getValueForText (juce::String (juce::CharPointer_UTF8 (c.typed))));
        EXPECT_NEAR (read, c.value, std::abs (c.value) * 1e-5f + 1e-6f) << c.id << " '" << c.typed << "'";
    }
}

namespace
{
// The value a displayed text stands for, read by the test itself: the number
// before the unit, times the unit.
double shownValue (const juce::String& text)
{
    struct Suffix { const char* text; double times; };
    // The leading space keeps " Hz" from matching "1.50 kHz", so the order of the entries does not
    // matter.
    const Suffix suffixes[] = { { " kHz", 1000.0 }, { " Hz", 1.0 }, { " %", 0.01 }, { " dB", 1.0 }, { "\xc2\xb0", 1.0 } };
    for (const auto& s : suffixes)
    {
        const juce::String suffix (juce::CharPointer_UTF8 (s.text));
        if (text.endsWith (suffix))
            return std::stod (text.dropLastCharacters (suffix.length()).toStdString()) * s.times;
    }
    // ADD_FAILURE does not leave the function, so a value still has to be returned.
    ADD_FAILURE() << "no unit in '" << text << "'";
    return 0.0;
}

// Half a unit of the last digit the text shows, in the parameter's unit.
double halfStepShown (const juce::String& text)
{
    // The number ends at the space, or at the degree sign, which follows its number without one.
    const auto number = text.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\xc2\xb0", false, false);
    const int decimals = number.containsChar ('.') ? number.fromFirstOccurrenceOf (".", false, false).length() : 0;
    // Putting "1" before the unit yields the size of that unit. For "1.50 kHz" there are two
    // decimals, so the result is 0.5 * 0.01 * 1000 = 5 Hz.
    return 0.5 * std::pow (10.0, -decimals) * shownValue ("1" + text.substring (number.length()));
}
} // namespace

// Every text the plug-in shows, over each parameter's whole travel, reads
// back to the value it shows; that value is within half a shown digit of the
// value shown; and reading the text of what was read gives the same value.
TEST (ParameterLayout, EveryShownTextReadsBackToTheValueItShows)
{
    const juce::String* floats[] = { &ids::rate, &ids::depth, &ids::manual, &ids::feedback,
                                     &ids::spread, &ids::mix, &ids::warmth, &ids::output };
    HalcyraProcessor p;
    for (const auto* id : floats)
    {
        auto& prm = param (p, *id);
        // Goes the way a host's text entry does: text to normalised value, then to the real unit.
        auto readBack = [&prm] (const juce::String& text) { return prm.convertFrom0to1 (prm.getValueForText (text)); };
        int failures = 0;
        constexpr int steps = 5000;
        // Stops after five failures for a parameter, so one broken format does not flood the log
        // with thousands of lines.
        for (int i = 0; i <= steps && failures < 5; ++i)
        {
            const float normalised = (float) i / (float) steps;
            const float value = prm.convertFrom0to1 (normalised);
            const auto text = prm.getText (normalised, 0);
            const float read = readBack (text);
            const double shown = shownValue (text);
            const double tolerance = std::abs (shown) * 2e-6 + 1e-6;

            // At a rate of 0.999 the text is "1.00 Hz" and reads as 1.0. That equals the shown
            // value, lies within the half step of 0.005 from 0.999, and its own text reads as 1.0
            // again, whether it has one decimal or two.
            const bool ok = std::abs (read - shown) <= tolerance
                         && std::abs (read - value) <= halfStepShown (text) + tolerance
                         && std::abs (readBack (prm.getText (prm.convertTo0to1 (read), 0)) - read) <= tolerance;
            if (! ok)
            {
                ++failures;
                ADD_FAILURE() << *id << " at " << value << " shows '" << text << "', which reads back as " << read
                              << " (shown " << shown << ", its text '" << prm.getText (prm.convertTo0to1 (read), 0) << "')";
            }
        }
    }
}
