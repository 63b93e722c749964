/*
 * Builds the Hub's Segoe UI font, drawing the Thin style as Semilight.
 */
#include "ui/kit/HubFont.h"

juce::Font makeHubFont (const juce::String& styleName, float height)
{
    const auto style = styleName == "Thin" ? juce::String ("Semilight") : styleName;
    return juce::Font ("Segoe UI", style, height);
}
