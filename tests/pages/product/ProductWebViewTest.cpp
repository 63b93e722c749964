// The product web page in a real window with the real web-view helper,
// against the local web service's demo website. Each test runs in a child
// process on an X server of its own (real pointer clicks, screenshots).

#include "ProductPageFixture.h"
#include "pages/product/PageBackgrounds.h"
#include "support/RenderProbe.h"

#include <csignal>

namespace
{
using producttest::ProductWebViewTest;
using producttest::helperProcesses;
const std::string& pagePath = producttest::pagePath;
const std::string& featuresPath = producttest::featuresPath;
} // namespace

TEST_F (ProductWebViewTest, placeholderInThePagesColoursThenThePageWithOneLibraryLink)
{
    RUN_ON_OWN_DISPLAY();

    // The colours are known before the page opens, as after a store visit.
    PageBackgrounds::getInstance().request (url (pagePath));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return PageBackgrounds::getInstance().getColours (url (pagePath)).hasVisibleGlow(); }));

    // The page is held at the web service: the placeholder shows meanwhile.
    auto held = webservice::ScriptedReply::text (200, "", "text/html; charset=utf-8");
    held.bodyFile = (hubtest::sourceDir().getFullPathName() + "/tools/demo/pages/tallowmere.html").toStdString();
    held.hold = true;
    server.script ("GET", pagePath, held);

    auto& v = open (product (pagePath, true));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (pagePath).size() >= 1; }));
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
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return libraryShown == 1; }));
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

    // The loads the view has handled since the last clear, with the history
    // each reported: Back follows what the view was told last.
    std::vector<std::pair<juce::String, bool>> finished;
    auto handleFinished = v.getBrowser().onLoadFinished;
    v.getBrowser().onLoadFinished = [&finished, handleFinished] (const juce::String& loaded, bool canGoBack)
    {
        handleFinished (loaded, canGoBack);
        finished.push_back ({ loaded, canGoBack });
    };
    const auto handled = [&finished] (const juce::String& part, bool canGoBack)
    {
        return hubtest::pumpUntil ([&]
        {
            for (const auto& [loaded, back] : finished)
                if (loaded.contains (part) && back == canGoBack)
                    return true;
            return false;
        });
    };

    struct Step { const char* link; const char* landsOn; };
    const Step steps[] = {
        { "features-link", featuresPath.c_str() },
        { "moved-link", featuresPath.c_str() },   // a redirect to the same page
    };
    for (const auto& step : steps)
    {
        finished.clear();
        evaluate (v, "document.getElementById('" + juce::String (step.link) + "').click()", {});
        ASSERT_TRUE (waitForPath (v, step.landsOn)) << step.link;
        ASSERT_TRUE (handled (step.landsOn, true)) << step.link;
        finished.clear();
        v.goBack();
        ASSERT_TRUE (waitForPath (v, pagePath)) << step.link;
        ASSERT_TRUE (handled (pagePath, false)) << step.link;
        EXPECT_EQ (backs, 0) << step.link;
    }

    // A page that cannot be reached shows the engine's error, and Back
    // returns from it.
    const auto unreachable = "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()) + "/unreachable/";
    finished.clear();
    evaluate (v, "location.href='" + unreachable + "'", {});
    waitForScript (v, "document.body.textContent.trim().indexOf('Error code: ') === 0", "true");
    screenshot ("product-page-failed-load.png");
    ASSERT_TRUE (handled ("/unreachable/", true));
    finished.clear();
    v.goBack();
    ASSERT_TRUE (waitForPath (v, pagePath));
    ASSERT_TRUE (handled (pagePath, false));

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

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return record.loadFileAsString().trim().contains ("window=open"); }))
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
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return featuresFinished > 0; }));
    evaluate (v, "var a=document.createElement('audio');a.id='tone2';a.src='/media/tone.wav';a.loop=true;"
                 "document.body.appendChild(a);a.play();true", {});
    ASSERT_TRUE (waitForScript (v, "document.getElementById('tone2').paused", "false"));
    v.goBack();   // the page comes back from the cache and finishes while hidden
    ASSERT_TRUE (waitForPath (v, pagePath));
    evaluate (v, "document.getElementById('tone').play(); true");
    hubtest::pumpFor (200);
    v.getBrowser().evaluate ("location.reload()", {});
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (pagePath).size() >= 2; }));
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
    EXPECT_TRUE (hubtest::pumpUntil ([] { return helperProcesses().empty(); }));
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
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return v.isPageUnavailable(); }));
    EXPECT_FALSE (v.getBrowser().isVisible());
    screenshot ("product-page-helper-gone.png");

    // Still responsive: Back leaves the page.
    v.goBack();
    EXPECT_EQ (backs, 1);

    // Shown again: a new helper, and the page is asked for again.
    v.updateProduct (product());
    EXPECT_FALSE (v.isPageUnavailable());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (pagePath).size() >= (size_t) (requestsBefore + 1); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return v.getBrowser().isHostMappedForTesting(); }));
    EXPECT_NE (v.getBrowser().getHelperProcessId(), firstHelper);
    EXPECT_TRUE (waitForPath (v, pagePath));
}

TEST_F (ProductWebViewTest, aKeptPageIsLoadedAfreshOnlyWhenItsProductChanged)
{
    RUN_ON_OWN_DISPLAY();
    auto p = product();
    p.priceCents = 1900;
    auto& v = open (p);
    ASSERT_TRUE (waitUntilShown (v));
    const auto requestsBefore = server.requestsTo (pagePath).size();

    // Shown again as it was: the page stays, nothing is asked for again.
    v.updateProduct (p);
    hubtest::pumpFor (1500);
    EXPECT_EQ (server.requestsTo (pagePath).size(), requestsBefore);

    // The administrator changed the price: the page is asked for again.
    p.priceCents = 2500;
    v.updateProduct (p);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return server.requestsTo (pagePath).size() >= (size_t) (requestsBefore + 1); }));
    EXPECT_TRUE (waitUntilShown (v));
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
