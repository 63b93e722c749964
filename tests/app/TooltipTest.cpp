// A tooltip belongs to the window of its component: it is drawn inside it,
// so when the window moves the tooltip goes with it instead of staying
// behind on the screen.

#include "app/MainComponentTestSupport.h"
#include "support/RealInput.h"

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
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { tip = anyShownTooltip(); return tip != nullptr; })) << "no tooltip";
    EXPECT_EQ (tip->getTopLevelComponent(), window.get()) << "the tooltip is part of the window";
    EXPECT_EQ (tip->getPeer(), window->getPeer());

    // The window moves under the resting pointer: the tooltip is where it
    // was in the window, not where it was on the screen.
    const auto inWindow = window->getLocalArea (tip, tip->getLocalBounds());
    const auto onScreen = tip->getScreenBounds();
    window->setTopLeftPosition (window->getX() + 120, window->getY() + 60);
    hubtest::pumpFor (300);
    if (tip == anyShownTooltip())
    {
        EXPECT_EQ (window->getLocalArea (tip, tip->getLocalBounds()), inWindow);
        EXPECT_EQ (tip->getScreenBounds(), onScreen + juce::Point<int> (120, 60));
    }
}
