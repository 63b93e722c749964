#pragma once

// Real X input for GUI tests: xdotool driven while the message loop runs, on
// an X server of the test's own (another test's windows or pointer on the
// shared display would take the input).
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace hubtest
{

/** In the test process: runs the current test again in a child on a private
    X server, records whether it passed, and returns true. In that child:
    false, and the test goes on. Use as
    `if (handedToPrivateDisplay()) return;` at the start of the test. */
bool handedToPrivateDisplay (int screenWidth = 1280, int screenHeight = 1024);

/** Runs xdotool with the arguments (no shell) while the message loop runs;
    true when it exited with 0. */
bool xdotool (const juce::StringArray& args);

/** The X server's pixel for a point in the framework's screen coordinates
    (which the window scale divides). */
juce::Point<int> toPhysicalPixels (juce::Point<int> screenPoint);

/** Moves the pointer to the screen point (framework coordinates) and waits until the server saw it
    (from a corner first: --sync waits for a movement that a pointer already
    in place would never make). */
bool movePointerTo (juce::Point<int> screenPoint);

/** Moves the pointer there and clicks the given button (1 left, 4 wheel up,
    5 wheel down). */
bool clickAt (juce::Point<int> screenPoint, int button = 1);

/** Deprecated: moves the pointer by a pixel whenever a round of 1.5 s passed
    without the condition; a wait moves nothing. Use pumpUntil: the test's
    window handles queued events as the Hub's does (platform::QueuedWindowEvents). */
[[deprecated ("use pumpUntil; a test window holds a platform::QueuedWindowEvents as the Hub's does")]]
bool waitWithNudges (const std::function<bool()>& condition, int rounds = 20);

/** Moves the pointer onto the window and waits until the window saw the
    move. X events are handled in order, so whatever came before it has been
    handled too: the window's first focus event (keys fed afterwards cannot
    be overtaken by it), or a key or click sent before, whose want of an
    effect a test then judges. */
bool waitForHeldEvents (juce::Component& topLevel);

/** The same, with the pointer put at a point of the window's own (a spot
    where hovering changes nothing the test looks at). */
bool waitForHeldEvents (juce::Component& topLevel, juce::Point<int> localPoint);

/** Waits until the X server shows the component's window viewable at the
    screen place and size the framework gave it (input only reaches it
    then). */
bool waitUntilMapped (juce::Component& topLevel);

/** The question box or notice on screen with this title, once input reaches
    it (shown, mapped); nullptr when none came. */
juce::AlertWindow* waitForQuestionBox (const juce::String& title);

} // namespace hubtest
