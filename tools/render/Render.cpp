/*
 * Renders audio offline through the effect: arguments become settings on a processor, an input
 * source feeds it block by block, and each output block goes to a list of sinks for the WAV file,
 * the levels and the spectrogram. runCommandLine() drives the whole path, and render() holds the
 * audio loop. A sink gets begin(), then its blocks in order; those that need closing work get
 * finish() afterwards. Output files are built under temporary names and put in place by commit()
 * once everything is complete. Errors travel up as Status values until report() prints them and
 * gives the exit code.
 */
#include "Render.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace hrender
{

// For the console streams, in UTF-8.
static std::ostream& operator<< (std::ostream& s, const juce::String& text) { return s << text.toStdString(); }

namespace
{
const char* const programName = "halcyra-render";

juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

// Locale-independent short number text: 0.02, 10, 700, -0.95.
juce::String number (double v, int significant = 6)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    // Six significant digits print 44100 as "44100" and 0.5 as "0.5", but a value of a million or
    // more turns scientific: 1536000 becomes "1.536e+06".
    s << std::setprecision (significant) << v;
    return s.str();
}

// Unlike number(), this keeps a set count of decimals with trailing zeros: 2 with two decimals
// gives "2.00", so figures don't change width as they run.
juce::String fixedText (double v, int decimals)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s << std::fixed << std::setprecision (decimals) << v;
    return s.str();
}

// Whole text as a finite decimal number, or false.
bool parseNumber (const juce::String& text, double& value)
{
    const auto t = text.trim().toStdString();
    if (t.empty())
        return false;
    std::istringstream s (t);
    s.imbue (std::locale::classic());
    s >> value;
    // Reaching the end of the text is what refuses trailing characters: "10 Hz" reads 10 and stops
    // early. Infinite results are refused as well. `value` may have been overwritten even when the
    // answer is false.
    return ! s.fail() && s.eof() && std::isfinite (value);
}

// Takes digits only, so a sign is refused before the range is looked at. `value` is written on
// success only, and callers rely on that to keep a default. The limits must fit an int, since the
// result is cast to one.
bool parseInt (const juce::String& text, long long low, long long high, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789"))
        return false;
    // Twelve digits fit easily in 64 bits, so the conversion below can't overflow before the range
    // check sees the number.
    if (t.length() > 12)
        return false;
    const auto v = t.getLargeIntValue();
    if (v < low || v > high)
        return false;
    value = static_cast<int> (v);
    return true;
}

// Zero has no logarithm, so silence gets its own text. Half of full scale gives 20 log10 (0.5),
// printed as "-6.02 dBFS".
juce::String dbfs (double linear)
{
    if (linear <= 0.0)
        return "-inf dBFS";
    return fixedText (20.0 * std::log10 (linear), 2) + " dBFS";
}

juce::String channelsName (int n) { return n == 1 ? "mono" : n == 2 ? "stereo" : juce::String (n) + " channels"; }

// A program name made into a file-name-like token: "Tape Through-Zero" -> "tape-through-zero".
juce::String slug (const juce::String& name)
{
    juce::String out;
    bool dash = false;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
        {
            // A dash is only remembered when a separator is met and written before the next letter
            // or digit. Runs of separators therefore give one dash, and none stands at the start
            // or end: " Tape  (Zero)" becomes "tape-zero".
            if (dash && out.isNotEmpty())
                out << '-';
            out << juce::String::charToString (c);
            dash = false;
        }
        else
        {
            dash = true;
        }
    }
    return out;
}

// Unit names for --set values, by parameter id; the value texts carry the
// display units, which for the fractions differ from what --set takes.
juce::String unitFor (const juce::String& id)
{
    if (id == ids::rate || id == ids::manual) return "Hz";
    if (id == ids::depth || id == ids::mix || id == ids::warmth) return "fraction";
    if (id == ids::feedback) return "signed fraction";
    if (id == ids::spread) return "degrees";
    if (id == ids::output) return "dB";
    // An id without an entry gets empty text, so a listing or range message simply shows no unit.
    return {};
}

// Ids match in any letter case. Parameters that aren't ranged ones have no id to compare and are
// passed over. The pointer belongs to the processor, and null means no such id.
juce::RangedAudioParameter* findParameter (HalcyraProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID.equalsIgnoreCase (id))
                return ranged;
    return nullptr;
}

// Filters the parameters just as findParameter() does, so an error message offers exactly the ids
// that can be set.
juce::String parameterIds (HalcyraProcessor& processor)
{
    juce::StringArray list;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            list.add (ranged->paramID);
    return list.joinIntoString (", ");
}

// The two bytes are U+00B7 in UTF-8. CharPointer_UTF8 states that encoding, since the plain
// constructor from char expects ASCII.
juce::String middleDot() { return juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")); }

// Canonical path of a file that may not exist yet: its folder resolved
// through symlinks, joined with its name; an existing file resolved whole.
juce::String resolvedPath (const juce::File& f)
{
    char buffer[PATH_MAX];
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8 (buffer);
    // Reached when the file itself doesn't resolve. If "/link" points to "/data", a new
    // "/link/out.wav" becomes "/data/out.wav", so two spellings of one future file compare equal.
    if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::String::fromUTF8 (buffer)).getChildFile (f.getFileName()).getFullPathName();
    // The folder doesn't resolve either. The path is returned as given, and the missing folder is
    // reported later, when the output is opened.
    return f.getFullPathName();
}

// An absolute path passes through unchanged, because getChildFile() joins only relative ones to
// the folder.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String errnoText (int e) { return juce::String (std::strerror (e)).toLowerCase(); }

// Forwards to a file stream and remembers any failed write, also one made
// while the owner (an audio format writer) finishes the header on destruction.
class CheckedOutputStream final : public juce::OutputStream
{
public:
    // Takes over the stream but shares the flag. WavSink keeps the other reference and can still
    // read the flag after the writer has destroyed this object.
    CheckedOutputStream (std::unique_ptr<juce::FileOutputStream> s, std::shared_ptr<bool> failedFlag)
        : inner (std::move (s)), failed (std::move (failedFlag)) {}

    ~CheckedOutputStream() override
    {
        // Flushing first brings out errors from data that was still buffered. A destructor can't
        // return a result, so the shared flag is the only way to report them.
        inner->flush();
        if (inner->getStatus().failed())
            *failed = true;
    }

    void flush() override
    {
        inner->flush();
        if (inner->getStatus().failed())
            *failed = true;
    }

    // The WAV writer seeks back to complete its header, so the position must really move in the
    // file.
    bool setPosition (juce::int64 p) override { return inner->setPosition (p); }
    juce::int64 getPosition() override { return inner->getPosition(); }

    bool write (const void* data, size_t n) override
    {
        const bool ok = inner->write (data, n);
        // The flag is set on failure and not cleared again here, so one failed write marks the
        // whole file even if later writes succeed.
        if (! ok || inner->getStatus().failed())
            *failed = true;
        return ok;
    }

private:
    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<bool> failed;
};

// Forwards to a file stream and notes a read that comes up short, which in
// the middle of the audio data means the file was cut off.
class WatchedInputStream final : public juce::InputStream
{
public:
    WatchedInputStream (std::unique_ptr<juce::InputStream> s, std::shared_ptr<bool> shortFlag)
        : inner (std::move (s)), shortRead (std::move (shortFlag)) {}

    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    bool isExhausted() override { return inner->isExhausted(); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition (juce::int64 p) override { return inner->setPosition (p); }

    int read (void* destination, int n) override
    {
        const int got = inner->read (destination, n);
        // A read of zero bytes or an error result counts as short too. The flag stays set until
        // its other holders clear it, which openAudioFile() does after reading the header.
        if (got < n)
            *shortRead = true;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> inner;
    std::shared_ptr<bool> shortRead;
};

// Reads a file front to back through a JUCE reader. It shares the short-read flag with the stream
// below the reader, which is how a cut-off file is noticed.
class FileSource final : public InputSource
{
public:
    FileSource (std::unique_ptr<juce::AudioFormatReader> r, std::shared_ptr<bool> shortFlag, juce::File f)
        : reader (std::move (r)), shortRead (std::move (shortFlag)), file (std::move (f)) {}

    int numChannels() const override { return static_cast<int> (reader->numChannels); }
    double sampleRate() const override { return reader->sampleRate; }
    juce::int64 lengthInSamples() const override { return reader->lengthInSamples; }

    Status readNext (float* const* destination, int n) override
    {
        // A JUCE reader can fill a missing stretch with silence and still report success, so its
        // result alone isn't enough; the flag shows that the bytes ran out. `destination` needs a
        // pointer with room for n samples for each channel.
        if (! reader->read (destination, numChannels(), position, n) || *shortRead)
            return Status::failure (file.getFullPathName() + " is truncated or damaged: its audio data ends early");
        // Moves on success only. The position counts samples per channel, not bytes.
        position += n;
        return {};
    }

    juce::String describe() const override { return file.getFileName(); }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<bool> shortRead;
    juce::File file;
    juce::int64 position = 0;
};

// In-place iterative radix-2 FFT on separate real and imaginary parts;
// cosTable and sinTable hold cos and -sin of 2 pi k / n for k < n / 2.
void fft (float* re, float* im, size_t n, const float* cosTable, const float* sinTable)
{
    // Puts the input in bit-reversed order, which the in-place passes below need. j counts along
    // with i but carries from the top bit downward: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. n
    // must be a power of two.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair turns up twice, once from either side. Swapping only when i < j keeps the
        // second visit from undoing the first; for n = 8 the swaps are 1 with 4 and 3 with 6.
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    // Each pass joins pairs of half-length transforms into transforms of length len. `step` lets
    // all passes share one table made for n: with n = 8 and len = 4 the step is 2, so entries 0
    // and 2 are used.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const size_t half = len / 2, step = n / len;
        for (size_t i = 0; i < n; i += len)
        {
            float* ar = re + i;
            float* ai = im + i;
            float* br = re + i + half;
            float* bi = im + i + half;
            for (size_t k = 0; k < half; ++k)
            {
                const float wr = cosTable[k * step], wi = sinTable[k * step];
                const float vr = br[k] * wr - bi[k] * wi;
                const float vi = br[k] * wi + bi[k] * wr;
                // The lower half is written first because it needs the old upper values, which the
                // two additions after it overwrite.
                br[k] = ar[k] - vr;
                bi[k] = ai[k] - vi;
                ar[k] += vr;
                ai[k] += vi;
            }
        }
    }
}
} // namespace

//==============================================================================

juce::String usageText()
{
    // The limits and defaults in this text are written by hand. A change to the options in
    // parseArguments(), or to their defaults, has to be repeated here.
    return
        "Usage: halcyra-render [options] [IN] OUT\n"
        "Renders IN (WAV or AIFF, mono or stereo, any sample rate) through the Halcyra\n"
        "effect to OUT, a WAV file, with the effect's 0.1 s tail appended. Without IN it\n"
        "renders a built-in 8 s demo signal (a bright chord with noise hits).\n"
        "\n"
        "Options:\n"
        "  --program N|NAME   factory program by index (0-9) or name, any letter case\n"
        "  --set ID=VALUE     set a parameter in its own unit (Hz, fraction, degrees, dB);\n"
        "                     choices by text or index; may be repeated\n"
        "  --state FILE       load a saved state first (then --program, then --set apply)\n"
        "  --save-state FILE  write the resulting state (also works with no IN and OUT)\n"
        "  --bits 16|24|32    16- or 24-bit integer, or 32-bit float output (default 32)\n"
        "  --block N          samples per processing block, 1 to 65536 (default 512)\n"
        "  --mono-to-stereo   render a mono IN through the mono-in, stereo-out layout\n"
        "  --plot FILE.png    also write a 1200 x 640 spectrogram of the output\n"
        "  --list             list the programs and parameters, then exit\n"
        "  --quiet, -q        no progress bar and no summary line\n"
        "  --help, -h         show this text\n"
        "\n"
        "Exit status: 0 done, 2 usage error, 1 any other error. Nothing is written\n"
        "unless the whole render succeeds; IN is only ever read.\n";
}

// Reads the arguments from left to right and stops at the first error, which can leave `o` partly
// filled. A repeated option replaces its earlier value, except --set, which adds to a list.
// Whether a program, parameter or file exists is not checked here.
Status parseArguments (const juce::StringArray& args, Options& o)
{
    juce::StringArray positional;
    bool onlyFiles = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" counts as a file name. After "--" everything does, so a file called "-x.wav"
        // can be given.
        if (onlyFiles || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            onlyFiles = true;
            continue;
        }

        auto name = arg;
        juce::String inlineValue;
        bool hasInline = false;
        // Splits at the first '=' only: "--set=mix=0.5" gives the name "--set" and the value
        // "mix=0.5". Short options aren't split, so "-q=1" ends up as an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            hasInline = true;
        }

        // For options without a value; "--quiet=1" is refused rather than having its value
        // dropped.
        auto flag = [&] (bool& target) -> Status
        {
            if (hasInline)
                return Status::usage (name + " takes no value");
            target = true;
            return {};
        };

        juce::String value;
        // Takes the inline value if there is one, else the next argument, moving i so that the
        // loop doesn't read it again. That argument is taken whatever it looks like, so a value
        // may start with '-'. "--plot=" counts as a value that is present but empty, which the
        // options judge for themselves.
        auto takeValue = [&]() -> Status
        {
            if (hasInline)
            {
                value = inlineValue;
                return {};
            }
            if (i + 1 >= args.size())
                return Status::usage (name + " needs a value");
            value = args[++i];
            return {};
        };

        Status s;
        if (name == "--help" || name == "-h")
            s = flag (o.help);
        else if (name == "--list")
            s = flag (o.list);
        else if (name == "--quiet" || name == "-q")
            s = flag (o.quiet);
        else if (name == "--mono-to-stereo")
            s = flag (o.monoToStereo);
        else if (name == "--bits")
        {
            // If the value is missing, the first test is false and so is the else branch, so the
            // message from takeValue() survives. The comparison is on text, so "016" is refused
            // and the conversion sees only the three accepted values.
            if ((s = takeValue()).ok() && ! (value == "16" || value == "24" || value == "32"))
                s = Status::usage ("--bits takes 16, 24 or 32, not " + quoted (value));
            else if (s.ok())
                o.bits = value.getIntValue();
        }
        else if (name == "--block")
        {
            // parseInt() writes to o.blockSize on success only, so the field is never left with a
            // number outside the range.
            if ((s = takeValue()).ok() && ! parseInt (value, 1, 65536, o.blockSize))
                s = Status::usage ("--block takes a whole number of samples from 1 to 65536, not " + quoted (value));
        }
        else if (name == "--program")
        {
            // Kept as text, because telling a number from a name and looking it up needs a
            // processor; findProgram() does both.
            if ((s = takeValue()).ok())
                o.program = value.trim();
            if (s.ok() && o.program.isEmpty())
                s = Status::usage ("--program needs a program number or name");
        }
        else if (name == "--set")
        {
            if ((s = takeValue()).ok())
            {
                // The id must not be empty but the value may be: "mix=" passes here and is refused
                // in setParameter(). Spaces around both parts are dropped, so "mix = 0.5" gives
                // "mix" and "0.5". The list keeps the order given.
                if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    s = Status::usage ("--set takes ID=VALUE, not " + quoted (value));
                else
                    o.sets.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                         value.fromFirstOccurrenceOf ("=", false, false).trim());
            }
        }
        else if (name == "--state" || name == "--save-state" || name == "--plot")
        {
            // File names are not trimmed, since a space can be part of a name.
            if ((s = takeValue()).ok() && value.isEmpty())
                s = Status::usage (name + " needs a file name");
            if (s.ok())
                (name == "--state" ? o.statePath : name == "--save-state" ? o.saveStatePath : o.plotPath) = value;
        }
        else
        {
            s = Status::usage ("unknown option " + quoted (name) + " (see --help)");
        }

        if (! s.ok())
            return s;
    }

    // Neither request needs files, so the checks below are skipped. A bad option anywhere on the
    // line has already been reported by then.
    if (o.help || o.list)
        return {};

    if (positional.size() > 2)
        return Status::usage ("too many files: expected [IN] OUT, got " + juce::String (positional.size()));
    if (positional.size() == 2)
    {
        o.inPath = positional[0];
        o.outPath = positional[1];
    }
    else if (positional.size() == 1)
    {
        // A single file is the output; the input then stays empty, which means the demo signal.
        o.outPath = positional[0];
    }
    else if (o.saveStatePath.isEmpty())
    {
        return Status::usage ("missing OUT (usage: halcyra-render [options] [IN] OUT; see --help)");
    }

    // Tells a file given as "" from one left out. Without this check an empty input name would
    // quietly select the demo signal.
    if (positional.size() > 0 && (o.outPath.isEmpty() || (positional.size() == 2 && o.inPath.isEmpty())))
        return Status::usage ("empty file name");
    if (o.outPath.isEmpty() && o.plotPath.isNotEmpty())
        return Status::usage ("--plot needs a render: give OUT");
    return {};
}

juce::String listText (HalcyraProcessor& processor)
{
    juce::String s;
    s << "Programs (--program N or NAME):\n";
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        s << "  " << juce::String (i).paddedLeft (' ', 2) << "  " << processor.getProgramName (i) << "\n";

    s << "\nParameters (--set ID=VALUE, VALUE in the unit shown; choices by text or index):\n";
    for (auto* p : processor.getParameters())
    {
        // A parameter that isn't a ranged one has no id and can't be reached by --set, so it isn't
        // listed.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->paramID;
        s << "  " << id.paddedRight (' ', 9) << ranged->getName (64).paddedRight (' ', 10);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            juce::StringArray items;
            for (int c = 0; c < choice->choices.size(); ++c)
                items.add (juce::String (c) + " \"" + choice->choices[c] + "\"");
            // The default is stored normalised from 0 to 1. Converting it back may miss the whole
            // index by a rounding error, hence roundToInt(). The cast goes through the base class
            // because AudioParameterChoice doesn't offer getDefaultValue() publicly.
            const int def = juce::roundToInt (choice->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (choice)->getDefaultValue()));
            s << "choice: " << items.joinIntoString (", ")
              << "; default " << def << " \"" << choice->choices[def] << "\"\n";
        }
        else
        {
            const auto& range = ranged->getNormalisableRange();
            const float def = range.convertFrom0to1 (ranged->getDefaultValue());
            // getText() expects a normalised value, so the real one is converted first. Each limit
            // is thus printed twice: as --set takes it and as the plug-in displays it.
            auto text = [ranged] (float v) { return ranged->getText (ranged->convertTo0to1 (v), 64); };
            s << number (range.start) << " to " << number (range.end) << " " << unitFor (id)
              << " (shown " << text (range.start) << " to " << text (range.end) << ")"
              << "; default " << number (def) << " (" << text (def) << ")\n";
        }
    }
    return s;
}

//==============================================================================

Status findProgram (HalcyraProcessor& processor, const juce::String& text, int& index)
{
    // Digits are read as an index, anything else as a name. `index` is written on success only.
    const int count = processor.getNumPrograms();
    const auto t = text.trim();
    // The sign is removed just for the digit test, so that "-1" is answered with the valid range
    // instead of "unknown program". "+3" is accepted as 3, while any '-' is refused below.
    const auto digits = t.startsWith ("-") || t.startsWith ("+") ? t.substring (1) : t;
    if (digits.isNotEmpty() && digits.containsOnly ("0123456789"))
    {
        int n = 0;
        if (t.startsWith ("-") || ! parseInt (digits, 0, count - 1, n))
            return Status::usage ("no program " + t + ": programs are numbered 0 to " + juce::String (count - 1));
        index = n;
        return {};
    }

    for (int i = 0; i < count; ++i)
    {
        const auto name = processor.getProgramName (i);
        // The slug comparison forgives punctuation and spacing: "tape through zero" finds "Tape
        // Through-Zero", as both give "tape-through-zero". The first match wins.
        if (name.equalsIgnoreCase (text.trim()) || slug (name) == slug (text))
        {
            index = i;
            return {};
        }
    }
    return Status::usage ("unknown program " + quoted (text) + " (see --list)");
}

// Checks the text against the parameter's own choices or range before changing anything, so a
// refused value leaves the processor as it was.
Status setParameter (HalcyraProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* param = findParameter (processor, id);
    if (param == nullptr)
        return Status::usage ("unknown parameter id " + quoted (id) + "; the ids are " + parameterIds (processor));

    const auto pid = param->paramID;
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // Text is tried before the index, so a choice whose text is itself a number is found by
        // that text. parseInt() replaces the -1 only when it succeeds.
        int index = choice->choices.indexOf (valueText.trim(), true);
        if (index < 0 && ! parseInt (valueText, 0, choice->choices.size() - 1, index))
            return Status::usage ("unknown choice " + quoted (valueText) + " for " + pid + "; choices are "
                                  + choice->choices.joinIntoString (", ") + " (or index 0 to "
                                  + juce::String (choice->choices.size() - 1) + ")");
        value = static_cast<float> (index);
    }
    else
    {
        const auto& range = param->getNormalisableRange();
        double v = 0.0;
        if (! parseNumber (valueText, v))
            return Status::usage ("--set " + pid + ": " + quoted (valueText) + " is not a number");
        value = static_cast<float> (v);
        // The comparison is made in float, the type of the range. A limit of 0.95 is stored as
        // about 0.94999999, so the typed 0.95 would count as too large if it were compared as a
        // double. NaN would pass both tests, but parseNumber() has already refused it.
        if (value < range.start || value > range.end)
            return Status::usage ("--set " + pid + "=" + valueText.trim() + " is out of range: " + pid + " takes "
                                  + number (range.start) + " to " + number (range.end) + " " + unitFor (pid));
    }

    // As a host or an editor control does it: one gesture, a notified change.
    param->beginChangeGesture();
    // Hosts deal in values from 0 to 1, so the real value is converted with the parameter's own
    // range.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    param->endChangeGesture();
    return {};
}

// Makes the checks here because setStateInformation() returns nothing and so can't say that it
// ignored its data. The messages start with a verb, since configure() puts the file's name in
// front. The processor is only read.
Status checkStateBlob (HalcyraProcessor& processor, const juce::MemoryBlock& blob)
{
    const auto ignored = [] (const juce::String& why) { return Status::failure (why + "; the plug-in would ignore it"); };
    const auto size = blob.getSize();
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());

    // Four header bytes, four length bytes and at least one byte of text make nine. The reads at
    // offsets 0 and 4 below rely on this check.
    if (size < 9)
        return ignored ("is too short to be a saved state (" + juce::String ((int) size) + " bytes)");
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return ignored ("is not a saved state (it does not start with the state header)");

    // The length is stored with its lowest byte first. Read as signed, a value with the top bit
    // set comes out negative and is refused along with zero.
    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return ignored ("is damaged: its length field is " + juce::String (length));

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (size));
    if (xml == nullptr)
        return ignored ("is damaged: its text is not a readable document");

    // The root tag must be the type name of the processor's own state tree; this tells a state of
    // this effect from another plug-in's, whose header looks the same.
    const auto expected = processor.parameters.state.getType().toString();
    if (! xml->getTagName().equalsIgnoreCase (expected))
        return ignored ("is a state of something else (" + quoted (xml->getTagName()) + ", not " + quoted (expected) + ")");

    int known = 0;
    for (auto* child : xml->getChildIterator())
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (child->getStringAttribute ("id") == ranged->paramID)
                {
                    ++known;
                    // Leaves the parameter loop, so one child counts once at most. Children with
                    // unknown ids are allowed as long as at least one is known.
                    break;
                }
    if (known == 0)
        return Status::failure ("holds no parameter values: the plug-in would take its program number and leave every setting as it is");
    return {};
}

// Applies the state, then the program, then each --set, so the later ones override the earlier. An
// error can leave the processor partly configured; the caller then has to stop.
Status configure (HalcyraProcessor& processor, const Options& o)
{
    if (o.statePath.isNotEmpty())
    {
        const auto file = fileFromArgument (o.statePath);
        if (! file.exists())
            return Status::failure ("cannot find state file " + file.getFullPathName());
        if (file.isDirectory())
            return Status::failure ("state file " + file.getFullPathName() + " is a folder");

        juce::MemoryBlock blob;
        {
            // The inner block closes the file as soon as its bytes are in memory. With
            // --save-state the same file may be replaced later.
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return Status::failure ("cannot read state file " + file.getFullPathName() + ": "
                                        + in.getStatus().getErrorMessage());
            in.readIntoMemoryBlock (blob);
        }

        const auto check = checkStateBlob (processor, blob);
        if (! check.ok())
            return Status::failure ("state file " + file.getFullPathName() + " " + check.message);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    if (o.program.isNotEmpty())
    {
        int index = 0;
        auto s = findProgram (processor, o.program, index);
        if (! s.ok())
            return s;
        processor.setCurrentProgram (index);
    }

    // Applied in command-line order, so when an id is given twice the last value stands.
    for (const auto& [id, value] : o.sets)
    {
        auto s = setParameter (processor, id, value);
        if (! s.ok())
            return s;
    }
    return {};
}

// Uses the plug-in's display texts rather than the --set units, since the line is drawn as the
// picture's subtitle.
juce::String settingsSummary (HalcyraProcessor& processor)
{
    juce::StringArray parts;
    for (auto* p : processor.getParameters())
        parts.add (p->getName (64) + " " + p->getCurrentValueAsText());
    return parts.joinIntoString ("  " + middleDot() + "  ");
}

//==============================================================================

BufferSource::BufferSource (const juce::AudioBuffer<float>& b, double sampleRate, juce::String d)
    : buffer (b), rate (sampleRate), description (std::move (d)) {}

Status BufferSource::readNext (float* const* destination, int n)
{
    // A request that would run past the end is refused as a whole: nothing is copied and the
    // position stays.
    if (position + n > buffer.getNumSamples())
        return Status::failure ("read past the end of " + description);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::memcpy (destination[c], buffer.getReadPointer (c, position), sizeof (float) * static_cast<size_t> (n));
    position += n;
    return {};
}

// Opens and checks the file in steps, each with its own message. `source` is set on success only.
Status openAudioFile (const juce::File& file, std::unique_ptr<InputSource>& source)
{
    const auto path = file.getFullPathName();
    if (! file.exists())
        return Status::failure ("cannot find input file " + path);
    if (file.isDirectory())
        return Status::failure ("input " + path + " is a folder, not an audio file");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return Status::failure ("cannot read input file " + path + ": " + stream->getStatus().getErrorMessage());
    if (stream->getTotalLength() == 0)
        return Status::failure ("input file " + path + " is empty");

    // Shared by the watching stream, which sets it, and the FileSource, which reads it. A plain
    // reference would not do, as both outlive this function.
    auto shortRead = std::make_shared<bool> (false);
    auto watched = std::make_unique<WatchedInputStream> (std::move (stream), shortRead);

    // Sniff the header so that the message can say what the file is not.
    char header[12] = {};
    // A file shorter than 12 bytes leaves zeros at the end of the header, so the comparisons below
    // simply don't match. Such a read also sets the short-read flag, which is why it is cleared
    // afterwards.
    watched->read (header, 12);
    watched->setPosition (0);
    *shortRead = false;

    std::unique_ptr<juce::AudioFormat> format;
    // RF64 is the form of WAV for files beyond 4 GB, and the same JUCE class reads it. AIFF files
    // start with "FORM".
    if (std::memcmp (header, "RIFF", 4) == 0 || std::memcmp (header, "RF64", 4) == 0)
        format = std::make_unique<juce::WavAudioFormat>();
    else if (std::memcmp (header, "FORM", 4) == 0)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        return Status::failure ("input file " + path + " is not a WAV or AIFF file");

    // With false, a failed call does not delete the stream, so `watched` still owns it. Ownership
    // passes to the reader only on success, and release() then prevents a second delete.
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watched.get(), false));
    if (reader == nullptr)
        return Status::failure ("input file " + path + " is damaged or an unsupported kind of "
                                + format->getFormatName());
    watched.release(); // the reader owns the stream now

    // Written as "not greater than zero" so that a NaN sample rate is refused too. A length of
    // zero is accepted and renders just the tail.
    if (reader->numChannels == 0 || reader->bitsPerSample <= 0 || ! (reader->sampleRate > 0.0)
        || reader->lengthInSamples < 0)
        return Status::failure ("input file " + path + " is damaged: its header makes no sense");
    if (reader->numChannels > 2)
        return Status::failure ("input file " + path + " has " + juce::String (reader->numChannels)
                                + " channels; the effect takes mono or stereo");
    if (reader->sampleRate < 1000.0 || reader->sampleRate > 1536000.0)
        return Status::failure ("input file " + path + " has an unusable sample rate of "
                                + number (reader->sampleRate) + " Hz");

    *shortRead = false;
    // The flag was cleared once more because parsing the header may run into the end of the file.
    // From here on a short read means missing audio.
    source = std::make_unique<FileSource> (std::move (reader), shortRead, file);
    return {};
}

// Builds the chord and the noise apart, scales each by its own peak and mixes them. Start phases
// and the random seed are fixed, so a given sample rate gives the same signal every time.
juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const int n = static_cast<int> (std::lround (demoSeconds * sampleRate));
    juce::AudioBuffer<float> chord (1, n), noise (2, n), out (2, n);
    chord.clear();
    noise.clear();

    // A major spread over three octaves, band-limited sawtooths (polyBLEP).
    const double notes[] = { 110.0, 164.814, 220.0, 277.183, 329.628, 440.0, 554.365 };
    // Rounds off the saw's jump over one sample on each side; t is the phase and dt its step per
    // sample. The correction runs from 0 up to 1 just before the wrap and from -1 back to 0 just
    // after it, and is 0 elsewhere.
    auto blep = [] (double t, double dt)
    {
        if (t < dt)
        {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt)
        {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    };

    float* c = chord.getWritePointer (0);
    int k = 0;
    for (double f : notes)
    {
        const double dt = f / sampleRate;
        // Note k starts at phase 0.137 k, for example 0.274 for the third, so the saws don't all
        // jump at the same sample at the start.
        double phase = std::fmod (0.137 * k++, 1.0);
        for (int i = 0; i < n; ++i)
        {
            c[i] += static_cast<float> (2.0 * phase - 1.0 - blep (phase, dt));
            phase += dt;
            // One subtraction is enough because a step is less than a whole cycle.
            if (phase >= 1.0)
                phase -= 1.0;
        }
    }

    // Envelope: 20 ms rise, 0.4 s fall at the end.
    const double rise = 0.02 * sampleRate, fall = 0.4 * sampleRate;
    for (int i = 0; i < n; ++i)
    {
        double g = std::min (1.0, i / rise);
        const double left = n - 1 - i;
        // Raised-cosine fade: `left` counts the samples still to come, so the gain is 1 where the
        // fade starts, 0.5 halfway and exactly 0 at the last sample.
        if (left < fall)
            g *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * left / fall);
        c[i] *= static_cast<float> (g);
    }

    // Noise hits every half second from 0.25 s, decaying with an 80 ms time
    // constant, independent noise per channel; every fourth one louder.
    std::uint32_t rng = 0x9e3779b9u;
    auto uniform = [&rng]()
    {
        // A xorshift generator. Its state must not be zero, or it would stay zero; from any other
        // start it doesn't reach zero. The top 24 bits, which a float holds exactly, are scaled to
        // the range from -1 up to but not including 1.
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return static_cast<float> ((rng >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0);
    };
    int hit = 0;
    // Stopping 0.6 s before the end leaves room for the last hit, which lasts 0.45 s. With hits
    // 0.5 s apart, none overlaps the next.
    for (double t0 = 0.25; t0 < demoSeconds - 0.6; t0 += 0.5, ++hit)
    {
        const int start = static_cast<int> (std::lround (t0 * sampleRate));
        const int len = std::min (static_cast<int> (0.45 * sampleRate), n - start);
        const float level = hit % 4 == 0 ? 1.0f : 0.6f;
        for (int i = 0; i < len; ++i)
        {
            // After 80 ms the level is down to about 0.37 of its start, and at the cut after 0.45
            // s to about 0.004, so the cut is barely audible.
            const float env = level * static_cast<float> (std::exp (-i / (0.08 * sampleRate)));
            noise.getWritePointer (0)[start + i] += env * uniform();
            noise.getWritePointer (1)[start + i] += env * uniform();
        }
    }

    // Dividing by these peaks makes the 0.6 and 0.5 below true peak levels for chord and noise,
    // whatever the sample rate. Their sum could reach 1.1, and the last gain brings the mix down
    // to 0.5.
    const float chordPeak = chord.getMagnitude (0, n);
    const float noisePeak = noise.getMagnitude (0, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* o = out.getWritePointer (ch);
        const float* z = noise.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            o[i] = 0.6f * c[i] / chordPeak + 0.5f * z[i] / noisePeak;
    }
    out.applyGain (0.5f / out.getMagnitude (0, n)); // -6 dBFS peak
    return out;
}

//==============================================================================

int outputChannelsFor (int inputChannels, bool monoToStereo)
{
    // The switch matters for mono input only; stereo stays stereo.
    return inputChannels == 1 && monoToStereo ? 2 : inputChannels;
}

juce::int64 tailSamples (HalcyraProcessor& processor, double sampleRate)
{
    // Rounds up so that the tail isn't cut short. The small subtraction absorbs floating-point
    // error: a product of 4410.0000000001 still gives 4410, not 4411.
    return static_cast<juce::int64> (std::ceil (processor.getTailLengthSeconds() * sampleRate - 1.0e-6));
}

// Pulls the input and then silence for the tail through the processor, and passes each block to
// the sinks in list order. blockSize must be at least 1. Sinks are begun here but not finished;
// that is left to the caller, who may do so only if the result is ok.
Status render (HalcyraProcessor& processor, InputSource& input, int blockSize, bool monoToStereo,
               const std::vector<BlockSink*>& sinks, const RenderCallbacks& callbacks)
{
    using Set = juce::AudioChannelSet;
    const int inChannels = input.numChannels();
    const int outChannels = outputChannelsFor (inChannels, monoToStereo);
    const double rate = input.sampleRate();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inChannels == 1 ? Set::mono() : Set::stereo());
    layout.outputBuses.add (outChannels == 1 ? Set::mono() : Set::stereo());
    // The layout has to be settled before prepareToPlay(), which sets the processor up for the
    // channels in force at that moment.
    if (! processor.checkBusesLayoutSupported (layout) || ! processor.setBusesLayout (layout))
        return Status::failure ("the effect refuses " + channelsName (inChannels) + " in, "
                                + channelsName (outChannels) + " out");

    // Announced before preparing, so that the processor can take offline use into account there.
    processor.setNonRealtime (true);
    // prepareToPlay() doesn't record the rate and block size in the base class by itself; a host
    // has to do so, and here this code is the host.
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    const juce::int64 inputLength = input.lengthInSamples();
    const juce::int64 total = inputLength + tailSamples (processor, rate);

    for (auto* sink : sinks)
    {
        // All sinks learn the channels, rate and full length before the first block. If one
        // refuses, the ones already begun are left for their owners to clean up.
        auto s = sink->begin (outChannels, rate, total);
        if (! s.ok())
        {
            processor.releaseResources();
            return s;
        }
    }

    // Processing is done in place, so one buffer must hold whichever of input and output has more
    // channels. Mono to stereo reads one channel and returns two.
    const int bufferChannels = std::max (inChannels, outChannels);
    juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    Status status;

    for (juce::int64 pos = 0; pos < total && status.ok();)
    {
        // Looked at once per block, so an interruption takes effect after the block in progress.
        // The pointer may be null when nothing can cancel.
        if (callbacks.cancel != nullptr && callbacks.cancel->load())
        {
            status = Status::failure ("interrupted; nothing was written");
            break;
        }

        // Splits each block into input and tail. With 1000 input samples, a tail of 100 and blocks
        // of 512, n is 512, 512, 76 and fromInput is 512, 488, 0.
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, total - pos));
        const int fromInput = static_cast<int> (std::clamp<juce::int64> (inputLength - pos, 0, n));
        float* const* data = buffer.getArrayOfWritePointers();

        if (fromInput > 0)
        {
            status = input.readNext (data, fromInput);
            if (! status.ok())
                break;
        }
        for (int c = 0; c < bufferChannels; ++c)
        {
            // The buffer still holds the last block's output, so all that the input didn't fill
            // must be cleared. A channel without input is cleared from its start.
            const int from = c < inChannels ? fromInput : 0;
            if (from < n)
                juce::FloatVectorOperations::clear (data[c] + from, n - from);
        }

        // Refers to the same memory without copying, but with the true length n, which is shorter
        // than blockSize in the last block.
        juce::AudioBuffer<float> block (data, bufferChannels, n);
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            // Run under the callback lock, as a host does, so that code taking the same lock can't
            // change the processor in the middle of a block.
            processor.processBlock (block, midi);
        }
        // The processor may have put events of its own into the buffer; they must not come back as
        // input for the next block.
        midi.clear();

        const juce::AudioBuffer<float> output (data, outChannels, n);
        // Once a sink fails, the later ones don't get this block, and the loop ends with the first
        // error kept.
        for (auto* sink : sinks)
            if (status.ok())
                status = sink->write (output);

        pos += n;
        if (callbacks.progress)
            callbacks.progress (pos, total);
    }

    processor.releaseResources();
    return status;
}

// Doesn't reset the peak or the sums, so a meter serves one render.
Status LevelMeter::begin (int c, double r, juce::int64)
{
    numChannels = c;
    rate = r;
    return {};
}

Status LevelMeter::write (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* d = block.getReadPointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            peakValue = std::max (peakValue, std::abs (d[i]));
            // Summed in double, since in float the small squares of a long file would vanish
            // against a large running total.
            sumSquares += static_cast<double> (d[i]) * d[i];
        }
    }
    count += block.getNumSamples();
    return {};
}

double LevelMeter::rms() const noexcept
{
    // `count` is in samples per channel, so it is multiplied by the channels. A stereo signal with
    // one channel steadily at 1.0 and the other silent gives sqrt (0.5), about 0.707. With no
    // samples the result is 0, shown as "-inf dBFS".
    return count > 0 && numChannels > 0 ? std::sqrt (sumSquares / (static_cast<double> (count) * numChannels)) : 0.0;
}

Status BufferSink::begin (int numChannels, double rate, juce::int64 totalSamples)
{
    // An AudioBuffer counts its samples in an int, so a longer render can't be held and must be
    // refused before the cast.
    if (totalSamples > std::numeric_limits<int>::max())
        return Status::failure ("too long to hold in memory");
    buffer.setSize (numChannels, static_cast<int> (totalSamples));
    buffer.clear();
    sampleRate = rate;
    written = 0;
    return {};
}

Status BufferSink::write (const juce::AudioBuffer<float>& block)
{
    // Relies on the caller sending no more than the total given to begin(); the buffer doesn't
    // grow.
    for (int c = 0; c < block.getNumChannels(); ++c)
        buffer.copyFrom (c, written, block, c, 0, block.getNumSamples());
    written += block.getNumSamples();
    return {};
}

//==============================================================================

AtomicFile::AtomicFile (const juce::File& target)
    : destination (resolvedPath (target)),
      temp (destination.getSiblingFile ("." + destination.getFileName() + ".part-"
                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())))
{
}

// Without a successful commit() the temporary file is removed, so returning early anywhere leaves
// no partial output behind.
AtomicFile::~AtomicFile()
{
    if (! committed)
        temp.deleteFile();
}

Status AtomicFile::commit()
{
    if (! temp.existsAsFile())
        return Status::failure ("nothing was written for " + destination.getFullPathName());
    // The temporary file is in the destination's own folder, so the rename replaces the old file
    // in one step and no reader sees a half-written one. The destination was resolved through
    // symlinks, so a link stays and the file it points to is replaced.
    if (std::rename (temp.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return Status::failure ("cannot put " + destination.getFullPathName() + " in place: " + errnoText (errno));
    committed = true;
    return {};
}

WavSink::WavSink (const juce::File& target, int bitsPerSample)
    : file (target), bits (bitsPerSample), writeFailed (std::make_shared<bool> (false)) {}

// The writer must go first: it still writes its header and closes the stream, and the file member
// then deletes the temporary file if it wasn't committed.
WavSink::~WavSink() { writer.reset(); }

Status WavSink::begin (int numChannels, double sampleRate, juce::int64)
{
    // Checked apart from opening the file, so that a missing folder gets a clear message naming
    // the target and not the temporary file.
    const auto& where = file.temporary();
    if (! where.getParentDirectory().isDirectory())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": its folder does not exist");

    auto stream = std::make_unique<juce::FileOutputStream> (where);
    if (stream->failedToOpen())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": "
                                + stream->getStatus().getErrorMessage());

    auto checked = std::make_unique<CheckedOutputStream> (std::move (stream), writeFailed);
    juce::WavAudioFormat wav;
    // On failure the writer is null and `checked` still owns the stream, which it then closes.
    // Only on success does ownership pass on, hence get() here and release() after the test.
    writer.reset (wav.createWriterFor (checked.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 0));
    if (writer == nullptr)
        return Status::failure ("cannot make a " + juce::String (bits) + "-bit WAV writer for "
                                + channelsName (numChannels) + " at " + number (sampleRate) + " Hz");
    checked.release(); // owned by the writer
    return {};
}

Status WavSink::write (const juce::AudioBuffer<float>& block)
{
    // The flag is tested as well as the result, because it also holds failures of buffered data
    // that showed up in an earlier write.
    if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()) || *writeFailed)
        return Status::failure ("cannot write " + file.target().getFullPathName() + " (disk full?)");
    return {};
}

Status WavSink::finish()
{
    // The header's last update happens inside the writer's destructor, which can't report an
    // error. The flag must therefore be read after this reset, not before. No write() may follow,
    // since the writer is gone.
    writer.reset(); // writes the final header and closes the file
    if (*writeFailed)
        return Status::failure ("cannot write " + file.target().getFullPathName() + " (disk full?)");
    return {};
}

Status WavSink::commit() { return file.commit(); }

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    // Comparing device and inode also finds a file under two names, through hard or symbolic
    // links. This works only if both files exist; otherwise the resolved paths are compared.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolvedPath (a) == resolvedPath (b);
}

//==============================================================================

Status Spectrogram::begin (int numChannels, double sampleRate, juce::int64 totalSamples)
{
    rate = sampleRate;
    // At least 1, because the total is later a divisor when the time axis is drawn.
    total = std::max<juce::int64> (totalSamples, 1);
    channels = std::min (numChannels, 2);

    // About 85 ms of signal per analysis: 4096 points at 44.1 and 48 kHz.
    fftOrder = 6;
    // Doubles the size from 64 until it covers 85 ms: at 96 kHz that is 8160 samples, so 8192. The
    // size stays a power of two, as the FFT and the ring index need, and stops at 65536.
    while ((1 << fftOrder) < sampleRate * 0.085 && fftOrder < 16)
        ++fftOrder;
    fftSize = 1 << fftOrder;

    // One ring of past samples per channel, starting as silence, so the first columns see quiet
    // before the beginning.
    history.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (fftSize), 0.0f));
    ringPos = 0;
    seen = 0;
    nextColumn = 0;
    window.resize (static_cast<size_t> (fftSize));
    // A Hann window divided by fftSize, not fftSize - 1, so that it is periodic over the
    // transform's length.
    for (int i = 0; i < fftSize; ++i)
        window[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / fftSize));
    cells.assign (static_cast<size_t> (plotWidth * plotHeight), floorDb);

    // Each row takes the strongest bin inside its band or, where the band is
    // narrower than a bin, the value interpolated at its centre frequency.
    const double binHz = rate / fftSize;
    const auto half = static_cast<size_t> (fftSize / 2);
    bands.resize (static_cast<size_t> (plotHeight));
    for (int row = 0; row < plotHeight; ++row)
    {
        const double y = plotTop + row;
        // Rows count downward while frequency rises upward, so a row's upper edge gives the higher
        // frequency.
        const double fHigh = frequencyForRow (static_cast<float> (y));
        const double fLow = frequencyForRow (static_cast<float> (y + 1));
        const double k = frequencyForRow (static_cast<float> (y + 0.5)) / binHz;
        auto& band = bands[static_cast<size_t> (row)];
        // A band between two bins ends up with low above high, and computeColumn() takes that as
        // the sign to interpolate. With bins 10.77 Hz apart, a band from 101 to 104 Hz gives low =
        // 10 and high = 9; its centre is at bin 9.52, so low0 = 9 and fraction = 0.52.
        band.low = static_cast<size_t> (std::ceil (fLow / binHz));
        band.high = std::min (static_cast<size_t> (std::floor (fHigh / binHz)), half);
        // Held one below the last bin because the interpolation also reads low0 + 1.
        band.low0 = std::min (static_cast<size_t> (k), half - 1);
        band.fraction = k - static_cast<double> (band.low0);
    }
    return {};
}

juce::int64 Spectrogram::columnEnd (int column) const noexcept
{
    // A column is ready once half a transform beyond its centre has arrived, so the window sits
    // centred on it. With 1000 samples per column and 4096 points, column 0 has its centre at 500
    // and is ready at 2548.
    const auto centre = static_cast<juce::int64> (std::floor ((column + 0.5) * static_cast<double> (total) / plotWidth));
    return centre + fftSize / 2;
}

Status Spectrogram::write (const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < channels; ++c)
            history[static_cast<size_t> (c)][static_cast<size_t> (ringPos)] = block.getSample (c, i);
        // The mask wraps the index, which works because fftSize is a power of two. Afterwards
        // ringPos points at the oldest sample.
        ringPos = (ringPos + 1) & (fftSize - 1);
        ++seen;
        // Checked after every sample, so that the ring ends exactly where the column needs it. It
        // is a loop because in a short file several columns can be due at the same sample.
        while (nextColumn < plotWidth && seen >= columnEnd (nextColumn))
            computeColumn (nextColumn++);
    }
    return {};
}

void Spectrogram::finish()
{
    // The last columns need up to half a transform beyond the end of the audio. Silence is fed in
    // until all are computed, so this has to run before draw().
    juce::AudioBuffer<float> silence (std::max (channels, 1), 256);
    silence.clear();
    while (nextColumn < plotWidth)
        write (silence);
}

float Spectrogram::highestHz() const noexcept
{
    // The picture ends at 20 kHz or at half the sample rate, whichever is lower, since nothing
    // above that can be measured.
    return static_cast<float> (std::min (20000.0, rate / 2.0));
}

float Spectrogram::rowForFrequency (float hz) const noexcept
{
    // Logarithmic scale: u is 0 at lowestHz, which lands on the bottom edge, and 1 at highestHz(),
    // on the top edge. Equal frequency ratios take equal heights.
    const float u = std::log (hz / lowestHz) / std::log (highestHz() / lowestHz);
    return static_cast<float> (plotTop) + (1.0f - u) * static_cast<float> (plotHeight);
}

float Spectrogram::frequencyForRow (float y) const noexcept
{
    // The inverse of rowForFrequency(). begin() uses this one to place the bins and draw() the
    // other to place the labels, so both must change together.
    const float u = 1.0f - (y - static_cast<float> (plotTop)) / static_cast<float> (plotHeight);
    return lowestHz * std::pow (highestHz() / lowestHz, u);
}

float Spectrogram::level (int column, int row) const noexcept
{
    // Cells are stored column by column; computeColumn() writes with the same index formula.
    return cells[static_cast<size_t> (column * plotHeight + row)];
}

void Spectrogram::computeColumn (int column)
{
    const auto size = static_cast<size_t> (fftSize);
    // The tables are built on first use and again only if the size changes, as every column shares
    // them.
    if (cosTable.size() != size / 2)
    {
        cosTable.resize (size / 2);
        sinTable.resize (size / 2);
        for (size_t k = 0; k < size / 2; ++k)
        {
            const double angle = 2.0 * juce::MathConstants<double>::pi * static_cast<double> (k) / fftSize;
            cosTable[k] = static_cast<float> (std::cos (angle));
            sinTable[k] = static_cast<float> (-std::sin (angle));
        }
    }
    re.resize (size);
    im.resize (size);

    // Both channels in one complex transform: left real, right imaginary.
    for (size_t j = 0; j < size; ++j)
    {
        // Reading starts at the oldest sample, so the window runs over the signal in time order
        // although the ring may wrap in the middle.
        const size_t at = (static_cast<size_t> (ringPos) + j) & (size - 1);
        re[j] = history[0][at] * window[j];
        im[j] = channels > 1 ? history[1][at] * window[j] : 0.0f;
    }
    fft (re.data(), im.data(), size, cosTable.data(), sinTable.data());

    double windowSum = 0.0;
    for (auto w : window)
        windowSum += w;
    // A sine of amplitude 1 gives a bin magnitude of half the window's sum. For 4096 points the
    // Hann window sums to 2048, the peak is 1024, and the scale of 1/1024 brings it back to 1.
    const double scale = 2.0 / windowSum; // a full-scale sine peaks at amplitude 1

    std::vector<double> power (size / 2 + 1);
    for (size_t k = 0; k <= size / 2; ++k)
    {
        // Left is (a + b) / 2, right is (a - b) / 2j, with a = Z[k], b = conj (Z[N - k]).
        const size_t m = (size - k) & (size - 1);
        // Sums and differences of Z[k] and the mirrored conjugate separate the channels: s belongs
        // to the left one, d to the right one. The halves in the formula above become 0.25 once
        // squared.
        const double sr = double (re[k]) + re[m], si = double (im[k]) - im[m];
        const double dr = double (re[k]) - re[m], di = double (im[k]) + im[m];
        double p = 0.25 * (sr * sr + si * si);
        // The powers of both channels are averaged, so a sound equal in both shows the same level
        // as in mono, and one in a single channel shows 3 dB lower.
        if (channels > 1)
            p = 0.5 * (p + 0.25 * (dr * dr + di * di));
        power[k] = p * scale * scale;
    }

    for (int row = 0; row < plotHeight; ++row)
    {
        const auto& band = bands[static_cast<size_t> (row)];
        double p = 0.0;
        if (band.low <= band.high)
        {
            // The maximum, not the mean, keeps a single tone at its true level where one row spans
            // many bins.
            for (size_t k = band.low; k <= band.high; ++k)
                p = std::max (p, power[k]);
        }
        else
        {
            p = power[band.low0] + band.fraction * (power[band.low0 + 1] - power[band.low0]);
        }
        // These are powers, hence 10 and not 20 times the logarithm. The tiny addend keeps silence
        // finite, at -200 dB.
        cells[static_cast<size_t> (column * plotHeight + row)] = static_cast<float> (10.0 * std::log10 (p + 1.0e-20));
    }
}

juce::Colour Spectrogram::colourForLevel (float db) noexcept
{
    // Dark to bright with rising lightness at every step, so that brighter
    // always means louder.
    static const juce::uint8 stops[][3] = {
        { 0, 0, 4 },      { 31, 12, 72 },   { 85, 15, 109 }, { 136, 34, 106 }, { 186, 54, 85 },
        { 227, 89, 51 },  { 249, 140, 10 }, { 249, 201, 50 }, { 252, 255, 164 }
    };
    constexpr int last = static_cast<int> (std::size (stops)) - 1;
    // Maps floorDb to 0 and 0 dB to 8, the last of the nine stops; levels outside are clamped.
    // Halfway to the floor x is 4, which is the stop (186, 54, 85).
    const float x = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb) * last;
    // Held at last - 1 so that i + 1 is a valid stop. At 0 dB that gives i = 7 and f = 1, which is
    // the last colour exactly.
    const int i = std::min (static_cast<int> (x), last - 1);
    const float f = x - static_cast<float> (i);
    auto mix = [&] (int c) { return static_cast<juce::uint8> (std::lround (stops[i][c] + f * (stops[i + 1][c] - stops[i][c]))); };
    return juce::Colour (mix (0), mix (1), mix (2));
}

juce::Image Spectrogram::draw (const juce::String& title, const juce::String& subtitle) const
{
    // A software image keeps its pixels in ordinary memory, so drawing needs no display or
    // graphics device.
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType());

    {
        // In a block of its own, so that the direct pixel access has ended before the Graphics
        // object draws on the same image.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < plotWidth; ++x)
            for (int row = 0; row < plotHeight; ++row)
                pixels.setPixelColour (plotLeft + x, plotTop + row, colourForLevel (level (x, row)));
    }

    juce::Graphics g (image);
    const auto background = juce::Colour (0xff16161c);
    const auto ink = juce::Colour (0xffe8e4da);
    const auto dim = juce::Colour (0xffa09c94);

    // Everything outside the data area.
    g.setColour (background);
    g.fillRect (0, 0, imageWidth, plotTop);
    g.fillRect (0, plotBottom, imageWidth, imageHeight - plotBottom);
    g.fillRect (0, plotTop, plotLeft, plotHeight);
    g.fillRect (plotRight, plotTop, imageWidth - plotRight, plotHeight);

    g.setColour (ink);
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawText (title, 16, 8, imageWidth - 32, 24, juce::Justification::centredLeft, true);
    g.setColour (dim);
    g.setFont (juce::FontOptions (12.5f));
    g.drawFittedText (subtitle, 16, 34, imageWidth - 32, 20, juce::Justification::centredLeft, 1, 0.8f);

    g.setColour (dim);
    // One pixel outside the data on each side, so the frame covers no measured cell.
    g.drawRect (plotLeft - 1, plotTop - 1, plotWidth + 2, plotHeight + 2);

    const juce::FontOptions labelFont (12.0f);
    g.setFont (labelFont);

    // Frequency axis; the top (Nyquist at low sample rates) gets a label of
    // its own unless a standard one sits close by.
    std::vector<double> ticks;
    for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        if (f >= lowestHz && f <= highestHz() * 1.0001)
            ticks.push_back (f);
    // Adds the top frequency when the last standard label is more than 20 pixels below it. At a
    // sample rate of 16 kHz the last standard label is 5k, and the top one reads "8k".
    if (rowForFrequency (static_cast<float> (ticks.back())) - static_cast<float> (plotTop) > 20.0f)
        ticks.push_back (highestHz());
    for (double f : ticks)
    {
        const int y = juce::roundToInt (rowForFrequency (static_cast<float> (f)));
        g.setColour (dim);
        g.drawHorizontalLine (y, static_cast<float> (plotLeft - 6), static_cast<float> (plotLeft - 1));
        g.setColour (ink);
        const juce::String label = f >= 1000.0 ? number (f / 1000.0) + "k" : number (f);
        g.drawText (label, plotLeft - 50, y - 8, 42, 16, juce::Justification::centredRight, false);
    }
    {
        juce::Graphics::ScopedSaveState save (g);
        // Turns the text to read upward and moves its origin to the left margin at half the plot's
        // height. The rectangle below is relative to that point, so the label is centred there.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi)
                            .translated (18.0f, static_cast<float> (plotTop + plotHeight / 2)));
        g.setColour (ink);
        g.setFont (juce::FontOptions (13.0f));
        g.drawText ("Frequency (Hz)", -80, -2, 160, 16, juce::Justification::centred, false);
    }

    // Time axis: a step from 1-2-5 steps giving at most about 12 labels.
    const double seconds = static_cast<double> (total) / rate;
    double step = 0.01;
    for (double m = 0.01; m < 1.0e6; m *= 10.0)
    {
        bool found = false;
        // Tries 0.01, 0.02, 0.05, 0.1 and so on, and takes the first that fits. For 8.1 s a step
        // of 0.5 would give 16.2 intervals, too many, so the step is 1 s and the labels run from 0
        // to 8.
        for (double s : { 1.0, 2.0, 5.0 })
            if (seconds / (s * m) <= 12.0)
            {
                step = s * m;
                found = true;
                break;
            }
        if (found)
            break;
    }
    // Just enough decimals for the step: none from 1 s up, one for 0.5, two for 0.05. With fewer,
    // neighbouring labels could read the same.
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2;
    for (int i = 0;; ++i)
    {
        // Multiplied out each time rather than added up, so rounding errors don't build along the
        // axis. The small allowance below keeps a last label that falls exactly on the end.
        const double t = i * step;
        if (t > seconds + 1.0e-9)
            break;
        const int x = plotLeft + juce::roundToInt (t / seconds * plotWidth);
        g.setColour (dim);
        g.drawVerticalLine (x, static_cast<float> (plotBottom), static_cast<float> (plotBottom + 6));
        g.setColour (ink);
        g.drawText (fixedText (t, decimals), x - 30, plotBottom + 7, 60, 16, juce::Justification::centred, false);
    }
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Time (s)", plotLeft, plotBottom + 28, plotWidth, 18, juce::Justification::centred, false);

    // Colour scale.
    const int barLeft = plotRight + 18, barWidth = 16;
    for (int row = 0; row < plotHeight; ++row)
    {
        // The level at the middle of the row, from near 0 dB at the top to near floorDb at the
        // bottom. It uses the same colour function as the data, so the scale can't differ from it.
        const float db = floorDb * (static_cast<float> (row) + 0.5f) / static_cast<float> (plotHeight);
        g.setColour (colourForLevel (db));
        g.fillRect (barLeft, plotTop + row, barWidth, 1);
    }
    g.setColour (dim);
    g.drawRect (barLeft - 1, plotTop - 1, barWidth + 2, plotHeight + 2);
    g.setFont (labelFont);
    for (int db = 0; db >= static_cast<int> (floorDb); db -= 20)
    {
        // Both numbers are negative or zero, so the ratio runs from 0 at the top to 1 at the
        // floor.
        const int y = plotTop + juce::roundToInt (static_cast<float> (db) / floorDb * plotHeight);
        g.setColour (dim);
        g.drawHorizontalLine (y, static_cast<float> (barLeft + barWidth), static_cast<float> (barLeft + barWidth + 5));
        g.setColour (ink);
        g.drawText (juce::String (db), barLeft + barWidth + 8, y - 8, 40, 16, juce::Justification::centredLeft, false);
    }
    g.drawText ("dBFS", barLeft - 10, plotTop - 20, 50, 16, juce::Justification::centredLeft, false);
    return image;
}

// Fills only the temporary file; the caller still has to commit it. If this fails, the AtomicFile
// removes whatever was written.
Status writePng (const juce::Image& image, AtomicFile& file)
{
    if (! file.temporary().getParentDirectory().isDirectory())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": its folder does not exist");
    juce::FileOutputStream out (file.temporary());
    if (out.failedToOpen())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": " + out.getStatus().getErrorMessage());
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, out))
        return Status::failure ("cannot encode the spectrogram as PNG");
    // Buffered data reaches the disk here, so the status is meaningful only after the flush.
    out.flush();
    if (out.getStatus().failed())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": " + out.getStatus().getErrorMessage());
    return {};
}

//==============================================================================

namespace
{
Status writeBlob (const juce::MemoryBlock& blob, AtomicFile& file)
{
    if (! file.temporary().getParentDirectory().isDirectory())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": its folder does not exist");
    juce::FileOutputStream out (file.temporary());
    if (out.failedToOpen())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": " + out.getStatus().getErrorMessage());
    // The result isn't tested here, because a failed write stays in the stream's status, which is
    // read after the flush.
    out.write (blob.getData(), blob.getSize());
    out.flush();
    if (out.getStatus().failed())
        return Status::failure ("cannot write " + file.target().getFullPathName() + ": " + out.getStatus().getErrorMessage());
    return {};
}

// Progress on a terminal: shown once a render has taken a second, redrawn at
// most ten times a second, wiped before anything else is printed.
class ProgressBar
{
public:
    ProgressBar (std::ostream& e, bool enabled) : err (e), active (enabled) {}

    void update (juce::int64 done, juce::int64 total, double rate)
    {
        if (! active)
            return;
        const double now = juce::Time::getMillisecondCounterHiRes();
        // The clock is read at every block but drawing is rare, so small blocks don't flood the
        // terminal. lastDraw starts at 0, so the first drawing waits for the one-second rule
        // alone.
        if (now - start < 1000.0 || now - lastDraw < 100.0)
            return;
        lastDraw = now;
        const double f = total > 0 ? static_cast<double> (done) / static_cast<double> (total) : 1.0;
        // At one half, 15 of the 30 places are filled. `done` must not exceed `total`, or the
        // count of dashes would go below zero.
        const int width = 30, filled = static_cast<int> (f * width);
        err << "\r" << programName << " [" << std::string (static_cast<size_t> (filled), '#')
            << std::string (static_cast<size_t> (width - filled), '-') << "] " << std::setw (3)
            << static_cast<int> (f * 100.0) << "%  " << fixedText (static_cast<double> (done) / rate, 1) << " of "
            << fixedText (static_cast<double> (total) / rate, 1) << " s" << std::flush;
        shown = true;
    }

    void clear()
    {
        // Returns to the start of the line and erases it. With nothing drawn it prints nothing, so
        // it can be called at any time, and twice.
        if (shown)
            err << "\r\033[K" << std::flush;
        shown = false;
    }

private:
    std::ostream& err;
    bool active;
    bool shown = false;
    double start = juce::Time::getMillisecondCounterHiRes(), lastDraw = 0.0;
};

// Returns the exit code so that a caller can print and leave in a single statement.
int report (Console& console, const Status& s)
{
    console.err << programName << ": " << s.message << "\n" << std::flush;
    return s.exitCode;
}
} // namespace

// Carries out one command from the arguments to the exit status. Any early return destroys the
// sink and the AtomicFile objects made so far, which removes their temporary files.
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

    HalcyraProcessor processor;
    if (o.list)
    {
        console.out << listText (processor) << std::flush;
        return exitOk;
    }

    // Which files are read and which are written; none may be both, and no
    // two outputs may coincide (the state file may be rewritten in place).
    struct Named { juce::String what; juce::File file; };
    // The labels appear in messages and are also compared below, where "--state" with
    // "--save-state" is the one pair allowed to share a file.
    std::vector<Named> inputs, outputs;
    if (o.inPath.isNotEmpty()) inputs.push_back ({ "IN", fileFromArgument (o.inPath) });
    if (o.statePath.isNotEmpty()) inputs.push_back ({ "--state", fileFromArgument (o.statePath) });
    if (o.outPath.isNotEmpty()) outputs.push_back ({ "OUT", fileFromArgument (o.outPath) });
    if (o.plotPath.isNotEmpty()) outputs.push_back ({ "--plot", fileFromArgument (o.plotPath) });
    if (o.saveStatePath.isNotEmpty()) outputs.push_back ({ "--save-state", fileFromArgument (o.saveStatePath) });

    for (const auto& out : outputs)
    {
        for (const auto& in : inputs)
            if (sameFile (in.file, out.file) && ! (in.what == "--state" && out.what == "--save-state"))
                return report (console, Status::usage (out.what + " names the same file as " + in.what + " ("
                                                       + in.file.getFullPathName() + "); it would be overwritten"));
        if (out.file.isDirectory())
            return report (console, Status::usage (out.what + " " + out.file.getFullPathName() + " is a folder"));
    }
    // Two outputs on one file would otherwise both be written in full, and the last one committed
    // would replace the other.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (sameFile (outputs[i].file, outputs[j].file))
                return report (console, Status::usage (outputs[i].what + " and " + outputs[j].what + " name the same file"));

    // Done before any file is created, so a wrong program or value stops the run with nothing to
    // clean up.
    if (auto s = configure (processor, o); ! s.ok())
        return report (console, s);

    std::unique_ptr<AtomicFile> stateFile;
    if (o.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock blob;
        // Taken before the render, so the saved state holds the settings as configured, not
        // anything the processing may have changed.
        processor.getStateInformation (blob);
        stateFile = std::make_unique<AtomicFile> (fileFromArgument (o.saveStatePath));
        if (auto s = writeBlob (blob, *stateFile); ! s.ok())
            return report (console, s);
    }

    if (o.outPath.isEmpty())
    {
        // stateFile can't be null here: parseArguments() accepts a missing OUT only together with
        // --save-state.
        if (auto s = stateFile->commit(); ! s.ok())
            return report (console, s);
        if (! o.quiet)
            console.out << "state written to " << stateFile->target().getFullPathName() << "\n" << std::flush;
        return exitOk;
    }

    // Declared before the input so that it outlives the source made from it.
    juce::AudioBuffer<float> demo;
    std::unique_ptr<InputSource> input;
    if (o.inPath.isEmpty())
    {
        demo = makeDemoSignal();
        input = std::make_unique<BufferSource> (demo, demoSampleRate, "built-in demo signal");
    }
    else if (auto s = openAudioFile (fileFromArgument (o.inPath), input); ! s.ok())
    {
        return report (console, s);
    }

    const double started = juce::Time::getMillisecondCounterHiRes();
    WavSink wav (fileFromArgument (o.outPath), o.bits);
    LevelMeter meter;
    Spectrogram spectrogram;
    // The list holds plain pointers; the sinks are locals that outlive the render. The WAV file
    // comes first, so when the disk fails the others don't work on that block.
    std::vector<BlockSink*> sinks { &wav, &meter };
    if (o.plotPath.isNotEmpty())
        sinks.push_back (&spectrogram);

    ProgressBar bar (console.err, console.errIsTerminal && ! o.quiet);
    RenderCallbacks callbacks;
    callbacks.cancel = console.cancel;
    const double rate = input->sampleRate();
    callbacks.progress = [&bar, rate] (juce::int64 done, juce::int64 total) { bar.update (done, total, rate); };

    auto status = render (processor, *input, o.blockSize, o.monoToStereo, sinks, callbacks);
    // The bar has to be gone before anything else is printed, or a message would run on from its
    // line.
    bar.clear();
    // Finishing completes the header, so it makes sense only after a full render. After a failure
    // the sink's destructor closes the file and removes it.
    if (status.ok())
        status = wav.finish();
    if (! status.ok())
        return report (console, status);
    // The realtime factor covers reading, processing and writing the audio,
    // not the drawing and compressing of the picture.
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    std::unique_ptr<AtomicFile> plotFile;
    if (o.plotPath.isNotEmpty())
    {
        // Must come before draw(), as the last columns still wait for samples beyond the end.
        spectrogram.finish();
        const int program = processor.getCurrentProgram();
        // A known program is shown with a two-digit number, such as "03" and its name. An index
        // without a name can come from a loaded state, so it gets a text of its own.
        auto programText = processor.getProgramName (program).isNotEmpty()
                               ? juce::String (program).paddedLeft ('0', 2) + " " + processor.getProgramName (program)
                               : "program " + juce::String (program) + " (no such factory program)";
        if (! o.sets.empty())
            programText << " (edited)";
        const auto dot = "  " + middleDot() + "  ";
        const auto title = "Halcyra" + dot + programText + dot + input->describe() + ", "
                           + channelsName (meter.channels()) + ", " + number (rate) + " Hz";
        plotFile = std::make_unique<AtomicFile> (fileFromArgument (o.plotPath));
        if (auto s = writePng (spectrogram.draw (title, settingsSummary (processor)), *plotFile); ! s.ok())
            return report (console, s);
    }

    // Everything is complete on disk under temporary names: put it in place.
    for (auto* file : { plotFile.get(), stateFile.get() })
        if (file != nullptr)
            if (auto s = file->commit(); ! s.ok())
                return report (console, s);
    // The audio goes last, so when OUT appears under its name, the picture and the state asked for
    // are already in place.
    if (auto s = wav.commit(); ! s.ok())
        return report (console, s);

    // The meter counts every output sample, so this length includes the tail.
    const double seconds = static_cast<double> (meter.samples()) / rate;
    if (! o.quiet)
    {
        // The realtime factor is audio length over elapsed time: 8.1 s rendered in 0.5 s gives
        // "16.2x". The lower limit on the elapsed time prevents a division by zero.
        console.out << o.outPath << ": " << fixedText (seconds, 2) << " s " << channelsName (meter.channels())
                    << " " << number (rate) << " Hz " << (o.bits == 32 ? "32-bit float" : juce::String (o.bits) + "-bit")
                    << ", peak " << dbfs (meter.peak()) << ", RMS " << dbfs (meter.rms()) << ", "
                    << fixedText (seconds / std::max (elapsed, 1.0e-6), 1) << "x realtime\n"
                    << std::flush;
    }
    return exitOk;
}

} // namespace hrender
