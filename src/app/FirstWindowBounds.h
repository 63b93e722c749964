#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the main window first opens, in the framework's logical pixels: the
    wanted size, made smaller where the display's work area (what panels and
    docks leave free) cannot hold it together with the window manager's frame,
    never below the minimum, and centred in the work area; when even the
    minimum does not fit, the top left stays inside the work area so the
    title bar can be reached. displayScale: physical pixels per logical pixel
    (the window scale times the system's), which the frame's allowance, drawn
    by the window manager in physical pixels, is divided by. */
juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> workArea, juce::Point<int> wanted,
                                        juce::Point<int> minimum, double displayScale);

/** The same for the main display of the desktop as it is now. */
juce::Rectangle<int> firstWindowBoundsOnMainDisplay (juce::Point<int> wanted, juce::Point<int> minimum);
