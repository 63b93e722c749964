#pragma once

#include <juce_core/juce_core.h>

/** "hub_location.txt" in the brand folder. */
juce::File getHubLocationFile();

/** Records the running executable's path in "hub_location.txt" (no line end,
    UTF-8) unless the file's trimmed text already equals it exactly. Failures
    are ignored. Message thread, once at start-up. */
void writeHubLocationFile();

/** The same, for a given executable path and file; true when the file was
    written. An empty path writes nothing. */
bool writeHubLocationFileFor (const juce::File& locationFile, const juce::String& executablePath);
