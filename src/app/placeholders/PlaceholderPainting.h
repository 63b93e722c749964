#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What every stand-in page paints: the Hub's page background and nothing
    else, so an unbuilt page never shows made-up content. Message thread. */
void paintPlaceholderPage (juce::Graphics& g, const juce::Component& page);
