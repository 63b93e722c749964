// Hostile pages in the product view, with the real helper and real clicks:
// no file is ever saved, at most one address per click leaves the page,
// other schemes leave the page as it was, and the Hub's scripts stay off
// other origins.

#include "ProductPageFixture.h"
#include "services/HubLog.h"
#include "support/RecordingUrlOpener.h"

namespace
{
using producttest::ProductWebViewTest;

using producttest::countLogLines;

/** Every file under the folder, with its content. */
std::map<juce::String, juce::String> filesUnder (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        files[entry.getFile().getRelativePathFrom (folder)] = entry.getFile().loadFileAsString();
    return files;
}

class HostileProductPageTest : public ProductWebViewTest
{
protected:
    void SetUp() override
    {
        ProductWebViewTest::SetUp();
        if (! hubtest::isChildProcess())
            return;
        // The helper starts with the first page, in this home folder.
        home = root.getRoot().getChildFile ("home");
        downloads = home.getChildFile ("Downloads");
        ASSERT_TRUE (downloads.createDirectory());
        homeVariable = std::make_unique<hubtest::ScopedEnvironmentVariable> ("HOME", home.getFullPathName());
        configVariable = std::make_unique<hubtest::ScopedEnvironmentVariable> ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
        opener = std::make_unique<hubtest::RecordingUrlOpener> (root.getRoot().getChildFile ("opener"));
    }

    ProductWebView& openTestPage (const std::string& path)
    {
        auto& v = open (product (path));
        EXPECT_TRUE (waitUntilShown (v));
        waitForScript (v, "document.documentElement.hasAttribute('data-quorvelle-ready')", "true");
        return v;
    }

    juce::StringArray openedAddresses() const
    {
        juce::StringArray addresses;
        for (const auto& call : opener->getCalls())
            addresses.add (call.joinIntoString (" "));
        addresses.sort (false);
        return addresses;
    }

    juce::File home, downloads;
    std::unique_ptr<hubtest::ScopedEnvironmentVariable> homeVariable, configVariable;
    std::unique_ptr<hubtest::RecordingUrlOpener> opener;
};
} // namespace

TEST_F (HostileProductPageTest, noFileIsSavedOrReplacedAndAClickedDownloadGoesToTheOpenerOnce)
{
    RUN_ON_OWN_DISPLAY();
    const auto thesis = downloads.getChildFile ("thesis.odt");
    ASSERT_TRUE (thesis.replaceWithText ("the person's own work"));
    const auto before = filesUnder (home);

    // Without a click: a scripted download link, attachments in frames (one
    // through a redirect) and the page itself sent to an attachment.
    auto& v = openTestPage ("/test-pages/downloads.html");
    // The scripted download is cancelled as it starts: its request may never
    // reach the server, its refusal is logged.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countLogLines ("refused a download to " + url ("/test-pages/script.txt")) >= 1; }, 60000))
        << HubLog::getInstance().getRecentText();
    ASSERT_TRUE (server.waitForRequests ("/test-pages/attachment", 2, std::chrono::seconds (60)));
    // The frames' replies refused before the page leaves (that would stop them).
    ASSERT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("refused a download to") >= 3; }, 60000))
        << HubLog::getInstance().getRecentText();
    evaluate (v, "sendAway()", {});
    ASSERT_TRUE (server.waitForRequests ("/test-pages/attachment", 3, std::chrono::seconds (60)));
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("refused a download to") >= 4; }, 60000))
        << HubLog::getInstance().getRecentText();

    EXPECT_EQ (filesUnder (home), before);
    EXPECT_EQ (thesis.loadFileAsString(), "the person's own work");
    EXPECT_TRUE (opener->getCalls().isEmpty());
    // The page stayed as it was.
    EXPECT_EQ (evaluate (v, "window.tried", {}), juce::String ("true"));

    // A person's click on each: the address goes to the opener, once. The
    // page counts each press that reached it; the Hub hands the address over
    // when it handles the helper's message, on the message thread.
    auto clickOnce = [&] (const juce::String& selector, int pressesBefore)
    {
        clickElement (v, selector);
        const auto expected = juce::String (pressesBefore + 1);
        return hubtest::pumpUntil ([&] { return evaluate (v, "window.presses", {}).value_or ("") == expected; });
    };
    ASSERT_TRUE (clickOnce ("#clicked-attachment", 0));
    ASSERT_TRUE (opener->waitForCalls (1)) << HubLog::getInstance().getRecentText()
        << "\nrequests for attachments: " << server.requestsTo ("/test-pages/attachment").size()
        << ", page at " << evaluate (v, "location.href + ' ' + document.readyState", {}).value_or ("?");
    ASSERT_TRUE (clickOnce ("#download-attribute", 1));
    ASSERT_TRUE (opener->waitForCalls (2)) << HubLog::getInstance().getRecentText();
    EXPECT_EQ (openedAddresses(), juce::StringArray (url ("/test-pages/attachment?name=clicked.odt"),
                                                     url ("/test-pages/script.txt")));

    EXPECT_EQ (filesUnder (home), before);
    EXPECT_EQ (evaluate (v, "document.getElementById('state').textContent + location.pathname", {}),
               juce::String ("\"original/test-pages/downloads.html\""));
}

TEST_F (HostileProductPageTest, oneClickHandsOverOneWindowAndNoneGoWithoutAClick)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = openTestPage ("/test-pages/windows.html");
    waitForScript (v, "window.unaskedDone", "true", 20000, {});

    // One real click: ten window.open calls and ten target=_blank links.
    // Whatever the engine let through of those was refused.
    const int refusedBefore = countLogLines ("refused a new window to");
    EXPECT_TRUE (opener->getCalls().isEmpty());

    // One real click: ten window.open calls and ten target=_blank links.
    clickElement (v, "#open-many");
    waitForScript (v, "window.handled", "1", 20000, {});
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countLogLines ("refused a new window to") >= refusedBefore + 19; }, 30000))
        << HubLog::getInstance().getRecentText();
    ASSERT_TRUE (opener->waitForCalls (1));
    EXPECT_EQ (openedAddresses(), juce::StringArray (url ("/test-pages/opened?window=0")));
    EXPECT_EQ (countLogLines ("refused a new window to"), refusedBefore + 19);

    // A second click hands over one more.
    clickElement (v, "#open-many");
    waitForScript (v, "window.handled", "2", 20000, {});
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return countLogLines ("refused a new window to") >= refusedBefore + 38; }, 30000));
    ASSERT_TRUE (opener->waitForCalls (2));
    EXPECT_EQ (opener->getCalls().size(), 2);
    EXPECT_EQ (countLogLines ("refused a new window to"), refusedBefore + 38);
    EXPECT_TRUE (waitForPath (v, "/test-pages/windows.html"));
}

TEST_F (HostileProductPageTest, otherSchemesLeaveThePageAsItWasAndOnlyAClickedMailAddressIsHandedOver)
{
    RUN_ON_OWN_DISPLAY();
    auto& v = openTestPage ("/test-pages/schemes.html");
    waitForScript (v, "window.tried", "3", 20000, {});
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("refused a navigation to") >= 2; }, 30000))
        << HubLog::getInstance().getRecentText();
    EXPECT_TRUE (opener->getCalls().isEmpty());

    for (auto* link : { "#mail", "#custom", "#file" })
        clickElement (v, link);
    ASSERT_TRUE (opener->waitForCalls (1));
    EXPECT_TRUE (hubtest::pumpUntil ([] { return countLogLines ("refused a navigation to quorvelle-other:") >= 2; }, 30000))
        << HubLog::getInstance().getRecentText();

    // The same document all along: its state survived every attempt.
    EXPECT_EQ (evaluate (v, "window.tried + document.getElementById('state').textContent + location.pathname", {}),
               juce::String ("\"3original/test-pages/schemes.html\""));
    EXPECT_EQ (openedAddresses(), juce::StringArray ("mailto:someone@example.test?subject=Hello"));
    // Refusals name no person: scheme, host and path only.
    EXPECT_FALSE (HubLog::getInstance().getRecentText().contains ("unasked@example.test"));
}

TEST_F (HostileProductPageTest, theHubsScriptsAndLinkStayOffAnotherOriginReachedByLinkOrRedirect)
{
    RUN_ON_OWN_DISPLAY();
    const auto otherOrigin = "http://localhost:" + juce::String (server.port());
    const std::pair<juce::String, const char*> ways[] = {
        { "location.href='" + otherOrigin + juce::String (producttest::pagePath) + "'", "a link" },
        { "location.href='/test-pages/to-other-origin'", "a redirect" },
    };
    auto& v = open (product (producttest::pagePath, true));
    ASSERT_TRUE (waitUntilShown (v));

    // Counts the finished loads of the other origin once the view handled them.
    int otherFinished = 0;
    auto handleFinished = v.getBrowser().onLoadFinished;
    v.getBrowser().onLoadFinished = [&otherFinished, handleFinished, otherOrigin] (const juce::String& loaded, bool canGoBack)
    {
        handleFinished (loaded, canGoBack);
        if (loaded.startsWith (otherOrigin))
            ++otherFinished;
    };

    for (const auto& [navigate, way] : ways)
    {
        waitForScript (v, "document.querySelectorAll('#quorvelle-hub-action').length", "1");
        const int finishedBefore = otherFinished;
        evaluate (v, navigate, {});
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return otherFinished > finishedBefore; }, 30000)) << way;
        ASSERT_TRUE (waitForScript (v, "location.origin", "\"" + otherOrigin + "\"")) << way;
        // Asked after the view handled the finished load: anything the Hub
        // added on it is there by now.
        EXPECT_EQ (evaluate (v, "document.querySelectorAll('#quorvelle-hub-action,#quorvelle-hub-style').length"
                                " + '/' + (getComputedStyle(document.querySelector('header.nav')).display !== 'none')"),
                   juce::String ("\"0/true\"")) << way;
        EXPECT_EQ (evaluate (v, "!!window.__quorvelleUserScript"), juce::String ("false")) << way;

        v.goBack();
        ASSERT_TRUE (waitForScript (v, "location.origin", "\"" + url ("") + "\"")) << way;
    }
}
