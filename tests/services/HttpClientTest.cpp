/*
 * Tests HttpClient against a local scripted web-service fixture. Each test scripts replies by verb
 * and path and sends an HttpRequest. HttpClient::perform reads the reply into memory, and
 * HttpClient::download streams it to a sink that returns false to stop. The tests then check the
 * response fields and the requests the fixture recorded. The cases cover header-line splitting,
 * status 0 for failed connections, the complete flag, the redirect policy that checkRedirect
 * applies to every hop, cancellation through an atomic flag, the in-memory size limit, lossy
 * reading of non-UTF-8 bytes and the cap on kept header names.
 */
#include <gtest/gtest.h>

#include "services/HttpClient.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <atomic>
#include <string>
#include <thread>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{

// Starts the fixture on construction and releases it on destruction. A fresh instance per test, or
// per case, gives an empty record of requests.
struct Server
{
    WebServiceFixture fixture;

    Server() { EXPECT_TRUE (fixture.start()); }
    ~Server() { fixture.release(); }

    juce::String url (const std::string& path) const { return juce::String (fixture.origin() + path); }
};

// Returns "<absent>" for a missing header, so that a failure message can tell it apart from an
// empty value. The lookup is case-sensitive, so callers pass the lower-case name the client
// stores.
std::string headerOf (const HttpResponse& response, const juce::String& lowerName)
{
    return response.headers.getAllKeys().contains (lowerName, false)
               ? response.headers[lowerName].toStdString()
               : std::string ("<absent>");
}

} // namespace

TEST (HttpClient, EachVerbCarriesItsBodyAndHeaderLinesAndReadsTheReply)
{
    Server server;

    for (std::string verb : { "GET", "POST", "PUT", "DELETE" })
    {
        SCOPED_TRACE (verb);
        // Each verb's request is checked alone, so earlier iterations must not stay in the record.
        server.fixture.clearRequests();

        auto reply = ScriptedReply::json (201, R"({"done":true})");
        // A mixed-case reply header checks that the client stores the name in lower case while
        // keeping the value exactly as sent.
        reply.headers.insert ({ "X-Reply-Note", "Kept As Sent" });
        server.fixture.script (verb, "/api/thing", reply);

        HttpRequest request;
        request.url = server.url ("/api/thing?id=7");
        request.verb = verb;
        // Several request headers are given as one text with CRLF between lines. The fixture must
        // see them as separate headers.
        request.headers = "Content-Type: application/json\r\nAuthorization: Bearer tok-123";
        // GET goes without a body, as every GET of the Hub does.
        auto bodyText = verb == "GET" ? std::string() : std::string (R"({"a":1})");
        request.body.append (bodyText.data(), bodyText.size());

        auto response = HttpClient::perform (request);

        EXPECT_EQ (response.status, 201);
        EXPECT_TRUE (response.connected);
        EXPECT_TRUE (response.complete);
        EXPECT_EQ (response.bodyAsText(), R"({"done":true})");
        // The announced length is the byte count of {"done":true}: two braces plus 6 for the
        // quoted key, 1 for the colon and 4 for true, which makes 13.
        EXPECT_EQ (response.announcedLength, 13);
        EXPECT_EQ (headerOf (response, "x-reply-note"), "Kept As Sent");
        EXPECT_TRUE (response.headers.getAllKeys().contains ("content-type", false));
        // Stored names are lower case. The case-sensitive lookup of the original spelling finds
        // nothing.
        EXPECT_FALSE (response.headers.getAllKeys().contains ("X-Reply-Note", false));

        auto received = server.fixture.requestsTo ("/api/thing");
        ASSERT_EQ (received.size(), 1u);
        EXPECT_EQ (received[0].method, verb);
        // The query string arrives split from the path, without its question mark.
        EXPECT_EQ (received[0].query, "id=7");
        EXPECT_EQ (received[0].body, bodyText);
        EXPECT_EQ (received[0].header ("content-type"), "application/json");
        EXPECT_EQ (received[0].header ("authorization"), "Bearer tok-123");
    }
}

TEST (HttpClient, HeaderTextBecomesSeparateHeaderLinesAndNothingElse)
{
    Server server;
    server.fixture.script ("GET", "/h", ScriptedReply::text (200, "ok"));

    HttpRequest request;
    request.url = server.url ("/h");
    // A stray carriage return must not smuggle a line into the request, and
    // a line without a name is no header at all.
    request.headers = "X-First: one\r\nX-Second: two\nX-Third: three\rX-Fourth: four\r\nnot a header\r\n\r\n";

    auto response = HttpClient::perform (request);
    ASSERT_EQ (response.status, 200);

    auto received = server.fixture.requestsTo ("/h");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].header ("x-first"), "one");
    EXPECT_EQ (received[0].header ("x-second"), "two");
    EXPECT_EQ (received[0].header ("x-third"), "three");
    EXPECT_EQ (received[0].header ("x-fourth"), "four");

    // No received header name contains a space, so the "not a header" line was not sent under a
    // made-up name.
    for (auto& [name, value] : received[0].headers)
        EXPECT_EQ (name.find (' '), std::string::npos) << name;
}

TEST (HttpClient, NoConnectionAndRefusedAddressesGiveStatusZero)
{
    // A closed local port, a file address, an ftp address and text that is no address. All of them
    // must fail before any reply is read.
    const juce::String addresses[] = {
        "http://127.0.0.1:" + juce::String (WebServiceFixture::closedPort()) + "/x",
        "file:///etc/passwd",
        "ftp://127.0.0.1/x",
        "not an address",
    };

    for (auto& address : addresses)
    {
        SCOPED_TRACE (address);
        HttpRequest request;
        request.url = address;
        // Bounds the wait on the closed port so that the case cannot hang.
        request.connectTimeoutMs = 3000;

        auto response = HttpClient::perform (request);

        EXPECT_EQ (response.status, 0);
        EXPECT_FALSE (response.connected);
        EXPECT_FALSE (response.complete);
        EXPECT_TRUE (response.body.isEmpty());
        // Each failure carries an explanation even though the status is 0.
        EXPECT_TRUE (response.error.isNotEmpty());
    }
}

TEST (HttpClient, CompleteOnlyWhenTheAnnouncedLengthArrived)
{
    const std::string body (5000, 'z');

    // announced and truncateAfter are only read by the fixture. They are -1 in the cases that keep
    // the fixture's normal behaviour for that setting.
    struct Case
    {
        const char* name;
        ScriptedReply::Length length;
        int64_t announced;
        int64_t truncateAfter;
        bool complete;
    };

    // A 5000-byte body counts as complete only if it ends where expected. With no announced
    // length, a clean close is enough. A cut after 1200 bytes, or 9000 bytes announced with 5000
    // sent, leaves it incomplete.
    const Case cases[] = {
        { "correct length", ScriptedReply::Length::correct, -1, -1, true },
        { "absent length, clean end", ScriptedReply::Length::absent, -1, -1, true },
        { "connection cut mid-body", ScriptedReply::Length::correct, -1, 1200, false },
        { "announced more than sent", ScriptedReply::Length::wrong, 9000, -1, false },
        { "chunked body cut short", ScriptedReply::Length::absent, -1, 1200, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh server per case, so that each case's script for /file does not carry over.
        Server server;

        auto reply = ScriptedReply::text (200, body);
        reply.length = c.length;
        reply.announcedLength = c.announced;
        reply.truncateAfter = c.truncateAfter;
        server.fixture.script ("GET", "/file", reply);

        HttpRequest request;
        request.url = server.url ("/file");

        auto inMemory = HttpClient::perform (request);
        EXPECT_EQ (inMemory.status, 200);
        EXPECT_EQ (inMemory.complete, c.complete);
        if (c.complete)
            EXPECT_EQ (inMemory.bodyAsText().toStdString(), body);

        juce::int64 streamed = 0;
        // The download sees the same completeness rule. Its bytes go to the sink, so the response
        // body stays empty.
        auto downloaded = HttpClient::download (request, [&] (const void*, size_t n) { streamed += (juce::int64) n; return true; });
        EXPECT_EQ (downloaded.complete, c.complete);
        EXPECT_TRUE (downloaded.body.isEmpty());
        if (c.complete)
            EXPECT_EQ (streamed, (juce::int64) body.size());
    }
}

TEST (HttpClient, CredentialedRedirectStaysOnItsOrigin)
{
    Server home, elsewhere;
    elsewhere.fixture.script ("GET", "/target", ScriptedReply::text (200, "elsewhere"));
    home.fixture.script ("GET", "/target", ScriptedReply::text (200, "home"));

    // No status is set here, and the test expects 302, which is the fixture's redirect status when
    // none is given.
    ScriptedReply offOrigin;
    offOrigin.redirectTo = elsewhere.fixture.origin() + "/target";
    home.fixture.script ("GET", "/away", offOrigin);

    ScriptedReply sameOrigin;
    sameOrigin.redirectTo = home.fixture.origin() + "/target";
    home.fixture.script ("GET", "/stay", sameOrigin);

    HttpRequest request;
    request.headers = "Authorization: Bearer secret-token";
    // A request marked as carrying credentials may only be redirected within its own origin.
    request.carriesCredentials = true;

    request.url = home.url ("/away");
    auto refused = HttpClient::perform (request);
    EXPECT_EQ (refused.status, 302);
    // The refused redirect's own reply is returned, and the other server is never contacted.
    EXPECT_NE (refused.bodyAsText(), "elsewhere");
    EXPECT_TRUE (elsewhere.fixture.requests().empty());

    request.url = home.url ("/stay");
    auto followed = HttpClient::perform (request);
    EXPECT_EQ (followed.status, 200);
    EXPECT_EQ (followed.bodyAsText(), "home");
    auto arrived = home.fixture.requestsTo ("/target");
    ASSERT_EQ (arrived.size(), 1u);
    // The Authorization header follows a same-origin redirect.
    EXPECT_EQ (arrived[0].header ("authorization"), "Bearer secret-token");

    // A download with credentials behaves the same, and the refused
    // redirect's own body is what the sink gets, not the other server's file.
    request.url = home.url ("/away");
    std::string sunk;
    auto download = HttpClient::download (request, [&] (const void* d, size_t n) { sunk.append (static_cast<const char*> (d), n); return true; });
    EXPECT_EQ (download.status, 302);
    EXPECT_NE (sunk, "elsewhere");
    EXPECT_TRUE (elsewhere.fixture.requests().empty());
}

// Without credentials, a redirect to another server is followed and the plain headers go along.
TEST (HttpClient, UncredentialedRedirectIsFollowedWithinTheLimit)
{
    Server first, second;
    second.fixture.script ("GET", "/file", ScriptedReply::text (200, "the file"));

    ScriptedReply hop;
    hop.redirectTo = second.fixture.origin() + "/file";
    first.fixture.script ("GET", "/file", hop);

    ScriptedReply loop;
    loop.redirectTo = first.fixture.origin() + "/loop";
    first.fixture.script ("GET", "/loop", loop);

    HttpRequest request;
    request.url = first.url ("/file");
    request.headers = "X-Note: plain";

    std::string sunk;
    auto response = HttpClient::download (request, [&] (const void* d, size_t n) { sunk.append (static_cast<const char*> (d), n); return true; });
    EXPECT_EQ (response.status, 200);
    EXPECT_TRUE (response.complete);
    EXPECT_EQ (sunk, "the file");   // nothing of the redirect reply itself

    auto arrived = second.fixture.requestsTo ("/file");
    ASSERT_EQ (arrived.size(), 1u);
    // The ordinary header is sent again on the redirected request.
    EXPECT_EQ (arrived[0].header ("x-note"), "plain");

    // A form sent with POST and answered 302 is fetched with GET and no body.
    ScriptedReply afterPost;
    afterPost.redirectTo = second.fixture.origin() + "/done";
    first.fixture.script ("POST", "/submit", afterPost);
    second.fixture.script ("GET", "/done", ScriptedReply::text (200, "done"));
    HttpRequest post;
    post.url = first.url ("/submit");
    post.verb = "POST";
    post.body.append ("a=1", 3);
    auto posted = HttpClient::perform (post);
    EXPECT_EQ (posted.status, 200);
    EXPECT_EQ (posted.bodyAsText(), "done");
    ASSERT_EQ (second.fixture.requestsTo ("/done").size(), 1u);
    // The follow-up GET carries no body.
    EXPECT_EQ (second.fixture.requestsTo ("/done")[0].body, "");

    // With a limit of 3 the client sends the original request plus 3 followed hops, so there are 4
    // requests to /loop. The last 302 is then returned as the reply.
    request.url = first.url ("/loop");
    request.maxRedirects = 3;
    auto looped = HttpClient::perform (request);
    EXPECT_EQ (looped.status, 302);
    EXPECT_EQ (first.fixture.requestsTo ("/loop").size(), 4u);
}

// checkRedirect decides one hop without any network traffic. It takes the request, the current and
// next addresses, the number of hops already followed and whether the next address was visited
// before. It returns an empty string to allow the hop, or the refusal text.
TEST (HttpClient, RedirectRulesDecideEveryHop)
{
    // A credentialed web API request, so any change of host or port is refused.
    HttpRequest api;
    api.url = "https://api.example.test/api/products/";
    api.carriesCredentials = true;

    // A copy of the API request that is also allowed to leave its origin, as file downloads are.
    auto file = api;
    file.url = "https://api.example.test/api/downloads/7";
    file.followRedirectsOffOrigin = true;

    // A request without credentials or off-origin permission.
    HttpRequest plain;
    plain.url = "https://images.example.test/a.png";

    struct Case { const char* label; const HttpRequest& request; const char* from; const char* to; int soFar; bool seen; const char* refusal; };
    // Going from https to http is refused even for a plain fetch, but going from http to https may
    // also change host. A hop with 4 already followed passes, and one with 5 is refused. When the
    // target was seen before, a loop is reported rather than the count.
    const Case cases[] = {
        { "web API, same origin", api, "https://api.example.test/a", "https://api.example.test/b", 0, false, "" },
        { "web API, another port", api, "https://api.example.test/a", "https://api.example.test:8443/b", 0, false, "refused a redirect to another server" },
        { "web API, another host", api, "https://api.example.test/a", "https://files.example.test/b", 0, false, "refused a redirect to another server" },
        { "file download, another host", file, "https://api.example.test/a", "https://files.example.test/b", 0, false, "" },
        { "file download, https to http", file, "https://files.example.test/a", "http://files.example.test/b", 1, false, "refused a redirect from https to http" },
        { "plain fetch, https to http", plain, "https://images.example.test/a", "http://images.example.test/a", 0, false, "refused a redirect from https to http" },
        { "plain fetch, http to https", plain, "http://images.example.test/a", "https://cdn.example.test/a", 0, false, "" },
        { "not http", file, "https://api.example.test/a", "file:///etc/passwd", 0, false, "refused a redirect to an address that is not http or https" },
        { "no address", plain, "https://images.example.test/a", "", 0, false, "refused a redirect to an address that is not http or https" },
        { "fifth hop", file, "https://files.example.test/4", "https://files.example.test/5", 4, false, "" },
        { "sixth hop", file, "https://files.example.test/5", "https://files.example.test/6", 5, false, "too many redirects (more than 5)" },
        { "loop", file, "https://files.example.test/5", "https://api.example.test/api/downloads/7", 5, true, "the server redirects in a loop" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HttpClient::checkRedirect (c.request, c.from, c.to, c.soFar, c.seen), juce::String (c.refusal)) << c.label;
}

// Once a credentialed download is redirected to another host, every later hop drops the credential
// headers. This holds even after the chain returns to the API origin.
TEST (HttpClient, AFileDownloadLeavesTheOriginWithoutItsCredentialsForGood)
{
    Server home, storage;
    ScriptedReply away;
    away.redirectTo = storage.fixture.origin() + "/bounce";
    home.fixture.script ("GET", "/api/downloads/7", away);
    ScriptedReply bounce;
    // The second hop uses 307, so the chain mixes redirect statuses.
    bounce.status = 307;
    bounce.redirectTo = home.fixture.origin() + "/files/7.zip";
    storage.fixture.script ("GET", "/bounce", bounce);
    home.fixture.script ("GET", "/files/7.zip", ScriptedReply::text (200, "the archive", "application/zip"));

    HttpRequest request;
    request.url = home.url ("/api/downloads/7");
    // Authorization and Cookie are the credential headers under test. X-Note is an ordinary header
    // that must keep travelling.
    request.headers = "Authorization: Bearer secret-token\r\nCookie: session=1\r\nX-Note: kept";
    request.carriesCredentials = true;
    request.followRedirectsOffOrigin = true;

    std::string sunk;
    auto response = HttpClient::download (request, [&] (const void* d, size_t n) { sunk.append (static_cast<const char*> (d), n); return true; });
    EXPECT_EQ (response.status, 200);
    EXPECT_TRUE (response.complete);
    // The chain ended in a followed 200, so nothing is reported as left unfollowed.
    EXPECT_FALSE (response.redirectNotFollowed);
    EXPECT_EQ (sunk, "the archive");

    ASSERT_EQ (home.fixture.requestsTo ("/api/downloads/7").size(), 1u);
    // Only the first request, to the origin itself, carries the credentials.
    EXPECT_EQ (home.fixture.requestsTo ("/api/downloads/7")[0].header ("authorization"), "Bearer secret-token");
    // Neither the other host nor the API origin again after it sees a credential.
    for (const auto& arrived : { storage.fixture.requestsTo ("/bounce"), home.fixture.requestsTo ("/files/7.zip") })
    {
        ASSERT_EQ (arrived.size(), 1u);
        EXPECT_EQ (arrived[0].headers.count ("authorization"), 0u) << arrived[0].path;
        EXPECT_EQ (arrived[0].headers.count ("cookie"), 0u) << arrived[0].path;
        EXPECT_EQ (arrived[0].header ("x-note"), "kept") << arrived[0].path;
    }

    // The same request without the file-download permission stays home.
    request.followRedirectsOffOrigin = false;
    storage.fixture.clearRequests();
    auto refused = HttpClient::perform (request);
    // Without the off-origin permission the first 302 is returned. redirectNotFollowed and the
    // refusal text record why.
    EXPECT_EQ (refused.status, 302);
    EXPECT_TRUE (refused.redirectNotFollowed);
    EXPECT_EQ (refused.error, "refused a redirect to another server");
    EXPECT_TRUE (storage.fixture.requests().empty());
}

TEST (HttpClient, CancelStopsASlowTrickle)
{
    Server server;
    auto reply = ScriptedReply::text (200, std::string (100000, 't'));
    // 100000 bytes sent in 10-byte pieces every 50 ms would take about 500 seconds. The test only
    // finishes quickly if the cancel flag takes effect.
    reply.trickleChunkBytes = 10;
    reply.trickleDelay = std::chrono::milliseconds (50);
    server.fixture.script ("GET", "/slow", reply);

    HttpRequest request;
    request.url = server.url ("/slow");

    std::atomic<bool> cancel { false };
    juce::int64 received = 0;
    auto response = HttpClient::download (request,
                                          [&] (const void*, size_t n) { received += (juce::int64) n; return true; },
                                          [&] (juce::int64 soFar, juce::int64 total)
                                          {
                                              // The progress callback gets the announced total. It
                                              // raises the flag once at least 30 bytes have
                                              // arrived.
                                              EXPECT_EQ (total, 100000);
                                              if (soFar >= 30)
                                                  cancel = true;
                                          },
                                          &cancel);

    // The status already received is kept, while complete is false and the error names the
    // cancellation.
    EXPECT_EQ (response.status, 200);
    EXPECT_FALSE (response.complete);
    EXPECT_GE (received, 30);
    EXPECT_LT (received, 100000);
    EXPECT_EQ (response.error, "cancelled");
}

TEST (HttpClient, CancelEndsAWaitForAnAnswerThatDoesNotCome)
{
    Server server;
    auto reply = ScriptedReply::text (200, "late");
    // Held replies are never answered, so only the cancel flag can end the wait.
    reply.hold = true;
    server.fixture.script ("GET", "/held", reply);

    HttpRequest request;
    request.url = server.url ("/held");

    std::atomic<bool> cancel { false };
    std::thread canceller ([&]
    {
        // This thread has no message loop of its own. It waits until the fixture has recorded the
        // request, so the flag is raised while the client is waiting for the answer.
        hubtest::waitWithoutMessageLoop ([&] { return server.fixture.requestsTo ("/held").size() >= 1; });
        cancel = true;
    });

    auto response = HttpClient::perform (request, &cancel);
    canceller.join();

    // No reply line arrived before cancelling, so the status is 0 and there is no body.
    EXPECT_EQ (response.status, 0);
    EXPECT_FALSE (response.complete);
    EXPECT_TRUE (response.body.isEmpty());
}

TEST (HttpClient, FailedSinkWriteEndsTheDownloadIncomplete)
{
    Server server;
    auto reply = ScriptedReply::text (200, std::string (200000, 'd'));
    // 1000-byte pieces with a short delay give many sink writes, so the third write comes well
    // before the end of the 200000 bytes.
    reply.trickleChunkBytes = 1000;
    reply.trickleDelay = std::chrono::milliseconds (5);
    server.fixture.script ("GET", "/file", reply);

    HttpRequest request;
    request.url = server.url ("/file");

    int writes = 0;
    juce::int64 accepted = 0;
    auto response = HttpClient::download (request, [&] (const void*, size_t n)
    {
        if (++writes > 2)
            return false;
        // Only the first two writes are counted as accepted. The third returns false before adding
        // anything.
        accepted += (juce::int64) n;
        return true;
    });

    EXPECT_EQ (response.status, 200);
    EXPECT_FALSE (response.complete);
    EXPECT_EQ (writes, 3);   // nothing is offered after the failed write
    EXPECT_LT (accepted, 200000);
    EXPECT_TRUE (response.error.isNotEmpty());
}

TEST (HttpClient, AReplyReadIntoMemoryStopsAtItsSizeLimit)
{
    Server server;
    server.fixture.script ("GET", "/big", ScriptedReply::text (200, std::string (300 * 1024, 'b')));
    server.fixture.script ("GET", "/small", ScriptedReply::text (200, std::string (1000, 's')));

    HttpRequest request;
    // A 64 KiB limit on the body kept in memory: the 300 KiB reply exceeds it, and the 1000-byte
    // reply fits.
    request.maxBodyBytes = 64 * 1024;

    request.url = server.url ("/big");
    const auto big = HttpClient::perform (request);
    EXPECT_EQ (big.status, 200);
    EXPECT_FALSE (big.complete);
    // The reply is cut off at the limit, so it is marked incomplete and carries an error.
    EXPECT_TRUE (big.body.isEmpty()) << "nothing of an oversized reply is handed on";
    EXPECT_TRUE (big.error.isNotEmpty());

    request.url = server.url ("/small");
    const auto small = HttpClient::perform (request);
    EXPECT_TRUE (small.complete);
    EXPECT_EQ (small.body.getSize(), (size_t) 1000);

    // A download's sink takes any size: the limit is for memory only.
    request.url = server.url ("/big");
    size_t streamed = 0;
    const auto download = HttpClient::download (request, [&] (const void*, size_t n) { streamed += n; return true; });
    EXPECT_TRUE (download.complete);
    EXPECT_EQ (streamed, (size_t) 300 * 1024);
}

TEST (HttpClient, HeadersAndBodiesThatAreNotUtf8ReadLossilyNeverLoosely)
{
    // An overlong NUL and a lone lead byte: the framework's loose reading
    // took the first for a NUL and wrote past its buffer.
    Server server;
    // The raw body keeps its 5 bytes. Only the text view replaces each byte that is not valid
    // UTF-8 with one replacement character, which makes three here.
    auto reply = ScriptedReply::text (200, std::string ("a\xc0\x80" "b\xc9"));
    reply.headers.insert ({ "X-Name", std::string ("a\xc0\x80" "b") });
    server.fixture.script ("GET", "/bytes", reply);

    HttpRequest request;
    request.url = server.url ("/bytes");
    const auto response = HttpClient::perform (request);

    ASSERT_EQ (response.status, 200);
    EXPECT_EQ (response.body.getSize(), 5u);
    EXPECT_EQ (response.bodyAsText(), juce::String::fromUTF8 ("a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd"));
    // Header values are read by the same lossy rule as the body.
    EXPECT_EQ (response.headers["x-name"], juce::String::fromUTF8 ("a\xef\xbf\xbd\xef\xbf\xbd" "b"));
}

TEST (HttpClient, AReplyOfThousandsOfHeaderNamesKeepsTheFirstHundred)
{
    // Each name kept is walked for every later header line: thousands of
    // names took seconds. The server writes its headers in name order.
    Server server;
    auto reply = ScriptedReply::text (200, "ok");
    reply.headers.insert ({ "X-A", "1" });
    reply.headers.insert ({ "X-A", "2" });
    // Adding 10000 gives every name five digits, so alphabetical order matches numeric order:
    // x-junk-10000 sorts first and x-junk-14999 last.
    for (int i = 0; i < 5000; ++i)
        reply.headers.insert ({ "X-Junk-" + std::to_string (10000 + i), "v" });
    reply.headers.insert ({ "X-Zed", "late" });
    server.fixture.script ("GET", "/many", reply);

    HttpRequest request;
    request.url = server.url ("/many");
    const auto response = HttpClient::perform (request);

    ASSERT_EQ (response.status, 200);
    EXPECT_TRUE (response.complete);
    EXPECT_EQ (response.bodyAsText(), "ok");
    // Only the first 100 names in the order they arrive are kept. The early x-a and x-junk-10000
    // are in, while x-junk-14999 and the last name, x-zed, are dropped.
    EXPECT_EQ (response.headers.size(), 100);
    EXPECT_EQ (response.headers["x-a"], "1, 2") << "a name kept gathers all its lines";
    EXPECT_TRUE (response.headers.containsKey ("x-junk-10000"));
    EXPECT_FALSE (response.headers.containsKey ("x-junk-14999"));
    EXPECT_FALSE (response.headers.containsKey ("x-zed"));
}
