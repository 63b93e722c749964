// Library rows in the real main window: the hover highlight leaves with the
// pointer, and a program that cannot start says so. Waits never nudge the
// pointer: the window must see the input by itself, also while round trips to
// the display go on.

#include "pages/library/LibraryTestSupport.h"
#include "services/HubLog.h"
#include "support/DisplayRoundTrips.h"
#include "support/ScreenCapture.h"
#include "support/WindowManager.h"

#include <sys/stat.h>

using namespace librarytest;

namespace
{
bool rowHovered (LibraryPage& page)
{
    for (int i = 0; i < page.getList().getNumRows(); ++i)
        if (page.getList().getRow (i)->isMouseOver())
            return true;
    return false;
}

TEST_F (LibraryPageTest, theHoverHighlightLeavesWithThePointer)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;   // the pointer leaves into a frame, as on a desktop
    ASSERT_TRUE (manager.isRunning());
    openLibraryAs (demoEmail, demoPassword, 4);
    auto& first = *page().getList().getRow (0);
    hubtest::PointerPoller poller;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (hubtest::movePointerTo (first.getScreenBounds().getCentre().withX (first.getScreenX() + 40)));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return first.isMouseOver(); }));

        // Out of the window, to the screen's far corner.
        const auto outside = window->getScreenBounds().getBottomRight() + juce::Point<int> (60, 60);
        ASSERT_TRUE (hubtest::xdotool ({ "mousemove", "--sync", juce::String (hubtest::toPhysicalPixels (outside).x),
                                         juce::String (hubtest::toPhysicalPixels (outside).y) }));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! rowHovered (page()); }));
    }
}

// The row lights up while one of its buttons has the focus: what the screen
// shows after the focus came or went must be what a full repaint draws, with
// no patch of the other shade left around the button, at 100 % and 150 %.
TEST_F (LibraryPageTest, theFocusEnteringOrLeavingARowButtonLeavesNoPatch)
{
    RUN_ON_OWN_DISPLAY();
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        openLibraryAs (demoEmail, demoPassword, 4);

        // The pointer off the window: hovering would light a row too.
        const auto outside = hubtest::toPhysicalPixels (window->getScreenBounds().getBottomRight() + juce::Point<int> (40, 40));
        ASSERT_TRUE (hubtest::xdotool ({ "mousemove", "--sync", juce::String (outside.x), juce::String (outside.y) }));

        auto& first = *page().getList().getRow (0);
        auto& button = first.getMainButton().isVisible() ? first.getMainButton() : first.getMoreButton();
        ASSERT_TRUE (button.isShowing());

        const auto matchesAFullRepaint = [this] (const char* step)
        {
            SCOPED_TRACE (step);
            EXPECT_TRUE (hubtest::captureWhenShownAsDrawn (*window).isValid())
                << "the window never showed what a full repaint draws";
        };

        button.grabKeyboardFocus();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return button.hasKeyboardFocus (false); }));
        matchesAFullRepaint ("the focus entered the button");

        button.giveAwayKeyboardFocus();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! first.hasKeyboardFocus (true); }));
        matchesAFullRepaint ("the focus left the button");

        closeWindow();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
}

TEST_F (LibraryPageTest, aProgramThatCannotStartIsToldAndLogged)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (demoEmail, demoPassword, 4);

    // An installed program whose file the system cannot run.
    const auto program = root.getRoot().getChildFile ("Programs/Broken/Broken");
    makeFile (program, "\x01\x02 not a program");
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0755), 0);
    auto& row = *page().getList().getRow (0);
    row.launchPathLookup = [program] (const Product&) { return program; };
    auto product = row.getProduct();
    product.installed = true;
    row.setProduct (product);
    ASSERT_EQ (row.getLaunchPath(), program.getFullPathName());

    hubtest::PointerPoller poller;
    ASSERT_TRUE (hubtest::clickAt (row.getScreenBounds().getCentre().withX (row.getScreenX() + 40)));
    ASSERT_TRUE (hubtest::pumpUntil ([] { auto* b = hubtest::openQuestionBox(); return b != nullptr && b->isShowing(); }));
    auto* box = hubtest::openQuestionBox();
    EXPECT_EQ (box->getName(), "Couldn't start " + product.name);
    EXPECT_EQ (box->getDescription(), box->getName() + ". " + product.name + " could not be started: Exec format error.");
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[open] could not start " + program.getFullPathName()
                                                                 + ": Exec format error"));
}
} // namespace
