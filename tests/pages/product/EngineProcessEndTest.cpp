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

TEST_F (EngineProcessEndTest, aLoadFailedBecauseTheNetworkProcessEndedShowsTheNoticeOrThePageAgainNeverTheEnginesError)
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
    int network = 0;
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        network = networkProcessOf (helper);
        return network != 0 && helperLog().contains ("network process " + juce::String (network) + " serves the pages");
    })) << helperLog();

    // The page goes on to a page the server holds back; the network process
    // ends while that load waits for its reply. The reply comes once it did.
    ASSERT_TRUE (evaluate (page, "setTimeout(function(){location.href='/engine/second.html';},0),1", {}).has_value());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return requestsFor (server, "/engine/second.html") >= 1; }));
    ASSERT_EQ (::kill (network, SIGKILL), 0);
    server.script ("GET", "/engine/second.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    server.release();

    // Either the failed load ends the page (the notice, and the page when
    // shown again), or the helper's load again after the network process
    // went away came first and the page is back: which one depends on
    // when the engine tells of the failure. Never the engine's own error.
    const juce::String failed = "Product page: the page " + url ("/engine/second.html") + " could not load: a process of the web view ended";
    // (Loaded again, it is the page the engine had then: the first, or the
    // second if its load had begun.)
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        if (page.isPageUnavailable())
            return true;
        if (! helperLog().contains ("loaded again (try "))
            return false;
        const auto state = evaluate (page, "document.readyState + location.pathname", {}).value_or ("");
        return state == "\"complete/engine/second.html\"" || state == "\"complete/engine/first.html\"";
    })) << helperLog();
    EXPECT_FALSE (helperLog().contains ("could not be loaded again")) << helperLog();
    if (page.isPageUnavailable())
    {
        EXPECT_EQ (countLogLines (failed), 1) << HubLog::getInstance().getRecentText() << helperLog();
        EXPECT_FALSE (page.getBrowser().isVisible()) << "the engine's own error text stays out of sight";
        // Shown again: the product's page, loaded afresh.
        page.setVisible (false);
        page.setVisible (true);
        expectContentShown (page, "/engine/first.html");
        return;
    }
    std::cout << "[          ] the page was loaded again before the engine told of the failed load" << std::endl;
    EXPECT_TRUE (waitForScript (page, "document.body.innerText.length > 20", "true", {}));
    EXPECT_EQ (countLogLines (failed), 0) << HubLog::getInstance().getRecentText();
    EXPECT_FALSE (page.isPageUnavailable());
}

namespace
{
/** Keeps a 16 MiB Blob more every 20 ms (the network process holds their
    bytes), once: loaded again in the same view, it says so and keeps none. */
const char* const blobsOnce = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Blobs</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that keeps Blobs</h1><p id="held">0 MiB</p>
<script>
var kept=[],urls=[];
function grow(){
  var bytes=new Uint8Array(16*1024*1024);
  for(var i=0;i<bytes.length;i+=4096)bytes[i]=i&255;
  var b=new Blob([bytes]);kept.push(b);urls.push(URL.createObjectURL(b));
  document.getElementById('held').textContent=(kept.length*16)+' MiB';
  setTimeout(grow,20);
}
if(window.name==='grown'){document.title='Again';}
else{window.name='grown';window.addEventListener('load',function(){setTimeout(grow,100);});}
</script></body></html>)";
} // namespace

/** Resident memory of the helper and every process below it, now. */
int helperMemoryMiB (int helper)
{
    int total = producttest::residentMiBOf (helper);
    for (const auto& p : producttest::descendantsOf (helper))
        total += producttest::residentMiBOf (p.pid);
    return total;
}

TEST_F (EngineProcessEndTest, pagesWhoseBlobsTheEndedNetworkProcessHeldAreLoadedAgain)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/engine/blobs.html", webservice::ScriptedReply::text (200, blobsOnce, "text/html; charset=utf-8"));
    server.script ("GET", "/engine/first.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    openWindow();

    // A hidden page beside it, with state of its own, loses it too.
    auto& other = addPageAt (url ("/engine/first.html"), true);
    expectContentShown (other, "/engine/first.html");
    ASSERT_TRUE (evaluate (other, "window.mark=1", {}).has_value());
    other.setVisible (false);

    auto& page = addPageAt (url ("/engine/blobs.html"), true);
    ASSERT_TRUE (waitUntilShown (page));
    const int helper = page.getBrowser().getHelperProcessId();

    // The helper ends the process holding the most: the network process
    // with the Blobs, or, until the engine collects the page's own arrays,
    // the page's web process. Either way the memory comes back under the
    // limit.
    const juce::String networkEnded = "Product pages: ended the web view's network process (memory)";
    const juce::String pageEnded = "Product page: ended the page " + url ("/engine/blobs.html") + " (memory)";
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countLogLines (networkEnded) + countLogLines (pageEnded) >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return helperMemoryMiB (helper) < 1024; })) << helperLog();

    if (countLogLines (networkEnded) == 0)
    {
        // Its web process went, with every page it served: they say so.
        std::cout << "[          ] the helper ended the page's web process" << std::endl;
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return page.isPageUnavailable() && other.isPageUnavailable(); })) << helperLog();
        return;
    }

    // Loaded again in the same view once its web process went on.
    EXPECT_TRUE (waitForScript (page, "document.title", "\"Again\"", {})) << helperLog();
    EXPECT_TRUE (waitForScript (other, "String(window.mark)", "\"undefined\"", {})) << helperLog();
    EXPECT_FALSE (page.isPageUnavailable());
    EXPECT_TRUE (helperLog().contains ("loaded again (try ")) << helperLog();
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText();
    EXPECT_EQ (countLogLines ("could not load"), 0) << HubLog::getInstance().getRecentText() << helperLog();
}

namespace
{
/** Makes a Blob and its address at every load; window.loads counts the
    loads of this view (window.name lives as long as the view). */
const char* const blobUser = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Blob user</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif;padding:40px">
<h1>A page that uses a Blob</h1><p>It reads its Blob back through its address.</p>
<script>
window.name=String((+window.name||0)+1);window.loads=+window.name;
var blobUrl=URL.createObjectURL(new Blob(['kept '+window.loads]));
window.readBack=function(){window.read=null;
  fetch(blobUrl).then(function(r){return r.text();}).then(function(t){window.read=t;},function(e){window.read='failed: '+e;});return 1;};
</script></body></html>)";
} // namespace

TEST_F (EngineProcessEndTest, aPageUsingBlobsWorksAgainAfterTheNetworkProcessIsEndedFromOutside)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/engine/blob-user.html", webservice::ScriptedReply::text (200, blobUser, "text/html; charset=utf-8"));
    openWindow();
    auto& page = addPageAt (url ("/engine/blob-user.html"), true);
    ASSERT_TRUE (waitUntilShown (page));
    const int helper = page.getBrowser().getHelperProcessId();

    // As the kernel's OOM killer or a crash would, three times over (an
    // end from outside is never the page's doing: each loads it again).
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (waitForScript (page, "window.loads", juce::String (round), {})) << helperLog();
        ASSERT_EQ (evaluate (page, "window.readBack()", {}), juce::String ("1"));
        ASSERT_TRUE (waitForScript (page, "window.read", "\"kept " + juce::String (round) + "\"", {})) << helperLog();

        // Once the helper knows the process (as it would have long known one
        // the OOM killer picks).
        int network = 0;
        ASSERT_TRUE (hubtest::pumpUntil ([&]
        {
            network = networkProcessOf (helper);
            return network != 0 && helperLog().contains ("network process " + juce::String (network) + " serves the pages");
        })) << helperLog();
        ASSERT_EQ (::kill (network, SIGKILL), 0);
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! producttest::isRunning (network); }));

        // The same view, loaded again: its new Blob reads back.
        EXPECT_TRUE (waitForScript (page, "window.loads", juce::String (round + 1), {})) << helperLog();
        EXPECT_EQ (evaluate (page, "window.readBack()", {}), juce::String ("1"));
        EXPECT_TRUE (waitForScript (page, "window.read", "\"kept " + juce::String (round + 1) + "\"", {})) << helperLog();
        EXPECT_FALSE (page.isPageUnavailable());
    }
    EXPECT_EQ (countLogLines ("Product pages: the web view's network process ended (not by the Hub); its pages are loaded again"), 3)
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText();
}

TEST_F (EngineProcessEndTest, firstLoadsWhoseWebProcessEndedBeforeTheyBeganStillEndShownOrSaidToBeUnavailable)
{
    RUN_ON_OWN_DISPLAY();
    // Two views made close together while their web process starts, their
    // first loads held back by the server; the process ends from outside
    // before either began.
    auto held = webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8");
    held.hold = true;
    server.script ("GET", "/engine/held-first.html", held);
    server.script ("GET", "/engine/held-second.html", held);
    openWindow();
    auto& first = addPageAt (url ("/engine/held-first.html"), true);
    hubtest::pumpFor (300);
    auto& second = addPageAt (url ("/engine/held-second.html"), true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return requestsFor (server, "/engine/held-first.html") >= 1
                                                   && requestsFor (server, "/engine/held-second.html") >= 1; }));
    const int helper = first.getBrowser().getHelperProcessId();
    const auto processes = producttest::webProcessesOf (helper);
    ASSERT_EQ (processes.size(), 1u);
    ASSERT_EQ (::kill (processes[0], SIGKILL), 0);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! producttest::isRunning (processes[0]); }));
    server.script ("GET", "/engine/held-first.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    server.script ("GET", "/engine/held-second.html", webservice::ScriptedReply::text (200, plainPage, "text/html; charset=utf-8"));
    server.release();

    // Each ends in a state a person can act on: its page, or the notice
    // (and its page when shown again).
    for (auto* page : { &first, &second })
    {
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->isPageUnavailable() || (page->isPageLoaded() && page->isPageRevealed()); }))
            << page->getUrl() << "\n" << helperLog();
        if (page->isPageUnavailable())
        {
            page->setVisible (false);
            page->setVisible (true);
            page->updateProduct (page->getProduct());
        }
        EXPECT_TRUE (waitForScript (*page, "document.body.innerText.length > 20", "true", {})) << helperLog();
    }
}
