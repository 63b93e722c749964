// The start after a Hub was killed in the middle of an update: the download
// manager's constructor returns at once and settles the journal on a thread
// of its own, with progress on the message thread; meanwhile uninstalls and
// moves are refused, downloads run and installs wait in their turn; what the
// recovery has to tell comes once it is done. A thread that cannot start
// leaves the recovery to the constructor.

#include "DownloadHarness.h"
#include "InstallTestSupport.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "support/InterruptedUpdate.h"

#include <system_error>

using namespace downloadtest;

namespace
{
/** What the listeners heard of the start's recovery, in order. */
class RecoveryRecorder : public DownloadManager::Listener
{
public:
    explicit RecoveryRecorder (DownloadManager& m) : manager (m) { manager.addListener (this); }
    ~RecoveryRecorder() override { manager.removeListener (this); }

    void downloadStarted (const DownloadTaskSnapshot&) override {}
    void downloadProgress (const DownloadTaskSnapshot&) override {}
    void downloadFinished (const DownloadTaskSnapshot&) override {}
    void downloadFailed (const DownloadTaskSnapshot&) override {}
    void startupRecoveryChanged() override { heard.push_back (manager.getStartupRecoveryState()); }

    DownloadManager& manager;
    std::vector<DownloadManager::StartupRecoveryState> heard;
};

const char* const waitText = "Quorvelle Hub is finishing an interrupted update. Wait for it to finish, then try again.";

juce::File libraryFolder()
{
    return platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
}

} // namespace

TEST (StartupRecoveryTest, theStartSettlesAnInterruptedUpdateOnAThreadOfItsOwnWhileInstallsWaitAndUninstallsAndMovesAreRefused)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.destroyManager();

    const auto archive = installtest::fixtureArchive ("soundlibrary-full");
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", archive));
    ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());
    const auto journalText = InstallJournal::getFile ("006").loadFileAsString();

    // Files changed by hand after the kill: whichever way the update is
    // settled, the recovery keeps one under another name and tells it.
    const auto instruments = libraryFolder().getChildFile ("SamplerInstruments");
    const auto changed = hubtest::changePlacedAndSetAside (instruments);
    ASSERT_EQ (changed.size(), 2);
    const auto containers = instruments.findChildFiles (juce::File::findFiles, true, "*.spc");

    hubtest::HeldStep held;
    h.manager = std::make_unique<DownloadManager> (DownloadManager::TokenSource ([] { return juce::String ("secret-token"); }));
    h.manager->setInstaller (h.installer.asInstaller());
    h.manager->addListener (&h.recorder);
    RecoveryRecorder recovery (*h.manager);
    auto& manager = *h.manager;

    // The constructor has returned; the recovery is held at its first step.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return held.isHolding(); }));
    EXPECT_TRUE (manager.isFinishingInterruptedWork());
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! recovery.heard.empty(); }));
    const auto state = recovery.heard.back();
    EXPECT_TRUE (state.finishing);
    EXPECT_EQ (state.progress.productId, "006");
    EXPECT_EQ (state.progress.kind, RecoveryProgress::Kind::update);
    EXPECT_GE (state.progress.total, containers.size());
    EXPECT_LT (state.progress.done, state.progress.total);
    EXPECT_TRUE (manager.takeStartupNotices().isEmpty()) << "nothing to tell before the end";

    // Uninstall and move are refused with a reason; nothing is touched.
    juce::String whyNot;
    EXPECT_FALSE (manager.uninstallProduct ("006", whyNot));
    EXPECT_EQ (whyNot, waitText);
    EXPECT_EQ (manager.startLibraryMove (h.root.getRoot().getChildFile ("Elsewhere"), {}, {}), waitText);
    EXPECT_FALSE (manager.libraryMoveInProgress.load());
    EXPECT_EQ (InstallJournal::getFile ("006").loadFileAsString(), journalText);

    // A download runs to its end, then its install waits in its turn.
    h.scriptDownload ("010", DownloadHarness::archiveReply ("zip"));
    h.queue ("010");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.entryState ("010") == DownloadTaskState::downloaded
                                                  && manager.getInstallTurns().getHeldWaiters() == 1; }))
        << h.entryState ("010") << " " << manager.getInstallTurns().getHeldWaiters() << " " << (h.recorder.hasEnded ("010") ? h.recorder.endOf ("010")->snapshot.error : juce::String());
    EXPECT_TRUE (h.installer.startedInstalls().empty());
    EXPECT_TRUE (held.isHolding());

    held.release();
    ASSERT_TRUE (h.waitForEnd ("010"));
    EXPECT_EQ (h.recorder.endOf ("010")->snapshot.state, DownloadTaskState::completed);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! recovery.heard.back().finishing; }));
    EXPECT_FALSE (manager.isFinishingInterruptedWork());

    // The update was settled: one version whole and recorded.
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    EXPECT_TRUE (hubtest::isOneWholeVersion (InstalledRecord::getInstalledProducts()["006"]));
    const auto notices = manager.takeStartupNotices().joinIntoString ("\n");
    EXPECT_TRUE (notices.contains ("changed since Quorvelle Hub placed it")) << notices;
    EXPECT_TRUE (manager.takeStartupNotices().isEmpty()) << "told once";

    // Progress came in steps the listeners could follow, ending settled.
    for (size_t i = 1; i + 1 < recovery.heard.size(); ++i)
        EXPECT_GE (recovery.heard[i].progress.done, recovery.heard[i - 1].progress.done);
    EXPECT_EQ (recovery.heard.back().progress.done, recovery.heard.back().progress.total);

    // And now an uninstall goes ahead.
    whyNot = {};
    EXPECT_TRUE (manager.uninstallProduct ("006", whyNot)) << whyNot;
}

TEST (StartupRecoveryTest, aStartWithNothingLeftRefusesNothingAndTellsNoListener)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    RecoveryRecorder recovery (*h.manager);

    EXPECT_FALSE (h.manager->isFinishingInterruptedWork()) << "known at once: no journal";
    EXPECT_EQ (h.manager->whyWaitForInterruptedWork(), "");
    juce::String whyNot;
    EXPECT_FALSE (h.manager->uninstallProduct ("010", whyNot));
    EXPECT_EQ (whyNot, "It is not in the list of installed products. Nothing was removed.");

    h.manager->waitForStartupRecovery();
    hubtest::pumpFor (50);
    EXPECT_TRUE (recovery.heard.empty());
}

TEST (StartupRecoveryTest, whenNoThreadCanStartTheConstructorSettlesTheJournalItselfAndSaysSo)
{
    hubtest::ScopedFolderRoot root;
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", installtest::fixtureArchive ("soundlibrary-full")));
    ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());

    int launches = 0;
    DownloadManager manager (DownloadManager::TokenSource {}, [&launches] (std::function<void()>) -> std::thread
    {
        ++launches;
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    });

    EXPECT_EQ (launches, 1);
    EXPECT_FALSE (InstallJournal::getFile ("006").exists()) << "settled before the constructor returned";
    EXPECT_FALSE (manager.isFinishingInterruptedWork());
    EXPECT_TRUE (hubtest::isOneWholeVersion (InstalledRecord::getInstalledProducts()["006"]));
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("could not start a thread for the start's work ("));
    manager.waitForStartupRecovery();   // already over: returns at once
}

// A Hub that could not take its single-instance lock may share its folders
// with another Hub: its start settles nothing and removes nothing.
TEST (StartupRecoveryTest, aStartWithoutTheSingleInstanceLockLeavesTheJournalToAStartThatHoldsIt)
{
    hubtest::ScopedFolderRoot root;
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", installtest::fixtureArchive ("soundlibrary-full")));
    const auto journal = InstallJournal::getFile ("006");
    const auto journalText = journal.loadFileAsString();
    const auto before = installtest::snapshot (root.getRoot());

    DownloadManager::setStartupWorkAllowed (false);
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        manager.waitForStartupRecovery();
        EXPECT_FALSE (manager.isFinishingInterruptedWork());
        EXPECT_TRUE (manager.takeStartupNotices().isEmpty());
    }
    DownloadManager::setStartupWorkAllowed (true);
    EXPECT_EQ (journal.loadFileAsString(), journalText);
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "");
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["006"], "1.0.0");

    // The next start that holds it settles it.
    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();
    EXPECT_FALSE (journal.exists());
    EXPECT_TRUE (hubtest::isOneWholeVersion (InstalledRecord::getInstalledProducts()["006"]));
}
