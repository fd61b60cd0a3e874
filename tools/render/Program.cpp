// The whole program: the command line checked, the settings applied, one
// render or a batch of them run on worker threads, and the outcome reported.

#include "Render.h"

#include <atomic>
#include <ostream>
#include <thread>

namespace hrender
{
namespace
{
// A path with the name it goes by in messages: a role such as "IN" or "--state", or in a batch the
// input as typed. checkPaths also tells the state pair apart by this text, so the labels pushed in
// runCommandLine must match its literals.
struct Named
{
    juce::String what;
    juce::File file;
};

// No output may be an input (the state file may be rewritten in place), no
// two outputs may coincide and none may be a folder: a usage error, since no
// file's content could make it right.
Status checkPaths (const std::vector<Named>& inputs, const std::vector<Named>& outputs)
{
    // The --state and --save-state pair is let through because the state has been read whole into
    // memory before the new one is written.
    for (const auto& out : outputs)
    {
        for (const auto& in : inputs)
            if (sameFile (in.file, out.file) && ! (in.what == "--state" && out.what == "--save-state"))
                return Status::usage (out.what + " names the same file as " + in.what + " ("
                                      + in.file.getFullPathName() + "); it would be overwritten");
        if (out.file.isDirectory())
            return Status::usage (out.what + " " + out.file.getFullPathName() + " is a folder");
    }
    // Each pair is compared once. In a batch this catches inputs that differ only in folder or
    // extension: x.flac and x.aiff rendered to WAV would both become x.wav in the output folder.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (sameFile (outputs[i].file, outputs[j].file))
                return Status::usage (outputs[i].what + " and " + outputs[j].what + " name the same file");
    return {};
}

// Builds the jobs without touching any processor, so the paths can be checked before the settings
// are applied. Without OUT the single job is still made, but runCommandLine returns before it
// would be rendered.
std::vector<Job> makeJobs (const Options& o)
{
    std::vector<Job> jobs;
    const auto make = [&o] (const juce::String& in, const juce::File& out, const juce::File& plot)
    {
        Job j;
        j.inPath = in;
        j.out = out;
        j.kind = o.kind;
        j.bits = o.bits;
        j.plot = plot;
        j.blockSize = o.blockSize;
        j.tempo = o.tempo;
        j.monoToStereo = o.monoToStereo;
        // Only --set values count as edits; a loaded state alone does not mark the job.
        j.edited = ! o.settings.sets.empty();
        return j;
    };

    if (! o.batch())
    {
        jobs.push_back (make (o.inPaths.isEmpty() ? juce::String() : o.inPaths[0], fileFromArgument (o.outPath),
                              o.plotPath.isNotEmpty() ? fileFromArgument (o.plotPath) : juce::File()));
        return jobs;
    }
    // Each output is named after its input, byte for byte (Paths.h).
    const auto dir = fileFromArgument (o.outDir);
    for (const auto& in : o.inPaths)
    {
        // The picture shares the base name with the audio, so a.wav gives a.png beside the
        // rendered a with the extension of the chosen kind.
        const auto base = withoutExtension (nameOf (fileFromArgument (in)));
        jobs.push_back (make (in, childOf (dir, base + extensionFor (o.kind)),
                              o.plotEach ? childOf (dir, base + ".png") : juce::File()));
    }
    return jobs;
}

// A batch: each worker renders the next file not yet taken with a processor of
// its own, configured like the first; a failure is reported and the others go on.
std::vector<JobResult> runBatch (std::vector<std::unique_ptr<HalcyraProcessor>>& processors, const std::vector<Job>& jobs,
                                 ProgressBar& bar)
{
    // Sized up front and never resized, so each worker writes its own element without a lock. The
    // order is that of the jobs, not of finishing, and the caller pairs results[i] with jobs[i].
    std::vector<JobResult> results (jobs.size());
    std::vector<std::atomic<double>> fractions (jobs.size());
    // Set explicitly, since before C++20 a default-constructed atomic holds no defined value.
    for (auto& f : fractions)
        f.store (0.0);
    // Hands out job indices. With three jobs and two workers, 0 and 1 go out first, whoever is
    // done sooner takes 2, and the draws of 3 and 4 end both loops.
    std::atomic<size_t> next { 0 };
    std::atomic<int> finished { 0 };

    const auto showProgress = [&]
    {
        // The mean over all files, weighted equally whatever their lengths: of four files, one
        // done and one half done give 1.5 / 4 = 0.375. It is called only while a job is being
        // worked on, so the divisor is at least 1.
        double sum = 0.0;
        for (const auto& f : fractions)
            sum += f.load();
        bar.update (sum / static_cast<double> (jobs.size()),
                    juce::String (finished.load()) + " of " + juce::String (static_cast<int> (jobs.size())) + " files");
    };

    const auto work = [&] (HalcyraProcessor& processor)
    {
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            // The callback runs on the worker's thread, so bar.update and bar.printError must cope
            // with calls from several threads.
            results[i] = renderJob (processor, jobs[i], [&, i] (double fraction, double, double)
            {
                fractions[i].store (fraction);
                showProgress();
            });
            // A job that failed early has reported little or no progress; counting it as complete
            // lets the bar still reach the end.
            fractions[i].store (1.0);
            ++finished;
            if (! results[i].status.ok())
                bar.printError (results[i].status.message);
            showProgress();
        }
    };

    // The calling thread is a worker too, with processors[0], so only one thread fewer than there
    // are processors is started. std::ref is needed because std::thread would otherwise copy the
    // processor.
    std::vector<std::thread> threads;
    for (size_t w = 1; w < processors.size(); ++w)
        threads.emplace_back (work, std::ref (*processors[w]));
    work (*processors[0]);
    // The workers hold references to this function's locals, so they must all have ended before it
    // returns. Joining also makes their results visible to this thread.
    for (auto& t : threads)
        t.join();
    bar.clear();
    return results;
}
} // namespace

int runCommandLine (const juce::StringArray& args, Console& console)
{
    Options o;
    if (auto s = parseArguments (args, o); ! s.ok())
        return report (console, s);

    if (o.help)
    {
        console.out << usageText() << std::flush;
        return exitOk;
    }

    // Made after the help text, which needs no processor, and before the listing, which reads its
    // programs and parameters.
    auto first = std::make_unique<HalcyraProcessor>();
    if (o.list)
    {
        console.out << listText (*first) << std::flush;
        return exitOk;
    }

    const auto jobs = makeJobs (o);
    std::vector<Named> inputs, outputs;
    for (const auto& in : o.inPaths)
        inputs.push_back ({ o.batch() ? in : "IN", fileFromArgument (in) });
    if (o.settings.statePath.isNotEmpty())
        inputs.push_back ({ "--state", fileFromArgument (o.settings.statePath) });
    if (o.outPath.isNotEmpty())
        outputs.push_back ({ "OUT", fileFromArgument (o.outPath) });
    if (o.plotPath.isNotEmpty())
        outputs.push_back ({ "--plot", fileFromArgument (o.plotPath) });
    if (o.batch())
        for (const auto& j : jobs)
        {
            outputs.push_back ({ "the output of " + j.inPath, j.out });
            if (j.plot != juce::File())
                outputs.push_back ({ "the spectrogram of " + j.inPath, j.plot });
        }
    if (o.saveStatePath.isNotEmpty())
        outputs.push_back ({ "--save-state", fileFromArgument (o.saveStatePath) });
    // Checked before any file is written or folder made, so a clash costs nothing that was already
    // on disk.
    if (auto s = checkPaths (inputs, outputs); ! s.ok())
        return report (console, s);

    // The state is read and checked once; every worker's processor then takes
    // the same settings in the same order.
    juce::MemoryBlock state;
    if (o.settings.statePath.isNotEmpty())
    {
        const auto file = fileFromArgument (o.settings.statePath);
        if (auto s = readStateFile (file, state); ! s.ok())
            return report (console, s);
        // checkStateBlob's message is a fragment that continues this prefix, as in "state file
        // PATH holds no parameter values".
        if (auto s = checkStateBlob (*first, state); ! s.ok())
            return report (console, Status::failure ("state file " + file.getFullPathName() + " " + s.message));
    }
    // Null means no --state was given. It points at the local block, which must outlive the
    // configuring of the other processors below.
    const auto* statePointer = o.settings.statePath.isNotEmpty() ? &state : nullptr;
    if (auto s = configure (*first, statePointer, o.settings); ! s.ok())
        return report (console, s);

    // The configured state is captured and written before rendering, but it only takes its final
    // place at commit(), after the work has been done. An early return for a failed render leaves
    // it uncommitted.
    std::unique_ptr<AtomicFile> stateFile;
    if (o.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock blob;
        first->getStateInformation (blob);
        stateFile = std::make_unique<AtomicFile> (fileFromArgument (o.saveStatePath));
        if (auto s = writeBytes (blob.getData(), blob.getSize(), *stateFile); ! s.ok())
            return report (console, s);
    }

    // No audio was asked for, so saving the state is the whole run.
    if (o.outPath.isEmpty() && ! o.batch())
    {
        if (auto s = stateFile->commit(); ! s.ok())
            return report (console, s);
        if (! o.quiet)
            console.out << "state written to " << stateFile->target().getFullPathName() << "\n" << std::flush;
        return exitOk;
    }

    ProgressBar bar (console, console.errIsTerminal && ! o.quiet);

    if (! o.batch())
    {
        const auto result = renderJob (*first, jobs[0], [&bar] (double fraction, double done, double most)
        {
            bar.update (fraction, fixedText (done, 1) + " of " + fixedText (most, 1) + " s");
        });
        bar.clear();
        if (! result.status.ok())
            return report (console, result.status);
        // Committed after renderJob has put the audio in place, so a failed single render does not
        // replace the saved state.
        if (stateFile != nullptr)
            if (auto s = stateFile->commit(); ! s.ok())
                return report (console, s);
        if (! o.quiet)
            console.out << o.outPath << ": " << fixedText (result.seconds(), 2) << " s " << channelsName (result.channels)
                        << " " << number (result.rate) << " Hz " << encodingName (o.kind, o.bits)
                        << ", peak " << dbfs (result.peak) << ", RMS " << dbfs (result.rms) << ", "
                        << fixedText (result.realtime, 1) << "x realtime\n" << std::flush;
        return exitOk;
    }

    const auto dir = fileFromArgument (o.outDir);
    if (auto s = makeFolder (dir); ! s.ok())
        return report (console, s);
    setInterruptMessage ("interrupted; the files not finished were removed");

    const int cores = juce::SystemStats::getNumCpus();
    // Never more workers than files: 8 cores and 3 files give 3, while --jobs 2 with 10 files
    // gives 2. A core count below 1 is taken as 1.
    const size_t workers = std::min (jobs.size(), static_cast<size_t> (o.jobs > 0 ? o.jobs : std::max (cores, 1)));
    std::vector<std::unique_ptr<HalcyraProcessor>> processors;
    // From here on first is null; the configured processor is reached as processors[0], which the
    // calling thread uses in runBatch.
    processors.push_back (std::move (first));
    // All processors are made and configured on this thread before any worker starts, so a setting
    // that is refused ends the run before the first render.
    while (processors.size() < workers)
    {
        processors.push_back (std::make_unique<HalcyraProcessor>());
        if (auto s = configure (*processors.back(), statePointer, o.settings); ! s.ok())
            return report (console, s);
    }

    const auto results = runBatch (processors, jobs, bar);
    if (stateFile != nullptr)
        if (auto s = stateFile->commit(); ! s.ok())
            report (console, s);

    std::vector<FileReport> rows;
    bool anyFailed = false;
    // One row for each job in command-line order, failed ones included. A single failure makes the
    // exit status exitFailure, although the files that succeeded stay in place.
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& r = results[i];
        anyFailed = anyFailed || ! r.status.ok();
        rows.push_back ({ displayText (jobs[i].inPath), r.status, r.seconds(), r.peak, r.rms, r.realtime });
    }
    if (! o.quiet)
        console.out << summaryTable (rows) << std::flush;
    return anyFailed ? exitFailure : exitOk;
}

} // namespace hrender
