// The administration client against the local web service: what each
// request carries, what its callback gets, what goes to the log, and that
// nothing reaches a client that is gone.

#include "admin/AdminApi.h"
#include "services/AuthManager.h"
#include "services/AuthTestSupport.h"
#include "services/HubLog.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using webservice::ScriptedReply;

// Filled by call() from the request's callback; status -1 and calls 0 mean no callback came, and
// calls counts every callback so a second answer to one request is caught.
struct Answer
{
    juce::var reply;
    int status = -1;
    int calls = 0;
};

class AdminApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        api.server.useDemoData();
    }

    // Restores the default worker launcher, which the last test replaces, so it cannot leak into
    // later tests; release lets held replies go so their workers can end, and the pump runs what
    // they posted before the fixture is destroyed.
    void TearDown() override
    {
        AdminApi::setWorkerLauncherForTesting ({});
        api.server.release();
        hubtest::pumpPostedMessages();
    }

    bool signInAsAdministrator()
    {
        // The shared optional is still empty if the login callback never ran, so a timed-out wait
        // returns false rather than reading a missing value.
        auto done = std::make_shared<std::optional<bool>>();
        auth.login ("admin@quorvelle.test", "admin-password", false, [done] (bool ok, const juce::String&) { *done = ok; });
        return hubtest::pumpUntil ([done] { return done->has_value(); }) && **done;
    }

    /** Makes one request and waits for its answer. */
    Answer call (AdminApi& client, const juce::String& method, const juce::String& path, const juce::var& body = {})
    {
        // Shared with the callback, so the answer stays valid whenever the callback runs.
        auto answer = std::make_shared<Answer>();
        client.request (method, path, body, [answer] (const juce::var& reply, int status)
        {
            answer->reply = reply;
            answer->status = status;
            ++answer->calls;
        });
        // The callback must come from a later message, never from inside request() itself.
        EXPECT_EQ (answer->calls, 0) << "answered inline";
        EXPECT_TRUE (hubtest::pumpUntil ([answer] { return answer->calls > 0; }));
        // Pumping once more after the first answer gives any duplicate callback the chance to
        // arrive before the count is checked.
        hubtest::pumpPostedMessages();
        EXPECT_EQ (answer->calls, 1);
        return *answer;
    }

    // Counts the lines in the log's recent text that end with the given text; tests compare
    // counts, since earlier requests in the same run may have logged lines too.
    static int countLogLines (const juce::String& line)
    {
        int n = 0;
        for (auto& l : juce::StringArray::fromLines (HubLog::getInstance().getRecentText()))
            if (l.endsWith (line))
                ++n;
        return n;
    }

    authtest::ApiFixture api;
    AuthManager auth;
};

TEST_F (AdminApiTest, EveryVerbCarriesTheJsonTypeAndTheBearerTokenAndOnlyObjectsGoAsBodies)
{
    ASSERT_TRUE (signInAsAdministrator());
    AdminApi client (&auth);

    // The var holds the object by reference count, so the empty object lives as long as the case;
    // it goes out as the body "{}".
    auto* empty = new juce::DynamicObject();
    struct Case { const char* method; const char* path; juce::var body; std::string expectedBody; };
    // The last case passes a string, not an object, and expects no body at all.
    const Case cases[] = {
        { "GET",    "users.php",          {},                 "" },
        { "DELETE", "messages.php?id=77", {},                 "" },
        { "PUT",    "products.php",       juce::var (empty),  "{}" },
        { "PUT",    "products.php",       juce::var ("text"), "" },     // not an object: no body
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.method + std::string (" ") + c.path);
        api.server.clearRequests();
        call (client, c.method, c.path, c.body);

        const auto sent = api.server.requests();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].method, c.method);
        // The sent path is "/api/admin/" plus the path up to its first "?": "messages.php?id=77"
        // must arrive as "/api/admin/messages.php", with the query checked separately below.
        EXPECT_EQ (sent[0].path, std::string ("/api/admin/") + juce::String (c.path).upToFirstOccurrenceOf ("?", false, false).toStdString());
        EXPECT_EQ (sent[0].header ("content-type"), "application/json");
        EXPECT_EQ (sent[0].header ("authorization"), "Bearer " + auth.getAuthToken().toStdString());
        auto parsed = juce::JSON::parse (juce::String (sent[0].body));
        // An empty expected body requires an empty request body; otherwise the body is parsed and
        // written back compactly, so spacing in the sent JSON does not matter.
        if (c.expectedBody.empty())
            EXPECT_TRUE (sent[0].body.empty()) << sent[0].body;
        else
            EXPECT_EQ (juce::JSON::toString (parsed, true).toStdString(), c.expectedBody);
    }

    // The query reaches the service as parameters.
    api.server.clearRequests();
    call (client, "DELETE", "messages.php?id=77");
    ASSERT_EQ (api.server.requests().size(), 1u);
    EXPECT_EQ (api.server.requests()[0].query, "id=77");

    // Signed out: the header ends after "Bearer".
    auth.logout();
    api.server.clearRequests();
    const auto refused = call (client, "GET", "users.php");
    EXPECT_EQ (refused.status, 401);
    ASSERT_EQ (api.server.requests().size(), 1u);
    // With no token the header holds only "Bearer", perhaps with a trailing space, hence the trim.
    EXPECT_EQ (juce::String (api.server.requests()[0].header ("authorization")).trim(), "Bearer");
}

TEST_F (AdminApiTest, RepliesOfEveryKindReachTheCallbackAndFailuresAreLoggedWithoutTheQuery)
{
    ASSERT_TRUE (signInAsAdministrator());
    AdminApi client (&auth);
    const auto address = AdminApi::addressFor ("messages.php");

    api.server.script ("DELETE", "/api/admin/messages.php", ScriptedReply::json (404, R"({"error":"Message not found"})"));
    auto answer = call (client, "DELETE", "messages.php?id=12");
    EXPECT_EQ (answer.status, 404);
    EXPECT_EQ (answer.reply["error"].toString(), "Message not found");
    // A failure is logged as method, address and status; the address has no query, so "id=12" must
    // appear nowhere in the log.
    EXPECT_EQ (countLogLines ("[admin] DELETE " + address + " -> 404"), 1);
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("id=12"));

    api.server.script ("GET", "/api/admin/users.php", ScriptedReply::text (200, "<html>maintenance</html>", "text/html"));
    // A reply that is not JSON still reaches the callback, as a void value with its status, and a
    // 200 adds no log line.
    const int before = countLogLines ("users.php -> 200");
    answer = call (client, "GET", "users.php");
    EXPECT_EQ (answer.status, 200);
    EXPECT_TRUE (answer.reply.isVoid());
    EXPECT_EQ (countLogLines ("users.php -> 200"), before);   // a 200 is not a failure

    // A 401 hands its error object to the caller and ends the dead sign-in.
    api.server.script ("GET", "/api/admin/users.php", ScriptedReply::json (401, R"({"error":"Session expired"})"));
    answer = call (client, "GET", "users.php");
    EXPECT_EQ (answer.status, 401);
    EXPECT_EQ (answer.reply["error"].toString(), "Session expired");
    // The 401 answered a request made with the current token, so the sign-in itself is ended.
    EXPECT_FALSE (auth.isSignedIn());   // it carried the current token: the session is dead

    // No connection at all.
    authtest::ScopedEnv closed ("QUORVELLE_API_ORIGIN", "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    answer = call (client, "GET", "products.php");
    EXPECT_EQ (answer.status, 0);
    EXPECT_TRUE (answer.reply.isVoid());
    EXPECT_EQ (countLogLines ("[admin] GET " + AdminApi::addressFor ("products.php") + " -> 0"), 1);
}

TEST_F (AdminApiTest, AClientDestroyedWithThreeRequestsInFlightGetsNoCallbackWhileEveryWorkerEnds)
{
    ASSERT_TRUE (signInAsAdministrator());
    for (auto path : { "/api/admin/products.php", "/api/admin/users.php", "/api/admin/messages.php" })
    {
        auto reply = ScriptedReply::json (500, R"({"error":"late"})");
        // A held reply is kept back until release(), so all three requests are still waiting when
        // the client is destroyed.
        reply.hold = true;
        api.server.script ("GET", path, reply);
    }

    auto calls = std::make_shared<int> (0);
    {
        AdminApi client (&auth);
        for (auto path : { "products.php", "users.php", "messages.php" })
            client.get (path, [calls] (const juce::var&, int) { ++*calls; });
        // Each request must have reached the server before the block ends, so all three workers
        // are running when the client goes.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/admin/messages.php").size() >= 1; }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/admin/users.php").size() >= 1; }));
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/admin/products.php").size() >= 1; }));
    }

    // Once the replies go out, each worker logs its 500 last and then posts; pumpFor then gives
    // those posts time to run, and none may reach a callback.
    api.server.release();
    // Each worker logs its 500 as its last step before posting.
    for (auto path : { "products.php", "users.php", "messages.php" })
        EXPECT_TRUE (hubtest::pumpUntil ([path] { return countLogLines (juce::String ("GET ") + AdminApi::addressFor (path) + " -> 500") >= 1; })) << path;
    hubtest::pumpFor (100);
    EXPECT_EQ (*calls, 0);
}

TEST_F (AdminApiTest, AReplyToAnEarlierSignInIsDropped)
{
    ASSERT_TRUE (signInAsAdministrator());
    AdminApi client (&auth);
    // The reply is held until the user has signed out and back in with a new token.
    auto held = ScriptedReply::json (403, R"({"error":"Administrators only"})");
    held.hold = true;
    api.server.script ("GET", "/api/admin/users.php", held);

    auto calls = std::make_shared<int> (0);
    client.get ("users.php", [calls] (const juce::var&, int) { ++*calls; });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo ("/api/admin/users.php").size() >= 1; }));

    auth.logout();
    ASSERT_TRUE (signInAsAdministrator());   // a new token
    api.server.release();
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("users.php -> 403") >= 1; }));
    hubtest::pumpFor (100);
    // The 403 belonged to the earlier sign-in: it is logged, but the callback never runs and the
    // new session is not ended.
    EXPECT_EQ (*calls, 0);
    EXPECT_TRUE (auth.isSignedIn());
}

TEST_F (AdminApiTest, AWorkerThatCannotStartAnswersNoConnectionLater)
{
    AdminApi client (&auth);
    // A launcher that returns false makes the worker fail to start; call() still requires the
    // answer to arrive later and not inline, and nothing may reach the server.
    AdminApi::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });
    const auto answer = call (client, "GET", "users.php");
    EXPECT_EQ (answer.status, 0);
    EXPECT_TRUE (answer.reply.isVoid());
    EXPECT_TRUE (api.server.requests().empty());
}
} // namespace
