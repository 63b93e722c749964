// The first main window fits the screen's work area at every window scale:
// smaller where needed, never below the minimum, centred.
#include "app/FirstWindowBounds.h"
#include "platform/KnownFolders.h"
#include "services/UiScale.h"
#include "support/PrivateXServer.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"
#include "support/WindowManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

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
juce::String outputOf (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};
    return process.readAllProcessOutput();
}

/** The window with the frame the window manager drew around it, in screen
    pixels: the window's place (xwininfo) grown by the frame's extents
    (_NET_FRAME_EXTENTS: left, right, top, bottom); empty until both are known. */
juce::Rectangle<int> frameOf (const juce::String& windowId, const juce::String& display)
{
    int x = 0, y = 0, w = 0, h = 0;
    for (const auto& line : juce::StringArray::fromLines (outputOf ({ "env", "DISPLAY=" + display, "xwininfo", "-id", windowId })))
    {
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
        if (line.contains ("Absolute upper-left X")) x = value;
        else if (line.contains ("Absolute upper-left Y")) y = value;
        else if (line.trim().startsWith ("Width:")) w = value;
        else if (line.trim().startsWith ("Height:")) h = value;
    }
    const auto extents = juce::StringArray::fromTokens (
        outputOf ({ "env", "DISPLAY=" + display, "xprop", "-id", windowId, "_NET_FRAME_EXTENTS" })
            .fromFirstOccurrenceOf ("=", false, false), ",", {});
    if (extents.size() != 4 || w == 0)
        return {};
    const int left = extents[0].trim().getIntValue(), right = extents[1].trim().getIntValue();
    const int top = extents[2].trim().getIntValue(), bottom = extents[3].trim().getIntValue();
    return { x - left, y - top, w + left + right, h + top + bottom };
}

juce::String hubWindowOf (pid_t pid, const juce::String& display)
{
    juce::ChildProcess search;
    if (! search.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--all", "--onlyvisible",
                                            "--pid", juce::String (pid), "--name", "^Quorvelle Hub$" },
                        juce::ChildProcess::wantStdOut))
        return {};
    for (const auto& line : juce::StringArray::fromLines (search.readAllProcessOutput()))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            return line;
    return {};
}
} // namespace

// The real program on a screen 1000 pixels tall with the window scale at
// 150 %: the window with its frame lies on the screen, no smaller than the
// minimum (800 x 500 at 150 %).
TEST (AppStart, TheFirstWindowFitsAScreen1000PixelsTallAt150Percent)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto program = hubtest::hubProgram();
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    hubtest::ScopedFolderRoot root;
    saveUiScale (1.5);
    ASSERT_TRUE (getUiSettingsFile().existsAsFile());

    hubtest::PrivateXServer xserver (1600, 1000);
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
    std::unique_ptr<hubtest::WindowManager> windowManager;
    {
        // Openbox on the private screen (it takes the display it is started with).
        hubtest::ScopedEnvironmentVariable display ("DISPLAY", xserver.getDisplay().toRawUTF8());
        windowManager = std::make_unique<hubtest::WindowManager>();
        ASSERT_TRUE (windowManager->isRunning());
    }

    juce::StringPairArray environment;
    environment.set (platform::KnownFolders::rootOverrideVariable, root.getRoot().getFullPathName());
    environment.set ("DISPLAY", xserver.getDisplay());
    hubtest::SpawnedProcess hub ({ program.getFullPathName() }, environment);
    ASSERT_TRUE (hub.started());

    juce::String id;
    ASSERT_TRUE (hubtest::pumpUntil ([&] { id = hubWindowOf (hub.getPid(), xserver.getDisplay());
                                           return id.isNotEmpty() || hub.waitForExit (0).has_value(); }));
    ASSERT_TRUE (id.isNotEmpty()) << "no Hub window";

    // The manager places the window when it maps it; the program's own place
    // may come after that on a busy machine. Waited for: the frame on the
    // screen, at least the minimum, centred (equal room at both sides, to the
    // frame's allowance).
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    juce::Rectangle<int> frame;
    const auto fits = [&]
    {
        return screen.contains (frame) && frame.getWidth() >= 1200 && frame.getHeight() >= 750
               && std::abs (frame.getX() - (screen.getWidth() - frame.getRight())) <= 16
               && std::abs (frame.getY() - (screen.getHeight() - frame.getBottom())) <= 48;
    };
    EXPECT_TRUE (hubtest::pumpUntil ([&]
    {
        frame = frameOf (id, xserver.getDisplay());
        return (! frame.isEmpty() && fits()) || hub.waitForExit (0).has_value();
    }));
    EXPECT_TRUE (screen.contains (frame)) << "frame " << frame.toString() << " on a 1600 x 1000 screen";
    EXPECT_GE (frame.getWidth(), 1200);
    EXPECT_GE (frame.getHeight(), 750);
    EXPECT_LE (std::abs (frame.getX() - (screen.getWidth() - frame.getRight())), 16) << frame.toString();
    EXPECT_LE (std::abs (frame.getY() - (screen.getHeight() - frame.getBottom())), 48) << frame.toString();

    hub.killAndReap (SIGTERM);
}
