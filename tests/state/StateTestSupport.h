#pragma once

// Helpers shared by the program and saved-state tests: the observable state of
// a processor, blob builders, and a listener that counts announcements.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace halcyra_test
{
// Parameter ids in layout order (indices 0 to 11).
inline const std::array<const char*, 12> kIds { "rate", "depth", "manual", "feedback", "spread", "mix",
                                                 "warmth", "output", "stages", "type", "sweep", "shape" };

// Ranges in the parameters' own units, layout order; choices as index ranges.
struct RangeInfo
{
    float start, end;
    bool isChoice;
};
inline const std::array<RangeInfo, 12> kRanges { {
    { 0.02f, 10.0f, false }, { 0.0f, 1.0f, false }, { 50.0f, 5000.0f, false }, { -0.95f, 0.95f, false },
    { 0.0f, 180.0f, false }, { 0.0f, 1.0f, false }, { 0.0f, 1.0f, false },    { -18.0f, 6.0f, false },
    { 0.0f, 3.0f, true },    { 0.0f, 1.0f, true },  { 0.0f, 1.0f, true },     { 0.0f, 1.0f, true },
} };

inline std::uint32_t bitsOf (float f)
{
    std::uint32_t u;
    std::memcpy (&u, &f, sizeof u);
    return u;
}

// The value the engine reads for a parameter (the tree's atomic), own units.
inline float valueOf (HalcyraProcessor& p, const char* id)
{
    auto* raw = p.parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : std::numeric_limits<float>::quiet_NaN();
}

inline std::array<float, 12> valuesOf (HalcyraProcessor& p)
{
    std::array<float, 12> v {};
    for (size_t i = 0; i < kIds.size(); ++i)
        v[i] = valueOf (p, kIds[i]);
    return v;
}

inline std::vector<std::uint8_t> blobOf (HalcyraProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto* b = static_cast<const std::uint8_t*> (block.getData());
    return { b, b + block.getSize() };
}

// Everything a host or the engine can see of the saved-state side of a processor.
struct Observable
{
    std::array<float, 12> values {};
    int program = 0;
    std::vector<std::uint8_t> blob;

    static Observable of (HalcyraProcessor& p)
    {
        Observable o;
        o.values = valuesOf (p);
        o.program = p.getCurrentProgram();
        o.blob = blobOf (p);
        return o;
    }

    // Bit-exact comparison of the values (so NaN and -0 are told apart).
    bool operator== (const Observable& other) const
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (bitsOf (values[i]) != bitsOf (other.values[i]))
                return false;
        return program == other.program && blob == other.blob;
    }
    bool operator!= (const Observable& other) const { return ! (*this == other); }
};

// Distance in units in the last place between two finite floats.
inline long long ulpDistance (float a, float b)
{
    auto ordered = [] (float f)
    {
        const auto u = static_cast<long long> (bitsOf (f));
        return (u & 0x80000000LL) != 0 ? 0x80000000LL - u : u;
    };
    const auto d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

// How a restored state compares with the state that was written.
enum class Trip
{
    exact,   // every value bit for bit, the program, and the next blob
    keptOwn, // a value lay within one float step (relative FLT_EPSILON) of what
             // the receiver held, which the framework treats as no change
    residue, // a value the framework's single-precision normalise/denormalise
             // trips cannot reach exactly from any text: off by at most 2 ulp
    wrong,
};

inline Trip compareTrip (const Observable& written, const Observable& restored, const std::array<float, 12>& heldBefore)
{
    if (restored == written)
        return Trip::exact;
    if (restored.program != written.program)
        return Trip::wrong;
    Trip worst = Trip::exact;
    for (size_t i = 0; i < written.values.size(); ++i)
    {
        const float w = written.values[i], r = restored.values[i], h = heldBefore[i];
        if (bitsOf (w) == bitsOf (r))
            continue;
        if (! std::isfinite (w) || ! std::isfinite (r))
            return Trip::wrong;
        if (bitsOf (r) == bitsOf (h) && std::abs (h - w) <= std::numeric_limits<float>::epsilon() * std::max (std::abs (h), std::abs (w)))
            worst = std::max (worst, Trip::keptOwn);
        else if (ulpDistance (w, r) <= 2)
            worst = std::max (worst, Trip::residue);
        else
            return Trip::wrong;
    }
    // Equal values but a different blob is wrong as well.
    return worst == Trip::exact ? Trip::wrong : worst;
}

inline std::string describe (const Observable& o)
{
    std::string s = "program " + std::to_string (o.program) + ", values";
    for (size_t i = 0; i < o.values.size(); ++i)
        s += std::string (" ") + kIds[i] + "=" + juce::String (o.values[i], 9).toStdString();
    s += ", blob " + std::string (o.blob.begin(), o.blob.end());
    return s;
}

inline void putLE32 (std::vector<std::uint8_t>& b, size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + (size_t) i] = static_cast<std::uint8_t> (v >> (8 * i));
}

inline std::uint32_t getLE32 (const std::vector<std::uint8_t>& b, size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t> (b[offset + (size_t) i]) << (8 * i);
    return v;
}

// "VC2!", the length, the text, a zero byte: the layout a host hands back.
inline std::vector<std::uint8_t> wrapXml (const std::string& xml)
{
    std::vector<std::uint8_t> b (xml.size() + 9, 0);
    b[0] = 'V';
    b[1] = 'C';
    b[2] = '2';
    b[3] = '!';
    std::copy (xml.begin(), xml.end(), b.begin() + 8);
    putLE32 (b, 4, static_cast<std::uint32_t> (b.size() - 9));
    return b;
}

inline std::string xmlOf (const std::vector<std::uint8_t>& blob)
{
    if (blob.size() < 9)
        return {};
    return { blob.begin() + 8, blob.end() - 1 };
}

inline void restore (HalcyraProcessor& p, const std::vector<std::uint8_t>& blob)
{
    p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
}

inline void setValue (HalcyraProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Counts every announcement of a parameter change, through both routes that
// a host or an editor can listen on.
struct AnnouncementCounter : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
{
    explicit AnnouncementCounter (HalcyraProcessor& proc) : p (proc)
    {
        for (auto* param : p.getParameters())
            param->addListener (this);
        p.addListener (this);
    }
    ~AnnouncementCounter() override
    {
        for (auto* param : p.getParameters())
            param->removeListener (this);
        p.removeListener (this);
    }

    void parameterValueChanged (int index, float) override { ++parameterCalls; changedIndices.push_back (index); }
    void parameterGestureChanged (int, bool) override { ++gestureCalls; }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++processorCalls; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestureCalls; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestureCalls; }

    int total() const { return parameterCalls + processorCalls + gestureCalls; }

    HalcyraProcessor& p;
    int parameterCalls = 0, processorCalls = 0, gestureCalls = 0;
    std::vector<int> changedIndices;
};
inline int depthOf (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, depthOf (*child));
    return deepest + 1;
}

// A document as the next save would write it at the largest, measured with
// the framework's own writer: its text dropped (a value tree holds none), a
// program of 11 characters, and for every parameter a PARAM (the last child
// with its id, or one appended) named at least "PARAM", with an 8-character
// id and a 24-character value, the longest texts the plug-in writes there.
struct Written
{
    int elements = 0, attributes = 0;
    size_t bytes = 0;
};

// A document without its text elements, which a value tree does not hold
// and the state reader does not build.
inline std::unique_ptr<juce::XmlElement> withoutText (const juce::XmlElement& e)
{
    auto copy = std::make_unique<juce::XmlElement> (e.getTagName());
    for (int i = 0; i < e.getNumAttributes(); ++i)
        copy->setAttribute (e.getAttributeName (i), e.getAttributeValue (i));
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            copy->addChildElement (withoutText (*child).release());
    return copy;
}

inline Written largestWritten (const juce::XmlElement& document)
{
    auto written = withoutText (document);
    written->setAttribute ("program", "-2147483648");
    std::vector<juce::XmlElement*> connected;
    for (const char* id : kIds)
    {
        juce::XmlElement* last = nullptr;
        for (auto* child : written->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                last = child;
        connected.push_back (last);
    }
    for (auto* child : connected)
    {
        if (child == nullptr)
            child = written->createNewChildElement ("PARAM");
        else if (child->getTagName().length() < 5)
            child->setTagName (child->getTagName() + juce::String::repeatedString ("Z", 5 - child->getTagName().length()));
        child->setAttribute ("id", "feedback");
        child->setAttribute ("value", juce::String::repeatedString ("9", 24));
    }

    Written result;
    const std::function<void (const juce::XmlElement&)> tally = [&] (const juce::XmlElement& e)
    {
        ++result.elements;
        result.attributes += e.getNumAttributes();
        for (auto* child : e.getChildIterator())
            tally (*child);
    };
    tally (*written);
    juce::MemoryOutputStream text;
    written->writeTo (text, juce::XmlElement::TextFormat().singleLine());
    result.bytes = text.getDataSize();
    return result;
}

// Milliseconds of processor time this thread spent in f: what the work
// costs, whatever else the machine is running meanwhile.
inline double cpuMillisecondsOf (const std::function<void()>& f)
{
    const auto now = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
    };
    const auto start = now();
    f();
    return now() - start;
}

// Ends the test program with a message when a scope outlives its time: a
// restore that never returns (the framework's XML reader looping) fails at
// once with the case named, instead of at the test runner's time-out.
class Watchdog
{
public:
    Watchdog (double seconds, std::string what)
        : name (std::move (what)),
          thread ([this, seconds]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (! woken.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return done; }))
                      {
                          std::fprintf (stderr, "FAILED: %s did not return within %.0f s\n", name.c_str(), seconds);
                          std::fflush (stderr);
                          std::_Exit (1);
                      }
                  })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        woken.notify_all();
        thread.join();
    }

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    std::thread thread;
};

// Whether text bytes are well-formed UTF-8 by the byte ranges of the
// Unicode standard's table of well-formed sequences, with the surrogate range
// (ED A0..BF) allowed as the framework's writer can emit it.
inline bool isWellFormedUtf8 (const std::string& bytes)
{
    auto in = [] (unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;)
    {
        const unsigned char c = p[i];
        auto tail = [&] (size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return i + k < n && in (p[i + k], lo, hi); };
        size_t length = 0;
        if (c <= 0x7F) length = 1;
        else if (in (c, 0xC2, 0xDF) && tail (1)) length = 2;
        else if (c == 0xE0 && tail (1, 0xA0, 0xBF) && tail (2)) length = 3;
        else if (in (c, 0xE1, 0xEF) && tail (1) && tail (2)) length = 3;
        else if (c == 0xF0 && tail (1, 0x90, 0xBF) && tail (2) && tail (3)) length = 4;
        else if (in (c, 0xF1, 0xF3) && tail (1) && tail (2) && tail (3)) length = 4;
        else if (c == 0xF4 && tail (1, 0x80, 0x8F) && tail (2) && tail (3)) length = 4;
        else return false;
        i += length;
    }
    return true;
}

// Whether a reading's problem is one the reader gives for text that is not
// well-formed XML (the XML reader's own refusals), as against the limits and
// the checks of the state format.
inline bool isWellFormednessRefusal (const juce::String& problem)
{
    for (const char* phrase : { "its text is not a readable document", "its text ends inside a reference",
                                "begins no complete reference", "refers to an entity that it does not define",
                                "an element has two attributes named" })
        if (problem.contains (phrase))
            return true;
    return false;
}

// Runs f with the C library's character classes set to a UTF-8 locale, the
// host's as before afterwards: the framework's reader then takes letters
// beyond ASCII into names, as XML does.
template <typename F>
auto inUtf8Locale (F&& f)
{
    struct Scope
    {
        std::string previous = std::setlocale (LC_CTYPE, nullptr);
        Scope() { EXPECT_NE (std::setlocale (LC_CTYPE, "C.UTF-8"), nullptr); }
        ~Scope() { std::setlocale (LC_CTYPE, previous.c_str()); }
    } scope;
    return f();
}

} // namespace halcyra_test
