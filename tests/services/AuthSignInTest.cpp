// Sign-in, registration and password reset: every reply case, the texts the
// caller gets, and the order in which a success takes effect.

#include "AuthTestSupport.h"

using namespace authtest;

namespace
{
/** The order of effects of one operation, as seen from inside each step. */
struct EffectLog
{
    // Labels appended in call order by the listener hook and by each operation's callback. The
    // tests compare the whole vector, so a missing, extra or reordered step fails.
    std::vector<std::string> events;
};

// Installs a hook that runs each time the manager notifies the listener and checks three things in
// turn: whether the token and email fields already hold the expected values, whether the session
// file on disk already names the expected email, and then the notification itself. A label is
// logged only when its check passes. So a success logs "fields set", "session file written",
// "listener(true)" in that order only if each effect was in place before the listeners heard of
// it.
void watchEffects (RecordingListener& listener, EffectLog& log, const juce::String& expectedToken,
                   const juce::String& expectedEmail)
{
    // The log and the listener are captured by reference, so both must outlive every notification.
    // The expected strings are copied in because callers pass literals that die when this function
    // returns.
    listener.onCall = [&log, &listener, expectedToken, expectedEmail] (bool signedIn)
    {
        // The fields are set before the session file is written, and the
        // file before the listeners hear of it.
        if (listener.manager.getAuthToken() == expectedToken && listener.manager.getUserEmail() == expectedEmail)
            log.events.push_back ("fields set");
        // readSessionFile gives an empty var when the file cannot be loaded. The email comparison
        // then fails and the "session file written" step is left out of the log.
        const auto saved = readSessionFile();
        if (saved["userEmail"].toString() == expectedEmail)
            log.events.push_back ("session file written");
        log.events.push_back (signedIn ? "listener(true)" : "listener(false)");
    };
}

// One scripted reply to the login endpoint and what the caller must get for it. The admin flag is
// only checked when the case succeeds.
struct LoginCase
{
    const char* name;
    int status;                 // 0: no connection
    std::string body;
    bool success;
    juce::String text;
    bool admin;
};

// gtest prints parameters through this overload, so a failing case is shown by its name rather
// than as raw struct bytes.
void PrintTo (const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginReplyTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P (LoginReplyTest, GivesThePromisedResult)
{
    const auto& c = GetParam();
    ApiFixture api;
    // Only set when status is 0. It overrides the origin the fixture set and points the manager at
    // the fixture's closed port, so the request finds nothing listening and no reply is scripted.
    std::unique_ptr<ScopedEnv> closed;
    if (c.status == 0)
        closed = std::make_unique<ScopedEnv> ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    else
        api.server.script ("POST", "/api/auth/login.php", webservice::ScriptedReply::text (c.status, c.body, "application/json"));

    AuthManager manager;
    RecordingListener listener (manager);
    EffectLog log;
    // The email has a leading space and mixed case. Both survive into the stored field and the
    // request body, so the manager neither trims nor lowercases it.
    watchEffects (listener, log, "tok-login", " Someone@Example.com");

    bool done = false;
    // The password contains a double quote, so the body must be escaped JSON. The request checks
    // below parse it back to the same text. The false asks the manager not to remember the
    // session.
    manager.login (" Someone@Example.com", "pa\"ss", false, [&] (bool ok, const juce::String& text)
    {
        log.events.push_back ("callback");
        done = true;
        EXPECT_EQ (ok, c.success);
        EXPECT_EQ (text, c.text);
    });
    // Runs the message loop until the callback has set done. The checks below rely on the callback
    // having run.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done; }));

    if (c.success)
    {
        EXPECT_EQ (log.events, (std::vector<std::string> { "fields set", "session file written", "listener(true)", "callback" }));
        EXPECT_EQ (manager.getAuthToken(), "tok-login");
        EXPECT_EQ (manager.getUserEmail(), " Someone@Example.com");
        EXPECT_EQ (manager.isAdmin(), c.admin);
        // On success the remember choice passed to login is applied.
        EXPECT_FALSE (manager.getRememberMe());
        EXPECT_EQ ((bool) readSessionFile()["isAdmin"], c.admin);
    }
    else
    {
        // On failure only the callback runs. There is no listener call, because the manager was
        // not signed in and stays signed out.
        EXPECT_EQ (log.events, (std::vector<std::string> { "callback" }));
        EXPECT_FALSE (manager.isSignedIn());
        EXPECT_TRUE (manager.getUserEmail().isEmpty());
        EXPECT_FALSE (manager.isAdmin());
        // The false passed to login is not applied when the login fails, so the manager's earlier
        // value of true remains.
        EXPECT_TRUE (manager.getRememberMe());
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
    }

    // With no connection nothing reaches the fixture, so there is no request to inspect.
    if (c.status != 0)
    {
        const auto requests = api.server.requestsTo ("/api/auth/login.php");
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, "POST");
        const auto body = juce::String::fromUTF8 (requests[0].body.c_str());
        // Key order in the serialized body is fixed: email comes before password.
        EXPECT_LT (body.indexOf ("\"email\""), body.indexOf ("\"password\""));
        const auto parsed = juce::JSON::parse (body);
        EXPECT_EQ (parsed["email"].toString(), " Someone@Example.com");
        EXPECT_EQ (parsed["password"].toString(), "pa\"ss");
    }
}

// Taken together the cases fix these rules. Success needs status 200 and a non-empty string token
// without line breaks. Admin is true for isAdmin true or a nonzero number, and false otherwise,
// also when user is absent or not an object. A non-empty "error" string is passed through at any
// status. Failing that, 401 gives "Invalid email or password" and other failures give "Login
// failed". No connection gives "Could not connect to server".
INSTANTIATE_TEST_SUITE_P (Replies, LoginReplyTest, ::testing::Values (
    LoginCase { "admin", 200, R"({"token":"tok-login","user":{"isAdmin":true}})", true, "", true },
    LoginCase { "adminAsNumber", 200, R"({"token":"tok-login","user":{"isAdmin":1}})", true, "", true },
    LoginCase { "notAdmin", 200, R"({"token":"tok-login","user":{"isAdmin":0}})", true, "", false },
    LoginCase { "noUser", 200, R"({"token":"tok-login"})", true, "", false },
    LoginCase { "userNotObject", 200, R"({"token":"tok-login","user":"admin"})", true, "", false },
    LoginCase { "serviceError401", 401, R"({"error":"Your account is suspended"})", false, "Your account is suspended", false },
    LoginCase { "html401", 401, "<html>Unauthorized</html>", false, "Invalid email or password", false },
    LoginCase { "emptyError401", 401, R"({"error":""})", false, "Invalid email or password", false },
    LoginCase { "noToken", 200, R"({"user":{"isAdmin":true}})", false, "Login failed", false },
    LoginCase { "emptyToken", 200, R"({"token":""})", false, "Login failed", false },
    LoginCase { "nullToken", 200, R"({"token":null})", false, "Login failed", false },
    LoginCase { "numberToken", 200, R"({"token":12345})", false, "Login failed", false },
    LoginCase { "emptyTokenWithError", 200, R"({"token":"","error":"Account not verified"})", false, "Account not verified", false },
    // A token goes out as a header value: a line break in it would add header lines of the server's choosing.
    LoginCase { "tokenWithLineBreak", 200, R"({"token":"tok\r\nX-Injected: yes"})", false, "Login failed", false },
    LoginCase { "arrayReply", 200, R"(["tok-login"])", false, "Login failed", false },
    LoginCase { "emptyBody", 200, "", false, "Login failed", false },
    LoginCase { "tokenWith500", 500, R"({"token":"tok-login"})", false, "Login failed", false },
    LoginCase { "html500", 500, "<html>Oops</html>", false, "Login failed", false },
    LoginCase { "serviceError500", 500, R"({"error":"Database down"})", false, "Database down", false },
    LoginCase { "noConnection", 0, "", false, "Could not connect to server", false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Same shape as LoginCase without the admin flag. The registration callback also receives the HTTP
// status, which each case expects to match its own status, including 0 for no connection.
struct RegisterCase
{
    const char* name;
    int status;
    std::string body;
    bool success;
    juce::String text;
};

void PrintTo (const RegisterCase& c, std::ostream* os) { *os << c.name; }

class RegisterReplyTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P (RegisterReplyTest, GivesThePromisedResult)
{
    const auto& c = GetParam();
    ApiFixture api;
    std::unique_ptr<ScopedEnv> closed;
    if (c.status == 0)
        closed = std::make_unique<ScopedEnv> ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    else
        api.server.script ("POST", "/api/auth/register.php", webservice::ScriptedReply::text (c.status, c.body, "application/json"));

    AuthManager manager;
    RecordingListener listener (manager);
    EffectLog log;
    // Registration is checked for the same order of effects as login, with its own token.
    watchEffects (listener, log, "tok-new", "new@example.com");

    bool done = false;
    // The name is given as UTF-8 bytes so that non-ASCII text must reach the request body intact.
    // The true asks the manager to remember the session.
    manager.registerAccount ("new@example.com", "pw", juce::String::fromUTF8 ("Zo\xc3\xab"), true,
                             [&] (bool ok, const juce::String& text, int status)
    {
        log.events.push_back ("callback");
        done = true;
        EXPECT_EQ (ok, c.success);
        EXPECT_EQ (text, c.text);
        EXPECT_EQ (status, c.status);
    });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done; }));

    if (c.success)
    {
        EXPECT_EQ (log.events, (std::vector<std::string> { "fields set", "session file written", "listener(true)", "callback" }));
        EXPECT_EQ (manager.getAuthToken(), "tok-new");
        EXPECT_FALSE (manager.isAdmin()) << "the registration reply is not read for the flag";
        // The remember choice passed to registerAccount is applied on success.
        EXPECT_TRUE (manager.getRememberMe());
    }
    else
    {
        EXPECT_EQ (log.events, (std::vector<std::string> { "callback" }));
        EXPECT_FALSE (manager.isSignedIn());
        // A failed registration leaves no session file behind.
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
    }

    if (c.status != 0)
    {
        const auto requests = api.server.requestsTo ("/api/auth/register.php");
        ASSERT_EQ (requests.size(), 1u);
        const auto body = juce::String::fromUTF8 (requests[0].body.c_str());
        // The body's keys keep the order email, password, name.
        EXPECT_LT (body.indexOf ("\"email\""), body.indexOf ("\"password\""));
        EXPECT_LT (body.indexOf ("\"password\""), body.indexOf ("\"name\""));
        EXPECT_EQ (juce::JSON::parse (body)["name"].toString(), juce::String::fromUTF8 ("Zo\xc3\xab"));
    }
}

// The rules match login, with two differences: the generic text is "Registration failed", and a
// 401 without an error string gets that generic text rather than a credentials message. A 409 or
// 400 with an "error" string passes it through.
INSTANTIATE_TEST_SUITE_P (Replies, RegisterReplyTest, ::testing::Values (
    RegisterCase { "success", 200, R"({"token":"tok-new","user":{"isAdmin":true}})", true, "" },
    RegisterCase { "exists409", 409, R"({"error":"An account with this email already exists"})", false, "An account with this email already exists" },
    RegisterCase { "exists409NoError", 409, "{}", false, "Registration failed" },
    RegisterCase { "noToken", 200, "{}", false, "Registration failed" },
    RegisterCase { "emptyToken", 200, R"({"token":""})", false, "Registration failed" },
    RegisterCase { "emptyTokenWithError", 200, R"({"token":"","error":"Try later"})", false, "Try later" },
    RegisterCase { "tokenWithLineBreak", 200, R"({"token":"tok\nCookie: x=1"})", false, "Registration failed" },
    RegisterCase { "html401", 401, "<html></html>", false, "Registration failed" },
    RegisterCase { "badRequest", 400, R"({"error":"Password too short"})", false, "Password too short" },
    RegisterCase { "noConnection", 0, "", false, "Could not connect to server" }),
    [] (const auto& info) { return std::string (info.param.name); });

// One scripted reply to the password-reset endpoint and the result the callback must get for it.
struct ResetCase
{
    const char* name;
    int status;
    std::string body;
    bool success;
    juce::String text;
};

void PrintTo (const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetReplyTest : public ::testing::TestWithParam<ResetCase> {};

// A reset request, whatever its reply, must never touch the sign-in state.
TEST_P (ResetReplyTest, GivesThePromisedResultAndChangesNothing)
{
    const auto& c = GetParam();
    ApiFixture api;
    std::unique_ptr<ScopedEnv> closed;
    if (c.status == 0)
        closed = std::make_unique<ScopedEnv> ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    else
        api.server.script ("POST", "/api/auth/forgot-password.php", webservice::ScriptedReply::text (c.status, c.body, "application/json"));

    AuthManager manager;
    RecordingListener listener (manager);

    bool done = false;
    manager.forgotPassword ("who@example.com", [&] (bool ok, const juce::String& text)
    {
        done = true;
        EXPECT_EQ (ok, c.success);
        EXPECT_EQ (text, c.text);
    });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done; }));
    // Not even a successful reset notifies listeners.
    EXPECT_TRUE (listener.calls.empty());
    EXPECT_FALSE (manager.isSignedIn());
    EXPECT_FALSE (AuthManager::getSessionFile().exists());

    if (c.status != 0)
    {
        const auto requests = api.server.requestsTo ("/api/auth/forgot-password.php");
        ASSERT_EQ (requests.size(), 1u);
        const auto body = juce::JSON::parse (juce::String::fromUTF8 (requests[0].body.c_str()));
        // The body must be a JSON object with exactly one property, the email.
        ASSERT_NE (body.getDynamicObject(), nullptr);
        EXPECT_EQ (body.getDynamicObject()->getProperties().size(), 1);
        EXPECT_EQ (body["email"].toString(), "who@example.com");
    }
}

// Success needs status 200 and a "message" string, which becomes the text. An "error" string is
// passed through at any status. Every other reply, including a message on 500 and plain text on
// 200, gives "Request failed".
INSTANTIATE_TEST_SUITE_P (Replies, ResetReplyTest, ::testing::Values (
    ResetCase { "sent", 200, R"({"message":"If the account exists, a mail is on its way"})", true, "If the account exists, a mail is on its way" },
    ResetCase { "emptyObject", 200, "{}", false, "Request failed" },
    ResetCase { "errorWith200", 200, R"({"error":"Slow down"})", false, "Slow down" },
    ResetCase { "notFound", 404, R"({"error":"No such account"})", false, "No such account" },
    ResetCase { "messageWith500", 500, R"({"message":"queued"})", false, "Request failed" },
    ResetCase { "html500", 500, "<html>down</html>", false, "Request failed" },
    ResetCase { "plainText200", 200, "Mail sent", false, "Request failed" },
    ResetCase { "noConnection", 0, "", false, "Could not connect to server" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A 500 login reply and a 409 registration reply, both sent while signed in, leave the existing
// admin session untouched. The last test in this file shows that a 401 is handled differently.
TEST (AuthSignIn, FailureWhileSignedInLeavesTheSessionAlone)
{
    ApiFixture api;
    AuthManager manager;
    ASSERT_TRUE (signIn (api, manager, "kept-token", true, "kept@example.com", true));
    // The listener is added after the sign-in, so any recorded call can only come from the two
    // failing operations.
    RecordingListener listener (manager);
    const auto sessionBefore = readSessionFile();

    api.scriptJson ("/auth/login.php", 500, R"({"error":"Maintenance"})");
    api.scriptJson ("/auth/register.php", 409, R"({"error":"Exists"})");
    int done = 0;
    manager.login ("other@example.com", "pw", false, [&] (bool ok, const juce::String& e) { ++done; EXPECT_FALSE (ok); EXPECT_EQ (e, "Maintenance"); });
    manager.registerAccount ("other@example.com", "pw", "Other", false, [&] (bool ok, const juce::String&, int s) { ++done; EXPECT_FALSE (ok); EXPECT_EQ (s, 409); });
    // Both requests are in flight together. The loop runs until both callbacks have counted
    // themselves.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done == 2; }));

    EXPECT_TRUE (listener.calls.empty());
    EXPECT_EQ (manager.getAuthToken(), "kept-token");
    EXPECT_EQ (manager.getUserEmail(), "kept@example.com");
    EXPECT_TRUE (manager.isAdmin());
    EXPECT_TRUE (manager.getRememberMe());
    // Comparing the serialized JSON shows that the session file's content did not change.
    EXPECT_EQ (juce::JSON::toString (readSessionFile()), juce::JSON::toString (sessionBefore));
}

// The listener is added before both sign-ins, so the expected calls are true, true for the
// sign-ins and false, false for the two logouts.
TEST (AuthSignIn, SecondSignInReplacesTheFirstAndLogoutEndsIt)
{
    ApiFixture api;
    AuthManager manager;
    RecordingListener listener (manager);
    ASSERT_TRUE (signIn (api, manager, "one", true, "one@example.com", true));
    ASSERT_TRUE (signIn (api, manager, "two", false, "two@example.com", false));
    EXPECT_EQ (manager.getAuthToken(), "two");
    EXPECT_EQ (manager.getUserEmail(), "two@example.com");
    EXPECT_FALSE (manager.isAdmin());
    EXPECT_FALSE (manager.getRememberMe());

    manager.logout();
    EXPECT_FALSE (manager.isSignedIn());
    EXPECT_FALSE (manager.getRememberMe()) << "logout keeps the remember-me choice";
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
    // The second logout still notifies listeners with false, as the expected calls show.
    manager.logout();  // also while signed out
    EXPECT_EQ (listener.calls, (std::vector<bool> { true, true, false, false }));
    // Logout is purely local: no request goes to the logout endpoint.
    EXPECT_TRUE (api.server.requestsTo ("/api/auth/logout.php").empty());
}
// A 401 reply while signed in drops the current session, and the listeners hear of it before the
// caller's callback runs.
TEST (AuthSignIn, RefusedSignInWhileSignedInSignsOutBeforeTheReply)
{
    ApiFixture api;
    AuthManager manager;
    ASSERT_TRUE (signIn (api, manager, "current", true));
    RecordingListener listener (manager);
    std::vector<std::string> order;
    listener.onCall = [&] (bool signedIn) { order.push_back (signedIn ? "listener(true)" : "listener(false)"); };

    api.scriptJson ("/auth/login.php", 401, R"({"error":"Wrong password"})");
    bool done = false;
    manager.login ("user@example.com", "wrong", true, [&] (bool ok, const juce::String& error)
    {
        order.push_back ("callback");
        done = true;
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, "Wrong password");
    });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done; }));
    // Exactly one listener call with false, then the callback. The session is cleared before the
    // caller is told the login failed.
    EXPECT_EQ (order, (std::vector<std::string> { "listener(false)", "callback" }));
    EXPECT_FALSE (manager.isSignedIn());
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
}
} // namespace
