// The first main window fits the screen's work area at every window scale:
// smaller where needed, never below the minimum, centred.
#include "app/FirstWindowBounds.h"
#include "app/QuorvelleHubApplication.h"
#include "platform/KnownFolders.h"
#include "services/UiScale.h"
#include "support/DisplayConnection.h"
#include "support/PrivateXServer.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"
#include "support/WindowManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

TEST (FirstWindowBounds, FitsTheWorkAreaWithItsFrameNeverBelowTheMinimumCentred)
{
    const juce::Point<int> wanted (1000, 650), minimum (800, 500);
    struct Case
    {
        const char* name;
        juce::Rectangle<int> workArea;   // logical pixels
        double scale;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        // Room enough: the wanted size, centred together with its frame
        // (16 x 48 physical pixels).
        { "large screen", { 0, 0, 1920, 1080 }, 1.0, { 452, 191, 1000, 650 } },
        { "panel at the top", { 0, 32, 1920, 1048 }, 1.0, { 452, 207, 1000, 650 } },
        { "second display", { 1920, 0, 1280, 1024 }, 1.0, { 2052, 163, 1000, 650 } },
        // 1600 x 1000 at 150 %: 1066 x 666 logical; the frame takes 11 x 32.
        { "1000 pixels tall at 150 %", { 0, 0, 1066, 666 }, 1.5, { 27, 0, 1000, 634 } },
        { "1366 x 768 at 125 %", { 0, 0, 1092, 614 }, 1.25, { 39, 0, 1000, 575 } },
        // Not even the minimum fits: the minimum, its top left in the work area.
        { "1024 x 768 at 200 %", { 0, 0, 512, 384 }, 2.0, { 0, 0, 800, 500 } },
        { "offset and too small", { 100, 40, 700, 400 }, 1.0, { 100, 40, 800, 500 } },
        // A scale the display did not report counts as 1.
        { "no scale", { 0, 0, 1920, 1080 }, 0.0, { 452, 191, 1000, 650 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bounds = firstWindowBounds (c.workArea, wanted, minimum, c.scale);
        EXPECT_EQ (bounds, c.expected) << bounds.toString();
        EXPECT_GE (bounds.getWidth(), minimum.x);
        EXPECT_GE (bounds.getHeight(), minimum.y);
        EXPECT_GE (bounds.getX(), c.workArea.getX());
        EXPECT_GE (bounds.getY(), c.workArea.getY());
    }
}

namespace
{
/** The work area of a screen of openbox and nothing else (no panel), in the
    framework's logical pixels at the scale, as the framework rounds it. */
juce::Rectangle<int> workAreaAt (juce::Rectangle<int> screen, double scale)
{
    return (screen.toDouble() / scale).toNearestInt();
}
} // namespace

// The real program, started with another program's window on the screen:
// under a window manager that honours the place a program asks for, the
// first window opens where the Hub places it (centred, fitted to the screen
// at the window scale), with its size limits in screen pixels. The hints the
// manager reads when it maps the window keep the place also when the Hub
// handles a configure event before its window is managed, as under a busy
// manager on a loaded machine (which the framework's rewrite of the hints
// made the window lose its place, at the top left beside another window).
TEST (AppStart, TheFirstWindowOpensWhereTheHubPlacesItBesideAnotherWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto program = hubtest::hubProgram();
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    hubtest::PrivateXServer xserver (screen.getWidth(), screen.getHeight());
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
    std::unique_ptr<hubtest::WindowManager> windowManager;
    {
        // Openbox on the private screen (it takes the display it is started with).
        hubtest::ScopedEnvironmentVariable display ("DISPLAY", xserver.getDisplay().toRawUTF8());
        windowManager = std::make_unique<hubtest::WindowManager>();
        ASSERT_TRUE (windowManager->isRunning());
    }
    hubtest::DisplayConnection x (xserver.getDisplay());
    ASSERT_TRUE (x.isOpen());

    // Another program's window first, placed by the window manager (on an
    // empty screen openbox centres a window whatever it asks for).
    const auto other = x.openWindow ("Another program", 700, 450, juce::Colour (0xff2e7d32));
    ASSERT_NE (other, 0u);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return x.isShownByManager (other); }));
    const auto otherFrame = x.frameOf (other);

    struct Case
    {
        const char* name;
        double scale;
        bool managerBusy;   // held still from the start until the Hub handled a configure event
    };
    const Case cases[] = {
        { "100 %", 1.0, false },
        { "150 % on a screen 1000 pixels tall", 1.5, false },
        { "100 %, the window manager busy", 1.0, true },
        { "150 %, the window manager busy", 1.5, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        saveUiScale (c.scale);
        ASSERT_TRUE (getUiSettingsFile().existsAsFile());

        juce::StringPairArray environment;
        environment.set (platform::KnownFolders::rootOverrideVariable, root.getRoot().getFullPathName());
        environment.set ("DISPLAY", xserver.getDisplay());

        // The manager is idle here: the other window is managed, alone
        // (again, after the last case's window went).
        std::optional<hubtest::WindowManager::Held> busy;
        if (c.managerBusy)
            busy.emplace (*windowManager);

        hubtest::SpawnedProcess hub ({ program.getFullPathName() }, environment);
        ASSERT_TRUE (hub.started());
        const auto ended = [&] { return hub.waitForExit (0).has_value(); };

        hubtest::DisplayConnection::WindowId id = 0;
        ASSERT_TRUE (hubtest::pumpUntil ([&] { id = x.findWindow (hub.getPid(), "Quorvelle Hub"); return id != 0 || ended(); }));
        ASSERT_NE (id, 0u) << "no Hub window";

        if (c.managerBusy)
        {
            // The Hub has asked for its place (the window's size hints say
            // so); the manager, still busy, has not managed the window yet.
            x.watchProperties (id);
            ASSERT_TRUE (hubtest::pumpUntil ([&]
            {
                const auto hints = x.sizeHintsOf (id);
                return (hints.has_value() && hints->askForPosition()) || ended();
            }));
            ASSERT_FALSE (ended());
            EXPECT_FALSE (x.isShownByManager (id));

            // A configure event, as a manager sends one, handled by the Hub
            // before the manager reads the hints: the Hub writes them anew.
            x.forgetPropertyChanges();
            x.sendConfigureNotice (id);
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return x.propertyChanged (id, "WM_NORMAL_HINTS") || ended(); }));
            ASSERT_FALSE (ended());
            const auto rewritten = x.sizeHintsOf (id);
            ASSERT_TRUE (rewritten.has_value());
            EXPECT_TRUE (rewritten->askForPosition()) << "the hints the manager will read lost the window's place";
            busy.reset();
        }

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return x.isShownByManager (id) || ended(); }));
        ASSERT_FALSE (ended()) << "the Hub ended";

        // Where the Hub placed it: the window's frame at the place the
        // first-window bounds give, in screen pixels (the manager puts the
        // frame's top left at the window's place). Not judged after the
        // held manager: its notice came while the window still lay where it
        // was created (the manager held the Hub's move too), so the Hub then
        // asked for a place from there, as it should.
        const auto placed = firstWindowBounds (workAreaAt (screen, c.scale), { 1000, 650 },
                                               { QuorvelleHubApplication::MainWindow::minimumWidth,
                                                 QuorvelleHubApplication::MainWindow::minimumHeight },
                                               c.scale);
        const auto expected = (placed.toDouble() * c.scale).toNearestInt();
        const auto frame = x.frameOf (id);
        if (! c.managerBusy)
        {
            EXPECT_NEAR (frame.getX(), expected.getX(), 1) << "frame " << frame.toString() << ", placed "
                                                           << expected.toString() << ", other window " << otherFrame.toString();
            EXPECT_NEAR (frame.getY(), expected.getY(), 1) << "frame " << frame.toString() << ", placed " << expected.toString();
        }
        EXPECT_TRUE (screen.contains (frame)) << "frame " << frame.toString() << " on a 1600 x 1000 screen";

        // The size limits the manager keeps, in screen pixels; and the
        // place, kept through every configure event handled since.
        const auto hints = x.sizeHintsOf (id);
        ASSERT_TRUE (hints.has_value());
        EXPECT_TRUE (hints->askForPosition());
        EXPECT_TRUE (hints->hasMinimum());
        EXPECT_EQ (hints->minWidth, juce::roundToInt (QuorvelleHubApplication::MainWindow::minimumWidth * c.scale));
        EXPECT_EQ (hints->minHeight, juce::roundToInt (QuorvelleHubApplication::MainWindow::minimumHeight * c.scale));
        EXPECT_GE (frame.getWidth(), hints->minWidth);
        EXPECT_GE (frame.getHeight(), hints->minHeight);

        hub.killAndReap (SIGTERM);
        // The manager done with the Hub's window before the next case.
        ASSERT_TRUE (hubtest::pumpUntil ([&]
        {
            return x.managedWindows() == juce::Array<hubtest::DisplayConnection::WindowId> { other };
        }));
    }
}
