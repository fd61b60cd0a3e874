// The framework's LV2 wrapper asks this right after each restore of a saved
// state (our patch to it, patches/juce; on in the LV2 build through
// JUCE_LV2_REPORT_REFUSED_STATE): a state the processor ignored as a whole
// is reported to the host as a failed restore, not as a restored one.

#include "PluginProcessor.h"

bool juceLV2ProcessorTookState (const juce::AudioProcessor& processor);

bool juceLV2ProcessorTookState (const juce::AudioProcessor& processor)
{
    const auto* halcyra = dynamic_cast<const HalcyraProcessor*> (&processor);
    return halcyra == nullptr || halcyra->lastRestoreTaken();
}
