#pragma once

// The float parameters' values as text and back: what hosts, the editor's
// value boxes and assistive tools show, and how text typed into them or
// handed over by a host is read. Each function works in the parameter's own
// unit (a fraction for the percentages, hertz, degrees, decibels), is locale
// independent (a point as decimal separator when writing, a point or a comma
// when reading), and is what the parameter layout installs as the
// parameter's stringFromValue and valueFromString functions.

#include <juce_core/juce_core.h>

// The texts that hosts and the editor show for the float parameters' values
// (v in the parameter's own unit; the maximum length is ignored). Locale
// independent: a point as decimal separator, halves rounded to even.
namespace valueText
{
juce::String rate (float v, int maxLength = 0);          // "0.55 Hz", "3.7 Hz"
juce::String percent (float v, int maxLength = 0);       // "80 %"
juce::String frequency (float v, int maxLength = 0);     // "700 Hz", "1.50 kHz"
juce::String signedPercent (float v, int maxLength = 0); // "+45 %", "-30 %"
juce::String degree (float v, int maxLength = 0);        // "90°"
juce::String decibel (float v, int maxLength = 0);       // "-18.0 dB"
}

// Reads the text a user types into a value box, or a host hands over for a
// float parameter, back into the parameter's own unit: each parameter's
// valueFromString function, so hosts, the editor's boxes and assistive tools
// all read text the same way. Text that ends in the unit its box shows is
// read in that unit ("50 %" is 0.5, "1.5 kHz" is 1500 Hz); any case, with or
// without a space, with a sign, and with a decimal comma or point. A bare
// number is read in the parameter's own unit, as the framework's default
// reading does (a fraction for the percentages, hertz for Manual), and so is
// a number followed by anything else. Text without a number reads as 0.
namespace typedValue
{
float hertz (const juce::String& text);    // Rate, Manual: "Hz", "kHz"
float percent (const juce::String& text);  // Depth, Mix, Warmth, Feedback: "%"
float degree (const juce::String& text);   // Spread: "°", "deg"
float decibel (const juce::String& text);  // Output: "dB"

// The framework's number reader gathers an exponent's digits in an int with
// no bound, which overflows (undefined behaviour) on texts such as
// "1e99999999999". An exponent of five or more significant digits lies beyond
// double range either way, so such a run is shortened to "9999": the reading,
// infinity or zero by the reader's own range check, stays what it would be.
// Every number text this plug-in hands that reader goes through here first
// (typed values above, and the values of a restored state).
juce::String withBoundedExponent (const juce::String& text);
}
