// The float parameters' values as text and back (see ValueText.h). Writing
// uses std::to_chars, so the decimal separator is a point whatever the C
// locale; reading accepts a point or a comma and the units each box shows,
// and never hands the framework's number reader a text it mishandles.

#include "ValueText.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>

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

    double value = typedValue::withBoundedExponent (split.number).getDoubleValue();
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
} // namespace typedValue
