#include "Render.h"

#include <atomic>
#include <csignal>
#include <iostream>

#include <unistd.h>

namespace
{
// Set from the signal handler; the render loop polls it between blocks, then
// removes its temporary files and exits, so an interrupted render leaves
// nothing half-written behind.
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt (int) { interrupted.store (true); }
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
    std::signal (SIGHUP, onInterrupt);

    // The parameter tree and the font machinery expect the framework to be up.
    juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    hrender::Console console { std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0, &interrupted };
    return hrender::runCommandLine (args, console);
}
