// A tooltip belongs to the window of its component: it is drawn inside it,
// so when the window moves the tooltip goes with it instead of staying
// behind on the screen. The tooltip window exists only while the pointer
// moves over the window.

#include "app/MainComponentTestSupport.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"

using namespace maintest;

namespace
{
juce::TooltipWindow* shownTooltip (juce::Component& c)
{
    if (auto* tip = dynamic_cast<juce::TooltipWindow*> (&c); tip != nullptr && tip->isShowing())
        return tip;
    for (auto* child : c.getChildren())
        if (auto* tip = shownTooltip (*child))
            return tip;
    return nullptr;
}

juce::TooltipWindow* anyShownTooltip()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = shownTooltip (*desktop.getComponent (i)))
            return tip;
    return nullptr;
}
} // namespace

TEST_F (MainComponentTest, aTooltipIsDrawnInsideItsWindowAndMovesWithIt)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    auto& store = *bar().getButton (NavBar::store);
    ASSERT_TRUE (store.getTooltip().isNotEmpty());
    ASSERT_TRUE (hubtest::movePointerTo (store.getScreenBounds().getCentre()));
    juce::TooltipWindow* tip = nullptr;
    ASSERT_TRUE (hubtest::pumpUntil ([&] { tip = anyShownTooltip(); return tip != nullptr; })) << "no tooltip";
    EXPECT_EQ (tip->getTopLevelComponent(), window.get()) << "the tooltip is part of the window";
    EXPECT_EQ (tip->getPeer(), window->getPeer());
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "tooltip");

    // The window moves under the resting pointer: the tooltip is where it
    // was in the window, not where it was on the screen.
    const auto inWindow = window->getLocalArea (tip, tip->getLocalBounds());
    const auto onScreen = tip->getScreenBounds();
    window->setTopLeftPosition (window->getX() + 120, window->getY() + 60);
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    if (tip == anyShownTooltip())
    {
        EXPECT_EQ (window->getLocalArea (tip, tip->getLocalBounds()), inWindow);
        EXPECT_EQ (tip->getScreenBounds(), onScreen + juce::Point<int> (120, 60));
    }
}

namespace
{
template <typename Kind>
int countOf (juce::Component& c)
{
    int n = dynamic_cast<Kind*> (&c) != nullptr ? 1 : 0;
    for (auto* child : c.getChildren())
        n += countOf<Kind> (*child);
    return n;
}
} // namespace

// Every text editor and the tooltip window keep the framework's desktop-wide
// mouse timer (a pointer query ten times a second) running for as long as
// they exist: a signed-in window that sits idle holds none of them. The
// tooltip window comes with the pointer's moves over the window and goes
// once the pointer has rested with no tip showing, or has left the window.
TEST_F (MainComponentTest, anIdleSignedInWindowHoldsNoTextEditorAndATooltipWindowOnlyWhileThePointerMovesOverIt)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    EXPECT_GT (countOf<juce::TextEditor> (*window), 0) << "the sign-in page has its fields";
    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return bar().adminButton.isVisible(); }));
    ASSERT_TRUE (waitForPage (1));

    // The admin page's search box exists while that page shows.
    bar().adminButton.triggerClick();
    ASSERT_TRUE (waitForPage (5));
    hub.getAdminPage()->showTab ("Users");
    EXPECT_EQ (countOf<juce::TextEditor> (*window), 1);
    hub.navigateTo (NavBar::library);
    ASSERT_TRUE (waitForPage (1));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return countOf<juce::TextEditor> (*window) == 0; }))
        << countOf<juce::TextEditor> (*window) << " text editors on the library page";

    // A spot of the page where no control has a tip: the page's corner.
    const auto corner = hub.getScreenPosition() + juce::Point<int> (6, hub.getHeight() - 6);
    ASSERT_TRUE (hubtest::movePointerTo (corner));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return countOf<juce::TooltipWindow> (*window) == 1; })) << "no tooltip window after a move";
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return countOf<juce::TooltipWindow> (*window) == 0; })) << "still there at rest";

    ASSERT_TRUE (hubtest::movePointerTo (corner + juce::Point<int> (4, -4)));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return countOf<juce::TooltipWindow> (*window) == 1; })) << "no tooltip window after a move";
    // Leaving the window drops it at once, well before a rest would.
    ASSERT_TRUE (hubtest::movePointerTo (window->getScreenBounds().getBottomRight() + juce::Point<int> (40, 40)));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return countOf<juce::TooltipWindow> (*window) == 0; }))
        << "still there after the pointer left the window";
}
