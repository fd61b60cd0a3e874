#include "PassTiming.h"

#include "engine/EnginePasses.h"

#include <algorithm>
#include <chrono>

std::uint64_t timeStamp() noexcept
{
#if defined(__x86_64__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<std::uint64_t> (std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

namespace
{
using Pass = hcy::Engine::Pass;

// A reading of the time stamp counter between two fences, so that it falls
// after everything before it and before everything after it.
[[gnu::always_inline]] inline std::uint64_t fencedTimeStamp() noexcept
{
#if defined(__x86_64__)
    __builtin_ia32_lfence();
    const std::uint64_t t = __builtin_ia32_rdtsc();
    __builtin_ia32_lfence();
    return t;
#else
    return timeStamp();
#endif
}

// The probe between the passes: a chunk's passes are summed here and handed
// to the record at its end, unless the chunk took longer than the record's
// limit in all; the block's setup and store likewise at its end.
struct TimeStampProbe
{
    PassTicks& record;
    std::uint64_t last = 0;
    std::uint64_t ticks[8] = {}; // by Pass

    static constexpr int chunkPasses[] = { int (Pass::control), int (Pass::oscillator), int (Pass::sweep),
                                           int (Pass::coefficients), int (Pass::taps), int (Pass::loops) };

    [[gnu::always_inline]] void blockStarts() noexcept
    {
        std::fill (std::begin (ticks), std::end (ticks), 0);
        last = fencedTimeStamp();
    }

    [[gnu::always_inline]] void passEnds (Pass pass) noexcept
    {
        const std::uint64_t now = fencedTimeStamp();
        ticks[int (pass)] += now - last;
        last = now;
    }

    [[gnu::always_inline]] void chunkEnds (int samples, bool fullLength) noexcept
    {
        std::uint64_t chunkTicks = 0;
        for (const int p : chunkPasses)
            chunkTicks += ticks[p];
        if (chunkTicks <= record.chunkLimit)
        {
            record.control += ticks[int (Pass::control)];
            record.oscillator += ticks[int (Pass::oscillator)];
            record.sweep += ticks[int (Pass::sweep)];
            record.coefficients += ticks[int (Pass::coefficients)];
            record.taps += ticks[int (Pass::taps)];
            record.loops += ticks[int (Pass::loops)];
            record.samples += static_cast<std::uint64_t> (samples);
            if (fullLength)
                record.fewestChunkTicks = std::min (record.fewestChunkTicks, chunkTicks);
        }
        else if (samples > 0)
            ++record.droppedChunks;
        for (const int p : chunkPasses)
            ticks[p] = 0;
    }

    [[gnu::always_inline]] void blockEnds() noexcept
    {
        const std::uint64_t setup = ticks[int (Pass::setup)], store = ticks[int (Pass::store)];
        if (setup + store <= record.chunkLimit)
        {
            record.setup += setup;
            record.store += store;
            ++record.blocks;
        }
    }
};
} // namespace

void processWithPassTicks (hcy::Engine& engine, juce::AudioBuffer<float>& buffer, PassTicks& record) noexcept
{
    TimeStampProbe probe { record };
    engine.processStereoProbed (buffer, probe);
}
