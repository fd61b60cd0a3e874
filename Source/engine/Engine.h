#pragma once

#include "FastMaths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace hcy
{

// One block's parameter values, in the parameters' own units (choices as indices).
// The defaults are only those of an unfilled record: every field is overwritten
// by the processor before the engine hears any of them.
struct Settings
{
    float rate = 0.55f;      // Hz
    float depth = 0.8f;      // 0..1
    float manual = 700.0f;   // Hz
    float feedback = 0.45f;  // -0.95..0.95
    float spread = 0.0f;     // degrees
    float mix = 0.5f;        // 0..1
    float warmth = 0.3f;     // 0..1
    float output = 0.0f;     // dB
    int stages = 1;          // 0..3 -> 4, 6, 8, 12
    int type = 0;            // 0 Phaser, 1 Tape Flange
    int sweep = 0;           // 0 LFO, 1 Manual
    int shape = 0;           // 0 Sine, 1 Triangle
};

// Stage count for a choice index, the index clamped to 0..3.
int stagesFromIndex (int index) noexcept;

// One factory program.
struct Preset
{
    const char* name;
    float rate, depth, manual, feedback, spread, mix, warmth, output;
    std::int32_t stages, type, sweep, shape;
};

extern const std::array<Preset, 10> kPresets;

// The signal engine: both voicings, per-sample smoothing, DC blocker and gain.
// Plain value class; prepare() is the only place that allocates (the two
// delay lines). Nothing in setSettings() or process() allocates, locks or
// makes a system call, so both may run on the audio thread.
class Engine
{
public:
    struct Smoother
    {
        float current = 0.0f;
        float target = 0.0f;
        float coefficient = 1.0f;

        void step() noexcept { current = current + (target - current) * coefficient; }
        void snap (float value) noexcept { current = target = value; }

        // For the glides that stand in for a switch (polarity, waveform): the
        // same one-pole step, but within 1e-4 of the target it lands exactly
        // on it, so that once settled the switch's own value (+-1, 0 or 1)
        // is in force and the output is that of the plain switch.
        void stepAndLand() noexcept
        {
            const float next = current + (target - current) * coefficient;
            current = std::abs (target - next) < 1.0e-4f ? target : next;
        }
        bool landed() const noexcept { return current == target; }
    };

    struct StageState
    {
        float lastIn = 0.0f;
        float lastOut = 0.0f;
    };

    struct DelayLine
    {
        std::vector<float> buffer; // length is a power of two
        int mask = 0;
        int writePos = 0;
    };

    static constexpr int maxChannels = 2;
    static constexpr int maxStages = 12;

    // Relative detuning of each stage's break frequency at full warmth.
    static const float tolerance[maxChannels][maxStages];

    void prepare (double newSampleRate);
    // Clears every signal memory and the oscillator phase; the next
    // setSettings() starts the smoothers on their targets and the stage
    // count on the selected one.
    void reset() noexcept;
    void setSettings (const Settings& s) noexcept;

    // Processes channels 0 .. min(numOutputChannels, 2) - 1 of the buffer in place.
    void process (juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept;

    // For a stopped signal path (the processor's settled bypass): numSamples
    // samples go by without sound. The control values, the glides and the
    // oscillator move on exactly as process() would move them, so the sweep
    // is where it would have been; no signal memory is touched. Costs a few
    // operations per sample once every glide has settled.
    void passTime (int numSamples) noexcept;

    // Clears the signal memories (delay lines, all-pass memories, feedback,
    // DC blocker) and ends any stage fade, keeping the oscillator phase, the
    // control values and the settings: the signal path starts afresh where
    // time has brought it. Allocates nothing; the cost is that of clearing
    // the two delay lines.
    void clearMemories() noexcept;

    // The sweep held to a host's tempo and song position, given before each
    // block (process or passTime) by the processor, which reads the play head.
    // Off (`synced` false) the oscillator runs at Rate as ever, bit for bit.
    // Synced it runs at `cyclesPerSecond` and Rate is ignored; while `locked`
    // (the transport plays) `phase` is where the sweep belongs at the block's
    // first sample (cycles; channel 1's spread comes on top). A phase that
    // does not continue the course of the blocks before (a loop, a locate, a
    // new note value or a tempo change that moved it) is reached by a glide
    // of glideSeconds from the phase heard, so nothing clicks; unlocked the
    // sweep runs on from where it is. The first block after reset() takes
    // a locked phase at once.
    struct SweepLock
    {
        bool synced = false;
        double cyclesPerSecond = 0.0; // Hz
        bool locked = false;
        double phase = 0.0;           // cycles, any value (only its fraction counts)
    };
    void lockSweep (const SweepLock& lock) noexcept;
    static constexpr double glideSeconds = 0.5;
    // A locked phase within this of the course run on from the last block
    // (cycles) continues it: hosts' positions carry rounding (CLAP's are
    // fixed point, 2^-31 beats), far below anything audible.
    static constexpr double lockTolerance = 1.0e-6;

    // Channel 0's oscillator value (-1 to 1, scaled by the sweep amount) at
    // the last sample processed: what the lamp shows.
    float oscillatorValue() const noexcept { return lastLfo; }

    // The record in force: the last one given to setSettings, with any
    // non-finite field replaced by the value it kept.
    const Settings& settings() const noexcept { return settingsInForce; }

    // A read-only copy of the state, for tests and diagnostics. The delay
    // lines and all-pass memories are viewed in place, valid until the engine
    // is next prepared or destroyed.
    struct Observed
    {
        double sampleRate;
        Smoother smoothRate, smoothDepth, smoothManualLog2, smoothFeedback, smoothSpread, smoothMix,
                 smoothWarmth, smoothGain, smoothSweep, smoothFlange, smoothPolarity, smoothShape;
        float manualHz;                  // M, Hz
        int currentStages, previousStages;
        float stageFade, stageFadeStep, dcCoefficient;
        const StageState (*stageState)[maxStages]; // [channel][stage]
        const DelayLine* delayLines;               // [channel]
        float phaserFeedback[maxChannels], flangeFeedback[maxChannels];
        float dcLastIn[maxChannels], dcLastOut[maxChannels];
        double lfoPhase;                 // cycles
        float lfo[maxChannels];          // L_c at the present phase and control values
        bool lineRecovering[maxChannels];
    };
    Observed observe() const noexcept;

    // For tests and the benchmark only: a host always gets the widest copy of
    // the signal path the processor runs (AVX2 where present); `baseline`
    // holds this engine to the baseline x86-64 copy, so that the two can be
    // compared and timed.
    enum class InstructionSet { widest, baseline };
    void chooseInstructionSetForTesting (InstructionSet set) noexcept { instructionSet = set; }
    bool wideInstructionsInUse() const noexcept
    {
        return instructionSet == InstructionSet::widest && wideInstructionsPresent;
    }

    // The steps of the signal path (EnginePasses.h): a block's setup, each
    // chunk's passes in this order, the block's store.
    enum class Pass { setup, control, oscillator, sweep, coefficients, taps, loops, store };

    // For the benchmark only (its pass timing): process (buffer, 2) of a
    // stereo buffer in a copy of the signal path that tells `probe` where
    // each pass ends: probe.blockStarts(), probe.passEnds (Pass) after each
    // pass, probe.chunkEnds (samples, fullLength) after a chunk's loops and
    // probe.blockEnds() after the store. Defined in EnginePasses.h and
    // compiled where it is used; the plug-in's own copies take an empty probe
    // (NoProbe), so they hold no such calls.
    template <class Probe> void processStereoProbed (juce::AudioBuffer<float>& buffer, Probe& probe) noexcept;

private:
    static constexpr int numSmoothers = 10;
    void controlStep() noexcept;   // stepSmoothers() then deriveControl()
    void stepSmoothers() noexcept;
    void deriveControl() noexcept;
    // Fills `moving` with the smoothers that have not reached their fixed
    // point; returns how many.
    int movingSmoothers (Smoother** moving) noexcept;
    void advanceOscillator (float invFs) noexcept; // one of the two below
    void advanceFreeOscillator (float invFs) noexcept; // at Rate
    void advanceSyncedOscillator() noexcept;           // synced (lockSweep)
    // Channel c's oscillator value L_c at the present phase and control values.
    float oscillatorValue (int channel) const noexcept;

    InstructionSet instructionSet = InstructionSet::widest;

    double sampleRate = 48000.0;
    Settings settingsInForce;
    bool primed = false;
    // No smoother moves, and none will until a target changes (setSettings)
    // or the engine is reset: most blocks need not look at each one.
    bool smoothersAtRest = false;

    Smoother smoothRate, smoothDepth, smoothManualLog2, smoothFeedback, smoothSpread,
             smoothMix, smoothWarmth, smoothGain, smoothSweep, smoothFlange;

    // The two targets that take a library call (log2 of the manual frequency,
    // the linear gain), redone only when their field changes: a host sends
    // the same record block after block. The keys start as NaN, which equals
    // nothing.
    struct TargetCache
    {
        float manual = std::numeric_limits<float>::quiet_NaN();
        float manualLog2 = 0.0f;
        float output = std::numeric_limits<float>::quiet_NaN();
        float gain = 1.0f;
    } targetCache;

    // Two switches that would click if taken at once, glided with the 25 ms
    // smoothing instead and landing on their values: the flange's modulated-tap
    // polarity (+1, or -1 for negative feedback; through zero between) and the
    // oscillator waveform (0 sine, 1 triangle; blended between).
    Smoother smoothPolarity, smoothShape;
    void stepChoiceGlides() noexcept { smoothPolarity.stepAndLand(); smoothShape.stepAndLand(); }
    bool choiceGlidesLanded() const noexcept { return smoothPolarity.landed() && smoothShape.landed(); }

    StageState stageState[maxChannels][maxStages] {};
    // How many leading stages hold, in both channels, each one's last input
    // equal bit for bit to the last output of the stage before: all when
    // cleared, and the stages a block ran once it has run them (those past
    // them were idle while the ones before moved on). Debug builds check it
    // as each block starts (runForStages).
    int chainedStages = maxStages;
    DelayLine delayLines[maxChannels];
    float phaserFeedback[maxChannels] {};
    float flangeFeedback[maxChannels] {};
    float dcLastIn[maxChannels] {};
    float dcLastOut[maxChannels] {};
    double lfoPhase = 0.0;  // cycles, in [0, 1)
    float lastLfo = 0.0f;

    // The synced sweep (lockSweep): `course` is the phase the host's
    // position asks for at the last sample (cycles, [0, 1)), advanced by
    // `increment` per sample; the phase heard is the course plus what is
    // left of a glide's offset, which falls from `glideOffset` to 0 along a
    // smoothstep over glideLength samples and then ends exactly on the course.
    struct Sync
    {
        bool active = false;
        bool fresh = true;     // no block since reset: a locked phase is taken at once
        double increment = 0.0;
        double course = 0.0;
        double glideOffset = 0.0;
        int glideLeft = 0;
        int glideLength = 1;
    } sync;
    int currentStages = 6;
    int previousStages = 6;
    float stageFade = 1.0f;
    float stageFadeStep = 0.001f;
    float dcCoefficient = 0.999f;

    // A change of count that comes while a fade runs fades from what is
    // audible at that moment: the running fade's blend, frozen as a weight
    // per stage count (4, 6, 8, 12), which further changes blend again. Only
    // such a fade uses it (`fadeFromBlend`); a change after a finished fade
    // fades from `previousStages` alone. `previousStages` stays the count
    // first faded from, and the cascade runs every count that has a weight
    // until the next change that finds no fade running.
    static constexpr int numCounts = 4;
    static constexpr int counts[numCounts] = { 4, 6, 8, 12 };
    float fadeFromWeights[numCounts] {};
    bool fadeFromBlend = false;
    static int countIndex (int count) noexcept { return count <= 4 ? 0 : count <= 6 ? 1 : count <= 8 ? 2 : 3; }
    // How many stages the cascade runs: the largest count it can be heard from.
    int stagesRunning() const noexcept
    {
        int n = std::max (currentStages, previousStages);
        if (fadeFromBlend)
            for (int k = 0; k < numCounts; ++k)
                if (fadeFromWeights[k] != 0.0f)
                    n = std::max (n, counts[k]);
        return std::min (n, maxStages);
    }

    // A channel whose output went non-finite restarts from silence. Its small
    // memories are cleared at once; its delay line, which may hold tens of
    // kilobytes, is cleared a few slots per processed sample (its taps muted
    // meanwhile), so the cost stays proportional to the block like all other
    // work. Garbage left: `pending` slots from `from`, ahead of the writes.
    struct LineRecovery
    {
        int from = 0;
        int pending = 0;
    };
    LineRecovery lineRecovery[maxChannels];
    static constexpr int lineSlotsClearedPerSample = 4;
    bool lineRecovering (int channel) const noexcept { return lineRecovery[channel].pending > 0; }

    // Per-sample control values derived by controlStep(): manual frequency in
    // Hz, stage-fade position, warmth bias and drive, and the two shapers'
    // offsets tanh(1.2 b) and tanh(k b), through the signal path's own tanh
    // so that the shapers map silence to exact silence. The manual frequency
    // and the offsets are recomputed only when what they come from changes
    // (the cache keys start as NaN, which equals nothing).
    struct Control
    {
        float manualHz = 0.0f;
        float fade = 1.0f;
        float bias = 0.0f;
        float drive = 1.0f;
        float inverseDrive = 1.0f;
        float inputOffset = 0.0f;
        float feedbackOffset = 0.0f;
        float manualLog2Key = std::numeric_limits<float>::quiet_NaN();
        float warmthKey = std::numeric_limits<float>::quiet_NaN();
    } control;

    // Per-sample control values of a chunk of the signal path, as the passes
    // read them. Pairs are [sample][channel], with spare samples for the
    // passes that take several samples to a vector. With every smoother
    // settled they hold the same values for every sample, and stay filled from block to
    // block (holdSettledValues) until something moves: a block with a
    // smoother, glide or stage fade in motion, a re-seeding setSettings, a
    // block without channels, prepare or reset.
    static constexpr int chunkLength = 32;
    static constexpr int spareSamples = 3; // read past a chunk's end by the four-sample passes
    struct Frame
    {
        float feedback, mix, flange, gain, fade, drive, bias, inverseDrive, feedbackOffset, polarity;
    };
    struct ControlFrames
    {
        Frame frames[chunkLength] {};
        float sweepAmount[chunkLength] {}, shapeAmount[chunkLength] {};
        alignas (32) float depthPair[chunkLength + spareSamples][2] {};
        alignas (32) float manualPair[chunkLength + spareSamples][2] {};
        alignas (32) float warmthPair[chunkLength + spareSamples][2] {};
        alignas (32) float biasPair[chunkLength + spareSamples][2] {};
        alignas (32) float offsetPair[chunkLength + spareSamples][2] {};
        bool holdSettledValues = false;
    } controlFrames;

    // Whether a block's break frequencies may come near the low-argument
    // branch of the coefficients: worked out from the smoothers' present
    // values and targets and fs, and kept while those stay as they were.
    struct LowBound
    {
        float key[7] = { std::numeric_limits<float>::quiet_NaN() }; // NaN first: no match before the first block
        bool mayGoLow = true;
    } lowBound;

    // The detune table by stage pairs, as the coefficient pass reads it
    // (stages 2k and 2k + 1 of both channels), and each channel's smallest
    // and largest detune (lanes min 0, min 1, max 0, max 1). Formed by prepare.
    alignas (16) float detunePairLanes[maxStages / 2][4] {};
    alignas (16) float detuneExtremeLanes[4] {};

    // Per-block constants, formed from fs in single precision.
    struct BlockConstants
    {
        float fs = 48000.0f;
        float invFs = 1.0f / 48000.0f;
        float refDelay = 192.0f;    // 4 ms in samples
        float excursion = 144.0f;   // 3 ms in samples
        float maxBreak = 21600.0f;  // 0.45 fs, Hz
        float maxDelay = 1824.0f;   // 38 ms in samples
    } block;

    void updateBlockConstants() noexcept;

    static constexpr float pi = 3.14159265358979323846f;
    static constexpr float inputDrive = 1.2f; // the input shaper's drive

    // The signal path (EnginePasses.h, compiled in EngineVector.cpp): one or
    // two channels, in a copy compiled for the baseline instruction set and
    // one for AVX2.
    void runBaseline (float* const* data, int numSamples, bool stereo) noexcept;
    void runWide (float* const* data, int numSamples, bool stereo) noexcept;
    template <bool stereo, class Probe> void runForStages (float* const* data, int numSamples, Probe& probe) noexcept;
    template <bool stereo, int fixedStages, class Probe> void runBody (float* const* data, int numSamples, Probe& probe) noexcept;
    template <bool stereo, int fixedStages> class SignalPath;
    struct NoProbe;
    template <class Probe> void runWideProbed (float* const* data, int numSamples, Probe& probe) noexcept;
    // Whether each of the first `stages` stages but the first has, in both
    // channels, its last input equal bit for bit to the last output of the
    // stage before: what chainedStages claims, and the copies for one count
    // rely on.
    bool memoriesChained (int stages) const noexcept;
    // Before the signal path runs a block: false when it need not run (no
    // samples, or no channel to process, in which case the control values
    // and the oscillator advance alone); else a recovering delay line moves on.
    bool startBlock (int numSamples, int channels) noexcept;
    void runControlOnly (int numSamples) noexcept;
    static bool processorHasWideInstructions() noexcept;
    bool wideInstructionsPresent = false; // set by prepare()
    // Starts a channel afresh after a non-finite output sample; samplesLeft is
    // how many samples of the block follow (each writes one slot of the line).
    void clearChannel (int channel, int writePos, int samplesLeft) noexcept;
    void continueLineRecovery (int numSamples) noexcept;
};

// The per-sample control step's pieces are defined here so that the signal
// path (another file) inlines them.
inline void Engine::deriveControl() noexcept
{
    if (! (smoothManualLog2.current == control.manualLog2Key))
    {
        control.manualLog2Key = smoothManualLog2.current;
        control.manualHz = std::exp2 (smoothManualLog2.current);
    }

    control.fade = 1.0f;
    if (stageFade < 1.0f)
    {
        stageFade = std::min (stageFade + stageFadeStep, 1.0f);
        control.fade = stageFade;
    }

    const float w = smoothWarmth.current;
    if (! (w == control.warmthKey))
    {
        control.warmthKey = w;
        control.bias = 0.08f * w;
        control.drive = 2.0f * w + 1.0f;
        control.inverseDrive = 1.0f / control.drive;
        control.inputOffset = fast::tanh (inputDrive * control.bias);
        control.feedbackOffset = fast::tanh (control.drive * control.bias);
    }
}

inline bool Engine::startBlock (int numSamples, int channels) noexcept
{
    if (numSamples <= 0)
        return false;
    if (channels <= 0)
    {
        runControlOnly (numSamples);
        return false;
    }
    if (lineRecovering (0) || lineRecovering (1)) [[unlikely]]
        continueLineRecovery (numSamples);
    return true;
}

inline void Engine::advanceSyncedOscillator() noexcept
{
    sync.course += sync.increment;
    if (sync.course >= 1.0)
        sync.course -= std::floor (sync.course);
    double p = sync.course;
    if (sync.glideLeft > 0)
    {
        --sync.glideLeft;
        const double x = static_cast<double> (sync.glideLeft) / static_cast<double> (sync.glideLength); // 1 -> 0
        p += sync.glideOffset * (x * x * (3.0 - 2.0 * x));
        p -= std::floor (p);
    }
    lfoPhase = p;
}

inline void Engine::advanceFreeOscillator (float invFs) noexcept
{
    lfoPhase += static_cast<double> (smoothRate.current * invFs);
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;
}

inline void Engine::advanceOscillator (float invFs) noexcept
{
    if (sync.active) [[unlikely]]
        return advanceSyncedOscillator();
    advanceFreeOscillator (invFs);
}

} // namespace hcy
