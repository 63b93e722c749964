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

/** Runs the message loop until the condition holds. The framework reads X
    events when the connection's socket wakes its loop; an event that Xlib
    already queued waits for the next one, which a one-pixel pointer movement
    (as any real pointer gives) provides. Each round lasts 1.5 s at most;
    the default ceiling is generous for a loaded machine. */
bool waitWithNudges (const std::function<bool()>& condition, int rounds = 20);

/** Moves the pointer onto the window and waits until the window saw the
    move. X events are handled in order, so whatever Xlib held back before it
    (the window's first focus event, say) has been handled too: keys fed or
    typed afterwards cannot be overtaken by it. */
bool waitForHeldEvents (juce::Component& topLevel);

/** The same, with the pointer put at a point of the window's own (a spot
    where hovering changes nothing the test looks at). */
bool waitForHeldEvents (juce::Component& topLevel, juce::Point<int> localPoint);

/** Waits until the X server shows the component's window viewable at the
    screen place the framework gave it (input only reaches it then). */
bool waitUntilMapped (juce::Component& topLevel, int timeoutMs = 10000);

/** The question box or notice on screen with this title, once input reaches
    it (shown, mapped); nullptr when none came. The box mostly follows real
    input (a click, a key): nudging while waiting lets an X event already
    queued in Xlib through. */
juce::AlertWindow* waitForQuestionBox (const juce::String& title);

} // namespace hubtest
