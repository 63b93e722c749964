// The system's opener fails (an xdg-open on PATH that prints and exits 4, as
// on a desktop without a browser): the account page's "Manage", a message's
// link and the update page's "Open Download Page", each pressed with a real
// click, show the one notice in plain words; the log has the exit status and
// the opener's own lines, and none of them reach the terminal. Until the
// opener has answered, the pointer is the wait cursor.

#include "app/MainComponentTestSupport.h"
#include "messages/MessagePanel.h"
#include "pages/account/AccountPage.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "support/PrivateXServer.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "support/WindowManager.h"
#include "ui/kit/ListRow.h"
#include "update/UpdateRequiredComponent.h"

#include <sys/stat.h>

using namespace maintest;

namespace
{
const juce::String openerMarker = "test opener says";

/** A real click at the centre of what the user sees of the component. */
bool click (juce::Component& c)
{
    auto area = c.getScreenBounds();
    if (auto* glass = dynamic_cast<GlassButton*> (&c))
        area = glass->getPanelBounds().toNearestInt() + c.getScreenPosition();
    return hubtest::clickAt (area.getCentre());
}


/** Clicks the notice's OK and waits until it is gone. */
bool dismiss (juce::AlertWindow& box)
{
    juce::Component::SafePointer<juce::AlertWindow> safe (&box);
    auto* ok = hubtest::questionBoxButton (box, "OK");
    return ok != nullptr && hubtest::clickAt (ok->getScreenBounds().getCentre())
           && hubtest::pumpUntil ([safe] { return safe == nullptr; });
}

void saveShot (const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {});
    auto* box = hubtest::openQuestionBox();
    if (folder.isEmpty() || box == nullptr)
        return;
    hubtest::pumpFor (300);
    auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
    juce::File out (juce::File (folder).getChildFile (name + ".png"));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

TEST_F (MainComponentTest, eachOpenerFailureShowsTheSameNoticeInPlainWords)
{
    if (! hubtest::isChildProcess())
    {
        hubtest::PrivateXServer xserver;
        ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
        const auto run = hubtest::runCurrentTestInChild ({ { "DISPLAY", xserver.getDisplay() } }, 300000);
        EXPECT_TRUE (run.passed()) << run.output;
        // The child's standard output and error are what a terminal would show.
        EXPECT_FALSE (run.output.contains (openerMarker)) << "the opener's output reached the terminal";
        return;
    }
    hubtest::WindowManager windowManager;
    ASSERT_TRUE (windowManager.isRunning());

    // "xdg-open" found on PATH, as the Hub looks for it.
    const auto bin = root.getRoot().getChildFile ("opener-bin");
    const auto xdgOpen = bin.getChildFile ("xdg-open");
    // The opener answers once the test lets it: the wait is seen meanwhile.
    const auto release = root.getRoot().getChildFile ("opener-may-answer");
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (xdgOpen.replaceWithText ("#!/bin/sh\n"
                                          "while [ ! -e '" + release.getFullPathName() + "' ]; do sleep 0.02; done\n"
                                          "i=0\n"
                                          "while [ $i -lt 17 ]; do echo \"xdg-open: " + openerMarker + " line $i\" >&2; i=$((i+1)); done\n"
                                          "echo \"" + openerMarker + " on its output\"\n"
                                          "exit 4\n", false, false, "\n"));
    ASSERT_EQ (::chmod (xdgOpen.getFullPathName().toRawUTF8(), 0755), 0);
    hubtest::ScopedEnvironmentVariable noOpenerSetting ("QUORVELLE_URL_OPENER", nullptr);
    hubtest::ScopedEnvironmentVariable path ("PATH", (bin.getFullPathName() + ":"
                                                      + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
                                                         .toRawUTF8());

    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    const auto cursorUnderPointer = []
    {
        auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        return under != nullptr ? under->getLookAndFeel().getMouseCursorFor (*under) : juce::MouseCursor();
    };
    const auto isWaitCursor = [] (const juce::MouseCursor& c) { return c == juce::MouseCursor::WaitCursor; };

    const auto expectNotice = [&] (const juce::String& title, const juce::String& what, const juce::String& address,
                                   const juce::String& shot)
    {
        // From the click until the opener's answer: the wait cursor, and no notice yet.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return isWaitCursor (cursorUnderPointer()); }))
            << "no wait cursor after the click";
        EXPECT_EQ (hubtest::openQuestionBox(), nullptr);
        ASSERT_TRUE (release.create());

        auto* box = hubtest::waitForQuestionBox (title);
        ASSERT_NE (box, nullptr) << "no notice \"" << title << "\"";
        EXPECT_EQ (box->getDescription(),
                   title + ". " + what + " could not be opened: no program on this computer is set up to open web pages."
                   "\n\nChoose a default web browser in your system settings, then try again."
                   "\n\nThe address is " + address);
        saveShot (shot);

        const auto log = HubLog::getInstance().getRecentText();
        EXPECT_TRUE (log.contains ("[open] could not open " + address + ": xdg-open ended with exit status 4")) << log;
        EXPECT_TRUE (log.contains ("[open] xdg-open: xdg-open: " + openerMarker + " line 16"));
        EXPECT_TRUE (log.contains ("[open] xdg-open: " + openerMarker + " on its output"));
        ASSERT_TRUE (dismiss (*box));
        ASSERT_TRUE (release.deleteFile());
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! isWaitCursor (cursorUnderPointer()); }))
            << "the wait cursor stayed after the answer";
    };

    // 1. The account page's "Manage".
    ASSERT_TRUE (click (*bar().getButton (NavBar::account)));
    ASSERT_TRUE (waitForPage (4));
    ListRow* manageRow = nullptr;
    const auto& rows = hub.getAccountPage()->getRows();
    for (int i = 0; i < rows.getNumEntries(); ++i)
        if (auto* row = dynamic_cast<ListRow*> (rows.getEntry (i)); row != nullptr && row->getTitle() == "Password and email")
            manageRow = row;
    ASSERT_NE (manageRow, nullptr);
    ASSERT_EQ (manageRow->actionButton.getButtonText(), "Manage");
    ASSERT_TRUE (click (manageRow->actionButton));
    expectNotice ("Couldn't open the account page", "The account page", HubSettings::getWebsiteOrigin() + "/account/",
                  "opener-notice-account");

    // 2. The "Update" link of the demo message about Tallowmere, which leads
    //    to the demo website's page of the product.
    ASSERT_TRUE (click (*bar().getButton (NavBar::messages)));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.getMessagePanel() != nullptr
                                                  && hub.getMessagePanel()->getContent().getNumCards() >= 3; }));
    hubtest::pumpPostedMessages();
    const auto address = juce::String (server.origin()) + "/products/tallowmere/";
    HtmlLabel* body = nullptr;
    const HtmlLink* link = nullptr;
    auto& content = hub.getMessagePanel()->getContent();
    for (int i = 0; i < content.getNumCards(); ++i)
        for (const auto& l : content.getCard (i)->getBodyLabel().getLinks())
            if (l.url == address)
            {
                body = &content.getCard (i)->getBodyLabel();
                link = &l;
            }
    ASSERT_NE (link, nullptr) << "no message links to " << address;
    ASSERT_FALSE (link->hitRects.empty());
    const auto spot = body->getScreenPosition() + link->hitRects.front().getCentre().toInt();
    ASSERT_TRUE (body->getScreenBounds().contains (spot)) << "the link must be in view";
    ASSERT_TRUE (hubtest::clickAt (spot));
    expectNotice ("Couldn't open the link", "The link", address, "opener-notice-message-link");
    hub.closeMessagePanel();

    // 3. The update page's "Open Download Page" after a failed download.
    const auto downloadAddress = juce::String (server.origin()) + "/files/missing-update.zip";
    hub.showUpdatePage ("0.2.0", downloadAddress, false);
    ASSERT_TRUE (waitForPage (7));
    auto* update = hub.getUpdatePage();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return update->getActionButton().isShowing(); }));
    ASSERT_TRUE (click (update->getActionButton()));   // "Update Now"
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return update->getState() == UpdateRequiredComponent::failed; }));
    ASSERT_EQ (update->getActionButton().getButtonText(), "Open Download Page");
    ASSERT_TRUE (click (update->getActionButton()));
    expectNotice ("Couldn't open the download page", "The download page", downloadAddress, "opener-notice-update");

    // An optional update that failed leads back to the Hub.
    ASSERT_TRUE (update->getLaterButton().isShowing());
    ASSERT_TRUE (click (update->getLaterButton()));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return hub.getCurrentPage() == 1; }));
}
