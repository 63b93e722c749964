/*
 * Tests check how a version document is read and how the update check answers. readVersionDocument
 * takes the document text and the running version and returns ok, latestVersion, downloadUrl and
 * mandatory. start fetches the document with a GET from a WebServiceFixture server, scripted per
 * path, and hands the same four facts to a callback. Answer and recordInto capture the callback's
 * arguments through a shared_ptr the callback holds a copy of, and runCheck requires exactly one
 * answer, never during start itself and always on the message thread. The last test points the
 * configured API origin, an environment variable, at the fixture and restores it afterwards.
 */
#include <gtest/gtest.h>

#include "services/HubSettings.h"
#include "services/VersionCheck.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <string>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;

TEST (VersionCheck, MinimumDecidesWhetherTheUpdateIsMandatory)
{
    struct Case { const char* document; bool mandatory; };

    const Case cases[] = {
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"0.1.196"})", false },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"0.1.197"})", true },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"0.2"})", true },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"0.1.95"})", false },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"0.1.196.1"})", true },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"v1.0"})", false },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":"v0.2.0"})", true },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip"})", true },
        { R"({"windows_latest_version":"0.1.196","windows_download_url":"https://x/u.zip"})", false },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":"https://x/u.zip","windows_min_supported_version":""})", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.document);
        auto result = VersionCheck::readVersionDocument (c.document, "0.1.196");
        // Every row is a well-formed document, so ok holds and the address is copied whatever the
        // minimum.
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (result.mandatory, c.mandatory);
        EXPECT_EQ (result.downloadUrl, "https://x/u.zip");
    }
}

TEST (VersionCheck, TextOnlyWhereTextIsMeant)
{
    struct Case { const char* document; bool ok; const char* latest; const char* address; };
    // Only the latest version may be a number, and then only one a double holds. The address must
    // be a JSON string, so -0, 7, true and an array fail. A failed read leaves latestVersion and
    // downloadUrl empty.
    const Case cases[] = {
        // Whole numbers are versions in their text form; the address is text only.
        { R"({"windows_latest_version":2,"windows_download_url":"https://x/u.zip"})", true, "2", "https://x/u.zip" },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":-0})", false, "", "" },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":7})", false, "", "" },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":true})", false, "", "" },
        { R"({"windows_latest_version":"0.1.200","windows_download_url":["https://x/u.zip"]})", false, "", "" },
        // A number no double holds is no version at all, never "inf".
        { R"({"windows_latest_version":1e999999,"windows_download_url":"https://x/u.zip"})", false, "", "" },
        { R"({"windows_latest_version":-1e999999,"windows_download_url":"https://x/u.zip"})", false, "", "" },
        { R"({"windows_latest_version":123456789012345678901234567890,"windows_download_url":"https://x/u.zip"})", false, "", "" },
        { R"({"windows_latest_version":{},"windows_download_url":"https://x/u.zip"})", false, "", "" },
        { R"({"windows_latest_version":null,"windows_download_url":"https://x/u.zip"})", false, "", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.document);
        auto result = VersionCheck::readVersionDocument (c.document, "0.1.196");
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.latestVersion, c.latest);
        EXPECT_EQ (result.downloadUrl, c.address);
    }

    // A minimum no double holds counts as absent: the latest is the minimum.
    auto result = VersionCheck::readVersionDocument (
        R"({"windows_latest_version":"0.1.196","windows_download_url":"https://x/u.zip","windows_min_supported_version":1e999999})", "0.1.196");
    // With that minimum ignored, latest 0.1.196 equals the running version, so the update is
    // optional.
    EXPECT_TRUE (result.ok);
    EXPECT_FALSE (result.mandatory);
}

namespace
{

// The defaults differ from what a failed check reports (mandatory true, texts "unset"), so a field
// the callback did not set shows up as a mismatch.
struct Answer
{
    // Counts callback invocations so runCheck can demand exactly one.
    int calls = 0;
    bool onMessageThread = false;
    bool mandatory = true;
    juce::String latest { "unset" }, address { "unset" };
    bool ok = false;
};

// The lambda holds its own copy of the shared_ptr, so the Answer lives as long as the test or a
// pending callback still needs it.
UpdateCheckCallback recordInto (std::shared_ptr<Answer> answer)
{
    return [answer] (bool mandatory, const juce::String& latest, const juce::String& address, bool ok)
    {
        ++answer->calls;
        // Recorded at call time, because the test asserts that the answer arrives on the message
        // thread.
        answer->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        answer->mandatory = mandatory;
        answer->latest = latest;
        answer->address = address;
        answer->ok = ok;
    };
}

std::shared_ptr<Answer> runCheck (const juce::String& documentUrl)
{
    auto answer = std::make_shared<Answer>();
    VersionCheck::start (documentUrl, "0.1.196", recordInto (answer));
    // Checked before any message is pumped, so an answer given synchronously inside start would
    // show up here.
    EXPECT_EQ (answer->calls, 0);   // never answered inline
    EXPECT_TRUE (hubtest::pumpUntil ([answer] { return answer->calls > 0; }));
    // Pumping once more after the first answer lets a duplicated second answer arrive before the
    // count is checked.
    hubtest::pumpPostedMessages();
    EXPECT_EQ (answer->calls, 1);
    EXPECT_TRUE (answer->onMessageThread);
    return answer;
}

} // namespace

TEST (VersionCheck, EveryReplyOfTheServiceAnswersOnceOnTheMessageThread)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());

    struct Case
    {
        const char* name;
        ScriptedReply reply;
        bool ok;
        bool mandatory;
        const char* latest;
    };

    // The cases mix well-formed documents with bad fields, wrong top-level shapes, non-JSON bodies
    // and error statuses. Every failure must report ok false, mandatory false and empty texts. The
    // numeric latest 2 with minimum 0.1 is optional, since 0.1.196 is above 0.1.
    const Case cases[] = {
        { "good document", ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200","windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.1.190"})"), true, false, "0.1.200" },
        { "mandatory", ScriptedReply::json (200, R"({"windows_latest_version":"0.2.0","windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.2.0"})"), true, true, "0.2.0" },
        { "no minimum, newer latest", ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200","windows_download_url":"https://dl.example.com/hub.zip"})"), true, true, "0.1.200" },
        { "numeric latest", ScriptedReply::json (200, R"({"windows_latest_version":2,"windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.1"})"), true, false, "2" },
        { "latest missing", ScriptedReply::json (200, R"({"windows_download_url":"https://dl.example.com/hub.zip"})"), false, false, "" },
        { "latest empty", ScriptedReply::json (200, R"({"windows_latest_version":"","windows_download_url":"https://dl.example.com/hub.zip"})"), false, false, "" },
        { "address missing", ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200"})"), false, false, "" },
        { "latest is an object", ScriptedReply::json (200, R"({"windows_latest_version":{"v":"1"},"windows_download_url":"https://dl.example.com/hub.zip"})"), false, false, "" },
        { "address is an array", ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200","windows_download_url":["https://dl.example.com/hub.zip"]})"), false, false, "" },
        { "latest is true", ScriptedReply::json (200, R"({"windows_latest_version":true,"windows_download_url":"https://dl.example.com/hub.zip"})"), false, false, "" },
        { "address is null", ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200","windows_download_url":null})"), false, false, "" },
        { "top-level array", ScriptedReply::json (200, R"([{"windows_latest_version":"0.1.200","windows_download_url":"https://dl.example.com/hub.zip"}])"), false, false, "" },
        { "not JSON", ScriptedReply::text (200, "windows_latest_version=0.1.200"), false, false, "" },
        { "empty body", ScriptedReply::text (200, ""), false, false, "" },
        { "HTML error page", ScriptedReply::text (500, "<html><body>Internal Server Error</body></html>", "text/html"), false, false, "" },
        { "404", ScriptedReply::text (404, "Not Found"), false, false, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Scripting the path again and clearing the log before each run means the request check
        // below sees only this case's request.
        server.script ("GET", "/api/version.php", c.reply);
        server.clearRequests();

        auto answer = runCheck (juce::String (server.origin()) + "/api/version.php");

        EXPECT_EQ (answer->ok, c.ok);
        EXPECT_EQ (answer->mandatory, c.mandatory);
        EXPECT_EQ (answer->latest, c.latest);
        // The address is passed on only when the check succeeds.
        EXPECT_EQ (answer->address, c.ok ? "https://dl.example.com/hub.zip" : "");

        auto requests = server.requestsTo ("/api/version.php");
        // Exactly one plain GET with no query string and no authorization header; a retry or added
        // credentials would change the count or the headers.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_EQ (requests[0].query, "");
        EXPECT_EQ (requests[0].header ("authorization"), "");
    }
}

TEST (VersionCheck, NoConnectionFailsTheCheck)
{
    // closedPort gives a port nothing listens on, so the connection fails. That must still answer
    // once, with the same empty failure as a bad reply.
    auto answer = runCheck ("http://127.0.0.1:" + juce::String (WebServiceFixture::closedPort()) + "/api/version.php");

    EXPECT_FALSE (answer->ok);
    EXPECT_FALSE (answer->mandatory);
    EXPECT_EQ (answer->latest, "");
    EXPECT_EQ (answer->address, "");
}

TEST (VersionCheck, TwoChecksAnswerIndependently)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    server.script ("GET", "/api/version.php",
                   ScriptedReply::json (200, R"({"windows_latest_version":"0.1.200","windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.1.1"})"));

    auto first = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    auto url = juce::String (server.origin()) + "/api/version.php";
    // Both checks start before any message is pumped, so their requests are in flight together.
    VersionCheck::start (url, "0.1.196", recordInto (first));
    VersionCheck::start (url, "0.1.196", recordInto (second));

    EXPECT_TRUE (hubtest::pumpUntil ([&] { return first->calls > 0 && second->calls > 0; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (first->calls, 1);
    EXPECT_EQ (second->calls, 1);
    EXPECT_TRUE (first->ok && second->ok);
    // Two requests reached the server, so the second start neither waited on nor reused the first
    // one's reply.
    EXPECT_EQ (server.requestsTo ("/api/version.php").size(), 2u);
}

TEST (VersionCheck, AsksTheConfiguredApiAboutTheRunningVersion)
{
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    // The replies come in order. The first names minimum 0.1.196, equal to the running version and
    // so optional; the second names 0.1.197, above it and so mandatory.
    server.scriptSequence ("GET", "/api/version.php", {
        ScriptedReply::json (200, R"({"windows_latest_version":"0.1.197","windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.1.196"})"),
        ScriptedReply::json (200, R"({"windows_latest_version":"0.1.197","windows_download_url":"https://dl.example.com/hub.zip","windows_min_supported_version":"0.1.197"})"),
    });

    auto* previous = std::getenv (HubSettings::apiOriginVariable);
    // The text is copied because the pointer getenv returns may not stay valid after setenv
    // changes the same variable.
    std::string saved = previous != nullptr ? previous : "";
    ::setenv (HubSettings::apiOriginVariable, server.origin().c_str(), 1);

    // The callback-only overload of start relies on these two: the running version and the
    // document URL built from the configured origin.
    EXPECT_EQ (VersionCheck::getRunningVersion(), "0.1.196");
    EXPECT_EQ (VersionCheck::getDocumentUrl(), juce::String (server.origin()) + "/api/version.php");

    auto atMinimum = std::make_shared<Answer>();
    VersionCheck::start (recordInto (atMinimum));
    // Each check is waited for before the next one starts, so the replies pair with the scripted
    // sequence in order.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return atMinimum->calls > 0; }));

    auto belowMinimum = std::make_shared<Answer>();
    VersionCheck::start (recordInto (belowMinimum));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return belowMinimum->calls > 0; }));

    // The environment is restored before the remaining checks, so later tests see the origin they
    // started with whatever these checks find.
    if (previous != nullptr)
        ::setenv (HubSettings::apiOriginVariable, saved.c_str(), 1);
    else
        ::unsetenv (HubSettings::apiOriginVariable);

    EXPECT_TRUE (atMinimum->ok);
    EXPECT_FALSE (atMinimum->mandatory);
    EXPECT_TRUE (belowMinimum->ok);
    EXPECT_TRUE (belowMinimum->mandatory);
    EXPECT_EQ (server.requestsTo ("/api/version.php").size(), 2u);
}
