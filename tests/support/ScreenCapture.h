#pragma once

// Pictures of what the X server shows, for tests of what a person sees after
// windows come and go (a component's own snapshot would paint it afresh).
#include <juce_gui_basics/juce_gui_basics.h>

namespace hubtest
{

/** What the X server shows in the area of the component's window, as
    captured from the screen (overlapping windows included). */
juce::Image captureWindow (juce::Component& topLevel);

/** What the component's window shows once everything it was asked to paint
    is painted: captures until the capture equals the framework's own drawing
    of the component and its children (the same drawing a full repaint puts
    on screen), to within countDifferentPixels' tolerance. Invalid when that
    never came: something on screen was left unpainted, or differs from a
    fresh drawing. */
juce::Image captureWhenShownAsDrawn (juce::Component& topLevel);

/** The component and its children as a full repaint of its window draws
    them, in the window's pixels. */
juce::Image drawnAsItsWindow (juce::Component& topLevel);

/** Deprecated: captures until three captures in a row match, a guess that
    the window is done. Use captureWhenShownAsDrawn. */
[[deprecated ("wait for the state: captureWhenShownAsDrawn")]]
juce::Image captureSettledWindow (juce::Component& topLevel, int timeoutMs = 20000);

/** The number of pixels that differ between the two images by more than the
    tolerance in any channel; every pixel when the sizes differ. */
int countDifferentPixels (const juce::Image& a, const juce::Image& b, int tolerance = 8);

} // namespace hubtest
