#pragma once

#include <juce_core/juce_core.h>

/** The brand folder "Quorvelle" in the roaming application data, created
    with its parents on every call. Any thread. */
juce::File getBrandDataFolder();

/** The folder "Hub" in the brand folder; builds the path only. Any thread. */
juce::File getHubDataFolder();
