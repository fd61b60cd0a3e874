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
// bypass), then on again (the fade back in). Output: one line per stretch,
// "FRAMES<TAB>STRETCH<TAB>BLOCKS<TAB>LOCKS", each after a line "0" with the
// locks the instance's set-up took on this thread, which must be some.

#include "Lv2BareHost.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>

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
        auto stretch = [&] (const char* name, float enabled, int blocks)
        {
            host.enabled = enabled;
            for (int b = 0; b < blocks; ++b)
            {
                // A 441 Hz tone at half scale, so that the signal path works.
                for (int i = 0; i < frames; ++i, phase += 441.0f / 48000.0f)
                    host.audio[0][static_cast<size_t> (i)] = host.audio[1][static_cast<size_t> (i)]
                        = 0.5f * std::sin (6.2831853f * (phase - std::floor (phase)));
                insideRun = true;
                host.run (frames);
                insideRun = false;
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
    }
    return 0;
}
