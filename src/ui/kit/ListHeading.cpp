#include "ui/kit/ListHeading.h"

#include "ui/kit/HubFont.h"

ListHeading::ListHeading (const juce::String& headingText)
    : ListItem (headingText), text (headingText)
{
}

void ListHeading::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
    g.setFont (makeHubFont ("Thin", 11.0f).withExtraKerningFactor (0.12f));
    g.drawText (text.toUpperCase(),
                juce::Rectangle<int> (4, 0, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 8)),
                juce::Justification::bottomLeft, true);
}
