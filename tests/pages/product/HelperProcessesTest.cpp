// Every process the helper runs for product pages is known and counted,
// with the real helper and real pages of the local web service: pages sent
// with Cross-Origin-Opener-Policy stay with the other pages, shown and kept;
// a page asking for another scheme on every task leaves a small hub log and
// does not grow the helper; Blobs, which the network process keeps, count
// toward the memory limit; what a site stores has a quota.

#include "ContainedPageFixture.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

namespace
{
using producttest::ContainedProductPageTest;
using producttest::countLogLines;
using producttest::HelperMemoryWatch;
using producttest::WebProcessMemoryWatch;

juce::String helperLog()
{
    return getHubDataFolder().getChildFile ("webhelper.log").loadFileAsString();
}

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

int networkProcessOf (int helper)
{
    for (const auto& p : producttest::descendantsOf (helper))
        if (p.name.startsWith ("WebKitNetwork"))
            return p.pid;
    return 0;
}

/** Lines of the hub log's kept text holding the text (counts not added up). */
int rawLogLines (const juce::String& text)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText()))
        n += line.contains (text) ? 1 : 0;
    return n;
}

juce::int64 folderBytes (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

class HelperProcessesTest : public ContainedProductPageTest
{
};
} // namespace

TEST_F (HelperProcessesTest, pagesSentWithCrossOriginOpenerPolicyAreShownKeptAndCountedWithTheOthers)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();

    // As a person goes through the store: a page, Back, the next one.
    const std::string path = "/test-pages/isolated.html";
    std::vector<ProductWebView*> opened;
    std::vector<juce::String> documents;
    int helper = 0;
    std::unique_ptr<WebProcessMemoryWatch> memory;
    for (int i = 1; i <= 5; ++i)
    {
        SCOPED_TRACE (i);
        if (! opened.empty())
            opened.back()->setVisible (false);
        auto& page = addPageAt (url (path + "?page=" + std::to_string (i)), true);
        expectContentShown (page, path);
        if (helper == 0)
        {
            helper = page.getBrowser().getHelperProcessId();
            memory = std::make_unique<WebProcessMemoryWatch> (helper);
        }
        opened.push_back (&page);
        documents.push_back (evaluate (page, "String(window.loadedAt)", {}).value_or ("?"));
    }

    // Shown longer than the helper's window for CPU out of sight (2 s): the
    // page in sight is the page its process serves, not a hidden one.
    hubtest::pumpFor (4000);
    screenshot ("product-page-isolated.png");
    EXPECT_FALSE (opened.back()->isPageUnavailable());
    EXPECT_TRUE (opened.back()->getBrowser().isVisible());

    // Every page is still its first document, hidden ones too: none was
    // ended or loaded again.
    for (size_t i = 0; i < opened.size(); ++i)
    {
        EXPECT_FALSE (opened[i]->isPageUnavailable()) << i;
        EXPECT_EQ (evaluate (*opened[i], "String(window.loadedAt)", {}).value_or ("gone"), documents[i]) << i;
    }
    std::cout << "[          ] " << memory->mostProcesses() << " web processes at most for five such pages" << std::endl;
    EXPECT_LE (memory->mostProcesses(), 2);
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText() << helperLog();
    // The helper knew whose each process was.
    EXPECT_TRUE (helperLog().contains ("serves the pages of group")) << helperLog();
    EXPECT_FALSE (helperLog().contains ("started for no known page")) << helperLog();
}

TEST_F (HelperProcessesTest, aPageAskingForAnotherSchemeOnEveryTaskLeavesASmallLogAndDoesNotGrowTheHelper)
{
    RUN_ON_OWN_DISPLAY();
    // Counts are written every 3 s here instead of every minute.
    HubLog::getInstance().setRepeatWindowForTesting (3000);
    openWindow();
    auto& page = addPageAt (url ("/test-pages/refusals.html"), true);
    int events = 0;
    auto handle = page.getBrowser().onPageRequest;
    page.getBrowser().onPageRequest = [&events, handle] (EmbeddedWebView::PageRequest r, const juce::String& u, bool g, int c)
    {
        ++events;
        handle (r, u, g, c);
    };
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageLoaded(); }, producttest::hangCeilingMs));
    const int helper = page.getBrowser().getHelperProcessId();
    const int ownBefore = producttest::statusMiB (helper, "VmHWM:");
    HelperMemoryWatch memory (helper);
    const auto startedAt = nowSeconds();

    // The engine keeps every navigation a page asks for in the helper until
    // the page's process ends: past a bound, it is ended, which gives them back.
    const juce::String ended = "Product page: ended the page " + url ("/test-pages/refusals.html") + " (navigations)";
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return rawLogLines (ended) == 1; }, producttest::hangCeilingMs))
        << HubLog::getInstance().getRecentText() << helperLog();
    const auto seconds = nowSeconds() - startedAt;
    EXPECT_TRUE (page.isPageUnavailable());

    // Each refusal recorded, in a few lines with their counts.
    const juce::String refused = "Product page: refused a navigation to foo: (no click of its own)";
    const auto refusals = countLogLines (refused);
    std::cout << "[          ] " << refusals << " refusals in " << seconds << " s: " << events
              << " events reached the Hub, " << rawLogLines (refused) << " log lines; the helper held "
              << ownBefore << " MiB before, at most " << memory.largestOwnMiB() << " MiB" << std::endl;
    EXPECT_GT (refusals, 4000) << HubLog::getInstance().getRecentText();
    EXPECT_LE (rawLogLines (refused), 3 + (int) (seconds / 3.0) * 2) << HubLog::getInstance().getRecentText();
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains (refused + " (repeated "));
    EXPECT_LE (events, 4 + (int) seconds * 2) << "the helper tells the refusals of each second at most twice";
    EXPECT_LT (getHubDataFolder().getChildFile ("hub.log").getSize(), 64 * 1024);
    EXPECT_LT (memory.largestOwnMiB() - ownBefore, 64) << "the helper's own process grew with the refusals";
}

TEST_F (HelperProcessesTest, aPageKeepingBlobsHasTheNetworkProcessEndedPastTheLimitAndIsLoadedAgain)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& page = addPageAt (url ("/test-pages/blobs.html"), true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageLoaded(); }));
    const int helper = page.getBrowser().getHelperProcessId();
    const int network = networkProcessOf (helper);
    ASSERT_NE (network, 0);

    // The helper ends the process holding the most: the network process
    // with the Blobs or, until the engine collects the page's own copies of
    // their bytes, the page's web process. Either way a process ends and
    // the memory comes back under the limit.
    const juce::String networkEnded = "Product pages: ended the web view's network process (memory)";
    const juce::String pageEnded = "Product page: ended the page " + url ("/test-pages/blobs.html") + " (memory)";
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countLogLines (networkEnded) + countLogLines (pageEnded) >= 1; }))
        << HubLog::getInstance().getRecentText() << helperLog();
    EXPECT_TRUE (hubtest::pumpUntil ([&]
    {
        int total = producttest::residentMiBOf (helper);
        for (const auto& p : producttest::descendantsOf (helper))
            total += producttest::residentMiBOf (p.pid);
        return total < 1024;
    })) << helperLog();

    // What the helper read when it acted: the sum past the limit, and the
    // process holding the most.
    juce::String decision;
    for (const auto& line : juce::StringArray::fromLines (helperLog()))
        if (decision.isEmpty() && line.contains ("over their limit of 1024 MiB: ended the "))
            decision = line.fromFirstOccurrenceOf ("the helper and its processes held ", false, false);
    ASSERT_TRUE (decision.isNotEmpty()) << helperLog();
    const int heldMiB = decision.getIntValue();
    std::cout << "[          ] the helper read " << heldMiB << " MiB together and ended "
              << (countLogLines (networkEnded) > 0 ? "the network process" : "the page's web process") << std::endl;
    EXPECT_GT (heldMiB, 1024) << "ended only past the limit: " << decision;
    EXPECT_LT (producttest::mostTheHelperRead(), 1024 + 512) << decision;

    if (countLogLines (networkEnded) == 0)
    {
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return page.isPageUnavailable(); })) << helperLog();
        return;
    }
    // The engine starts another one; the page stays shown (loaded again in place).
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! producttest::isRunning (network); }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { const auto now = networkProcessOf (helper); return now != 0 && now != network; }));
    EXPECT_TRUE (waitForScript (page, "document.title", "\"Blobs\"", {}));
    EXPECT_FALSE (page.isPageUnavailable());
    EXPECT_EQ (countLogLines ("Product page: ended the page"), 0) << HubLog::getInstance().getRecentText();
}

TEST_F (HelperProcessesTest, whatASiteStoresHasAQuotaThatKeepsTheWebDataFolderSmall)
{
    RUN_ON_OWN_DISPLAY();
    openWindow();
    auto& page = addPageAt (url ("/test-pages/storage.html"), true);
    ASSERT_TRUE (waitUntilShown (page));
    ASSERT_TRUE (waitForScript (page, "window.refused !== null", "true", producttest::hangCeilingMs, {}))
        << evaluate (page, "document.getElementById('state').textContent", {}).value_or ("?");

    const auto stored = evaluate (page, "window.stored", {}).value_or ("0").getLargeIntValue();
    const auto folder = getHubDataFolder().getChildFile ("WebView");
    std::cout << "[          ] the page stored " << stored / (1024 * 1024) << " MiB before "
              << evaluate (page, "window.refused", {}).value_or ("?") << "; the web data folder holds "
              << folderBytes (folder) / (1024 * 1024) << " MiB" << std::endl;
    EXPECT_GE (stored, 8 * 1024 * 1024) << "the page could store";
    EXPECT_LE (stored, 50 * 1024 * 1024);
    EXPECT_LE (folderBytes (folder), (juce::int64) 100 * 1024 * 1024);
    EXPECT_FALSE (page.isPageUnavailable());
}
