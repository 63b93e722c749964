/*
 * Drives the account page in a real window against a local web service loaded with demo data.
 * SetUp sets the API and website origin variables and installs a shell script as the address
 * opener, which appends each call's argument count and first argument to opened.txt. Only after
 * that does it build the AuthManager and sign in, since the manager reads the origin when built.
 * Tests act on the page's rows and on the question boxes it opens, pumping the message loop until
 * results arrive. TearDown closes any open box and lets its posted messages run before the page is
 * destroyed.
 */
#include <gtest/gtest.h>

#include "pages/account/AccountPage.h"
#include "services/AuthManager.h"
#include "services/HubSettings.h"
#include "support/QuestionBoxes.h"
#include "support/RenderProbe.h"
#include "support/TestEnvironment.h"
#include "ui/kit/HubColours.h"
#include "WebServiceFixture.h"

#include <optional>
#include <sys/stat.h>

using hubtest::ScopedEnvironmentVariable;
using hubtest::ScopedFolderRoot;

namespace
{
/** The account page in a window, signed in against the local web service,
    with an address opener that records what it is given. */
class AccountPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        ASSERT_TRUE (server.start());
        server.useDemoData();
        apiOrigin.emplace (HubSettings::apiOriginVariable, server.origin().c_str());
        websiteOrigin.emplace (HubSettings::websiteOriginVariable, "https://www.example.test");

        opened = root.getRoot().getChildFile ("opened.txt");
        const auto recorder = root.getRoot().getChildFile ("record-open");
        // One line per call, as count|first argument, lets a test see that exactly one address was
        // passed.
        ASSERT_TRUE (recorder.replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '"
                                               + opened.getFullPathName() + "'\n", false, false, "\n"));
        ASSERT_EQ (::chmod (recorder.getFullPathName().toRawUTF8(), 0755), 0);
        opener.emplace ("QUORVELLE_URL_OPENER", recorder.getFullPathName().toRawUTF8());

        authOwner = std::make_unique<AuthManager>();   // reads the origin when built
        ASSERT_TRUE (signIn ("demo@quorvelle.test", "demo-password"));
        page = std::make_unique<AccountPage> (&auth());
        // Non-owned, so the fixture's pointer stays the page's only owner and a test can destroy
        // the page on its own.
        window.setContentNonOwned (page.get(), false);
        window.setSize (1000, 564);
        window.setVisible (true);
    }

    void TearDown() override
    {
        // Open boxes are cancelled, and the messages they post run while the page still exists,
        // before the window lets go of it and the page is freed.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        hubtest::pumpPostedMessages();
        window.clearContentComponent();
        page.reset();
    }

    bool signIn (const juce::String& email, const juce::String& password)
    {
        // The callback shares ownership of the result, so a reply arriving after pumpUntil gives
        // up still writes into live memory. The call is true only when a reply came and it was a
        // success.
        auto result = std::make_shared<std::optional<bool>>();
        auth().login (email, password, false, [result] (bool ok, const juce::String&) { *result = ok; });
        return hubtest::pumpUntil ([result] { return result->has_value(); }) && **result;
    }

    ListRow& row (int index)
    {
        // Entry 0 is the heading, so the rows proper start at index 1.
        auto* entry = dynamic_cast<ListRow*> (page->getRows().getEntry (index));
        EXPECT_NE (entry, nullptr) << index;
        return *entry;
    }

    static juce::AlertWindow* waitForBox()
    {
        // Pumps until a question box is open and on screen, then returns whichever box was last
        // found, or null when none was.
        juce::AlertWindow* box = nullptr;
        hubtest::pumpUntil ([&box]
        {
            box = hubtest::openQuestionBox();
            return box != nullptr && box->isShowing();
        });
        return box;
    }

    static void press (juce::AlertWindow& box, const juce::String& text)
    {
        // Returning here leaves press at once, so a button that was found is never also reported
        // missing.
        if (auto* button = hubtest::questionBoxButton (box, text))
            return button->triggerClick();
        ADD_FAILURE() << "no button " << text;
    }

    juce::StringArray openedAddresses() const
    {
        // Each non-empty line of the record stands for one call to the opener.
        juce::StringArray lines;
        lines.addLines (opened.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    webservice::WebServiceFixture server;
    std::optional<ScopedEnvironmentVariable> apiOrigin, websiteOrigin, opener;
    juce::File opened;
    std::unique_ptr<AuthManager> authOwner;
    AuthManager& auth() { return *authOwner; }
    std::unique_ptr<AccountPage> page;
    // Declared last, so the window is destroyed before the page and the auth manager it shows.
    juce::DocumentWindow window { "Account", HubColours::background, 0 };
};
} // namespace

TEST_F (AccountPageTest, RowsShowWhoIsSignedInAndFollowTheNextSignIn)
{
    const auto& rows = page->getRows();
    // A heading followed by three rows.
    ASSERT_EQ (rows.getNumEntries(), 4);
    EXPECT_NE (dynamic_cast<ListHeading*> (rows.getEntry (0)), nullptr);
    EXPECT_EQ (row (1).getTitle(), "Signed in as");
    EXPECT_EQ (row (1).getDetail(), "demo@quorvelle.test");
    EXPECT_EQ (row (1).actionButton.getButtonText(), "Log Out");
    EXPECT_EQ (row (2).getTitle(), "Password and email");
    EXPECT_EQ (row (2).actionButton.getButtonText(), "Manage");
    EXPECT_EQ (row (3).getTitle(), "Support");
    EXPECT_EQ (row (3).actionButton.getButtonText(), "Contact");
    for (int i : { 2, 3 })
        EXPECT_EQ (row (i).getDetail(), "");

    auth().logout();
    ASSERT_TRUE (signIn ("admin@quorvelle.test", "admin-password"));
    // After signing in as another user, the rows keep the old email until refresh builds them
    // again, and the count stays four.
    EXPECT_EQ (row (1).getDetail(), "demo@quorvelle.test");   // until the page is chosen again
    page->refresh();
    EXPECT_EQ (page->getRows().getNumEntries(), 4);
    EXPECT_EQ (row (1).getDetail(), "admin@quorvelle.test");
}

TEST_F (AccountPageTest, ManageAndContactOpenTheWebsitesPagesExactly)
{
    row (2).actionButton.triggerClick();
    row (3).actionButton.triggerClick();
    // Each click runs the opener script once; the test waits for both lines in the record.
    ASSERT_TRUE (hubtest::pumpUntil ([this] { return openedAddresses().size() >= 2; }));
    auto addresses = openedAddresses();
    // Sorted so the check does not depend on which call was written first; the leading "1|" on
    // each line shows one argument was passed.
    addresses.sort (false);
    EXPECT_EQ (addresses, juce::StringArray ({ "1|https://www.example.test/account/",
                                               "1|https://www.example.test/support/" }));
}

TEST_F (AccountPageTest, LogOutAsksFirstAndOnlyItsFirstButtonSignsOut)
{
    // "Log Out" comes last, because it ends the sign-in that each round asserts at its start.
    struct Case { const char* name; std::function<void (juce::AlertWindow&)> answer; bool signsOut; };
    const Case cases[] = {
        { "Cancel", [] (juce::AlertWindow& box) { press (box, "Cancel"); }, false },
        { "Escape", [] (juce::AlertWindow& box) { static_cast<juce::Component&> (box).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, false },
        { "Log Out", [] (juce::AlertWindow& box) { press (box, "Log Out"); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (auth().isSignedIn());
        row (1).actionButton.triggerClick();
        auto* box = waitForBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Log out?");
        c.answer (*box);
        // Waits until the box is gone and the sign-in state matches the answer, then pumps once
        // more so a late posted message cannot change either.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0
                                                      && auth().isSignedIn() == ! c.signsOut; }));
        ASSERT_TRUE (hubtest::pumpPostedMessages());
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (auth().isSignedIn(), ! c.signsOut);
        EXPECT_EQ (page->getRows().getNumEntries(), 4);
    }
    // Once signed out, no session file is left on disk.
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
}

TEST_F (AccountPageTest, AnAnswerAfterThePageIsGoneDoesNothing)
{
    // The box is opened directly and the page destroyed before it is answered, so a "Log Out"
    // press must not reach the page and the user stays signed in.
    page->confirmLogOut();
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr);
    window.clearContentComponent();
    page.reset();
    press (*box, "Log Out");
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_TRUE (auth().isSignedIn());
}

TEST_F (AccountPageTest, ANarrowPageKeepsTheRowsAtLeast320WideWithoutAHorizontalBar)
{
    for (int width : { 1000, 300, 200 })
    {
        SCOPED_TRACE (width);
        page->setBounds (0, 0, width, 564);
        auto* viewport = page->getChildComponent (0);
        ASSERT_NE (viewport, nullptr);
        // The viewport is inset 28 on each side: at 200 wide it is 144 wide, while the rows are
        // held at 320, wider than it, and still no horizontal bar shows.
        EXPECT_EQ (viewport->getBounds(), juce::Rectangle<int> (28, 0, juce::jmax (width - 56, 0), 564));
        EXPECT_EQ (page->getRows().getWidth(), juce::jmax (320, width - 56));
        EXPECT_FALSE (static_cast<juce::Viewport*> (viewport)->isHorizontalScrollBarShown());
    }

    EXPECT_EQ (row (1).actionButton.isVisible(), true);
}
