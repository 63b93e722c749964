// The first main window fits the screen's work area at every window scale,
// centred with the frame the window manager draws around it.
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

        // Where the Hub placed it: the window with the frame the manager
        // drew around it in the middle of the screen, to a pixel or two of
        // rounding (the Hub asked the manager for its frame before showing
        // the window). Not judged after the held manager: it could not say
        // its frame, and its notice came while the window still lay where it
        // was created (the manager held the Hub's move too), so the Hub then
        // asked for a place from there, as it should.
        const auto frame = x.frameOf (id);
        if (! c.managerBusy)
        {
            EXPECT_LE (std::abs ((frame.getX() - screen.getX()) - (screen.getRight() - frame.getRight())), 2)
                << "frame " << frame.toString() << ", other window " << otherFrame.toString();
            EXPECT_LE (std::abs ((frame.getY() - screen.getY()) - (screen.getBottom() - frame.getBottom())), 2)
                << "frame " << frame.toString();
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
