// A start after a sound-library update that a killed Hub left once
// everything was placed, before its mark: the window shows and the library
// page says the update is being undone, with its progress, while the
// recovery still runs (held at its first step); an uninstall is refused
// meanwhile, an install pressed meanwhile downloads, says it waits, and runs
// once the recovery is done; how it ended and what it found are told after
// it. An update killed after its mark is said to be finished instead; one
// killed while its files were being placed, undone.

#include "pages/library/LibraryTestSupport.h"

#include "downloads/InstallJournal.h"
#include "services/UiScale.h"
#include "support/InterruptedUpdate.h"
#include "services/HubLog.h"
#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"

using namespace librarytest;

namespace
{
juce::String ellipsis()
{
    return juce::String::fromUTF8 ("\xe2\x80\xa6");
}

juce::String withThousands (juce::int64 n)
{
    auto text = juce::String (n);
    for (int at = text.length() - 3; at > 0; at -= 3)
        text = text.substring (0, at) + "," + text.substring (at);
    return text;
}
} // namespace

TEST_F (LibraryPageTest, aStartAfterAnInterruptedUpdateShowsItsProgressAndAnInstallPressedMeanwhileWaitsThenRuns)
{
    RUN_ON_OWN_DISPLAY();

    const juce::File archive (webservice::fixtureArchive ("soundlibrary-full"));
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", archive));
    ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());

    // Files changed since the update placed or set them aside: whichever way
    // the update is settled, one is kept under another name and told.
    const auto instruments = platform::KnownFolders::getMusic().getChildFile ("Quorvelle/SamplerInstruments");
    ASSERT_EQ (hubtest::changePlacedAndSetAside (instruments).size(), 2);
    const auto containers = instruments.findChildFiles (juce::File::findFiles, true, "*.spc");

    hubtest::HeldStep held;
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return held.isHolding(); }));
    EXPECT_TRUE (downloads().isFinishingInterruptedWork());

    // The window is up and the page says what is undone, with progress.
    auto& banner = page().getRecoveryBanner();
    const auto opening = "Undoing an interrupted update of Tallowmere Sound Library" + ellipsis() + " ";
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return banner.isShowing() && banner.getText().startsWith (opening); }))
        << banner.getText();
    const auto progress = downloads().getStartupRecoveryState().progress;
    ASSERT_GE (progress.total, containers.size());
    EXPECT_EQ (banner.getText(), opening + withThousands (progress.done) + " of " + withThousands (progress.total) + " files");
    EXPECT_TRUE (page().getLocalBounds().contains (banner.getBounds()));
    EXPECT_LE (banner.getBottom(), page().getViewport().getY()) << "above the rows";
    EXPECT_FALSE (banner.getWantsKeyboardFocus());
    hubtest::saveScreenshotIfAsked (hubtest::captureSettledWindow (*window), "library-recovery");

    // An uninstall would be refused, saying why.
    auto& tallowmere = row ("001");
    ASSERT_TRUE (tallowmere.uninstallRefusal != nullptr);
    EXPECT_EQ (tallowmere.uninstallRefusal (tallowmere.getProduct()),
               "Quorvelle Hub is undoing an interrupted update of Tallowmere Sound Library. Wait for it to finish, then try again.");

    // Install pressed now: the download runs, then the install waits.
    auto& quillon = row ("003");
    ASSERT_EQ (quillon.getMainButton().getButtonText(), "Install");
    ASSERT_TRUE (click (quillon.getMainButton()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return downloads().getInstallTurns().getHeldWaiters() == 1; }));
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        return quillon.statusText().endsWith ("Waiting for an interrupted update of Tallowmere Sound Library to be undone");
    })) << quillon.statusText();
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("003"), 0u);
    EXPECT_TRUE (noBoxOpen()) << "nothing told before the recovery is done";
    hubtest::saveScreenshotIfAsked (hubtest::captureSettledWindow (*window), "library-recovery-install-waits");

    // The smallest window, then at 150 %.
    window->setSize (800, 500);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page().getWidth() == 800; }));
    EXPECT_GT (banner.getWidth(), 0);
    EXPECT_LE (banner.getRight(), page().getWidth());
    hubtest::saveScreenshotIfAsked (hubtest::captureSettledWindow (*window), "library-recovery-800x500");
    applyUiScale (1.5);
    window->setSize (800, 500);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page().getWidth() == 800 && banner.isShowing(); }));
    hubtest::saveScreenshotIfAsked (hubtest::captureSettledWindow (*window), "library-recovery-800x500-150");
    applyUiScale (1.0);

    // Released: the banner goes, how the recovery ended and what it found
    // are told, and the install runs.
    held.release();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! banner.isVisible(); }));
    auto* box = waitForBox ("An interrupted update was put right");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains ("put right. The interrupted update of Tallowmere Sound Library was undone: "
                                                 "1.0.0 is installed.\n\n"))
        << box->getDescription();
    EXPECT_TRUE (box->getDescription().contains ("changed since Quorvelle Hub placed it")) << box->getDescription();
    ASSERT_TRUE (answer ("An interrupted update was put right", "OK"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("003").getProduct().installed; }));

    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    EXPECT_TRUE (hubtest::isOneWholeVersion (InstalledRecord::getInstalledProducts()["006"]));
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("003"), 1u);
}

// Killed after its mark (while recording the new version): the start goes
// forward, and the banner says so.
TEST_F (LibraryPageTest, aStartAfterAnUpdateKilledPastItsMarkSaysItIsFinishingIt)
{
    RUN_ON_OWN_DISPLAY();

    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", juce::File (webservice::fixtureArchive ("soundlibrary-full")), "recording"));
    ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());

    hubtest::HeldStep held;
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return held.isHolding(); }));

    auto& banner = page().getRecoveryBanner();
    const auto opening = "Finishing an interrupted update of Tallowmere Sound Library" + ellipsis();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return banner.isShowing() && banner.getText().startsWith (opening); }))
        << banner.getText();
    EXPECT_EQ (row ("001").uninstallRefusal (row ("001").getProduct()),
               "Quorvelle Hub is finishing an interrupted update of Tallowmere Sound Library. Wait for it to finish, then try again.");

    held.release();
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! banner.isVisible(); }));
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["006"], "2.0.0");

    // And says so when it is done.
    auto* box = waitForBox ("An interrupted update was put right");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().endsWith ("put right. The interrupted update of Tallowmere Sound Library was finished: "
                                                 "2.0.0 is installed."))
        << box->getDescription();
    ASSERT_TRUE (answer ("An interrupted update was put right", "OK"));
}

// Killed while its files were being placed, the next start undoes it and the
// window says how it ended, naming the product; the row then offers the
// update again. The log says where it was cut short. Also at 150 % in the
// smallest window.
TEST_F (LibraryPageTest, aStartAfterAnUpdateKilledWhilePlacingSaysItWasUndoneAndWhatIsInstalled)
{
    RUN_ON_OWN_DISPLAY();

    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", juce::File (webservice::fixtureArchive ("soundlibrary-full")), "placed"));
    ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());
    const auto logBefore = HubLog::getInstance().getRecentText().length();

    applyUiScale (1.5);
    openLibraryAs (demoEmail, demoPassword, 4);
    window->setSize (800, 500);
    auto* box = waitForBox ("An interrupted update was put right");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().endsWith ("put right. The interrupted update of Tallowmere Sound Library was undone: "
                                                 "1.0.0 is installed."))
        << box->getDescription();
    hubtest::saveScreenshotIfAsked (hubtest::captureWhenShownAsDrawn (*window), "library-recovery-undone-800x500-150");
    ASSERT_TRUE (answer ("An interrupted update was put right", "OK"));
    applyUiScale (1.0);

    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["006"], "1.0.0");
    const auto logged = HubLog::getInstance().getRecentText().substring (logBefore);
    EXPECT_TRUE (logged.contains ("the install of 006 2.0.0 was cut short while its files were being placed (1 of ")) << logged;
    EXPECT_FALSE (logged.contains ("before any of its files was placed")) << logged;
}

// An update that leaves something beside the new version (a file the user
// changed, kept under another name) says so once it is done, in one box.
TEST_F (LibraryPageTest, anUpdateThatKeptAChangedFileSaysSoWhenItCompletes)
{
    RUN_ON_OWN_DISPLAY();
    ASSERT_TRUE (hubtest::installVersion ("003", "1.0.0", juce::File (webservice::fixtureArchive ("quillon-keys"))));
    juce::File program;
    for (const auto& file : InstalledRecord::getExistingFiles ("003"))
        if (file.getFileName() == "Quillon Keys.exe")
            program = file;
    ASSERT_TRUE (program.existsAsFile());
    ASSERT_TRUE (program.replaceWithText ("the user's own build"));

    openLibraryAs (demoEmail, demoPassword, 4);
    auto& quillon = row ("003");
    ASSERT_EQ (quillon.getMainButton().getButtonText(), "Update");
    ASSERT_TRUE (click (quillon.getMainButton()));

    auto* box = waitForBox ("Updated Quillon Keys");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains ("Quillon Keys.exe")) << box->getDescription();
    EXPECT_TRUE (box->getDescription().contains ("changed since Quorvelle Hub placed it")) << box->getDescription();
    ASSERT_TRUE (answer ("Updated Quillon Keys", "OK"));
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["003"], "2.0.1");
    EXPECT_TRUE (noBoxOpen()) << "said once";
}
