// The web-service fixture itself, seen from independent clients: a raw socket
// for exact bytes, cpp-httplib's client for ordinary requests.

#include "RawHttp.h"
#include "support/TestEnvironment.h"

#include <WebServiceFixture.h>
#include <httplib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{
    // Letters step by 7 modulo 26: i=0 gives 'a', i=1 gives 'h', i=4 gives 'c'. Since 7 and 26
    // share no factor, 26 bytes pass before a letter repeats, so a shifted or cut body is unlikely
    // to compare equal.
    std::string bytes (size_t count)
    {
        std::string text (count, '\0');
        for (size_t i = 0; i < count; ++i)
            text[i] = (char) ('a' + (i * 7) % 26);
        return text;
    }

    // Starts in the constructor and stores the result, so each test can ASSERT on it right away.
    struct StartedFixture : WebServiceFixture
    {
        StartedFixture() { started = start(); }
        bool started = false;
    };
}

TEST (WebServiceFixture, StartsOnAnEphemeralLoopbackPort)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    EXPECT_GT (fixture.port(), 0);
    EXPECT_EQ (fixture.origin(), "http://127.0.0.1:" + std::to_string (fixture.port()));

    StartedFixture second;
    ASSERT_TRUE (second.started);
    // Two fixtures running at once must get different ports, each chosen by the system.
    EXPECT_NE (second.port(), fixture.port());
}

TEST (WebServiceFixture, ScriptedReplyCarriesStatusHeadersAndBody)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    // The json factory sets the Content-Type to application/json, as checked below. Extra headers
    // are added to the reply's header map.
    auto reply = ScriptedReply::json (201, R"({"made": true})");
    reply.headers.emplace ("X-Fixture", "yes");
    fixture.script ("GET", "/api/thing.php", reply);
    // The same path with another method gets its own reply.
    fixture.script ("POST", "/api/thing.php", ScriptedReply::text (500, "<html>oops</html>", "text/html"));

    httplib::Client client (fixture.origin());
    auto got = client.Get ("/api/thing.php");
    ASSERT_TRUE (got);
    EXPECT_EQ (got->status, 201);
    EXPECT_EQ (got->body, R"({"made": true})");
    EXPECT_EQ (got->get_header_value ("Content-Type"), "application/json");
    EXPECT_EQ (got->get_header_value ("X-Fixture"), "yes");

    auto posted = client.Post ("/api/thing.php", "x", "text/plain");
    ASSERT_TRUE (posted);
    EXPECT_EQ (posted->status, 500);
    EXPECT_EQ (posted->body, "<html>oops</html>");

    // Unscripted routes, and scripted paths with another method, are not found.
    for (auto* path : { "/api/other.php", "/" })
    {
        auto missing = client.Get (path);
        ASSERT_TRUE (missing);
        // Anything unscripted gets a 404 with a fixed JSON error body.
        EXPECT_EQ (missing->status, 404) << path;
        EXPECT_EQ (missing->body, R"({"error": "Not found"})") << path;
    }
    auto deleted = client.Delete ("/api/thing.php");
    ASSERT_TRUE (deleted);
    // A path scripted only for GET and POST still answers 404 to DELETE.
    EXPECT_EQ (deleted->status, 404);
}

TEST (WebServiceFixture, HeadAnswersLikeTheGetWithoutBody)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    fixture.script ("GET", "/api/downloads/001", ScriptedReply::text (200, bytes (1234), "application/zip"));

    // A raw socket is used so that even a stray body byte after the head would show up.
    auto reply = rawhttp::send (fixture.port(), "HEAD /api/downloads/001 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (reply.status, 200);
    // The announced length is the length the GET would have, 1234, while no body is sent.
    EXPECT_EQ (reply.header ("Content-Length"), "1234");
    EXPECT_TRUE (reply.body.empty());
    // The request is recorded under its own method, HEAD, not as a GET.
    EXPECT_EQ (fixture.requests().back().method, "HEAD");
}

TEST (WebServiceFixture, ScriptingAPathAgainReplacesItsReply)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    fixture.script ("GET", "/a", ScriptedReply::text (200, "first"));
    // Scripting the same method and path again replaces the earlier reply.
    fixture.script ("GET", "/a", ScriptedReply::text (202, "second"));

    auto reply = rawhttp::get (fixture.port(), "/a");
    EXPECT_EQ (reply.status, 202);
    EXPECT_EQ (reply.body, "second");
}

TEST (WebServiceFixture, RecordsEveryRequestWithDecodedQueryAndLowerCaseHeaders)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    fixture.script ("POST", "/api/auth/login.php", ScriptedReply::json (200, "{}"));

    // The body `{"email":"e"}` is 13 bytes, matching the Content-Length, so the server reads it
    // whole.
    auto reply = rawhttp::send (fixture.port(),
        "POST /api/auth/login.php?platform=win&name=a%20b+c&tag=1&tag=2&flag HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer abc\r\nX-Mixed-Case: Value\r\n"
        "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"email\":\"e\"}");
    ASSERT_EQ (reply.status, 200);
    // Unscripted requests are recorded too.
    rawhttp::get (fixture.port(), "/unscripted?x=1");

    auto all = fixture.requests();
    ASSERT_EQ (all.size(), 2u);

    const auto& login = all[0];
    EXPECT_EQ (login.method, "POST");
    EXPECT_EQ (login.path, "/api/auth/login.php");
    // The raw query is kept as sent. Only params are decoded: "%20" and "+" both become spaces,
    // giving "a b c".
    EXPECT_EQ (login.query, "platform=win&name=a%20b+c&tag=1&tag=2&flag");
    EXPECT_EQ (login.params.find ("name")->second, "a b c");
    // A key without "=" is recorded with an empty value.
    EXPECT_EQ (login.params.find ("flag")->second, "");
    EXPECT_EQ (login.params.find ("platform")->second, "win");
    // Repeated keys keep every value: "tag" has two entries.
    EXPECT_EQ (login.params.count ("tag"), 2u);
    // Header lookup uses lower-case names, whatever case the client sent.
    EXPECT_EQ (login.header ("authorization"), "Bearer abc");
    EXPECT_EQ (login.header ("x-mixed-case"), "Value");
    EXPECT_EQ (login.header ("absent"), "");
    EXPECT_EQ (login.body, "{\"email\":\"e\"}");

    EXPECT_EQ (all[1].path, "/unscripted");
    EXPECT_EQ (all[1].query, "x=1");

    EXPECT_EQ (fixture.requestsTo ("/api/auth/login.php").size(), 1u);
    EXPECT_TRUE (fixture.requestsTo ("/nowhere").empty());

    // A form body stays the body: parameters come from the query alone.
    rawhttp::send (fixture.port(), "POST /form HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1");
    auto form = fixture.requestsTo ("/form");
    ASSERT_EQ (form.size(), 1u);
    // The form body is not parsed into params, even with the form content type.
    EXPECT_TRUE (form[0].params.empty());
    EXPECT_EQ (form[0].body, "a=1");

    fixture.clearRequests();
    EXPECT_TRUE (fixture.requests().empty());
}

TEST (WebServiceFixture, LengthModesControlTheAnnouncedLength)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    const auto body = bytes (1000);

    struct Case
    {
        const char* name;
        ScriptedReply::Length length;
        // announcedLength is used only with Length::wrong; -1 fills the other cases.
        int64_t announced;
        const char* expectedHeader;    // nullptr: no Content-Length
        size_t expectedReceived;
    };

    const Case cases[] = {
        { "correct",     ScriptedReply::Length::correct, -1,   "1000", 1000 },
        { "absent",      ScriptedReply::Length::absent,  -1,   nullptr, 1000 },
        { "wrong-short", ScriptedReply::Length::wrong,   5000, "5000", 1000 },
        { "wrong-long",  ScriptedReply::Length::wrong,   10,   "10",   1000 },
    };

    for (const auto& c : cases)
    {
        ScriptedReply reply;
        reply.body = body;
        reply.length = c.length;
        reply.announcedLength = c.announced;
        fixture.script ("GET", std::string ("/") + c.name, reply);

        auto got = rawhttp::get (fixture.port(), std::string ("/") + c.name);
        ASSERT_EQ (got.status, 200) << c.name;

        if (c.expectedHeader == nullptr)
        {
            EXPECT_FALSE (got.hasHeader ("Content-Length")) << c.name;
            // With no length, the body is sent chunked and must end with the closing zero-size
            // chunk.
            EXPECT_EQ (got.header ("Transfer-Encoding"), "chunked") << c.name;
            bool complete = false;
            EXPECT_EQ (rawhttp::dechunk (got.body, complete), body) << c.name;
            EXPECT_TRUE (complete) << c.name;
        }
        else
        {
            EXPECT_EQ (got.header ("Content-Length"), c.expectedHeader) << c.name;
            EXPECT_EQ (got.body.size(), c.expectedReceived) << c.name;
            EXPECT_EQ (got.body, body) << c.name;
        }
    }
}

TEST (WebServiceFixture, ShortBodyUnderWrongLengthFailsForAnOrdinaryClient)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    ScriptedReply reply;
    reply.body = bytes (100);
    reply.length = ScriptedReply::Length::wrong;
    reply.announcedLength = 1000;
    fixture.script ("GET", "/short", reply);

    httplib::Client client (fixture.origin());
    auto got = client.Get ("/short");
    // httplib reads up to the announced 1000 bytes, but the server closes after 100, so the Result
    // reports an error.
    EXPECT_FALSE (got);   // the connection closed before the announced length
}

TEST (WebServiceFixture, TruncatedBodyClosesTheConnectionAfterNBytes)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    hubtest::ScopedFolderRoot root;

    const auto body = bytes (200000);
    auto file = root.getRoot().getChildFile ("body.bin");
    ASSERT_TRUE (file.replaceWithData (body.data(), body.size()));

    ScriptedReply fromMemory;
    fromMemory.body = body;
    // After 70000 of the 200000 bytes, the connection is closed.
    fromMemory.truncateAfter = 70000;
    fixture.script ("GET", "/memory", fromMemory);

    ScriptedReply fromFile;
    fromFile.bodyFile = file.getFullPathName().toStdString();
    fromFile.truncateAfter = 70000;
    fixture.script ("GET", "/file", fromFile);

    ScriptedReply nothing = fromMemory;
    // Truncating after 0 sends the head alone.
    nothing.truncateAfter = 0;
    fixture.script ("GET", "/nothing", nothing);

    for (auto* path : { "/memory", "/file" })
    {
        auto got = rawhttp::get (fixture.port(), path);
        EXPECT_EQ (got.status, 200) << path;
        // The head still announces the full 200000 bytes; only the body is cut.
        EXPECT_EQ (got.header ("Content-Length"), "200000") << path;
        EXPECT_EQ (got.body, body.substr (0, 70000)) << path;
    }

    auto empty = rawhttp::get (fixture.port(), "/nothing");
    EXPECT_EQ (empty.header ("Content-Length"), "200000");
    EXPECT_TRUE (empty.body.empty());

    ScriptedReply chunked = fromMemory;
    chunked.length = ScriptedReply::Length::absent;
    chunked.truncateAfter = 5000;
    fixture.script ("GET", "/chunked", chunked);

    auto got = rawhttp::get (fixture.port(), "/chunked");
    bool complete = true;
    EXPECT_EQ (rawhttp::dechunk (got.body, complete), body.substr (0, 5000));
    // A cut chunked body ends without its zero-size chunk, which dechunk reports as incomplete.
    EXPECT_FALSE (complete);   // no closing chunk

    httplib::Client client (fixture.origin());
    // An ordinary client treats the cut body as a failure.
    EXPECT_FALSE (client.Get ("/memory"));
}

TEST (WebServiceFixture, BodyFileIsStreamedWithItsLength)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    hubtest::ScopedFolderRoot root;

    const auto body = bytes (300000);
    auto file = root.getRoot().getChildFile ("archive.zip");
    ASSERT_TRUE (file.replaceWithData (body.data(), body.size()));

    ScriptedReply reply;
    reply.bodyFile = file.getFullPathName().toStdString();
    // An explicit Content-Type header is added to the file reply here.
    reply.headers.emplace ("Content-Type", "application/zip");
    fixture.script ("GET", "/api/downloads/001", reply);

    ScriptedReply missing;
    missing.bodyFile = root.getRoot().getChildFile ("absent.zip").getFullPathName().toStdString();
    // A bodyFile that does not exist makes the server answer 500.
    fixture.script ("GET", "/missing", missing);

    auto got = rawhttp::get (fixture.port(), "/api/downloads/001");
    EXPECT_EQ (got.status, 200);
    // The length is taken from the file's size, 300000.
    EXPECT_EQ (got.header ("Content-Length"), "300000");
    EXPECT_EQ (got.header ("Content-Type"), "application/zip");
    EXPECT_EQ (got.body, body);

    EXPECT_EQ (rawhttp::get (fixture.port(), "/missing").status, 500);
}

TEST (WebServiceFixture, TrickledBodyArrivesWhole)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    const auto body = bytes (500);
    for (auto length : { ScriptedReply::Length::correct, ScriptedReply::Length::absent })
    {
        ScriptedReply reply;
        reply.body = body;
        reply.length = length;
        // 500 bytes in 64-byte pieces take 8 writes (7 × 64 = 448, then 52), with a 2 ms pause
        // each.
        reply.trickleChunkBytes = 64;
        reply.trickleDelay = std::chrono::milliseconds (2);
        fixture.script ("GET", "/slow", reply);

        httplib::Client client (fixture.origin());
        auto got = client.Get ("/slow");
        ASSERT_TRUE (got);
        EXPECT_EQ (got->body, body);
    }
}

TEST (WebServiceFixture, RepliesGoOutUncompressed)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    const std::string page (4000, 'x');
    // This script is replaced inside the loop below.
    fixture.script ("GET", "/page", ScriptedReply::text (200, page, "text/html"));

    for (auto length : { ScriptedReply::Length::correct, ScriptedReply::Length::absent })
    {
        auto reply = ScriptedReply::text (200, page, "text/html");
        reply.length = length;
        fixture.script ("GET", "/page", reply);

        auto got = rawhttp::get (fixture.port(), "/page", "Accept-Encoding: gzip, deflate, br\r\n");
        // The client offers gzip, deflate and br, but no encoding is applied, so the body compares
        // byte for byte with the original.
        EXPECT_FALSE (got.hasHeader ("Content-Encoding"));
        bool complete = true;
        auto body = length == ScriptedReply::Length::correct ? got.body : rawhttp::dechunk (got.body, complete);
        EXPECT_EQ (body, page);
        EXPECT_TRUE (complete);
    }

    // The client's header is still recorded as it was sent.
    EXPECT_EQ (fixture.requests().back().header ("accept-encoding"), "gzip, deflate, br");
}

TEST (WebServiceFixture, HeldReplyWaitsForRelease)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    auto reply = ScriptedReply::text (200, "done");
    reply.hold = true;
    fixture.script ("GET", "/held", reply);
    fixture.script ("GET", "/free", ScriptedReply::text (200, "free"));

    // The held request runs on another thread, because the raw get blocks until the server closes.
    auto held = std::async (std::launch::async, [&] { return rawhttp::get (fixture.port(), "/held"); });
    // Waits until the request is recorded. It is recorded even while its reply is held.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fixture.requestsTo ("/held").size() >= 1; }));

    // Other routes answer while one is held.
    EXPECT_EQ (rawhttp::get (fixture.port(), "/free").body, "free");
    // After 100 ms the held request still has no answer.
    EXPECT_EQ (held.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);

    // Releasing a different path leaves this route held.
    fixture.release ("/other");
    EXPECT_EQ (held.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);

    fixture.release ("/held");
    auto got = held.get();
    EXPECT_EQ (got.status, 200);
    EXPECT_EQ (got.body, "done");

    // A released route stays released until it is scripted again.
    EXPECT_EQ (rawhttp::get (fixture.port(), "/held").body, "done");
}

TEST (WebServiceFixture, AReplyHeldWithinItsBodySendsItsFirstBytesThenWaitsForRelease)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    auto reply = ScriptedReply::text (200, "0123456789");
    reply.hold = true;
    // holdAfter 4 sends the head and the first 4 body bytes, then waits for the release.
    reply.holdAfter = 4;
    fixture.script ("GET", "/part", reply);

    rawhttp::Connection connection (fixture.port());
    ASSERT_TRUE (connection.connected);
    ASSERT_TRUE (connection.send ("GET /part HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    // The head with the whole length, and the first bytes: nothing more comes
    // before the release.
    EXPECT_EQ (connection.readBody (4), "0123");
    EXPECT_NE (connection.all.find ("Content-Length: 10"), std::string::npos) << connection.all;

    fixture.release ("/part");
    // Reading continues from the bytes already collected in the connection, until all 10 body
    // bytes are present.
    EXPECT_EQ (connection.readBody (10), "0123456789");
}

TEST (WebServiceFixture, ReleaseWithoutPathLetsEveryHeldRouteGo)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    auto reply = ScriptedReply::text (200, "go");
    reply.hold = true;
    fixture.script ("GET", "/a", reply);
    fixture.script ("GET", "/b", reply);

    auto a = std::async (std::launch::async, [&] { return rawhttp::get (fixture.port(), "/a"); });
    auto b = std::async (std::launch::async, [&] { return rawhttp::get (fixture.port(), "/b"); });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fixture.requestsTo ("/a").size() >= 1; }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fixture.requestsTo ("/b").size() >= 1; }));

    // Called with no path, release lets every held route go at once.
    fixture.release();
    EXPECT_EQ (a.get().body, "go");
    EXPECT_EQ (b.get().body, "go");
}

TEST (WebServiceFixture, StopEndsHeldAndTrickledRepliesWithoutHanging)
{
    auto fixture = std::make_unique<StartedFixture>();
    ASSERT_TRUE (fixture->started);

    auto heldReply = ScriptedReply::text (200, "never");
    heldReply.hold = true;
    fixture->script ("GET", "/held", heldReply);

    ScriptedReply slow;
    slow.body = bytes (100000);
    slow.trickleChunkBytes = 1;
    slow.trickleDelay = std::chrono::milliseconds (50);
    fixture->script ("GET", "/slow", slow);

    auto port = fixture->port();
    // The lambdas capture the port by value, because the fixture is destroyed while they still
    // run.
    auto held = std::async (std::launch::async, [port] { return rawhttp::get (port, "/held"); });
    auto trickled = std::async (std::launch::async, [port] { return rawhttp::get (port, "/slow"); });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fixture->requestsTo ("/held").size() >= 1; }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return fixture->requestsTo ("/slow").size() >= 1; }));

    // Destroying the fixture stops the server.
    fixture.reset();   // stops

    // The held reply must never be delivered. The raw client returns once the server closes the
    // connection.
    EXPECT_NE (held.get().body, "never");
    // At 1 byte every 50 ms, 100000 bytes would take 5000 s. A shorter body shows that stopping
    // the server cut the trickle.
    EXPECT_LT (trickled.get().body.size(), 100000u);
}

TEST (WebServiceFixture, RedirectLeadsToAnotherServer)
{
    StartedFixture first, second;
    ASSERT_TRUE (first.started);
    ASSERT_TRUE (second.started);

    ScriptedReply redirect;
    redirect.redirectTo = second.origin() + "/files/product.zip";
    first.script ("GET", "/api/downloads/001", redirect);
    second.script ("GET", "/files/product.zip", ScriptedReply::text (200, "archive bytes", "application/zip"));

    auto raw = rawhttp::get (first.port(), "/api/downloads/001");
    // A reply with redirectTo and no status of its own answers 302 with the target as Location.
    EXPECT_EQ (raw.status, 302);
    EXPECT_EQ (raw.header ("Location"), second.origin() + "/files/product.zip");

    ScriptedReply permanent = redirect;
    // A status set on the reply overrides the default 302.
    permanent.status = 301;
    first.script ("GET", "/moved", permanent);
    EXPECT_EQ (rawhttp::get (first.port(), "/moved").status, 301);

    httplib::Client client (first.origin());
    client.set_follow_location (true);
    auto got = client.Get ("/api/downloads/001", { { "Authorization", "Bearer secret" } });
    ASSERT_TRUE (got);
    EXPECT_EQ (got->status, 200);
    EXPECT_EQ (got->body, "archive bytes");
    // httplib followed the Location to the second server, which received the request exactly once.
    EXPECT_EQ (second.requestsTo ("/files/product.zip").size(), 1u);
    // Two requests reached the first server: the raw get above and this client's get.
    EXPECT_EQ (first.requestsTo ("/api/downloads/001").size(), 2u);
}

TEST (WebServiceFixture, ScriptSequenceAnswersInTurnAndRepeatsTheLast)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    fixture.scriptSequence ("GET", "/api/version.php", {
        ScriptedReply::text (500, "first"),
        ScriptedReply::text (503, "second"),
        ScriptedReply::json (200, R"({"windows_latest_version": "0.2.0"})"),
    });

    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.push_back (rawhttp::get (fixture.port(), "/api/version.php").status);

    // Each request takes the next reply in turn. Once the list is used up, the last reply repeats.
    EXPECT_EQ (statuses, (std::vector<int> { 500, 503, 200, 200, 200 }));

    // Scripting it again starts the sequence afresh.
    fixture.scriptSequence ("GET", "/api/version.php", { ScriptedReply::text (201, "a"), ScriptedReply::text (202, "b") });
    // Scripting the route again restarts the sequence from its first reply.
    EXPECT_EQ (rawhttp::get (fixture.port(), "/api/version.php").status, 201);
}

TEST (WebServiceFixture, ClosedPortRefusesConnections)
{
    auto port = WebServiceFixture::closedPort();
    ASSERT_GT (port, 0);
    // closedPort returns the same port on every call.
    EXPECT_EQ (WebServiceFixture::closedPort(), port);

    auto reply = rawhttp::get (port, "/");
    EXPECT_FALSE (reply.connected);
    // The raw client records errno from connect, which must be ECONNREFUSED.
    EXPECT_EQ (reply.connectError, ECONNREFUSED);

    httplib::Client client ("127.0.0.1", port);
    auto got = client.Get ("/");
    EXPECT_FALSE (got);
    // httplib reports the refusal as a connection error.
    EXPECT_EQ (got.error(), httplib::Error::Connection);

    // A stopped fixture does not answer either.
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    auto stoppedPort = fixture.port();
    fixture.stop();
    // Once stopped, the fixture's port no longer accepts connections.
    EXPECT_FALSE (rawhttp::get (stoppedPort, "/").connected);
}

TEST (WebServiceFixture, WaitForRequestsCountsPerPathAndTimesOut)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);

    // Nothing has been requested yet, so the wait gives up after 20 ms.
    EXPECT_FALSE (fixture.waitForRequests ("/x", 1, std::chrono::milliseconds (20)));

    rawhttp::get (fixture.port(), "/x");
    rawhttp::get (fixture.port(), "/y");
    // A wait of 0 succeeds when the count is already met. The request to /y does not count toward
    // /x.
    EXPECT_TRUE (fixture.waitForRequests ("/x", 1, std::chrono::milliseconds (0)));
    EXPECT_FALSE (fixture.waitForRequests ("/x", 2, std::chrono::milliseconds (20)));
}

TEST (WebServiceFixture, RequestLogNamesTheRequestButNoSecret)
{
    StartedFixture fixture;
    ASSERT_TRUE (fixture.started);
    fixture.script ("POST", "/api/auth/login.php", ScriptedReply::json (200, R"({"token": "tok-123"})"));

    // The log callback's lines are guarded by a mutex, because the test reads them from its own
    // thread.
    std::mutex lock;
    std::vector<std::string> lines;
    fixture.setRequestLog ([&] (const std::string& line)
    {
        std::lock_guard<std::mutex> guard (lock);
        lines.push_back (line);
    });

    const std::string body = R"({"email":"a@b.test","password":"hunter2-pass"})";
    rawhttp::send (fixture.port(),
        "POST /api/auth/login.php?platform=win&token=tok-999&api_key=k1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Bearer bearer-456\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body);

    std::lock_guard<std::mutex> guard (lock);
    ASSERT_EQ (lines.size(), 1u);
    const auto& line = lines[0];
    // The line holds the method, path, query and status. The token and api_key values are replaced
    // by ***, while platform is kept, and neither the Authorization header nor the body appears.
    EXPECT_EQ (line, "POST /api/auth/login.php?platform=win&token=***&api_key=*** -> 200");

    for (auto* secret : { "tok-", "bearer-456", "hunter2", "k1" })
        EXPECT_EQ (line.find (secret), std::string::npos) << secret;
}
