#include "app/placeholders/PlaceholderPainting.h"

#include "ui/kit/HubDrawing.h"

void paintPlaceholderPage (juce::Graphics& g, const juce::Component& page)
{
    paintHubBackground (g, page);
}
