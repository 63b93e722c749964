#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Stand-in for the window's content until the page assembly exists: an
    empty 1000 x 650 component with the Hub's background. */
class EmptyMainContent : public juce::Component
{
public:
    EmptyMainContent();
    void paint (juce::Graphics& g) override;
};
