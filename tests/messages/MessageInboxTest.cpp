/*
 * Checks MessageInbox against a scripted web-service fixture. It covers fetching the list and the
 * service's unread count, keeping highlights by message id, marking all read locally before the
 * service answers, and how failed replies and refused tokens are handled. It also checks that
 * replies arriving after sign-out or after the inbox is destroyed are dropped. Most tests script a
 * reply, call refresh or markAllRead, then run the message loop until the worker's posted reply is
 * applied. CountingLauncher lets a test wait until every worker thread has finished before
 * delivering posted messages. Held replies wait until released, so a test can sign out or destroy
 * the inbox while a request is in flight. The last tests check how formatMessageDate turns
 * createdAt into a date.
 */
#include "InboxTestSupport.h"

#include <functional>
#include <thread>

using namespace inboxtest;

//==============================================================================
TEST_F (SignedInInbox, StartsEmptyAndRefreshReplacesListAndCount)
{
    // Before any refresh, nothing is loaded, loading or counted.
    EXPECT_TRUE (inbox->getMessages().empty());
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    EXPECT_FALSE (inbox->isLoaded());
    EXPECT_FALSE (inbox->isLoading());

    // Id 7 is unread and id 4 is read. messagesBody makes productId "00" plus the id's last digit,
    // so id 7 gives "007".
    scriptMessages (200, messagesBody ({ { 7, false, "2024-03-05 14:30:00" }, { 4, true, "2024-01-10" } }, 1));
    ASSERT_TRUE (refreshAndWait());

    ASSERT_EQ (inbox->getMessages().size(), 2u);
    const auto& first = inbox->getMessages()[0];
    EXPECT_EQ (first.id, 7);
    EXPECT_EQ (first.title, "Title 7");
    EXPECT_EQ (first.body, "Body <b>7</b>");
    EXPECT_EQ (first.productId, "007");
    EXPECT_EQ (first.createdAt, "2024-03-05 14:30:00");
    EXPECT_FALSE (first.read);
    // A message unread when first seen is highlighted; one first seen read is not.
    EXPECT_TRUE (first.highlight);
    EXPECT_EQ (inbox->getMessages()[1].id, 4);
    EXPECT_TRUE (inbox->getMessages()[1].read);
    EXPECT_FALSE (inbox->getMessages()[1].highlight);
    EXPECT_EQ (inbox->getUnreadCount(), 1);
    EXPECT_TRUE (inbox->isLoaded());
    // One onChange per applied reply.
    EXPECT_EQ (*changes, 1);
    EXPECT_GE (logLinesContaining ("[messages] 2 message(s), 1 unread"), 1);

    const auto requests = api.server.requestsTo (messagesPath);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    // The fetch carries the signed-in token as a bearer header.
    EXPECT_EQ (requests[0].header ("authorization"), "Bearer token-a");

    // The next reply replaces everything; the count is the service's, not counted.
    scriptMessages (200, messagesBody ({ { 9, false } }, 5));
    ASSERT_TRUE (refreshAndWait());
    ASSERT_EQ (inbox->getMessages().size(), 1u);
    EXPECT_EQ (inbox->getMessages()[0].id, 9);
    // The count is 5 although the list holds one unread message.
    EXPECT_EQ (inbox->getUnreadCount(), 5);
    EXPECT_EQ (*changes, 2);

    // An object without "messages" empties the list.
    scriptMessages (200, "{\"unread\":0}");
    ASSERT_TRUE (refreshAndWait());
    // An empty list still counts as loaded.
    EXPECT_TRUE (inbox->getMessages().empty());
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    EXPECT_TRUE (inbox->isLoaded());
    EXPECT_EQ (*changes, 3);
    EXPECT_GE (logLinesContaining ("[messages] 0 message(s), 0 unread"), 1);
}

TEST_F (SignedInInbox, ValuesOfOtherKindsTakeTheDefaults)
{
    // A quoted id "12" reads as 12. The number 5 as a title reads as "5", and read 1 reads as
    // true. The bare 3 is not an object but still yields a message with default fields. A missing
    // createdAt leaves it empty, and unread "2" reads as 2.
    scriptMessages (200, R"({"messages":[{"id":"12","title":5,"read":1}, 3, {"read":false}], "unread":"2"})");
    ASSERT_TRUE (refreshAndWait());

    ASSERT_EQ (inbox->getMessages().size(), 3u);
    EXPECT_EQ (inbox->getMessages()[0].id, 12);
    EXPECT_EQ (inbox->getMessages()[0].title, "5");
    EXPECT_TRUE (inbox->getMessages()[0].read);
    EXPECT_EQ (inbox->getMessages()[1].id, 0);
    EXPECT_TRUE (inbox->getMessages()[1].title.isEmpty());
    EXPECT_FALSE (inbox->getMessages()[1].read);
    EXPECT_TRUE (inbox->getMessages()[2].createdAt.isEmpty());
    EXPECT_EQ (inbox->getUnreadCount(), 2);
}

TEST_F (SignedInInbox, IdsAndCountsBeyondTheirRangeCountAsMissingQuotedOrNot)
{
    // Values inside the 32-bit signed range are taken whether quoted or not. One past the range,
    // or anything longer, reads as 0.
    struct Case { const char* id; int expectedId; const char* unread; int expectedUnread; };
    const Case cases[] = {
        { "2147483647", 2147483647, "3", 3 },
        { "\"2147483647\"", 2147483647, "\"3\"", 3 },
        { "-2147483648", -2147483648, "\"-2147483648\"", -2147483648 },
        { "2147483648", 0, "2147483648", 0 },
        { "\"2147483648\"", 0, "\"2147483648\"", 0 },
        { "9223372036854775808", 0, "9223372036854775808", 0 },
        { "\"9223372036854775808\"", 0, "\"9223372036854775808\"", 0 },
        { "123456789012345678901234567890", 0, "123456789012345678901234567890", 0 },
        { "\"123456789012345678901234567890\"", 0, "\"-123456789012345678901234567890\"", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Each case sends one message, with the id and the count under test. For example,
        // 2147483648 is one past the largest int, so both read as 0.
        scriptMessages (200, std::string ("{\"messages\":[{\"id\":") + c.id + "}],\"unread\":" + c.unread + "}");
        ASSERT_TRUE (refreshAndWait());
        ASSERT_EQ (inbox->getMessages().size(), 1u);
        EXPECT_EQ (inbox->getMessages()[0].id, c.expectedId);
        EXPECT_EQ (inbox->getUnreadCount(), c.expectedUnread);
    }
}

TEST_F (SignedInInbox, RefreshStartsNothingWhileLoadingOrSignedOut)
{
    // The held reply keeps the first fetch in flight, so the two later refreshes find it loading
    // and send nothing. The request count stays at 1.
    scriptMessages (200, messagesBody ({ { 1, false } }, 1), true);
    inbox->refresh();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (messagesPath).size() >= 1; }));
    inbox->refresh();
    inbox->refresh();
    EXPECT_TRUE (inbox->isLoading());

    api.server.release (messagesPath);
    ASSERT_TRUE (hubtest::pumpUntil ([this] { return ! inbox->isLoading(); }));
    EXPECT_EQ (api.server.requestsTo (messagesPath).size(), 1u);

    // Once signed out, refresh does not even enter the loading state.
    auth->logout();
    inbox->refresh();
    EXPECT_FALSE (inbox->isLoading());
    // Delivers anything posted, so a request started late would show in the count.
    hubtest::pumpPostedMessages();
    EXPECT_EQ (api.server.requestsTo (messagesPath).size(), 1u);
}

//==============================================================================
TEST_F (SignedInInbox, HighlightIsKeptByIdAcrossRefreshes)
{
    // First seen: 1 unread, 2 read.
    scriptMessages (200, messagesBody ({ { 1, false }, { 2, true } }, 1));
    // Id 1 is unread on first sight and gets the highlight; id 2 does not.
    ASSERT_TRUE (refreshAndWait());

    scriptRead (200, "{\"unread\":0}");
    inbox->markAllRead();
    EXPECT_TRUE (inbox->getMessages()[0].highlight) << "marking read keeps the highlight";
    // Three changes: the fetch, the local marking, and the service's reply to the read mark.
    ASSERT_TRUE (hubtest::pumpUntil ([this] { return *changes == 3; }));

    struct Step
    {
        std::vector<Entry> reply;
        std::map<int, bool> highlight;
        const char* what;
    };
    // In step 1, id 1, already highlighted, comes back read and keeps its highlight, and id 3 is
    // new and unread. In step 2, id 2 turns unread but stays unhighlighted, and id 1 drops out. In
    // step 3, id 1 returns read and gets no highlight, because its old highlight was forgotten.
    const std::vector<Step> steps {
        { { { 1, true }, { 2, true }, { 3, false } }, { { 1, true }, { 2, false }, { 3, true } },
          "the service's read=true does not clear a highlight; a new unread id is highlighted" },
        { { { 2, false }, { 3, true } }, { { 2, false }, { 3, true } },
          "an id first seen read stays unhighlighted even when it turns unread" },
        { { { 1, true }, { 3, true } }, { { 1, false }, { 3, true } },
          "an id that dropped out starts afresh from its read flag" },
    };

    for (const auto& step : steps)
    {
        scriptMessages (200, messagesBody (step.reply, 0));
        ASSERT_TRUE (refreshAndWait()) << step.what;
        ASSERT_EQ (inbox->getMessages().size(), step.reply.size()) << step.what;
        for (const auto& message : inbox->getMessages())
            EXPECT_EQ (message.highlight, step.highlight.at (message.id)) << step.what << " (id " << message.id << ")";
    }
}

TEST_F (SignedInInbox, ALongListWithRepeatedIdsKeepsEachHighlightByItsLastKnownMessage)
{
    // 40 000 messages, each id twice; the second of a pair is unread when the
    // first is read, so which one counts shows in the highlight.
    constexpr int distinctIds = 20000;
    // Builds the reply as a var and hands it straight to applyReply with status 200. No server is
    // involved, so 40 000 entries cost no HTTP.
    const auto makeReply = [] (int count, const std::function<bool (int)>& readAt, const std::function<int (int)>& idAt)
    {
        juce::Array<juce::var> list;
        for (int i = 0; i < count; ++i)
        {
            auto* message = new juce::DynamicObject();
            message->setProperty ("id", idAt (i));
            message->setProperty ("read", readAt (i));
            list.add (juce::var (message));
        }
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("messages", list);
        reply->setProperty ("unread", 0);
        return juce::var (reply);
    };

    // Ids divisible by 3 are read in their first copy (i below 20000) and unread in the second;
    // every other id is the reverse. So id 3 is read at i = 3 and unread at i = 20003, and id 1 is
    // unread at i = 1 and read at i = 20001.
    const auto firstRead = [] (int i) { return (i % distinctIds) % 3 == 0 ? i < distinctIds : i >= distinctIds; };
    // Id i % 20000 puts each id at positions i and i + 20000.
    inbox->applyReply (makeReply (2 * distinctIds, firstRead, [] (int i) { return i % distinctIds; }), 200);
    ASSERT_EQ (inbox->getMessages().size(), (size_t) (2 * distinctIds));

    // Everything read now, plus one id never seen.
    inbox->applyReply (makeReply (distinctIds + 1, [] (int) { return true; }, [] (int i) { return i; }), 200);
    const auto& messages = inbox->getMessages();
    ASSERT_EQ (messages.size(), (size_t) distinctIds + 1);
    int mismatches = 0;
    for (int id = 0; id < distinctIds; ++id)
    {
        // The second copy decides: its highlight is the opposite of its read flag. Id 3's second
        // copy is unread, so id 3 must stay highlighted even though it now comes back read. Id 1's
        // second copy is read, so id 1 must not be highlighted.
        const bool laterWasRead = firstRead (id + distinctIds);
        if (messages[(size_t) id].id != id || messages[(size_t) id].highlight == laterWasRead)
            ++mismatches;
    }
    EXPECT_EQ (mismatches, 0);
    // Id 20000 appears only in the second reply and is read, so it gets no highlight.
    EXPECT_EQ (messages.back().id, distinctIds);
    EXPECT_FALSE (messages.back().highlight) << "a new id first seen read is not highlighted";
    // Two changes, one for each applyReply.
    EXPECT_EQ (*changes, 2);
}

//==============================================================================
TEST_F (SignedInInbox, MarkAllReadShowsZeroAtOnceThenStoresTheServicesCount)
{
    scriptMessages (200, messagesBody ({ { 1, false }, { 2, false }, { 3, true } }, 2));
    ASSERT_TRUE (refreshAndWait());
    *changes = 0;

    // The read reply is held, so the local effect can be checked before the service answers.
    scriptRead (200, "{\"success\":true,\"unread\":2}", true);

    std::vector<int> countsSeenByOnChange;
    // Records the count at each onChange, which proves the local zero is visible from inside the
    // callback.
    inbox->onChange = [this, &countsSeenByOnChange]
    {
        countsSeenByOnChange.push_back (inbox->getUnreadCount());
    };

    // Sets the count to 0 and every message to read at once, with one onChange, before any reply.
    inbox->markAllRead();

    // At once, before the service answered.
    ASSERT_EQ (countsSeenByOnChange, std::vector<int> { 0 });
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    for (const auto& message : inbox->getMessages())
        EXPECT_TRUE (message.read);

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (readPath).size() >= 1; }));
    const auto request = api.server.requestsTo (readPath)[0];
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.header ("content-type"), "application/json");
    EXPECT_EQ (request.header ("authorization"), "Bearer token-a");
    // The body must be exactly {"all": true}, with no other property.
    const auto body = juce::JSON::parse (juce::String (request.body));
    ASSERT_TRUE (body.isObject());
    EXPECT_TRUE (static_cast<bool> (body["all"]));
    EXPECT_EQ (body.getDynamicObject()->getProperties().size(), 1);

    // Then the service's count, while every message stays read.
    api.server.release (readPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countsSeenByOnChange.size() == 2; }));
    // The second onChange carries the service's 2, although nothing turned unread locally.
    EXPECT_EQ (countsSeenByOnChange, (std::vector<int> { 0, 2 }));
    EXPECT_EQ (inbox->getUnreadCount(), 2);
    for (const auto& message : inbox->getMessages())
        EXPECT_TRUE (message.read);
}

TEST_F (SignedInInbox, MarkAllReadWithNothingUnreadOrSignedOutSendsNothing)
{
    scriptMessages (200, messagesBody ({ { 1, true } }, 0));
    ASSERT_TRUE (refreshAndWait());
    *changes = 0;

    // With nothing unread there is no change and, as checked at the end, no request.
    inbox->markAllRead();
    EXPECT_EQ (*changes, 0);

    // Signed out with a count still shown (no sign-out clean-up called).
    scriptMessages (200, messagesBody ({ { 1, false } }, 1));
    ASSERT_TRUE (refreshAndWait());
    *changes = 0;
    // Signed out, the shown count stays at 1, and markAllRead neither changes it nor sends
    // anything.
    auth->logout();
    inbox->markAllRead();
    EXPECT_EQ (*changes, 0);
    EXPECT_EQ (inbox->getUnreadCount(), 1);

    hubtest::pumpPostedMessages();
    EXPECT_TRUE (api.server.requestsTo (readPath).empty());
}

TEST_F (SignedInInbox, NegativeCountIsMarkedReadLikeAnyOther)
{
    // An unread count of -1 still leads to a local zero and a read request.
    scriptMessages (200, messagesBody ({ { 1, false } }, -1));
    ASSERT_TRUE (refreshAndWait());
    scriptRead (200, "{\"unread\":0}");
    inbox->markAllRead();
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (readPath).size() >= 1; }));
}

//==============================================================================
TEST_F (SignedInInbox, FailedRepliesKeepListAndCount)
{
    struct Case
    {
        int status;
        std::string body;
        const char* logText;
    };
    // A status other than 200 logs its HTTP code, even when its body is a valid list. A 200 whose
    // body is not a JSON object logs the unparseable text.
    const std::vector<Case> cases {
        { 500, messagesBody ({}, 0), "could not read messages (HTTP 500)" },
        { 403, R"({"error":"Forbidden"})", "could not read messages (HTTP 403)" },
        { 404, "<html>Not found</html>", "could not read messages (HTTP 404)" },
        { 200, "<html>maintenance</html>", "could not read messages (server unreachable or unparseable)" },
        { 200, "[1,2,3]", "could not read messages (server unreachable or unparseable)" },
        { 200, "", "could not read messages (server unreachable or unparseable)" },
    };

    // Resets changes to 0, so any onChange from a failure would show.
    loadTwoMessages();
    for (const auto& c : cases)
    {
        const auto linesBefore = logLinesContaining (c.logText);
        scriptMessages (c.status, c.body);
        ASSERT_TRUE (refreshAndWait()) << c.status << " " << c.body;

        EXPECT_EQ (inbox->getMessages().size(), 2u) << c.status << " " << c.body;
        EXPECT_EQ (inbox->getUnreadCount(), 1) << c.status << " " << c.body;
        EXPECT_TRUE (inbox->getMessages()[0].highlight);
        EXPECT_TRUE (inbox->isLoaded());
        EXPECT_EQ (*changes, 0) << c.status << " " << c.body;
        // Exactly one log line for each failure.
        EXPECT_EQ (logLinesContaining (c.logText), linesBefore + 1) << c.status << " " << c.body;
    }
}

TEST_F (SignedInInbox, NumbersOutOfRangeCountAsMissing)
{
    struct Case
    {
        const char* json;
        int id, unread;
    };
    // 12.9 reads as 12, not 13. 1e10, -1e300, every value past the int range, and the quoted
    // 4294967297 all read as 0.
    const Case cases[] {
        { "2147483647", 2147483647, 2147483647 },
        { "-2147483648", -2147483647 - 1, -2147483647 - 1 },
        { "2147483648", 0, 0 },
        { "1e10", 0, 0 },
        { "-1e300", 0, 0 },
        { "9223372036854775807", 0, 0 },
        { "99999999999999999999", 0, 0 },
        { "\"4294967297\"", 0, 0 },
        { "12.9", 12, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        scriptMessages (200, std::string ("{\"messages\":[{\"id\":") + c.json + ",\"title\":\"t\"}],\"unread\":" + c.json + "}");
        ASSERT_TRUE (refreshAndWait());
        ASSERT_EQ (inbox->getMessages().size(), 1u);
        EXPECT_EQ (inbox->getMessages()[0].id, c.id);
        EXPECT_EQ (inbox->getUnreadCount(), c.unread);
    }

    // The read mark's count is read the same way.
    scriptMessages (200, messagesBody ({ { 1, false } }, 1));
    ASSERT_TRUE (refreshAndWait());
    // Installed after the fetch, so the one finished worker it counts is the read mark's.
    CountingLauncher launcher;
    scriptRead (200, R"({"unread":1e10})");
    inbox->markAllRead();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
    hubtest::pumpPostedMessages();
    // The read reply's out-of-range count leaves the count at 0.
    EXPECT_EQ (inbox->getUnreadCount(), 0);
}

//==============================================================================
TEST_F (SignedInInbox, ARefusedTokenSignsOutOnlyWhileItIsStillTheCurrentOne)
{
    // Each request of the inbox: its 401 ends the sign-in it carried.
    for (const bool readMark : { false, true })
    {
        SCOPED_TRACE (readMark ? "read mark" : "fetch");
        // The first pass ends signed out, so the second pass signs in again.
        if (! auth->isSignedIn())
            ASSERT_TRUE (authtest::signIn (api, *auth, "token-a"));
        loadTwoMessages();
        ASSERT_TRUE (AuthManager::getSessionFile().existsAsFile());
        const auto linesBefore = logLinesContaining ("no longer accepts this sign-in (HTTP 401)");

        // A new launcher each pass, so finished counts only this pass's request.
        CountingLauncher launcher;
        if (readMark)
        {
            scriptRead (401, R"({"error":"Unauthorized"})");
            inbox->markAllRead();
        }
        else
        {
            scriptMessages (401, R"({"error":"Unauthorized"})");
            inbox->refresh();
        }
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
        // The worker has finished; this delivers its posted reply, which carries the 401.
        hubtest::pumpPostedMessages();

        EXPECT_FALSE (auth->isSignedIn());
        EXPECT_FALSE (AuthManager::getSessionFile().exists());
        EXPECT_EQ (logLinesContaining ("no longer accepts this sign-in (HTTP 401)"), linesBefore + 1);
        EXPECT_FALSE (inbox->isLoading());
        // Empties the inbox so the next pass starts from nothing.
        inbox->clearForSignOut();
    }

    // A refusal of an earlier sign-in's token arrives after the next sign-in.
    ASSERT_TRUE (authtest::signIn (api, *auth, "token-a"));
    CountingLauncher launcher;
    // This fetch carries token-a and is held. It is the 4th request to the messages path: two from
    // the first pass's load and 401, and one from the second pass's load, since the read-mark pass
    // posts elsewhere.
    scriptMessages (401, R"({"error":"Unauthorized"})", true);
    inbox->refresh();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (messagesPath).size() >= 4; }));
    // The old token is gone and token-b signs in while token-a's refusal is still held.
    auth->logout();
    inbox->clearForSignOut();
    ASSERT_TRUE (authtest::signIn (api, *auth, "token-b", true, "b@example.com"));

    const auto linesBefore = logLinesContaining ("no longer accepts this sign-in");
    // Releases the held 401 for token-a.
    api.server.release();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
    hubtest::pumpPostedMessages();

    // The refusal names token-a, which is no longer current, so token-b's session and its file
    // stay, and no sign-out line is logged.
    EXPECT_TRUE (auth->isSignedIn());
    EXPECT_EQ (auth->getAuthToken(), "token-b");
    EXPECT_TRUE (AuthManager::getSessionFile().existsAsFile());
    EXPECT_EQ (logLinesContaining ("no longer accepts this sign-in"), linesBefore);
    EXPECT_EQ (api.server.requestsTo (messagesPath).back().header ("authorization"), "Bearer token-a");
}

TEST_F (SignedInInbox, NoConnectionKeepsListAndCount)
{
    loadTwoMessages();

    // The origin moves to a port where nothing listens; the token stays.
    authtest::ScopedEnv closed ("QUORVELLE_API_ORIGIN",
                                "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()));
    const auto linesBefore = logLinesContaining ("server unreachable or unparseable");

    // The refresh still ends, through the failure path.
    ASSERT_TRUE (refreshAndWait());
    EXPECT_EQ (inbox->getMessages().size(), 2u);
    EXPECT_EQ (inbox->getUnreadCount(), 1);
    EXPECT_EQ (*changes, 0);
    EXPECT_EQ (logLinesContaining ("server unreachable or unparseable"), linesBefore + 1);

    // The read mark fails silently; the local state already shows it read.
    CountingLauncher launcher;
    // The local zero is applied at once, one change.
    inbox->markAllRead();
    EXPECT_EQ (*changes, 1);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
    hubtest::pumpPostedMessages();
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    // The failed request adds no second change and no restored count.
    EXPECT_EQ (*changes, 1);
}

TEST_F (SignedInInbox, FailedReadMarkKeepsTheLocalCount)
{
    const std::vector<std::pair<int, std::string>> failures {
        { 500, R"({"unread":5})" },
        { 403, R"({"error":"Forbidden","unread":5})" },
        { 200, "not json" },
    };

    for (const auto& [status, body] : failures)
    {
        // Restores one unread and resets changes, so each case starts alike.
        loadTwoMessages();
        CountingLauncher launcher;
        const auto linesBefore = logLinesContaining ("could not mark messages read (HTTP " + juce::String (status) + ")");
        const auto requestsBefore = api.server.requestsTo (readPath).size();

        scriptRead (status, body);
        inbox->markAllRead();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; })) << status;
        hubtest::pumpPostedMessages();
        EXPECT_EQ (api.server.requestsTo (readPath).size(), requestsBefore + 1);
        EXPECT_EQ (logLinesContaining ("could not mark messages read (HTTP " + juce::String (status) + ")"),
                   linesBefore + (status == 200 ? 0 : 1)) << status;

        // The local zero stays, and only the local marking raised a change.
        EXPECT_EQ (inbox->getUnreadCount(), 0) << status;
        EXPECT_EQ (*changes, 1) << status;
        EXPECT_EQ (inbox->getMessages().size(), 2u);
    }
}

//==============================================================================
TEST_F (SignedInInbox, SignOutClearsEverythingAndDropsRepliesOfTheEarlierSignIn)
{
    loadTwoMessages();
    CountingLauncher launcher;

    // A refresh and a read mark of user A are still running at sign-out.
    scriptMessages (200, messagesBody ({ { 1, false }, { 2, false }, { 3, false } }, 3), true);
    inbox->refresh();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (messagesPath).size() >= 2; }));
    // User A's read mark is held as well.
    scriptRead (200, R"({"unread":7})", true);
    inbox->markAllRead();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (readPath).size() >= 1; }));

    auth->logout();
    *changes = 0;
    // Clears the list, the count and the loading flag, with one onChange, while both of A's
    // requests are still in flight.
    inbox->clearForSignOut();
    EXPECT_TRUE (inbox->getMessages().empty());
    EXPECT_EQ (inbox->getUnreadCount(), 0);
    EXPECT_FALSE (inbox->isLoaded());
    EXPECT_FALSE (inbox->isLoading());
    EXPECT_EQ (*changes, 1);

    // User B signs in and fetches at once, although A's fetch has not ended.
    ASSERT_TRUE (authtest::signIn (api, *auth, "token-b", true, "b@example.com"));
    scriptMessages (200, messagesBody ({ { 1, true }, { 8, false } }, 1));
    // This succeeds only because clearForSignOut ended the loading state that A's held fetch had
    // set.
    ASSERT_TRUE (refreshAndWait());
    ASSERT_EQ (inbox->getMessages().size(), 2u);
    EXPECT_EQ (api.server.requestsTo (messagesPath).back().header ("authorization"), "Bearer token-b");
    // Id 1 was highlighted under A. B sees it read and without a highlight, so highlights do not
    // carry across a sign-out.
    EXPECT_FALSE (inbox->getMessages()[0].highlight) << "A's highlight of id 1 is forgotten";
    EXPECT_TRUE (inbox->getMessages()[1].highlight);

    // A's replies arrive now and change nothing.
    const auto changesBefore = *changes;
    const auto linesBefore = logLinesContaining ("3 message(s), 3 unread");
    api.server.release();
    // Three workers: A's fetch, A's read mark and B's fetch.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 3; }));
    hubtest::pumpPostedMessages();

    ASSERT_EQ (inbox->getMessages().size(), 2u);
    EXPECT_EQ (inbox->getMessages()[1].id, 8);
    EXPECT_EQ (inbox->getUnreadCount(), 1);
    // A's 3-message list and A's count of 7 are both dropped.
    EXPECT_EQ (*changes, changesBefore);
    EXPECT_EQ (logLinesContaining ("3 message(s), 3 unread"), linesBefore);
    EXPECT_FALSE (inbox->isLoading());
}

TEST_F (SignedInInbox, ClearForSignOutOnAnEmptyInboxCallsNothing)
{
    // Clearing an inbox that is already empty raises no onChange.
    inbox->clearForSignOut();
    EXPECT_EQ (*changes, 0);
}

//==============================================================================

TEST_F (SignedInInbox, InboxDestroyedWhileARequestRunsAppliesNothing)
{
    CountingLauncher launcher;
    const auto linesBefore = logLinesContaining ("1 message(s), 1 unread");

    scriptMessages (200, messagesBody ({ { 1, false } }, 1), true);
    inbox->refresh();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (messagesPath).size() >= 1; }));

    // The inbox is destroyed while its fetch is held. The worker finishes afterwards and posts its
    // reply.
    inbox.reset();
    api.server.release (messagesPath);

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
    hubtest::pumpPostedMessages();

    // The reply of the destroyed inbox reaches nothing: no onChange and no log line.
    EXPECT_EQ (*changes, 0);
    EXPECT_EQ (logLinesContaining ("1 message(s), 1 unread"), linesBefore);
}

TEST_F (SignedInInbox, ReadMarkOfADestroyedInboxAppliesNothing)
{
    loadTwoMessages();
    CountingLauncher launcher;

    scriptRead (200, R"({"unread":4})", true);
    inbox->markAllRead();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return api.server.requestsTo (readPath).size() >= 1; }));
    // One change from the local marking before destruction.
    EXPECT_EQ (*changes, 1);

    inbox.reset();
    api.server.release (readPath);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return launcher.finished->load() == 1; }));
    hubtest::pumpPostedMessages();
    // The service's count of 4 changes nothing after destruction.
    EXPECT_EQ (*changes, 1);
}

TEST_F (SignedInInbox, AThreadThatCannotStartFailsLikeNoConnection)
{
    loadTwoMessages();
    // Every worker fails to start, as if no thread could be made.
    MessageInbox::setWorkerLauncherForTesting ([] (std::function<void()>) { return false; });

    inbox->refresh();
    // The refresh still enters loading and leaves it through the failure path, without a change.
    EXPECT_TRUE (inbox->isLoading());
    EXPECT_TRUE (hubtest::pumpUntil ([this] { return ! inbox->isLoading(); }));
    EXPECT_EQ (inbox->getMessages().size(), 2u);
    EXPECT_EQ (inbox->getUnreadCount(), 1);
    EXPECT_EQ (*changes, 0);

    // The read mark still sets the local zero even though no worker ran.
    inbox->markAllRead();
    hubtest::pumpPostedMessages();
    EXPECT_EQ (inbox->getUnreadCount(), 0);

    // An empty function restores the normal launcher.
    MessageInbox::setWorkerLauncherForTesting ({});

    // The next refresh works again.
    scriptMessages (200, messagesBody ({ { 5, false } }, 1));
    ASSERT_TRUE (refreshAndWait());
    EXPECT_EQ (inbox->getMessages()[0].id, 5);
    // No read request ever reached the service, because its worker never started.
    EXPECT_TRUE (api.server.requestsTo (readPath).empty());
}

//==============================================================================
TEST (MessageInboxDemoService, DemoUserReadsAndMarksTheirMessages)
{
    authtest::ApiFixture api;
    // The fixture serves its built-in demo account and messages.
    api.server.useDemoData();
    AuthManager auth;

    bool done = false, ok = false;
    auth.login ("demo@quorvelle.test", "demo-password", true, [&] (bool success, const juce::String&)
    {
        done = true;
        ok = success;
    });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return done; }));
    ASSERT_TRUE (ok);

    MessageInbox inbox (&auth);
    int changes = 0;
    inbox.onChange = [&] { ++changes; };

    inbox.refresh();
    // One change: the first fetch applied.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return changes == 1; }));
    ASSERT_EQ (inbox.getMessages().size(), 3u);
    EXPECT_EQ (inbox.getUnreadCount(), 2);
    EXPECT_EQ (inbox.getMessages()[0].title, "Tallowmere 1.2 is here");
    EXPECT_EQ (formatMessageDate (inbox.getMessages()[0]), "5 March 2024");

    inbox.markAllRead();
    // Changes 2 and 3: the local marking, then the service's reply.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return changes == 3; }));
    EXPECT_EQ (inbox.getUnreadCount(), 0);

    inbox.refresh();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return changes == 4; }));
    EXPECT_EQ (inbox.getUnreadCount(), 0);
    for (const auto& message : inbox.getMessages())
    {
        EXPECT_TRUE (message.read);
        // Two of the three messages were unread at the first fetch. Those keep the highlight after
        // being marked read; id 1 was first seen read and never had one.
        EXPECT_EQ (message.highlight, message.id != 1) << message.id;
    }
}

//==============================================================================
TEST (FormatMessageDate, Table)
{
    // A date part of year-month-day in three dash pieces becomes the day without a leading zero,
    // the month's name and the year. A month outside 1 to 12, a fourth piece such as the offset in
    // "-05:00", or other layouts come back as written. A tab before the month and a plus before
    // the day still read; a space cuts the date part short. An empty or non-numeric day gives 0,
    // and the year is kept as text, as "abcd" shows.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "2024-03-05", "5 March 2024" },
        { "2024-03-05 14:30:00", "5 March 2024" },
        { "2024-03-05T14:30:00Z", "5 March 2024" },
        { "2024-12-31T23:59:59-05:00", "2024-12-31T23:59:59-05:00" },
        { "2024-13-05", "2024-13-05" },
        { "2024-00-05", "2024-00-05" },
        { "05/03/2024", "05/03/2024" },
        { "", "" },
        { "2024-01-01", "1 January 2024" },
        { "1999-12-09 00:00", "9 December 1999" },
        { "2024-\t7-+3", "3 July 2024" },
        { "2024- 7-+3", "2024- 7-+3" },
        { "2024--05", "2024--05" },
        { "2024-03-", "0 March 2024" },
        { "abcd-02-xx", "0 February abcd" },
        { "2024-03-05-01", "2024-03-05-01" },
        { "--", "--" },
        { "2024-03-05 14-30-00", "5 March 2024" },
    };

    for (const auto& [input, expected] : cases)
    {
        InboxMessage message;
        message.createdAt = input;
        EXPECT_EQ (formatMessageDate (message), juce::String (expected)) << "input «" << input << "»";
    }
}

// Issue 17, item 4: a createdAt of 128 k dashes took 3.4 s (the pieces were
// cut from the text's start again and again). The date part is read once and
// only up to 64 characters; a longer one, or a fourth piece, is no date and
// comes back as written, whatever follows. (The time per KiB is measured by
// bench/hostile_text_bench, not here.)
TEST (FormatMessageDate, HostileAndLongDatesComeBackAsWritten)
{
    // Wraps createdAt in an otherwise default message.
    const auto format = [] (const juce::String& createdAt)
    {
        InboxMessage message;
        message.createdAt = createdAt;
        return formatMessageDate (message);
    };

    // 131072 dashes come back unchanged.
    const auto dashes = juce::String::repeatedString ("-", 128 * 1024);
    EXPECT_EQ (format (dashes), dashes);
    EXPECT_EQ (format ("2024-03-" + dashes), "2024-03-" + dashes);
    EXPECT_EQ (format ("2024-03-05" + dashes), "2024-03-05" + dashes);

    // Only the date part counts: anything after the first space is not read.
    const auto longTime = "2024-03-05 " + juce::String::repeatedString ("-9", 64 * 1024);
    // The time after the space is 128 KiB of "-9" and is not read at all.
    EXPECT_EQ (format (longTime), "5 March 2024");

    // 64 characters before the space are a date part; 65 are not.
    const auto padded = [] (int length) { return "2024-03-05T" + juce::String::repeatedString ("0", length - 11); };
    ASSERT_EQ (padded (64).length(), 64);
    EXPECT_EQ (format (padded (64)), "5 March 2024");
    EXPECT_EQ (format (padded (64) + " 14:30"), "5 March 2024");
    EXPECT_EQ (format (padded (65)), padded (65));
    EXPECT_EQ (format (padded (65) + " 14:30"), padded (65) + " 14:30");
    // 200 nines plus "-03-05" is 206 characters, past the limit, so it comes back as written.
    const auto longYear = juce::String::repeatedString ("9", 200) + "-03-05";
    EXPECT_EQ (format (longYear), longYear);

    // Characters are counted, not bytes: 60 two-byte letters are a date part.
    const auto wideYear = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xe9), 58);
    EXPECT_EQ (format (wideYear + "-3-5"), "5 March " + wideYear);
}
