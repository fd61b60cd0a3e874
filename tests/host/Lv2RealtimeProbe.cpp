// Counts the mutexes a built LV2 bundle takes on the audio thread: a bare
// LV2 host (Lv2BareHost.h) whose own pthread_mutex_lock and
// pthread_mutex_trylock come before the C library's in the plug-in's symbol
// lookups (the probe exports them), counting the calls made on this thread
// from inside the plug-in's run() and passing each one on.
//
//   halcyra_lv2_realtime_probe BUNDLE
//
// At 16 and at 256 frames a block, a fresh instance each: its first blocks,
// playing, then the `enabled` port off (the fade to dry and the settled
// bypass), then on again (the fade back in); then blocks that each carry
// parameter changes (patch:Set), one parameter or all twelve, playing and
// bypassed. Output: one line per stretch,
// "FRAMES<TAB>STRETCH<TAB>BLOCKS<TAB>LOCKS", each after a line "0" with the
// locks the instance's set-up took on this thread, which must be some; then
// "FRAMES<TAB>output gain<TAB>DB": how much louder the output is with Output
// set to +6 dB than to -18 dB through patch:Set (24 when the values take
// effect in the blocks that carry them).

#include "Lv2BareHost.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

LockFunction next (LockFunction& cached, const char* name) noexcept
{
    if (cached == nullptr)
        cached = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
    return cached;
}

LockFunction nextLock = nullptr, nextTryLock = nullptr;
thread_local bool insideRun = false;
std::atomic<long> locksInsideRun { 0 };

void countIfInsideRun() noexcept
{
    if (insideRun)
        locksInsideRun.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    countIfInsideRun();
    return next (nextLock, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    countIfInsideRun();
    return next (nextTryLock, "pthread_mutex_trylock") (mutex);
}

int main (int argc, char** argv)
{
    bare::probeName = "halcyra_lv2_realtime_probe";
    if (argc != 2)
        bare::fail ("usage: halcyra_lv2_realtime_probe BUNDLE");
    // Resolved before the plug-in is loaded, so that no lookup runs inside it.
    next (nextLock, "pthread_mutex_lock");
    next (nextTryLock, "pthread_mutex_trylock");
    if (nextLock == nullptr || nextTryLock == nullptr)
        bare::fail ("cannot find the C library's mutex functions");

    for (const int frames : { 16, 256 })
    {
        // Setting up an instance takes the framework's locks on this thread:
        // counted, they show that the plug-in's calls reach the stand-ins (a
        // probe that did not export them would count none here, nor in run()).
        insideRun = true;
        bare::Instance host (argv[1], 256);
        insideRun = false;
        std::printf ("0\tinstantiate and activate\t1\t%ld\n", locksInsideRun.exchange (0));

        float phase = 0.0f;
        double outputPower = 0.0;
        // changes(b): the parameter values block b carries, none by default.
        using Changes = std::vector<std::pair<std::string, float>>;
        auto stretch = [&] (const char* name, float enabled, int blocks, Changes (*changes) (int) = nullptr)
        {
            host.enabled = enabled;
            outputPower = 0.0;
            for (int b = 0; b < blocks; ++b)
            {
                // A 441 Hz tone at half scale, so that the signal path works.
                for (int i = 0; i < frames; ++i, phase += 441.0f / 48000.0f)
                    host.audio[0][static_cast<size_t> (i)] = host.audio[1][static_cast<size_t> (i)]
                        = 0.5f * std::sin (6.2831853f * (phase - std::floor (phase)));
                if (changes != nullptr)
                    host.setParameters (changes (b));
                insideRun = true;
                host.run (frames, changes != nullptr);
                insideRun = false;
                for (int i = 0; i < frames; ++i)
                    outputPower += static_cast<double> (host.audio[2][static_cast<size_t> (i)]) * host.audio[2][static_cast<size_t> (i)];
            }
            if (name != nullptr)
                std::printf ("%d\t%s\t%d\t%ld\n", frames, name, blocks, locksInsideRun.load());
            locksInsideRun = 0;
        };
        stretch ("first", 1.0f, 8);
        // Each stretch long enough for a fade of 10 ms to end within it.
        const int blocks = 4 * 48000 / 100 / frames + 16;
        stretch ("playing", 1.0f, blocks);
        stretch ("bypassed", 0.0f, blocks);
        stretch ("resumed", 1.0f, blocks);

        // A host's automation: one parameter in every block, then all twelve,
        // each block's values other than the last's.
        auto oneParameter = [] (int b) { return Changes { { "feedback", (b % 2 != 0) ? -0.6f : 0.6f } }; };
        auto allParameters = [] (int b)
        {
            const float s = static_cast<float> (b % 2);
            return Changes { { "rate", 0.5f + s }, { "depth", 0.4f + 0.2f * s }, { "manual", 500.0f + 300.0f * s },
                             { "feedback", 0.3f - 0.6f * s }, { "spread", 30.0f + 60.0f * s }, { "mix", 0.4f + 0.2f * s },
                             { "warmth", 0.2f + 0.3f * s }, { "output", -1.0f - s }, { "stages", s },
                             { "type", s }, { "sweep", s }, { "shape", s } };
        };
        stretch ("one parameter", 1.0f, blocks, oneParameter);
        stretch ("all parameters", 1.0f, blocks, allParameters);
        stretch ("one parameter bypassed", 0.0f, blocks, oneParameter);
        stretch ("all parameters bypassed", 0.0f, blocks, allParameters);

        // The values take effect: the Output gain, 24 dB apart, measured
        // after the gain's glide in stretches of at least 100 ms.
        const int measured = 48000 / 10 / frames + 1;
        // The dry signal alone (Mix 0, no Warmth), whose level the sweep
        // does not move.
        auto quiet = [] (int) { return Changes { { "mix", 0.0f }, { "warmth", 0.0f }, { "output", -18.0f } }; };
        auto loud = [] (int) { return Changes { { "mix", 0.0f }, { "warmth", 0.0f }, { "output", 6.0f } }; };
        stretch (nullptr, 1.0f, measured, quiet);
        stretch (nullptr, 1.0f, measured, quiet);
        const double quietPower = outputPower;
        stretch (nullptr, 1.0f, measured, loud);
        stretch (nullptr, 1.0f, measured, loud);
        std::printf ("%d\toutput gain\t%.2f\n", frames, 10.0 * std::log10 (outputPower / quietPower));
    }
    return 0;
}
