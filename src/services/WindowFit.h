#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Where the main window may stand on the screen it is on: its outer size,
    frame included, never more than the screen's work area (what panels and
    docks leave free). A minimum that cannot fit there gives way to the work
    area's size, down to the smallest size the Hub's pages are laid out for;
    a window scale at which even that cannot fit is not to be applied there.

    Screens are read in screen (physical) pixels; the places and sizes given
    out are the framework's logical pixels at the window scale now. Message
    thread. */
namespace WindowFit
{
/** The smallest inside the Hub's pages are laid out for. */
constexpr int smallestWidth = 600, smallestHeight = 360;

/** A screen as the window sees it, in screen pixels. */
struct Screen
{
    juce::Rectangle<int> area;       // the display
    juce::Rectangle<int> workArea;   // the part of it left free for windows
    juce::BorderSize<int> frame;     // the window manager's frame around the window
    juce::Point<int> logicalOrigin;  // the display's top left in logical pixels
    double pixelsPerUnit = 1.0;      // screen pixels per logical pixel now: the window scale times the system's
    double systemScale = 1.0;        // the system's own part of it
};

/** The window's place and the least size it may be given. */
struct Placement
{
    juce::Rectangle<int> bounds;     // the window's inside
    juce::Point<int> minimum;
};

/** A frame assumed before the window manager has told it: generous (a title
    bar is 20 to 40 pixels high). */
juce::BorderSize<int> assumedFrame();

/** The display the window is on, in screen pixels (without asking the
    window manager anything). */
juce::Rectangle<int> displayAreaOf (juce::Component& window);

/** The screen the window is on (the one holding the larger part of it; the
    main display when it is not on one), with the frame the window manager
    says (asked for, and its answer awaited up to frameWaitMs, when it has
    not said yet), else assumedFrame. */
Screen screenOf (juce::Component& window, int frameWaitMs = 0);

/** The screen's work area and frame in logical pixels at the scale
    (pixelsPerUnit; the work area's place is meaningful at the scale now,
    its size at any). */
juce::Rectangle<int> logicalWorkArea (const Screen& screen, double pixelsPerUnit);
juce::BorderSize<int> logicalFrame (const Screen& screen, double pixelsPerUnit);

/** A window whose inside is window, with that minimum, fitted to the
    screen: as large as it was where the work area has room for it and its
    frame (the minimum lowered to the room where it cannot fit), kept where
    it was where its frame lies in the work area, else moved just enough. */
Placement fit (juce::Rectangle<int> window, juce::Point<int> minimum, const Screen& screen);

/** The first window: the wanted size fitted as above and centred with its
    frame. The position is that of the frame's top left, where a window
    manager puts the frame of a window it maps at an asked place. */
Placement firstPlacement (juce::Point<int> wanted, juce::Point<int> minimum, const Screen& screen);

/** Whether a window of the smallest inside, with its frame, fits the
    screen's work area at windowScale (the system's own scale kept). */
bool holdsSmallest (const Screen& screen, double windowScale);
} // namespace WindowFit
