// A small CLAP host written on the CLAP C API alone (no framework): it loads a
// built Halcyra.clap as a DAW does (dlopen, clap_entry, the plug-in factory)
// and reports what it sees, so that the tests can hold the CLAP against the
// in-process processor.
//
//   halcyra_clap_host describe PLUGIN               descriptor, ports, configurations, parameters, tail
//   halcyra_clap_host texts    PLUGIN NAME=TEXT...  text -> value -> text, as a host's text entry does
//   halcyra_clap_host presets  PLUGIN               the preset-discovery listing, each preset loaded
//   halcyra_clap_host render   PLUGIN --in IN.f32 --out OUT.f32 [options]
//   halcyra_clap_host cycles   PLUGIN N             create, activate, process, destroy, N times
//   halcyra_clap_host state    PLUGIN [options]     set values, load a state, save it, as a host's project does
//   halcyra_clap_host gui      PLUGIN               the editor embedded in an X11 window (needs a display)
//   halcyra_clap_host choose   PLUGIN               the editor's next-program button clicked (XTest), then
//                                                   what the host heard: preset-load's loaded() and the
//                                                   parameter events of params.flush, in order (needs a display)
//
// render options:
//   --rate HZ                 sample rate (48000)
//   --blocks N[,N...]         block sizes, used in turn (512)
//   --channels IN:OUT         the main ports' channels, 1 or 2 each (2:2), chosen before activation
//   --ports-via config|configurable   through audio-ports-config (default) or configurable-audio-ports
//   --program KEY             load the factory program with this load key after activation
//   --set NAME=VALUE          a parameter event at frame 0 of the first block
//   --event FRAME:NAME=VALUE  a parameter event at that frame of the stream
//   --state FILE              load this state before activation
//   --save-state FILE         save the state after rendering
//   --tempo BPM               give every block a transport (clap_event_transport): this tempo, 4/4, the
//                             song position from beat 0 and playing; without it no transport is given
//   --transport FRAME:WHAT    from the block that starts at FRAME: play, stop, at=BEATS (a loop or a
//                             locate: the song position there) or tempo=BPM; the position runs on
//                             with the blocks while playing
//
// state options, taken in this order:
//   --set NAME=VALUE          a value set through params.flush, as a host sets one while not processing
//   --load FILE               load this state (a refusal is printed, not fatal)
//   --save FILE               save the state into this file
//   --stream all|none|error|N how the host's stream takes the bytes of the save: all (1000 bytes a
//                             call, as the render's save), none (0 bytes every call), error (-1), or
//                             N bytes a call
// It prints the values before the load ("before") and at the end ("value").
//
// Parameters are named by their CLAP names; VALUE is the CLAP value (a
// choice's index, a float parameter's 0 to 1 value, Bypass 0 or 1). Audio
// files are raw interleaved little-endian float32 with the port's channels.
//
// Output: tab-separated lines, first field a tag.

#include <clap/clap.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Ends the whole run with status 1 and the reason on stderr, so a caller never has to handle a
// failed call. std::exit runs no destructors of local objects, so after a failure the instance is
// not destroyed and the module not deinitialised. The [[noreturn]] also lets a function such as
// paramNamed end in a call to it without returning a value.
[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "halcyra_clap_host: " << message << std::endl;
    std::exit (1);
}

// The host runs everything on one thread and only plays two roles on it. This flag says which role
// is current, and the thread-check extension answers the plug-in from it, so a call made without
// the right scope looks to the plug-in like a call from the wrong thread.
thread_local bool onAudioThread = false;

// Puts the calling thread in the audio role for as long as the object lives. The destructor sets
// the flag to false and does not restore an earlier value, so scopes must not be nested: the inner
// one would end the role for the outer one too.
struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};

//==============================================================================
// Event lists

struct InputEvents
{
    std::vector<clap_event_param_value> events;
    // The C struct handed to the plug-in carries this object's own address as its context. A
    // copied or moved InputEvents would still read the events of the old one, so it is filled and
    // used in place.
    clap_input_events list { this, size, get };

    // A parameter's new value at `frame` of the block, for every note, port,
    // channel and key.
    void add (clap_id id, void* cookie, double value, uint32_t frame = 0)
    {
        clap_event_param_value v {};
        // The time in the header counts from the start of the block, not of the stream. The size
        // lets a receiver check that it has a whole parameter event behind the header.
        v.header = { sizeof (v), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        v.param_id = id;
        // The cookie is the one the plug-in gave out in its parameter info, passed back unchanged
        // so that it can find the parameter without a search by id.
        v.cookie = cookie;
        v.note_id = -1;
        v.port_index = -1;
        v.channel = -1;
        v.key = -1;
        v.value = value;
        // Events are appended as they come and never sorted here. CLAP wants a list in ascending
        // time, so callers add them in frame order; render sorts its events for this reason.
        events.push_back (v);
    }

    // CLAP calls back with the list alone, so both callbacks find their InputEvents through its
    // ctx pointer.
    static uint32_t size (const clap_input_events* l)
    {
        return (uint32_t) static_cast<const InputEvents*> (l->ctx)->events.size();
    }
    // The returned pointer leads into the vector and holds until the next add, which may move the
    // storage. The header is the first member of the event, so the plug-in can cast it to the full
    // parameter event once it has read the type.
    static const clap_event_header* get (const clap_input_events* l, uint32_t i)
    {
        const auto& e = static_cast<const InputEvents*> (l->ctx)->events;
        // An index past the end gives null, so an empty list is valid: size says 0 and no element
        // is touched.
        return i < e.size() ? &e[i].header : nullptr;
    }
};

// Collects what the plug-in sends back during process or params.flush. The counters answer how
// much came, while the sequence keeps the order, which choose prints to show whether values lie
// between their gesture's begin and end.
struct OutputEvents
{
    int paramValues = 0, gestures = 0, others = 0;
    // Each parameter event in order: "begin ID", "value ID", "end ID".
    std::vector<std::string> sequence;
    // As with the input list, ctx is this object's address, so it must stay where it was built
    // while the plug-in holds the list.
    clap_output_events list { this, tryPush };

    static bool tryPush (const clap_output_events* l, const clap_event_header* e)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        // Type numbers have a meaning only within their event space, so the space is tested before
        // the type and before the cast. An event from another space with the same type number
        // lands in the last branch and is only counted.
        if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
        {
            ++self.paramValues;
            self.sequence.push_back ("value " + std::to_string (reinterpret_cast<const clap_event_param_value*> (e)->param_id));
        }
        else if (e->space_id == CLAP_CORE_EVENT_SPACE_ID
                 && (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END))
        {
            // Begin and end both count, so one complete gesture adds 2.
            ++self.gestures;
            self.sequence.push_back ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin " : "end ")
                                     + std::to_string (reinterpret_cast<const clap_event_param_gesture*> (e)->param_id));
        }
        else
            ++self.others;
        // Every event is accepted, also the kinds that are merely counted, so the plug-in never
        // sees a full queue and has no reason to hold events back.
        return true;
    }
};

//==============================================================================
// The host: its clap_host and the host-side extensions the plug-in may use.

struct Host
{
    // The plug-in gets the address of this member at creation and may call through it until it is
    // destroyed. A Host must therefore stay in place and outlive its plug-in, which Instance
    // ensures by holding it as a member.
    clap_host host {};
    // Null until Instance has created the plug-in; runMainThreadCallbacks tests for that, because
    // the plug-in already holds the host while create_plugin runs.
    const clap_plugin* plugin = nullptr;

    // The plug-in's side of each extension, filled in by Instance after init. Null means that the
    // plug-in does not offer it; describe reports that, and other commands fail where they cannot
    // do without it.
    const clap_plugin_params* params = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_audio_ports_config* portsConfig = nullptr;
    const clap_plugin_configurable_audio_ports* configurablePorts = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_tail* tail = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_preset_load* presetLoad = nullptr;
    const clap_plugin_timer_support* timerSupport = nullptr;
    const clap_plugin_posix_fd_support* fdSupport = nullptr;
    const clap_plugin_note_ports* notePorts = nullptr;

    // A timer the plug-in registered, with the time its next tick is due. Ticks are given only
    // while pump runs, so a timer rests in between.
    struct Timer { clap_id id; uint32_t periodMs; std::chrono::steady_clock::time_point next; };
    std::vector<Timer> timers;
    // Keyed by the descriptor, so registering one again or modifying it replaces its flags and
    // pump never polls the same one twice.
    std::map<int, clap_posix_fd_flags_t> fds;
    // Ids count up and are not used again after a timer is removed, so a late unregister for an
    // old id cannot hit a newer timer.
    clap_id nextTimerId = 1;

    bool callbackRequested = false, flushRequested = false, restartRequested = false;
    // Running totals over the life of the instance. Callers that want the effect of one action
    // take the difference before and after it, as presets does. The rescans of parameters and of
    // audio ports share one count.
    int presetsLoaded = 0, presetErrors = 0, rescans = 0, stateDirty = 0, resizeRequests = 0;
    std::vector<std::string> presetsLoadedSeen; // "KIND LOCATION KEY" of each loaded(), "-" for no location
    std::vector<std::string> logLines;

    // Fills the C struct with lambdas that capture nothing, since only those convert to plain
    // function pointers. They find their way back to this object through host_data.
    Host()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "halcyra_clap_host";
        host.vendor = "Halcyra tests";
        host.url = "";
        host.version = "1.0";
        host.get_extension = getExtension;
        // The request is noted and not carried out: no command deactivates and activates the
        // plug-in again because of it.
        host.request_restart = [] (const clap_host* h) { self (h).restartRequested = true; };
        // Nothing to do here, since the commands that process call process for each block whether
        // or not the plug-in asked for it.
        host.request_process = [] (const clap_host*) {};
        // on_main_thread must not be called from inside the request, which may come from any
        // thread, so only a flag is set and runMainThreadCallbacks acts on it later.
        host.request_callback = [] (const clap_host* h) { self (h).callbackRequested = true; };
    }

    // Relies on host_data being the Host that owns the struct, which the constructor sets before
    // the plug-in ever sees it.
    static Host& self (const clap_host* h) { return *static_cast<Host*> (h->host_data); }

    // Answers the plug-in's question for a host extension by id. The tables are function statics,
    // because the plug-in may keep the pointer for as long as it lives; they are shared by all
    // hosts, and each callback reaches its own state through self.
    static const void* getExtension (const clap_host*, const char* id)
    {
        static const clap_host_log log { [] (const clap_host* h, clap_log_severity severity, const char* msg)
                                         {
                                             self (h).logLines.push_back (std::to_string (severity) + " " + (msg ? msg : ""));
                                         } };
        // The first answer is for the main thread, the second for the audio thread. They are exact
        // opposites, so at any moment the plug-in is told that it is on one of the two and never
        // on neither.
        static const clap_host_thread_check threads { [] (const clap_host*) { return ! onAudioThread; },
                                                      [] (const clap_host*) { return onAudioThread; } };
        // The three entries are rescan, clear and request_flush. A flush request only sets a flag:
        // the parameter changes stay queued in the plug-in until a command calls flush itself.
        static const clap_host_params params { [] (const clap_host* h, clap_param_rescan_flags) { ++self (h).rescans; },
                                               [] (const clap_host*, clap_id, clap_param_clear_flags) {},
                                               [] (const clap_host* h) { self (h).flushRequested = true; } };
        static const clap_host_state state { [] (const clap_host* h) { ++self (h).stateDirty; } };
        static const clap_host_audio_ports ports { [] (const clap_host*, uint32_t) { return true; },
                                                   [] (const clap_host* h, uint32_t) { ++self (h).rescans; } };
        static const clap_host_latency latency { [] (const clap_host*) {} };
        static const clap_host_tail tail { [] (const clap_host*) {} };
        // Timer registration, which the plug-in's event loop may depend on: without pump calling
        // on_timer, work it does from a timer would not happen.
        static const clap_host_timer_support timers {
            [] (const clap_host* h, uint32_t periodMs, clap_id* timerId)
            {
                auto& s = self (h);
                *timerId = s.nextTimerId++;
                // The first tick is due at once, in the next pass of pump, and the period counts
                // only from there. A period of 0 is raised to 1 ms.
                s.timers.push_back ({ *timerId, std::max<uint32_t> (periodMs, 1), std::chrono::steady_clock::now() });
                return true;
            },
            [] (const clap_host* h, clap_id timerId)
            {
                auto& t = self (h).timers;
                // remove_if moves the kept timers forward and erase drops the rest. An unknown id
                // changes nothing and is still answered with true.
                t.erase (std::remove_if (t.begin(), t.end(), [&] (const Timer& x) { return x.id == timerId; }), t.end());
                return true;
            } };
        // Register and modify do the same thing, since the map entry is simply written. Unregister
        // reports whether the descriptor was known at all.
        static const clap_host_posix_fd_support fds {
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags) { self (h).fds[fd] = flags; return true; },
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags) { self (h).fds[fd] = flags; return true; },
            [] (const clap_host* h, int fd) { return self (h).fds.erase (fd) > 0; } };
        // A resize request is counted and granted, but the host's window keeps its size. The
        // entries are, in order, hints changed, request resize, request show, request hide and
        // closed.
        static const clap_host_gui gui { [] (const clap_host*) {},
                                         [] (const clap_host* h, uint32_t, uint32_t) { ++self (h).resizeRequests; return true; },
                                         [] (const clap_host*) { return true; },
                                         [] (const clap_host*) { return true; },
                                         [] (const clap_host*, bool) {} };
        // Errors and successes are counted apart, so that the outcome the plug-in reports can be
        // compared with what from_location returned.
        static const clap_host_preset_load presetLoad {
            [] (const clap_host* h, uint32_t, const char*, const char*, int32_t, const char*) { ++self (h).presetErrors; },
            [] (const clap_host* h, uint32_t kind, const char* location, const char* key)
            {
                ++self (h).presetsLoaded;
                // The strings are copied at once, since the pointers need not hold after the call.
                // For a preset inside the plug-in with key 3 and no location the entry reads as
                // the kind's number, then "- 3".
                self (h).presetsLoadedSeen.push_back (std::to_string (kind) + " " + (location != nullptr ? location : "-")
                                                      + " " + (key != nullptr ? key : "-"));
            } };

        // Built anew on each call, which is cheap enough here; the pointers in it lead to the
        // statics above and so stay valid after the map is gone. Preset-load is listed under its
        // final and its compatibility id, so a plug-in that asks for either gets the same
        // callbacks.
        const std::map<std::string, const void*> table {
            { CLAP_EXT_LOG, &log },
            { CLAP_EXT_THREAD_CHECK, &threads },
            { CLAP_EXT_PARAMS, &params },
            { CLAP_EXT_STATE, &state },
            { CLAP_EXT_AUDIO_PORTS, &ports },
            { CLAP_EXT_LATENCY, &latency },
            { CLAP_EXT_TAIL, &tail },
            { CLAP_EXT_TIMER_SUPPORT, &timers },
            { CLAP_EXT_POSIX_FD_SUPPORT, &fds },
            { CLAP_EXT_GUI, &gui },
            { CLAP_EXT_PRESET_LOAD, &presetLoad },
            { CLAP_EXT_PRESET_LOAD_COMPAT, &presetLoad },
        };
        const auto found = table.find (id);
        // Null for an unknown id is CLAP's way of saying that the host does not support the
        // extension.
        return found != table.end() ? found->second : nullptr;
    }

    // Runs what the plug-in asked the main thread to run.
    void runMainThreadCallbacks()
    {
        if (callbackRequested && plugin != nullptr)
        {
            // The flag is cleared before the call, so that a new request made from within
            // on_main_thread is kept for the next pass and not wiped out.
            callbackRequested = false;
            plugin->on_main_thread (plugin);
        }
    }

    // The host's idle loop for a while: timers, file descriptors, callbacks.
    void pump (int milliseconds)
    {
        // The end is fixed at the start and tested between passes only, so a slow callback can
        // make the pump run longer than asked.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            // The list is built afresh in each pass, because callbacks may register or drop
            // descriptors at any time. The wait of at most 5 ms also sets how late a timer can be
            // noticed; with no descriptors, poll is just that short sleep.
            std::vector<pollfd> polls;
            for (const auto& [fd, flags] : fds)
                polls.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)), 0 });
            ::poll (polls.data(), polls.size(), 5);
            // Goes over the local copy, so that on_fd may change the registered descriptors
            // without disturbing the loop. Error and hang-up are tested for although they were not
            // asked for, since poll reports them in any case.
            for (const auto& p : polls)
                if (p.revents != 0 && fdSupport != nullptr)
                    fdSupport->on_fd (plugin, p.fd, (p.revents & POLLIN ? CLAP_POSIX_FD_READ : 0)
                                                        | (p.revents & POLLOUT ? CLAP_POSIX_FD_WRITE : 0)
                                                        | (p.revents & (POLLERR | POLLHUP) ? CLAP_POSIX_FD_ERROR : 0));
            const auto now = std::chrono::steady_clock::now();
            // Counted by index with the size read again each time: on_timer may add a timer and
            // move the vector's storage, or remove one, and an iterator would not survive either.
            for (size_t i = 0; i < timers.size(); ++i)
                if (now >= timers[i].next)
                {
                    // Set before the call, since afterwards the index may no longer mean this
                    // timer. It counts from now and not from the time that was due, so missed
                    // ticks are not made up: a 20 ms timer due at 100 but reached at 107 comes
                    // next at 127, not at 120.
                    timers[i].next = now + std::chrono::milliseconds (timers[i].periodMs);
                    if (timerSupport != nullptr)
                        timerSupport->on_timer (plugin, timers[i].id);
                }
            runMainThreadCallbacks();
        }
    }

    // Hands the plug-in's queued parameter changes to the host, as a host
    // does between blocks or while not processing.
    int flush()
    {
        flushRequested = false;
        if (params == nullptr)
            return 0;
        InputEvents in;
        OutputEvents out;
        // The input list is empty here, so the call serves only to collect. The plug-in's pending
        // changes leave its queue with it, which is why choose flushes once before its click to
        // drop older ones.
        params->flush (plugin, &in.list, &out.list);
        return out.paramValues;
    }
};

//==============================================================================
// The loaded module

struct Module
{
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;

    // The steps depend on each other: the entry must be found before its version can be read, the
    // version must fit before its functions are called, and init must succeed before get_factory
    // may be asked. A failure at any step ends the run, so a constructed Module is complete.
    explicit Module (const std::string& path)
    {
        // RTLD_NOW resolves every symbol at once, so a missing function shows here with a message
        // and not in the middle of a block. RTLD_LOCAL keeps the plug-in's symbols from serving
        // libraries loaded later.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            fail (std::string ("dlopen: ") + dlerror());
        // clap_entry is a struct and not a function, so the address dlsym finds is the entry
        // itself and needs no call.
        entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
        if (entry == nullptr)
            fail ("no clap_entry in " + path);
        if (! clap_version_is_compatible (entry->clap_version))
            fail ("incompatible CLAP version");
        // The plug-in is told its own path here, which it may need to find files of its bundle.
        if (! entry->init (path.c_str()))
            fail ("clap_entry.init failed");
        factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        if (factory == nullptr)
            fail ("no plug-in factory");
    }

    // deinit runs the plug-in's code and must come before dlclose can unmap it. Every instance has
    // to be destroyed by then; the commands keep theirs as locals and main ends the module only
    // after the command has returned.
    ~Module()
    {
        entry->deinit();
        dlclose (handle);
    }
};

// Asks the plug-in for one of its extensions and returns null when it has none. A draft extension
// that became final has two ids; `compat` is the older one and is tried only if the first is
// unknown. T must be the struct that belongs to the id, as nothing checks the cast.
template <typename T>
const T* extension (const clap_plugin* p, const char* id, const char* compat = nullptr)
{
    auto* e = static_cast<const T*> (p->get_extension (p, id));
    if (e == nullptr && compat != nullptr)
        e = static_cast<const T*> (p->get_extension (p, compat));
    return e;
}

// One plug-in from creation to destruction, together with the host it talks to. CLAP allows its
// calls only in certain states, created, active and processing, so activate and start move up
// through them, stop and deactivate move back, and two flags remember the place.
struct Instance
{
    // A member and not a local of the constructor, because the plug-in holds its address. The
    // destructor's body destroys the plug-in while this member is still alive.
    Host host;
    const clap_plugin* plugin = nullptr;
    // Set only after the plug-in agreed to the change of state. They let stop and deactivate be
    // called at any time, also twice.
    bool active = false, processing = false;

    explicit Instance (const Module& module)
    {
        // Takes the first plug-in of the factory, whatever others it may list.
        const auto* desc = module.factory->get_plugin_descriptor (module.factory, 0);
        if (desc == nullptr)
            fail ("no descriptor");
        plugin = module.factory->create_plugin (module.factory, &host.host, desc->id);
        if (plugin == nullptr)
            fail ("create_plugin failed");
        // Set before init, since the plug-in may call its host from there on. Extensions are asked
        // for only after init, because CLAP does not allow it earlier.
        host.plugin = plugin;
        if (! plugin->init (plugin))
            fail ("init failed");
        host.params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
        host.ports = extension<clap_plugin_audio_ports> (plugin, CLAP_EXT_AUDIO_PORTS);
        host.portsConfig = extension<clap_plugin_audio_ports_config> (plugin, CLAP_EXT_AUDIO_PORTS_CONFIG);
        host.configurablePorts = extension<clap_plugin_configurable_audio_ports> (plugin, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS,
                                                                                  CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
        host.state = extension<clap_plugin_state> (plugin, CLAP_EXT_STATE);
        host.tail = extension<clap_plugin_tail> (plugin, CLAP_EXT_TAIL);
        host.latency = extension<clap_plugin_latency> (plugin, CLAP_EXT_LATENCY);
        host.gui = extension<clap_plugin_gui> (plugin, CLAP_EXT_GUI);
        host.presetLoad = extension<clap_plugin_preset_load> (plugin, CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT);
        host.timerSupport = extension<clap_plugin_timer_support> (plugin, CLAP_EXT_TIMER_SUPPORT);
        host.fdSupport = extension<clap_plugin_posix_fd_support> (plugin, CLAP_EXT_POSIX_FD_SUPPORT);
        host.notePorts = extension<clap_plugin_note_ports> (plugin, CLAP_EXT_NOTE_PORTS);
    }

    // Steps back through the states in the order CLAP needs: processing ends, then the plug-in is
    // deactivated, then destroyed. The first two do nothing when the command has already done
    // them, so an early return needs no clean-up of its own.
    ~Instance()
    {
        stop();
        deactivate();
        plugin->destroy (plugin);
    }

    // Called on the main thread with the plug-in not active. The limits promise blocks of 1 to
    // maxFrames frames, and the plug-in may size its buffers by that, so no later block may be
    // longer.
    void activate (double rate, uint32_t maxFrames)
    {
        if (! plugin->activate (plugin, rate, 1, maxFrames))
            fail ("activate failed");
        active = true;
    }

    // Needs an active plug-in. CLAP counts starting and stopping as audio-thread calls, hence the
    // scope around each of them.
    void start()
    {
        AudioThreadScope audio;
        if (! plugin->start_processing (plugin))
            fail ("start_processing failed");
        processing = true;
    }

    // Does nothing when not processing, so the destructor can call it after a command already has.
    void stop()
    {
        if (processing)
        {
            AudioThreadScope audio;
            plugin->stop_processing (plugin);
            processing = false;
        }
    }

    // The plug-in must have stopped processing before this; callers and the destructor call stop
    // first. It runs in the main-thread role and so opens no scope.
    void deactivate()
    {
        if (active)
        {
            plugin->deactivate (plugin);
            active = false;
        }
    }

    // One block on the audio thread: one stereo or mono bus each way, the
    // events given, no transport. Fails the run when the plug-in reports an error.
    void process (clap_audio_buffer& in, clap_audio_buffer& out, uint32_t frames, InputEvents& events,
                  OutputEvents& outEvents, int64_t steadyTime, const std::string& what,
                  const clap_event_transport* transport = nullptr)
    {
        clap_process block {};
        // The frames since the start of the stream, which render takes from its block's start.
        block.steady_time = steadyTime;
        block.frames_count = frames;
        // Null tells the plug-in that the host has no transport at all, which is not the same as
        // one that stands still.
        block.transport = transport;
        block.audio_inputs = &in;
        block.audio_outputs = &out;
        block.audio_inputs_count = 1;
        block.audio_outputs_count = 1;
        block.in_events = &events.list;
        block.out_events = &outEvents.list;
        // Opened just before the call and closed at the end of the function, so the caller is back
        // in the main-thread role when it runs callbacks after the block.
        AudioThreadScope audioThread;
        // Only the error status counts as a failure. The others, which say whether the plug-in
        // wants to go on or could sleep, are not used: the next block is processed either way.
        if (plugin->process (plugin, &block) == CLAP_PROCESS_ERROR)
            fail (what);
    }

    // Reads all parameters afresh from the plug-in. One without the params extension gives an
    // empty list, while a parameter that is counted but cannot be described ends the run.
    std::vector<clap_param_info> paramInfos() const
    {
        std::vector<clap_param_info> infos;
        if (host.params == nullptr)
            return infos;
        for (uint32_t i = 0; i < host.params->count (plugin); ++i)
        {
            clap_param_info info {};
            if (! host.params->get_info (plugin, i, &info))
                fail ("params.get_info failed for " + std::to_string (i));
            infos.push_back (info);
        }
        return infos;
    }

    // Compares the whole name, case included, and takes the first match. An unknown name ends the
    // run, so a mistyped option cannot pass for a setting without effect.
    clap_param_info paramNamed (const std::string& name) const
    {
        for (const auto& info : paramInfos())
            if (name == info.name)
                return info;
        fail ("no parameter named " + name);
    }

    std::string text (clap_id id, double value) const
    {
        char buffer[256] {};
        if (! host.params->value_to_text (plugin, id, value, buffer, sizeof (buffer)))
            return "<none>";
        return buffer;
    }

    double value (clap_id id) const
    {
        // Starts as NaN, so a plug-in that returns true without writing a value shows up as nan in
        // the output and not as a believable 0.
        double v = std::nan ("");
        if (! host.params->get_value (plugin, id, &v))
            fail ("params.get_value failed");
        return v;
    }

    // Chooses the main ports' channels (before activation).
    void choosePorts (uint32_t in, uint32_t out, bool viaConfigurable)
    {
        if (viaConfigurable)
        {
            if (host.configurablePorts == nullptr)
                fail ("no configurable-audio-ports");
            // Both directions go into one request, because the plug-in has to judge the pairing
            // and not each side alone. Any count other than 1 is named stereo here.
            const clap_audio_port_configuration_request requests[] = {
                { true, 0, in, in == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO, nullptr },
                { false, 0, out, out == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO, nullptr },
            };
            // Asked before applying, so that a layout the plug-in does not offer gives another
            // message than one it offers and then fails to take.
            if (! host.configurablePorts->can_apply_configuration (plugin, requests, 2))
                fail ("configurable-audio-ports: cannot apply " + std::to_string (in) + ":" + std::to_string (out));
            if (! host.configurablePorts->apply_configuration (plugin, requests, 2))
                fail ("configurable-audio-ports: apply failed");
            return;
        }
        if (host.portsConfig == nullptr)
            fail ("no audio-ports-config");
        // Looks for the configuration by its channel counts, since the ids are the plug-in's own.
        // For 1:2 it takes the first one with one main input and two main output channels, and
        // with no match the run fails below.
        for (uint32_t i = 0; i < host.portsConfig->count (plugin); ++i)
        {
            clap_audio_ports_config c {};
            if (host.portsConfig->get (plugin, i, &c) && c.main_input_channel_count == in
                && c.main_output_channel_count == out)
            {
                if (! host.portsConfig->select (plugin, c.id))
                    fail ("audio-ports-config: select failed");
                return;
            }
        }
        fail ("audio-ports-config offers no " + std::to_string (in) + ":" + std::to_string (out));
    }

    // A save into a stream that takes at most `perCall` bytes a call (short
    // writes, as a host may accept them), or returns `perCall` itself when it
    // is 0 or negative. The plug-in must give up on a stream that takes
    // nothing; one that keeps asking is stopped after a million calls.
    struct Saved
    {
        // The plug-in's own answer, the bytes the stream took and how often it was called. With a
        // refusing stream the data stays empty and `calls` shows how soon the plug-in gave up.
        bool ok = false;
        std::vector<char> data;
        uint64_t calls = 0;
    };

    Saved trySaveState (int64_t perCall) const
    {
        // Lives on this stack frame, with its address in the stream's ctx. That is enough because
        // the plug-in may use the stream only until save returns.
        struct Sink { std::vector<char> data; int64_t perCall; uint64_t calls = 0; } sink { {}, perCall };
        clap_ostream stream { &sink, [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
                              {
                                  auto& to = *static_cast<Sink*> (s->ctx);
                                  // Every call counts here, also one that took bytes. At 1 byte a
                                  // call a state of more than a million bytes would therefore stop
                                  // the run as well.
                                  if (++to.calls > 1000000)
                                      fail ("state.save keeps writing to a stream that takes nothing");
                                  // 0 and negative values go back as they are, before the
                                  // conversion to unsigned below, where -1 would become a huge
                                  // limit.
                                  if (to.perCall <= 0)
                                      return to.perCall;
                                  // The return value tells the plug-in how much was taken, and it
                                  // has to offer the rest again. With 1000 bytes a call, a state
                                  // of 2500 offered in one piece goes through in three calls of
                                  // 1000, 1000 and 500.
                                  const auto n = std::min<uint64_t> (size, (uint64_t) to.perCall);
                                  to.data.insert (to.data.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + n);
                                  return (int64_t) n;
                              } };
        if (host.state == nullptr)
            fail ("no state extension");
        Saved saved;
        saved.ok = host.state->save (plugin, &stream);
        // Moved out only after save has returned, since the stream writes into the sink until
        // then.
        saved.data = std::move (sink.data);
        saved.calls = sink.calls;
        return saved;
    }

    // For callers that cannot go on without the state: a refused save ends the run, where
    // trySaveState would hand the refusal back.
    std::vector<char> saveState() const
    {
        auto saved = trySaveState (1000);
        if (! saved.ok)
            fail ("state.save failed");
        return saved.data;
    }

    // The strict form, for render: rendering with a state that was not taken would give audio that
    // means nothing.
    void loadState (const std::vector<char>& data)
    {
        if (! tryLoadState (data))
            fail ("state.load failed");
    }

    // Returns the plug-in's answer instead of failing, so that the state command can show how a
    // bad file is refused. The data must outlive the call, as the source only refers to it.
    bool tryLoadState (const std::vector<char>& data)
    {
        struct Source { const std::vector<char>& data; size_t at = 0; } source { data };
        clap_istream stream { &source, [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
                              {
                                  auto& src = *static_cast<Source*> (s->ctx);
                                  // Short reads, as a host's file stream may give them.
                                  const auto n = std::min<uint64_t> ({ size, 777, src.data.size() - src.at });
                                  // The count is also limited by what is left, so 2000 bytes come
                                  // as 777, 777 and 446. After that it is 0, which is how a CLAP
                                  // stream says that it has ended.
                                  std::memcpy (buffer, src.data.data() + src.at, n);
                                  src.at += n;
                                  return (int64_t) n;
                              } };
        if (host.state == nullptr)
            fail ("no state extension");
        return host.state->load (plugin, &stream);
    }

    // Values set as a host sets them while not processing: parameter events
    // handed over with params.flush.
    void setValues (const std::vector<std::pair<std::string, double>>& values)
    {
        InputEvents in;
        for (const auto& [name, value] : values)
        {
            const auto info = paramNamed (name);
            // All values go in at frame 0 and in the order given, so of two values for one
            // parameter the later one comes last.
            in.add (info.id, info.cookie, value);
        }
        OutputEvents out;
        // What the plug-in sends back in this flush is dropped; callers read the resulting values
        // from it afterwards.
        host.params->flush (plugin, &in.list, &out.list);
    }
};

// Takes the bytes unchanged, and an empty file gives an empty vector. A file that cannot be opened
// ends the run, so an empty result never stands for a missing one.
std::vector<char> readFile (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    if (! f)
        fail ("cannot read " + path);
    return { std::istreambuf_iterator<char> (f), {} };
}

// Replaces an existing file, so nothing of an earlier and longer result can remain behind the new
// data.
void writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream f (path, std::ios::binary | std::ios::trunc);
    f.write (static_cast<const char*> (data), (std::streamsize) size);
    if (! f)
        fail ("cannot write " + path);
}

// Every double printed so that it reads back exactly.
std::string number (double v)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.17g", v);
    return text;
}

//==============================================================================

int describe (const Module& module)
{
    // The entry, factory and descriptor are printed first because they can be read without an
    // instance, as a host does when it scans.
    std::cout << "entry\tclap_version\t" << module.entry->clap_version.major << "." << module.entry->clap_version.minor
              << "." << module.entry->clap_version.revision << "\n";
    std::cout << "factory\tcount\t" << module.factory->get_plugin_count (module.factory) << "\n";
    std::cout << "factory\tpreset-discovery\t"
              << (module.entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID) != nullptr ? 1 : 0) << "\n";
    const auto* d = module.factory->get_plugin_descriptor (module.factory, 0);
    auto field = [] (const char* name, const char* value) { std::cout << "descriptor\t" << name << "\t" << (value ? value : "<null>") << "\n"; };
    field ("id", d->id);
    field ("name", d->name);
    field ("vendor", d->vendor);
    field ("url", d->url);
    field ("manual_url", d->manual_url);
    field ("support_url", d->support_url);
    field ("version", d->version);
    field ("description", d->description);
    // The features are an array of strings that ends with a null pointer; the list itself may be
    // null as well.
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        std::cout << "feature\t" << *f << "\n";

    Instance instance (module);
    auto& h = instance.host;
    const std::pair<const char*, const void*> extensions[] = {
        { "params", h.params }, { "audio-ports", h.ports }, { "audio-ports-config", h.portsConfig },
        { "configurable-audio-ports", h.configurablePorts }, { "state", h.state }, { "tail", h.tail },
        { "latency", h.latency }, { "gui", h.gui }, { "preset-load", h.presetLoad }, { "note-ports", h.notePorts },
    };
    for (const auto& [name, e] : extensions)
        std::cout << "extension\t" << name << "\t" << (e != nullptr ? 1 : 0) << "\n";

    // Prints the ports as they are at the moment of the call. It runs once for the layout the
    // plug-in starts with and again after each selection, with the configuration's id in the tag
    // so that the lines can be told apart.
    auto printPorts = [&] (const char* tag)
    {
        for (bool input : { true, false })
            for (uint32_t i = 0; h.ports != nullptr && i < h.ports->count (instance.plugin, input); ++i)
            {
                clap_audio_port_info info {};
                h.ports->get (instance.plugin, i, input, &info);
                std::cout << tag << "\t" << (input ? "in" : "out") << "\t" << i << "\t" << info.id << "\t" << info.name
                          << "\t" << info.channel_count << "\t" << (info.port_type ? info.port_type : "<null>") << "\t"
                          << info.flags << "\t" << info.in_place_pair << "\n";
            }
    };
    printPorts ("port");
    if (h.notePorts != nullptr)
        std::cout << "noteports\t" << h.notePorts->count (instance.plugin, true) << "\t"
                  << h.notePorts->count (instance.plugin, false) << "\n";

    for (uint32_t i = 0; h.portsConfig != nullptr && i < h.portsConfig->count (instance.plugin); ++i)
    {
        clap_audio_ports_config c {};
        h.portsConfig->get (instance.plugin, i, &c);
        std::cout << "config\t" << i << "\t" << c.id << "\t" << c.name << "\t" << c.input_port_count << "\t"
                  << c.output_port_count << "\t" << c.main_input_channel_count << "\t"
                  << (c.main_input_port_type ? c.main_input_port_type : "<null>") << "\t" << c.main_output_channel_count
                  << "\t" << (c.main_output_port_type ? c.main_output_port_type : "<null>") << "\n";
    }
    // What each layout's ports then say, and which requests the plug-in refuses.
    for (uint32_t i = 0; h.portsConfig != nullptr && i < h.portsConfig->count (instance.plugin); ++i)
    {
        clap_audio_ports_config c {};
        h.portsConfig->get (instance.plugin, i, &c);
        // Selects each configuration in turn on an inactive instance, since ports may change only
        // then. What the ports say afterwards is printed even if the selection was refused.
        std::cout << "select\t" << c.id << "\t" << (h.portsConfig->select (instance.plugin, c.id) ? 1 : 0) << "\n";
        printPorts (("port@" + std::to_string (c.id)).c_str());
    }
    if (h.configurablePorts != nullptr)
    {
        const std::pair<uint32_t, uint32_t> pairings[] = { { 2, 2 }, { 1, 1 }, { 1, 2 }, { 2, 1 }, { 3, 3 } };
        for (auto [in, out] : pairings)
        {
            // The port types are left null, so that only the channel counts decide. The plug-in is
            // merely asked and nothing is applied, which leaves the ports as the last selection
            // set them.
            const clap_audio_port_configuration_request requests[] = { { true, 0, in, nullptr, nullptr },
                                                                        { false, 0, out, nullptr, nullptr } };
            std::cout << "configurable\t" << in << ":" << out << "\t"
                      << (h.configurablePorts->can_apply_configuration (instance.plugin, requests, 2) ? 1 : 0) << "\n";
        }
    }
    // The loop above leaves the last listed configuration selected. This one is chosen by its id,
    // so that the parameters and tails below do not depend on the order of the list.
    if (h.portsConfig != nullptr)
        h.portsConfig->select (instance.plugin, 22);

    const auto infos = instance.paramInfos();
    std::cout << "params\t" << infos.size() << "\n";
    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& p = infos[i];
        // The current value is read separately from the default, so the two columns show whether a
        // new instance really starts at its defaults.
        std::cout << "param\t" << i << "\t" << p.id << "\t" << p.name << "\t" << p.module << "\t" << number (p.min_value)
                  << "\t" << number (p.max_value) << "\t" << number (p.default_value) << "\t" << p.flags << "\t"
                  << number (instance.value (p.id)) << "\n";
        // Texts: every step of a stepped parameter, eleven points of any other.
        std::vector<double> points;
        // A stepped parameter has whole-number values, so counting by 1 reaches them all, both
        // ends included: a range of 0 to 3 gives four texts. Others are sampled at tenths of their
        // range, so 0 to 1 gives 0, 0.1 and so on to 1.
        if (p.flags & CLAP_PARAM_IS_STEPPED)
            for (double v = p.min_value; v <= p.max_value; v += 1.0)
                points.push_back (v);
        else
            for (int k = 0; k <= 10; ++k)
                points.push_back (p.min_value + (p.max_value - p.min_value) * k / 10.0);
        for (double v : points)
            std::cout << "text\t" << p.name << "\t" << number (v) << "\t" << instance.text (p.id, v) << "\n";
    }

    std::cout << "latency\t" << (h.latency ? h.latency->get (instance.plugin) : 0) << "\n";
    // The tail is a number of frames, so one length in time gives another figure at each rate. It
    // is asked for while active, because only then has the plug-in been told the rate;
    // deactivating in between is what allows the next activation.
    for (double rate : { 44100.0, 48000.0 })
    {
        instance.activate (rate, 512);
        std::cout << "tail\t" << number (rate) << "\t" << (h.tail ? h.tail->get (instance.plugin) : 0) << "\n";
        std::cout << "latency@" << number (rate) << "\t" << (h.latency ? h.latency->get (instance.plugin) : 0) << "\n";
        instance.deactivate();
    }
    if (h.gui != nullptr)
    {
        std::cout << "gui\tx11\t" << (h.gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false) ? 1 : 0) << "\n";
        std::cout << "gui\tx11-floating\t" << (h.gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, true) ? 1 : 0) << "\n";
    }
    return 0;
}

int texts (const Module& module, int argc, char** argv)
{
    Instance instance (module);
    // The first two arguments are the command and the plug-in's path, so the texts start at 3.
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        // Split at the first equals sign, so the typed text may hold further ones, but a parameter
        // name may not.
        const auto eq = arg.find ('=');
        if (eq == std::string::npos)
            fail ("expected NAME=TEXT: " + arg);
        const auto info = instance.paramNamed (arg.substr (0, eq));
        const auto typed = arg.substr (eq + 1);
        double v = std::nan ("");
        const bool ok = instance.host.params->text_to_value (instance.plugin, info.id, typed.c_str(), &v);
        // A refused text is a result and not a failure: the line then has 0, whatever the plug-in
        // left in the value (nan if nothing) and an empty last field.
        std::cout << "parsed\t" << info.name << "\t" << typed << "\t" << (ok ? 1 : 0) << "\t" << number (v) << "\t"
                  << (ok ? instance.text (info.id, v) : "") << "\n";
    }
    return 0;
}

int presets (const Module& module)
{
    auto* factory = static_cast<const clap_preset_discovery_factory*> (module.entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    if (factory == nullptr)
        fail ("no preset-discovery factory");

    // Takes what the provider declares while it starts. The callbacks get only the indexer, so
    // this is reached through its indexer_data.
    struct Indexer
    {
        std::vector<clap_preset_discovery_location> locations;
        std::vector<std::string> locationNames;
    } indexerData;
    clap_preset_discovery_indexer indexer {};
    indexer.clap_version = CLAP_VERSION;
    indexer.name = "halcyra_clap_host";
    indexer.indexer_data = &indexerData;
    indexer.declare_filetype = [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) { return true; };
    indexer.declare_location = [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l)
    {
        auto& data = *static_cast<Indexer*> (i->indexer_data);
        data.locations.push_back (*l);
        // The name is copied into a string of its own, so it can be printed after the provider's
        // call has returned.
        data.locationNames.emplace_back (l->name ? l->name : "");
        return true;
    };
    indexer.declare_soundpack = [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; };
    indexer.get_extension = [] (const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };

    std::cout << "providers\t" << factory->count (factory) << "\n";
    const auto* desc = factory->get_descriptor (factory, 0);
    std::cout << "provider\t" << desc->id << "\t" << desc->name << "\t" << (desc->vendor ? desc->vendor : "") << "\n";
    const auto* provider = factory->create (factory, &indexer, desc->id);
    // The provider declares its locations from within init, so the list printed below is complete
    // only after this call.
    if (provider == nullptr || ! provider->init (provider))
        fail ("preset provider failed to start");
    for (size_t i = 0; i < indexerData.locations.size(); ++i)
        std::cout << "location\t" << indexerData.locationNames[i] << "\t" << indexerData.locations[i].kind << "\t"
                  << indexerData.locations[i].flags << "\t" << (indexerData.locations[i].location ? indexerData.locations[i].location : "<null>") << "\n";

    // Gathers the presets as the provider describes them. Each begins with begin_preset, which
    // appends an entry, and the callbacks after it write into the last entry; they rely on that
    // order, as back() of an empty vector is not allowed.
    struct Receiver
    {
        struct Preset { std::string name, key, description, creators, features, pluginIds; uint32_t flags = 0; };
        std::vector<Preset> presets;
    } received;
    clap_preset_discovery_metadata_receiver receiver {};
    receiver.receiver_data = &received;
    receiver.on_error = [] (const clap_preset_discovery_metadata_receiver*, int32_t, const char* m) { std::cout << "error\t" << (m ? m : "") << "\n"; };
    receiver.begin_preset = [] (const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key)
    {
        // Only name and key are given; the other strings start empty and the flags at 0, so a
        // field the provider never sets prints as empty.
        static_cast<Receiver*> (r->receiver_data)->presets.push_back ({ name ? name : "<null>", key ? key : "<null>" });
        return true;
    };
    receiver.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id)
    {
        auto& p = static_cast<Receiver*> (r->receiver_data)->presets.back();
        // Several ids are joined with commas, each as its ABI and id with a colon between, so that
        // they stay in one tab-separated field.
        p.pluginIds += std::string (p.pluginIds.empty() ? "" : ",") + id->abi + ":" + id->id;
    };
    receiver.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver*, const char*) {};
    receiver.set_flags = [] (const clap_preset_discovery_metadata_receiver* r, uint32_t flags)
    { static_cast<Receiver*> (r->receiver_data)->presets.back().flags = flags; };
    receiver.add_creator = [] (const clap_preset_discovery_metadata_receiver* r, const char* c)
    { static_cast<Receiver*> (r->receiver_data)->presets.back().creators += c; };
    receiver.set_description = [] (const clap_preset_discovery_metadata_receiver* r, const char* d)
    { static_cast<Receiver*> (r->receiver_data)->presets.back().description = d; };
    receiver.set_timestamps = [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
    receiver.add_feature = [] (const clap_preset_discovery_metadata_receiver* r, const char* f)
    {
        auto& p = static_cast<Receiver*> (r->receiver_data)->presets.back();
        p.features += std::string (p.features.empty() ? "" : ",") + f;
    };
    receiver.add_extra_info = [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};

    // The presets are part of the plug-in and not files, so the location is of the plug-in kind
    // and its path is null. The receiver has been filled by the time this returns.
    const bool listed = provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver);
    std::cout << "metadata\t" << (listed ? 1 : 0) << "\n";
    for (const auto& p : received.presets)
        std::cout << "preset\t" << p.key << "\t" << p.name << "\t" << p.flags << "\t" << p.pluginIds << "\t" << p.creators
                  << "\t" << p.features << "\t" << p.description << "\n";
    provider->destroy (provider);

    // Each listed preset loaded into an active instance, as a host's browser
    // does: the plug-in reports the load and hands its new values over.
    Instance instance (module);
    if (instance.host.presetLoad == nullptr)
        fail ("no preset-load");
    instance.activate (48000.0, 512);
    const auto infos = instance.paramInfos();
    std::vector<std::string> keys;
    for (const auto& p : received.presets)
        keys.push_back (p.key);
    // Further keys are tried after those from the listing. A load that is refused does not end the
    // run: its line shows what was returned and reported, and the parameter values it left.
    keys.insert (keys.end(), { "10", "-1", "x", "", "003" });
    for (const auto& key : keys)
    {
        // The counters run on over all loads, so what one load reported is the difference from
        // here: a single loaded() call prints as 1.
        const int loadedBefore = instance.host.presetsLoaded, errorsBefore = instance.host.presetErrors;
        const bool ok = instance.host.presetLoad->from_location (instance.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key.c_str());
        // Flushed after each load, so that the changes counted belong to this key and none are
        // left over for the next.
        const int changes = instance.host.flush();
        std::cout << "load\t" << key << "\t" << (ok ? 1 : 0) << "\t" << instance.host.presetsLoaded - loadedBefore << "\t"
                  << instance.host.presetErrors - errorsBefore << "\t" << changes;
        for (const auto& info : infos)
            std::cout << "\t" << info.name << "=" << number (instance.value (info.id));
        std::cout << "\n";
    }
    // A file location is not where the programs are.
    std::cout << "load-file\t"
              << (instance.host.presetLoad->from_location (instance.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.preset", "0") ? 1 : 0)
              << "\n";
    return 0;
}

struct RenderOptions
{
    std::string in, out, state, saveState, program;
    double rate = 48000.0;
    std::vector<uint32_t> blocks { 512 };
    uint32_t inChannels = 2, outChannels = 2;
    bool viaConfigurable = false;
    // Holds the parameter's name as typed, since the options are read before there is an instance
    // to ask. render turns it into an id and a cookie.
    struct Event { uint64_t frame; std::string name; double value; };
    std::vector<Event> events;
    double tempo = 0.0; // no transport
    struct TransportChange { uint64_t frame; std::string what; double value; };
    std::vector<TransportChange> transport;
};

// Reads the options without touching the plug-in, so a wrong command line fails before an instance
// is made. The module is already loaded by then.
RenderOptions parseRender (int argc, char** argv)
{
    RenderOptions o;
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        // Moves the loop's own index on, so the value is used up here and not read as the next
        // option. A flag at the very end of the line fails instead of reading past the arguments.
        auto next = [&] { if (++i >= argc) fail ("missing value after " + arg); return std::string (argv[i]); };
        auto event = [&] (uint64_t frame, const std::string& text)
        {
            const auto eq = text.find ('=');
            if (eq == std::string::npos)
                fail ("expected NAME=VALUE: " + text);
            o.events.push_back ({ frame, text.substr (0, eq), std::stod (text.substr (eq + 1)) });
        };
        if (arg == "--in") o.in = next();
        else if (arg == "--out") o.out = next();
        else if (arg == "--rate") o.rate = std::stod (next());
        else if (arg == "--blocks")
        {
            // The default is removed first, or 512 would stay as the first size in the turn.
            o.blocks.clear();
            std::stringstream list (next());
            for (std::string item; std::getline (list, item, ',');)
                o.blocks.push_back ((uint32_t) std::stoul (item));
            // A block of 0 frames would never move the stream on, and render's loop would not end
            // if that were the only size.
            if (o.blocks.empty() || std::count (o.blocks.begin(), o.blocks.end(), 0u) > 0)
                fail ("--blocks needs sizes of at least 1");
        }
        else if (arg == "--channels")
        {
            const auto v = next();
            if (std::sscanf (v.c_str(), "%u:%u", &o.inChannels, &o.outChannels) != 2)
                fail ("--channels IN:OUT");
        }
        else if (arg == "--ports-via") o.viaConfigurable = next() == "configurable";
        else if (arg == "--program") o.program = next();
        else if (arg == "--set") event (0, next());
        else if (arg == "--event")
        {
            const auto v = next();
            const auto colon = v.find (':');
            if (colon == std::string::npos)
                fail ("expected FRAME:NAME=VALUE: " + v);
            // Only the first colon splits, so for 300:Depth=0.5 the frame is 300 and the rest goes
            // the same way as the text of --set.
            event (std::stoull (v.substr (0, colon)), v.substr (colon + 1));
        }
        else if (arg == "--state") o.state = next();
        else if (arg == "--save-state") o.saveState = next();
        else if (arg == "--tempo") o.tempo = std::stod (next());
        else if (arg == "--transport")
        {
            const auto v = next();
            const auto colon = v.find (':');
            if (colon == std::string::npos)
                fail ("expected FRAME:WHAT: " + v);
            auto what = v.substr (colon + 1);
            double value = 0.0;
            // For 20000:tempo=90 this leaves "tempo" and 90. Words without a value, such as play,
            // keep 0, which is not read for them.
            if (const auto eq = what.find ('='); eq != std::string::npos)
            {
                value = std::stod (what.substr (eq + 1));
                what = what.substr (0, eq);
            }
            // Checked here because render tests for three of the words and takes whatever is left
            // as a tempo.
            if (what != "play" && what != "stop" && what != "at" && what != "tempo")
                fail ("--transport FRAME:play|stop|at=BEATS|tempo=BPM");
            o.transport.push_back ({ std::stoull (v.substr (0, colon)), what, value });
        }
        else fail ("unknown option " + arg);
    }
    // Must be stable: events at the same frame keep their order on the command line, so a later
    // --set for the same parameter is still delivered last.
    std::stable_sort (o.events.begin(), o.events.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    return o;
}

void printValues (Instance& instance, const char* tag = "value")
{
    for (const auto& info : instance.paramInfos())
    {
        const double v = instance.value (info.id);
        std::cout << tag << "\t" << info.name << "\t" << number (v) << "\t" << instance.text (info.id, v) << "\n";
    }
}

int render (const Module& module, int argc, char** argv)
{
    const auto o = parseRender (argc, argv);
    Instance instance (module);
    auto& h = instance.host;

    // For plain 2:2 the plug-in is left in the layout it starts with, so the usual render also
    // tests that default. Naming the configurable way makes the request even for 2:2.
    if (o.inChannels != 2 || o.outChannels != 2 || o.viaConfigurable)
        instance.choosePorts (o.inChannels, o.outChannels, o.viaConfigurable);
    // Reads the ports back instead of trusting the selection. The buffers below are built from the
    // chosen channel counts, so a port that disagrees would have the plug-in reach for channels
    // that are not there.
    for (bool input : { true, false })
    {
        clap_audio_port_info info {};
        if (h.ports->count (instance.plugin, input) != 1 || ! h.ports->get (instance.plugin, 0, input, &info))
            fail ("expected one main port each way");
        if (info.channel_count != (input ? o.inChannels : o.outChannels))
            fail ("the plug-in's port does not have the chosen channels");
    }
    if (! o.state.empty())
        instance.loadState (readFile (o.state));

    // The largest size in the turn is both the limit promised at activation and the length of
    // every channel buffer; the cuts made below only shorten blocks.
    const auto maxBlock = *std::max_element (o.blocks.begin(), o.blocks.end());
    instance.activate (o.rate, maxBlock);
    // Comes after the state and the activation, so a program replaces the values from a state
    // file. The events given with --set are sent later still, in the first block, and so apply on
    // top of both.
    if (! o.program.empty())
    {
        if (h.presetLoad == nullptr
            || ! h.presetLoad->from_location (instance.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, o.program.c_str()))
            fail ("cannot load program " + o.program);
        std::cout << "programchanges\t" << instance.host.flush() << "\n";
    }

    std::vector<float> audio;
    if (! o.in.empty())
    {
        const auto bytes = readFile (o.in);
        // Whole floats only: bytes left over at the end of the file are ignored. The copy avoids
        // reading floats through a char buffer that may not be aligned for them.
        audio.resize (bytes.size() / sizeof (float));
        std::memcpy (audio.data(), bytes.data(), audio.size() * sizeof (float));
    }
    // Samples that do not fill a whole frame are dropped. No input means 0 frames, so the loop
    // runs no block and only the values, the output and the state follow.
    const uint64_t frames = audio.size() / o.inChannels;
    std::vector<float> output (frames * o.outChannels, 0.0f);

    struct Resolved { uint64_t frame; clap_id id; void* cookie; double value; };
    std::vector<Resolved> events;
    for (const auto& e : o.events)
    {
        // Resolved once before processing starts, since the search asks the plug-in for its whole
        // parameter list and an unknown name should fail before any audio is made.
        const auto info = instance.paramNamed (e.name);
        events.push_back ({ e.frame, info.id, info.cookie, e.value });
    }

    std::vector<std::vector<float>> inBuffers (o.inChannels, std::vector<float> (maxBlock)),
                                    outBuffers (o.outChannels, std::vector<float> (maxBlock));
    // CLAP takes one pointer for each channel. These stay valid throughout, because the buffers
    // are never resized after this.
    std::vector<float*> inPointers, outPointers;
    for (auto& b : inBuffers) inPointers.push_back (b.data());
    for (auto& b : outBuffers) outPointers.push_back (b.data());

    // The host's transport: the song position in beats at the block's
    // start, as CLAP's fixed point carries it.
    auto transportChanges = o.transport;
    // Stable, so that changes at one frame apply in the order given, such as a locate followed by
    // play.
    std::stable_sort (transportChanges.begin(), transportChanges.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    size_t nextChange = 0;
    double beats = 0.0, tempo = o.tempo;
    bool playing = true;

    instance.start();
    size_t nextEvent = 0, blockIndex = 0;
    int pluginParamEvents = 0;
    for (uint64_t start = 0; start < frames; ++blockIndex)
    {
        // The sizes are used in turn and the last block is cut to what is left: sizes 256 and 64
        // over 600 frames give 256, 64, 256 and 24.
        auto n = (uint32_t) std::min<uint64_t> (o.blocks[blockIndex % o.blocks.size()], frames - start);
        // Takes every change that is due at or before this block's start. Any that remains lies
        // later, so the cut below always leaves at least one frame. With blocks of 512 and a
        // change at 20000, the block from 19968 has 32 frames and the next starts at 20000 with
        // the change in force.
        for (; nextChange < transportChanges.size() && transportChanges[nextChange].frame <= start; ++nextChange)
        {
            const auto& c = transportChanges[nextChange];
            if (c.what == "play") playing = true;
            else if (c.what == "stop") playing = false;
            else if (c.what == "at") beats = c.value;
            else tempo = c.value;
        }
        // A block ends where the transport changes.
        if (nextChange < transportChanges.size())
            n = (uint32_t) std::min<uint64_t> (n, transportChanges[nextChange].frame - start);
        clap_event_transport transport {};
        transport.header = { sizeof (clap_event_transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        // The flags say which fields are valid. Position and tempo are given while stopped too;
        // only the playing flag then tells the plug-in that the position does not move.
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE
                          | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
        // CLAP carries beats as whole numbers scaled by a fixed factor, so 0.5 beats becomes half
        // of it. The running position stays a double and is rounded only here, so rounding does
        // not add up over the blocks.
        transport.song_pos_beats = (clap_beattime) std::llround (beats * (double) CLAP_BEATTIME_FACTOR);
        transport.tempo = tempo;
        transport.tsig_num = 4;
        transport.tsig_denom = 4;
        // The start of the 4/4 bar that holds the position: at beat 7.25 the bar starts at beat 4
        // and has number 1, counted from 0.
        transport.bar_start = (clap_beattime) std::llround (std::floor (beats / 4.0) * 4.0 * (double) CLAP_BEATTIME_FACTOR);
        transport.bar_number = (int32_t) std::floor (beats / 4.0);
        // The file has the channels of a frame side by side, and CLAP wants each channel on its
        // own. With two channels, frame 10 of the stream is read from samples 20 and 21.
        for (uint32_t c = 0; c < o.inChannels; ++c)
            for (uint32_t i = 0; i < n; ++i)
                inBuffers[c][i] = audio[(start + i) * o.inChannels + c];
        // Cleared so that frames the plug-in leaves unwritten come out as silence and not as the
        // sound of an earlier block.
        for (auto& b : outBuffers)
            std::fill (b.begin(), b.end(), 0.0f);

        InputEvents in;
        // Sends the events that fall inside this block, with their time counted from its start:
        // frame 700 in a block from 512 goes out at 188. The index only moves forward, which needs
        // the sorted list, and events past the end of the input are never sent.
        while (nextEvent < events.size() && events[nextEvent].frame < start + n)
        {
            const auto& e = events[nextEvent++];
            in.add (e.id, e.cookie, e.value, (uint32_t) (e.frame > start ? e.frame - start : 0));
        }
        OutputEvents out;

        // Only the 32-bit pointers are set and the 64-bit ones are null, so the plug-in has to
        // process in single precision.
        clap_audio_buffer inBuffer { inPointers.data(), nullptr, o.inChannels, 0, 0 };
        clap_audio_buffer outBuffer { outPointers.data(), nullptr, o.outChannels, 0, 0 };
        instance.process (inBuffer, outBuffer, n, in, out, (int64_t) start, "process returned an error",
                          o.tempo > 0.0 ? &transport : nullptr);
        // Moved on after the block, since the transport describes its start. Frames are turned
        // into beats at the current tempo: at 120 BPM and 48000 Hz, 24000 frames are one beat.
        // This is exact because no tempo change falls inside a block.
        if (playing)
            beats += n * tempo / (60.0 * o.rate);
        pluginParamEvents += out.paramValues;
        // Run between blocks, outside the audio scope, because on_main_thread belongs to the main
        // thread.
        h.runMainThreadCallbacks();

        for (uint32_t c = 0; c < o.outChannels; ++c)
            for (uint32_t i = 0; i < n; ++i)
                output[(start + i) * o.outChannels + c] = outBuffers[c][i];
        start += n;
    }
    // Processing ends before the state is saved and the values are read, so they are what the last
    // block left.
    instance.stop();
    std::cout << "blocks\t" << blockIndex << "\n";
    std::cout << "pluginevents\t" << pluginParamEvents << "\n";

    if (! o.out.empty())
        writeFile (o.out, output.data(), output.size() * sizeof (float));
    if (! o.saveState.empty())
    {
        const auto state = instance.saveState();
        writeFile (o.saveState, state.data(), state.size());
        std::cout << "statebytes\t" << state.size() << "\n";
    }
    printValues (instance);
    return 0;
}

int state (const Module& module, int argc, char** argv)
{
    std::vector<std::pair<std::string, double>> sets;
    std::string load, save;
    int64_t perCall = 1000;
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        auto next = [&] { if (++i >= argc) fail ("missing value after " + arg); return std::string (argv[i]); };
        if (arg == "--set")
        {
            const auto v = next();
            const auto eq = v.find ('=');
            if (eq == std::string::npos)
                fail ("expected NAME=VALUE: " + v);
            sets.emplace_back (v.substr (0, eq), std::stod (v.substr (eq + 1)));
        }
        else if (arg == "--load") load = next();
        else if (arg == "--save") save = next();
        else if (arg == "--stream")
        {
            const auto v = next();
            // The three words map to values trySaveState understands: 1000 bytes a call, 0 for a
            // stream that takes nothing and -1 for an error.
            perCall = v == "all" ? 1000 : v == "none" ? 0 : v == "error" ? -1 : std::stoll (v);
            // A typed number must be positive, so the refusing streams can be had only by name.
            // Text that is no number at all makes stoll throw.
            if (v != "none" && v != "error" && perCall <= 0)
                fail ("--stream all|none|error|N with N at least 1");
        }
        else fail ("unknown option " + arg);
    }

    // Never activated in this command, which is the state in which a host may set values through
    // params.flush and load or save outside of playback.
    Instance instance (module);
    instance.setValues (sets);
    printValues (instance, "before");
    // A refused load goes on to the values printed at the end, so they can be compared with those
    // printed before it.
    if (! load.empty())
        std::cout << "load\t" << (instance.tryLoadState (readFile (load)) ? 1 : 0) << "\n";
    if (! save.empty())
    {
        const auto saved = instance.trySaveState (perCall);
        std::cout << "save\t" << (saved.ok ? 1 : 0) << "\t" << saved.data.size() << "\t" << saved.calls << "\n";
        // Nothing is written after a failed save, so a partial state never reaches the disk; an
        // older file of that name is left alone.
        if (saved.ok)
            writeFile (save, saved.data.data(), saved.data.size());
    }
    printValues (instance);
    return 0;
}

// The second number in Linux's statm is the memory held in RAM, in pages. With pages of 4096 bytes
// each counts 4 KB, so 2500 pages give 10000. If the file cannot be read the result is 0.
long residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

int cycles (const Module& module, int count)
{
    // The baseline for judging growth. The first pass also loads what the plug-in sets up once and
    // keeps, which would look like a leak if the measure were taken before it.
    long afterFirst = 0;
    std::vector<float> silence (256, 0.0f), left (256), right (256);
    for (int cycle = 0; cycle < count; ++cycle)
    {
        // Made and destroyed within each pass, so every cycle goes through the whole life of a
        // plug-in while the module stays loaded.
        Instance instance (module);
        // The rate alternates, so that successive instances have to prepare for different
        // settings.
        instance.activate (cycle % 2 == 0 ? 48000.0 : 44100.0, 256);
        instance.start();
        // Both input channels may point to the same buffer, as input is only read. The outputs
        // need one each.
        float* ins[] = { silence.data(), silence.data() };
        float* outs[] = { left.data(), right.data() };
        clap_audio_buffer in { ins, nullptr, 2, 0, 0 }, out { outs, nullptr, 2, 0, 0 };
        InputEvents noEvents;
        OutputEvents outEvents;
        instance.process (in, out, 256, noEvents, outEvents, 0, "process failed in cycle " + std::to_string (cycle));
        instance.stop();
        instance.deactivate();
        // Taken while the first instance still exists; the figure printed at the end is taken
        // after the last one is gone.
        if (cycle == 0)
            afterFirst = residentKilobytes();
    }
    std::cout << "cycles\t" << count << "\n";
    std::cout << "resident_kb\t" << afterFirst << "\t" << residentKilobytes() << "\n";
    return 0;
}

// Xlib's own error handler ends the process. Hosts install one that reports
// and goes on (as Qt and GTK do); on a display without a window manager the
// framework's window code asks for window-manager atoms that do not exist.
std::vector<std::string> xErrors;

// Notes the error and returns, so Xlib carries on with the program. The handler holds for the
// whole process and so also catches errors on connections the plug-in opens itself.
int onXError (Display* display, XErrorEvent* e)
{
    char text[256] {};
    XGetErrorText (display, e->error_code, text, sizeof (text));
    xErrors.push_back (std::string (text) + " (request " + std::to_string ((int) e->request_code) + ")");
    return 0;
}

// The editor as a host shows it: created, scaled by `scale` (the host's GUI
// scale), embedded in a window of the host's own, shown, hidden, shown again
// and destroyed, with its size and its windows printed at each step.
int gui (const Module& module, double scale)
{
    // Installed before any display is opened, so that no early request can still meet the handler
    // that ends the process.
    XSetErrorHandler (onXError);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        fail ("no X display");
    const int screen = DefaultScreen (display);
    const Window parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 2400, 1300, 0,
                                               BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, parent);
    XSync (display, False);

    int result = 0;
    {
        // In a block of its own, so that the plug-in is destroyed while the window it was embedded
        // in and the connection are still there.
        Instance instance (module);
        auto& h = instance.host;
        if (h.gui == nullptr)
            fail ("no gui extension");
        instance.activate (48000.0, 512);

        const char* preferred = nullptr;
        bool preferredFloating = true;
        const bool hasPreferred = h.gui->get_preferred_api (instance.plugin, &preferred, &preferredFloating);
        std::cout << "gui\tpreferred\t" << (hasPreferred && preferred ? preferred : "<none>") << "\t" << (preferredFloating ? 1 : 0) << "\n";
        if (! h.gui->create (instance.plugin, CLAP_WINDOW_API_X11, false))
            fail ("gui.create failed");
        // Set right after creation and before the size is asked for, so that the size printed next
        // can show the scale.
        std::cout << "gui\tset_scale\t" << (h.gui->set_scale (instance.plugin, scale) ? 1 : 0) << "\n";
        uint32_t width = 0, height = 0;
        std::cout << "gui\tget_size\t" << (h.gui->get_size (instance.plugin, &width, &height) ? 1 : 0) << "\t" << width << "\t" << height << "\n";
        std::cout << "gui\tcan_resize\t" << (h.gui->can_resize (instance.plugin) ? 1 : 0) << "\n";
        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        std::cout << "gui\tset_parent\t" << (h.gui->set_parent (instance.plugin, &window) ? 1 : 0) << "\n";
        std::cout << "gui\tshow\t" << (h.gui->show (instance.plugin) ? 1 : 0) << "\n";
        std::cout << "gui\ttimers\t" << h.timers.size() << "\tfds\t" << h.fds.size() << "\n";
        // The editor opens and draws from its timers and file descriptors, which run only while
        // the host pumps. A plain sleep would leave it without events.
        h.pump (2500);
        XSync (display, False);

        // The windows the plug-in put into ours, as "children" and one "child" line each.
        auto printChildren = [&] (const char* tag)
        {
            // A round trip to the server, so that requests this connection has already sent take
            // effect before the windows are read.
            XSync (display, False);
            Window root = 0, parentOfParent = 0, *children = nullptr;
            unsigned int childCount = 0;
            XQueryTree (display, parent, &root, &parentOfParent, &children, &childCount);
            std::cout << "gui\t" << tag << "children\t" << childCount << "\n";
            for (unsigned int i = 0; i < childCount; ++i)
            {
                XWindowAttributes a {};
                XGetWindowAttributes (display, children[i], &a);
                // A window is viewable only if it and all the windows above it are mapped, so the
                // host's own window must be mapped too.
                std::cout << "gui\t" << tag << "child\t" << a.x << "\t" << a.y << "\t" << a.width << "\t" << a.height << "\t"
                          << (a.map_state == IsViewable ? "viewable" : "hidden") << "\n";
            }
            if (children != nullptr)
                XFree (children);
        };
        printChildren ("");

        // The plug-in's window changes state once its own X connection is
        // flushed, which its event loop does in its own time: wait for it, up
        // to a few seconds.
        auto waitForChild = [&] (int wantedMapState)
        {
            // Asks up to 100 times with 50 ms of pumping between. Running out of time is no error:
            // the function just returns, and the lines printed next show the state as it is.
            for (int waited = 0; waited < 5000; waited += 50)
            {
                XSync (display, False);
                Window root = 0, parentOfParent = 0, *children = nullptr;
                unsigned int childCount = 0;
                XQueryTree (display, parent, &root, &parentOfParent, &children, &childCount);
                // No child at all also counts as unmapped. This is what ends the wait after the
                // editor is destroyed, when its window may be gone entirely.
                bool reached = childCount == 0 && wantedMapState == IsUnmapped;
                if (childCount > 0)
                {
                    XWindowAttributes a {};
                    XGetWindowAttributes (display, children[0], &a);
                    // Only the first child is looked at, though printChildren lists them all.
                    reached = a.map_state == wantedMapState;
                }
                if (children != nullptr)
                    XFree (children);
                if (reached)
                    return;
                h.pump (50);
            }
        };

        if (width > 0 && height > 0)
        {
            // Reads the host's own window over the size the editor gave. Without an image, the
            // colour and pixel lines are simply left out.
            if (XImage* image = XGetImage (display, parent, 0, 0, width, height, AllPlanes, ZPixmap))
            {
                // Every second pixel each way is enough to tell a drawn editor from a blank one: a
                // window filled with one colour gives a count of 1.
                std::set<unsigned long> colours;
                for (uint32_t y = 0; y < height; y += 2)
                    for (uint32_t x = 0; x < width; x += 2)
                        colours.insert (XGetPixel (image, (int) x, (int) y));
                const auto pixel = XGetPixel (image, (int) width / 2, (int) height - 140);
                std::cout << "gui\tcolours\t" << colours.size() << "\n";
                // Takes red, green and blue from the top byte down, as on a display with 8 bits
                // each in that order: 0x102030 prints as 16, 32 and 48.
                std::cout << "gui\tpixel\t" << ((pixel >> 16) & 0xff) << "\t" << ((pixel >> 8) & 0xff) << "\t" << (pixel & 0xff) << "\n";
                XDestroyImage (image);
            }
        }

        for (const auto& e : xErrors)
            std::cout << "xerror\t" << e << "\n";
        std::cout << "gui\thide\t" << (h.gui->hide (instance.plugin) ? 1 : 0) << "\n";
        waitForChild (IsUnmapped);
        printChildren ("hidden-");
        std::cout << "gui\tshow-again\t" << (h.gui->show (instance.plugin) ? 1 : 0) << "\n";
        waitForChild (IsViewable);
        printChildren ("shown-");
        // The editor is closed while the plug-in lives on, and the wait below goes on pumping,
        // since its event loop may still have work to finish.
        h.gui->destroy (instance.plugin);
        waitForChild (IsUnmapped);
        printChildren ("destroyed-");
        std::cout << "gui\tdestroyed\n";
    }
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return result;
}
// The editor at 100 %, its next-program button (the faceplate's "> " at
// 742, 36) clicked through XTest as a user's mouse does, then what the host
// heard: each preset-load loaded() ("gui\tloaded\tKIND LOCATION KEY") and the
// parameter events a params.flush hands over, in order ("gui\tevent\t...").
int choose (const Module& module)
{
    XSetErrorHandler (onXError);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        fail ("no X display");
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Asked for first, because the click depends on it: without the extension there would be no
    // button events and the run would only time out.
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        fail ("the X server has no XTest");
    const int screen = DefaultScreen (display);
    const Window parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 1000, 600, 0,
                                               BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, parent);
    XSync (display, False);
    {
        Instance instance (module);
        auto& h = instance.host;
        if (h.gui == nullptr || h.params == nullptr)
            fail ("no gui or params extension");
        instance.activate (48000.0, 512);
        if (! h.gui->create (instance.plugin, CLAP_WINDOW_API_X11, false))
            fail ("gui.create failed");
        clap_window window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        if (! h.gui->set_parent (instance.plugin, &window) || ! h.gui->show (instance.plugin))
            fail ("gui.set_parent or show failed");
        // Gives the editor time to open and draw, so that the button is there to be hit.
        h.pump (2500);
        h.flush(); // whatever the opening sent, before the click

        int x = 0, y = 0;
        Window child = 0;
        // XTest moves the pointer in screen coordinates, so the point in the host's window is
        // converted first. This also holds when a window manager has placed the window elsewhere.
        XTranslateCoordinates (display, parent, RootWindow (display, screen), 742, 36, &x, &y, &child);
        // The pointer is moved and the editor pumped before the press, so that it has seen the
        // pointer arrive over the button.
        XTestFakeMotionEvent (display, screen, x, y, CurrentTime);
        XSync (display, False);
        h.pump (200);
        // Press and release are sent apart with pumping between them, so the editor handles each
        // as its own event, as with a real click.
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        h.pump (100);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        // Stops as soon as a load is reported and after about 3 seconds otherwise. Without a
        // report the command still goes on and prints no loaded line.
        for (int waited = 0; waited < 3000 && h.presetsLoadedSeen.empty(); waited += 50)
            h.pump (50);
        // A little longer, so that parameter events the editor sends after the report are queued
        // before the flush below.
        h.pump (200);

        for (const auto& seen : h.presetsLoadedSeen)
            std::cout << "gui\tloaded\t" << seen << "\n";
        InputEvents in;
        OutputEvents out;
        // Called directly and not through Host::flush, which returns only a count: here the order
        // of the events is what is wanted.
        h.params->flush (instance.plugin, &in.list, &out.list);
        for (const auto& event : out.sequence)
            std::cout << "gui\tevent\t" << event << "\n";
        for (const auto& e : xErrors)
            std::cout << "xerror\t" << e << "\n";
        // The editor goes before its instance, and both go before the window that held them.
        h.gui->destroy (instance.plugin);
    }
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        fail ("usage: halcyra_clap_host describe|texts|presets|render|state|cycles|gui|choose PLUGIN [options]");
    const std::string command (argv[1]);
    // Replaced by the command's result in each branch; an unknown command ends in fail.
    int result = 1;
    {
        // Lives in an inner block, so the plug-in is deinitialised and unloaded before main
        // returns, after the command has destroyed its instances.
        Module module (argv[2]);
        if (command == "describe") result = describe (module);
        else if (command == "texts") result = texts (module, argc, argv);
        else if (command == "presets") result = presets (module);
        else if (command == "render") result = render (module, argc, argv);
        else if (command == "state") result = state (module, argc, argv);
        else if (command == "cycles") result = cycles (module, argc > 3 ? std::atoi (argv[3]) : 100);
        else if (command == "gui") result = gui (module, argc > 3 ? std::atof (argv[3]) : 1.0);
        else if (command == "choose") result = choose (module);
        else fail ("unknown command " + command);
        // Written out while the module is still loaded, so the results are not lost if unloading
        // it brings the process down.
        std::cout.flush();
    }
    return result;
}
