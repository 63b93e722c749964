// Product pages in the Hub's main window with the real web-view helper: one
// helper for every page, "In Your Library" leading to the library, a killed
// helper leaving the Hub responsive, no helper left after the window, and
// the keyboard back on the card that opened a page when it is left.

#include "app/MainComponentTestSupport.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"
#include "support/SpawnedProcess.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"

#include <csignal>
#include <cstdlib>

using namespace maintest;
using Pages = std::vector<int>;

namespace
{
// Returns the pids of live children of this test process whose command name starts with the web
// helper's name. It scans every directory under /proc and reads its stat file. The fields are
// split only after the last ")", so a command name with spaces or parentheses cannot shift them:
// field 0 is then the state and field 1 the parent pid. Directories without a stat file load as
// empty and fail the size check.
std::vector<int> helperProcesses()
{
    std::vector<int> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        fields.removeEmptyStrings();
        // Zombies ("Z") are skipped, so a killed helper that has not yet been reaped no longer
        // counts. Matching on the opening parenthesis means the name must start with the helper's
        // prefix.
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid()
            && stat.contains ("(quorvelle-web"))
            found.push_back (entry.getFile().getFileName().getIntValue());
    }
    return found;
}

class MainProductPageTest : public MainComponentTest
{
protected:
    // Only the child process that runs the test on its own display sets the variables. They point
    // the Hub at the real helper program and at the test server's origin. The parent returns
    // early, so its two members stay null.
    void SetUp() override
    {
        MainComponentTest::SetUp();
        if (! hubtest::isChildProcess())
            return;
        helper = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBHELPER",
                                                                        hubtest::webHelperProgram().getFullPathName());
        website = std::make_unique<hubtest::ScopedEnvironmentVariable> ("QUORVELLE_WEBSITE_ORIGIN",
                                                                         juce::String (server.origin()));
    }

    // Builds a minimal product whose id and name are both the slug, with a page URL under the test
    // server. For example, "halvard" gives origin + "/products/halvard/".
    Product product (const juce::String& slug, bool owned) const
    {
        Product p;
        p.id = slug;
        p.name = slug;
        p.webUrl = juce::String (server.origin()) + "/products/" + slug + "/";
        p.isOwned = owned;
        return p;
    }

    // All three conditions are required, because a loaded page can still be unrevealed, or
    // revealed before its native host window is mapped. The wait allows up to 90 s.
    bool waitUntilShown (ProductWebView& page)
    {
        return hubtest::pumpUntil ([&] { return page.isPageLoaded() && page.isPageRevealed()
                                                && page.getBrowser().isHostMappedForTesting(); }, 90000);
    }

    // Runs the script in the page and pumps messages until its callback arrives. A timeout after
    // 10 s and a failed script both give nullopt, so callers only see whether a result string came
    // back.
    std::optional<juce::String> evaluate (ProductWebView& page, const juce::String& script)
    {
        bool done = false, ok = false;
        juce::String result;
        page.getBrowser().evaluate (script, "quorvelle", [&] (bool s, const juce::String& r) { done = true; ok = s; result = r; });
        if (! hubtest::pumpUntil ([&] { return done; }, 10000) || ! ok)
            return std::nullopt;
        return result;
    }

    std::unique_ptr<hubtest::ScopedEnvironmentVariable> helper, website;
};
} // namespace

TEST_F (MainProductPageTest, oneHelperForThreePagesTheLibraryLinkAndNoHelperAfterTheWindow)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    for (auto* slug : { "brasswick", "halvard", "tallowmere" })
    {
        // Only "tallowmere" is owned, and it is opened last. So the current page checked below is
        // the owned one, which should carry the single in-library action.
        hub.openProductPage (product (slug, juce::String (slug) == "tallowmere"));
        ASSERT_TRUE (waitUntilShown (*hub.getCurrentProductPage())) << slug;
    }
    // Three pages must exist yet share one helper process.
    EXPECT_EQ (hub.getProductPageCount(), 3u);
    EXPECT_EQ (helperProcesses().size(), 1u);

    auto& page = *hub.getCurrentProductPage();
    // The script's result comes back as text, so the count is compared with the string "1".
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return evaluate (page, "document.querySelectorAll('#quorvelle-hub-action').length")
                                                  == juce::String ("1"); }, 15000));
    hubtest::pumpFor (500);
    // The script returns the action's centre in CSS pixels as a JSON array [x, y].
    const auto rect = evaluate (page, "(function(){var r=document.getElementById('quorvelle-hub-action').getBoundingClientRect();"
                                      "return [r.left+r.width/2,r.top+r.height/2];})()");
    ASSERT_TRUE (rect.has_value());
    const auto point = juce::JSON::parse (*rect);
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    // The browser's screen position and the CSS point are both scaled by the global factor to get
    // screen pixels. For example, at scale 1 with the browser at (200, 100) and a centre of (50,
    // 20), the click lands at (250, 120).
    const auto zoom = page.getBrowser().getScreenPosition().toDouble() * scale;
    const auto command = "xdotool mousemove --sync " + juce::String (juce::roundToInt (zoom.x + (double) point[0] * scale)) + " "
                       + juce::String (juce::roundToInt (zoom.y + (double) point[1] * scale)) + " click 1";
    // A real pointer click goes through the helper's own window. --sync makes xdotool wait until
    // the pointer has moved before clicking.
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);
    // The action in an owned product's page must lead back to page 1, the library, and leave only
    // that page visible.
    EXPECT_TRUE (waitForPage (1));
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));

    closeWindow();
    // Closing the window must make the helper exit. The check polls /proc for up to 20 s.
    EXPECT_TRUE (hubtest::waitUntil ([] { return helperProcesses().empty(); }, 20000));
}

TEST_F (MainProductPageTest, aKilledHelperLeavesTheHubResponsiveAndReopeningReloads)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    const auto tallowmere = product ("tallowmere", true);
    hub.openProductPage (tallowmere);
    auto& page = *hub.getCurrentProductPage();
    ASSERT_TRUE (waitUntilShown (page));
    const auto helpers = helperProcesses();
    ASSERT_EQ (helpers.size(), 1u);
    // The request count is noted before the kill, so reopening the page must add exactly one
    // request.
    const auto pageRequests = server.requestsTo ("/products/tallowmere/").size();

    // SIGKILL gives the helper no chance to say goodbye. The page has to notice on its own and
    // report itself unavailable within 10 s.
    ASSERT_EQ (::kill (helpers[0], SIGKILL), 0);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageUnavailable(); }, 10000));

    // The window still answers: Back leaves the page, the bar works.
    page.getBackButton().triggerClick();
    ASSERT_TRUE (waitForPage (2));
    hub.navigateTo (NavBar::library);
    EXPECT_EQ (hub.getCurrentPage(), 1);

    // Reopening the same product reuses the same page object, yet it must request the page again
    // and map a new host. The single helper counted afterwards is a new process, because the
    // killed one is either gone or filtered out as a zombie.
    hub.openProductPage (tallowmere);
    EXPECT_EQ (hub.getCurrentProductPage(), &page);
    EXPECT_TRUE (waitForRequests ("/products/tallowmere/", pageRequests + 1, 30000));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return page.getBrowser().isHostMappedForTesting(); }, 30000));
    EXPECT_EQ (helperProcesses().size(), 1u);
}

// Under a window manager, at the window scale a person may use, each
// product page that finished loading is on screen without any input: the
// pointer stays outside the window, and the screen must show the page's own
// purchase button where the page has it.
TEST_F (MainProductPageTest, aLoadedPageShowsWithoutAnyInputUnderAWindowManager)
{
    RUN_ON_OWN_DISPLAY();
    // A window manager is started, and the test waits until the root window advertises
    // _NET_SUPPORTING_WM_CHECK with a window id. That property is how EWMH window managers
    // announce themselves.
    hubtest::SpawnedProcess windowManager ({ "/usr/bin/openbox" });
    ASSERT_TRUE (windowManager.started());
    ASSERT_TRUE (hubtest::waitUntil ([] { return std::system ("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; },
                                     30000));
    // A non-unit scale forces the coordinate conversion below to multiply by the factor.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.25f);
    // The pointer stays away from the window all along.
    ASSERT_EQ (std::system ("xdotool mousemove --sync 5000 5000"), 0);

    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));
    // One temporary file is overwritten by every root-window capture.
    const auto shot = juce::File::createTempFile (".png");

    // The slugs repeat, so the eight openings cover both first loads and pages opened again.
    const char* slugs[] = { "tallowmere", "lanternfold", "halvard", "tallowmere", "lanternfold", "halvard", "tallowmere", "halvard" };
    int opening = 0;
    for (auto* slug : slugs)
    {
        ++opening;
        hub.openProductPage (product (slug, false));
        auto& page = *hub.getCurrentProductPage();
        ASSERT_TRUE (waitUntilShown (page)) << slug;
        // The page sets this attribute once it is ready. The evaluated result is the text "true".
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return evaluate (page, "document.documentElement.hasAttribute('data-quorvelle-ready')")
                                                      == juce::String ("true"); }, 60000));
        // The script returns [x, y, r, g, b]: x lies 4 CSS px inside the left edge of the first
        // .btn-primary, y is its vertical middle, and r, g, b are the numbers of its computed
        // background colour. For example, "rgb(10, 120, 200)" gives 10, 120 and 200.
        const auto probe = evaluate (page, "(function(){var b=document.querySelector('.btn-primary');var r=b.getBoundingClientRect();"
                                           "var c=getComputedStyle(b).backgroundColor.match(/\\d+/g);"
                                           "return [r.left+4,r.top+r.height/2,+c[0],+c[1],+c[2]];})()");
        ASSERT_TRUE (probe.has_value()) << slug;
        const auto v = juce::JSON::parse (*probe);
        const juce::Colour expected ((juce::uint8) (int) v[2], (juce::uint8) (int) v[3], (juce::uint8) (int) v[4]);
        const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        // The probe point is converted to screen pixels. For example, with the browser at (100,
        // 80), a point of (24, 300) and scale 1.25, the result is (155, 475).
        const auto at = (page.getBrowser().getScreenPosition().toDouble() * scale
                         + juce::Point<double> ((double) v[0], (double) v[1]) * scale).roundToInt();
        juce::Colour seen;
        // The screen is captured until the pixel matches the button colour, with each channel
        // within 23 of it, for up to 60 s. A failed capture or an invalid image leaves a default
        // colour and the loop retries.
        const bool shown = hubtest::pumpUntil ([&]
        {
            const auto command = "import -window root '" + shot.getFullPathName() + "'";
            if (std::system (command.toRawUTF8()) != 0)
                return false;
            const auto image = juce::ImageFileFormat::loadFrom (shot);
            seen = image.isValid() ? image.getPixelAt (at.x, at.y) : juce::Colour();
            return std::abs ((int) seen.getRed() - (int) expected.getRed()) < 24
                && std::abs ((int) seen.getGreen() - (int) expected.getGreen()) < 24
                && std::abs ((int) seen.getBlue() - (int) expected.getBlue()) < 24;
        }, 60000);
        // EXPECT rather than ASSERT lets every opening report, naming the slug, the opening
        // number, the colour seen and the point.
        EXPECT_TRUE (shown) << slug << " opening " << opening << ": " << seen.toDisplayString (false) << " at " << at.toString();

        // Going back to the library between openings means each product page is shown afresh.
        hub.navigateTo (NavBar::library);
        ASSERT_TRUE (waitForPage (1));
    }
    shot.deleteFile();
}

TEST_F (MainProductPageTest, leavingAProductPageByKeyboardPutsTheKeyboardBackOnTheCardThatOpenedIt)
{
    RUN_ON_OWN_DISPLAY();
    // Held for the whole test, so real key events pass through a window manager.
    hubtest::WindowManager manager;
    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (MainComponent::libraryPageNumber));
    // Held events are handled before the card takes the keyboard, so none of them can move the
    // focus afterwards.
    ASSERT_TRUE (handleHeldEvents());
    hub.navigateTo (NavBar::store);
    auto& grid = hub.getStorePage()->getGrid();
    // At least three cards are required before card 1 is used.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return grid.getNumCards() >= 3; }));
    // --clearmodifiers keeps any held modifier from changing the key that is sent.
    auto key = [] (const char* keys) { return hubtest::xdotool ({ "key", "--clearmodifiers", keys }); };

    // Return on the second card opens its page; Tab reaches Back; Return
    // there leaves the page, and the keyboard is on that card, marked.
    auto* card = grid.getCard (1);
    card->grabKeyboardFocus();
    ASSERT_TRUE (key ("Return"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return hub.getCurrentPage() == MainComponent::productPageNumber; }));
    auto* page = hub.getCurrentProductPage();
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (key ("Tab"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return page->getBackButton().hasKeyboardFocus (false); }));
    ASSERT_TRUE (key ("Return"));
    ASSERT_TRUE (hubtest::waitWithNudges ([&] { return hub.getCurrentPage() == MainComponent::storePageNumber; }));
    // The grid must still hold the same card object. Otherwise the focus checks below would be
    // testing a rebuilt card, not the one that opened the page.
    EXPECT_EQ (grid.getCard (1), card);
    EXPECT_TRUE (card->hasKeyboardFocus (false));
    EXPECT_TRUE (FocusVisibility::isFocusShown (*card));
    // The keyboard must not fall back to the store's button in the bar.
    EXPECT_FALSE (bar().storeButton.hasKeyboardFocus (false));
    hubtest::saveScreenshotIfAsked (hubtest::captureWindow (*window), "store-card-after-product-page");
}
