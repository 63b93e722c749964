/*
 * Puts the store page in a real desktop window that talks to a local scripted web service, and
 * gives tests helpers that write catalogue replies as literal JSON. SetUp skips when there is no
 * display. It then starts the server, wraps the page's fetch launcher so launched and finished
 * fetches are counted, and points the API origin variable at the server. Only after that does it
 * build the auth manager, the page and the window, in that order. Tests call loadAndWait or
 * settle, which pump the message loop until every counted fetch has ended and its posted reply has
 * been handled. TearDown releases held replies before destroying the window and page, settles, and
 * then puts back the default launcher.
 */
#pragma once

// The store page in a real window against the local web service, with
// helpers to write catalogue replies literally.

#include "pages/store/StorePage.h"
#include "services/DetachedWorkers.h"
#include "services/PageFetch.h"
#include "services/AuthManager.h"
#include "services/AuthTestSupport.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"
#include "ui/kit/HubDrawing.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace storetest
{

// storeRequests counts requests to this path, which tells a test that a load reached the server.
inline const std::string productsPath = "/api/products/";

/** One catalogue entry as JSON text. */
struct Entry
{
    // Only id and name lack defaults, so the two-value brace initialisation in numbered fills
    // those two and leaves every other field at its default here.
    std::string id, name, category = "Instruments", version = "1.0.0";
    int priceCents = 4900;
    bool owned = false;
    std::string platforms = "[\"win\",\"mac\"]";
    std::string imageUrl, webUrl;

    std::string json() const
    {
        // Field text is pasted between quotes as it stands, and platforms is pasted as raw JSON
        // array text. With the defaults, an entry yields
        // ...,"priceCents":4900,"isOwned":false,"platforms":["win","mac"],...
        return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"category\":\"" + category + "\",\"version\":\""
             + version + "\",\"priceCents\":" + std::to_string (priceCents) + ",\"isOwned\":"
             + (owned ? "true" : "false") + ",\"platforms\":" + platforms + ",\"imageUrl\":\"" + imageUrl
             + "\",\"webUrl\":\"" + webUrl + "\"}";
    }
};

inline std::string catalogue (const std::vector<Entry>& entries)
{
    // Commas go only between entries, so an empty vector yields {"products":[]}.
    std::string text = "{\"products\":[";
    for (size_t i = 0; i < entries.size(); ++i)
        text += (i > 0 ? "," : "") + entries[i].json();
    return text + "]}";
}

inline std::vector<Entry> numbered (int count, const std::string& prefix = "P")
{
    std::vector<Entry> list;
    // For numbered(2, "Q") this gives ids Q0 and Q1, named "Q product 0" and "Q product 1".
    for (int i = 0; i < count; ++i)
        list.push_back ({ prefix + std::to_string (i), prefix + " product " + std::to_string (i) });
    return list;
}

inline webservice::ScriptedReply catalogueReply (const std::vector<Entry>& entries, bool hold = false)
{
    auto reply = webservice::ScriptedReply::json (200, catalogue (entries));
    // A held reply keeps its fetch from ending, so settle cannot finish until the server releases
    // it, as TearDown does with server.release().
    reply.hold = hold;
    return reply;
}

class StorePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        ASSERT_TRUE (server.start());
        // The launcher is replaced before the page exists, so every fetch the page starts is
        // counted.
        countFetches();
        // The variable is set before the auth manager and page are built, and it is restored when
        // origin is reset at fixture destruction.
        origin = std::make_unique<authtest::ScopedEnv> ("QUORVELLE_API_ORIGIN", juce::String (server.origin()));
        auth = std::make_unique<AuthManager>();
        page = std::make_unique<StorePage> (auth.get());
        page->setSize (1000, 564);
        window = std::make_unique<hubtest::DesktopWindow> (*page, 1000, 564);
    }

    void TearDown() override
    {
        // Releasing held replies first lets pending fetches end. The window goes before the page
        // it shows, and settle then waits for the workers before the launcher is reset.
        server.release();
        window.reset();
        page.reset();
        settle();
        PageFetch::setWorkerLauncherForTesting ({});
    }

    /** The page's fetches run as ever, counted: a fetch that ended has
        posted its reply. */
    void countFetches()
    {
        // The counters are captured as shared_ptr copies, so a detached job that ends late still
        // has live counters. If the launch fails, the increment is undone so that launched and
        // ended can still become equal.
        PageFetch::setWorkerLauncherForTesting ([launched = fetchesLaunched, ended = fetchesEnded] (std::function<void()> job)
        {
            ++*launched;
            if (DetachedWorkers::launchDetached ([job, ended] { job(); ++*ended; }))
                return true;
            --*launched;
            return false;
        });
    }

    juce::String url (const std::string& path) const { return juce::String (server.origin() + path); }

    size_t storeRequests() const { return server.requestsTo (productsPath).size(); }

    /** Loads and waits until the reply of this load was handled. */
    void loadAndWait()
    {
        // Taking the count before the load means only a new request satisfies the wait.
        const auto before = storeRequests();
        page->loadProducts();
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return storeRequests() > before; }));
        ASSERT_TRUE (settle());
    }

    /** Runs the message loop until every fetch started so far has ended and
        its reply was handled (a held reply must have been released). */
    bool settle()
    {
        // This returns false if either pump reports failure, for example because a held reply was
        // never released.
        return hubtest::pumpUntil ([this] { return fetchesEnded->load() == fetchesLaunched->load(); })
               && hubtest::pumpPostedMessages();
    }

    bool signIn (const juce::String& email, const juce::String& password)
    {
        // 0 means pending, 1 success and 2 failure. The state is shared so the callback can still
        // write it if it runs after this function returns.
        auto done = std::make_shared<int> (0);
        auth->login (email, password, false, [done] (bool ok, const juce::String&) { *done = ok ? 1 : 2; });
        return hubtest::pumpUntil ([done] { return *done != 0; }) && *done == 1;
    }

    // A hidden label yields an empty string, so tests can compare against the empty string when no
    // message is shown.
    juce::String shownText() { return page->getMessageLabel().isVisible() ? page->getMessageLabel().getText() : juce::String(); }
    int cardCount() { return page->getGrid().getNumChildComponents(); }

    void saveScreenshot (const juce::String& name)
    {
        // Renders off screen, with the hub background painted beneath the page as in the window.
        auto image = hubtest::renderWith (page->getWidth(), page->getHeight(), [this] (juce::Graphics& g)
        {
            paintHubBackground (g, *page);
            page->paintEntireComponent (g, true);
        });
        hubtest::saveScreenshotIfAsked (image, name);
    }

    hubtest::ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    // The counters are shared with the launcher lambda installed by countFetches, and settle
    // compares them.
    std::shared_ptr<std::atomic<int>> fetchesLaunched = std::make_shared<std::atomic<int>> (0),
                                      fetchesEnded = std::make_shared<std::atomic<int>> (0);
    webservice::WebServiceFixture server;
    std::unique_ptr<authtest::ScopedEnv> origin;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<StorePage> page;
    std::unique_ptr<hubtest::DesktopWindow> window;
};

} // namespace storetest
