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
    ASSERT_TRUE (move.waitForProcessToFinish (15000));
    ASSERT_EQ (move.getExitCode(), 0u);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display, False);
    ASSERT_GT (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready), 0);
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

    // Without it the move stays unseen: the fixture shows the fault. Any
    // other event of the display's (on a loaded machine, one of the window's
    // own arriving late) wakes the framework's reader too; the fixture is
    // then tried again, until the fault shows.
    bool unseen = false;
    juce::Point<int> target;
    for (int attempt = 0; attempt < 6 && ! unseen; ++attempt)
    {
        const auto before = window.getScreenPosition();
        target = attempt % 2 == 0 ? juce::Point<int> (300, 200) : juce::Point<int> (320, 220);
        moveFromOutsideAndQueue (window, target);
        hubtest::pumpFor (500);
        unseen = window.getScreenPosition() == before;
    }
    ASSERT_TRUE (unseen) << "the framework read the queue by itself every time";

    // With it, the move that waits is seen at once, and so is the next one.
    std::optional<platform::QueuedWindowEvents> queuedEvents;
    queuedEvents.emplace();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return window.getScreenPosition() == target; }, 10000))
        << window.getScreenPosition().toString();

    moveFromOutsideAndQueue (window, { 100, 50 });
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return window.getScreenPosition() == juce::Point<int> (100, 50); }, 10000))
        << window.getScreenPosition().toString();
    EXPECT_FALSE (platform::QueuedWindowEvents::wakeIfEventsWait());   // nothing waits now

    queuedEvents.reset();
    window.removeFromDesktop();
}
} // namespace
