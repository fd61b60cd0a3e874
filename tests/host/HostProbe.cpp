// A minimal plug-in host built on the framework's own hosting (VST3 and LV2):
// it loads a built Halcyra bundle as a DAW would and reports what it sees, so
// the tests can compare the bundles against the in-process processor.
//
//   halcyra_host_probe describe  BUNDLE
//   halcyra_host_probe render    BUNDLE [options] --in IN.f32 --out OUT.f32
//   halcyra_host_probe roundtrip BUNDLE [options]
//   halcyra_host_probe restore   BUNDLE [options] [--after released|editor] [--deliver] [--random N]
//   halcyra_host_probe editor    BUNDLE [--scale S]  (needs an X display)
//   halcyra_host_probe load      BUNDLE --chunk FILE [--dump-chunk FILE]   (VST3)
//
// options: --rate HZ  --block N  --channels 1|2  --program NAME  --dump STATEFILE  --bypass
//          --set NAME=VALUE ...   (VALUE in the parameter's own unit, or a choice's text)
//          --dump-chunk FILE      (VST3) the plug-in's own state chunk, as the VST3
//                                 keeps it in a project, after rendering
//          --tempo BPM            render: give the plug-in a play head (AudioPlayHead), playing
//                                 from quarter note 0 at this tempo in 4/4
//          --transport FRAME:WHAT render: from the block that starts at FRAME (a block ends
//                                 there): play, stop, at=QUARTERS (a loop or a locate) or
//                                 tempo=BPM; the position runs on with the blocks while playing
// "load" hands a chunk to the VST3 plug-in as a host restoring a project does,
// and prints the values it then has.
// Parameters and programs are named, not numbered: formats order them
// differently (an LV2 host sorts parameters by URI and presets as it finds them).
// Audio files are raw interleaved little-endian float32.

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

namespace
{
struct Options
{
    juce::String bundle, in, out, dump, chunk, dumpChunk;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    juce::String program;
    std::vector<std::pair<juce::String, juce::String>> sets;
    bool bypass = false; // render with the host's bypass switched on
    juce::String after;  // restore: "released" or "editor", what the host did before its edits
    bool deliver = false; // restore: process one block between the edits and the restore
    juce::int64 randomStart = 1; // restore: where the edits' random values start
    float scale = 1.0f;  // the host's scale for the editor
    double tempo = 0.0;  // render: no play head
    struct TransportChange { int frame; juce::String what; double value; };
    std::vector<TransportChange> transport;
};

// The host's transport as the plug-in's play head sees it.
struct ProbePlayHead final : juce::AudioPlayHead
{
    bool playing = true;
    double bpm = 120.0, ppq = 0.0;
    juce::int64 samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setBarCount ((juce::int64) std::floor (ppq / 4.0));
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        return info;
    }
};

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "halcyra_host_probe: " << message << std::endl;
    std::exit (1);
}

Options parse (int argc, char** argv)
{
    Options o;
    if (argc < 3)
        fail ("usage: halcyra_host_probe describe|render|roundtrip|restore BUNDLE [options]");
    o.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName();
    for (int i = 3; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&] { if (++i >= argc) fail ("missing value after " + arg); return juce::String (argv[i]); };
        if (arg == "--rate") o.rate = next().getDoubleValue();
        else if (arg == "--block") o.block = next().getIntValue();
        else if (arg == "--channels") o.channels = next().getIntValue();
        else if (arg == "--program") o.program = next();
        else if (arg == "--in") o.in = next();
        else if (arg == "--out") o.out = next();
        else if (arg == "--dump") o.dump = next();
        else if (arg == "--chunk") o.chunk = next();
        else if (arg == "--dump-chunk") o.dumpChunk = next();
        else if (arg == "--bypass") o.bypass = true;
        else if (arg == "--after") o.after = next();
        else if (arg == "--deliver") o.deliver = true;
        else if (arg == "--random") o.randomStart = next().getLargeIntValue();
        else if (arg == "--scale") o.scale = next().getFloatValue();
        else if (arg == "--tempo") o.tempo = next().getDoubleValue();
        else if (arg == "--transport")
        {
            const auto v = next();
            auto what = v.fromFirstOccurrenceOf (":", false, false);
            const double value = what.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
            what = what.upToFirstOccurrenceOf ("=", false, false);
            if (what != "play" && what != "stop" && what != "at" && what != "tempo")
                fail ("--transport FRAME:play|stop|at=QUARTERS|tempo=BPM");
            o.transport.push_back ({ v.upToFirstOccurrenceOf (":", false, false).getIntValue(), what, value });
        }
        else if (arg == "--set")
        {
            const auto v = next();
            o.sets.emplace_back (v.upToFirstOccurrenceOf ("=", false, false),
                                 v.fromFirstOccurrenceOf ("=", false, false));
        }
        else fail ("unknown option " + arg);
    }
    return o;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const Options& o)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (o.bundle.endsWith (".vst3"))
        format = std::make_unique<juce::VST3PluginFormat>();
    else if (o.bundle.endsWith (".lv2"))
        format = std::make_unique<juce::LV2PluginFormat>();
    else
        fail ("not a .vst3 or .lv2 bundle: " + o.bundle);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, o.bundle);
    if (found.isEmpty())
        fail ("no plug-in found in " + o.bundle);

    formats.addFormat (format.release());
    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], o.rate, o.block, error);
    if (instance == nullptr)
        fail ("cannot instantiate: " + error);
    std::cout << "format\t" << found[0]->pluginFormatName << "\n";
    return instance;
}

// Negotiates the layout and prepares, as a host does before playback.
void prepare (juce::AudioPluginInstance& p, const Options& o)
{
    const auto set = o.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! p.setBusesLayout (layout))
        fail ("layout refused");
    p.setRateAndBufferSizeDetails (o.rate, o.block);
    p.prepareToPlay (o.rate, o.block);
}

// The framework installs an X error handler that logs and goes on only for
// its own applications; in a plain program like this one Xlib's default
// handler ends the process on the first error, and windows on an X server
// without a window manager (Xvfb) draw a few harmless ones. Hosts ignore them.
void ignoreXErrors()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<void* (*) (int (*) (void*, void*))> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Frames [start, start + n) of the interleaved audio, in place, as one block.
void processSpan (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                  std::vector<float>& interleaved, int channels, int start, int n)
{
    buffer.setSize (buffer.getNumChannels(), n, false, false, true);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, interleaved[static_cast<size_t> ((start + i) * channels + c)]);
    p.processBlock (buffer, midi);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            interleaved[static_cast<size_t> ((start + i) * channels + c)] = buffer.getSample (c, i);
}

void processBlocks (juce::AudioPluginInstance& p, std::vector<float>& interleaved, int channels, int block)
{
    const int frames = static_cast<int> (interleaved.size()) / channels;
    const int busChannels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (busChannels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min (block, frames - start);
        processSpan (p, buffer, midi, interleaved, channels, start, n);
    }
}

// As processBlocks, with a play head whose transport follows o.transport.
void processWithTransport (juce::AudioPluginInstance& p, std::vector<float>& interleaved, const Options& o)
{
    ProbePlayHead head;
    head.bpm = o.tempo;
    p.setPlayHead (&head);
    auto changes = o.transport;
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    size_t nextChange = 0;
    const int channels = o.channels;
    const int frames = static_cast<int> (interleaved.size()) / channels;
    const int busChannels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (busChannels, o.block);
    juce::MidiBuffer midi;
    for (int start = 0; start < frames;)
    {
        int n = std::min (o.block, frames - start);
        for (; nextChange < changes.size() && changes[nextChange].frame <= start; ++nextChange)
        {
            const auto& c = changes[nextChange];
            if (c.what == "play") head.playing = true;
            else if (c.what == "stop") head.playing = false;
            else if (c.what == "at") head.ppq = c.value;
            else head.bpm = c.value;
        }
        if (nextChange < changes.size())
            n = std::min (n, changes[nextChange].frame - start);
        processSpan (p, buffer, midi, interleaved, channels, start, n);
        if (head.playing)
        {
            head.ppq += n * head.bpm / (60.0 * o.rate);
            head.samples += n;
        }
        start += n;
    }
    p.setPlayHead (nullptr);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    fail ("no parameter named " + name);
}

// The normalised value for a plain value or a choice's text, as the host's
// own text entry would read it.
float normalisedFor (juce::AudioProcessorParameter& param, const juce::String& value)
{
    const int steps = param.getNumSteps();
    if (param.isDiscrete() || (steps > 1 && steps < 100))
        for (int k = 0; k < steps; ++k)
        {
            const float v = static_cast<float> (k) / static_cast<float> (steps - 1);
            if (param.getText (v, 100) == value)
                return v;
        }
    return param.getValueForText (value);
}

// Program first, then the single values, then one silent block of the block
// size, which delivers the changes (VST3 and LV2 pass parameter changes with
// the next process call). No second prepare: an LV2 host rebuilds the plug-in
// on every prepare. The tests' in-process reference follows the same order.
void applySettings (juce::AudioPluginInstance& p, const Options& o)
{
    if (o.program.isNotEmpty())
    {
        int index = -1;
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == o.program)
                index = i;
        if (index < 0)
            fail ("no program named " + o.program);
        p.setCurrentProgram (index);
    }
    for (const auto& [name, value] : o.sets)
    {
        auto* param = findParameter (p, name);
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalisedFor (*param, value));
        param->endChangeGesture();
    }
    pump (200);
    std::vector<float> silence (static_cast<size_t> (o.block * o.channels), 0.0f);
    processBlocks (p, silence, o.channels, o.block);
    pump (200);
}

void printValues (const char* tag, juce::AudioPluginInstance& p)
{
    std::cout << tag << "\tprogram\t" << p.getProgramName (p.getCurrentProgram()) << "\n";
    for (auto* param : p.getParameters())
        std::cout << tag << "\tvalue\t" << param->getName (100) << "\t"
                  << juce::String (param->getValue(), 7) << "\t" << param->getCurrentValueAsText() << "\n";
}

// The VST3 plug-in's own state (its IComponent chunk), which the framework's
// VST3 hosting keeps base64-encoded inside a state document of its own.
juce::MemoryBlock vst3Chunk (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock hostState, chunk;
    p.getStateInformation (hostState);
    auto document = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = document != nullptr ? document->getChildByName ("IComponent") : nullptr;
    if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
        fail ("no VST3 component state in the host's state");
    return chunk;
}

void setVst3Chunk (juce::AudioPluginInstance& p, const juce::MemoryBlock& chunk)
{
    juce::XmlElement document ("VST3PluginState");
    document.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (document, hostState);
    p.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

void dumpChunk (juce::AudioPluginInstance& p, const Options& o)
{
    if (o.dumpChunk.isEmpty())
        return;
    if (! o.bundle.endsWith (".vst3"))
        fail ("--dump-chunk is for a VST3 bundle");
    const auto chunk = vst3Chunk (p);
    juce::File (o.dumpChunk).replaceWithData (chunk.getData(), chunk.getSize());
}

int load (juce::AudioPluginInstance& p, const Options& o)
{
    if (! o.bundle.endsWith (".vst3"))
        fail ("load is for a VST3 bundle");
    juce::MemoryBlock chunk;
    if (! juce::File (o.chunk).loadFileAsData (chunk))
        fail ("cannot read " + o.chunk);
    prepare (p, o);
    setVst3Chunk (p, chunk);
    std::vector<float> silence (static_cast<size_t> (o.block * o.channels), 0.0f);
    processBlocks (p, silence, o.channels, o.block);
    pump (200);
    printValues ("restored", p);
    dumpChunk (p, o);
    return 0;
}

int describe (juce::AudioPluginInstance& p)
{
    std::cout << "name\t" << p.getName() << "\n";
    std::cout << "tail\t" << p.getTailLengthSeconds() << "\n";
    std::cout << "midi\t" << (p.acceptsMidi() ? 1 : 0) << "\t" << (p.producesMidi() ? 1 : 0) << "\n";
    for (auto* param : p.getParameters())
    {
        std::cout << "param\t" << param->getParameterIndex() << "\t" << param->getName (100) << "\t"
                  << juce::String (param->getDefaultValue(), 7) << "\t" << param->getNumSteps();
        for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
            std::cout << "\t" << param->getText (v, 100);
        std::cout << "\n";
    }
    std::cout << "programs\t" << p.getNumPrograms() << "\n";
    for (int i = 0; i < p.getNumPrograms(); ++i)
        std::cout << "program\t" << i << "\t" << p.getProgramName (i) << "\n";
    return 0;
}

int render (juce::AudioPluginInstance& p, const Options& o)
{
    juce::MemoryBlock input;
    if (! juce::File (o.in).loadFileAsData (input))
        fail ("cannot read " + o.in);
    std::vector<float> audio (input.getSize() / sizeof (float));
    std::memcpy (audio.data(), input.getData(), audio.size() * sizeof (float));

    prepare (p, o);
    applySettings (p, o);
    if (o.bypass)
    {
        // The host's own bypass switch (VST3's bypass parameter, LV2's
        // enabled port), delivered with one silent block like any change.
        auto* bypass = p.getBypassParameter();
        if (bypass == nullptr)
            fail ("the plug-in shows no bypass switch");
        bypass->setValueNotifyingHost (1.0f);
        pump (200);
        std::vector<float> silence (static_cast<size_t> (o.block * o.channels), 0.0f);
        processBlocks (p, silence, o.channels, o.block);
        pump (200);
    }
    if (o.tempo > 0.0)
        processWithTransport (p, audio, o);
    else
        processBlocks (p, audio, o.channels, o.block);

    juce::File out (o.out);
    out.deleteFile();
    if (! out.replaceWithData (audio.data(), audio.size() * sizeof (float)))
        fail ("cannot write " + o.out);
    printValues ("rendered", p);
    dumpChunk (p, o);
    return 0;
}

int roundtrip (juce::AudioPluginFormatManager& formats, juce::AudioPluginInstance& a, const Options& o)
{
    prepare (a, o);
    applySettings (a, o);
    printValues ("source", a);

    juce::MemoryBlock state;
    a.getStateInformation (state);
    std::cout << "statebytes\t" << state.getSize() << "\n";
    if (o.dump.isNotEmpty())
        juce::File (o.dump).replaceWithData (state.getData(), state.getSize());

    auto b = load (formats, o);
    prepare (*b, o);
    b->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    // An LV2 host learns the restored values from the plug-in's output during
    // the next run.
    std::vector<float> silence (static_cast<size_t> (o.block * o.channels), 0.0f);
    processBlocks (*b, silence, o.channels, o.block);
    pump (200);
    printValues ("restored", *b);

    // What the restored instance would save in turn: equal to the first blob
    // when everything in the plug-in's state (the program index too, which
    // an LV2 host cannot ask for) came back.
    juce::MemoryBlock again;
    b->getStateInformation (again);
    std::cout << "state\tsource\t" << state.toBase64Encoding() << "\n";
    std::cout << "state\trestored\t" << again.toBase64Encoding() << "\n";
    return 0;
}

// A host's edit undone by a restore, as a validator checks it: save the state,
// set every automatable parameter but the bypass to a random value (with
// setValue, as a host's own automation does), restore the saved state and read the values back at
// once, then again after one processed block. Before the edits the host has
// either stopped processing (--after released) or opened and closed the
// plug-in's window (--after editor); --deliver processes one block between
// the edits and the restore, so that nothing the host set is still on its
// way to the plug-in when the state comes back.
int restore (juce::AudioPluginInstance& p, const Options& o)
{
    prepare (p, o);
    applySettings (p, o);
    printValues ("saved", p);
    juce::MemoryBlock state;
    p.getStateInformation (state);

    bool prepared = true;
    if (o.after == "released")
    {
        p.releaseResources();
        prepared = false;
    }
    else if (o.after == "editor")
    {
        ignoreXErrors();
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        if (editor == nullptr)
            fail ("the plug-in opened no window");
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (300);
        editor.reset();
        pump (200);
    }
    else if (o.after.isNotEmpty())
        fail ("unknown --after " + o.after);

    std::vector<float> silence (static_cast<size_t> (o.block * o.channels), 0.0f);
    juce::Random random (o.randomStart);
    // Each edit is a random value in the other half of the range from the
    // saved value, so that a choice that snaps to its nearest step moves too.
    // Last to first: a format's own program switch (the VST3's, listed after
    // the plug-in's parameters) would otherwise reset the edits before it.
    const auto& params = p.getParameters();
    std::vector<float> savedValues;
    for (auto* param : params)
        savedValues.push_back (param->getValue());
    for (int i = params.size(); --i >= 0;)
        if (params[i] != p.getBypassParameter() && params[i]->isAutomatable())
        {
            const float r = 0.5f * random.nextFloat();
            params[i]->setValue (savedValues[(size_t) i] < 0.5f ? 0.5f + r : r);
        }
    printValues ("edited", p);
    if (o.deliver)
    {
        if (! prepared)
            prepare (p, o);
        prepared = true;
        processBlocks (p, silence, o.channels, o.block);
        pump (200);
    }

    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    printValues ("atonce", p);

    if (! prepared)
        prepare (p, o);
    processBlocks (p, silence, o.channels, o.block);
    pump (200);
    printValues ("processed", p);

    // What the instance now holds as a whole, as it would save it.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    std::cout << "state\tsaved\t" << state.toBase64Encoding() << "\n";
    std::cout << "state\tprocessed\t" << again.toBase64Encoding() << "\n";
    return 0;
}

// Opens the plug-in's editor in a window of its own, as a host does, first at
// the host's scale 1 and then at `--scale`, and reports the size the host's
// editor window takes at each: the size the plug-in asked for (the VST3
// view's size and resizeView, the LV2 UI's resize request), in host pixels.
int editor (juce::AudioPluginInstance& p, const Options& o)
{
    std::unique_ptr<juce::AudioProcessorEditor> view (p.createEditorIfNeeded());
    if (view == nullptr)
        fail ("the plug-in has no editor");

    struct Window : juce::Component
    {
        void childBoundsChanged (juce::Component* c) override
        {
            if (c != nullptr)
                setSize (c->getWidth(), c->getHeight());
        }
    } window;
    window.addAndMakeVisible (*view);
    window.setSize (view->getWidth(), view->getHeight());
    window.addToDesktop (0);
    window.setVisible (true);

    // The plug-in's window appears and asks for its size over a few messages.
    auto settle = [&]
    {
        for (int i = 0; i < 20; ++i)
            pump (50);
    };
    settle();
    std::cout << "editor\t1\t" << view->getWidth() << "\t" << view->getHeight() << "\n";
    if (! juce::approximatelyEqual (o.scale, 1.0f))
    {
        view->setScaleFactor (o.scale);
        settle();
        std::cout << "editor\t" << o.scale << "\t" << view->getWidth() << "\t" << view->getHeight() << "\n";
    }
    window.removeChildComponent (view.get());
    p.editorBeingDeleted (view.get());
    view.reset();
    window.removeFromDesktop();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Hosts scan the user's plug-in folders; keep an installed copy out of the
    // way so that exactly the given bundle is tested.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("halcyra-probe-home-" + juce::String (juce::Time::currentTimeMillis()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto options = parse (argc, argv);
        const juce::String command (argv[1]);
        juce::AudioPluginFormatManager formats;
        auto plugin = load (formats, options);

        if (command == "describe") result = describe (*plugin);
        else if (command == "render") result = render (*plugin, options);
        else if (command == "roundtrip") result = roundtrip (formats, *plugin, options);
        else if (command == "restore") result = restore (*plugin, options);
        else if (command == "editor") result = editor (*plugin, options);
        else if (command == "load") result = load (*plugin, options);
        else fail ("unknown command " + command);
        std::cout.flush();
    }
    home.deleteRecursively();
    return result;
}
