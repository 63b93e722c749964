// Uninstalling is checked again when its question is answered: a task of
// the same product started meanwhile, or a sound-library move started from
// the settings page, refuses it and nothing is deleted. A move started from
// the settings page marks the library rows busy. An uninstall that fails (a
// damaged entry) is said and logged, and the row stays as it was.

#include "pages/library/LibraryTestSupport.h"

#include "WebServiceFixture.h"
#include "services/HubLog.h"

#include <atomic>

using namespace librarytest;

namespace
{
const char* const busyTitle = "Couldn't uninstall Quillon Keys";

/** The message of a box: its accessible description is its title, ". "
    and the message. */
juce::String boxText (juce::AlertWindow* box)
{
    return box != nullptr ? box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false)
                          : juce::String();
}
} // namespace

TEST_F (LibraryPageTest, anUninstallAnsweredAfterAnUpdateOfTheProductStartedIsRefusedAndDeletesNothing)
{
    RUN_ON_OWN_DISPLAY();
    server.script ("GET", "/api/downloads/003", heldArchive ("app-top-level"));
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Quillon Keys.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (row ("003").getProduct().installed);

    // The question is open when an update of the same product starts (a
    // press whose version check answered late).
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_NE (waitForBox ("Uninstall Quillon Keys?"), nullptr);
    downloads().startDownload (row ("003").getProduct());
    ASSERT_EQ (downloads().getTasks().size(), 1u);

    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    auto* refusal = waitForBox (busyTitle);
    ASSERT_NE (refusal, nullptr) << "the uninstall was refused";
    EXPECT_EQ (boxText (refusal), "Quillon Keys is being downloaded or installed. Wait for it to finish, then try again.");
    ASSERT_TRUE (answer (busyTitle, "OK"));
    EXPECT_TRUE (program.existsAsFile());
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("003"), 1u);

    // Chosen again while the task runs: refused before the question.
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer (busyTitle, "OK"));
    EXPECT_TRUE (noBoxOpen());

    // Once the task has ended, the uninstall goes ahead.
    downloads().cancelDownload ("003");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! downloads().hasActiveDownloads(); }));
    server.release();
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("003").getProduct().installed; }));
    EXPECT_FALSE (program.exists());
}

TEST_F (LibraryPageTest, aMoveStartedFromTheSettingsPageMarksTheLibraryRowBusyAndRefusesAnUninstallAnsweredMeanwhile)
{
    RUN_ON_OWN_DISPLAY();
    const auto library = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
    const auto container = makeFile (library.getChildFile ("SamplerInstruments/Strings.spc"));
    const auto tallowmere = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Tallowmere/Tallowmere.exe"));
    const auto quillon = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Quillon Keys.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0.0", { library.getChildFile ("SamplerInstruments").getFullPathName() }));
    ASSERT_TRUE (InstalledRecord::addEntry ("001", "1.2.0", { tallowmere.getFullPathName() }));
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { quillon.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    downloads().setLibraryFolder ({});
    ASSERT_FALSE (row ("001").isBusy());

    // The move copies (as across drives) and waits at its first file until
    // the test lets it go on.
    std::atomic<bool> copying { false }, goOn { false };
    struct LetGo
    {
        std::atomic<bool>& flag;
        ~LetGo() { flag = true; platform::FaultInjection::setBeforeCopyHook ({}); platform::FaultInjection::setRenameFailsFrom ({}); }
    } letGo { goOn };
    platform::FaultInjection::setRenameFailsFrom (library);
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File&)
    {
        copying = true;
        hubtest::waitWithoutMessageLoop ([&] { return goOn.load(); });
    });

    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_NE (waitForBox ("Uninstall Quillon Keys?"), nullptr);

    const auto target = root.getRoot().getChildFile ("Elsewhere/Library");
    ASSERT_TRUE (target.createDirectory());
    main->getSettingsPage()->setLibraryLocation (target);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return copying.load(); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("001").libraryMoving; }));
    EXPECT_TRUE (row ("001").isBusy());
    EXPECT_FALSE (row ("001").getMainButton().isVisible());

    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    auto* refusal = waitForBox (busyTitle);
    ASSERT_NE (refusal, nullptr) << "the uninstall was refused";
    EXPECT_EQ (boxText (refusal), "The sound library is being moved. Wait for the move to finish, then try again.");
    ASSERT_TRUE (answer (busyTitle, "OK"));
    EXPECT_TRUE (quillon.existsAsFile());

    goOn = true;
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! downloads().libraryMoveInProgress.load(); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("001").libraryMoving; }));
    platform::FaultInjection::reset();
    EXPECT_FALSE (row ("001").isBusy());
    EXPECT_TRUE (target.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    // The old copy goes after the move has said it is done.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! container.exists(); }));
    EXPECT_TRUE (row ("001").soundLibraryPresent) << "the rows were refreshed after the move";
    EXPECT_TRUE (noBoxOpen());
}

TEST_F (LibraryPageTest, anUninstallOfADamagedEntryIsSaidAndLoggedAndTheRowStaysInstalled)
{
    RUN_ON_OWN_DISPLAY();
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Quillon Keys.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    ASSERT_TRUE (row ("003").getProduct().installed);
    const char* const failureTitle = "Couldn't uninstall Quillon Keys";

    // The entry is damaged on disk after the page showed it (another Hub,
    // a hand edit): its files list is gone.
    struct Case { const char* name; juce::String entry; };
    const Case cases[] = {
        { "not an object", "\"1.0.0\"" },
        { "no files list", "{\"version\": \"1.0.0\", \"files\": \"" + program.getFullPathName() + "\"}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto damaged = "{\"003\": " + c.entry + "}";
        ASSERT_TRUE (InstalledRecord::getFile().replaceWithText (damaged));

        const auto logBefore = HubLog::getInstance().getRecentText().length();
        row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
        ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
        auto* notice = waitForBox (failureTitle);
        ASSERT_NE (notice, nullptr) << "the failed uninstall was said";
        EXPECT_EQ (boxText (notice), "Its entry in the list of installed products is damaged, so the files to remove "
                                     "are unknown. Nothing was removed.");
        EXPECT_EQ (notice->getNumButtons(), 1);
        ASSERT_TRUE (answer (failureTitle, "OK"));

        // Logged once.
        const auto logged = juce::StringArray::fromLines (HubLog::getInstance().getRecentText().substring (logBefore));
        juce::StringArray aboutIt;
        for (const auto& line : logged)
            if (line.contains ("uninstall 003"))
                aboutIt.add (line);
        ASSERT_EQ (aboutIt.size(), 1) << aboutIt.joinIntoString ("\n");
        EXPECT_TRUE (aboutIt[0].contains ("could not uninstall 003: Its entry in the list of installed products is damaged"))
            << aboutIt[0];
        EXPECT_TRUE (program.existsAsFile());
        EXPECT_EQ (InstalledRecord::getFile().loadFileAsString(), damaged) << "the entry is left as it is";
        EXPECT_TRUE (row ("003").getProduct().installed) << "the row stays as it is";
        EXPECT_TRUE (noBoxOpen());
    }
}
