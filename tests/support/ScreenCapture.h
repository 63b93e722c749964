#pragma once

// Pictures of what the X server shows, for tests of what a person sees after
// windows come and go (a component's own snapshot would paint it afresh).
#include <juce_gui_basics/juce_gui_basics.h>

namespace hubtest
{

/** What the X server shows in the area of the component's window, as
    captured from the screen (overlapping windows included). */
juce::Image captureWindow (juce::Component& topLevel);

/** Captures the window until three captures in a row match (it stopped
    changing); returns the last one, invalid when it never settled. */
juce::Image captureSettledWindow (juce::Component& topLevel, int timeoutMs = 20000);

/** The number of pixels that differ between the two images by more than the
    tolerance in any channel; every pixel when the sizes differ. */
int countDifferentPixels (const juce::Image& a, const juce::Image& b, int tolerance = 8);

} // namespace hubtest
