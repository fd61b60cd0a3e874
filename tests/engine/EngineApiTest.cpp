// The engine as its callers see it: this file uses nothing but the public
// surface (Engine.h alone, no test helpers), and checks at compile time that
// the state behind it cannot be reached from outside.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Whether an expression on an hcy::Engine compiles from here (access is
// checked during substitution, so a private member reads as absent).
#define HCY_REACHABLE(name, expression)                                                         \
    template <class T, class = void> struct name : std::false_type {};                           \
    template <class T> struct name<T, std::void_t<decltype (expression)>> : std::true_type {};

HCY_REACHABLE (canWritePhase, std::declval<T&>().lfoPhase = 0.0)
HCY_REACHABLE (canWriteStageFade, std::declval<T&>().stageFade = 1.0f)
HCY_REACHABLE (canWriteSmoother, std::declval<T&>().smoothFeedback.current = 0.0f)
HCY_REACHABLE (canReachDelayLines, std::declval<T&>().delayLines[0])
HCY_REACHABLE (canStepControlAlone, std::declval<T&>().controlStep())
HCY_REACHABLE (canAdvanceOscillatorAlone, std::declval<T&>().advanceOscillator (0.0f))
HCY_REACHABLE (canWriteThroughObserver, std::declval<T&>().observe().delayLines[0].buffer[0] = 0.0f)
HCY_REACHABLE (canWriteThroughSettings, std::declval<T&>().settings().rate = 0.0f)

static_assert (! canWritePhase<hcy::Engine>::value);
static_assert (! canWriteStageFade<hcy::Engine>::value);
static_assert (! canWriteSmoother<hcy::Engine>::value);
static_assert (! canReachDelayLines<hcy::Engine>::value);
static_assert (! canStepControlAlone<hcy::Engine>::value);
static_assert (! canAdvanceOscillatorAlone<hcy::Engine>::value);
static_assert (! canWriteThroughObserver<hcy::Engine>::value);
static_assert (! canWriteThroughSettings<hcy::Engine>::value);
static_assert (std::is_copy_constructible_v<hcy::Engine> && ! std::is_polymorphic_v<hcy::Engine>,
               "a plain value class");
} // namespace

// A host's whole conversation with the engine: prepare, a record per block,
// processing in place, the lamp value, a reset; and the state it leaves is
// visible read-only.
TEST (EngineApi, AHostsConversationThroughThePublicSurface)
{
    hcy::Engine e;
    e.prepare (48000.0);

    hcy::Settings s;
    s.rate = 2.0f;
    s.feedback = -0.5f;
    s.type = 1;
    e.setSettings (s);
    EXPECT_EQ (e.settings().feedback, -0.5f);

    std::vector<float> left (4800), right (4800);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
    const auto input = left;
    for (size_t start = 0; start < left.size(); start += 480)
    {
        float* chans[] = { left.data() + start, right.data() + start };
        juce::AudioBuffer<float> buffer (chans, 2, 480);
        e.setSettings (s);
        e.process (buffer, 2);
    }
    EXPECT_NE (left, input);
    EXPECT_GT (e.oscillatorValue(), 0.5f) << "0.1 s into a 2 Hz sine";
    EXPECT_LE (e.oscillatorValue(), 1.0f);
    EXPECT_EQ (e.observe().lfo[0], e.oscillatorValue());
    EXPECT_NEAR (e.observe().lfoPhase, 0.2, 1e-6);
    EXPECT_EQ (e.observe().smoothPolarity.current, -1.0f);

    // A non-finite field is no change.
    auto bad = s;
    bad.rate = std::nanf ("");
    e.setSettings (bad);
    EXPECT_EQ (e.settings().rate, 2.0f);

    e.reset();
    EXPECT_EQ (e.observe().lfoPhase, 0.0);
    const auto o = e.observe();
    for (int c = 0; c < 2; ++c)
        for (const float x : o.delayLines[c].buffer)
            ASSERT_EQ (x, 0.0f);
}
