// Realtime factors of the whole plug-in (processBlock as a host calls it):
// seconds of stereo 48 kHz audio processed per CPU second.
//
//   halcyra_bench [--benchmark_filter=...]   Google Benchmark rows (512-frame
//                                             blocks unless the name says)
//   halcyra_bench --table [ROUNDS] [SECONDS] the performance table: every row
//       measured ROUNDS times (default 7), the rows interleaved within each
//       round so that a change of load hits them alike, best of the rounds;
//       SECONDS of audio per measurement (default 10)
//   halcyra_bench --passes [ROW] [SECONDS]    time stamp ticks per pass of the
//       signal path (ROW: a program number, or "costliest"; default 0)
//   halcyra_bench --floor                     the serial floor: the phaser's
//       feedback loop alone, in core cycles per stereo sample
//   halcyra_bench --profile ROW SECONDS [FRAMES]   just process that much
//       audio (ROW as for --passes; FRAMES-frame blocks, default 512), for
//       callgrind or perf
//
// Timing on a shared machine is noisy: compare rows and builds within one
// run (bench/ab.sh alternates two builds), never against an old table.

#include "PassTiming.h"
#include "engine/FastMathsVector.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace fast = hcy::fast;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void set (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Ten seconds of pink noise per channel (Paul Kellett's economy filter on
// white noise: -3 dB per octave within 0.5 dB from 10 Hz up), independent
// channels, about -12 dBFS RMS, so the loops never see a repeating pattern.
const juce::AudioBuffer<float>& testSignal()
{
    static const juce::AudioBuffer<float> signal = []
    {
        juce::AudioBuffer<float> b (2, static_cast<int> (sampleRate) * 10);
        std::minstd_rand rng (12345);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float white = dist (rng);
                b0 = 0.99765f * b0 + white * 0.0990460f;
                b1 = 0.96300f * b1 + white * 0.2965164f;
                b2 = 0.57000f * b2 + white * 1.0526913f;
                b.setSample (c, i, 0.25f * (b0 + b1 + b2 + white * 0.1848f));
            }
        }
        return b;
    }();
    return signal;
}

// wide: let the engine run its AVX2 copy where the processor has AVX2 (as
// in a host); false measures the baseline x86-64 copy.
std::unique_ptr<HalcyraProcessor> makeProcessor (bool wide = true, int channels = 2, int frames = blockSize)
{
    auto p = std::make_unique<HalcyraProcessor>();
    p->setPlayConfigDetails (channels, channels, sampleRate, frames);
    if (! wide)
        p->engine.chooseInstructionSetForTesting (hcy::Engine::InstructionSet::baseline);
    return p;
}

// The dearest settled settings: twelve stages, full warmth, spread 90,
// feedback -0.95, depth 1, the Tape Flange voicing, triangle sweep.
void applyCostliest (HalcyraProcessor& p)
{
    set (p, ids::stages, 3.0f);
    set (p, ids::warmth, 1.0f);
    set (p, ids::spread, 90.0f);
    set (p, ids::feedback, -0.95f);
    set (p, ids::depth, 1.0f);
    set (p, ids::type, 1.0f);
    set (p, ids::shape, 1.0f);
}

// Feeds the processor `frames`-sample blocks of the source, from a running
// position, through processBlock or processBlockBypassed; or, with a pass
// record, to its engine alone in the timed copy of the signal path.
struct Feeder
{
    Feeder (HalcyraProcessor& processor, int blockFrames, bool bypass = false)
        : p (processor), frames (blockFrames), bypassed (bypass) {}

    HalcyraProcessor& p;
    int frames;
    bool bypassed = false;
    std::function<void (long long)> beforeBlock = {}; // given the block's number
    juce::AudioBuffer<float> block { 2, frames };
    juce::MidiBuffer midi;
    int position = 0;
    long long blocks = 0;
    PassTicks* passTicks = nullptr;

    void operator() (const juce::AudioBuffer<float>& source)
    {
        if (beforeBlock)
            beforeBlock (blocks);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, frames);
        position = (position + frames) % (source.getNumSamples() - frames);
        if (passTicks != nullptr)
        {
            // Under the processor's denormal guard, on the settings the
            // processor last gave the engine (the rows timed so are settled).
            juce::ScopedNoDenormals noDenormals;
            processWithPassTicks (p.engine, block, *passTicks);
        }
        else if (bypassed)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        ++blocks;
    }
};

void run (benchmark::State& state, Feeder feed, const juce::AudioBuffer<float>& source)
{
    long long samples = 0;
    for (auto _ : state)
    {
        feed (source);
        benchmark::DoNotOptimize (feed.block.getReadPointer (0)[0]);
        samples += feed.frames;
    }
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (samples) / sampleRate,
                                                     benchmark::Counter::kIsRate);
}

void run (benchmark::State& state, HalcyraProcessor& p, const juce::AudioBuffer<float>& source)
{
    run (state, Feeder { p, blockSize }, source);
}

void runProgram (benchmark::State& state, bool wide)
{
    auto p = makeProcessor (wide);
    p->setCurrentProgram (static_cast<int> (state.range (0)));
    p->prepareToPlay (sampleRate, blockSize);
    state.SetLabel (p->getProgramName (p->getCurrentProgram()).toStdString());
    run (state, *p, testSignal());
}

void BM_Program (benchmark::State& state) { runProgram (state, true); }
BENCHMARK (BM_Program)->DenseRange (0, 9);

void BM_ProgramBaselineCopy (benchmark::State& state) { runProgram (state, false); }
BENCHMARK (BM_ProgramBaselineCopy)->Arg (0);

// Program 0 at the host block size given (frames).
void BM_BlockSize (benchmark::State& state)
{
    const int frames = static_cast<int> (state.range (0));
    auto p = makeProcessor (true, 2, frames);
    p->prepareToPlay (sampleRate, frames);
    run (state, Feeder { *p, frames }, testSignal());
}
BENCHMARK (BM_BlockSize)->Arg (16)->Arg (32)->Arg (64)->Arg (256)->Arg (1024);

// The costliest settings settled, 256-frame blocks.
void BM_CostliestSettled (benchmark::State& state)
{
    auto p = makeProcessor (true, 2, 256);
    applyCostliest (*p);
    p->prepareToPlay (sampleRate, 256);
    run (state, Feeder { *p, 256 }, testSignal());
}
BENCHMARK (BM_CostliestSettled);

// The dearest settings with the voicing crossfade never settling: twelve
// stages, full warmth, spread 90, feedback -0.95, depth 1, sine, the type
// switched every 8 blocks.
void runCostliest (benchmark::State& state, bool wide, int channels)
{
    auto p = makeProcessor (wide, channels);
    set (*p, ids::stages, 3.0f);
    set (*p, ids::warmth, 1.0f);
    set (*p, ids::spread, 90.0f);
    set (*p, ids::feedback, -0.95f);
    set (*p, ids::depth, 1.0f);
    p->prepareToPlay (sampleRate, blockSize);
    auto* raw = p.get();
    Feeder feed { *p, blockSize };
    feed.beforeBlock = [raw] (long long b) { set (*raw, ids::type, (b / 8) % 2 == 0 ? 1.0f : 0.0f); };
    run (state, feed, testSignal());
}
// Argument 1: the AVX2 copy where available; 0: the baseline copy.
void BM_Costliest (benchmark::State& state) { runCostliest (state, state.range (0) != 0, 2); }
BENCHMARK (BM_Costliest)->Arg (1)->Arg (0);

// One channel in and out: program 0 (argument 0) and the costliest settings
// (argument 1), seconds of mono audio per CPU second.
void BM_Mono (benchmark::State& state)
{
    if (state.range (0) != 0)
        return runCostliest (state, true, 1);
    auto p = makeProcessor (true, 1);
    p->prepareToPlay (sampleRate, blockSize);
    run (state, *p, testSignal());
}
BENCHMARK (BM_Mono)->Arg (0)->Arg (1);

// Silence after a loud burst: the memories decay towards denormal range.
void BM_SilenceAfterBurst (benchmark::State& state)
{
    auto p = makeProcessor();
    set (*p, ids::stages, 3.0f);
    set (*p, ids::feedback, 0.95f);
    p->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto& source = testSignal();
    for (int i = 0; i < 20; ++i)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, i * blockSize, blockSize);
        block.applyGain (4.0f);
        p->processBlock (block, midi);
    }

    static const juce::AudioBuffer<float> silence = []
    {
        juce::AudioBuffer<float> b (2, 48000);
        b.clear();
        return b;
    }();
    run (state, *p, silence);
}
BENCHMARK (BM_SilenceAfterBurst);

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

std::string loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One row of the table: a processor set up as the row says, fed its blocks.
struct Row
{
    std::string name;
    int frames;
    bool bypassed;
    std::function<void (HalcyraProcessor&)> setUp;
    bool blockSizeRow = false; // program 0 at another block size
    bool setUpAfterPrepare = false; // set as a host does after loading: from program 0, through its fades
    std::unique_ptr<HalcyraProcessor> processor {};
    std::unique_ptr<Feeder> feed {};
    double best = 0.0; // realtime factor
};

int table (int rounds, double seconds)
{
    auto program0 = [] (HalcyraProcessor&) {};
    std::vector<Row> rows;
    rows.push_back ({ "program 0, 256-frame blocks", 256, false, program0 });
    rows.push_back ({ "costliest settled (12 stages, warmth 1, spread 90, F -0.95, depth 1, Tape Flange, triangle), 256",
                      256, false, applyCostliest });
    rows.push_back ({ "costliest, set after prepareToPlay (the stage count faded to from program 0's six), 256",
                      256, false, applyCostliest, false, true });
    for (const int frames : { 16, 32, 64, 1024 })
        rows.push_back ({ "program 0, " + std::to_string (frames) + "-frame blocks", frames, false, program0, true });
    rows.push_back ({ "program 0 settled in bypass (processBlockBypassed), 256", 256, true, program0 });
    rows.push_back ({ "program 0 settled in bypass (processBlockBypassed), 16", 16, true, program0 });

    for (auto& r : rows)
    {
        r.processor = makeProcessor (true, 2, r.frames);
        if (! r.setUpAfterPrepare)
            r.setUp (*r.processor);
        r.processor->prepareToPlay (sampleRate, r.frames);
        if (r.setUpAfterPrepare)
            r.setUp (*r.processor);
        r.feed = std::make_unique<Feeder> (Feeder { *r.processor, r.frames, r.bypassed });
    }

    const auto& source = testSignal();
    std::printf ("load average before: %s\n", loadAverage().c_str());
    for (auto& r : rows) // one warm-up pass each
        for (long long b = 0; b < static_cast<long long> (sampleRate) / r.frames; ++b)
            (*r.feed) (source);
    for (int round = 0; round < rounds; ++round)
        for (auto& r : rows)
        {
            const long long blocks = static_cast<long long> (seconds * sampleRate) / r.frames;
            const double t0 = threadSeconds();
            for (long long b = 0; b < blocks; ++b)
                (*r.feed) (source);
            const double t = threadSeconds() - t0;
            r.best = std::max (r.best, static_cast<double> (blocks * r.frames) / sampleRate / t);
        }
    std::printf ("load average after:  %s\n", loadAverage().c_str());
    std::printf ("best of %d rounds, %.0f s of stereo 48 kHz pink noise per measurement, %s copy\n", rounds, seconds,
                 rows[0].processor->engine.wideInstructionsInUse() ? "AVX2" : "baseline");

    const double at256 = rows[0].best;
    // Program 0's speed at a block size, processing or settled in bypass.
    auto programZeroAt = [&rows] (int frames, bool bypassed)
    {
        for (const auto& r : rows)
            if (r.bypassed == bypassed && r.frames == frames && (bypassed || r.blockSizeRow || &r == &rows[0]))
                return r.best;
        return 0.0;
    };
    for (const auto& r : rows)
    {
        std::printf ("%-110s %6.0fx", r.name.c_str(), r.best);
        if (r.bypassed)
            std::printf ("  cost %.2f of processing's at %d frames", programZeroAt (r.frames, false) / r.best, r.frames);
        else if (r.blockSizeRow)
            std::printf ("  %.2f of the 256-frame speed", r.best / at256);
        std::printf ("\n");
    }

    // What a block costs beyond its samples, from the 16- and 256-frame rows:
    // the time per block is F + v N, N frames.
    auto perBlock = [&] (bool bypassed)
    {
        auto nanoseconds = [&] (int frames) { return frames / sampleRate / programZeroAt (frames, bypassed) * 1.0e9; };
        const double v = (nanoseconds (256) - nanoseconds (16)) / 240.0;
        return nanoseconds (16) - 16.0 * v;
    };
    std::printf ("per block beyond its samples (from the 16- and 256-frame rows): processing %.0f ns, settled in bypass %.0f ns\n",
                 perBlock (false), perBlock (true));
    return 0;
}

// Time stamp ticks per nanosecond, over 200 ms of steady_clock.
double ticksPerNanosecond()
{
    static const double value = []
    {
        const auto c0 = std::chrono::steady_clock::now();
        const auto t0 = timeStamp();
        while (std::chrono::steady_clock::now() - c0 < std::chrono::milliseconds (200)) {}
        const auto t = timeStamp() - t0;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - c0).count();
        return static_cast<double> (t) / static_cast<double> (ns);
    }();
    return value;
}

// A stereo processor on a row's settings ("costliest", or a program number),
// prepared for the given block size.
std::unique_ptr<HalcyraProcessor> preparedForRow (const std::string& row, int frames)
{
    auto p = makeProcessor (true, 2, frames);
    if (row == "costliest")
        applyCostliest (*p);
    else
        p->setCurrentProgram (std::atoi (row.c_str()));
    p->prepareToPlay (sampleRate, frames);
    return p;
}

// Ticks of the time stamp counter per stereo sample in each pass (the
// engine's calls in the benchmark's timed copy of the signal path), the
// whole timed calls around them, and whole processBlock calls as a host
// makes them (the plug-in's own copy, untimed).
int passes (const std::string& row, double seconds)
{
    constexpr int frames = 256;
    auto p = preparedForRow (row, frames);
    Feeder feed { *p, frames };
    const auto& source = testSignal();
    for (int b = 0; b < 200; ++b)
        feed (source);

    // A first second finds the quickest whole chunk; then every chunk that
    // took more than twice that (the thread was descheduled or interrupted
    // in it) is left out, and so is every call that took more than twice
    // the quickest.
    PassTicks ticks;
    feed.passTicks = &ticks;
    for (long long b = 0; b < static_cast<long long> (sampleRate) / frames; ++b)
        feed (source);
    const auto limit = 2 * ticks.fewestChunkTicks;
    ticks = {};
    ticks.chunkLimit = limit;

    const long long blocks = static_cast<long long> (seconds * sampleRate) / frames;
    std::vector<std::uint64_t> timedCalls, calls;
    timedCalls.reserve (static_cast<size_t> (blocks));
    calls.reserve (static_cast<size_t> (blocks));
    for (long long b = 0; b < blocks; ++b)
    {
        const auto t0 = timeStamp();
        feed (source);
        timedCalls.push_back (timeStamp() - t0);
    }
    feed.passTicks = nullptr;
    for (long long b = 0; b < blocks; ++b)
    {
        const auto t0 = timeStamp();
        feed (source);
        calls.push_back (timeStamp() - t0);
    }
    // Ticks per sample of the calls that took at most twice the quickest,
    // and how many were left out.
    auto perSampleOfCalls = [] (const std::vector<std::uint64_t>& times) -> std::pair<double, long long>
    {
        const auto quickest = *std::min_element (times.begin(), times.end());
        std::uint64_t whole = 0;
        long long kept = 0;
        for (const auto t : times)
            if (t <= 2 * quickest)
            {
                whole += t;
                ++kept;
            }
        return { static_cast<double> (whole) / static_cast<double> (kept * frames),
                 static_cast<long long> (times.size()) - kept };
    };
    const auto [perTimedCall, timedCallsLeftOut] = perSampleOfCalls (timedCalls);
    const auto [perCall, callsLeftOut] = perSampleOfCalls (calls);

    struct Part
    {
        const char* name;
        std::uint64_t ticks;
        bool perBlock; // spread over the block's samples
    };
    const Part parts[] = {
        { "per-block setup (locals, bounds, smoothers in motion)", ticks.setup, true },
        { "control values and oscillator phases", ticks.control, false },
        { "the oscillator's sines / triangles", ticks.oscillator, false },
        { "sweep frequencies and input shaping", ticks.sweep, false },
        { "all-pass coefficients", ticks.coefficients, false },
        { "flange tap positions", ticks.taps, false },
        { "the feedback loops (saturators, cascades, flange taps, crossfade, DC blocker)", ticks.loops, false },
        { "per-block store of the memories", ticks.store, true },
    };
    auto perSample = [&] (const Part& part)
    {
        const auto samples = part.perBlock ? ticks.blocks * frames : ticks.samples;
        return static_cast<double> (part.ticks) / static_cast<double> (samples);
    };
    double all = 0.0;
    for (const auto& part : parts)
        all += perSample (part);
    auto realtime = [] (double ticksPerSample) { return 1.0e9 / sampleRate / (ticksPerSample / ticksPerNanosecond()); };

    std::printf ("%s, %d-frame blocks, %.0f s of stereo pink noise, %s copy; load average %s\n",
                 row == "costliest" ? "costliest settled" : ("program " + row).c_str(), frames, seconds,
                 p->engine.wideInstructionsInUse() ? "AVX2" : "baseline", loadAverage().c_str());
    std::printf ("left out: %llu chunks longer than %llu ticks; of %lld calls each, longer than twice the quickest: "
                 "%lld timed engine calls, %lld processBlock calls\n",
                 static_cast<unsigned long long> (ticks.droppedChunks), static_cast<unsigned long long> (limit), blocks,
                 timedCallsLeftOut, callsLeftOut);
    std::printf ("%12s %7s  %s\n", "ticks/sample", "share", "pass");
    for (const auto& part : parts)
        if (part.ticks != 0) // a pass the signal path no longer runs on its own
            std::printf ("%12.1f %5.1f %%  %s\n", perSample (part), 100.0 * perSample (part) / all, part.name);
    std::printf ("%12.1f          signal path, timed (fences between passes)\n", all);
    std::printf ("%12.1f          whole engine calls, timed copy: %.0fx realtime\n", perTimedCall, realtime (perTimedCall));
    std::printf ("%12.1f          whole processBlock calls, the plug-in's copy: %.0fx realtime at %.3f ticks per ns\n",
                 perCall, realtime (perCall), ticksPerNanosecond());
    return 0;
}

// The serial floor: the phaser's feedback loop alone, as the signal path
// computes it (Source/engine/FastMathsVector.h's tanh, the unrolled cascade), with
// fixed coefficients and nothing else per sample: per sample it can go no
// faster than the chain fed -> saturator -> cascade input -> last stage ->
// fed allows. Timed in thread CPU time (which a descheduled thread does not
// accrue) and converted to core cycles by a chain of dependent float
// additions, 3 cycles each on the processors this runs on (AMD Zen 2 to 4,
// Intel since Skylake).
[[gnu::noinline]] double cyclesPerNanosecond()
{
    constexpr int n = 100'000'000;
    fast::Float4 x = fast::splat (1.0f);
    const fast::Float4 d = fast::splat (1.0e-9f);
    double best = 0.0;
    for (int round = 0; round < 3; ++round)
    {
        const double t0 = threadSeconds();
        for (int i = 0; i < n; ++i)
        {
            x = x + d;
            asm volatile ("" : "+x"(x)); // keep every addition, in order
        }
        best = std::max (best, 3.0 * n / ((threadSeconds() - t0) * 1.0e9));
    }
    float kept = x[0]; // a copy, so that x itself never needs an address
    benchmark::DoNotOptimize (kept);
    return best;
}

template <int stages>
[[gnu::noinline]] double floorNanoseconds (int samples)
{
    using fast::Float4;
    const auto& source = testSignal();
    const float* left = source.getReadPointer (0);
    const float* right = source.getReadPointer (1);
    const int length = source.getNumSamples();
    const float drive = 1.7f, bias = 0.028f, inverseDrive = 1.0f / 1.7f, feedback = 0.45f;
    const float offset = fast::tanh (drive * bias);
    Float4 a[12];
    for (int j = 0; j < 12; ++j)
        a[j] = fast::splat (-0.9f + 0.01f * static_cast<float> (j));
    double best = 1.0e30;
    Float4 fed {};
    for (int round = 0; round < 3; ++round)
    {
        Float4 lastIn[12] {}, lastOut[12] {};
        int at = 0;
        const double t0 = threadSeconds();
        for (int i = 0; i < samples; ++i)
        {
            const Float4 shaped { left[at], right[at], 0.0f, 0.0f };
            at = at + 1 == length ? 0 : at + 1;
            const Float4 saturated = (fast::tanh (drive * (fed + bias)) - offset) * inverseDrive;
            Float4 products[12], sums[12];
            Float4 product = fast::splat (1.0f), sum = fast::splat (0.0f);
            for (int j = 0; j < stages; ++j)
            {
                product = product * a[j];
                sum = a[j] * sum + (lastIn[j] - a[j] * lastOut[j]);
                products[j] = product;
                sums[j] = sum;
            }
            const Float4 u = shaped + feedback * saturated;
            Float4 in = u;
            for (int j = 0; j < stages; ++j)
            {
                const Float4 y = products[j] * u + sums[j];
                lastIn[j] = in;
                lastOut[j] = y;
                in = y;
            }
            fed = in;
        }
        best = std::min (best, (threadSeconds() - t0) * 1.0e9 / samples);
    }
    float kept = fed[0]; // a copy, so that fed itself never needs an address
    benchmark::DoNotOptimize (kept);
    return best;
}

int serialFloor()
{
    const double perNanosecond = cyclesPerNanosecond();
    std::printf ("load average %s; this core ran at %.2f GHz (dependent additions, best of 3)\n", loadAverage().c_str(),
                 perNanosecond);
    std::printf ("the phaser's feedback loop alone (both channels in one vector), per stereo sample, best of 3:\n");
    constexpr int samples = 10'000'000;
    const std::pair<const char*, double> rows[] = { { "saturator only (no stage)", floorNanoseconds<0> (samples) },
                                                    { "6 stages", floorNanoseconds<6> (samples) },
                                                    { "12 stages", floorNanoseconds<12> (samples) } };
    for (const auto& [name, ns] : rows)
        std::printf ("  %-28s %6.2f ns  %6.1f cycles  (%.0fx realtime at 48 kHz if nothing else ran)\n", name, ns,
                     ns * perNanosecond, 1.0e9 / sampleRate / ns);
    return 0;
}

// Settled in the host's bypass, program 0: after the 10 ms fade the engine
// stops and only its time runs on.
void BM_SettledInBypass (benchmark::State& state)
{
    auto p = makeProcessor();
    p->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
        p->processBlockBypassed (block, midi);
    run (state, Feeder { *p, blockSize, true }, testSignal());
}
BENCHMARK (BM_SettledInBypass);
} // namespace

// --profile ROW SECONDS: just process that much audio (for callgrind or
// perf, whose counts then divide by a known number of samples).
int profile (const std::string& row, double seconds, int frames)
{
    auto p = preparedForRow (row, frames);
    Feeder feed { *p, frames };
    const auto& source = testSignal();
    const int blocks = static_cast<int> (seconds * sampleRate / frames);
    for (int b = 0; b < blocks; ++b)
        feed (source);
    std::printf ("processed %d stereo samples in %d-frame blocks\n", blocks * frames, frames);
    return 0;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((argc == 4 || argc == 5) && mode == "--profile")
        return profile (argv[2], std::atof (argv[3]), argc == 5 ? std::max (1, std::atoi (argv[4])) : blockSize);
    if (mode == "--table")
        return table (argc > 2 ? std::max (1, std::atoi (argv[2])) : 7, argc > 3 ? std::atof (argv[3]) : 10.0);
    if (mode == "--floor")
        return serialFloor();
    if (mode == "--passes")
        return passes (argc > 2 ? argv[2] : "0", argc > 3 ? std::atof (argv[3]) : 20.0);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
