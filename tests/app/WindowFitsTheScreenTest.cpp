// The main window under a window manager always fits the screen it is on,
// its frame included: at every window scale the settings offer on a
// 1280 x 800 screen, with a smaller scale giving it its size back; a scale
// at which not even the smallest window fits is refused with a sentence
// (1024 x 600 at 200 %); and a window moved onto a smaller screen is fitted
// to it once the move is over.
#include "app/MainComponentTestSupport.h"
#include "pages/settings/SettingsPage.h"
#include "platform/WindowFrame.h"
#include "services/UiScale.h"
#include "services/WindowFit.h"
#include "support/DisplayConnection.h"
#include "support/PrivateXServer.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/WindowManager.h"

using namespace maintest;

namespace
{
/** Runs the current test again in a child on an X server of its own of this
    size (true in the parent, which reports the child's result). */
bool runOnScreenOfSize (int width, int height)
{
    if (hubtest::isChildProcess())
        return false;
    hubtest::PrivateXServer server (width, height);
    if (server.getDisplay().isEmpty())
    {
        ADD_FAILURE() << "could not start a private X server: " << server.getErrors();
        return true;
    }
    const auto run = hubtest::runCurrentTestInChild ({ { "DISPLAY", server.getDisplay() } });
    EXPECT_TRUE (run.passed()) << run.output;
    return true;
}

hubtest::DisplayConnection::WindowId windowIdOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? (hubtest::DisplayConnection::WindowId) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

/** The window's inside as the framework asked for it, in screen pixels. */
juce::Rectangle<int> askedInPixels (juce::Component& window)
{
    const auto scale = (double) juce::Desktop::getInstance().getGlobalScaleFactor();
    return (window.getScreenBounds().toDouble() * scale).toNearestInt();
}
} // namespace

class WindowFitsTheScreenTest : public MainComponentTest
{
protected:
    void TearDown() override
    {
        MainComponentTest::TearDown();
        applyUiScale (1.0);
    }

    /** Waits until the window manager shows the window as the Hub last
        asked (its frame around the asked inside, to a pixel of rounding),
        and returns the frame. */
    juce::Rectangle<int> settledFrame (hubtest::DisplayConnection& x)
    {
        juce::Rectangle<int> frame;
        const auto id = windowIdOf (*window);
        const auto near = [] (juce::Rectangle<int> a, juce::Rectangle<int> b)
        {
            return std::abs (a.getX() - b.getX()) <= 1 && std::abs (a.getY() - b.getY()) <= 1
                   && std::abs (a.getRight() - b.getRight()) <= 1 && std::abs (a.getBottom() - b.getBottom()) <= 1;
        };
        hubtest::pumpUntil ([&]
        {
            frame = x.frameOf (id);
            const auto extents = platform::WindowFrame::extentsOf (*window);
            return ! frame.isEmpty() && extents.has_value() && near (frame, extents->addedTo (askedInPixels (*window)));
        });
        return frame;
    }

    /** The window on the screen, settled, before the scale changes (the
        fixture puts it at the screen's top left edge). */
    void placeOnTheScreen (hubtest::DisplayConnection& x)
    {
        window->setTopLeftPosition (60, 60);
        settledFrame (x);
    }
};

TEST_F (WindowFitsTheScreenTest, atEveryOfferedScaleTheWindowStaysOnA1280By800ScreenAndASmallerScaleBringsItBack)
{
    if (runOnScreenOfSize (1280, 800))
        return;
    hubtest::WindowManager manager;
    ASSERT_TRUE (manager.isRunning());
    hubtest::DisplayConnection x (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}));
    ASSERT_TRUE (x.isOpen());
    const juce::Rectangle<int> screen (0, 0, 1280, 800);

    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    auto* settings = hub.getSettingsPage();
    ASSERT_NE (settings, nullptr);
    placeOnTheScreen (x);

    for (const int percent : { 100, 110, 125, 150, 175, 200, 125, 200, 100 })
    {
        SCOPED_TRACE (juce::String (percent) + " %");
        settings->applyScaleChoice (percent);
        ASSERT_NEAR (juce::Desktop::getInstance().getGlobalScaleFactor(), percent / 100.0, 1e-6) << "applied";
        EXPECT_NEAR (loadSavedUiScale(), percent / 100.0, 1e-9) << "kept for the next start";

        const auto frame = settledFrame (x);
        EXPECT_TRUE (screen.contains (frame)) << "frame " << frame.toString() << " on a 1280 x 800 screen";
        EXPECT_EQ (x.frameOf (windowIdOf (*window)), frame);

        // As large as the screen has room for: the minimum, or what is left
        // of the screen where even the minimum cannot fit.
        const auto inside = askedInPixels (*window);
        const bool minimumFits = 800 * percent / 100 + (frame.getWidth() - inside.getWidth()) <= 1280
                                 && 500 * percent / 100 + (frame.getHeight() - inside.getHeight()) <= 800;
        if (minimumFits)
        {
            EXPECT_GE (window->getWidth(), 800);
            EXPECT_GE (window->getHeight(), 500);
        }
        else
        {
            // To the last of the window's own pixels (each a few of the screen's).
            const int pixel = (percent + 99) / 100;
            EXPECT_GE (frame.getWidth(), 1280 - 2 * pixel) << "the window takes the screen's width; " << window->getBounds().toString();
            EXPECT_GE (frame.getHeight(), 800 - 2 * pixel) << "the window takes the screen's height; " << window->getBounds().toString();
        }
        // The screen's every corner of the window can be reached: its title
        // bar and the close button are on the screen.
        EXPECT_GE (frame.getY(), 0);
        EXPECT_LE (frame.getRight(), 1280);
        if (percent == 200)
            hubtest::saveScreenshotIfAsked (hubtest::captureWhenShownAsDrawn (*window), "window-200-on-1280x800");
    }
}

TEST_F (WindowFitsTheScreenTest, aScaleAtWhichNotEvenTheSmallestWindowFitsIsRefusedWithASentence)
{
    if (runOnScreenOfSize (1024, 600))
        return;
    hubtest::WindowManager manager;
    ASSERT_TRUE (manager.isRunning());
    hubtest::DisplayConnection x (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}));
    const juce::Rectangle<int> screen (0, 0, 1024, 600);

    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    auto* settings = hub.getSettingsPage();
    placeOnTheScreen (x);
    settings->applyScaleChoice (150);
    const auto frameAt150 = settledFrame (x);
    ASSERT_TRUE (screen.contains (frameAt150)) << "frame " << frameAt150.toString() << ", window " << window->getBounds().toString();

    for (const int percent : { 200, 175 })
    {
        SCOPED_TRACE (juce::String (percent) + " %");
        settings->applyScaleChoice (percent);
        auto* box = hubtest::waitForQuestionBox ("Window scale not changed");
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->getDescription().contains ("At " + juce::String (percent)
                                                     + "% Quorvelle Hub's window would not fit on this screen"))
            << box->getDescription();
        hubtest::saveScreenshotIfAsked (hubtest::captureWhenShownAsDrawn (*window), "window-scale-refused");
        auto* ok = hubtest::questionBoxButton (*box, "OK");
        ASSERT_NE (ok, nullptr);
        juce::Component::SafePointer<juce::Component> shown (box);
        ok->triggerClick();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return shown == nullptr; }));

        // Nothing changed, nor kept for the next start.
        EXPECT_NEAR (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5, 1e-6);
        EXPECT_NEAR (loadSavedUiScale(), 1.5, 1e-9);
        EXPECT_TRUE (screen.contains (settledFrame (x)));
    }
}

TEST_F (WindowFitsTheScreenTest, aWindowMovedOntoASmallerScreenIsFittedToIt)
{
    // One X screen of 2304 x 800, seen as two displays: 1280 x 800 and,
    // right of it, 1024 x 600.
    if (runOnScreenOfSize (2304, 800))
        return;
    hubtest::WindowManager manager;
    ASSERT_TRUE (manager.isRunning());
    hubtest::DisplayConnection x (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}));

    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    ASSERT_EQ (displays.displays.size(), 1);
    auto large = displays.displays.getReference (0);
    auto small = large;
    large.totalArea = large.userArea = { 0, 0, 1280, 800 };
    small.totalArea = small.userArea = { 1280, 0, 1024, 600 };
    small.topLeftPhysical = { 1280, 0 };
    small.isMain = false;
    displays.displays = { large, small };
    const juce::Rectangle<int> smallScreen (1280, 0, 1024, 600);

    openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    window->setBounds (100, 60, 1000, 700);
    ASSERT_TRUE (juce::Rectangle<int> (0, 0, 1280, 800).contains (settledFrame (x)));

    // Moved onto the smaller one (as a drag would, its pointer let go).
    window->setTopLeftPosition (1400, 40);
    const auto id = windowIdOf (*window);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return smallScreen.contains (x.frameOf (id)); }))
        << "frame " << x.frameOf (id).toString();
    EXPECT_TRUE (smallScreen.contains (settledFrame (x)));
    EXPECT_LE (window->getHeight(), 600);
    EXPECT_GE (window->getWidth(), 800) << "the minimum width fits there";
}
