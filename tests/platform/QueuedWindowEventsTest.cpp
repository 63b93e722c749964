// Events that a round trip to the display left in the client library's queue
// are handled without any further input while a QueuedWindowEvents exists.
#include <gtest/gtest.h>

#include <optional>

// The display's own calls make the fault happen on purpose; the headers that
// declare them come after the test framework's (their macros clash).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/QueuedWindowEvents.h"
#include "support/RealInput.h"
#include "support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** Moves the window from outside (another client), then makes a round trip
    of our own, which reads the resulting notification into the queue
    before the message loop could see it. */
void moveFromOutsideAndQueue (juce::Component& window, juce::Point<int> pixel)
{
    const auto id = juce::String ((juce::int64) (juce::pointer_sized_int) window.getPeer()->getNativeHandle());
    // Without running the message loop meanwhile, so nothing reads the
    // notification before the round trip.
    juce::ChildProcess move;
    ASSERT_TRUE (move.start (juce::StringArray { "xdotool", "windowmove", "--sync", id, juce::String (pixel.x), juce::String (pixel.y) }, 0));
    ASSERT_TRUE (move.waitForProcessToFinish (hubtest::hangCeilingMs));
    ASSERT_EQ (move.getExitCode(), 0u);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display, False);
    ASSERT_GT (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready), 0);
}

/** Nothing more is on its way to the window: every event that arrived was
    handled, everything it asked to paint is painted and the server said so
    (its completion events came back). On a display of its own with nobody
    moving the pointer, no event comes by itself after that. */
bool waitUntilIdle (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    const auto handle = (::Window) peer->getNativeHandle();
    auto* system = juce::XWindowSystem::getInstance();
    auto* display = system->getDisplay();
    return hubtest::pumpUntil ([&]
    {
        // A picture still on its way: the framework paints nothing more now.
        if (system->getNumPaintsPendingForWindow (handle) > 0)
            return false;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xSync (display, False);
        }
        const bool handled = platform::QueuedWindowEvents::wakeIfEventsWait();
        peer->performAnyPendingRepaintsNow();
        return ! handled && system->getNumPaintsPendingForWindow (handle) == 0;
    });
}

TEST (QueuedWindowEvents, EventsLeftInTheQueueByARoundTripAreHandledWithoutFurtherInput)
{
    if (hubtest::handedToPrivateDisplay())
        return;

    juce::Component window;
    window.setSize (200, 100);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setTopLeftPosition (20, 20);
    window.setVisible (true);
    ASSERT_TRUE (hubtest::waitUntilMapped (window));
    ASSERT_TRUE (waitUntilIdle (window));

    // Without it the move stays unseen: the framework reads the display only
    // when the connection's socket wakes its loop, and the round trip took
    // the notification off the socket. The loop runs meanwhile (posted
    // messages are handled, more than once); the notification still waits.
    const auto before = window.getScreenPosition();
    const juce::Point<int> target (300, 200);
    moveFromOutsideAndQueue (window, target);
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (window.getScreenPosition(), before) << "the framework read the queue by itself";

    // With it, the move that waits is seen at once, and so is the next one.
    std::optional<platform::QueuedWindowEvents> queuedEvents;
    queuedEvents.emplace();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return window.getScreenPosition() == target; }))
        << window.getScreenPosition().toString();

    moveFromOutsideAndQueue (window, { 100, 50 });
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return window.getScreenPosition() == juce::Point<int> (100, 50); }))
        << window.getScreenPosition().toString();
    EXPECT_FALSE (platform::QueuedWindowEvents::wakeIfEventsWait());   // nothing waits now

    queuedEvents.reset();
    window.removeFromDesktop();
}
} // namespace
