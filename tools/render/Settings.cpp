/*
 * Lists, checks and applies what the command line asks of a processor: a saved state, a program
 * and single parameter values. State bytes are read by readStateFile and judged by checkStateBlob
 * before configure hands them to the processor. configure then selects the program and sets the
 * values, in that order, so the more specific request wins. Problems come back as a Status with a
 * message for the user: usage errors for bad programs, ids and values, failures for state files.
 */
#include "Settings.h"
#include "Paths.h"
#include "processor/SavedState.h"
#include "Text.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace hrender
{
namespace
{
// Unit names for --set values, by parameter id; the value texts carry the
// display units, which for the fractions differ from what --set takes.
juce::String unitFor (const juce::String& id)
{
    if (id == ids::rate || id == ids::manual) return "Hz";
    if (id == ids::depth || id == ids::mix || id == ids::warmth) return "fraction";
    if (id == ids::feedback) return "signed fraction";
    if (id == ids::spread) return "degrees";
    if (id == ids::output) return "dB";
    return {};
}

// Ignores case, so callers that need the exact id must compare paramID themselves. Parameters that
// are not ranged are passed over, and null means no match.
juce::RangedAudioParameter* findParameter (HalcyraProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID.equalsIgnoreCase (id))
                return ranged;
    return nullptr;
}

juce::String parameterIds (HalcyraProcessor& processor)
{
    juce::StringArray list;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            list.add (ranged->paramID);
    return list.joinIntoString (", ");
}

} // namespace

juce::String listText (HalcyraProcessor& processor)
{
    juce::String s;
    s << "Programs (--program N or NAME):\n";
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        s << "  " << juce::String (i).paddedLeft (' ', 2) << "  " << processor.getProgramName (i) << "\n";

    s << "\nParameters (--set ID=VALUE, VALUE in the unit shown; choices by text or index):\n";
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->paramID;
        s << "  " << id.paddedRight (' ', 9) << ranged->getName (64).paddedRight (' ', 10);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            juce::StringArray items;
            // The number printed before each text is the index that setParameter accepts in its
            // place.
            for (int c = 0; c < choice->choices.size(); ++c)
                items.add (juce::String (c) + " \"" + choice->choices[c] + "\"");
            // The default is normalised, so it is converted back to an index: the second of four
            // choices is stored as 1/3 and becomes 1. The cast is needed because
            // AudioParameterChoice makes its getDefaultValue override private.
            const int def = juce::roundToInt (choice->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (choice)->getDefaultValue()));
            s << "choice: " << items.joinIntoString (", ")
              << "; default " << def << " \"" << choice->choices[def] << "\"\n";
        }
        else
        {
            const auto& range = ranged->getNormalisableRange();
            // Also converted from the 0 to 1 scale, so the listing shows the default in the unit
            // --set takes. The text lambda goes the other way, because getText expects a
            // normalised value.
            const float def = range.convertFrom0to1 (ranged->getDefaultValue());
            auto text = [ranged] (float v) { return ranged->getText (ranged->convertTo0to1 (v), 64); };
            s << number (range.start) << " to " << number (range.end) << " " << unitFor (id)
              << " (shown " << text (range.start) << " to " << text (range.end) << ")"
              << "; default " << number (def) << " (" << text (def) << ")\n";
        }
    }
    return s;
}

Status findProgram (HalcyraProcessor& processor, const juce::String& text, int& index)
{
    const int count = processor.getNumPrograms();
    const auto t = text.trim();
    // Text that is all digits after an optional sign is taken as a number and never looked up as a
    // name. So "+3" selects program 3, "-1" is refused as out of range, and a name that merely
    // begins with a digit goes on to the search below.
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
        // The first match in program order wins, either by the name regardless of case or by equal
        // slugs.
        if (name.equalsIgnoreCase (text.trim()) || slug (name) == slug (text))
        {
            index = i;
            return {};
        }
    }
    return Status::usage ("unknown program " + quoted (text) + " (see --list)");
}

Status setParameter (HalcyraProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* param = findParameter (processor, id);
    if (param == nullptr)
        return Status::usage ("unknown parameter id " + quoted (id) + "; the ids are " + parameterIds (processor));

    // The id in the parameter's own spelling, for the messages and the comparisons with ids; what
    // was typed may differ in case.
    const auto pid = param->paramID;
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // The choice's text is tried first, ignoring case, then for sync the looser spellings, and
        // only then an index. A choice whose text is itself a number is therefore found by its
        // text.
        int index = choice->choices.indexOf (valueText.trim(), true);
        if (index < 0 && pid == ids::sync)
            index = sweepSync::choiceForText (valueText); // "1/8t", "2 bar" too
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
        // Compared after narrowing to float, the precision of the limits. A limit of 0.1 is stored
        // as roughly 0.1000000015, so a typed 0.1 kept as a double would fall below it and be
        // refused.
        if (value < range.start || value > range.end)
            return Status::usage ("--set " + pid + "=" + valueText.trim() + " is out of range: " + pid + " takes "
                                  + number (range.start) + " to " + number (range.end) + " " + unitFor (pid));
    }

    // As a host or an editor control does it: one gesture, a notified change.
    param->beginChangeGesture();
    // The host's scale is 0 to 1, so both a choice's index and a value in its unit are converted
    // here.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    param->endChangeGesture();
    return {};
}

Status checkStateBlob (HalcyraProcessor& processor, const juce::MemoryBlock& blob)
{
    // Only parses the bytes; the processor is asked for its parameter ids but its settings stay as
    // they are, so a bad state is refused before anything changes.
    const auto reading = savedState::read (blob.getData(), blob.getSize(), processor.parameterIds());
    if (! reading.usable())
        return Status::failure (reading.problem + "; the plug-in would ignore it");

    // Counts entries whose id matches a parameter exactly. findParameter ignores case, hence the
    // second comparison: an id that differs only in case does not count. One match is enough to
    // accept the state.
    int known = 0;
    for (auto* child : reading.document->getChildIterator())
        if (auto* p = findParameter (processor, child->getStringAttribute ("id")))
            if (p->paramID == child->getStringAttribute ("id"))
                ++known;
    if (known == 0)
        return Status::failure ("holds no parameter values: the plug-in would take its program number and leave every setting as it is");
    return {};
}

Status readStateFile (const juce::File& file, juce::MemoryBlock& blob)
{
    const auto path = file.getFullPathName();
    if (! file.exists())
        return Status::failure ("cannot find state file " + path);
    // Checked separately because opening a folder for reading succeeds on POSIX systems and only
    // the later read would fail.
    if (file.isDirectory())
        return Status::failure ("state file " + path + " is a folder");

    // Plain reads, so that a pipe (--state <(command)) works as well as a file.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::failure ("cannot read state file " + path + ": " + errnoText (errno));
    blob.reset();
    char chunk[65536];
    Status status;
    for (;;)
    {
        // A read may return fewer bytes than asked for, above all from a pipe, so only 0 means the
        // end. A call interrupted by a signal is simply repeated.
        const auto got = ::read (fd, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            status = Status::failure ("cannot read state file " + path + ": " + errnoText (errno));
            break;
        }
        if (got == 0)
            break;
        blob.append (chunk, static_cast<size_t> (got));
        // A pipe has no length to check beforehand, so the limit is tested after each chunk; at
        // most one chunk beyond it is ever held.
        if (blob.getSize() > maxStateBytes)
        {
            status = Status::failure ("state file " + path + " is too large to be a saved state (over "
                                      + juce::String (static_cast<int> (maxStateBytes >> 20)) + " MiB)");
            break;
        }
    }
    ::close (fd);
    // After a failure the blob may hold part of the file, so it is to be used only when the status
    // is ok.
    return status;
}

// For a single processor: reads and checks the state itself, then passes it to the other overload.
// A caller with several processors reads the state once and uses that overload directly, which
// also lets the source be a pipe that can be read only once.
Status configure (HalcyraProcessor& processor, const SettingsRequest& request)
{
    juce::MemoryBlock blob;
    if (request.statePath.isNotEmpty())
    {
        const auto file = fileFromArgument (request.statePath);
        if (auto s = readStateFile (file, blob); ! s.ok())
            return s;
        if (auto s = checkStateBlob (processor, blob); ! s.ok())
            return Status::failure ("state file " + file.getFullPathName() + " " + s.message);
    }
    return configure (processor, request.statePath.isNotEmpty() ? &blob : nullptr, request);
}

Status configure (HalcyraProcessor& processor, const juce::MemoryBlock* state, const SettingsRequest& request)
{
    // The order matters: the state first, the program over it, the single values last. The state
    // is not checked here, so the caller must have passed it through checkStateBlob.
    if (state != nullptr)
        processor.setStateInformation (state->getData(), static_cast<int> (state->getSize()));

    if (request.program.isNotEmpty())
    {
        int index = 0;
        if (auto s = findProgram (processor, request.program, index); ! s.ok())
            return s;
        processor.setCurrentProgram (index);
    }

    // Applied in list order, so an id given twice ends with its later value. An error stops here
    // and leaves the earlier changes in the processor, which should then not be used for
    // rendering.
    for (const auto& [id, value] : request.sets)
        if (auto s = setParameter (processor, id, value); ! s.ok())
            return s;
    return {};
}

// Reports the values the processor holds at the time of the call, so it belongs after configure.
juce::String settingsSummary (HalcyraProcessor& processor)
{
    juce::StringArray parts;
    for (auto* p : processor.getParameters())
        parts.add (p->getName (64) + " " + p->getCurrentValueAsText());
    return parts.joinIntoString ("  " + middleDot() + "  ");
}

} // namespace hrender
