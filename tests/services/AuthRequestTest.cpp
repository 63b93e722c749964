// The web-API request client: reply convention, header texts, exactly-once
// delivery, the 401 sign-out rule and keeping the token on its origin.

#include "AuthTestSupport.h"

#include "services/HttpClient.h"

using namespace authtest;

namespace
{
// One scripted server reply and the form in which the client must hand its body on: the parsed
// object, the parsed array, or an object whose single rawResponse property holds the text.
struct ReplyCase
{
    const char* name;
    int status;
    std::string contentType;
    std::string body;
    enum class Expect { object, array, raw } expect;
};

// Makes gtest print each parameter by its name field rather than as a byte dump of the struct.
void PrintTo (const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyConventionTest : public ::testing::TestWithParam<ReplyCase> {};

// Scripts one POST reply, sends a void-bodied request and waits for the callback. The status must
// come through unchanged and the callback must run off the message thread. The lock guards the
// fields the worker wrote.
TEST_P (ReplyConventionTest, HandsOnStatusAndParsedOrWrappedBody)
{
    const auto& c = GetParam();
    ApiFixture api;
    webservice::ScriptedReply reply;
    reply.status = c.status;
    reply.body = c.body;
    reply.headers.insert ({ "Content-Type", c.contentType });
    api.server.script ("POST", "/api/things.php", reply);

    AuthManager manager;
    CapturedReply captured;
    manager.makeRequest ("/things.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());

    std::lock_guard<std::mutex> guard (captured.lock);
    EXPECT_EQ (captured.status, c.status);
    EXPECT_FALSE (captured.onMessageThread);
    switch (c.expect)
    {
        case ReplyCase::Expect::object:
            ASSERT_NE (captured.result.getDynamicObject(), nullptr);
            EXPECT_FALSE (captured.result.hasProperty ("rawResponse"));
            EXPECT_EQ (juce::JSON::toString (captured.result, true), juce::JSON::toString (juce::JSON::parse (juce::String (c.body)), true));
            break;
        case ReplyCase::Expect::array:
            ASSERT_TRUE (captured.result.isArray());
            EXPECT_EQ (captured.result.size(), juce::JSON::parse (juce::String (c.body)).size());
            break;
        // Anything that is not a JSON object or array is wrapped rather than parsed, with nothing
        // beside rawResponse. That covers scalars, null, truncated text and empty or whitespace
        // bodies.
        case ReplyCase::Expect::raw:
        {
            auto* object = captured.result.getDynamicObject();
            ASSERT_NE (object, nullptr);
            EXPECT_EQ (object->getProperties().size(), 1);
            EXPECT_EQ (object->getProperty ("rawResponse").toString(), juce::String (c.body));
            break;
        }
    }
}

// The closing lambda turns each case into its test name, so a failure reads as .../htmlError. The
// 409 case shows that an error status still has its JSON object parsed.
INSTANTIATE_TEST_SUITE_P (Replies, ReplyConventionTest, ::testing::Values (
    ReplyCase { "object", 200, "application/json", "{\"a\":1,\"b\":\"x\"}", ReplyCase::Expect::object },
    ReplyCase { "errorObject409", 409, "application/json", "{\"error\":\"exists\"}", ReplyCase::Expect::object },
    ReplyCase { "array", 200, "application/json", "[1,2,3]", ReplyCase::Expect::array },
    ReplyCase { "htmlError", 500, "text/html", "<html><body>Internal error</body></html>", ReplyCase::Expect::raw },
    ReplyCase { "emptyBody", 200, "application/json", "", ReplyCase::Expect::raw },
    ReplyCase { "bareNumber", 200, "application/json", "42", ReplyCase::Expect::raw },
    ReplyCase { "bareString", 200, "application/json", "\"hello\"", ReplyCase::Expect::raw },
    ReplyCase { "literalNull", 200, "application/json", "null", ReplyCase::Expect::raw },
    ReplyCase { "truncatedJson", 200, "application/json", "{\"token\":\"abc", ReplyCase::Expect::raw },
    ReplyCase { "whitespaceOnly", 200, "text/plain", "  \n", ReplyCase::Expect::raw },
    // Well-formed, but nested deeper than a reader can follow without running out of stack.
    ReplyCase { "nestedTooDeep", 200, "application/json", std::string (200000, '[') + std::string (200000, ']'), ReplyCase::Expect::raw }),
    [] (const auto& info) { return std::string (info.param.name); });

// Sends five kinds of body and checks what reaches the server. Only a DynamicObject is serialized
// as JSON; void, array, string and number bodies go out empty. Every request carries a JSON
// content type and an Authorization line.
TEST (AuthRequest, SendsHeaderTextVerbAndBodyOnlyForObjects)
{
    ApiFixture api;
    api.server.script ("PUT", "/api/put.php", webservice::ScriptedReply::json (200, "{}"));
    api.server.script ("POST", "/api/post.php", webservice::ScriptedReply::json (200, "{}"));

    AuthManager manager;
    ASSERT_FALSE (manager.isSignedIn());

    auto* object = new juce::DynamicObject();
    // The non-ASCII address shows the body is sent as UTF-8 and parses back to the same text.
    object->setProperty ("email", juce::String::fromUTF8 ("j\xc3\xb6rg@example.com"));
    object->setProperty ("n", 3);

    const std::vector<std::pair<juce::var, bool>> bodies {
        { juce::var (object), true },
        { juce::var(), false },
        { juce::var (juce::Array<juce::var> { 1, 2 }), false },
        { juce::var ("text"), false },
        { juce::var (7), false } };

    // Objects go to the PUT script and every other body to POST, so the method check also tells
    // which branch the client took.
    for (const auto& [body, sent] : bodies)
    {
        // The verb is used whether or not a body goes with it.
        const std::string verb = sent ? "PUT" : "POST";
        const std::string path = sent ? "/api/put.php" : "/api/post.php";
        // Clearing first lets requestsTo count only this round's request.
        api.server.clearRequests();
        CapturedReply captured;
        // Stripping the leading /api turns /api/put.php into /put.php, and the manager puts its
        // API base back in front.
        manager.makeRequest (juce::String (path).fromFirstOccurrenceOf ("/api", false, false), verb, body, captured.callback());
        ASSERT_TRUE (captured.wait());
        EXPECT_EQ (captured.status, 200);

        const auto requests = api.server.requestsTo (path);
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, verb);
        EXPECT_EQ (requests[0].header ("content-type"), "application/json");
        // Signed out: the line goes out with nothing after "Bearer".
        EXPECT_EQ (juce::String (requests[0].header ("authorization")).trim(), "Bearer");
        if (sent)
        {
            const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (requests[0].body.c_str()));
            EXPECT_EQ (parsed["email"].toString(), juce::String::fromUTF8 ("j\xc3\xb6rg@example.com"));
            EXPECT_EQ ((int) parsed["n"], 3);
        }
        else
        {
            EXPECT_TRUE (requests[0].body.empty());
        }
    }

    // Signed in: the token follows "Bearer ".
    ASSERT_TRUE (signIn (api, manager, "tok-123"));
    api.server.clearRequests();
    CapturedReply captured;
    manager.makeRequest ("/post.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());
    const auto requests = api.server.requestsTo ("/api/post.php");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].header ("authorization"), "Bearer tok-123");
}

// The origin variable points the manager at a port where nothing listens. The callback must still
// run once, with status 0 and a void result. The extra pumping shows no second call follows.
TEST (AuthRequest, NoConnectionGivesStatusZeroAndVoid)
{
    hubtest::ScopedFolderRoot root;
    ScopedEnv origin ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));

    AuthManager manager;
    CapturedReply captured;
    manager.makeRequest ("/auth/login.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());
    EXPECT_EQ (captured.status, 0);
    EXPECT_TRUE (captured.result.isVoid());
    hubtest::pumpFor (50);
    EXPECT_EQ (captured.calls.load(), 1);
}

// Both delivery paths must call back exactly once and never from inside makeRequest. A started
// worker calls from its own thread; a refused worker launch falls back to a message-loop post.
TEST (AuthRequest, DeliversExactlyOnceAndNeverInline)
{
    ApiFixture api;
    api.scriptJson ("/ok.php", 200, "{\"ok\":true}");
    AuthManager manager;

    // A normal request: once, on its worker.
    {
        CapturedReply captured;
        manager.makeRequest ("/ok.php", "POST", juce::var(), captured.callback());
        ASSERT_TRUE (captured.wait());
        hubtest::pumpFor (100);
        EXPECT_EQ (captured.calls.load(), 1);
        EXPECT_FALSE (captured.onMessageThread);
    }

    // A worker that cannot be started: (void, 0) once, through the message loop.
    AuthManager::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
    CapturedReply captured;
    manager.makeRequest ("/ok.php", "POST", juce::var(), captured.callback());
    // Checked before any waiting, because a count of one here would mean the callback ran inside
    // makeRequest.
    EXPECT_EQ (captured.calls.load(), 0) << "delivered inline";
    ASSERT_TRUE (captured.wait());
    hubtest::pumpFor (100);
    EXPECT_EQ (captured.calls.load(), 1);
    EXPECT_TRUE (captured.onMessageThread);
    EXPECT_EQ (captured.status, 0);
    EXPECT_TRUE (captured.result.isVoid());

    // The sign-in built on it reports the missing connection the normal way.
    juce::String error;
    int loginCalls = 0;
    manager.login ("a@example.com", "pw", true, [&] (bool ok, const juce::String& e) { ++loginCalls; EXPECT_FALSE (ok); error = e; });
    EXPECT_EQ (loginCalls, 0);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return loginCalls > 0; }));
    // Removes the failing launcher hook once the failed sign-in has been delivered.
    AuthManager::setWorkerLauncherForTesting ({});
    EXPECT_EQ (error, "Could not connect to server");
    // Only the one earlier worker request reached the server; the refused launch sent nothing.
    EXPECT_TRUE (api.server.requestsTo ("/api/ok.php").size() == 1u);
}

// Runs three phases against one listener: a 401 while signed out, a 401 for an old token released
// after a new sign-in, and a 401 for the current token. listener.calls records true for each
// sign-in and false for a sign-out.
TEST (AuthRequest, UnauthorizedSignsOutOnlyTheSessionThatMadeTheRequest)
{
    ApiFixture api;
    AuthManager manager;
    RecordingListener listener (manager);

    // Signed out: a 401 (as to a failed sign-in) signs nobody out.
    api.scriptJson ("/data.php", 401, "{\"error\":\"unauthorized\"}");
    {
        CapturedReply captured;
        manager.makeRequest ("/data.php", "POST", juce::var(), captured.callback());
        ASSERT_TRUE (captured.wait());
        hubtest::pumpFor (100);
        EXPECT_TRUE (listener.calls.empty());
    }

    // A reply for the first session arrives after a second sign-in: ignored.
    ASSERT_TRUE (signIn (api, manager, "first-token"));
    webservice::ScriptedReply held = webservice::ScriptedReply::json (401, "{\"error\":\"expired\"}");
    // hold keeps the server from answering until release, so the reply can arrive after the
    // session has changed.
    held.hold = true;
    api.server.script ("POST", "/api/data.php", held);
    CapturedReply stale;
    manager.makeRequest ("/data.php", "POST", juce::var(), stale.callback());
    // The wait is for two requests because the signed-out request earlier already hit this path.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/data.php").size() >= 2; }));
    ASSERT_TRUE (signIn (api, manager, "second-token"));
    api.server.release ("/api/data.php");
    ASSERT_TRUE (stale.wait());
    hubtest::pumpFor (200);
    EXPECT_EQ (stale.status, 401);
    EXPECT_EQ (manager.getAuthToken(), "second-token");
    // Two sign-ins and no sign-out: the stale 401 left both the second session and its saved file
    // alone.
    EXPECT_EQ (listener.calls, (std::vector<bool> { true, true }));
    EXPECT_TRUE (AuthManager::getSessionFile().existsAsFile());

    // A 401 for the current token signs out before the caller sees the reply.
    api.scriptJson ("/data.php", 401, "<html>no</html>");
    CapturedReply current;
    manager.makeRequest ("/data.php", "POST", juce::var(), current.callback());
    ASSERT_TRUE (current.wait());
    EXPECT_EQ (current.status, 401);
    EXPECT_EQ (current.result["rawResponse"].toString(), "<html>no</html>");
    // The third listener call is the sign-out, which also clears the email, the admin flag and the
    // saved session file.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return listener.calls.size() == 3; }));
    EXPECT_FALSE (listener.calls.back());
    EXPECT_FALSE (manager.isSignedIn());
    EXPECT_TRUE (manager.getUserEmail().isEmpty());
    EXPECT_FALSE (manager.isAdmin());
    EXPECT_FALSE (AuthManager::getSessionFile().existsAsFile());
}

// The manager is destroyed while its sign-in request is held. Releasing the reply afterwards must
// not reach the login callback, which captures a local by reference.
TEST (AuthRequest, ReplyAfterTheManagerIsGoneIsDropped)
{
    ApiFixture api;
    webservice::ScriptedReply held = webservice::ScriptedReply::json (401, "{}");
    held.hold = true;
    api.server.script ("POST", "/api/auth/login.php", held);

    bool called = false;
    {
        AuthManager manager;
        manager.login ("a@example.com", "pw", true, [&] (bool, const juce::String&) { called = true; });
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/auth/login.php").size() >= 1; }));
    }
    api.server.release();
    hubtest::pumpFor (500);
    EXPECT_FALSE (called);
}

// The bearer token may reach only the API origin. Other hosts get no header, a redirect to another
// host is not followed with it, and a path that would not extend the base is refused.
TEST (AuthRequest, TokenStaysOnTheApiOrigin)
{
    ApiFixture api;
    webservice::WebServiceFixture other;
    ASSERT_TRUE (other.start());
    other.script ("GET", "/files/product.zip", webservice::ScriptedReply::text (200, "zip"));
    other.script ("POST", "/collect", webservice::ScriptedReply::json (200, "{}"));

    AuthManager manager;
    ASSERT_TRUE (signIn (api, manager, "origin-bound-token"));

    // A product-style address on another host gets no bearer line.
    const auto productUrl = juce::String (other.origin()) + "/files/product.zip";
    // getBearerHeaderFor returns a complete header line, name included, and is empty for a URL off
    // the API base.
    EXPECT_TRUE (manager.getBearerHeaderFor (productUrl).isEmpty());
    EXPECT_EQ (manager.getBearerHeaderFor (manager.getApiBase() + "/downloads/001"),
               "Authorization: Bearer origin-bound-token");

    // Downloads with exactly the header that the off-origin URL was given, then checks the other
    // server saw no Authorization.
    HttpRequest download;
    download.url = productUrl;
    download.headers = manager.getBearerHeaderFor (productUrl);
    const auto response = HttpClient::perform (download);
    EXPECT_EQ (response.status, 200);
    auto downloads = other.requestsTo ("/files/product.zip");
    ASSERT_EQ (downloads.size(), 1u);
    EXPECT_TRUE (downloads[0].header ("authorization").empty());

    // A redirect off the origin is not followed with the token.
    webservice::ScriptedReply redirect;
    redirect.redirectTo = other.origin() + "/collect";
    redirect.status = 302;
    api.server.script ("POST", "/api/moved.php", redirect);
    CapturedReply captured;
    manager.makeRequest ("/moved.php", "POST", juce::var(), captured.callback());
    ASSERT_TRUE (captured.wait());
    // Any status but 200 passes; what matters is that the other server never got a request for
    // /collect.
    EXPECT_NE (captured.status, 200);
    EXPECT_TRUE (other.requestsTo ("/collect").empty());

    // A path that does not start below the base address is refused unsent.
    api.server.clearRequests();
    CapturedReply refused;
    manager.makeRequest (".evil.example/x", "POST", juce::var(), refused.callback());
    // Refusal is still delivered asynchronously: no call right after makeRequest, then status 0,
    // with nothing sent to the API server.
    EXPECT_EQ (refused.calls.load(), 0);
    ASSERT_TRUE (refused.wait());
    EXPECT_EQ (refused.status, 0);
    EXPECT_TRUE (api.server.requests().empty());

    // No authorization header on any request the other server received may contain the token.
    for (const auto& request : other.requests())
        EXPECT_EQ (request.header ("authorization").find ("origin-bound-token"), std::string::npos);
}
} // namespace
