#include "Render.h"

#include <cstring>
#include <iostream>

#include <unistd.h>

int main (int argc, char** argv)
{
    // A child started by the renderer to decode one file (DecoderProcess.h);
    // any other command line naming its flag is refused below as usual.
    if (hrender::isDecoderChildCall (argc, argv))
        return hrender::runDecoderChild (argv[2]);

    // First, before any thread starts: Ctrl-C, SIGTERM and SIGHUP end the
    // program at any moment, with its temporary files removed.
    hrender::endOnInterrupt();

    // The parameter tree and the font machinery expect the framework to be up.
    juce::ScopedJuceInitialiser_GUI framework;

    // Each argument's bytes as they are: a file name need not be UTF-8 (Paths.h).
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (hrender::pathFromBytes (argv[i], std::strlen (argv[i])));

    hrender::Console console { std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0 };
    return hrender::runCommandLine (args, console);
}
