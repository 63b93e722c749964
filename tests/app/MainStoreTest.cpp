/*
 * Opens the store from the navigation bar after sign-in and checks that a store card opens its
 * product page in two ways: a mouse click on the card's centre, and Return while the card holds
 * the keyboard. Each time the opened page must carry the card's web URL. The test also checks that
 * the last catalogue request sent the signed-in session's token as a bearer header.
 */
#include "app/MainComponentTestSupport.h"
#include "support/RenderProbe.h"

using namespace maintest;

namespace
{

// Snapshots the component's whole local area at scale 1 and keeps it only when screenshots are
// asked for, so the test passes the same either way.
void saveShot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    hubtest::saveScreenshotIfAsked (image, name);
}

} // namespace

TEST_F (MainComponentTest, storeCardsOpenTheirProductPageByMouseAndByKeyboard)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    // Page 2 is where the store opens. The grid may still be empty here, so the next wait needs
    // more than one card before any card is used.
    bar().getButton (NavBar::store)->triggerClick();
    ASSERT_TRUE (waitForPage (2));
    auto& grid = hub.getStorePage()->getGrid();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return grid.getNumCards() > 1; }));
    hubtest::pumpFor (600);   // artwork arrives and fades in
    saveShot (hub, "main-store");

    // The demo catalogue in its own order, with the bearer header.
    EXPECT_EQ (server.requestsTo (productsPath).back().header ("authorization"),
               "Bearer " + hub.getAuthManager().getAuthToken().toStdString());
    auto* first = grid.getCard (0);
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (first->getProduct().webUrl.isNotEmpty());

    // By mouse.
    clickAt (hub.getLocalArea (first, first->getLocalBounds()).getCentre());
    // The click opens the product page synchronously. Page 6 is the product page's number, so the
    // check runs straight after the click with no waiting.
    ASSERT_EQ (hub.getCurrentPage(), 6);
    ASSERT_NE (hub.getCurrentProductPage(), nullptr);
    EXPECT_EQ (hub.getCurrentProductPage()->getProduct().webUrl, first->getProduct().webUrl);

    // Back, then by keyboard on the second card.
    hub.getCurrentProductPage()->goBack();
    ASSERT_EQ (hub.getCurrentPage(), 2);
    auto* second = grid.getCard (1);
    ASSERT_TRUE (handleHeldEvents());   // before the focus is given: it could move it
    window->toFront (true);
    second->grabKeyboardFocus();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return second->hasKeyboardFocus (false); }));
    // Return on the focused card must open the page before this returns, just as the mouse click
    // did.
    press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (hub.getCurrentPage(), 6);
    EXPECT_EQ (hub.getCurrentProductPage()->getProduct().webUrl, second->getProduct().webUrl);
}
