#pragma once

#include "PluginProcessor.h"

// Interim window: the framework's generic parameter editor, until the faceplate lands.
class HalcyraEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit HalcyraEditor (HalcyraProcessor& p) : juce::GenericAudioProcessorEditor (p) {}
};
