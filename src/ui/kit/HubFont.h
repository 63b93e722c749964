#pragma once

#include <juce_graphics/juce_graphics.h>

/** The Hub's text font: "Segoe UI" in the given style and height. "Thin" is
    drawn as "Semilight" (exact, case-sensitive match); the height is kept
    within the framework's 0.1 to 10000. Any thread. */
juce::Font makeHubFont (const juce::String& styleName, float height);
