/*
 * Turns one input into an audio file and, if asked for, a spectrogram, and returns the measured
 * levels with the status. renderJob opens the input or builds the demo signal, then lets render()
 * feed the file sink and the level meter with the same blocks. plotFile reads the audio back from
 * its temporary file, and the picture is committed before the audio is. Several threads may run
 * jobs at once, each with its own processor; only the drawing is done one at a time.
 */
#include "RenderJob.h"
#include "DemoSignal.h"
#include "Sonogram.h"
#include "Text.h"

#include <mutex>

namespace hrender
{
namespace
{
// The spectrogram of the file as written, read back: its length is known
// only once the effect has rung out, and the columns spread over all of it.
Status plotFile (HalcyraProcessor& processor, const Job& job, const AudioFileSink& audio,
                 const juce::String& inputName, AtomicFile& png)
{
    // The audio is not committed yet, so it is read from the temporary file, while the message
    // names the target the user knows.
    std::unique_ptr<InputSource> written;
    if (auto s = openAudioFile (audio.file().temporary(), written); ! s.ok())
        return Status::failure ("cannot read back " + audio.file().target().getFullPathName() + " for its spectrogram");

    Spectrogram spectrogram;
    spectrogram.begin (written->numChannels(), written->sampleRate(), written->lengthInSamples());
    juce::AudioBuffer<float> block (written->numChannels(), 8192);
    for (juce::int64 pos = 0; pos < written->lengthInSamples();)
    {
        // The last piece may be shorter: 20000 samples are read as 8192, 8192 and 3616.
        const int n = static_cast<int> (std::min<juce::int64> (8192, written->lengthInSamples() - pos));
        if (auto s = written->readNext (block.getArrayOfWritePointers(), n); ! s.ok())
            return s;
        // A view of the first n samples in the same memory, so what an earlier read left behind
        // them is not analysed.
        spectrogram.write (juce::AudioBuffer<float> (block.getArrayOfWritePointers(), block.getNumChannels(), n));
        pos += n;
    }
    spectrogram.finish();

    const int program = processor.getCurrentProgram();
    auto programText = processor.getProgramName (program).isNotEmpty()
                           ? juce::String (program).paddedLeft ('0', 2) + " " + processor.getProgramName (program)
                           : "program " + juce::String (program) + " (no such factory program)";
    if (job.edited)
        programText << " (edited)";
    juce::StringArray values;
    for (auto* p : processor.getParameters())
        values.add (p->getName (64) + " " + p->getCurrentValueAsText());
    const auto dot = "  " + middleDot() + "  ";
    const auto title = "Halcyra" + dot + programText + dot + inputName + ", "
                       + channelsName (written->numChannels()) + ", " + number (written->sampleRate()) + " Hz";

    // The framework's font and glyph caches are shared: one picture at a time.
    static std::mutex drawing;
    // Held until the return expression is done, so the PNG is written under the lock as well.
    const std::lock_guard<std::mutex> hold (drawing);
    return writePng (spectrogram.draw (title, values.joinIntoString (dot)), png);
}
} // namespace

JobResult renderJob (HalcyraProcessor& processor, const Job& job,
                     const std::function<void (double, double, double)>& progress)
{
    JobResult result;
    juce::AudioBuffer<float> demo;
    std::unique_ptr<InputSource> input;
    if (job.inPath.isEmpty())
    {
        // demo is declared before input and so is destroyed after the source built on it.
        demo = makeDemoSignal();
        input = std::make_unique<BufferSource> (demo, demoSampleRate, "built-in demo signal");
    }
    else if (auto s = openAudioFile (fileFromArgument (job.inPath), input); ! s.ok())
    {
        result.status = s;
        return result;
    }

    const double started = juce::Time::getMillisecondCounterHiRes();
    AudioFileSink audio (job.out, job.kind, job.bits);
    LevelMeter meter;
    RenderCallbacks callbacks;
    const double rate = input->sampleRate();
    // At 48000 Hz, 24000 of 96000 samples become the fraction 0.25, 0.5 s done and 2 s at most. An
    // empty render counts as complete instead of dividing by zero.
    if (progress)
        callbacks.progress = [&progress, rate] (juce::int64 done, juce::int64 most)
        {
            progress (most > 0 ? static_cast<double> (done) / static_cast<double> (most) : 1.0,
                      static_cast<double> (done) / rate, static_cast<double> (most) / rate);
        };

    result.status = render (processor, *input, job.blockSize, job.monoToStereo, { &audio, &meter }, callbacks, job.tempo);
    if (! result.status.ok())
        return result;
    // The realtime factor covers reading, processing and writing the audio,
    // not the drawing and compressing of the picture.
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    std::unique_ptr<AtomicFile> png;
    // A failure to draw or commit the picture returns before audio.commit(), so no audio is put in
    // place without the spectrogram that was asked for.
    if (job.plot != juce::File())
    {
        png = std::make_unique<AtomicFile> (job.plot);
        if (result.status = plotFile (processor, job, audio, displayText (input->describe()), *png); ! result.status.ok())
            return result;
        if (result.status = png->commit(); ! result.status.ok())
            return result;
    }
    if (result.status = audio.commit(); ! result.status.ok())
        return result;

    result.samples = meter.samples();
    result.channels = meter.channels();
    result.rate = rate;
    result.peak = meter.peak();
    result.rms = meter.rms();
    // The floor on elapsed avoids a division by zero; 10 s of audio made in 2 s gives 5.
    result.realtime = result.seconds() / std::max (elapsed, 1.0e-6);
    return result;
}

} // namespace hrender
