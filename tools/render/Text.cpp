/*
 * Formats and parses numbers the same way under any system locale, by giving each stream the
 * classic one, and builds short wording for messages. The parsers report bad input by returning
 * false.
 */
#include "Text.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace hrender
{
juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

// Significant digits, not decimals: trailing zeros are dropped, and 1234567 at the default of six
// becomes 1.23457e+06.
juce::String number (double v, int significant)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s << std::setprecision (significant) << v;
    return s.str();
}

juce::String fixedText (double v, int decimals)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s << std::fixed << std::setprecision (decimals) << v;
    return s.str();
}

// Use value only when this returns true, since a failed read can overwrite it. The end-of-text
// test refuses "3.5x", where reading stops at the x.
bool parseNumber (const juce::String& text, double& value)
{
    const auto t = text.trim().toStdString();
    if (t.empty())
        return false;
    std::istringstream s (t);
    s.imbue (std::locale::classic());
    s >> value;
    return ! s.fail() && s.eof() && std::isfinite (value);
}

bool parseInt (const juce::String& text, long long low, long long high, int& value)
{
    const auto t = text.trim();
    // Signs are refused too. Twelve digits fit easily in 64 bits, so the range test sees the true
    // number; low and high must themselves fit an int.
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 12)
        return false;
    const auto v = t.getLargeIntValue();
    if (v < low || v > high)
        return false;
    value = static_cast<int> (v);
    return true;
}

juce::String dbfs (double linear)
{
    if (linear <= 0.0)
        return "-inf dBFS";
    return fixedText (20.0 * std::log10 (linear), 2) + " dBFS";
}

juce::String channelsName (int n) { return n == 1 ? "mono" : n == 2 ? "stereo" : juce::String (n) + " channels"; }

juce::String middleDot() { return juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")); }

juce::String slug (const juce::String& name)
{
    juce::String out;
    bool dash = false;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
        {
            // A dash is written only once another letter or digit follows, so runs of other
            // characters give one dash and none appears at either end.
            if (dash && out.isNotEmpty())
                out << '-';
            out << juce::String::charToString (c);
            dash = false;
        }
        else
        {
            dash = true;
        }
    }
    return out;
}

juce::String errnoText (int e) { return juce::String (std::strerror (e)).toLowerCase(); }
} // namespace hrender
