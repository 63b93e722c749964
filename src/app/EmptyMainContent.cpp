/*
 * Gives an empty component a fixed 1000 x 650 size and the Hub's background fill.
 */
#include "app/EmptyMainContent.h"

#include "ui/kit/HubColours.h"

EmptyMainContent::EmptyMainContent()
{
    setSize (1000, 650);
}

void EmptyMainContent::paint (juce::Graphics& g)
{
    g.fillAll (HubColours::background);
}
