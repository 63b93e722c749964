// A process of the engine that goes away under a page, with the real helper
// and real pages: a load it fails is the page's end (the notice, and the
// page again when shown), and pages are loaded again once the helper ended
// the network process that held their Blobs.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <csignal>

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

int networkProcessOf (int helper)
{
    for (const auto& p : producttest::descendantsOf (helper))
        if (p.name.startsWith ("WebKitNetwork"))
            return p.pid;
    return 0;
}

const char* const plainPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Plain</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A plain page</h1><p>Nothing here but words enough to be seen as content.</p>
</body></html>)";

size_t requestsFor (const webservice::WebServiceFixture& server, const std::string& path)
{
    size_t n = 0;
    for (const auto& r : server.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

class EngineProcessEndTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (EngineProcessEndTest, aLoadFailedBecauseTheNetworkProcessEndedShowsTheNoticeAndTheNextShowLoadsThePage)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/engine/first.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    auto held = webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8");
    held.hold = true;
    server.script ("GET", "/engine/second.html", held);
    openWindow();

    auto& page = addPageAt (url ("/engine/first.html"), true);
    expectContentShown (page, "/engine/first.html");
    const int helper = page.getBrowser().getHelperProcessId();
    const int network = networkProcessOf (helper);
    ASSERT_NE (network, 0);

    // The page goes on to a page the server holds back; the network process
    // ends while that load waits for its reply.
    ASSERT_TRUE (evaluate (page, "setTimeout(function(){location.href='/engine/second.html';},0),1", {}).has_value());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return requestsFor (server, "/engine/second.html") >= 1; }));
    ASSERT_EQ (::kill (network, SIGKILL), 0);

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageUnavailable(); })) << helperLog();
    EXPECT_EQ (countLogLines ("Product page: the page " + url ("/engine/second.html") + " could not load: a process of the web view ended"), 1)
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_FALSE (page.getBrowser().isVisible()) << "the engine's own error text stays out of sight";

    // Shown again: the product's page, loaded afresh.
    server.script ("GET", "/engine/second.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    page.setVisible (false);
    page.setVisible (true);
    expectContentShown (page, "/engine/first.html");
}
