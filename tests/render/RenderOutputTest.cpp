// The renderer's audio: the program's output must be exactly what a host
// driving the processor in-process gets, for any input kind and block size.

#include "RenderTestSupport.h"

using namespace rtest;

namespace
{
// Each value but demo names the file makeInput writes for it: channels, sample rate in kHz, then
// bit depth, with a suffix where it is an AIFF.
enum class Input { demo, mono44k16, stereo96k24aiff, stereo22k32 };

// One render described twice: program and params drive the processor in this process, setArgs
// drives the renderer's command line. The two halves have to mean the same sound, so a change to
// one needs the same change in the other.
struct Case
{
    const char* label;
    Input input;
    int blockSize;
    bool monoToStereo;
    int program;                                        // -1: none given
    // Choice parameters are given here by index and in setArgs by label: stages 3.0 goes with
    // "stages=12", type 1.0 with "type=Tape Flange".
    std::vector<std::pair<const char*, float>> params; // in-process values
    // Also carries --program when program is not -1, by number or by name in varying letter case.
    juce::StringArray setArgs;                          // the same as --set texts
};

// Returns the samples the reference render is fed, and passes back the rate and the file for the
// renderer. For the demo signal, file is left untouched, so the caller's empty File means that no
// input argument is given. The checks are EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value.
juce::AudioBuffer<float> makeInput (Input kind, const ScratchDir& dir, juce::File& file, double& rate)
{
    switch (kind)
    {
        case Input::demo:
            rate = hrender::demoSampleRate;
            return hrender::makeDemoSignal();
        case Input::mono44k16:
            rate = 44100.0;
            file = dir["in-mono.wav"];
            EXPECT_TRUE (writeAudio (file, chirp (1, rate, 1.3), rate, 16));
            break;
        case Input::stereo96k24aiff:
            rate = 96000.0;
            file = dir["in-stereo.aiff"];
            EXPECT_TRUE (writeAudio (file, chirp (2, rate, 0.9), rate, 24, true));
            break;
        case Input::stereo22k32:
            rate = 22050.0;
            file = dir["in-stereo-float.wav"];
            EXPECT_TRUE (writeAudio (file, chirp (2, rate, 1.1), rate, 32));
            break;
    }
    // The reference hears what the file holds after quantisation.
    auto a = readAudio (file);
    EXPECT_TRUE (a.ok);
    EXPECT_EQ (a.rate, rate);
    return a.buffer;
}
} // namespace

TEST (RenderOutput, MatchesInProcessHostSampleForSample)
{
    // Block sizes run from 1 through odd 333 to 4096, so a result that depended on how the audio
    // is cut into blocks would show up as a difference from the reference.
    const std::vector<Case> cases = {
        { "demo, defaults, 512", Input::demo, 512, false, -1, {}, {} },
        { "demo, Jet, odd block", Input::demo, 333, false, 2, {}, { "--program", "jet" } },
        { "demo, program + sets, block 1", Input::demo, 1, false, 5,
          { { "mix", 0.8f }, { "stages", 3.0f }, { "spread", 120.0f } },
          { "--program", "Keyboard Shimmer", "--set", "mix=0.8", "--set", "stages=12", "--set", "spread=120" } },
        { "mono 44.1 kHz 16-bit, mono out", Input::mono44k16, 256, false, 6, {}, { "--program", "6" } },
        { "mono 44.1 kHz, mono to stereo", Input::mono44k16, 100, true, 7,
          { { "type", 1.0f }, { "feedback", -0.6f } },
          { "--program", "wide stereo drift", "--set", "type=Tape Flange", "--set", "feedback=-0.6" } },
        { "stereo 96 kHz AIFF, big block", Input::stereo96k24aiff, 4096, false, 3, {}, { "--program", "Tape Through-Zero" } },
        { "stereo 22.05 kHz float, sets by index", Input::stereo22k32, 64, false, -1,
          { { "sweep", 1.0f }, { "manual", 2500.0f }, { "output", -6.0f } },
          { "--set", "sweep=1", "--set", "manual=2500", "--set", "output=-6" } },
    };

    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::File inFile;
        double rate = 0.0;
        const auto input = makeInput (c.input, dir, inFile, rate);

        // A new processor for each case, so no program, edit or ringing audio carries over from
        // the case before.
        HalcyraProcessor processor;
        // The program is chosen before the single values are set, so that the edits land on top of
        // it; -1 leaves the processor as constructed.
        if (c.program >= 0)
            processor.setCurrentProgram (c.program);
        for (const auto& [id, value] : c.params)
            setParam (processor, id, value);
        const auto expected = referenceRender (processor, input, rate, c.blockSize, c.monoToStereo);

        juce::StringArray args = c.setArgs;
        args.addArray ({ "--block", juce::String (c.blockSize) });
        if (c.monoToStereo)
            args.add ("--mono-to-stereo");
        // Without an input file the renderer plays its built-in demo signal, which is what
        // makeInput returned for that case.
        if (inFile != juce::File())
            args.add (inFile.getFullPathName());
        args.add (dir.path ("out.wav"));

        // Only standard output is captured, so the one-line check below applies to the summary
        // alone.
        const auto run = runRenderer (args, juce::ChildProcess::wantStdOut);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // One summary line with the levels of what was written.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_TRUE (run.output.contains ("peak") && run.output.contains ("RMS") && run.output.contains ("realtime"))
            << run.output;

        const auto got = readAudio (dir["out.wav"]);
        ASSERT_TRUE (got.ok);
        // No --bits is given in any case, so this also pins the default format: 32-bit float,
        // which can hold the processor's samples without rounding and makes an exact comparison
        // possible.
        EXPECT_TRUE (got.floatingPoint);
        EXPECT_EQ (got.bits, 32);
        EXPECT_EQ (got.rate, rate);
        ASSERT_EQ (got.buffer.getNumChannels(), expected.getNumChannels());
        // The input and its ring-out: at least 0.1 s of quiet (unless the
        // processor's own tail is shorter), at most the processor's tail.
        const int limit = static_cast<int> (std::ceil (processor.getTailLengthSeconds() * rate - 1e-6));
        ASSERT_EQ (got.buffer.getNumSamples(), expected.getNumSamples());
        // Taking 1e-6 off before ceil keeps a product that lands a hair above a whole number from
        // adding a sample. At 44.1 kHz the quiet is 4410 samples, or the whole tail if that is
        // shorter.
        EXPECT_GE (got.buffer.getNumSamples(), input.getNumSamples() + std::min (limit, static_cast<int> (std::ceil (0.1 * rate - 1e-6))));
        EXPECT_LE (got.buffer.getNumSamples(), input.getNumSamples() + limit);
        // -1 means that no sample differs; there is no tolerance.
        EXPECT_EQ (firstDifference (got.buffer, expected), -1);

        // The summary's peak is that of the file.
        const float peak = got.buffer.getMagnitude (0, got.buffer.getNumSamples());
        EXPECT_TRUE (run.output.contains (juce::String::formatted ("peak %.2f dBFS", 20.0 * std::log10 (peak)))) << run.output;
    }
}

// Renders the demo signal by three routes: from options, from a blob saved in-process, and from
// the state file the first run saved. All three must give identical samples.
TEST (RenderOutput, StateFileRendersLikeTheSameProgramAndSettings)
{
    struct StateCase
    {
        const char* label;
        int program;
        std::vector<std::pair<const char*, float>> params;
        juce::StringArray args;
    };
    const std::vector<StateCase> cases = {
        { "program only", 4, {}, { "--program", "4" } },
        { "flange with edits", 2, { { "rate", 1.7f }, { "depth", 0.33f }, { "mix", 0.9f }, { "shape", 0.0f } },
          { "--program", "2", "--set", "rate=1.7", "--set", "depth=0.33", "--set", "mix=0.9", "--set", "shape=sine" } },
        { "manual notch moved", 8, { { "manual", 3100.0f }, { "warmth", 0.0f }, { "stages", 0.0f } },
          { "--program", "manual notch", "--set", "manual=3100", "--set", "warmth=0", "--set", "stages=4" } },
    };

    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // A blob as a host would have saved it from a live instance.
        HalcyraProcessor saved;
        saved.setCurrentProgram (c.program);
        for (const auto& [id, value] : c.params)
            setParam (saved, id, value);
        juce::MemoryBlock blob;
        saved.getStateInformation (blob);
        ASSERT_TRUE (dir["host.state"].replaceWithData (blob.getData(), blob.getSize()));

        // This run writes both a.wav and cli.state, so it has to come before the run that loads
        // cli.state.
        auto bySettings = c.args;
        bySettings.addArray ({ "--save-state", dir.path ("cli.state"), dir.path ("a.wav") });
        ASSERT_EQ (runRenderer (bySettings).exitCode, 0);
        ASSERT_EQ (runRenderer ({ "--state", dir.path ("host.state"), dir.path ("b.wav") }).exitCode, 0);
        ASSERT_EQ (runRenderer ({ "--state", dir.path ("cli.state"), dir.path ("c.wav") }).exitCode, 0);

        const auto a = readAudio (dir["a.wav"]);
        const auto b = readAudio (dir["b.wav"]);
        const auto cc = readAudio (dir["c.wav"]);
        ASSERT_TRUE (a.ok && b.ok && cc.ok);
        // A failure here points to how the host's blob is read back; one in the next line alone
        // points to the state the renderer saved.
        EXPECT_EQ (firstDifference (a.buffer, b.buffer), -1);
        EXPECT_EQ (firstDifference (a.buffer, cc.buffer), -1);

        // The state the renderer saved restores the same values and program.
        juce::MemoryBlock cli;
        ASSERT_TRUE (dir["cli.state"].loadFileAsData (cli));
        HalcyraProcessor restored;
        restored.setStateInformation (cli.getData(), static_cast<int> (cli.getSize()));
        EXPECT_EQ (restored.getCurrentProgram(), c.program);
        for (auto* p : saved.getParameters())
        {
            // Parameters are paired by index, and their normalised values must match exactly, not
            // just closely.
            auto* q = restored.getParameters()[p->getParameterIndex()];
            EXPECT_EQ (p->getValue(), q->getValue()) << p->getName (32);
        }
    }
}

TEST (RenderOutput, IntegerFormatsHoldTheFloatRenderWithinOneStep)
{
    ScratchDir dir;
    ASSERT_EQ (runRenderer ({ "--program", "1", dir.path ("f.wav") }).exitCode, 0);
    const auto reference = readAudio (dir["f.wav"]);
    ASSERT_TRUE (reference.ok);

    for (int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        const auto name = "i" + juce::String (bits) + ".wav";
        ASSERT_EQ (runRenderer ({ "--bits", juce::String (bits), "--program", "1", dir.path (name) }).exitCode, 0);
        const auto got = readAudio (dir[name]);
        ASSERT_TRUE (got.ok);
        EXPECT_EQ (got.bits, bits);
        EXPECT_FALSE (got.floatingPoint);
        // Fatal, because the loop below reads both buffers at the same positions.
        ASSERT_EQ (got.buffer.getNumSamples(), reference.buffer.getNumSamples());

        // One quantisation step of the format (plus rounding to the nearest).
        const float step = 1.0f / static_cast<float> (1 << (bits - 1));
        float worst = 0.0f;
        for (int c = 0; c < got.buffer.getNumChannels(); ++c)
            for (int i = 0; i < got.buffer.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (got.buffer.getSample (c, i) - reference.buffer.getSample (c, i)));
        // The limit is 1/32768, about 0.00003, for 16 bits and 1/8388608, about 0.00000012, for
        // 24.
        EXPECT_LE (worst, step);
    }
}

TEST (RenderOutput, DemoSignalIsDeterministicAndLeavesHeadroom)
{
    const auto a = hrender::makeDemoSignal();
    const auto b = hrender::makeDemoSignal();
    ASSERT_EQ (a.getNumChannels(), 2);
    EXPECT_EQ (a.getNumSamples(), static_cast<int> (hrender::demoSeconds * hrender::demoSampleRate));
    // The exact comparisons above rest on this: the test and the renderer each generate the signal
    // in their own process.
    EXPECT_EQ (firstDifference (a, b), -1);
    EXPECT_NEAR (a.getMagnitude (0, a.getNumSamples()), 0.5f, 1.0e-6f); // -6 dBFS

    // The chord is the same in both channels and the noise hits are not, so
    // the side signal (left minus right) is the hits alone: silent before
    // each hit at 0.25 s, 0.75 s, ... and loud just after it.
    const double rate = hrender::demoSampleRate;
    // RMS of left minus right over the given samples. Whatever is equal in both channels cancels
    // to zero, so the chord adds nothing; the caller keeps the range inside the buffer.
    auto sideRms = [&a] (int start, int length)
    {
        double sum = 0.0;
        for (int i = start; i < start + length; ++i)
            sum += juce::square (static_cast<double> (a.getSample (0, i) - a.getSample (1, i)));
        return std::sqrt (sum / length);
    };
    // Stopping 0.6 s before the end keeps the 0.05 s window after a hit inside the signal, and the
    // first window before a hit starts at 0.2 s, so no index is negative.
    for (double t = 0.25; t < hrender::demoSeconds - 0.6; t += 0.5)
    {
        SCOPED_TRACE (t);
        const int at = static_cast<int> (std::lround (t * rate));
        const int window = static_cast<int> (0.05 * rate);
        EXPECT_GT (sideRms (at, window), 0.05);                            // above -26 dBFS
        EXPECT_LT (sideRms (at - window, window), 0.01 * sideRms (at, window)); // 40 dB quieter
    }
}
