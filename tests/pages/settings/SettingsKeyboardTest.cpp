// The settings page by keyboard in the Hub's window, with real keys and a
// window manager: "Check Now" turns itself off while the check runs; the
// keyboard waits on the next control meanwhile and comes back to the
// button when the answer is there, marked all along.

#include "app/MainComponentTestSupport.h"
#include "pages/settings/SettingsPage.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

using namespace maintest;

TEST_F (MainComponentTest, checkNowByKeyboardKeepsTheKeyboardNearAndBringsItBack)
{
    RUN_ON_OWN_DISPLAY();
    hubtest::WindowManager manager;
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (MainComponent::libraryPageNumber));
    ASSERT_TRUE (handleHeldEvents());
    hub.navigateTo (NavBar::settings);
    ASSERT_TRUE (waitForPage (MainComponent::settingsPageNumber));

    auto& settings = *hub.getSettingsPage();
    auto& checkNow = settings.getUpdateRow()->actionButton;
    auto& scale = settings.getScaleRow()->actionButton;
    auto key = [] (const char* keys) { return hubtest::xdotool ({ "key", "--clearmodifiers", keys }); };

    // The version's answer is held: the check stays under way until released.
    server.script ("GET", versionPath, currentVersion (true));
    scale.grabKeyboardFocus();
    ASSERT_TRUE (key ("shift+Tab"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return checkNow.hasKeyboardFocus (false); }));
    ASSERT_TRUE (key ("space"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return ! checkNow.isEnabled(); }));
    EXPECT_TRUE (scale.hasKeyboardFocus (false));
    EXPECT_TRUE (FocusVisibility::isFocusShown (scale));
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-check-now-running");

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return requestCount (versionPath) >= 2; }));
    server.release (versionPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return checkNow.isEnabled(); }));
    EXPECT_TRUE (settings.getUpdateRow()->getDetail().endsWith ("up to date")) << settings.getUpdateRow()->getDetail();
    EXPECT_TRUE (checkNow.hasKeyboardFocus (false));
    EXPECT_TRUE (FocusVisibility::isFocusShown (checkNow));
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "settings-check-now-answered");
}
