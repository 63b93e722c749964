/*
 * Drives the sign-in and create-account page through a window harness and checks its texts,
 * validation messages, busy states, server replies, focus order, layout and drawing against a
 * scripted web-service fixture. The LoginPage fixture builds a look-and-feel, the API fixture, an
 * AuthManager and a LoginWindow around that manager, then tears them down in a fixed order so that
 * held replies arrive after the page is gone. Each test scripts a reply for a POST path and acts
 * on the window with clicks, keys or real X input. It then pumps the message loop until the page
 * settles and inspects both the widgets and the requests the server recorded. Held replies let a
 * test look at the page while a request is still outstanding.
 */
#include "LoginTestSupport.h"
#include "support/RealInput.h"

using namespace logintest;

namespace
{
/** A page in a window, signed out, against a fresh fixture. */
class LoginPage : public ::testing::Test
{
protected:
    // SetUp creates these four in declaration order. TearDown destroys them in an explicit order
    // rather than by reverse declaration, because the window is built from *auth and must go
    // before the manager.
    std::unique_ptr<ScopedHubLookAndFeel> lookAndFeel;
    std::unique_ptr<authtest::ApiFixture> api;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<LoginWindow> window;

    void SetUp() override
    {
        // Outside a child process nothing is built and all four pointers stay null, which is why
        // TearDown tests api before using it.
        if (! hubtest::isChildProcess())
            return;
        lookAndFeel = std::make_unique<ScopedHubLookAndFeel>();
        api = std::make_unique<authtest::ApiFixture>();
        auth = std::make_unique<AuthManager>();
        // The window is handed this manager, so every page action in a test goes through one
        // AuthManager, and the API fixture already exists before either of them.
        window = std::make_unique<LoginWindow> (*auth);
    }

    void TearDown() override
    {
        // The window is destroyed first, so any reply released below finds no page to update.
        window.reset();
        if (api != nullptr)
            api->server.release();
        // Replies still posted for a page that is gone are dropped.
        hubtest::pumpPostedMessages();
        // The manager goes before the API fixture it talked to, and the look-and-feel goes last,
        // after every component that may have used it.
        auth.reset();
        api.reset();
        lookAndFeel.reset();
    }

    void script (const std::string& path, int status, const std::string& body, bool hold = false)
    {
        // With hold set, the fixture answers only when server.release is called for that path, so
        // a test can inspect the page while it is busy; otherwise the reply goes out at once. The
        // reply tests script the same path again and again and rely on the latest script answering
        // the next request.
        auto reply = webservice::ScriptedReply::json (status, body);
        reply.hold = hold;
        api->server.script ("POST", path, reply);
    }

    size_t authRequests() const
    {
        // Counts requests across all three auth paths, so a test can prove that nothing at all was
        // sent, or that exactly one request went out whichever path it used.
        return api->server.requestsTo (loginPath).size() + api->server.requestsTo (registerPath).size()
             + api->server.requestsTo (forgotPath).size();
    }

    void switchToCreateAccount()
    {
        // Clicking the mode link toggles the mode, so callers use this only from sign-in mode; the
        // assertion records a fatal failure if the page did not end up in create-account mode.
        window->clickCentreOf (window->modeLink());
        ASSERT_TRUE (window->get().isCreateAccountMode());
    }

    bool waitUntilEnabled()
    {
        // The submit button is disabled while a request runs, so its return to enabled marks that
        // the reply has been handled; the result is false when pumpUntil gives up.
        return hubtest::pumpUntil ([this] { return window->submit().isEnabled(); });
    }

    static juce::var bodyOf (const webservice::RecordedRequest& request)
    {
        // Request bodies are raw bytes; decoding them as UTF-8 with their explicit size keeps
        // non-ASCII passwords intact for comparison with the juce::String that was typed.
        return juce::JSON::parse (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
    }
};
} // namespace

//==============================================================================
TEST_F (LoginPage, StartsInSignInModeWithItsTexts)
{
    RUN_ON_OWN_DISPLAY();
    // A fresh page starts in sign-in mode with the name field hidden, no message line shown and
    // the remember toggle already on.
    EXPECT_FALSE (window->get().isCreateAccountMode());
    EXPECT_EQ (window->submit().getButtonText(), "Sign In");
    EXPECT_TRUE (window->remember().getToggleState());
    EXPECT_EQ (window->forgot().getText(), "Forgot your password?");
    EXPECT_EQ (window->modeLink().getText(), "Create an account");
    EXPECT_EQ (window->email().editor.getTextToShowWhenEmpty(), "Enter your email");
    EXPECT_EQ (window->password().editor.getTextToShowWhenEmpty(), "Enter your password");
    EXPECT_EQ (window->password().editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_FALSE (window->name().isVisible());
    EXPECT_FALSE (window->error().isVisible());
    EXPECT_FALSE (window->status().isVisible());
    EXPECT_EQ (window->child<juce::Label> (LoginComponent::Ids::emailLabel).getText(), "Email");
    EXPECT_EQ (window->child<juce::Label> (LoginComponent::Ids::passwordLabel).getText(), "Password");
    EXPECT_EQ (window->submit().findColour (juce::TextButton::buttonColourId), HubColours::violet);
    EXPECT_EQ (window->forgot().findColour (juce::Label::textColourId), HubColours::violet);

    // Switching to create-account mode shows the name field, hides the forgot link and moves the
    // keyboard focus to the name field.
    switchToCreateAccount();
    EXPECT_EQ (window->submit().getButtonText(), "Create Account");
    EXPECT_EQ (window->modeLink().getText(), "Already have an account? Sign in");
    EXPECT_TRUE (window->name().isVisible());
    EXPECT_EQ (window->name().getTextToShowWhenEmpty(), "Enter your name");
    EXPECT_EQ (window->child<juce::Label> (LoginComponent::Ids::nameLabel).getText(), "Name");
    EXPECT_FALSE (window->forgot().isVisible());
    EXPECT_EQ (LoginWindow::focused(), &window->name());

    // Toggling back restores the sign-in texts and puts the focus on the e-mail editor, not on the
    // name field that was just hidden.
    window->clickCentreOf (window->modeLink());
    EXPECT_FALSE (window->get().isCreateAccountMode());
    EXPECT_EQ (window->submit().getButtonText(), "Sign In");
    EXPECT_EQ (window->modeLink().getText(), "Create an account");
    EXPECT_EQ (LoginWindow::focused(), &window->email().editor);
}

//==============================================================================
TEST_F (LoginPage, EveryValidationTextWithItsFocusAndNothingSent)
{
    RUN_ON_OWN_DISPLAY();
    // Each case fills the fields, triggers one action, and expects one error text and the field
    // that then holds the focus; no case may reach the server.
    enum class Action { signIn, createAccount, resetMail };
    enum class Field { name, email, password };
    struct Case
    {
        Action action;
        juce::String name, email, password;
        juce::String text;
        Field focus;
    };

    // Blank-only input such as "   " counts as empty because input is trimmed. " user@example " is
    // non-empty after trimming but is still rejected, whereas the next test accepts
    // "j.doe@example". Sign-in only needs a non-empty password, create-account also needs at least
    // 8 characters with its own wording, and the reset mail has its own text for a missing e-mail.
    const std::vector<Case> cases {
        { Action::signIn, {}, "", "secret", "Please enter your email address", Field::email },
        { Action::signIn, {}, "   ", "secret", "Please enter your email address", Field::email },
        { Action::signIn, {}, " user@example ", "secret", "Please enter a valid email address", Field::email },
        { Action::signIn, {}, "user.example.com", "secret", "Please enter a valid email address", Field::email },
        { Action::signIn, {}, "user@example.com", "", "Please enter your password", Field::password },
        { Action::createAccount, "  ", "user@example.com", "long enough", "Please enter your name", Field::name },
        { Action::createAccount, "Ann", "", "long enough", "Please enter your email address", Field::email },
        { Action::createAccount, "Ann", "ann@host", "long enough", "Please enter a valid email address", Field::email },
        { Action::createAccount, "Ann", "ann@host.com", "", "Please enter a password", Field::password },
        { Action::createAccount, "Ann", "ann@host.com", "seven77", "Password must be at least 8 characters", Field::password },
        // Seven code points in nine bytes: counted as seven.
        { Action::createAccount, "Ann", "ann@host.com", juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4sswor")),
          "Password must be at least 8 characters", Field::password },
        { Action::resetMail, {}, "", {}, "Please enter your email address first", Field::email },
        { Action::resetMail, {}, "nobody-at-host.com", {}, "Please enter a valid email address", Field::email },
    };

    // All cases run on one page, so the mode is switched only when the next case needs the other
    // mode, and each fill overwrites what the previous case left.
    for (const auto& c : cases)
    {
        const bool create = c.action == Action::createAccount;
        if (window->get().isCreateAccountMode() != create)
            window->clickCentreOf (window->modeLink());
        ASSERT_EQ (window->get().isCreateAccountMode(), create);

        if (create)
            window->fill (window->name(), c.name);
        window->fill (window->email().editor, c.email);
        window->fill (window->password().editor, c.password);
        // Focus is parked on the e-mail label first, so the later focus check proves that the
        // failed validation moved it to the offending field.
        window->child<juce::Component> (LoginComponent::Ids::emailLabel).grabKeyboardFocus();

        if (c.action == Action::resetMail)
            window->clickCentreOf (window->forgot());
        else
            window->clickCentreOf (window->submit());

        // Streaming c.text names the failing case in the test output.
        EXPECT_TRUE (window->error().isVisible()) << c.text;
        EXPECT_EQ (window->error().getText(), c.text);
        EXPECT_EQ (window->error().findColour (juce::Label::textColourId), HubColours::danger);
        EXPECT_FALSE (window->status().isVisible());

        // The name field is used directly while e-mail and password are wrappers with an editor
        // member, hence the cast to a common Component pointer for the conditional.
        juce::Component* expectedFocus = c.focus == Field::name ? static_cast<juce::Component*> (&window->name())
                                       : c.focus == Field::email ? &window->email().editor
                                                                 : &window->password().editor;
        EXPECT_EQ (LoginWindow::focused(), expectedFocus) << c.text;
        // A rejected form never enters the busy state, so submit stays enabled.
        EXPECT_TRUE (window->submit().isEnabled());
    }

    // A short pump lets any request that slipped through reach the fixture before the count is
    // checked.
    hubtest::pumpFor (50);
    EXPECT_EQ (authRequests(), 0u);
}

TEST_F (LoginPage, InputIsSentTrimmedExceptThePassword)
{
    RUN_ON_OWN_DISPLAY();
    // The 401 only ends the request; this test checks what was sent, not how the page reacts.
    script (loginPath, 401, R"({"error":"Nope"})");

    // Only "." before the "@" passes the loose check; blanks around it go.
    window->fill (window->email().editor, "  j.doe@example  ");
    // Blanks around the password are kept, unlike those around the e-mail.
    window->fill (window->password().editor, " pw ");
    window->clickCentreOf (window->submit());
    // Waiting for submit to be enabled again ensures the request has completed and been recorded.
    ASSERT_TRUE (waitUntilEnabled());

    auto requests = api->server.requestsTo (loginPath);
    ASSERT_EQ (requests.size(), 1u);
    auto body = bodyOf (requests[0]);
    EXPECT_EQ (body["email"].toString(), "j.doe@example");
    EXPECT_EQ (body["password"].toString(), " pw ") << "a 3-character password is sent when signing in";

    // Creating an account: exactly 8 code points is enough.
    script (registerPath, 500, "{}");
    // The e-mail field still holds the padded address from the sign-in above and is reused
    // untouched, so it must be trimmed again.
    switchToCreateAccount();
    window->fill (window->name(), "  Ann Example ");
    // Accepted here while the seven-character password in the validation test is rejected, so the
    // length limit counts characters, not UTF-8 bytes.
    const auto eight = juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4sswort"));
    window->fill (window->password().editor, eight);
    window->clickCentreOf (window->submit());
    ASSERT_TRUE (waitUntilEnabled());

    requests = api->server.requestsTo (registerPath);
    ASSERT_EQ (requests.size(), 1u);
    body = bodyOf (requests[0]);
    // The name is trimmed like the e-mail.
    EXPECT_EQ (body["name"].toString(), "Ann Example");
    EXPECT_EQ (body["email"].toString(), "j.doe@example");
    EXPECT_EQ (body["password"].toString(), eight);
}

//==============================================================================
TEST_F (LoginPage, SignInBusyStateAndOneRequestForTwoReturns)
{
    RUN_ON_OWN_DISPLAY();
    // The held 401 keeps the request outstanding so the busy state can be observed.
    script (loginPath, 401, R"({"error":"Wrong password for this account"})", true);
    window->fill (window->email().editor, "user@example.com");
    window->fill (window->password().editor, "secret");

    // The second Return arrives while the first request is pending and must not send another; the
    // counts at the end prove one request.
    window->pressReturn();
    window->pressReturn();
    EXPECT_EQ (window->submit().getButtonText(), "Signing in...");
    EXPECT_FALSE (window->submit().isEnabled());
    // Starting a request leaves no error line shown.
    EXPECT_FALSE (window->error().isVisible());

    // A reset mail may be asked for beside a running sign-in.
    script (forgotPath, 200, R"({"message":"sent"})", true);
    // The forgot link runs its own request beside the sign-in and shows "Sending..." meanwhile;
    // the second click while it is busy must not send again.
    window->clickCentreOf (window->forgot());
    EXPECT_EQ (window->forgot().getText(), "Sending...");
    window->clickCentreOf (window->forgot());

    // Both requests must be recorded before a release, so there is a held reply to free for each
    // path.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (loginPath).size() >= 1; }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (forgotPath).size() >= 1; }));

    // Releasing only the login path ends the sign-in while the reset mail stays pending, showing
    // that the two busy states are separate.
    api->server.release (loginPath);
    ASSERT_TRUE (waitUntilEnabled());
    EXPECT_EQ (window->submit().getButtonText(), "Sign In");
    EXPECT_EQ (window->error().getText(), "Wrong password for this account");
    EXPECT_EQ (window->forgot().getText(), "Sending...");

    api->server.release (forgotPath);
    // The link's text returns once its reply arrives, and the 200 with a message field shows the
    // confirmation on the status line.
    ASSERT_TRUE (hubtest::pumpUntil ([this] { return window->forgot().getText() == "Forgot your password?"; }));
    EXPECT_TRUE (window->status().isVisible());
    EXPECT_EQ (window->status().getText(), "Check your email for a reset link");

    EXPECT_EQ (api->server.requestsTo (loginPath).size(), 1u);
    EXPECT_EQ (api->server.requestsTo (forgotPath).size(), 1u);
}

TEST_F (LoginPage, CreateAccountBusyState)
{
    RUN_ON_OWN_DISPLAY();
    // A held 400 with an error field, so the busy text can be checked before the reply.
    script (registerPath, 400, R"({"error":"Name too long"})", true);
    switchToCreateAccount();
    window->fill (window->name(), "Ann");
    window->fill (window->email().editor, "ann@example.com");
    window->fill (window->password().editor, "long enough");

    window->clickCentreOf (window->submit());
    EXPECT_EQ (window->submit().getButtonText(), "Creating account...");
    EXPECT_FALSE (window->submit().isEnabled());
    window->pressReturn();   // focus is still in the password field

    // The Return above came while the form was busy; the final count of one register request
    // proves it was ignored.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (registerPath).size() >= 1; }));
    api->server.release (registerPath);
    ASSERT_TRUE (waitUntilEnabled());
    EXPECT_EQ (window->submit().getButtonText(), "Create Account");
    // The server's error text is shown as given.
    EXPECT_EQ (window->error().getText(), "Name too long");
    EXPECT_EQ (api->server.requestsTo (registerPath).size(), 1u);
}

//==============================================================================
TEST_F (LoginPage, EveryReplyShowsItsTextInItsColour)
{
    RUN_ON_OWN_DISPLAY();
    enum class Action { signIn, createAccount, resetMail };
    struct Case
    {
        Action action;
        int status;
        std::string body;
        juce::String text;       // empty: nothing shown
        bool confirmation;       // the green status line, else the red error line
        bool createModeAfter;
    };

    const std::string token = R"({"token":"t-1","user":{"isAdmin":false}})";
    // Sign-in shows the server's "error" field for a JSON reply. It falls back to a fixed 401 text
    // when the body is not JSON, and to "Login failed" otherwise, including a 200 without a token.
    // Create-account stays in its mode after a failure except on 409, which returns to sign-in
    // with a fixed explanation. A reset mail is confirmed only for a 200 with a message field.
    const std::vector<Case> cases {
        { Action::signIn, 401, R"({"error":"Account locked"})", "Account locked", false, false },
        { Action::signIn, 401, "<html>denied</html>", "Invalid email or password", false, false },
        { Action::signIn, 500, "{}", "Login failed", false, false },
        { Action::signIn, 200, "{}", "Login failed", false, false },
        { Action::createAccount, 400, R"({"error":"Password too common"})", "Password too common", false, true },
        { Action::createAccount, 500, "oops", "Registration failed", false, true },
        { Action::createAccount, 409, R"({"error":"An account with this email already exists"})",
          "You already have an account for this email. Sign in below, or use \"Forgot your password?\" to set a new password.",
          false, false },
        { Action::resetMail, 200, R"({"message":"We sent it"})", "Check your email for a reset link", true, false },
        { Action::resetMail, 200, "{}", "Request failed", false, false },
        { Action::resetMail, 400, R"({"error":"Email is required"})", "Email is required", false, false },
        { Action::resetMail, 503, "busy", "Request failed", false, false },
    };

    // Cases share the page, so the mode is toggled only when needed; the 409 case leaves sign-in
    // mode for the reset-mail cases after it.
    for (const auto& c : cases)
    {
        const bool create = c.action == Action::createAccount;
        if (window->get().isCreateAccountMode() != create)
            window->clickCentreOf (window->modeLink());

        if (create)
            window->fill (window->name(), "Ann");
        window->fill (window->email().editor, "ann@example.com");
        window->fill (window->password().editor, "long enough");

        // Taking the count before and comparing it after proves that each case sent exactly one
        // request.
        const auto before = authRequests();
        if (c.action == Action::signIn)
        {
            script (loginPath, c.status, c.body);
            window->clickCentreOf (window->submit());
            ASSERT_TRUE (waitUntilEnabled());
        }
        else if (c.action == Action::createAccount)
        {
            script (registerPath, c.status, c.body);
            window->clickCentreOf (window->submit());
            ASSERT_TRUE (waitUntilEnabled());
        }
        else
        {
            script (forgotPath, c.status, c.body);
            window->clickCentreOf (window->forgot());
            // The forgot link never disables submit, so its end is detected by its text leaving
            // "Sending...".
            ASSERT_TRUE (hubtest::pumpUntil ([this] { return window->forgot().getText() != "Sending..."; }));
        }
        ASSERT_EQ (authRequests(), before + 1);

        // Exactly one of the two message lines must be visible, chosen by whether the reply was a
        // confirmation, and its colour must match.
        const auto& shown = c.confirmation ? window->status() : window->error();
        const auto& hidden = c.confirmation ? window->error() : window->status();
        EXPECT_TRUE (shown.isVisible()) << c.text;
        EXPECT_FALSE (hidden.isVisible()) << c.text;
        EXPECT_EQ (shown.getText(), c.text);
        EXPECT_EQ (shown.findColour (juce::Label::textColourId), c.confirmation ? HubColours::success : HubColours::danger)
            << c.text;
        EXPECT_EQ (window->get().isCreateAccountMode(), c.createModeAfter) << c.text;
    }
    // No case's reply carries a token, so no case signs the user in.
    EXPECT_FALSE (auth->isSignedIn());
}

TEST_F (LoginPage, AccountThatExistsReturnsToSignInKeepingTheFields)
{
    RUN_ON_OWN_DISPLAY();
    // A 409 with an empty body: the page recognises the conflict by status alone and still shows
    // its fixed explanation.
    script (registerPath, 409, "{}");
    switchToCreateAccount();
    window->fill (window->name(), "Ann");
    window->fill (window->email().editor, "ann@example.com");
    window->fill (window->password().editor, "long enough");
    window->pressReturn();
    // The mode changes only when the reply is handled, so the test waits for it.
    ASSERT_TRUE (hubtest::pumpUntil ([this] { return ! window->get().isCreateAccountMode(); }));

    // Both fields survive the switch, so what was typed can be used to sign in at once.
    EXPECT_EQ (window->email().editor.getText(), "ann@example.com");
    EXPECT_EQ (window->password().editor.getText(), "long enough");
    EXPECT_TRUE (window->error().isVisible());
    EXPECT_TRUE (window->error().getText().startsWith ("You already have an account for this email."));
    EXPECT_EQ (window->error().findColour (juce::Label::textColourId), HubColours::danger);
    EXPECT_EQ (window->submit().getButtonText(), "Sign In");
    EXPECT_TRUE (window->forgot().isVisible());
}

TEST_F (LoginPage, SuccessfulSignInAndRegistrationKeepThePageButForgetThePassword)
{
    RUN_ON_OWN_DISPLAY();
    // listener.calls collects the booleans the manager reports; a single true is expected after
    // this sign-in.
    authtest::RecordingListener listener (*auth);

    script (loginPath, 200, R"({"token":"t-1","user":{"isAdmin":true}})");
    window->fill (window->email().editor, "user@example.com");
    window->fill (window->password().editor, "secret");
    // Turning the toggle off must reach the manager, as getRememberMe below checks.
    window->remember().setToggleState (false, juce::sendNotification);
    window->clickCentreOf (window->submit());
    ASSERT_TRUE (waitUntilEnabled());

    EXPECT_EQ (listener.calls, std::vector<bool> { true });
    EXPECT_TRUE (auth->isSignedIn());
    // isAdmin follows the user object in the reply.
    EXPECT_TRUE (auth->isAdmin());
    EXPECT_FALSE (auth->getRememberMe());
    EXPECT_EQ (auth->getUserEmail(), "user@example.com");
    EXPECT_EQ (window->submit().getButtonText(), "Sign In");
    EXPECT_FALSE (window->error().isVisible());
    EXPECT_TRUE (window->password().editor.isEmpty()) << "the next person at this screen must not sign in as this user";
    EXPECT_EQ (window->email().editor.getText(), "user@example.com");

    // After logout the e-mail field still holds the signed-in address and is reused for the
    // registration.
    auth->logout();
    script (registerPath, 200, R"({"token":"t-2"})");
    switchToCreateAccount();
    window->fill (window->name(), "New");
    window->fill (window->password().editor, "long enough");
    window->clickCentreOf (window->submit());
    ASSERT_TRUE (waitUntilEnabled());
    // The registration reply's token becomes the manager's token even without a user object.
    EXPECT_EQ (auth->getAuthToken(), "t-2");
    EXPECT_EQ (window->submit().getButtonText(), "Create Account");
    EXPECT_TRUE (window->password().editor.isEmpty());
    // A successful registration leaves the page in create-account mode.
    EXPECT_TRUE (window->get().isCreateAccountMode());
}

TEST (LoginPageOffline, NoConnectionForEachRequest)
{
    RUN_ON_OWN_DISPLAY();
    // Builds its own objects instead of using the fixture, because no scripted server should
    // answer.
    ScopedHubLookAndFeel lookAndFeel;
    hubtest::ScopedFolderRoot root;
    // Points the API origin at a port on which nothing listens, so each request fails to connect.
    authtest::ScopedEnv origin ("QUORVELLE_API_ORIGIN",
                                "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    // Declared after the override, so the manager and window exist only while it is in effect and
    // are destroyed before it.
    AuthManager auth;
    LoginWindow window (auth);

    window.fill (window.email().editor, "user@example.com");
    window.fill (window.password().editor, "long enough");
    window.clickCentreOf (window.submit());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window.submit().isEnabled(); }));
    // A connection failure has its own text, distinct from the server-error texts.
    EXPECT_EQ (window.error().getText(), "Could not connect to server");

    window.clickCentreOf (window.forgot());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window.forgot().getText() == "Forgot your password?"; }));
    // The failed reset mail reports on the error line, and no confirmation appears.
    EXPECT_EQ (window.error().getText(), "Could not connect to server");
    EXPECT_FALSE (window.status().isVisible());

    window.clickCentreOf (window.modeLink());
    window.fill (window.name(), "Ann");
    window.clickCentreOf (window.submit());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return window.submit().isEnabled(); }));
    EXPECT_EQ (window.error().getText(), "Could not connect to server");
    // A failed registration keeps create-account mode.
    EXPECT_TRUE (window.get().isCreateAccountMode());
}

TEST_F (LoginPage, PageDestroyedWhileARequestRunsDropsTheReply)
{
    RUN_ON_OWN_DISPLAY();
    script (loginPath, 401, R"({"error":"late"})", true);
    window->fill (window->email().editor, "user@example.com");
    window->fill (window->password().editor, "secret");
    window->pressReturn();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (loginPath).size() >= 1; }));

    // The page is destroyed while its request is still held; releasing the reply afterwards must
    // not touch the freed page.
    window.reset();
    bool replied = false;
    // A second sign-in through the same manager shows when the first has been handled.
    api->server.release (loginPath);
    script (loginPath, 401, "{}");
    auth->login ("x@y.z", "p", true, [&] (bool, const juce::String&) { replied = true; });
    // Once the second callback has run, the remaining posted messages are flushed, so any late
    // work for the first request runs while the test still owns everything.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return replied; }));
    hubtest::pumpPostedMessages();
}

//==============================================================================
TEST_F (LoginPage, LinksReactOnlyWhereTheyAreShown)
{
    RUN_ON_OWN_DISPLAY();
    // The centre is taken in sign-in mode, because once create mode hides the link a click at the
    // same spot must do nothing.
    const auto forgotCentre = window->forgot().getBounds().getCentre();

    // Hovering a link sets a pointing hand on the page itself, which handles the links' clicks by
    // their bounds.
    window->hoverAt (forgotCentre);
    EXPECT_EQ (window->get().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    window->hoverAt (window->modeLink().getBounds().getCentre());
    EXPECT_EQ (window->get().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The point (5, 5) lies outside every control, so the normal cursor returns.
    window->hoverAt ({ 5, 5 });
    EXPECT_EQ (window->get().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    switchToCreateAccount();
    window->fill (window->email().editor, "user@example.com");
    window->clickAt (forgotCentre);
    // No error, no request and no mode change show that the hidden link took no action, even with
    // a valid e-mail filled in.
    EXPECT_FALSE (window->error().isVisible());
    EXPECT_EQ (window->forgot().getText(), "Forgot your password?");
    hubtest::pumpFor (50);
    EXPECT_TRUE (api->server.requestsTo (forgotPath).empty());
    EXPECT_TRUE (window->get().isCreateAccountMode());
}

//==============================================================================
TEST_F (LoginPage, KeyboardTabOrderAndReturn)
{
    RUN_ON_OWN_DISPLAY();
    auto* email = &window->email().editor;
    auto* password = &window->password().editor;
    auto* remember = &window->remember();
    auto* submit = &window->submit();
    auto* forgot = &window->forgot();
    auto* modeLink = &window->modeLink();

    // Shown while nobody is signed in: the e-mail field has the focus.
    EXPECT_EQ (LoginWindow::focused(), email);

    // Every control a click reaches, in reading order, and round again.
    const std::vector<juce::Component*> signInOrder { email, password, forgot, remember, submit, modeLink, email };
    // The loop starts at index 1 because focus begins on the e-mail field; the last entry repeats
    // the first, so Tab must wrap from the mode link.
    for (size_t i = 1; i < signInOrder.size(); ++i)
    {
        window->pressTab();
        EXPECT_EQ (LoginWindow::focused(), signInOrder[i]) << "tab " << i;
    }
    // The i-- in the condition runs i from 5 down to 0: the first Shift-Tab from the e-mail field
    // lands on the mode link, the last on the e-mail field again.
    for (size_t i = signInOrder.size() - 1; i-- > 0;)
    {
        window->pressShiftTab();
        EXPECT_EQ (LoginWindow::focused(), signInOrder[i]) << "shift-tab to " << i;
    }

    // Return moves from the e-mail to the password field and then submits.
    window->type ("user@example.com");
    window->pressReturn();
    EXPECT_EQ (LoginWindow::focused(), password);
    window->type ("secret");
    script (loginPath, 401, "{}");
    // Return in the password field submits the form.
    window->pressReturn();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (loginPath).size() >= 1; }));
    ASSERT_TRUE (waitUntilEnabled());
    EXPECT_EQ (bodyOf (api->server.requestsTo (loginPath)[0])["email"].toString(), "user@example.com");

    // Create-account mode starts in the name field.
    switchToCreateAccount();
    auto* name = &window->name();
    EXPECT_EQ (LoginWindow::focused(), name);
    // In create mode the forgot link is hidden and is no Tab stop, and the name field comes first.
    const std::vector<juce::Component*> createOrder { name, email, password, remember, submit, modeLink, name };
    for (size_t i = 1; i < createOrder.size(); ++i)
    {
        window->pressTab();
        EXPECT_EQ (LoginWindow::focused(), createOrder[i]) << "create tab " << i;
    }

    // The e-mail field still holds the address typed above, so the Return chain runs from name to
    // e-mail to password.
    name->grabKeyboardFocus();
    window->type ("Ann");
    window->pressReturn();
    EXPECT_EQ (LoginWindow::focused(), email);
    window->pressReturn();
    EXPECT_EQ (LoginWindow::focused(), password);
    window->fill (*password, "long enough");
    script (registerPath, 500, "{}");
    window->pressReturn();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (registerPath).size() >= 1; }));
    ASSERT_TRUE (waitUntilEnabled());

    // Return on the focused toggle flips "Remember me"; on the focused button it submits.
    remember->grabKeyboardFocus();
    // The toggle starts on, so one Return turns it off.
    window->pressReturn();
    EXPECT_FALSE (remember->getToggleState());
    submit->grabKeyboardFocus();
    // Return on the focused submit button sends a second registration with the same name.
    window->pressReturn();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api->server.requestsTo (registerPath).size() >= 2; }));
    ASSERT_TRUE (waitUntilEnabled());
    EXPECT_EQ (bodyOf (api->server.requestsTo (registerPath)[1])["name"].toString(), "Ann");
}

// Each Tab stop that is no text field shows that it has the focus, and Space
// or Return on it does what a click does.
TEST_F (LoginPage, EveryFocusedControlShowsItAndSpaceOrReturnPressesIt)
{
    RUN_ON_OWN_DISPLAY();
    auto& page = window->get();
    window->email().editor.setText ("user@example.com");
    // Replies are held, so the forgot and sign-in requests stay outstanding and each is counted
    // exactly once.
    script (forgotPath, 200, "{}", true);
    script (loginPath, 401, "{}", true);

    struct Case
    {
        const char* name;
        std::function<juce::Component& ()> control;
        juce::KeyPress key;
        std::function<bool()> pressed;
    };
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    const juce::KeyPress ret (juce::KeyPress::returnKey);
    // Order matters: the toggle starts on, so Space turns it off and Return turns it on again; the
    // mode link comes last because switching mode hides the forgot link.
    const Case cases[] = {
        { "remember me, space", [this]() -> juce::Component& { return window->remember(); }, space,
          [this] { return ! window->remember().getToggleState(); } },
        { "remember me, return", [this]() -> juce::Component& { return window->remember(); }, ret,
          [this] { return window->remember().getToggleState(); } },
        { "forgot link, space", [this]() -> juce::Component& { return window->forgot(); }, space,
          [this] { return api->server.requestsTo (forgotPath).size() == 1; } },
        { "sign in, space", [this]() -> juce::Component& { return window->submit(); }, space,
          [this] { return api->server.requestsTo (loginPath).size() == 1; } },
        { "mode link, return", [this]() -> juce::Component& { return window->modeLink(); }, ret,
          [this] { return window->get().isCreateAccountMode(); } },
    };

    window->password().editor.setText ("secret");
    // The focus moves directly below, as Tab would move it: the keyboard is
    // in use, so focus marks show.
    lookAndFeel->lookAndFeel.getFocusVisibility().noteKeyboardUse();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& control = c.control();
        // Expanded by 4 px, so a focus mark drawn just outside the control is captured too.
        const auto area = control.getBounds().expanded (4);

        // Focus goes to the e-mail editor first, so the before snapshot shows the control
        // unfocused.
        window->email().editor.grabKeyboardFocus();
        const auto before = page.createComponentSnapshot (area, true, 1.0f);
        control.grabKeyboardFocus();
        ASSERT_EQ (LoginWindow::focused(), &control);
        const auto focusedLook = page.createComponentSnapshot (area, true, 1.0f);

        // Counts pixels whose colour moved by more than the tolerance of 24; more than 60 such
        // pixels count as a visible focus mark.
        int changed = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                if (! hubtest::isNear (before.getPixelAt (x, y), focusedLook.getPixelAt (x, y), 24))
                    ++changed;
        EXPECT_GT (changed, 60) << "no visible focus";

        // With the control focused, the key must have the same effect as a click, checked by each
        // case's predicate.
        window->press (c.key);
        EXPECT_TRUE (hubtest::pumpUntil (c.pressed));
    }
}

TEST_F (LoginPage, BecomingVisibleFocusesTheEmailFieldOnlyWhenSignedOut)
{
    RUN_ON_OWN_DISPLAY();
    // Hiding and showing the page while signed out moves the focus to the e-mail editor.
    window->get().setVisible (false);
    window->get().setVisible (true);
    window->get().toFront (true);
    EXPECT_EQ (LoginWindow::focused(), &window->email().editor);

    // Once signed in, becoming visible again leaves the focus where it was.
    ASSERT_TRUE (authtest::signIn (*api, *auth, "t-9"));
    window->password().editor.grabKeyboardFocus();
    window->get().setVisible (false);
    window->get().setVisible (true);
    EXPECT_NE (LoginWindow::focused(), &window->email().editor);
}

//==============================================================================
TEST_F (LoginPage, GeometryOfBothModes)
{
    RUN_ON_OWN_DISPLAY();
    auto& page = window->get();
    // In sign-in mode each label sits 18 px above its 36-px field, and the column is 420 px wide
    // at x 290.
    EXPECT_EQ (window->email().getBounds(), juce::Rectangle<int> (290, 235, 420, 36));
    EXPECT_EQ (window->child<juce::Label> (LoginComponent::Ids::emailLabel).getBounds(), juce::Rectangle<int> (290, 217, 420, 18));
    EXPECT_EQ (window->password().getBounds(), juce::Rectangle<int> (290, 299, 420, 36));
    EXPECT_EQ (window->forgot().getBounds(), juce::Rectangle<int> (290, 340, 420, 20));
    EXPECT_EQ (window->status().getBounds(), juce::Rectangle<int> (290, 360, 420, 20));
    EXPECT_EQ (window->remember().getBounds(), juce::Rectangle<int> (290, 385, 420, 24));
    EXPECT_EQ (window->error().getBounds(), juce::Rectangle<int> (290, 414, 420, 20));
    EXPECT_EQ (window->submit().getBounds(), juce::Rectangle<int> (400, 439, 200, 40));
    EXPECT_EQ (window->modeLink().getBounds(), juce::Rectangle<int> (290, 489, 420, 20));
    // Worked: the mode link's bottom is 489 + 20 = 509; minus the e-mail top 235, plus the 18-px
    // label above it, gives 292.
    EXPECT_EQ (window->modeLink().getBottom() - window->email().getY() + 18, 292);

    switchToCreateAccount();
    // In create mode the name field takes the first slot at y 225, and the e-mail field moves 64
    // px below it to 289.
    EXPECT_EQ (window->name().getBounds(), juce::Rectangle<int> (290, 225, 420, 36));
    EXPECT_EQ (window->email().getBounds(), juce::Rectangle<int> (290, 289, 420, 36));
    // Worked: the e-mail label's top is 289 - 18 = 271, so a span of 247 puts the mode link's
    // bottom at 518.
    EXPECT_EQ (window->modeLink().getBottom() - (window->email().getY() - 18), 247);

    // At width 150 the column collapses: the e-mail field gets zero width and the fixed 200-px
    // button hangs off the left at x -22, so its centre -22 + 100 = 78 sits on the e-mail field's
    // x.
    page.setSize (150, 650);
    EXPECT_EQ (window->email().getWidth(), 0);
    EXPECT_EQ (window->submit().getBounds().withY (0), juce::Rectangle<int> (-22, 0, 200, 40));
    EXPECT_EQ (window->submit().getBounds().getCentreX(), window->email().getX());
}

// The smallest window a window manager gives the Hub, at 150 %: 533 x 333
// in the page's units. In every view each Tab stop lies wholly inside the
// page when it has the focus, and a click at its centre reaches it; the
// message a view shows is in sight too.
TEST_F (LoginPage, EveryControlOfEveryViewCanBeSeenAndClickedInTheSmallestWindow)
{
    RUN_ON_OWN_DISPLAY();
    window.reset();
    // The old window is destroyed before the new one is built around the same manager, this time
    // at 533 x 333.
    window = std::make_unique<LoginWindow> (*auth, 533, 333);
    auto& page = window->get();
    ASSERT_EQ (page.getHeight(), 333);
    script (forgotPath, 200, R"({"message":"sent"})");

    // Maps a control's bounds into page coordinates, however deeply it is nested.
    auto inPage = [&page] (juce::Component& c) { return page.getLocalArea (&c, c.getLocalBounds()); };
    auto showsWhole = [&] (juce::Component& c) { return page.getLocalBounds().contains (inPage (c)); };
    auto clickReaches = [&] (juce::Component& c)
    {
        auto* hit = page.getComponentAt (inPage (c).getCentre());
        // The links take no clicks themselves: the page tests their bounds.
        bool clicksSelf = true, clicksChildren = true;
        c.getInterceptsMouseClicks (clicksSelf, clicksChildren);
        // For a control that takes no clicks itself, the page must be the hit and the centre must
        // lie inside the page, since the page handles the click from the link's bounds.
        if (! clicksSelf)
            return hit == &page && page.getLocalBounds().contains (inPage (c).getCentre());
        // Otherwise the hit may be the control or one of its children, such as the editor inside a
        // field wrapper.
        return hit == &c || c.isParentOf (hit);
    };

    struct View
    {
        const char* name;
        bool createAccount;
        std::function<void()> prepare;
        juce::Label* message;
    };
    // The error views trigger validation by clearing a required field and submitting. The message
    // pointers are taken once, which holds because the window is not rebuilt inside the loop.
    const View views[] = {
        { "sign in", false, [] {}, nullptr },
        { "sign in, reset mail sent", false,
          [this] {
              window->email().editor.setText ("user@example.com");
              window->clickCentreOf (window->forgot());
              ASSERT_TRUE (hubtest::pumpUntil ([this] { return window->status().isVisible(); }));
          },
          &window->status() },
        { "sign in, an error", false,
          [this] {
              window->email().editor.setText ({});
              window->clickCentreOf (window->submit());
          },
          &window->error() },
        { "create account", true, [] {}, nullptr },
        { "create account, an error", true,
          [this] {
              window->name().setText ({});
              window->clickCentreOf (window->submit());
          },
          &window->error() },
    };

    for (const auto& view : views)
    {
        SCOPED_TRACE (view.name);
        if (page.isCreateAccountMode() != view.createAccount)
            window->clickCentreOf (window->modeLink());
        ASSERT_EQ (page.isCreateAccountMode(), view.createAccount);
        // Messages left by the previous view are hidden, so only the current view's own message
        // can show.
        window->error().setVisible (false);
        window->status().setVisible (false);
        view.prepare();
        // Flushes updates posted by the actions before anything is measured.
        hubtest::pumpPostedMessages();
        if (view.message != nullptr)
        {
            ASSERT_TRUE (view.message->isVisible());
            EXPECT_TRUE (showsWhole (*view.message)) << inPage (*view.message).toString();
        }

        std::vector<juce::Component*> stops;
        if (view.createAccount)
            stops.push_back (&window->name());
        stops.push_back (&window->email().editor);
        stops.push_back (&window->password().editor);
        if (! view.createAccount)
            stops.push_back (&window->forgot());
        // The list mirrors the Tab order, with the forgot link only in sign-in mode.
        stops.insert (stops.end(), { &window->remember(), &window->submit(), &window->modeLink() });

        stops.front()->grabKeyboardFocus();
        hubtest::pumpPostedMessages();
        for (auto* stop : stops)
        {
            SCOPED_TRACE (stop->getComponentID());
            ASSERT_EQ (LoginWindow::focused(), stop);
            // For e-mail and password the whole field wrapper must be visible and clickable, not
            // only its inner editor.
            auto& control = stop == &window->email().editor ? window->email()
                          : stop == &window->password().editor ? window->password() : *stop;
            EXPECT_TRUE (showsWhole (control)) << inPage (control).toString();
            EXPECT_TRUE (clickReaches (control));
            // The next iteration's assertion checks that Tab reached the following stop; after the
            // last stop it must wrap to the first.
            window->pressTab();
        }
        EXPECT_EQ (LoginWindow::focused(), stops.front()) << "Tab goes round";
    }

    // The page scrolls only where it must, and the wheel scrolls it too.
    ASSERT_TRUE (page.isCreateAccountMode());
    EXPECT_GT (page.getMaximumScrollPosition(), 0);
    EXPECT_TRUE (page.getScrollBar().isVisible());
    auto turnWheel = [&page] (float deltaY)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = deltaY;
        // Delivered through the peer at a point inside the page, as a real wheel event would be.
        page.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 266.0f, 160.0f },
                                          juce::Time::currentTimeMillis(), wheel);
        hubtest::pumpPostedMessages();
    };
    // A positive delta scrolls back to the top, leaving the mode link out of view; the negative
    // one scrolls to the maximum, where it shows.
    turnWheel (1.0f);
    EXPECT_EQ (page.getScrollPosition(), 0);
    EXPECT_FALSE (showsWhole (window->modeLink()));
    turnWheel (-1.0f);
    EXPECT_EQ (page.getScrollPosition(), page.getMaximumScrollPosition());
    EXPECT_TRUE (showsWhole (window->modeLink()));

    // "Create an account" is clicked where it shows; the sign-in panel, with
    // no message, fits without scrolling.
    window->clickCentreOf (window->modeLink());
    ASSERT_FALSE (page.isCreateAccountMode());
    window->error().setVisible (false);
    window->status().setVisible (false);
    // Without a message the sign-in panel fits, so there is no scroll range and no scroll bar.
    EXPECT_EQ (page.getMaximumScrollPosition(), 0);
    EXPECT_FALSE (page.getScrollBar().isVisible());
    window->clickCentreOf (window->modeLink());
    EXPECT_TRUE (page.isCreateAccountMode());

    // The snapshots are taken at scale 1.5, the 150 % factor named above.
    hubtest::saveScreenshotIfAsked (page.createComponentSnapshot (page.getLocalBounds(), true, 1.5f), "login-533x333-create");
    window->clickCentreOf (window->modeLink());
    hubtest::saveScreenshotIfAsked (page.createComponentSnapshot (page.getLocalBounds(), true, 1.5f), "login-533x333-signin");

    // Back at the normal size nothing scrolls and the full layout returns.
    page.setSize (1000, 650);
    EXPECT_EQ (page.getMaximumScrollPosition(), 0);
    EXPECT_EQ (page.getScrollPosition(), 0);
    EXPECT_FALSE (page.getScrollBar().isVisible());
    // These are the bounds checked in GeometryOfBothModes, so shrinking and restoring leaves the
    // layout as it was.
    EXPECT_EQ (window->email().getBounds(), juce::Rectangle<int> (290, 235, 420, 36));
    EXPECT_EQ (window->modeLink().getBounds(), juce::Rectangle<int> (290, 489, 420, 20));
    hubtest::saveScreenshotIfAsked (page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f), "login-1000x650-signin");
}

namespace
{
// A small wrapper, so the sampling below reads as image coordinates.
juce::Colour pixelAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }
} // namespace

TEST_F (LoginPage, PanelAndLogoAreDrawnWhereTheyBelong)
{
    RUN_ON_OWN_DISPLAY();
    auto& page = window->get();
    const auto image = page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f);

    // Panel (250, 117, 500 x 417): its flat colour inside, the background outside.
    EXPECT_EQ (pixelAt (image, 262, 300), HubColours::control);
    EXPECT_EQ (pixelAt (image, 737, 520), HubColours::control);
    EXPECT_NE (pixelAt (image, 245, 300), HubColours::control);
    EXPECT_NE (pixelAt (image, 500, 112), HubColours::control);
    EXPECT_NE (pixelAt (image, 500, 537), HubColours::control);
    EXPECT_EQ (pixelAt (image, 500, 530), HubColours::control);

    // The logo sits in the 60-px band above the column, centred: something
    // other than the panel colour is drawn there, and nothing beside it.
    int logoPixels = 0;
    // The band spans y 142 to 201 and x 440 to 559, 120 x 60 = 7200 pixels; more than 500 must
    // differ from the panel colour for a logo to count as drawn.
    for (int y = 142; y < 202; ++y)
        for (int x = 440; x < 560; ++x)
            if (pixelAt (image, x, y) != HubColours::control)
                ++logoPixels;
    EXPECT_GT (logoPixels, 500);
    // Columns 300 and 700 lie outside the logo's range but inside the panel, so they must stay the
    // plain panel colour across the band.
    for (int y = 142; y < 202; ++y)
    {
        EXPECT_EQ (pixelAt (image, 300, y), HubColours::control);
        EXPECT_EQ (pixelAt (image, 700, y), HubColours::control);
    }

    // The primary button's gradient: pink on the left, blue on the right.
    const auto left = pixelAt (image, 404, 459);
    const auto right = pixelAt (image, 596, 459);
    EXPECT_GT (left.getRed(), left.getBlue());
    EXPECT_GT (right.getBlue(), right.getRed());
}

//==============================================================================
namespace
{
// The shared real-input helpers: their waits nudge the pointer, with a
// ceiling generous enough for a loaded machine.
using hubtest::pumpUntil;
using hubtest::xdotool;
} // namespace

TEST_F (LoginPage, RealKeyboardFromTheXServerSignsIn)
{
    RUN_ON_OWN_DISPLAY();
    // The reply is not held, so the error appears right after Return.
    script (loginPath, 401, R"({"error":"Checked"})");

    // A click into the e-mail field, as a user starts, also gives the window
    // the X input focus.
    const auto field = window->email().getScreenBounds().getCentre();
    // With --sync, xdotool waits until the pointer has arrived before the click is sent.
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (field.x), juce::String (field.y) }));
    ASSERT_TRUE (xdotool ({ "click", "1" }));
    // The focus check confirms that the X click reached the editor before typing starts.
    ASSERT_TRUE (pumpUntil ([this] { return LoginWindow::focused() == &window->email().editor; }));

    // Keystrokes go out 15 ms apart and arrive asynchronously, so the test waits for the full
    // text.
    ASSERT_TRUE (xdotool ({ "type", "--delay", "15", "user@example.com" }));
    ASSERT_TRUE (pumpUntil ([this] { return window->email().editor.getText() == "user@example.com"; }));

    ASSERT_TRUE (xdotool ({ "key", "Tab" }));
    ASSERT_TRUE (pumpUntil ([this] { return LoginWindow::focused() == &window->password().editor; }));

    // The leading and inner spaces must arrive through the X server unchanged.
    ASSERT_TRUE (xdotool ({ "type", "--delay", "15", " pass word" }));
    ASSERT_TRUE (pumpUntil ([this] { return window->password().editor.getText() == " pass word"; }));

    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    ASSERT_TRUE (pumpUntil ([this] { return api->server.requestsTo (loginPath).size() == 1; }));
    // The error line appearing means the reply has been handled.
    ASSERT_TRUE (pumpUntil ([this] { return window->error().isVisible(); }));
    EXPECT_EQ (window->error().getText(), "Checked");

    const auto body = bodyOf (api->server.requestsTo (loginPath)[0]);
    EXPECT_EQ (body["email"].toString(), "user@example.com");
    // The password is sent exactly as typed, spaces included.
    EXPECT_EQ (body["password"].toString(), " pass word");
}
