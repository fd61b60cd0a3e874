/*
 * Turns the program's argument list into an Options record and holds the help text. Parsing runs
 * over the arguments twice: a first look only settles whether this is a batch, then the main pass
 * stores each option and collects the remaining arguments as file names. After that the file names
 * are given their roles by mode and count, and the bit depth is settled against the output format,
 * which must be known by then. The first usage error ends the parse.
 */
#include "CommandLine.h"
#include "Paths.h"
#include "Text.h"

#include <algorithm>

namespace hrender
{

// The ranges and defaults are written out by hand here, so they must change together with the
// checks in parseArguments and the initial values in Options: --block's 1 to 65536 and 512, for
// instance, stand in all of these places.
juce::String usageText()
{
    return
        "Usage: halcyra-render [options] [IN] OUT\n"
        "       halcyra-render [options] IN... -o DIR\n"
        "Renders IN through the Halcyra effect to OUT, with the effect's ring-out\n"
        "appended: silence goes in until the output has stayed below -90 dBFS for\n"
        "0.1 s, at most for the effect's reported tail. IN is a WAV, AIFF, FLAC,\n"
        "Ogg Vorbis or MP3 file (told by its content), mono or stereo, any sample\n"
        "rate. OUT's extension chooses its format: .wav, .flac or .aiff. Without IN\n"
        "it renders a built-in 8 s demo signal (a bright chord with noise hits).\n"
        "With -o DIR it renders every IN into DIR under its own name, in parallel,\n"
        "and ends with a table of the files.\n"
        "\n"
        "Options:\n"
        "  --program N|NAME   factory program by index (0-9) or name, any letter case\n"
        "  --set ID=VALUE     set a parameter in its own unit (Hz, fraction, degrees, dB);\n"
        "                     choices by text or index; may be repeated\n"
        "  --state FILE       load a saved state first (then --program, then --set apply)\n"
        "  --save-state FILE  write the resulting state (also works with no IN and OUT)\n"
        "  --bits 16|24|32    16- or 24-bit integer, or 32-bit float (WAV only); default\n"
        "                     32-bit float for WAV, 24 bits for FLAC and AIFF\n"
        "  --block N          samples per processing block, 1 to 65536 (default 512)\n"
        "  --tempo BPM        the transport's tempo, 10 to 999 quarter notes a minute\n"
        "                     (default 120); the render plays from bar 1 in 4/4, which\n"
        "                     a synced sweep (--set sync=1/8) follows\n"
        "  --mono-to-stereo   render a mono IN through the mono-in, stereo-out layout\n"
        "  --plot FILE.png    also write a 1200 x 640 spectrogram of the output\n"
        "  -o, --output-dir DIR  batch: write each IN to DIR/NAME.EXT\n"
        "  --format wav|flac|aiff  batch: the output format (default wav)\n"
        "  --plot             batch: a spectrogram DIR/NAME.png beside each output\n"
        "  --jobs N           batch: files rendered at once (default: one per core)\n"
        "  --list             list the programs and parameters, then exit\n"
        "  --quiet, -q        no progress bar, no summary line or table\n"
        "  --help, -h         show this text\n"
        "\n"
        "Exit status: 0 done, 2 usage error, 1 any other error (in a batch: any file\n"
        "failed; the others are still rendered). Nothing is written unless its render\n"
        "succeeds; IN is only ever read.\n";
}

// Expects a freshly constructed Options: an outDir already set would count as a batch, and inputs
// and --set pairs are appended to what is there. Values are stored as they are met, so after an
// error o is partly filled.
Status parseArguments (const juce::StringArray& args, Options& o)
{
    using Argument = juce::ArgumentList::Argument;

    // Options and files are told apart with the framework's argument helpers,
    // one argument at a time. (Its list type trims, drops and unquotes
    // arguments, which would change file names, so it is not used whole.)
    // Arguments hold their bytes as given (Paths.h): they are compared and cut
    // as bytes, and the helpers, which walk text as UTF-8, only ever see
    // option names and values that are UTF-8; a file name is carried as it is.
    const auto isText = [] (const juce::String& a) { return isUtf8 (bytesOf (a)); };
    // Index of the first "--", or -1 without one. For a.wav -- -o it is 1, so the scan for batch
    // flags stops there and that -o stays a file name.
    int endOfOptions = -1;
    for (int i = 0; i < args.size() && endOfOptions < 0; ++i)
        endOfOptions = bytesOf (args[i]) == "--" ? i : -1;
    // Looking backwards from position 0 can only match at the start, so this is a prefix test. The
    // form with '=' matters to the first scan, which sees whole arguments; the main pass hands in
    // names already cut.
    const auto isBatchFlag = [] (const juce::String& a)
    {
        const auto b = bytesOf (a);
        return b == "-o" || b == "--output-dir" || b.rfind ("--output-dir=", 0) == 0;
    };
    // Needed ahead of the main pass because -o may follow --plot. In --plot a.wav -o out, --plot
    // is a flag and a.wav an input; without the -o, a.wav would be the picture's file name.
    for (int i = 0; i < (endOfOptions < 0 ? args.size() : endOfOptions); ++i)
        if (isBatchFlag (args[i]))
            o.outDir = "?"; // the value is read below; this only fixes what --plot means

    const bool batch = o.outDir.isNotEmpty();
    // The placeholder must not outlive the scan; the main pass stores the real folder, while batch
    // keeps the mode.
    o.outDir.clear();
    juce::StringArray positional;
    // Kept as text until all arguments are read: the depths allowed depend on a format that may
    // come later, and a non-empty formatText shows that --format was given.
    juce::String formatText, bitsText;
    bool onlyFiles = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const Argument arg { args[i] };

        // A lone dash looks like a short option to the helper, so it is singled out here and kept
        // as a file name.
        if (onlyFiles || ! arg.isOption() || bytesOf (arg.text) == "-")
        {
            positional.add (arg.text);
            continue;
        }
        if (bytesOf (arg.text) == "--")
        {
            // Only the first "--" is dropped; a later one is a file name like any other.
            onlyFiles = true;
            continue;
        }

        // --name=value, cut at the first '=' byte: the value may be a file
        // name that is not UTF-8; the name must be text.
        const auto bytes = bytesOf (arg.text);
        const auto equals = bytes.find ('=');
        // Kept apart from the value, so that --state= counts as an empty value and does not
        // swallow the next argument. With --set=sync=1/8 the name is --set and the value sync=1/8.
        // Short options are not cut: -o=dir is an unknown option.
        const bool hasInline = arg.isLongOption() && equals != std::string::npos;
        const auto name = hasInline ? pathFromBytes (bytes.substr (0, equals)) : arg.text;
        const auto inlineValue = hasInline ? pathFromBytes (bytes.substr (equals + 1)) : juce::String();
        if (! isText (name))
            return Status::usage ("unknown option " + quoted (displayText (name)) + " (see --help)");

        auto flag = [&] (bool& target) -> Status
        {
            if (hasInline)
                return Status::usage (name + " takes no value");
            target = true;
            return {};
        };

        // A file name is taken as it is; any other value is text.
        juce::String value;
        // Takes the inline value or else the next argument, moving i on so that the main loop does
        // not read it again as an option or file. The next argument is taken even if it starts
        // with a dash.
        auto takeValue = [&] (bool fileName = false) -> Status
        {
            if (! hasInline && i + 1 >= args.size())
                return Status::usage (name + " needs a value");
            value = hasInline ? inlineValue : args[++i];
            if (! fileName && ! isText (value))
                return Status::usage (name + " takes text in UTF-8, not " + quoted (displayText (value)));
            return {};
        };

        Status s;
        if (Argument { name } == "--help|-h")
            s = flag (o.help);
        else if (name == "--list")
            s = flag (o.list);
        else if (Argument { name } == "--quiet|-q")
            s = flag (o.quiet);
        else if (name == "--mono-to-stereo")
            s = flag (o.monoToStereo);
        else if (name == "--bits")
        {
            // When takeValue fails, neither branch runs and its own message stays in s. The
            // options below follow the same pattern.
            if ((s = takeValue()).ok() && ! (value == "16" || value == "24" || value == "32"))
                s = Status::usage ("--bits takes 16, 24 or 32, not " + quoted (value));
            else if (s.ok())
                bitsText = value;
        }
        else if (name == "--block")
        {
            if ((s = takeValue()).ok() && ! parseInt (value, 1, 65536, o.blockSize))
                s = Status::usage ("--block takes a whole number of samples from 1 to 65536, not " + quoted (value));
        }
        else if (name == "--tempo")
        {
            // Written as what is accepted, so a NaN would fail the comparisons too.
            if ((s = takeValue()).ok() && ! (parseNumber (value, o.tempo) && o.tempo >= 10.0 && o.tempo <= 999.0))
                s = Status::usage ("--tempo takes a tempo from 10 to 999 BPM, not " + quoted (value));
        }
        else if (name == "--jobs")
        {
            if ((s = takeValue()).ok() && ! parseInt (value, 1, 256, o.jobs))
                s = Status::usage ("--jobs takes a whole number from 1 to 256, not " + quoted (value));
        }
        else if (name == "--format")
        {
            if ((s = takeValue()).ok())
                formatText = value;
            if (s.ok() && ! outputKindNamed (formatText, o.kind))
                s = Status::usage ("--format takes wav, flac or aiff, not " + quoted (formatText));
        }
        else if (name == "--program")
        {
            if ((s = takeValue()).ok())
                o.settings.program = value.trim();
            if (s.ok() && o.settings.program.isEmpty())
                s = Status::usage ("--program needs a program number or name");
        }
        else if (name == "--set")
        {
            if ((s = takeValue()).ok())
            {
                // Only the ID must be non-blank; an empty VALUE passes. Both cuts are at the first
                // '=', and repeated IDs are stored as separate pairs in the order given.
                if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    s = Status::usage ("--set takes ID=VALUE, not " + quoted (value));
                else
                    o.settings.sets.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                  value.fromFirstOccurrenceOf ("=", false, false).trim());
            }
        }
        else if (name == "--plot" && batch)
            s = flag (o.plotEach);
        else if (name == "--state" || name == "--save-state" || name == "--plot" || isBatchFlag (name))
        {
            // An empty path means "not given" in Options, so an empty name has to be refused here;
            // an empty folder would make Options::batch() false.
            if ((s = takeValue (true)).ok() && value.isEmpty())
                s = Status::usage (name + " needs a " + (isBatchFlag (name) ? "folder" : "file") + " name");
            // Picks the member to assign to. The last arm catches every other name, so an option
            // added to this branch needs its own arm or it would overwrite outDir.
            if (s.ok())
                (name == "--state" ? o.settings.statePath : name == "--save-state" ? o.saveStatePath
                                                          : name == "--plot"       ? o.plotPath
                                                                                   : o.outDir) = value;
        }
        else
        {
            s = Status::usage ("unknown option " + quoted (name) + " (see --help)");
        }

        if (! s.ok())
            return s;
    }

    // Leaves before the file checks, so --help alone is not refused for a missing OUT. Errors
    // found in the loop still come first.
    if (o.help || o.list)
        return {};

    if (batch)
    {
        if (positional.isEmpty())
            return Status::usage ("no IN files to render into " + o.outDir);
        if (std::any_of (positional.begin(), positional.end(), [] (const juce::String& p) { return p.isEmpty(); }))
            return Status::usage ("empty file name");
        o.inPaths = positional;
    }
    else
    {
        if (formatText.isNotEmpty())
            return Status::usage ("--format is for a batch (-o DIR); OUT's extension chooses the format");
        if (positional.size() > 2)
            return Status::usage ("too many files: expected [IN] OUT, got " + juce::String (positional.size())
                                  + " (for several files use -o DIR)");
        if (positional.size() == 2)
        {
            o.inPaths.add (positional[0]);
            o.outPath = positional[1];
        }
        else if (positional.size() == 1)
        {
            // A single file is OUT, never IN; inPaths stays empty, which selects the demo signal.
            o.outPath = positional[0];
        }
        else if (o.saveStatePath.isEmpty())
        {
            return Status::usage ("missing OUT (usage: halcyra-render [options] [IN] OUT; see --help)");
        }

        // With no files at all an empty outPath is legitimate, as --save-state was given, so only
        // names actually passed are tested.
        if (positional.size() > 0 && (o.outPath.isEmpty() || (positional.size() == 2 && positional[0].isEmpty())))
            return Status::usage ("empty file name");
        if (o.outPath.isEmpty() && o.plotPath.isNotEmpty())
            return Status::usage ("--plot needs a render: give OUT");
        // Also sets o.kind, which bitsFor below relies on.
        if (o.outPath.isNotEmpty() && ! outputKindForFile (o.outPath, o.kind))
            return Status::usage ("OUT must end in .wav, .flac or .aiff, not " + quoted (o.outPath));
    }

    int requested = 0;
    if (bitsText.isNotEmpty())
        requested = bitsText.getIntValue();
    // Comes last because the kind is final only now: --bits 32 is fine for out.wav but a usage
    // error for out.flac, wherever it stood among the arguments.
    return bitsFor (o.kind, requested, o.bits);
}

} // namespace hrender
