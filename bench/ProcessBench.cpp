// Realtime factors of the whole plug-in (processBlock as a host calls it):
// seconds of stereo 48 kHz audio processed per CPU second, 512-sample blocks.
// Run: build/bench/halcyra_bench [--benchmark_filter=...]

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void set (HalcyraProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Ten seconds of pink-ish noise, so the loops never see a repeating pattern.
const juce::AudioBuffer<float>& testSignal()
{
    static const juce::AudioBuffer<float> signal = []
    {
        juce::AudioBuffer<float> b (2, static_cast<int> (sampleRate) * 10);
        std::minstd_rand rng (12345);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (int c = 0; c < 2; ++c)
        {
            float lp = 0.0f;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                lp = 0.9f * lp + 0.1f * dist (rng);
                b.setSample (c, i, lp * 3.0f);
            }
        }
        return b;
    }();
    return signal;
}

void run (benchmark::State& state, HalcyraProcessor& p, const juce::AudioBuffer<float>& source, bool bypassed = false)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    long long samples = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
        if (bypassed)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
        samples += blockSize;
    }
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (samples) / sampleRate,
                                                     benchmark::Counter::kIsRate);
}

// wide: let the engine run its AVX2 copy where the processor has AVX2 (as
// in a host); false measures the baseline x86-64 copy.
std::unique_ptr<HalcyraProcessor> makeProcessor (bool wide = true, int channels = 2)
{
    auto p = std::make_unique<HalcyraProcessor>();
    p->setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    if (! wide)
        p->engine.chooseInstructionSetForTesting (hcy::Engine::InstructionSet::baseline);
    return p;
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

// The dearest settings: twelve stages, full warmth, spread 90, feedback -0.95,
// and the voicing crossfade held half way so that both voicings are audible.
void runCostliest (benchmark::State& state, bool wide, int channels)
{
    auto p = makeProcessor (wide, channels);
    set (*p, ids::stages, 3.0f);
    set (*p, ids::warmth, 1.0f);
    set (*p, ids::spread, 90.0f);
    set (*p, ids::feedback, -0.95f);
    set (*p, ids::depth, 1.0f);
    p->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Toggle the type every block: the flange crossfade never settles.
    int counter = 0;
    const auto& source = testSignal();
    int position = 0;
    long long samples = 0;
    for (auto _ : state)
    {
        set (*p, ids::type, (counter++ / 8) % 2 == 0 ? 1.0f : 0.0f);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
        p->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
        samples += blockSize;
    }
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (samples) / sampleRate,
                                                     benchmark::Counter::kIsRate);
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
    run (state, *p, testSignal(), true);
}
BENCHMARK (BM_SettledInBypass);
} // namespace

// --profile PROGRAM SECONDS: just process that much audio (for callgrind or
// perf, whose counts then divide by a known number of samples).
int profile (int program, double seconds)
{
    auto p = makeProcessor();
    p->setCurrentProgram (program);
    p->prepareToPlay (sampleRate, blockSize);
    const auto& source = testSignal();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = static_cast<int> (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, (b * blockSize) % (source.getNumSamples() - blockSize), blockSize);
        p->processBlock (block, midi);
    }
    std::printf ("processed %d stereo samples\n", blocks * blockSize);
    return 0;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc == 4 && std::string (argv[1]) == "--profile")
        return profile (std::atoi (argv[2]), std::atof (argv[3]));
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
