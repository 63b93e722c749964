// Product pages in the Hub's main window with the real web-view helper: one
// helper for every page, "In Your Library" leading to the library, a killed
// helper leaving the Hub responsive, and no helper left after the window.

#include "app/MainComponentTestSupport.h"

#include <csignal>
#include <cstdlib>

using namespace maintest;
using Pages = std::vector<int>;

namespace
{
std::vector<int> helperProcesses()
{
    std::vector<int> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        fields.removeEmptyStrings();
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid()
            && stat.contains ("(quorvelle-web"))
            found.push_back (entry.getFile().getFileName().getIntValue());
    }
    return found;
}

class MainProductPageTest : public MainComponentTest
{
protected:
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

    Product product (const juce::String& slug, bool owned) const
    {
        Product p;
        p.id = slug;
        p.name = slug;
        p.webUrl = juce::String (server.origin()) + "/products/" + slug + "/";
        p.isOwned = owned;
        return p;
    }

    bool waitUntilShown (ProductWebView& page)
    {
        return hubtest::pumpUntil ([&] { return page.isPageLoaded() && page.isPageRevealed()
                                                && page.getBrowser().isHostMappedForTesting(); }, 30000);
    }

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
        hub.openProductPage (product (slug, juce::String (slug) == "tallowmere"));
        ASSERT_TRUE (waitUntilShown (*hub.getCurrentProductPage())) << slug;
    }
    EXPECT_EQ (hub.getProductPageCount(), 3u);
    EXPECT_EQ (helperProcesses().size(), 1u);

    auto& page = *hub.getCurrentProductPage();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return evaluate (page, "document.querySelectorAll('#quorvelle-hub-action').length")
                                                  == juce::String ("1"); }, 15000));
    hubtest::pumpFor (500);
    const auto rect = evaluate (page, "(function(){var r=document.getElementById('quorvelle-hub-action').getBoundingClientRect();"
                                      "return [r.left+r.width/2,r.top+r.height/2];})()");
    ASSERT_TRUE (rect.has_value());
    const auto point = juce::JSON::parse (*rect);
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    const auto zoom = page.getBrowser().getScreenPosition().toDouble() * scale;
    const auto command = "xdotool mousemove --sync " + juce::String (juce::roundToInt (zoom.x + (double) point[0] * scale)) + " "
                       + juce::String (juce::roundToInt (zoom.y + (double) point[1] * scale)) + " click 1";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);
    EXPECT_TRUE (waitForPage (1));
    EXPECT_EQ (visiblePages(), Pages ({ 1 }));

    closeWindow();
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
    const auto pageRequests = server.requestsTo ("/products/tallowmere/").size();

    ASSERT_EQ (::kill (helpers[0], SIGKILL), 0);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page.isPageUnavailable(); }, 10000));

    // The window still answers: Back leaves the page, the bar works.
    page.getBackButton().triggerClick();
    ASSERT_TRUE (waitForPage (2));
    hub.navigateTo (NavBar::library);
    EXPECT_EQ (hub.getCurrentPage(), 1);

    hub.openProductPage (tallowmere);
    EXPECT_EQ (hub.getCurrentProductPage(), &page);
    EXPECT_TRUE (waitForRequests ("/products/tallowmere/", pageRequests + 1, 30000));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return page.getBrowser().isHostMappedForTesting(); }, 30000));
    EXPECT_EQ (helperProcesses().size(), 1u);
}
