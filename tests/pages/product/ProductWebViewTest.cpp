// The product web page in a real window with the real web-view helper,
// against the local web service's demo website. Each test runs in a child
// process on an X server of its own (real pointer clicks, screenshots).

#include "app/LoginTestSupport.h"
#include "pages/product/PageBackgrounds.h"
#include "pages/product/ProductPageScripts.h"
#include "pages/product/ProductWebView.h"
#include "support/ChildTestProcess.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#define RUN_ON_OWN_DISPLAY()                          \
    if (logintest::runCurrentTestOnPrivateDisplay()) \
        return

namespace
{
// The test site's pages: odd layouts, hostile links and scripts.
const std::string pagePath = "/test-site/products/tallowmere/";
const std::string featuresPath = "/test-site/products/tallowmere/features/";

/** The helper processes that are children of this test process. */
std::vector<int> helperProcesses()
{
    std::vector<int> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        fields.removeEmptyStrings();
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid()
            && name.startsWith ("quorvelle-web"))
            found.push_back (pid);
    }
    return found;
}

class ProductWebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! hubtest::isChildProcess())
            return;
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        ASSERT_TRUE (server.start());
        server.useDemoData();
        helper = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBHELPER", hubtest::webHelperProgram().getFullPathName());
        website = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBSITE_ORIGIN",
                                                                         juce::String (server.origin()));
    }

    void TearDown() override
    {
        // The page goes before its window, as MainComponent's pages go
        // before the main window's peer.
        view.reset();
        window.reset();
        server.release();
        hubtest::pumpFor (50);
    }

    juce::String url (const std::string& path) const { return juce::String (server.origin() + path); }

    Product product (const std::string& path = pagePath, bool owned = false) const
    {
        Product p;
        p.id = "001";
        p.name = "Tallowmere";
        p.webUrl = url (path);
        p.isOwned = owned;
        p.platforms = { "win" };
        return p;
    }

    ProductWebView& open (const Product& p)
    {
        view = std::make_unique<ProductWebView> (p, [this] { ++backs; });
        view->onShowLibrary = [this] { ++libraryShown; };
        view->updateProduct (p);
        window = std::make_unique<hubtest::DesktopWindow> (*view, 1000, 720);
        view->setBounds (0, 0, 1000, 720);
        return *view;
    }

    /** Waits until the page is shown: finished, revealed and embedded. */
    bool waitUntilShown (ProductWebView& v, int timeoutMs = 30000)
    {
        return hubtest::pumpUntil ([&] { return v.isPageLoaded() && v.isPageRevealed()
                                                && v.getBrowser().isHostMappedForTesting(); }, timeoutMs);
    }

    /** The script's result as JSON text; nothing when it failed. */
    std::optional<juce::String> evaluate (ProductWebView& v, const juce::String& script,
                                          const juce::String& world = ProductPageScripts::world)
    {
        bool done = false, ok = false;
        juce::String result;
        v.getBrowser().evaluate (script, world, [&] (bool succeeded, const juce::String& json)
        {
            done = true;
            ok = succeeded;
            result = json;
        });
        if (! hubtest::pumpUntil ([&] { return done; }, 10000) || ! ok)
            return std::nullopt;
        return result;
    }

    bool waitForScript (ProductWebView& v, const juce::String& script, const juce::String& expected,
                        int timeoutMs = 20000)
    {
        juce::String last;
        const bool matched = hubtest::pumpUntil ([&]
        {
            last = evaluate (v, script).value_or ("<failed>");
            return last == expected;
        }, timeoutMs);
        EXPECT_TRUE (matched) << script << " gave " << last << ", not " << expected;
        return matched;
    }

    bool waitForPath (ProductWebView& v, const std::string& path)
    {
        return waitForScript (v, "location.pathname", "\"" + juce::String (path) + "\"");
    }

    /** A real pointer click on the element, through the X server. */
    void clickElement (ProductWebView& v, const juce::String& selector)
    {
        const auto rect = evaluate (v, "(function(){var r=document.querySelector('" + selector
                                           + "').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()");
        ASSERT_TRUE (rect.has_value()) << selector;
        auto point = juce::JSON::parse (*rect);
        ASSERT_TRUE (point.isArray()) << *rect;

        const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        const auto origin = v.getBrowser().getScreenPosition().toDouble() * scale;
        const auto x = juce::roundToInt (origin.x + (double) point[0] * scale);
        const auto y = juce::roundToInt (origin.y + (double) point[1] * scale);
        const auto command = "xdotool mousemove --sync " + juce::String (x) + " " + juce::String (y) + " click 1";
        ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
        hubtest::pumpFor (100);
    }

    /** The whole screen into docs/screenshots when HUB_SCREENSHOT_DIR is set. */
    void screenshot (const juce::String& name)
    {
        hubtest::pumpFor (300);
        const auto* folder = std::getenv ("HUB_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == 0)
            return;
        const auto command = "import -window root '" + juce::String (folder) + "/" + name + "'";
        EXPECT_EQ (std::system (command.toRawUTF8()), 0) << command;
    }

    webservice::WebServiceFixture server;
    hubtest::ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    std::unique_ptr<hubtest::ScopedEnvironmentVariable> helper, website;
    std::unique_ptr<ProductWebView> view;
    std::unique_ptr<hubtest::DesktopWindow> window;
    int backs = 0;
    int libraryShown = 0;
};
} // namespace

TEST_F (ProductWebViewTest, placeholderInThePagesColoursThenThePageWithOneLibraryLink)
{
    RUN_ON_OWN_DISPLAY();

    // The colours are known before the page opens, as after a store visit.
    PageBackgrounds::getInstance().request (url (pagePath));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return PageBackgrounds::getInstance().getColours (url (pagePath)).hasVisibleGlow(); }, 20000));

    // The page is held at the web service: the placeholder shows meanwhile.
    auto held = webservice::ScriptedReply::text (200, "", "text/html; charset=utf-8");
    held.bodyFile = (hubtest::sourceDir().getFullPathName() + "/tools/demo/pages/tallowmere.html").toStdString();
    held.hold = true;
    server.script ("GET", pagePath, held);

    auto& v = open (product (pagePath, true));
    ASSERT_TRUE (server.waitForRequests (pagePath, 1, std::chrono::seconds (30)));
    hubtest::pumpFor (400);
    EXPECT_FALSE (v.isPageRevealed());
    EXPECT_FALSE (v.getBrowser().isHostMappedForTesting());

    const auto placeholder = hubtest::renderComponent (v);
    const juce::Colour base (PageGlowColours::baseColour);
    EXPECT_FALSE (hubtest::isNear (placeholder.getPixelAt (180, 56 + 40), base, 10)) << "the first glow is painted";
    EXPECT_TRUE (hubtest::isNear (placeholder.getPixelAt (500, 700), base, 3));
    screenshot ("product-page-placeholder.png");

    server.release (pagePath);
    ASSERT_TRUE (waitUntilShown (v));
    waitForScript (v, "document.documentElement.hasAttribute('data-quorvelle-ready')", "true");

    // The site's header and its links to the Hub are hidden.
    EXPECT_EQ (evaluate (v, "getComputedStyle(document.querySelector('header.nav')).display"), juce::String ("\"none\""));
    EXPECT_EQ (evaluate (v, "getComputedStyle(document.getElementById('hub-anchor')).display"), juce::String ("\"none\""));
    EXPECT_EQ (evaluate (v, "getComputedStyle(document.getElementById('hub-download')).display"), juce::String ("\"none\""));

    // One link after the purchase button, also after more loads and updates.
    waitForScript (v, "document.querySelectorAll('#quorvelle-hub-action').length", "1");
    v.updateProduct (product (pagePath, true));
    v.updateActionButton();
    v.updateProduct (product (pagePath, true));
    EXPECT_EQ (evaluate (v, "document.querySelectorAll('#quorvelle-hub-action').length"), juce::String ("1"));
    EXPECT_EQ (evaluate (v, "document.getElementById('quorvelle-hub-action').textContent"), juce::String ("\"In Your Library\""));
    EXPECT_EQ (evaluate (v, "document.getElementById('quorvelle-hub-action').previousElementSibling.id"), juce::String ("\"buy\""));
    screenshot ("product-page-loaded.png");

    // The site's own script found no bridge, and its scripted click on the
    // Hub's link (1.5 s after loading) and the other-origin frame did nothing.
    EXPECT_EQ (evaluate (v, "document.getElementById('page-bridge-result').textContent", {}), juce::String ("\"no handler\""));
    hubtest::pumpFor (2500);
    EXPECT_EQ (libraryShown, 0);

    // A person's click on the link shows the library.
    clickElement (v, "#quorvelle-hub-action");
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return libraryShown == 1; }, 10000));
    EXPECT_EQ (backs, 0);
}

TEST_F (ProductWebViewTest, notOwnedGetsNoLinkAndTheNoteFollowsThePlatforms)
{
    RUN_ON_OWN_DISPLAY();
    auto p = product ("/test-site/products/lanternfold/");
    p.platforms = { "mac" };
    auto& v = open (p);
    ASSERT_TRUE (waitUntilShown (v));

    waitForScript (v, "document.getElementById('quorvelle-hub-note') && document.getElementById('quorvelle-hub-note').textContent",
                   "\"No Windows build of this yet.\"");
    EXPECT_EQ (evaluate (v, "document.querySelectorAll('#quorvelle-hub-action').length"), juce::String ("0"));
    EXPECT_EQ (evaluate (v, "document.getElementById('quorvelle-hub-note').previousElementSibling.className"),
               juce::String ("\"page-buy\""));

    // Owned and with a Windows build: the link comes, the note goes.
    p.isOwned = true;
    p.platforms = {};
    v.updateProduct (p);
    waitForScript (v, "document.querySelectorAll('#quorvelle-hub-action').length", "1");
    EXPECT_EQ (evaluate (v, "document.querySelectorAll('#quorvelle-hub-note').length"), juce::String ("0"));
}

TEST_F (ProductWebViewTest, backFollowsTheEnginesHistoryAfterALinkARedirectAndAFailedLoad)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    ASSERT_TRUE (waitForPath (v, pagePath));

    struct Step { const char* link; const char* landsOn; };
    const Step steps[] = {
        { "features-link", featuresPath.c_str() },
        { "moved-link", featuresPath.c_str() },   // a redirect to the same page
    };
    for (const auto& step : steps)
    {
        evaluate (v, "document.getElementById('" + juce::String (step.link) + "').click()", {});
        ASSERT_TRUE (waitForPath (v, step.landsOn)) << step.link;
        hubtest::pumpUntil ([&] { return false; }, 300);   // the finished load reports the history
        v.goBack();
        ASSERT_TRUE (waitForPath (v, pagePath)) << step.link;
        EXPECT_EQ (backs, 0) << step.link;
    }

    // A page that cannot be reached shows the engine's error, and Back
    // returns from it.
    const auto unreachable = "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()) + "/unreachable/";
    evaluate (v, "location.href='" + unreachable + "'", {});
    waitForScript (v, "document.body.textContent.trim().indexOf('Error code: ') === 0", "true");
    screenshot ("product-page-failed-load.png");
    hubtest::pumpFor (300);
    v.goBack();
    ASSERT_TRUE (waitForPath (v, pagePath));
    hubtest::pumpFor (300);

    // Nothing left to go back to: Back leaves the page.
    v.goBack();
    EXPECT_EQ (backs, 1);
}

TEST_F (ProductWebViewTest, newWindowsReachTheUrlOpenerOnlyForWebAddresses)
{
    RUN_ON_OWN_DISPLAY();
    const auto record = root.getRoot().getChildFile ("opened.txt");
    const auto opener = root.getRoot().getChildFile ("opener.sh");
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));
    hubtest::ScopedEnvironmentVariable openerSetting ("QUORVELLE_URL_OPENER", opener.getFullPathName());

    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    waitForScript (v, "document.documentElement.hasAttribute('data-quorvelle-ready')", "true");

    for (auto* id : { "#blank-other", "#open-other", "#blank-http", "#open-http" })
        clickElement (v, id);

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return record.loadFileAsString().trim().contains ("window=open"); }, 15000))
        << record.loadFileAsString();
    hubtest::pumpFor (500);

    auto lines = juce::StringArray::fromLines (record.loadFileAsString().trim());
    juce::StringArray expected;
    expected.add (url (featuresPath) + "?window=blank");
    expected.add (url ("/store/tallowmere/") + "?window=open");
    EXPECT_EQ (lines, expected);
    // No second page opened inside the Hub, and the view stayed where it was.
    EXPECT_TRUE (waitForPath (v, pagePath));
}

TEST_F (ProductWebViewTest, hidingPausesTheAudioAlsoForAPageThatFinishesWhileHidden)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));

    evaluate (v, "document.getElementById('tone').play(); true");
    ASSERT_TRUE (waitForScript (v, "document.getElementById('tone').paused", "false"));

    v.setVisible (false);
    EXPECT_TRUE (waitForScript (v, "document.getElementById('tone').paused", "true"));
    EXPECT_FALSE (v.getBrowser().isHostMappedForTesting());

    // Playing again while hidden, then a load that finishes out of sight:
    // the page is paused again.
    v.setVisible (true);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return v.getBrowser().isHostMappedForTesting(); }));
    v.setVisible (false);
    // The features page's finished load pauses its media (it is out of
    // sight): the second tone is made only after the view has handled it.
    int featuresFinished = 0;
    auto handleFinished = v.getBrowser().onLoadFinished;
    v.getBrowser().onLoadFinished = [&featuresFinished, handleFinished] (const juce::String& loaded, bool canGoBack)
    {
        handleFinished (loaded, canGoBack);
        if (loaded.contains (featuresPath))
            ++featuresFinished;
    };
    evaluate (v, "document.getElementById('features-link').click()", {});
    ASSERT_TRUE (waitForPath (v, featuresPath));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return featuresFinished > 0; }, 20000));
    evaluate (v, "var a=document.createElement('audio');a.id='tone2';a.src='/media/tone.wav';a.loop=true;"
                 "document.body.appendChild(a);a.play();true", {});
    ASSERT_TRUE (waitForScript (v, "document.getElementById('tone2').paused", "false"));
    v.goBack();   // the page comes back from the cache and finishes while hidden
    ASSERT_TRUE (waitForPath (v, pagePath));
    evaluate (v, "document.getElementById('tone').play(); true");
    hubtest::pumpFor (200);
    v.getBrowser().evaluate ("location.reload()", {});
    ASSERT_TRUE (server.waitForRequests (pagePath, 2, std::chrono::seconds (20)));
    EXPECT_TRUE (waitForScript (v, "document.readyState === 'complete' && document.getElementById('tone').paused", "true"));
}

TEST_F (ProductWebViewTest, oneHelperServesThreePagesAndNoneRunsAfterTheLastIsGone)
{
    RUN_ON_OWN_DISPLAY();
    juce::Component content;
    hubtest::DesktopWindow host (content, 1000, 720);

    std::vector<std::unique_ptr<ProductWebView>> pages;
    for (auto* path : { "/test-site/products/tallowmere/", "/test-site/products/brasswick/", "/test-site/products/halvard/" })
    {
        auto p = product (path);
        pages.push_back (std::make_unique<ProductWebView> (p, [] {}));
        content.addAndMakeVisible (*pages.back());
        pages.back()->setBounds (0, 0, 1000, 720);
    }
    for (auto& page : pages)
        ASSERT_TRUE (waitUntilShown (*page)) << page->getUrl();

    const int pid = pages[0]->getBrowser().getHelperProcessId();
    EXPECT_GT (pid, 0);
    for (auto& page : pages)
        EXPECT_EQ (page->getBrowser().getHelperProcessId(), pid);
    EXPECT_EQ (helperProcesses(), std::vector<int> ({ pid }));

    pages.clear();
    EXPECT_TRUE (hubtest::waitUntil ([] { return helperProcesses().empty(); }, 20000));
}

TEST_F (ProductWebViewTest, aKilledHelperLeavesTheHubResponsiveAndTheNextOpenReloads)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = open (product());
    ASSERT_TRUE (waitUntilShown (v));
    const int firstHelper = v.getBrowser().getHelperProcessId();
    ASSERT_GT (firstHelper, 0);
    const auto requestsBefore = server.requestsTo (pagePath).size();

    ASSERT_EQ (::kill (firstHelper, SIGKILL), 0);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return v.isPageUnavailable(); }, 10000));
    EXPECT_FALSE (v.getBrowser().isVisible());
    screenshot ("product-page-helper-gone.png");

    // Still responsive: Back leaves the page.
    v.goBack();
    EXPECT_EQ (backs, 1);

    // Shown again: a new helper, and the page is asked for again.
    v.updateProduct (product());
    EXPECT_FALSE (v.isPageUnavailable());
    ASSERT_TRUE (server.waitForRequests (pagePath, requestsBefore + 1, std::chrono::seconds (30)));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return v.getBrowser().isHostMappedForTesting(); }, 30000));
    EXPECT_NE (v.getBrowser().getHelperProcessId(), firstHelper);
    EXPECT_TRUE (waitForPath (v, pagePath));
}

TEST_F (ProductWebViewTest, aMissingHelperOrAnAddressThatIsNotWebShowsTheNotice)
{
    RUN_ON_OWN_DISPLAY();
    {
        hubtest::ScopedEnvironmentVariable missing ("QUORVELLE_WEBHELPER", "/nonexistent/quorvelle-webhelper");
        auto& v = open (product());
        EXPECT_TRUE (v.isPageUnavailable());
        const auto image = hubtest::renderComponent (v);
        EXPECT_GT (hubtest::countPixels (image, { 0, 56, 1000, 664 }, [] (juce::Colour c)
                                         { return c.getBrightness() > 0.3f; }), 20) << "the notice is drawn";
        v.goBack();
        EXPECT_EQ (backs, 1);
        view.reset();
        window.reset();
    }

    for (auto* address : { "file:///etc/passwd", "javascript:alert(1)", "quorvelle-other:open", "/products/tallowmere/" })
    {
        auto p = product();
        p.webUrl = address;
        auto& v = open (p);
        EXPECT_TRUE (v.isPageUnavailable()) << address;
        EXPECT_EQ (v.getBrowser().getHelperProcessId(), -1) << address;
        view.reset();
        window.reset();
    }
    EXPECT_TRUE (helperProcesses().empty());
}
