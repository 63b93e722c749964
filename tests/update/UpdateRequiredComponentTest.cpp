/*
 * Tests the update page component: its titles, texts, buttons and pixel layout for optional and
 * mandatory updates, and its state path from idle through downloading to installing, failed or
 * manual install. Page builds the component for a fixed installed/latest version pair.
 * InstalledHub supplies a context that records script starts, quit requests, revealed files and
 * opened addresses instead of acting on them, so each test checks those records. A local scripted
 * web server feeds the download, and the tests pump the message loop until the page reaches the
 * expected state, because the download runs on a worker and reports back asynchronously.
 */
#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "WebServiceFixture.h"
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "support/WindowManager.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubLookAndFeel.h"
#include "update/SelfUpdate.h"
#include "update/UpdateRequiredComponent.h"

#include <memory>

using webservice::ScriptedReply;
using webservice::WebServiceFixture;
using namespace updatetest;

namespace
{

// Expected message texts. They are compared exactly, so their line breaks must match the
// component's strings character for character.
const juce::String idleText = "A newer version of Quorvelle Hub is available.\n"
                              "It will download, install and relaunch automatically.";
const juce::String installingText = "Installing the update...\n"
                                    "The app will quit and relaunch itself in a moment.";
const juce::String manualText = "Automatic install wasn't possible. In the folder that just\n"
                                "opened, copy Quorvelle Hub over your installed copy,\n"
                                "then reopen the app.";

// Owns one update page for installed version 0.1.196 and latest 0.2.0. The default 1000 x 650 size
// is the one the layout cases use.
struct Page
{
    Page (InstalledHub& hub, const juce::String& url, bool mandatory, int width = 1000, int height = 650)
        : page (std::make_unique<UpdateRequiredComponent> ("0.1.196", "0.2.0", url, mandatory, hub.context))
    {
        // Sizing here lays the children out at once, so tests can read bounds without showing a
        // window.
        page->setSize (width, height);
    }

    // Lets tests write page->getTitleLabel() as if holding the component itself.
    UpdateRequiredComponent* operator->() const { return page.get(); }

    // Held by unique_ptr so tests can reset it mid-download or mid-delay to check what happens
    // once the page is gone.
    std::unique_ptr<UpdateRequiredComponent> page;
};

// Shorthand for building expected rectangles in the layout checks.
juce::Rectangle<int> r (int x, int y, int w, int h) { return { x, y, w, h }; }

} // namespace

//==============================================================================
TEST (UpdateRequiredComponent, MandatoryAndOptionalPagesDifferInTitleLaterAndPanelHeight)
{
    // Every test gets its own temporary folder root, so the installed Hub and its temp folder
    // never leak between tests.
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());

    Page optional (hub, "https://example.com/u.zip", false);
    EXPECT_EQ (optional->getTitleLabel().getText(), "Update Available");
    EXPECT_TRUE (optional->getLaterButton().isVisible());
    EXPECT_EQ (optional->getLaterButton().getButtonText(), "Later");
    // The optional panel is 346 high and the mandatory one 300; the extra 46 pixels hold the Later
    // button.
    EXPECT_EQ (optional->getPanelBounds().getHeight(), 346);

    Page mandatory (hub, "https://example.com/u.zip", true);
    EXPECT_EQ (mandatory->getTitleLabel().getText(), "Update Required");
    EXPECT_FALSE (mandatory->getLaterButton().isVisible());
    EXPECT_EQ (mandatory->getPanelBounds().getHeight(), 300);

    // Checks shared by both kinds of page: the idle state starts with an enabled action button and
    // a hidden progress bar.
    for (auto* p : { &optional, &mandatory })
    {
        EXPECT_EQ ((*p)->getState(), UpdateRequiredComponent::idle);
        EXPECT_EQ ((*p)->getMessageLabel().getText(), idleText);
        EXPECT_EQ ((*p)->getVersionLabel().getText(), "Installed: v0.1.196    Latest: v0.2.0");
        EXPECT_EQ ((*p)->getActionButton().getButtonText(), "Update Now");
        EXPECT_TRUE ((*p)->getActionButton().isVisible());
        EXPECT_TRUE ((*p)->getActionButton().isEnabled());
        EXPECT_FALSE ((*p)->getProgressBar().isVisible());
    }

    // Versions are shown as given, also with their own "v".
    UpdateRequiredComponent prefixed ("v0.1.196", "v0.2.0", "https://example.com/u.zip", false, hub.context);
    // The component always prepends "v", so versions that already carry one show it twice.
    EXPECT_EQ (prefixed.getVersionLabel().getText(), "Installed: vv0.1.196    Latest: vv0.2.0");
}

TEST (UpdateRequiredComponent, LayoutCentresThePanelInWholePixels)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());

    struct Case
    {
        const char* name;
        bool mandatory;
        int width, height;
        int x0, y0;
    };

    // Expected panel origins are (size - panel) / 2 with C++ integer division. For example, (999 -
    // 460) / 2 = 269.5 gives 269 and (649 - 346) / 2 = 151.5 gives 151. Negative halves truncate
    // toward zero: (401 - 460) / 2 = -29.5 gives -29 and (281 - 300) / 2 = -9.5 gives -9.
    const std::vector<Case> cases {
        { "optional, 1000 x 650", false, 1000, 650, 270, 152 },
        { "mandatory, 1000 x 650", true, 1000, 650, 270, 175 },
        { "odd sizes truncate", false, 999, 649, 269, 151 },
        { "narrower than the panel: cut at both sides", true, 401, 500, -29, 100 },
        { "lower than the panel", true, 800, 281, 170, -9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Page page (hub, "https://example.com/u.zip", c.mandatory, c.width, c.height);
        const auto x0 = c.x0, y0 = c.y0;
        // Every child is placed at a fixed offset from the panel origin, so one origin per case
        // fixes the whole layout.
        EXPECT_EQ (page->getPanelBounds(), r (x0, y0, 460, c.mandatory ? 300 : 346));
        EXPECT_EQ (page->getTitleLabel().getBounds(), r (x0 + 30, y0 + 25, 400, 40));
        EXPECT_EQ (page->getMessageLabel().getBounds(), r (x0 + 30, y0 + 77, 400, 72));
        EXPECT_EQ (page->getVersionLabel().getBounds(), r (x0 + 30, y0 + 159, 400, 20));
        EXPECT_EQ (page->getProgressBar().getBounds(), r (x0 + 70, y0 + 201, 320, 20));
        EXPECT_EQ (page->getActionButton().getBounds(), r (x0 + 110, y0 + 227, 240, 40));
        // Later is hidden on mandatory pages, so its bounds are only checked on optional ones.
        if (! c.mandatory)
            EXPECT_EQ (page->getLaterButton().getBounds(), r (x0 + 170, y0 + 278, 120, 28));
    }
}

TEST (UpdateRequiredComponent, LaterRunsItsCallbackAndGoesAwayOnceTheDownloadStarts)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    // A held 404 keeps the request open until release, so the page stays in the downloading state
    // while the test inspects it, then fails.
    auto held = ScriptedReply::text (404, "later");
    held.hold = true;
    server.script ("GET", "/u.zip", held);

    Page page (hub, juce::String (server.origin() + "/u.zip"), false);

    // Unset: nothing happens.
    page->buttonClicked (&page->getLaterButton());

    int laterCalls = 0;
    page->onLater = [&] { ++laterCalls; };
    page->buttonClicked (&page->getLaterButton());
    EXPECT_EQ (laterCalls, 1);

    const auto titleBefore = page->getTitleLabel().getBounds();
    const auto actionBefore = page->getActionButton().getBounds();

    // Starting the download hides Later and shrinks the panel from 346 to 300. Every child
    // therefore moves down by (346 - 300) / 2 = 23 pixels, as the next checks show.
    page->buttonClicked (&page->getActionButton());
    EXPECT_EQ (page->getState(), UpdateRequiredComponent::downloading);
    EXPECT_FALSE (page->getLaterButton().isVisible());
    EXPECT_FALSE (page->getActionButton().isVisible());
    EXPECT_TRUE (page->getProgressBar().isVisible());
    EXPECT_EQ (page->getProgress(), 0.0);
    EXPECT_EQ (page->getMessageLabel().getText(), "Downloading the latest version...");
    EXPECT_EQ (page->getPanelBounds().getHeight(), 300);
    EXPECT_EQ (page->getTitleLabel().getBounds(), titleBefore.translated (0, 23));
    EXPECT_EQ (page->getActionButton().getBounds(), actionBefore.translated (0, 23));

    // A second press cannot start a second worker.
    page->buttonClicked (&page->getActionButton());
    // Exactly one request reaches the server, which proves the second click started no second
    // worker.
    EXPECT_TRUE (server.waitForRequests ("/u.zip", 1));

    server.release ("/u.zip");
    // Once released, the 404 ends the download as a failure. The wait allows up to 20 seconds of
    // message-loop pumping.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getState() == UpdateRequiredComponent::failed; }, 20000));
    EXPECT_EQ (server.requestsTo ("/u.zip").size(), 1u);

    // The failure brings the way back: "Later" under the download page's
    // button, on the taller panel, and it still runs its callback.
    EXPECT_TRUE (page->getLaterButton().isVisible());
    EXPECT_EQ (page->getPanelBounds().getHeight(), 346);
    EXPECT_EQ (page->getActionButton().getBounds(), actionBefore);
    // Later returns under the action button: from x0 + 110, y0 + 227 to x0 + 170, y0 + 278, an
    // offset of (60, 51), at 120 x 28.
    EXPECT_EQ (page->getLaterButton().getBounds(), actionBefore.translated (60, 51).withSize (120, 28));
    page->buttonClicked (&page->getLaterButton());
    EXPECT_EQ (laterCalls, 2);
}

TEST (UpdateRequiredComponent, FailureAndManualStatesShowTheirTextsAndActions)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    const juce::String url = "https://downloads.example.com/QuorvelleHub-0.2.0.zip";

    // A failed mandatory update still offers no way back.
    Page mandatoryPage (hub, url, true);
    // showFailure can be called directly, without any download, to put the page in the failed
    // state.
    mandatoryPage->showFailure ("Something went wrong.");
    EXPECT_EQ (mandatoryPage->getState(), UpdateRequiredComponent::failed);
    EXPECT_FALSE (mandatoryPage->getLaterButton().isVisible());
    EXPECT_EQ (mandatoryPage->getPanelBounds().getHeight(), 300);

    Page page (hub, url, false);
    page->showFailure ("Something went wrong.");
    EXPECT_EQ (page->getState(), UpdateRequiredComponent::failed);
    EXPECT_EQ (page->getMessageLabel().getText(), "Something went wrong.");
    EXPECT_EQ (page->getActionButton().getButtonText(), "Open Download Page");
    EXPECT_TRUE (page->getActionButton().isVisible() && page->getActionButton().isEnabled());
    EXPECT_FALSE (page->getProgressBar().isVisible());
    EXPECT_TRUE (page->getLaterButton().isVisible());

    // Re-running the state update must not replace a failure message with a standard text.
    page->updateForState();   // the failure text is left as it was set
    EXPECT_EQ (page->getMessageLabel().getText(), "Something went wrong.");

    page->buttonClicked (&page->getActionButton());
    // In the failed state the action button opens the page's own download address and leaves the
    // state unchanged.
    EXPECT_EQ (hub.opened, juce::StringArray { url });
    EXPECT_EQ (page->getState(), UpdateRequiredComponent::failed);

    // Manual install, without a downloaded archive: nothing to reveal.
    Page manual (hub, url, true);
    // No download ran, so the archive does not exist and nothing is revealed.
    manual->showManualInstall();
    EXPECT_TRUE (hub.revealed.isEmpty());
    EXPECT_EQ (manual->getState(), UpdateRequiredComponent::manualInstall);
    EXPECT_EQ (manual->getMessageLabel().getText(), manualText);
    EXPECT_EQ (manual->getActionButton().getButtonText(), "Quit Now to Finish");
    EXPECT_TRUE (manual->getActionButton().isVisible());
    EXPECT_FALSE (manual->getProgressBar().isVisible());

    EXPECT_EQ (hub.quitRequests, 0);
    // In the manual-install state the action button asks the app to quit, which the context
    // counts.
    manual->buttonClicked (&manual->getActionButton());
    EXPECT_EQ (hub.quitRequests, 1);
}

//==============================================================================
namespace
{

// Builds a signed and an unsigned copy of a new build, zips each, and serves one of them at a
// single address of a local web server.
struct UpdateServer
{
    explicit UpdateServer (const juce::File& work)
    {
        EXPECT_TRUE (fixture.start());
        signedArchive = work.getChildFile ("signed.zip");
        unsignedArchive = work.getChildFile ("unsigned.zip");
        // The unsigned copy has the same files without signatures, so the two archives differ only
        // in whether they can be verified.
        makeBuild (work.getChildFile ("signed/Quorvelle Hub"));
        makeBuild (work.getChildFile ("unsigned/Quorvelle Hub"), false);
        EXPECT_TRUE (hubtest::zipFolder (work.getChildFile ("signed"), signedArchive));
        EXPECT_TRUE (hubtest::zipFolder (work.getChildFile ("unsigned"), unsignedArchive));
    }

    // Calls release on the fixture before it is destroyed.
    ~UpdateServer() { fixture.release(); }

    // The optional change lets a case tune the reply before it is scripted, for example trickling
    // or truncating the body.
    void serve (const juce::File& archive, std::function<void (ScriptedReply&)> change = {})
    {
        ScriptedReply reply;
        reply.bodyFile = archive.getFullPathName().toStdString();
        if (change)
            change (reply);
        fixture.script ("GET", "/files/update.zip", reply);
    }

    // The address the pages download from. Open Download Page is expected to open this same
    // address.
    juce::String url() const { return juce::String (fixture.origin() + "/files/update.zip"); }

    WebServiceFixture fixture;
    juce::File signedArchive, unsignedArchive;
};

} // namespace

TEST (UpdateRequiredComponent, SignedUpdateDownloadsShowsProgressStartsTheScriptAndQuitsLater)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    UpdateServer server (root.getRoot().getChildFile ("work"));
    const auto size = server.signedArchive.getSize();
    // Sends 512-byte chunks every 15 ms, so the download lasts long enough for progress text to
    // appear before it completes.
    server.serve (server.signedArchive, [] (ScriptedReply& r)
    {
        r.trickleChunkBytes = 512;
        r.trickleDelay = std::chrono::milliseconds (15);
    });

    Page page (hub, server.url(), false);
    page->buttonClicked (&page->getActionButton());

    // The progress text ends with the archive size in MB to one decimal, computed from the bytes
    // as size / 1048576.
    const auto expectedEnd = juce::String::formatted (" / %.1f MB", (double) size / 1048576.0);
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        const auto text = page->getMessageLabel().getText();
        return text.startsWith ("Downloading the latest version...  ") && text.endsWith (expectedEnd);
    }, 20000)) << page->getMessageLabel().getText();
    EXPECT_GT (page->getProgress(), 0.0);
    EXPECT_LE (page->getProgress(), 1.0);

    // Screenshots are written only when the screenshot-folder environment variable is set.
    if (const auto* folder = std::getenv ("QUORVELLE_SCREENSHOT_DIR"))
    {
        HubLookAndFeel lookAndFeel;
        page->setLookAndFeel (&lookAndFeel);
        hubtest::pumpFor (200);   // the bar takes its value on its own timer
        juce::File out (juce::String (folder) + "/update-downloading.png");
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f), stream);
        page->setLookAndFeel (nullptr);
    }

    // The signed archive verifies, so the page eventually starts the install script. The context
    // records the call instead of running it.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! hub.started().empty(); }, 30000));
    EXPECT_EQ (page->getState(), UpdateRequiredComponent::installing);
    EXPECT_EQ (page->getMessageLabel().getText(), installingText);
    // -1 is outside 0..1, which a JUCE progress bar draws as an indeterminate bar while
    // installing.
    EXPECT_EQ (page->getProgress(), -1.0);
    EXPECT_FALSE (page->getActionButton().isVisible());
    // The download is saved as the fixed archive name in the context's temp folder.
    EXPECT_EQ (page->getDownloadedFile(), hub.archive().getFullPathName());
    EXPECT_EQ (hub.quitRequests, 0);

    // The quit comes after the delay, even when the page is gone by then.
    page.page.reset();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.quitRequests == 1; }, 10000));
    EXPECT_EQ (hub.started().size(), 1u);
}

// Each case must fail or fall back to manual install while leaving the installed folder
// byte-for-byte unchanged, unpacking nothing and starting no script.
TEST (UpdateRequiredComponent, UnsignedWrongOrBrokenUpdatesFailWithoutTouchingTheInstall)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    UpdateServer server (root.getRoot().getChildFile ("work"));

    struct Case
    {
        const char* name;
        std::function<void()> serve;
        int expectedState;
        juce::String expectedText;
        bool archiveKept;
        // Cases that give five values stay mandatory; only the optional case sets this to false.
        bool mandatory = true;
    };

    const std::vector<Case> cases {
        { "unsigned build", [&] { server.serve (server.unsignedArchive); },
          UpdateRequiredComponent::failed, SelfUpdate::notVerifiedText, false },
        { "unsigned build, optional update", [&] { server.serve (server.unsignedArchive); },
          UpdateRequiredComponent::failed, SelfUpdate::notVerifiedText, false, false },
        { "running Hub unsigned", [&]
          {
              // Moves the running Hub's signature aside, so verification fails against the
              // installed program rather than the download.
              platform::CodeSignature::getSignatureFile (hub.executable).moveFileTo (root.getRoot().getChildFile ("kept.sig"));
              server.serve (server.signedArchive);
          },
          UpdateRequiredComponent::failed, SelfUpdate::notVerifiedText, false },
        { "truncated download", [&] { server.serve (server.signedArchive, [] (ScriptedReply& r) { r.truncateAfter = 700; }); },
          UpdateRequiredComponent::failed, SelfUpdate::incompleteText, true },
        { "not found", [&] { server.fixture.script ("GET", "/files/update.zip", ScriptedReply::text (404, "<html>no</html>", "text/html")); },
          UpdateRequiredComponent::failed, SelfUpdate::cannotReachText, false },
        { "an error page served as the archive", [&]
          { server.fixture.script ("GET", "/files/update.zip", ScriptedReply::text (200, "<html>maintenance</html>", "text/html")); },
          UpdateRequiredComponent::manualInstall, manualText, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Puts a moved-aside signature back before each case. When no signature was moved aside,
        // this does nothing.
        root.getRoot().getChildFile ("kept.sig").moveFileTo (platform::CodeSignature::getSignatureFile (hub.executable));
        hub.revealed.clear();
        // Removes any archive left by the previous case, so archiveKept reflects this case only.
        hub.archive().deleteFile();
        c.serve();
        // The snapshot is taken before the page exists, so any write the update makes to the
        // install folder shows as a difference.
        const auto before = snapshot (hub.installFolder);

        Page page (hub, server.url(), c.mandatory);
        int laterCalls = 0;
        if (! c.mandatory)
            page->onLater = [&laterCalls] { ++laterCalls; };
        page->buttonClicked (&page->getActionButton());
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getState() == c.expectedState; }, 30000))
            << page->getMessageLabel().getText();

        // Only a failed optional update offers "Later" again; "Open Download
        // Page" opens the address the download used.
        const bool laterExpected = ! c.mandatory && c.expectedState == UpdateRequiredComponent::failed;
        EXPECT_EQ (page->getLaterButton().isVisible(), laterExpected);
        if (c.expectedState == UpdateRequiredComponent::failed)
        {
            hub.opened.clear();
            page->buttonClicked (&page->getActionButton());
            EXPECT_EQ (hub.opened, juce::StringArray { server.url() });
        }
        if (laterExpected)
        {
            page->buttonClicked (&page->getLaterButton());
            EXPECT_EQ (laterCalls, 1);
        }

        EXPECT_EQ (page->getMessageLabel().getText(), c.expectedText);
        // Truncated and HTML downloads keep the archive. Unsigned ones and 404s leave none.
        EXPECT_EQ (hub.archive().existsAsFile(), c.archiveKept);
        EXPECT_FALSE (hub.unpacked().getChildFile ("Quorvelle Hub/QuorvelleHub").exists());
        EXPECT_TRUE (hub.started().empty());
        // Comparing sizes first gives a clearer failure when files were added or removed, before
        // the full content comparison.
        EXPECT_EQ (snapshot (hub.installFolder).size(), before.size());
        EXPECT_EQ (snapshot (hub.installFolder), before);

        if (c.expectedState == UpdateRequiredComponent::manualInstall)
            EXPECT_EQ (hub.revealed, juce::StringArray { hub.archive().getFullPathName() });
        else
            EXPECT_TRUE (hub.revealed.isEmpty());

        // Pumping 700 ms exceeds the context's 600 ms quit delay, so a stray delayed quit would be
        // counted here.
        hubtest::pumpFor (700);
        EXPECT_EQ (hub.quitRequests, 0);
    }
}

TEST (UpdateRequiredComponent, DeletingThePageDuringTheDownloadStopsItQuietly)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    // 400000 bytes at 1000 bytes every 20 ms takes about 8 s, so resetting the page after the
    // first progress lands mid-download.
    auto slow = ScriptedReply::text (200, std::string (400000, 'q'), "application/zip");
    slow.trickleChunkBytes = 1000;
    slow.trickleDelay = std::chrono::milliseconds (20);
    server.script ("GET", "/u.zip", slow);

    Page page (hub, juce::String (server.origin() + "/u.zip"), false);
    page->buttonClicked (&page->getActionButton());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getProgress() > 0.0; }, 20000));

    page.page.reset();   // joins the worker
    hubtest::pumpFor (300);

    EXPECT_TRUE (hub.archive().existsAsFile());   // the partial download stays
    // The kept file is shorter than the full body, which shows the worker stopped early.
    EXPECT_LT (hub.archive().getSize(), 400000);
    EXPECT_TRUE (hub.started().empty());
    EXPECT_EQ (hub.quitRequests, 0);
}

TEST (UpdateRequiredComponent, PaintsThePanelOverTheHubBackgroundInAWindow)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    HubLookAndFeel lookAndFeel;
    // Set as the default so the window and page paint with the Hub look; it is reset at the end so
    // later tests start from the standard look.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    for (bool mandatory : { false, true })
    {
        SCOPED_TRACE (mandatory ? "mandatory" : "optional");
        // A window with no title-bar buttons, used only to host the page while it paints.
        juce::DocumentWindow window ("Update", juce::Colour (0xff1a1a1a), 0);
        auto* page = new UpdateRequiredComponent ("0.1.196", "0.2.0", "https://example.com/u.zip", mandatory, hub.context);
        page->setSize (1000, 650);
        // The window takes ownership of the page and deletes it when the window goes out of scope
        // at the end of each loop pass.
        window.setContentOwned (page, true);
        window.setUsingNativeTitleBar (true);
        window.centreWithSize (1000, 650);
        window.setVisible (true);
        hubtest::pumpFor (300);

        const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
        const auto panel = page->getPanelBounds();
        // Fill colour the Hub look is expected to give the raised panel.
        const juce::Colour raised (0xff262633);

        // Inside the panel, clear of the children and the rounded corners.
        EXPECT_EQ (image.getPixelAt (panel.getX() + 15, panel.getY() + 15), raised);
        EXPECT_EQ (image.getPixelAt (panel.getRight() - 16, panel.getBottom() - 16), raised);
        // Outside it, the page background.
        EXPECT_NE (image.getPixelAt (panel.getX() - 20, panel.getY() - 20), raised);
        // A corner pixel of the page must show the background, not the panel fill.
        EXPECT_NE (image.getPixelAt (5, 5), raised);

        if (const auto* folder = std::getenv ("QUORVELLE_SCREENSHOT_DIR"))
        {
            juce::File out (juce::String (folder) + (mandatory ? "/update-mandatory.png" : "/update-optional.png"));
            out.deleteFile();
            juce::FileOutputStream stream (out);
            juce::PNGImageFormat().writeImageToStream (image, stream);

            // The three-line manual-install text in its 72-pixel label.
            page->showManualInstall();
            hubtest::pumpFor (100);
            juce::File manualOut (juce::String (folder) + (mandatory ? "/update-manual-mandatory.png" : "/update-manual.png"));
            manualOut.deleteFile();
            juce::FileOutputStream manualStream (manualOut);
            juce::PNGImageFormat().writeImageToStream (page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f),
                                                       manualStream);
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Drives the page with real key presses from xdotool. Space presses the focused button and Tab
// moves focus.
TEST (UpdateRequiredComponent, ByKeyboardSpacePressesUpdateNowAndLaterAndARefusedUpdateLeavesTheKeyboardOnTheAction)
{
    // Real keys in a window of its own, at the smallest window at 150 %.
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::WindowManager manager;
    hubtest::ScopedFolderRoot root;
    hubtest::ScopedHubLookAndFeel lookAndFeel;
    // 533 x 333 at 1.5 scale is about 800 x 500 physical pixels. The 346-high optional panel then
    // starts at y = (333 - 346) / 2 = -6.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);
    InstalledHub hub (root.getRoot());
    UpdateServer server (root.getRoot().getChildFile ("work"));
    // The unsigned archive guarantees the update is refused, returning the page to the failed
    // state.
    server.serve (server.unsignedArchive);

    // --clearmodifiers keeps any held modifier from turning Tab or Space into a different
    // shortcut.
    auto key = [] (const char* keys) { return hubtest::xdotool ({ "key", "--clearmodifiers", keys }); };
    {
        Page page (hub, server.url(), false, 533, 333);
        int laterCalls = 0;
        page->onLater = [&laterCalls] { ++laterCalls; };
        hubtest::DesktopWindow window (*page.page, 533, 333);
        ASSERT_TRUE (hubtest::waitUntilMapped (window.host));
        ASSERT_TRUE (hubtest::waitForHeldEvents (window.host, { 5, 5 }));

        // Tab from Later to "Update Now", marked; Space starts the update.
        auto& action = page->getActionButton();
        auto& later = page->getLaterButton();
        // Focus starts on Later, so one Tab must land on the action button.
        later.grabKeyboardFocus();
        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return action.hasKeyboardFocus (false); }));
        EXPECT_TRUE (FocusVisibility::isFocusShown (action));
        hubtest::saveScreenshotIfAsked (page->createComponentSnapshot (page->getLocalBounds()), "update-keyboard-update-now");
        ASSERT_TRUE (key ("space"));

        // Refused (unsigned): the keyboard is on the page's action again.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getState() == UpdateRequiredComponent::failed; }))
            << page->getMessageLabel().getText();
        EXPECT_EQ (page->getMessageLabel().getText(), SelfUpdate::notVerifiedText);
        EXPECT_TRUE (action.hasKeyboardFocus (false));
        EXPECT_TRUE (FocusVisibility::isFocusShown (action));
        // The page itself takes no focus, so after the refusal the keyboard stays on the action
        // button.
        EXPECT_FALSE (page->getWantsKeyboardFocus());
        hubtest::saveScreenshotIfAsked (page->createComponentSnapshot (page->getLocalBounds()), "update-keyboard-refused");

        // Space on "Open Download Page", then Tab and Space on "Later".
        ASSERT_TRUE (key ("space"));
        // Space on the relabelled action button opens the download page, recorded as one opened
        // address.
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return hub.opened.size() == 1; }));
        ASSERT_TRUE (key ("Tab"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return later.hasKeyboardFocus (false); }));
        ASSERT_TRUE (key ("space"));
        ASSERT_TRUE (hubtest::waitWithNudges ([&] { return laterCalls == 1; }));
        EXPECT_EQ (hub.opened, juce::StringArray { server.url() });
    }
    // Restores the global scale so later tests lay out at 1.0.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}
