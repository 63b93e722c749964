// MainComponent in a real window against the local web service: first page,
// sign-in and sign-out, the version and administrator checks (also their late
// answers), page switching, product pages, the message panel and shutdown
// while a download runs.

#include "app/MainComponentTestSupport.h"
#include "downloads/StartupCleanup.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/ScreenCapture.h"
#include "ui/kit/FocusVisibility.h"

using namespace maintest;

namespace
{
using Pages = std::vector<int>;
} // namespace

//==============================================================================
TEST_F (MainComponentTest, withoutASessionTheSignInPageIsShownAtOnceAndNothingIsAsked)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();

    EXPECT_EQ (hub.getCurrentPage(), 0);
    EXPECT_EQ (visiblePages(), Pages ({ 0 }));
    EXPECT_FALSE (bar().isVisible());
    EXPECT_FALSE (bar().messagesButton.isVisible());
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (hub.getLoginPage()->getBounds(), hub.getLocalBounds());
    EXPECT_EQ (hub.getLocalBounds(), juce::Rectangle<int> (0, 0, 1000, 650));

    hubtest::pumpFor (200);
    EXPECT_EQ (requestCount (versionPath), 0u);
    EXPECT_EQ (requestCount (messagesPath), 0u);
    EXPECT_EQ (requestCount (whoamiPath), 0u);
}

TEST_F (MainComponentTest, signingInKeepsTheSignInPageUntilTheVersionCheckAnswersThenShowsTheLibrary)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", versionPath, currentVersion (true));
    auto& hub = openWindow();

    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword));
    EXPECT_TRUE (bar().messagesButton.isVisible());
    ASSERT_TRUE (waitForRequests (versionPath, 1));

    // The answer is held: the sign-in page stays, nothing else shows.
    hubtest::pumpFor (300);
    EXPECT_EQ (hub.getCurrentPage(), 0);
    EXPECT_EQ (visiblePages(), Pages ({ 0 }));
    EXPECT_FALSE (bar().isVisible());

    server.release (versionPath);
    ASSERT_TRUE (waitForPage (1));
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));
    EXPECT_TRUE (bar().isVisible());
    EXPECT_TRUE (bar().libraryButton.selected);
    EXPECT_TRUE (waitForLibraryRequests (1));
    EXPECT_EQ (bar().getBounds(), juce::Rectangle<int> (0, 0, 1000, 86));
    EXPECT_EQ (hub.getLibraryPage()->getBounds(), juce::Rectangle<int> (0, 86, 1000, 564));

    // An ordinary user: no administrator request, no admin item.
    hubtest::pumpFor (200);
    EXPECT_EQ (requestCount (whoamiPath), 0u);
    EXPECT_FALSE (bar().adminButton.isVisible());
}

TEST_F (MainComponentTest, signingInByKeyboardOnTheSignInPageLeadsToTheLibrary)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));

    // When the window takes the focus, the sign-in form gets it: the e-mail
    // field, without a click.
    auto* emailField = dynamic_cast<NativeTextField*> (hub.getLoginPage()->findChildWithID (LoginComponent::Ids::emailField));
    ASSERT_NE (emailField, nullptr);
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && emailField->isParentOf (focused);
    }));

    // Typed through the X server, as a person types, once the window's focus
    // event is handled: it can wait in Xlib's queue until the next X event
    // arrives, and handled amid the typing it moves the focus away for a
    // moment and costs keys.
    ASSERT_TRUE (hubtest::waitForHeldEvents (*window));
    // The window itself took the focus with that event; it hands it on to
    // the form by a posted call.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return emailField->editor.hasKeyboardFocus (true); }));

    auto* passwordField = dynamic_cast<NativeTextField*> (hub.getLoginPage()->findChildWithID (LoginComponent::Ids::passwordField));
    ASSERT_NE (passwordField, nullptr);
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "15", juce::String (demoEmail) }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return emailField->editor.getText() == juce::String (demoEmail); }))
        << emailField->editor.getText();
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return passwordField->editor.hasKeyboardFocus (true); }));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "15", juce::String (demoPassword) }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return passwordField->editor.getText() == juce::String (demoPassword); }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Return" }));

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getCurrentPage() == 1; }));
    EXPECT_TRUE (hub.getAuthManager().isSignedIn());
    EXPECT_EQ (hub.getAuthManager().getUserEmail(), demoEmail);
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));
    EXPECT_TRUE (bar().isVisible());
}

// The keyboard alone, through the X server: Tab visits every control of the
// sign-in form in reading order and round again, with no stop in between
// that takes keys; Space on "Sign In" signs in; on the bar page Tab reaches
// the bar's items, which show the focus, and Return opens the one focused.
TEST_F (MainComponentTest, theKeyboardAloneWalksTheSignInFormAndTheBar)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    auto* login = hub.getLoginPage();
    auto* email = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::emailField));
    auto* password = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::passwordField));
    ASSERT_TRUE (email != nullptr && password != nullptr);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    ASSERT_TRUE (hubtest::waitForHeldEvents (*window));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return email->editor.hasKeyboardFocus (false); }));

    auto child = [login] (const char* id) { return login->findChildWithID (id); };
    const std::vector<juce::Component*> order { &email->editor, &password->editor, child (LoginComponent::Ids::forgotLink),
                                                child (LoginComponent::Ids::rememberMeToggle),
                                                child (LoginComponent::Ids::submitButton),
                                                child (LoginComponent::Ids::modeLink), &email->editor };

    // Each stop also changes what the screen shows around it (the links'
    // rings are the page's drawing, so this catches a missing repaint).
    // (The fields' carets blink, so the window as a whole is never compared
    // with a drawing of it here: only the area around the stop.)
    auto onScreen = [&] (juce::Component& c)
    {
        const auto picture = hubtest::captureWindow (*window);
        const auto area = window->getLocalArea (&c, c.getLocalBounds()).expanded (4) * window->getDesktopScaleFactor();
        EXPECT_TRUE (picture.isValid());
        return picture.getClippedImage (area.getIntersection (picture.getBounds())).createCopy();
    };

    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "15", juce::String (demoEmail) }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return email->editor.getText() == juce::String (demoEmail); }));
    for (size_t i = 1; i < order.size(); ++i)
    {
        const auto before = onScreen (*order[i]);
        ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == order[i]; }))
            << "tab " << i << " went to " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                                  ? juce::Component::getCurrentlyFocusedComponent()->getComponentID() : "nothing");
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return hubtest::countDifferentPixels (before, onScreen (*order[i]), 24) > 40; }))
            << "no visible focus at tab " << i;
    }

    // Round once more, typing the password on the way: every key lands.
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return password->editor.hasKeyboardFocus (false); }));
    ASSERT_TRUE (hubtest::xdotool ({ "type", "--delay", "15", juce::String (demoPassword) }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return password->editor.getText() == juce::String (demoPassword); }));
    EXPECT_EQ (email->editor.getText(), juce::String (demoEmail));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab", "Tab", "Tab" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == order[4]; }));
    ASSERT_TRUE (hubtest::xdotool ({ "key", "space" }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return main->getCurrentPage() == 1; }));

    // The page that had the focus is gone: Tab starts again at the window's
    // first control and goes on to the bar's items; the focused one shows it.
    auto& settings = bar().settingsButton;
    for (int i = 0; i < 40 && ! settings.hasKeyboardFocus (false); ++i)
    {
        auto* before = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_TRUE (hubtest::xdotool ({ "key", "Tab" }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() != before; }))
            << "tab " << i << " moved the focus nowhere";
    }
    ASSERT_TRUE (settings.hasKeyboardFocus (false));
    auto look = window->createComponentSnapshot (window->getLocalArea (&settings, settings.getLocalBounds()), true, 1.0f);
    // The ring along the button's left edge, clear of the icon in its middle
    // (at the window's scale, so in proportion to the button).
    const auto edge = juce::Rectangle<int> (0, look.getHeight() / 5, juce::jmax (3, look.getWidth() / 10), 3 * look.getHeight() / 5);
    EXPECT_GT (hubtest::countPixels (look, edge, [] (juce::Colour c) { return c.getRed() > 170 && c.getGreen() > 170 && c.getBlue() > 170; }),
               10) << "no visible focus on the bar";
    ASSERT_TRUE (hubtest::xdotool ({ "key", "Return" }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return main->getCurrentPage() == 3; }));
}

TEST_F (MainComponentTest, aRestoredSessionShowsNothingUntilTheVersionCheckAnswers)
{
    RUN_ON_OWN_DISPLAY();
    saveSessionOf (demoEmail, demoPassword);
    server.clearRequests();
    server.script ("GET", versionPath, currentVersion (true));

    auto& hub = openWindow();
    EXPECT_TRUE (hub.getAuthManager().isSignedIn());
    ASSERT_TRUE (waitForRequests (versionPath, 1));
    ASSERT_TRUE (waitForRequests (messagesPath, 1));

    hubtest::pumpFor (300);
    EXPECT_EQ (visiblePages(), Pages());
    EXPECT_FALSE (bar().isVisible());
    EXPECT_TRUE (bar().messagesButton.isVisible());

    server.release (versionPath);
    ASSERT_TRUE (waitForPage (1));
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));
    EXPECT_TRUE (bar().isVisible());
}

TEST_F (MainComponentTest, versionAnswersAtStartDecideTheFirstPage)
{
    RUN_ON_OWN_DISPLAY();
    struct Case
    {
        const char* name;
        webservice::ScriptedReply reply;
        int page;
    };

    const Case cases[] = {
        { "current version", currentVersion(), 1 },
        { "optional update", optionalUpdate(), 1 },
        { "mandatory update", mandatoryUpdate(), 7 },
        { "server error page", webservice::ScriptedReply::text (500, "<html>oops</html>", "text/html"), 1 },
        { "document without a download address", webservice::ScriptedReply::json (200, "{\"windows_latest_version\":\"9.9\"}"), 1 },
    };

    saveSessionOf (demoEmail, demoPassword);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("GET", versionPath, c.reply);

        auto& hub = openWindow();
        ASSERT_TRUE (waitForPage (c.page));
        EXPECT_EQ (visiblePages(), Pages ({ c.page }));
        EXPECT_EQ (bar().isVisible(), c.page == 1);

        if (c.page == 7)
        {
            auto* update = hub.getUpdatePage();
            ASSERT_NE (update, nullptr);
            EXPECT_TRUE (update->isMandatory());
            EXPECT_FALSE (update->getLaterButton().isVisible());
            EXPECT_FALSE (update->onLater);
            EXPECT_EQ (update->getBounds(), hub.getLocalBounds());

            // Its first focus is on "Update Now", marked, before any key.
            auto& action = update->getActionButton();
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return action.hasKeyboardFocus (false); }));
            EXPECT_TRUE (FocusVisibility::isFocusShown (action));
        }

        closeWindow();
    }
}

TEST_F (MainComponentTest, anOptionalUpdatePageOffersLaterWhichReloadsTheLibrary)
{
    RUN_ON_OWN_DISPLAY();
    saveSessionOf (demoEmail, demoPassword);
    auto& hub = openWindow();
    ASSERT_TRUE (waitForPage (1));
    ASSERT_TRUE (waitForLibraryRequests (1));
    hubtest::pumpFor (200);
    const int loadsBefore = libraryRequests();

    hub.getSettingsPage()->onUpdateNow ("0.2.0", "http://127.0.0.1:1/update.zip");
    ASSERT_EQ (hub.getCurrentPage(), 7);
    juce::Component::SafePointer<UpdateRequiredComponent> first (hub.getUpdatePage());
    ASSERT_NE (first.getComponent(), nullptr);
    EXPECT_FALSE (first->isMandatory());
    EXPECT_TRUE (first->getLaterButton().isVisible());
    EXPECT_FALSE (bar().isVisible());
    // Opened by a click or a key alike, its first focus shows.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return first->getActionButton().hasKeyboardFocus (false); }));
    EXPECT_TRUE (FocusVisibility::isFocusShown (first->getActionButton()));

    // A second update page replaces the first.
    hub.getSettingsPage()->onUpdateNow ("0.2.1", "http://127.0.0.1:1/update.zip");
    EXPECT_EQ (first.getComponent(), nullptr);
    ASSERT_NE (hub.getUpdatePage(), nullptr);

    hub.getUpdatePage()->getLaterButton().triggerClick();
    ASSERT_TRUE (waitForPage (1));
    EXPECT_TRUE (waitForLibraryRequests (loadsBefore + 1));
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));
    EXPECT_TRUE (bar().isVisible());
}

TEST_F (MainComponentTest, timerTicksRecheckTheVersionAndMessagesOnlyWhileSignedIn)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    hub.timerCallback();
    hubtest::pumpFor (200);
    EXPECT_EQ (requestCount (versionPath), 0u);
    EXPECT_EQ (requestCount (messagesPath), 0u);

    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword));
    ASSERT_TRUE (waitForPage (1));
    ASSERT_TRUE (waitForRequests (whoamiPath, 1));
    hubtest::pumpPostedMessages();
    const auto versionsBefore = requestCount (versionPath);
    const auto messagesBefore = requestCount (messagesPath);

    // An optional update page is shown; a tick that finds the update
    // mandatory leaves it as it is.
    hub.getSettingsPage()->onUpdateNow ("0.2.0", "http://127.0.0.1:1/update.zip");
    juce::Component::SafePointer<UpdateRequiredComponent> shown (hub.getUpdatePage());
    server.script ("GET", versionPath, mandatoryUpdate());

    hub.timerCallback();
    ASSERT_TRUE (waitForRequests (versionPath, versionsBefore + 1));
    ASSERT_TRUE (waitForRequests (messagesPath, messagesBefore + 1));
    hubtest::pumpFor (300);
    EXPECT_EQ (hub.getCurrentPage(), 7);
    EXPECT_EQ (hub.getUpdatePage(), shown.getComponent());
    EXPECT_FALSE (hub.getUpdatePage()->isMandatory());
    EXPECT_EQ (requestCount (whoamiPath), 1u);   // never repeated by the timer

    // From the library, the same tick shows the mandatory page.
    hub.navigateTo (NavBar::library);
    hub.timerCallback();
    ASSERT_TRUE (waitForPage (7));
    EXPECT_TRUE (hub.getUpdatePage()->isMandatory());
    EXPECT_FALSE (hub.getUpdatePage()->getLaterButton().isVisible());
}

//==============================================================================
TEST_F (MainComponentTest, theAdminItemShowsOnlyForAnAdministratorWhoseCheckAnswers200)
{
    RUN_ON_OWN_DISPLAY();
    struct Case
    {
        const char* name;
        std::optional<webservice::ScriptedReply> whoami;   // empty: the demo's own answer
        bool visible;
    };

    const Case cases[] = {
        { "demo answer", std::nullopt, true },
        { "401", webservice::ScriptedReply::json (401, "{\"error\":\"Unauthorized\"}"), false },
        { "403", webservice::ScriptedReply::json (403, "{\"error\":\"Forbidden\"}"), false },
        { "500", webservice::ScriptedReply::text (500, "broken"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.whoami)
            server.script ("GET", whoamiPath, *c.whoami);
        server.clearRequests();

        auto& hub = openWindow();
        ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
        ASSERT_TRUE (waitForRequests (whoamiPath, 1));
        ASSERT_TRUE (waitForPage (1));
        hubtest::pumpPostedMessages();

        const auto request = server.requestsTo (whoamiPath).front();
        EXPECT_EQ (request.method, "GET");
        EXPECT_EQ (request.header ("authorization"), "Bearer " + hub.getAuthManager().getAuthToken().toStdString());
        EXPECT_EQ (bar().adminButton.isVisible(), c.visible);

        // The bar makes room for the admin item only while it is shown.
        EXPECT_EQ (bar().storeButton.getX(), 500 - (c.visible ? 94 : 69));
        if (c.visible)
            EXPECT_EQ (bar().adminButton.getX(), 500 - 94 + 150);

        hub.getAuthManager().logout();
        closeWindow();
    }
}

TEST_F (MainComponentTest, theAdminItemOpensTheSelectedTabAndAccessDeniedHidesIt)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return bar().adminButton.isVisible(); }));
    ASSERT_TRUE (waitForPage (1));

    bar().adminButton.triggerClick();
    ASSERT_TRUE (waitForPage (5));
    EXPECT_EQ (hub.getAdminPage()->getSelectedTab(), "Products");
    ASSERT_TRUE (waitForRequests ("/api/admin/products.php", 1));   // the Products tab loads its list
    EXPECT_EQ (requestCount ("/api/admin/users.php"), 0u);
    EXPECT_TRUE (bar().adminButton.selected);

    hub.getAdminPage()->showTab ("Users");
    hub.navigateTo (NavBar::store);
    hub.navigateTo (NavBar::admin);
    EXPECT_EQ (hub.getAdminPage()->getSelectedTab(), "Users");
    ASSERT_TRUE (waitForRequests ("/api/admin/users.php", 2));       // shown, then reopened
    hubtest::pumpPostedMessages();
    EXPECT_EQ (requestCount ("/api/admin/users.php"), 2u);

    // Refused while another page is shown: the item goes, the page stays.
    hub.navigateTo (NavBar::settings);
    hub.getAdminPage()->onAccessDenied();
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (hub.getCurrentPage(), 3);
    EXPECT_EQ (bar().storeButton.getX(), 500 - 69);

    // Refused while the admin page is shown: the library is loaded and shown.
    hub.navigateTo (NavBar::admin);
    hubtest::pumpFor (200);
    const int loadsBefore = libraryRequests();
    hub.getAdminPage()->onAccessDenied();
    EXPECT_EQ (hub.getCurrentPage(), 1);
    EXPECT_TRUE (waitForLibraryRequests (loadsBefore + 1));
}

//==============================================================================
TEST_F (MainComponentTest, lateAnswersOfAnEarlierSignInChangeNothing)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", whoamiPath, [] { auto r = webservice::ScriptedReply::json (200, "{\"isAdmin\":true}"); r.hold = true; return r; }());
    server.script ("GET", versionPath, mandatoryUpdate (true));

    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    ASSERT_TRUE (waitForRequests (whoamiPath, 1));
    ASSERT_TRUE (waitForRequests (versionPath, 1));

    hub.getAuthManager().logout();
    EXPECT_EQ (hub.getCurrentPage(), 0);

    // Both answers arrive after the sign-out: no admin item, no update page.
    server.release();
    hubtest::pumpFor (600);
    hubtest::pumpPostedMessages();
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (hub.getCurrentPage(), 0);
    EXPECT_EQ (visiblePages(), Pages ({ 0 }));
    EXPECT_EQ (hub.getUpdatePage(), nullptr);
    EXPECT_EQ (libraryRequests(), 0);
}

TEST_F (MainComponentTest, lateAnswersOfTheAdministratorNeverReachTheNextUser)
{
    RUN_ON_OWN_DISPLAY();
    // The administrator's version answer says "mandatory", the next user's
    // says "current"; both are held until the next user has signed in.
    auto heldWhoami = webservice::ScriptedReply::json (200, "{\"isAdmin\":true}");
    heldWhoami.hold = true;
    server.script ("GET", whoamiPath, heldWhoami);
    server.scriptSequence ("GET", versionPath, { mandatoryUpdate (true), currentVersion (true) });

    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    ASSERT_TRUE (waitForRequests (whoamiPath, 1));
    ASSERT_TRUE (waitForRequests (versionPath, 1));
    hub.getAuthManager().logout();

    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForRequests (versionPath, 2));

    server.release();
    ASSERT_TRUE (waitForPage (1));
    hubtest::pumpFor (600);
    hubtest::pumpPostedMessages();

    EXPECT_EQ (hub.getCurrentPage(), 1);
    EXPECT_EQ (hub.getUpdatePage(), nullptr);
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (libraryRequests(), 1);
    EXPECT_EQ (requestCount (whoamiPath), 1u);
}

TEST_F (MainComponentTest, thePreInstallCheckStopsOnlyForAMandatoryUpdateOfTheCurrentSignIn)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    auto& check = hub.getLibraryPage()->planner.versionFloorCheck;
    ASSERT_TRUE (check);

    struct Case
    {
        const char* name;
        webservice::ScriptedReply reply;
        bool goesOn;
    };

    const Case cases[] = {
        { "current", currentVersion(), true },
        { "optional update", optionalUpdate(), true },
        { "check fails", webservice::ScriptedReply::text (500, "no"), true },
        { "mandatory", mandatoryUpdate(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("GET", versionPath, c.reply);
        const auto before = requestCount (versionPath);
        int continued = 0;

        check ([&continued] { ++continued; });
        ASSERT_TRUE (waitForRequests (versionPath, before + 1));
        hubtest::pumpUntil ([&] { return continued > 0 || hub.getCurrentPage() == 7; });
        hubtest::pumpPostedMessages();

        EXPECT_EQ (continued, c.goesOn ? 1 : 0);
        EXPECT_EQ (hub.getCurrentPage(), c.goesOn ? 1 : 7);
    }

    // An answer that arrives after a sign-out neither shows the update page
    // nor starts the install.
    hub.navigateTo (NavBar::library);
    server.script ("GET", versionPath, currentVersion (true));
    const auto before = requestCount (versionPath);
    int continued = 0;
    check ([&continued] { ++continued; });
    ASSERT_TRUE (waitForRequests (versionPath, before + 1));
    hub.getAuthManager().logout();
    server.release (versionPath);
    hubtest::pumpFor (500);
    hubtest::pumpPostedMessages();
    EXPECT_EQ (continued, 0);
    EXPECT_EQ (hub.getCurrentPage(), 0);
}

TEST_F (MainComponentTest, theSettingsCheckHandsTheAnswerBackWithoutChangingThePage)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    hub.navigateTo (NavBar::settings);
    server.script ("GET", versionPath, mandatoryUpdate());

    std::optional<std::tuple<bool, juce::String, juce::String>> answer;
    hub.getSettingsPage()->onCheckForUpdates ([&] (bool ok, const juce::String& latest, const juce::String& address)
    {
        answer = std::make_tuple (ok, latest, address);
    });

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_TRUE (std::get<0> (*answer));
    EXPECT_EQ (std::get<1> (*answer), "0.3.0");
    EXPECT_EQ (std::get<2> (*answer), "http://127.0.0.1:1/update.zip");
    EXPECT_EQ (hub.getCurrentPage(), 3);

    // "Check Now" whose answer arrives after a sign-out and a new sign-in:
    // the answer is not shown, but the button is usable again.
    server.script ("GET", versionPath, optionalUpdate (true));
    auto& updateRow = *hub.getSettingsPage()->getUpdateRow();
    updateRow.actionButton.triggerClick();
    ASSERT_TRUE (waitForRequests (versionPath, 3));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! updateRow.actionButton.isEnabled(); }));
    hub.getAuthManager().logout();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    server.script ("GET", versionPath, currentVersion());
    server.release (versionPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return updateRow.actionButton.isEnabled(); }));
    EXPECT_TRUE (updateRow.getDetail().endsWith ("can't reach the server")) << updateRow.getDetail();
    EXPECT_EQ (updateRow.actionButton.getButtonText(), "Check Now");
}

//==============================================================================
TEST_F (MainComponentTest, eachBarItemRefreshesItsPageShowsItAndHighlightsItself)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    // The demo user is no administrator: the admin page's list is answered
    // here, so that a refusal does not send it back to the library.
    server.script ("GET", "/api/admin/products.php", webservice::ScriptedReply::json (200, R"({"products":[]})"));
    ASSERT_TRUE (waitForLibraryRequests (1));

    struct Case
    {
        int item;
        int page;
        std::function<int()> refreshes;
    };

    const Case cases[] = {
        { NavBar::store, 2, [&] { return (int) storeRequestCount(); } },
        { NavBar::library, 1, [&] { return libraryRequests(); } },
        { NavBar::settings, 3, nullptr },  // its rows are refreshed (SettingsPageTest)
        { NavBar::account, 4, nullptr },   // its rows show the sign-in (AccountPageTest)
        { NavBar::admin, 5, [&] { return (int) requestCount ("/api/admin/products.php"); } },   // its tab's list
        { NavBar::store, 2, [&] { return (int) storeRequestCount(); } },   // again: reloads again
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        const int before = c.refreshes != nullptr ? c.refreshes() : 0;
        bar().getButton (c.item)->triggerClick();
        ASSERT_TRUE (waitForPage (c.page));

        // A reload is seen as the page's request at the web service.
        if (c.refreshes != nullptr)
        {
            EXPECT_TRUE (hubtest::pumpUntil ([&] { return c.refreshes() >= before + 1; }));
            EXPECT_EQ (c.refreshes(), before + 1);
        }
        EXPECT_EQ (visiblePages(), Pages ({ c.page }));
        EXPECT_TRUE (bar().isVisible());
        for (int item : { 0, 1, 2, 3, 5 })
            EXPECT_EQ (bar().getButton (item)->selected, item == c.item) << "item " << item;
    }

    // Every bar page lies below the 86 px bar.
    for (juce::Component* page : { (juce::Component*) hub.getStorePage(), (juce::Component*) hub.getLibraryPage(),
                                   (juce::Component*) hub.getSettingsPage(), (juce::Component*) hub.getAccountPage(),
                                   (juce::Component*) hub.getAdminPage() })
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 86, 1000, 564));

    // An unknown item and an unknown page number.
    hub.navigateTo (9);
    EXPECT_EQ (hub.getCurrentPage(), 2);
    EXPECT_EQ (visiblePages(), Pages ({ 2 }));
    hub.showPage (42);
    EXPECT_EQ (visiblePages(), Pages());

    // At the smallest window the bar keeps its 86 px.
    hub.navigateTo (NavBar::library);
    window->setSize (800, 500);
    EXPECT_EQ (bar().getHeight(), 86);
    EXPECT_EQ (hub.getLibraryPage()->getBounds(), juce::Rectangle<int> (0, 86, hub.getWidth(), hub.getHeight() - 86));
}

TEST_F (MainComponentTest, productPagesAreKeptPerAddressAndBackShowsTheStoreWithoutReloading)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    hub.navigateTo (NavBar::store);
    ASSERT_TRUE (waitForStoreRequests (1));
    const auto storeLoads = storeRequestCount();

    Product first;
    first.id = "001";
    first.name = "First";
    first.webUrl = "https://www.quorvelle.com/products/first";
    Product sameAddress = first;
    sameAddress.id = "002";
    sameAddress.name = "Second on the same page";
    Product other = first;
    other.id = "003";
    other.name = "Other";
    other.webUrl = "https://www.quorvelle.com/products/other";
    Product noAddress = first;
    noAddress.webUrl = {};

    hub.getStorePage()->onOpenProduct (first);
    EXPECT_EQ (hub.getCurrentPage(), 6);
    EXPECT_EQ (hub.getProductPageCount(), 1u);
    auto* firstPage = hub.getCurrentProductPage();
    ASSERT_NE (firstPage, nullptr);
    EXPECT_EQ (visiblePages(), Pages ({ 6 }));
    EXPECT_FALSE (bar().isVisible());
    EXPECT_EQ (firstPage->getBounds(), hub.getLocalBounds());
    EXPECT_TRUE (firstPage->hasKeyboardFocus (true));

    // Back: the store as it was, not reloaded; the page stays, hidden.
    firstPage->goBack();
    EXPECT_EQ (hub.getCurrentPage(), 2);
    EXPECT_EQ (hub.getCurrentProductPage(), nullptr);
    hubtest::pumpFor (100);
    EXPECT_EQ (storeRequestCount(), storeLoads);
    EXPECT_EQ (visiblePages(), Pages ({ 2 }));
    EXPECT_TRUE (bar().isVisible());

    hub.openProductPage (sameAddress);
    EXPECT_EQ (hub.getProductPageCount(), 1u);
    EXPECT_EQ (hub.getCurrentProductPage(), firstPage);
    EXPECT_EQ (firstPage->getProduct().name, "Second on the same page");

    hub.openProductPage (other);
    EXPECT_EQ (hub.getProductPageCount(), 2u);
    EXPECT_NE (hub.getCurrentProductPage(), firstPage);
    EXPECT_EQ (visiblePages(), Pages ({ 6 }));

    // No web address: nothing opens, the page stays.
    hub.openProductPage (noAddress);
    EXPECT_EQ (hub.getProductPageCount(), 2u);
    EXPECT_EQ (hub.getCurrentPage(), 6);

    // The page's own action.
    hubtest::pumpFor (200);
    const int libraryLoads = libraryRequests();
    hub.getCurrentProductPage()->onShowLibrary();
    EXPECT_EQ (hub.getCurrentPage(), 1);
    EXPECT_TRUE (waitForLibraryRequests (libraryLoads + 1));

    // The store's and the library's own links.
    hub.getLibraryPage()->onBrowseStore();
    EXPECT_EQ (hub.getCurrentPage(), 2);
    EXPECT_TRUE (waitForStoreRequests (storeLoads + 1));
    hub.getStorePage()->onShowLibrary();
    EXPECT_EQ (hub.getCurrentPage(), 1);
}

//==============================================================================
TEST_F (MainComponentTest, theBellShowsTheUnreadCountAndThePanelOpensAndCloses)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    auto& inbox = *hub.getMessageInbox();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return inbox.isLoaded(); }));
    hubtest::pumpPostedMessages();

    ASSERT_GT (inbox.getUnreadCount(), 0);
    EXPECT_EQ (bar().messagesButton.badgeCount, inbox.getUnreadCount());

    // Open: a panel over the whole window, the bell highlighted, the badge
    // gone at once (everything marked read).
    hub.navigateTo (NavBar::messages);
    auto* panel = hub.getMessagePanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getParentComponent(), window.get());
    EXPECT_EQ (panel->getBounds(), window->getLocalBounds());
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getBellBounds(), window->getLocalArea (&bar(), bar().messagesButton.getBounds()));
    EXPECT_TRUE (bar().messagesButton.selected);
    EXPECT_EQ (bar().messagesButton.badgeCount, 0);
    EXPECT_EQ (hub.getCurrentPage(), 1);

    // The read mark went to the service. (Its answer and the refresh's race:
    // whichever comes last sets the count, and the badge follows it.)
    ASSERT_TRUE (waitForRequests (readPath, 1));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! inbox.isLoading(); }));
    hubtest::pumpPostedMessages();
    EXPECT_EQ (bar().messagesButton.badgeCount, inbox.getUnreadCount());

    // The open panel shows the inbox's messages as they are after each change.
    inbox.onChange();
    ASSERT_EQ ((size_t) panel->getContent().getNumCards(), inbox.getMessages().size());
    ASSERT_GT (panel->getContent().getNumCards(), 0);
    for (int i = 0; i < panel->getContent().getNumCards(); ++i)
        EXPECT_EQ (panel->getContent().getCard (i)->getMessage().title, inbox.getMessages()[(size_t) i].title);

    // The bell again closes it.
    hub.navigateTo (NavBar::messages);
    EXPECT_EQ (hub.getMessagePanel(), nullptr);
    EXPECT_FALSE (bar().messagesButton.selected);

    // A resize closes it.
    hub.navigateTo (NavBar::messages);
    ASSERT_NE (hub.getMessagePanel(), nullptr);
    window->setSize (window->getWidth() + 40, window->getHeight());
    EXPECT_EQ (hub.getMessagePanel(), nullptr);
    EXPECT_FALSE (bar().messagesButton.selected);

    // Escape closes it (through the panel's posted request).
    ASSERT_TRUE (handleHeldEvents());   // before the panel takes the focus: it could move it
    hub.navigateTo (NavBar::messages);
    ASSERT_NE (hub.getMessagePanel(), nullptr);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.getMessagePanel()->hasKeyboardFocus (false); }));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (hub.getMessagePanel(), nullptr);
    EXPECT_FALSE (bar().messagesButton.selected);

    // A click anywhere outside its card (here on the bell itself) closes it.
    hub.navigateTo (NavBar::messages);
    ASSERT_NE (hub.getMessagePanel(), nullptr);
    clickAt (window->getLocalArea (&bar(), bar().messagesButton.getBounds()).getCentre());
    EXPECT_EQ (hub.getMessagePanel(), nullptr);

    // A switch to a full-window page closes it too.
    hub.navigateTo (NavBar::messages);
    ASSERT_NE (hub.getMessagePanel(), nullptr);
    hub.getSettingsPage()->onUpdateNow ("0.2.0", "http://127.0.0.1:1/update.zip");
    EXPECT_EQ (hub.getMessagePanel(), nullptr);
}

TEST_F (MainComponentTest, signingOutResetsTheBarAndTheInboxAndShowsTheSignInPage)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return bar().adminButton.isVisible(); }));
    ASSERT_TRUE (waitForPage (1));
    auto& inbox = *hub.getMessageInbox();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return inbox.isLoaded(); }));

    Product product;
    product.name = "Kept";
    product.webUrl = "https://www.quorvelle.com/products/kept";
    hub.openProductPage (product);
    hub.getSettingsPage()->onUpdateNow ("0.2.0", "http://127.0.0.1:1/update.zip");
    hub.navigateTo (NavBar::library);
    bar().messagesButton.badgeCount = 3;   // as if new messages had come in
    hub.navigateTo (NavBar::messages);
    ASSERT_NE (hub.getMessagePanel(), nullptr);

    hub.getAuthManager().logout();

    EXPECT_EQ (hub.getCurrentPage(), 0);
    EXPECT_EQ (visiblePages(), Pages ({ 0 }));
    EXPECT_FALSE (bar().isVisible());
    EXPECT_EQ (hub.getMessagePanel(), nullptr);
    EXPECT_FALSE (bar().messagesButton.isVisible());
    EXPECT_FALSE (bar().messagesButton.selected);
    EXPECT_EQ (bar().messagesButton.badgeCount, 0);
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (hub.getUpdatePage(), nullptr);
    EXPECT_EQ (hub.getProductPageCount(), 1u);   // kept, hidden
    EXPECT_TRUE (inbox.getMessages().empty());
    EXPECT_EQ (inbox.getUnreadCount(), 0);

    // The next user is an ordinary one: the admin item stays hidden.
    const auto whoamiBefore = requestCount (whoamiPath);
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    hubtest::pumpFor (200);
    EXPECT_FALSE (bar().adminButton.isVisible());
    EXPECT_EQ (requestCount (whoamiPath), whoamiBefore);
    EXPECT_TRUE (bar().messagesButton.isVisible());
}

TEST_F (MainComponentTest, theAccountPageShowsTheCurrentUserAndItsLogOutLeadsToTheSignInPage)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    auto signedInAs = [&] { return dynamic_cast<ListRow*> (hub.getAccountPage()->getRows().getEntry (1)); };

    for (const auto& [email, password] : { std::pair { demoEmail, demoPassword }, std::pair { adminEmail, adminPassword } })
    {
        SCOPED_TRACE (email);
        ASSERT_TRUE (signIn (hub.getAuthManager(), email, password, false));
        ASSERT_TRUE (waitForPage (1));
        bar().getButton (NavBar::account)->triggerClick();
        ASSERT_TRUE (waitForPage (4));
        ASSERT_NE (signedInAs(), nullptr);
        EXPECT_EQ (signedInAs()->getDetail(), email);

        signedInAs()->actionButton.triggerClick();
        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE (hubtest::pumpUntil ([&]
        {
            box = hubtest::openQuestionBox();
            return box != nullptr && box->isShowing();
        }));
        ASSERT_NE (hubtest::questionBoxButton (*box, "Log Out"), nullptr);
        hubtest::questionBoxButton (*box, "Log Out")->triggerClick();

        ASSERT_TRUE (waitForPage (0));
        EXPECT_EQ (visiblePages(), Pages ({ 0 }));
        EXPECT_FALSE (hub.getAuthManager().isSignedIn());
    }
}

// A new account made on the sign-in page, then Log Out: the page comes back
// as an ordinary sign-in leaves it (sign-in mode, the e-mail kept, the
// caret in it), not as the registration form with the old name.
TEST_F (MainComponentTest, afterANewAccountLogOutShowsTheSignInFormWithTheEmailKept)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    auto* login = hub.getLoginPage();
    auto* nameEditor = dynamic_cast<juce::TextEditor*> (login->findChildWithID (LoginComponent::Ids::nameEditor));
    auto* emailField = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::emailField));
    auto* passwordField = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::passwordField));
    auto* submit = dynamic_cast<juce::Button*> (login->findChildWithID (LoginComponent::Ids::submitButton));
    auto* modeLink = login->findChildWithID (LoginComponent::Ids::modeLink);
    ASSERT_TRUE (nameEditor != nullptr && emailField != nullptr && passwordField != nullptr && submit != nullptr
                 && modeLink != nullptr);
    ASSERT_TRUE (hubtest::waitForHeldEvents (*window));

    ASSERT_TRUE (hubtest::clickAt (modeLink->getScreenBounds().getCentre()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return login->isCreateAccountMode(); }));

    const juce::String email = "new.user@quorvelle.test";
    nameEditor->setText ("New User");
    emailField->editor.setText (email);
    passwordField->editor.setText ("a-long-password");
    submit->triggerClick();
    ASSERT_TRUE (waitForPage (1)) << "the registration did not sign in";
    ASSERT_EQ (hub.getAuthManager().getUserEmail(), email);

    bar().getButton (NavBar::account)->triggerClick();
    ASSERT_TRUE (waitForPage (4));
    auto* signedInAs = dynamic_cast<ListRow*> (hub.getAccountPage()->getRows().getEntry (1));
    ASSERT_NE (signedInAs, nullptr);
    signedInAs->actionButton.triggerClick();
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        box = hubtest::openQuestionBox();
        return box != nullptr && box->isShowing();
    }));
    ASSERT_NE (hubtest::questionBoxButton (*box, "Log Out"), nullptr);
    hubtest::questionBoxButton (*box, "Log Out")->triggerClick();
    ASSERT_TRUE (waitForPage (0));

    // The page is made again when it shows (it exists only while shown).
    login = hub.getLoginPage();
    ASSERT_NE (login, nullptr);
    nameEditor = dynamic_cast<juce::TextEditor*> (login->findChildWithID (LoginComponent::Ids::nameEditor));
    emailField = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::emailField));
    passwordField = dynamic_cast<NativeTextField*> (login->findChildWithID (LoginComponent::Ids::passwordField));
    submit = dynamic_cast<juce::Button*> (login->findChildWithID (LoginComponent::Ids::submitButton));
    ASSERT_TRUE (nameEditor != nullptr && emailField != nullptr && passwordField != nullptr && submit != nullptr);
    EXPECT_FALSE (login->isCreateAccountMode());
    EXPECT_EQ (submit->getButtonText(), "Sign In");
    EXPECT_FALSE (nameEditor->isVisible());
    EXPECT_TRUE (nameEditor->getText().isEmpty()) << nameEditor->getText();
    EXPECT_EQ (emailField->editor.getText(), email);
    EXPECT_TRUE (passwordField->editor.getText().isEmpty());
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return emailField->editor.hasKeyboardFocus (true); }))
        << "the caret is not in the e-mail field";
}

//==============================================================================
TEST_F (MainComponentTest, closingTheWindowWhileADownloadRunsEndsCleanly)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    auto slow = webservice::ScriptedReply::text (200, std::string (2000 * 1024, 'z'), "application/zip");
    slow.trickleChunkBytes = 1024;
    slow.trickleDelay = std::chrono::milliseconds (20);   // forty seconds unless cancelled
    server.script ("GET", "/api/downloads/077", slow);

    auto* downloads = hub.getDownloadManager();
    downloads->queueDownload ("077", "Slow Product", "1.0.0", {}, 2000 * 1024);
    auto receivedBytes = [downloads]
    {
        const auto tasks = downloads->getTasks();
        return tasks.empty() ? juce::int64 (0) : tasks.front().bytesDownloaded;
    };
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return receivedBytes() > 0; }));
    const auto archive = downloads->getTasks().front().archiveFile;
    ASSERT_EQ (downloads->getTasks().front().state, DownloadTaskState::downloading);

    // The download is cancelled while the window goes: its worker ends, the
    // partial archive is removed, and nothing posted afterwards finds a
    // deleted listener.
    closeWindow();
    EXPECT_FALSE (archive.exists());
    EXPECT_FALSE (StartupCleanup::partialArchiveFor (archive).exists());
    hubtest::pumpFor (200);
}
