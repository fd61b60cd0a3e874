// The audio thread allocates nothing. This file replaces the global operator
// new and delete, and (outside sanitizer builds, whose runtime owns malloc)
// interposes malloc, calloc, realloc and free on top of the C library's own
// entry points, for the whole halcyra_engine_tests program. Every replacement
// only counts while `counting` is set and only on the thread that set it, so
// the rest of the program is unaffected.

#include "EngineTestUtils.h"
#include "SyncTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>

namespace
{
std::atomic<bool> counting { false };
std::atomic<pthread_t> countingThread {};
std::atomic<long> newCount { 0 }, mallocCount { 0 };

inline bool countHere() noexcept
{
    return counting.load (std::memory_order_relaxed) && pthread_equal (pthread_self(), countingThread.load());
}

void* allocate (std::size_t size)
{
    if (countHere())
        newCount.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countHere())
        newCount.fetch_add (1);
    void* p = nullptr;
    if (posix_memalign (&p, std::max (static_cast<std::size_t> (alignment), sizeof (void*)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

struct CountingScope
{
    CountingScope()
    {
        newCount = 0;
        mallocCount = 0;
        countingThread.store (pthread_self());
        counting = true;
    }
    ~CountingScope() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if ! defined (__SANITIZE_ADDRESS__) && defined (__GLIBC__)
 #define HALCYRA_COUNTS_MALLOC 1
// glibc keeps its allocator reachable under these names, so the interposed
// functions can hand every call on unchanged.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept
{
    if (countHere())
        mallocCount.fetch_add (1);
    return __libc_malloc (size);
}
void* calloc (size_t n, size_t size) noexcept
{
    if (countHere())
        mallocCount.fetch_add (1);
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t size) noexcept
{
    if (countHere())
        mallocCount.fetch_add (1);
    return __libc_realloc (p, size);
}
void free (void* p) noexcept
{
    if (countHere() && p != nullptr)
        mallocCount.fetch_add (1);
    __libc_free (p);
}
}
#else
 #define HALCYRA_COUNTS_MALLOC 0
#endif

using namespace hcytest;

// The counters do see allocations made on the counting thread (else a zero
// below would prove nothing).
TEST (Realtime, AllocationCounterWorks)
{
    {
        CountingScope scope;
        auto* p = new int (3);
        delete p;
        void* q = std::malloc (64);
        std::free (q);
    }
    EXPECT_EQ (newCount.load(), 1);
#if HALCYRA_COUNTS_MALLOC
    EXPECT_GE (mallocCount.load(), 3); // new's own malloc, malloc and free
#endif
}

// Thousands of blocks, every layout, with parameters (and programs) changed
// through the parameter tree between blocks as a host or the editor would,
// including every choice, empty blocks, NaN input and a mid-run stage fade:
// processBlock makes no heap call at all.
TEST (Realtime, ProcessBlockNeverAllocates)
{
    struct Layout { int in, out; };
    for (const auto layout : { Layout { 2, 2 }, Layout { 1, 2 }, Layout { 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (layout.in) + " in, " + std::to_string (layout.out) + " out");
        Host host (48000.0, layout.in, layout.out, 512);
        host.prepare (48000.0, 512);
        auto& p = host.processor;

        juce::AudioBuffer<float> buffer (std::max (layout.in, layout.out), 512);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> sample (-0.8f, 0.8f), unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> size (0, 512);
        juce::RangedAudioParameter* params[] = {
            p.parameters.getParameter (ids::rate),   p.parameters.getParameter (ids::depth),
            p.parameters.getParameter (ids::manual), p.parameters.getParameter (ids::feedback),
            p.parameters.getParameter (ids::spread), p.parameters.getParameter (ids::mix),
            p.parameters.getParameter (ids::warmth), p.parameters.getParameter (ids::output),
            p.parameters.getParameter (ids::stages), p.parameters.getParameter (ids::type),
            p.parameters.getParameter (ids::sweep),  p.parameters.getParameter (ids::shape),
        };

        long blocks = 0, news = 0, mallocs = 0;
        for (int i = 0; i < 3000; ++i)
        {
            // Off the audio thread: the host moves parameters and programs.
            if (i % 3 == 0)
                params[(size_t) i % 12]->setValueNotifyingHost (unit (rng));
            if (i % 250 == 0)
                p.setCurrentProgram ((i / 250) % p.getNumPrograms());

            const int n = i % 100 == 7 ? 0 : size (rng);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int k = 0; k < n; ++k)
                    block.setSample (c, k, i % 500 == 11 && k == 3 ? std::numeric_limits<float>::quiet_NaN() : sample (rng));

            {
                CountingScope scope;
                p.processBlock (block, host.midi);
            }
            news += newCount.load();
            mallocs += mallocCount.load();
            ++blocks;
        }
        EXPECT_EQ (news, 0) << "operator new calls in " << blocks << " blocks";
        EXPECT_EQ (mallocs, 0) << "malloc-family calls in " << blocks << " blocks";
    }
}

// The host's reset() may come on any thread while processing is stopped
// (VST3's setProcessing(false)), including one that must not block: it makes
// no heap call either, in any state it can find the instance in.
TEST (Realtime, HostResetNeverAllocates)
{
    Host host (48000.0, 2, 2, 512);
    auto& p = host.processor;
    p.setCurrentProgram (2);
    long news = 0, mallocs = 0;
    for (int round = 0; round < 3; ++round)
    {
        if (round == 1)
            host.set (ids::stages, 3.0f); // a stage fade under way at the reset
        auto l = noise (1024, 0.5f, 1), r = noise (1024, 0.5f, 2);
        host.run ({ &l, &r });
        {
            CountingScope scope;
            p.reset();
        }
        news += newCount.load();
        mallocs += mallocCount.load();
    }
    EXPECT_EQ (news, 0);
    EXPECT_EQ (mallocs, 0);
}

// Bypass as a host drives it: entering (the engine fading out), settled (the
// engine stopped, its time running on), leaving (cleared memories, input and
// output fading in), with blocks up to eight times the prepared size and
// parameters moving meanwhile: no heap call either.
TEST (Realtime, BypassNeverAllocates)
{
    struct Layout { int in, out; };
    for (const auto layout : { Layout { 2, 2 }, Layout { 1, 2 }, Layout { 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (layout.in) + " in, " + std::to_string (layout.out) + " out");
        Host host (48000.0, layout.in, layout.out, 512);
        auto& p = host.processor;
        p.setCurrentProgram (3);

        juce::AudioBuffer<float> buffer (std::max (layout.in, layout.out), 4096);
        std::mt19937 rng (9);
        std::uniform_real_distribution<float> sample (-0.8f, 0.8f), unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> size (0, 4096);
        long blocks = 0, news = 0, mallocs = 0;
        for (int i = 0; i < 600; ++i)
        {
            if (i % 7 == 0)
                p.getParameters()[i % 12]->setValueNotifyingHost (unit (rng));
            const int n = i % 50 == 3 ? 0 : (i % 3 == 0 ? size (rng) : size (rng) / 16);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int k = 0; k < n; ++k)
                    block.setSample (c, k, sample (rng));
            const bool bypassed = (i / 20) % 2 == 1; // 20 blocks each way: every state, short and long
            {
                CountingScope scope;
                if (bypassed)
                    p.processBlockBypassed (block, host.midi);
                else
                    p.processBlock (block, host.midi);
            }
            news += newCount.load();
            mallocs += mallocCount.load();
            ++blocks;
        }
        EXPECT_EQ (news, 0) << "operator new calls in " << blocks << " blocks";
        EXPECT_EQ (mallocs, 0) << "malloc-family calls in " << blocks << " blocks";
    }
}

// Synced to a host's transport that plays, jumps, stops, changes tempo and
// sometimes reports nothing, Sync switched among note values and off, with
// bypass in between: the play head's query and the lock make no heap call.
TEST (Realtime, SyncedTransportNeverAllocates)
{
    Host host (48000.0, 2, 2, 512);
    auto& p = host.processor;
    hcytest::TestPlayHead head;
    p.setPlayHead (&head);
    auto* sync = p.parameters.getParameter (ids::sync);
    juce::AudioBuffer<float> buffer (2, 512);
    std::mt19937 rng (13);
    std::uniform_real_distribution<float> sample (-0.8f, 0.8f);
    std::uniform_int_distribution<int> size (0, 512), note (0, sweepSync::numChoices - 1);
    long blocks = 0, news = 0, mallocs = 0;
    for (int i = 0; i < 2000; ++i)
    {
        if (i % 40 == 0)
            sync->setValueNotifyingHost (sync->convertTo0to1 ((float) note (rng)));
        if (i % 97 == 0)
            head.ppq = 0.25 * (i % 13);   // a loop or a locate
        if (i % 150 == 0)
            head.bpm = 60.0 + (i % 7) * 25.0;
        head.playing = (i / 300) % 3 != 2;
        head.reports = i % 5 != 3;
        const int n = size (rng);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                block.setSample (c, k, sample (rng));
        const bool bypassed = (i / 120) % 4 == 3;
        {
            CountingScope scope;
            if (bypassed)
                p.processBlockBypassed (block, host.midi);
            else
                p.processBlock (block, host.midi);
        }
        head.advance (n, 48000.0);
        news += newCount.load();
        mallocs += mallocCount.load();
        ++blocks;
    }
    p.setPlayHead (nullptr);
    EXPECT_EQ (news, 0) << "operator new calls in " << blocks << " blocks";
    EXPECT_EQ (mallocs, 0) << "malloc-family calls in " << blocks << " blocks";
}
