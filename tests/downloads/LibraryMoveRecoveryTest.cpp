// A Hub killed in the middle of a library move, and the next start that puts
// things right, also on a disk that comes back under another device number;
// and a real write failure (a file-size limit) during a copy.

#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "downloads/RecoveryProgress.h"
#include "support/FullFileSystem.h"
#include "support/LoopDisk.h"
#include "support/ScratchMounts.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <optional>
#include <cstdlib>
#include <sys/resource.h>

using namespace librarymovetest;

namespace
{
// Reads an environment variable and returns an empty string when it is unset.
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

// Points the known folders at the parent's root. The child roles call it before building a
// DownloadManager, so the child acts on the parent's library and journal.
void adoptRootFromParent()
{
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);
}

// Lists both library folders and takes the copied list from the caller. It records no source
// identities, unlike journalAtStart.
LibraryMoveJournal journalOf (LibraryMoveJournal::State state, const juce::File& oldRoot, const juce::File& newRoot,
                              const juce::StringArray& copied)
{
    // Aggregate order: state, old root, new root, folders, copied.
    return { state, oldRoot, newRoot, { "SamplerInstruments", "Sibelius" }, copied };
}

/** The journal a Hub writes as a move begins, with the identities of the
    library folders at the old place. */
LibraryMoveJournal journalAtStart (const juce::File& oldRoot, const juce::File& newRoot)
{
    // A fresh journal in the moving state with nothing copied yet.
    auto journal = journalOf (LibraryMoveJournal::State::moving, oldRoot, newRoot, {});
    // Records the identities of the folders at the old place. Callers build this journal before
    // renaming anything, so the identities belong to the folders still at the old root.
    journal.recordSources();
    return journal;
}

/** Records the folder the move made in the new place for a copy. */
void recordCopyFolder (LibraryMoveJournal& journal, const juce::String& name)
{
    // addIfNotAlreadyThere keeps a second call for the same name from listing it twice.
    journal.copied.addIfNotAlreadyThere (name);
    // Reads the identity of the folder in the new place, so callers create that folder before
    // calling this.
    journal.created[name] = platform::FileIdentity::of (journal.newRoot.getChildFile (name));
}
} // namespace

//==============================================================================
// Child role: starts a move across file systems and stops for ever (until
// killed) when the third file is about to be copied.
TEST (LibraryMoveChild, DISABLED_MoveUntilKilled)
{
    if (childValue ("HUBTEST_TARGET").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    adoptRootFromParent();
    const juce::File marker (childValue ("HUBTEST_MARKER"));

    // Atomic, so the count stays correct whichever thread runs the copy hook.
    std::atomic<int> copies { 0 };
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File&)
    {
        // On the third copy the hook writes the marker and then sleeps without end. The parent
        // therefore kills the child at a known point, with two files copied.
        if (++copies == 3)
        {
            marker.create();
            for (;;)
                juce::Thread::sleep (1000);
        }
    });

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (juce::File (childValue ("HUBTEST_TARGET")), reports.progressCallback(),
                                         reports.completionCallback()), "");
    // Reaching this line means the hook never stopped the move.
    reports.waitForCompletion();
    FAIL() << "the move was not stopped";
}

// A real child is killed mid-copy across file systems. The next start must leave the old snapshot
// intact, and the settings must hold no saved folder.
TEST (LibraryMoveRecoveryTest, killedMidCopyTheNextStartLeavesTheLibraryWholeAtTheOldPlace)
{
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = other.folder.getChildFile ("New");
    const auto marker = root.getRoot().getChildFile ("third-copy");

    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
    values.set ("HUBTEST_TARGET", newRoot.getFullPathName());
    values.set ("HUBTEST_MARKER", marker.getFullPathName());
    hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveChild.DISABLED_MoveUntilKilled"), values);
    ASSERT_TRUE (child.started());
    // The test waits for the marker before killing, so the kill lands during the copy and not
    // before the move began.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return marker.exists(); }));
    child.killAndReap (SIGKILL);

    // Killed with a partial copy in the new place.
    ASSERT_TRUE (newRoot.getChildFile ("SamplerInstruments").isDirectory());
    // A journal left behind is what the next start acts on; without it, recovery would have
    // nothing to undo.
    ASSERT_TRUE (LibraryMoveJournal::getFile().existsAsFile());

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    expectStillAtOldPlace (restarted, before, oldRoot, newRoot);
    // The rollback must not have saved a library folder into the settings.
    EXPECT_EQ (storedLibraryFolder(), "");
}

// This rebuilds by hand what a same-disk move leaves when cut short: SamplerInstruments already
// renamed into the new place, and Sibelius partly copied. The journal is still in the moving
// state.
TEST (LibraryMoveRecoveryTest, anUncommittedMoveIsUndoneAtTheNextStart)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    // Killed after "SamplerInstruments" was renamed and while "Sibelius" was
    // being copied.
    auto journal = journalAtStart (oldRoot, newRoot);
    ASSERT_TRUE (newRoot.createDirectory());
    ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile ("SamplerInstruments"), newRoot.getChildFile ("SamplerInstruments")));
    ASSERT_TRUE (newRoot.getChildFile ("Sibelius").createDirectory());
    // Only Sibelius is listed as copied. SamplerInstruments was renamed, so undoing the move means
    // renaming it back rather than deleting it.
    recordCopyFolder (journal, "Sibelius");
    // A partial file inside the copy, which the undo must remove together with the Sibelius folder
    // it made.
    writeBytes (newRoot.getChildFile ("Sibelius/Plugins/Quorvelle.plg"), 100, 9);
    ASSERT_TRUE (journal.write());

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    expectStillAtOldPlace (restarted, before, oldRoot, newRoot);
}

// Same setup as the undone case, but Sibelius is copied whole, its copy record is stored and the
// state is committed. The next start must finish the move instead of undoing it.
TEST (LibraryMoveRecoveryTest, aCommittedMoveIsFinishedAtTheNextStart)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    // Killed after the commit was recorded, before the settings were saved
    // and the old copy of the copied "Sibelius" was deleted.
    auto journal = journalAtStart (oldRoot, newRoot);
    ASSERT_TRUE (newRoot.createDirectory());
    ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile ("SamplerInstruments"), newRoot.getChildFile ("SamplerInstruments")));
    ASSERT_TRUE (newRoot.getChildFile ("Sibelius").createDirectory());
    recordCopyFolder (journal, "Sibelius");
    // The copy result supplies the files, links and mounts that the journal keeps for Sibelius.
    auto copy = platform::CheckedTreeCopy::copy (oldRoot.getChildFile ("Sibelius"), newRoot.getChildFile ("Sibelius"), nullptr, {});
    ASSERT_TRUE (copy.outcome) << copy.outcome.error;
    journal.copies["Sibelius"] = { copy.files, copy.links, copy.mounts };
    journal.state = LibraryMoveJournal::State::committed;
    ASSERT_TRUE (journal.write());

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    expectMovedWhole (restarted, before, oldRoot, newRoot);
    // Finishing a committed move deletes the old root entirely once both folders are in the new
    // place.
    EXPECT_FALSE (oldRoot.exists());
}

// Runs both states on a loop disk that is remounted before the restart, so identities recorded in
// the journal no longer match on device. False is left uncommitted and must be undone; true is
// committed and must be finished.
TEST (LibraryMoveRecoveryTest, aMoveCutShortOnADiskThatComesBackUnderAnotherDeviceIsUndoneOrFinished)
{
    for (const bool committed : { false, true })
    {
        SCOPED_TRACE (committed ? "cut short after the commit" : "cut short while copying");
        hubtest::ScopedFolderRoot base;
        // Skips the whole test when an ext4 loop disk cannot be made.
        if (const auto why = hubtest::LoopDisk::whyUnavailable (hubtest::LoopDisk::Kind::ext4); why.isNotEmpty())
            GTEST_SKIP() << why;
        hubtest::LoopDisk disk (base.getRoot());
        ASSERT_TRUE (disk.isMounted()) << disk.getErrors();
        // The root override puts the library, the journal and the new place (under the profile)
        // all on the loop disk. That keeps the rename of SamplerInstruments possible.
        hubtest::ScopedEnvironmentVariable onTheDisk (platform::KnownFolders::rootOverrideVariable,
                                                     base.getRoot().getChildFile ("disk/root").getFullPathName());
        const auto oldRoot = defaultLibrary();
        makeLibrary (oldRoot, 64 * 1024);
        recordLibrary (oldRoot);
        // Its manifest is what tells the renamed folder after the remount.
        writeLibraryManifest (oldRoot);
        const auto before = snapshotOf (oldRoot);
        const auto newRoot = platform::KnownFolders::getProfile().getChildFile ("New");

        // As the move left it: "SamplerInstruments" renamed, "Sibelius"
        // being copied (or copied whole and committed).
        auto journal = journalAtStart (oldRoot, newRoot);
        ASSERT_TRUE (newRoot.createDirectory());
        ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile ("SamplerInstruments"), newRoot.getChildFile ("SamplerInstruments")));
        ASSERT_TRUE (newRoot.getChildFile ("Sibelius").createDirectory());
        recordCopyFolder (journal, "Sibelius");
        if (committed)
        {
            auto copy = platform::CheckedTreeCopy::copy (oldRoot.getChildFile ("Sibelius"), newRoot.getChildFile ("Sibelius"), nullptr, {});
            ASSERT_TRUE (copy.outcome) << copy.outcome.error;
            journal.copies["Sibelius"] = { copy.files, copy.links, copy.mounts };
            journal.state = LibraryMoveJournal::State::committed;
        }
        else
        {
            writeBytes (newRoot.getChildFile ("Sibelius/Plugins/Quorvelle.plg"), 100, 9);
        }
        ASSERT_TRUE (journal.write());

        // Comparing the device before and after proves that the remount really changed it;
        // otherwise this case would test nothing new.
        const auto device = platform::FileIdentity::of (newRoot).device;
        ASSERT_TRUE (disk.plugInElsewhere()) << disk.getErrors();
        ASSERT_NE (platform::FileIdentity::of (newRoot).device, device);

        {
            DownloadManager restarted (DownloadManager::TokenSource {});
            restarted.waitForStartupRecovery();
            if (committed)
                expectMovedWhole (restarted, before, oldRoot, newRoot);
            else
                expectStillAtOldPlace (restarted, before, oldRoot, newRoot);
        }
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_FALSE (LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").exists());
    }
}

// A committed move whose folders were all renamed already. The settings file system is full, so
// the start cannot save the new place. The manager must still use the new place for this run, and
// save it with the next settings change.
TEST (LibraryMoveRecoveryTest, aCommittedMoveWhoseSettingsCannotBeSavedUsesTheNewPlaceAndSavesItWithTheNextChange)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    // The journal is made before the renames, so its source identities are those of the old
    // folders.
    auto journal = journalAtStart (oldRoot, newRoot);
    journal.state = LibraryMoveJournal::State::committed;
    ASSERT_TRUE (newRoot.createDirectory());
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
        ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile (name), newRoot.getChildFile (name)));

    // Held in a unique_ptr so the manager outlives the full file system's scope and can save once
    // room is back.
    std::unique_ptr<DownloadManager> restarted;
    {
        // The settings' file system is full: the journal is there, the save fails for real.
        hubtest::FullFileSystem full (DownloadSettings::getSettingsFile().getParentDirectory(), [&]
        {
            EXPECT_TRUE (journal.write());
        });
        ASSERT_TRUE (full.isMounted()) << full.getErrors();

        restarted = std::make_unique<DownloadManager> (DownloadManager::TokenSource {});
        restarted->waitForStartupRecovery();
        // The failed save must leave no settings file at all.
        EXPECT_FALSE (DownloadSettings::getSettingsFile().exists());
        // Used where it is for this run: never counted as not installed.
        EXPECT_EQ (restarted->getLibraryFolder(), newRoot);
        EXPECT_TRUE (restarted->isLibraryInstalled());
        EXPECT_EQ (snapshotOf (newRoot), before);
        // The journal stays because the settings could not record the new place; removing it would
        // lose that knowledge at the next start.
        EXPECT_TRUE (LibraryMoveJournal::getFile().existsAsFile()) << "kept for the next start";
    }

    // The next change saves the new place with it.
    ASSERT_TRUE (restarted->setSibeliusNoticeSuppressed (true));
    EXPECT_EQ (storedLibraryFolder(), newRoot.getFullPathName());
    EXPECT_EQ (restarted->getLibraryFolder(), newRoot);
}

// Same as the previous test, except that no later change happens. The settings must be saved when
// the manager ends.
TEST (LibraryMoveRecoveryTest, aCommittedMoveWhoseSettingsCannotBeSavedIsSavedAtTheEndOfTheRun)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    auto journal = journalAtStart (oldRoot, newRoot);
    journal.state = LibraryMoveJournal::State::committed;
    ASSERT_TRUE (newRoot.createDirectory());
    for (const auto& name : LibraryMoveJournal::libraryFolderNames())
        ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile (name), newRoot.getChildFile (name)));

    {
        // Held in a unique_ptr so it can be dropped before the manager. It is declared before
        // restarted, so at scope end restarted would be destroyed first, while the file system was
        // still full.
        std::unique_ptr<hubtest::FullFileSystem> full;
        full = std::make_unique<hubtest::FullFileSystem> (DownloadSettings::getSettingsFile().getParentDirectory(), [&]
        {
            EXPECT_TRUE (journal.write());
        });
        ASSERT_TRUE (full->isMounted()) << full->getErrors();
        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_EQ (restarted.getLibraryFolder(), newRoot);
        // Frees the space while the manager is still alive, so its end-of-run save has room.
        full.reset();   // room again before the run ends
    }
    EXPECT_EQ (storedLibraryFolder(), newRoot.getFullPathName());
}

// A committed journal names a new place that does not exist. Acting on it would delete the only
// copy, so the library must stay whole at the old place.
TEST (LibraryMoveRecoveryTest, aCommittedJournalWhoseNewCopyIsGoneDeletesNothing)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("Unplugged drive");
    // No source identities and no copy records are written; only the state, the roots and the
    // folder lists.
    ASSERT_TRUE (journalOf (LibraryMoveJournal::State::committed, oldRoot, newRoot, { "SamplerInstruments", "Sibelius" }).write());

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    EXPECT_EQ (snapshotOf (oldRoot), before);
    EXPECT_EQ (restarted.getLibraryFolder(), oldRoot);
}

// Each text is wrong in its own way: not JSON, not an object, an old root of "/", and a folder
// name that climbs out. Each must be set aside as .bad with the library unchanged.
TEST (LibraryMoveRecoveryTest, aJournalThatCannotBeUnderstoodIsSetAsideAndTouchesNothing)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);

    for (const auto* text : { "not json", "[]",
                              R"({"state":"moving","oldRoot":"/","newRoot":"/x","folders":["SamplerInstruments"],"copied":[]})",
                              R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["../../etc"],"copied":[]})" })
    {
        SCOPED_TRACE (text);
        // The journal is rewritten on every pass, because the previous pass removed it.
        ASSERT_TRUE (LibraryMoveJournal::getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (text));
        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_TRUE (LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").existsAsFile());
        EXPECT_EQ (snapshotOf (oldRoot), before);
    }
}

// Each case names one folder two ways, or lists a copied folder that was never moved. A committed
// journal like that could make the finish delete the library as an old copy, so each must be set
// aside with the library untouched.
TEST (LibraryMoveRecoveryTest, aCommittedJournalNamingOneFolderTwoWaysNeverDeletesTheLibrary)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 64 * 1024);
    const auto before = snapshotOf (oldRoot);
    const auto parent = oldRoot.getParentDirectory();
    // The elsewhere folder exists so that the dot-dot path goes through a real directory; the next
    // case goes through a missing one.
    ASSERT_TRUE (parent.getChildFile ("elsewhere").createDirectory());
    const auto link = root.getRoot().getChildFile ("library-link");
    // The link in the test root points at the old root and serves as another name for it.
    ASSERT_TRUE (oldRoot.createSymbolicLink (link, true));

    // A distinct new place holding only one folder: a copied list naming a
    // folder the move did not move would delete that folder's only copy.
    const auto newRoot = root.getRoot().getChildFile ("New");
    // Only SamplerInstruments exists in the new place, which the last case needs.
    ASSERT_TRUE (FileOps::copyDirectory (oldRoot.getChildFile ("SamplerInstruments"), newRoot.getChildFile ("SamplerInstruments")));

    struct Case { const char* label; juce::String oldPath, newPath; juce::StringArray folders, copied; };
    const juce::StringArray both { "SamplerInstruments", "Sibelius" };
    const Case cases[] = {
        { "trailing slash", oldRoot.getFullPathName() + "/", oldRoot.getFullPathName(), both, both },
        { "dot-dot", parent.getFullPathName() + "/elsewhere/../" + oldRoot.getFileName(), oldRoot.getFullPathName(), both, both },
        { "dot-dot through a missing folder", parent.getFullPathName() + "/missing/../" + oldRoot.getFileName(), oldRoot.getFullPathName(), both, both },
        { "a link to it", oldRoot.getFullPathName(), link.getFullPathName(), both, both },
        { "copied beyond the folders", oldRoot.getFullPathName(), newRoot.getFullPathName(), { "SamplerInstruments" }, both },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The var takes ownership of the DynamicObject, so it is not deleted by hand.
        auto* object = new juce::DynamicObject();
        const juce::var document (object);
        object->setProperty ("state", "committed");
        object->setProperty ("oldRoot", c.oldPath);
        object->setProperty ("newRoot", c.newPath);
        juce::Array<juce::var> folders, copied;
        for (const auto& f : c.folders) folders.add (f);
        for (const auto& f : c.copied) copied.add (f);
        object->setProperty ("folders", folders);
        object->setProperty ("copied", copied);
        ASSERT_TRUE (LibraryMoveJournal::getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (juce::JSON::toString (document)));
        // A .bad file from the previous case is removed, so the check below proves that this case
        // set its own journal aside.
        LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").deleteFile();

        DownloadManager restarted (DownloadManager::TokenSource {});
        restarted.waitForStartupRecovery();
        EXPECT_EQ (snapshotOf (oldRoot), before);
        EXPECT_EQ (restarted.getLibraryFolder(), oldRoot);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        // Each rejected journal is kept aside as .bad, not simply deleted.
        EXPECT_TRUE (LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").existsAsFile());
    }
}

//==============================================================================
// Child role: moves across file systems under a file-size limit smaller than
// one library file, so the copy meets a real write failure (EFBIG).
TEST (LibraryMoveChild, DISABLED_MoveUnderFileSizeLimit)
{
    if (childValue ("HUBTEST_TARGET").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    adoptRootFromParent();
    const auto oldRoot = defaultLibrary();
    const auto newRoot = juce::File (childValue ("HUBTEST_TARGET"));
    const auto before = snapshotOf (oldRoot);

    // With SIGXFSZ ignored, a write past the limit fails with EFBIG and the process is not killed,
    // so the move sees a real write error.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit limit {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered, to 2 × 1024 × 1024 = 2097152 bytes, and the hard limit stays
    // as read.
    limit.rlim_cur = 2 * 1024 * 1024;   // Big.spc is 3 MiB
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    // Exactly one completion, naming the file that failed and both places.
    EXPECT_EQ (reports.completions, std::vector<juce::String> {
        "Couldn't copy Big.spc to " + newRoot.getFullPathName() + ". The library is still in " + oldRoot.getFullPathName() + "." });
    expectStillAtOldPlace (manager, before, oldRoot, newRoot);

    // The marker is written only when nothing failed. A skipped child also exits with 0, so the
    // parent needs the marker to know the checks really ran.
    if (! ::testing::Test::HasFailure())
        juce::File (childValue ("HUBTEST_DONE")).create();
}

// The child runs the whole rollback check under the size limit. The parent only judges its exit
// and its marker.
TEST (LibraryMoveRecoveryTest, aRealWriteFailureDuringTheCopyRollsBack)
{
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    makeLibrary (defaultLibrary());
    recordLibrary (defaultLibrary());
    const auto done = root.getRoot().getChildFile ("child-done");

    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
    values.set ("HUBTEST_TARGET", other.folder.getChildFile ("New").getFullPathName());
    values.set ("HUBTEST_DONE", done.getFullPathName());
    hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveChild.DISABLED_MoveUnderFileSizeLimit"), values);
    ASSERT_TRUE (child.started());
    // Waits up to 60000 ms; a timeout gives -1 and fails.
    EXPECT_EQ (child.waitForExit (60000).value_or (-1), 0);
    EXPECT_TRUE (done.existsAsFile());
}

// Identities written for both source folders and for the created Sibelius folder must read back
// equal, and the journal must not be flagged as lacking them.
TEST (LibraryMoveRecoveryTest, theJournalKeepsTheFoldersIdentitiesAndRefusesIdentitiesItCannotTrust)
{
    hubtest::ScopedFolderRoot root;
    LibraryMoveJournal written { LibraryMoveJournal::State::committed, juce::File ("/a/Old"), juce::File ("/b/New"),
                                 { "SamplerInstruments", "Sibelius" }, { "Sibelius" } };
    written.sources["SamplerInstruments"] = platform::FileIdentity::fromString ("7:11");
    written.sources["Sibelius"] = platform::FileIdentity::fromString ("7:12");
    written.created["Sibelius"] = platform::FileIdentity::fromString ("9:13");
    ASSERT_TRUE (written.write());
    const auto read = LibraryMoveJournal::read();
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->sources, written.sources);
    EXPECT_EQ (read->created, written.created);
    EXPECT_FALSE (read->withoutIdentities);

    // Written before identities were kept: read, and said so.
    ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (
        R"({"state":"moving","oldRoot":"/a/Old","newRoot":"/b/New","folders":["Sibelius"],"copied":[]})"));
    const auto older = LibraryMoveJournal::read();
    ASSERT_TRUE (older.has_value());
    EXPECT_TRUE (older->withoutIdentities);
    EXPECT_FALSE (older->sourceOf ("Sibelius").isKnown());

    // Written by a build that also kept fingerprints: read by its identities.
    ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (
        R"({"state":"moving","oldRoot":"/a/Old","newRoot":"/b/New","folders":["Sibelius"],"copied":[],)"
        R"("sources":{"Sibelius":"7:12"},"created":{},"sourceFingerprints":{"Sibelius":"d:1:2"}})"));
    const auto fingerprinted = LibraryMoveJournal::read();
    ASSERT_TRUE (fingerprinted.has_value());
    EXPECT_EQ (fingerprinted->sourceOf ("Sibelius"), platform::FileIdentity::fromString ("7:12"));

    // Five rejected texts: sources names a folder not in folders, created holds a malformed
    // identity, created names a folder not in copied, a source is a number, and sources is an
    // array.
    for (const auto* text : {
             R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":[],"sources":{"Documents":"1:2"},"created":{}})",
             R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":["Sibelius"],"sources":{},"created":{"Sibelius":"1:x"}})",
             R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":[],"sources":{},"created":{"Sibelius":"1:2"}})",
             R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":[],"sources":{"Sibelius":12}})",
             R"({"state":"moving","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":[],"sources":[],"created":{}})" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (text));
        // A rejected read also removes the journal file from its usual place, as the next check
        // confirms.
        EXPECT_FALSE (LibraryMoveJournal::read().has_value());
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    }
}

TEST (LibraryMoveRecoveryTest, aCommittedJournalKeepsWhatTheCopyDidAndRefusesNumbersOutOfRange)
{
    hubtest::ScopedFolderRoot root;
    LibraryMoveJournal written { LibraryMoveJournal::State::committed, juce::File ("/a/Old"), juce::File ("/b/New"),
                                 { "SamplerInstruments", "Sibelius" }, { "SamplerInstruments" } };
    auto& copy = written.copies["SamplerInstruments"];
    // A relative path with quotes and a link target with a non-ASCII letter and a backslash check
    // that escaping survives writing and reading.
    copy.files.push_back ({ "Brass/Horns \"1\".spc", { 1234, 1700000000, 999999999, 1700000001, 5 },
                            { 1234, 1700000000, 999999999, 1800000000, 0 }, "0123456789abcdef0123456789abcdef" });
    copy.links.push_back ({ "link", "../élan\\x" });
    copy.mounts.add ("My Samples");
    ASSERT_TRUE (written.write());
    const auto read = LibraryMoveJournal::read();
    ASSERT_TRUE (read.has_value());
    ASSERT_NE (read->copyOf ("SamplerInstruments"), nullptr);
    const auto& back = *read->copyOf ("SamplerInstruments");
    ASSERT_EQ (back.files.size(), 1u);
    EXPECT_EQ (back.files[0].relativePath, copy.files[0].relativePath);
    // Compared with ==, field by field across the whole record.
    EXPECT_TRUE (back.files[0].source == copy.files[0].source);
    EXPECT_TRUE (back.files[0].copy == copy.files[0].copy);
    EXPECT_EQ (back.files[0].hash, copy.files[0].hash);
    ASSERT_EQ (back.links.size(), 1u);
    EXPECT_EQ (back.links[0].target, copy.links[0].target);
    EXPECT_EQ (back.mounts, copy.mounts);

    // Numbers out of range, other types, paths that climb out: the journal
    // cannot be read, nothing acts on it, and it is kept aside.
    const auto prefix = juce::String (R"({"state":"committed","oldRoot":"/a","newRoot":"/x","folders":["Sibelius"],"copied":["Sibelius"],"copies":{"Sibelius":{"links":[],"mounts":[],"files":[)");
    const auto hash = juce::String ("\"0123456789abcdef0123456789abcdef\"");
    // Each entry differs from the accepted one, written last, in one way: a third number of
    // 1000000000, a negative value, 1e300, 9.5, a number too large for 64 bits, a path starting
    // with "../", a bad hash, and one number too few.
    for (const auto& file : { "[\"a\",1,2,1000000000,4,5,6,7,8,9," + hash + "]",
                              "[\"a\",-1,2,3,4,5,6,7,8,9," + hash + "]",
                              "[\"a\",1e300,2,3,4,5,6,7,8,9," + hash + "]",
                              "[\"a\",1,2,3,4,5,6,7,8,9.5," + hash + "]",
                              "[\"a\",1,2,3,4,5,6,7,8,99999999999999999999," + hash + "]",
                              "[\"../a\",1,2,3,4,5,6,7,8,9," + hash + "]",
                              juce::String ("[\"a\",1,2,3,4,5,6,7,8,9,\"not a hash\"]"),
                              "[\"a\",1,2,3,4,5,6,7,8," + hash + "]" })
    {
        SCOPED_TRACE (file);
        ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (prefix + file + "]}}}"));
        juce::File keptAs;
        // read reports through keptAs where it set the journal aside, and that file must exist.
        EXPECT_FALSE (LibraryMoveJournal::read (&keptAs).has_value());
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_TRUE (keptAs.existsAsFile());
    }
    // The same prefix with every number in range must read, so the rejections above come from the
    // changed values alone.
    ASSERT_TRUE (LibraryMoveJournal::getFile().replaceWithText (prefix + "[\"a\",1,2,3,4,5,6,7,8,9," + hash + "]]}}}"));
    EXPECT_TRUE (LibraryMoveJournal::read().has_value()) << "the same text with numbers in range";
}

TEST (LibraryMoveRecoveryTest, theStartSettlingACommittedMoveSaysHowManyOfTheOldFilesItSettled)
{
    hubtest::ScopedFolderRoot root;
    // Held for the whole test, which installs a step hook below.
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 4096);
    recordLibrary (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");
    auto journal = journalAtStart (oldRoot, newRoot);
    // Both folders are copied rather than renamed, so settling the old place removes every old
    // file and link.
    journal.copied = journal.folders;
    for (const auto& name : journal.folders)
    {
        ASSERT_TRUE (newRoot.getChildFile (name).createDirectory());
        journal.created[name] = platform::FileIdentity::of (newRoot.getChildFile (name));
        auto copy = platform::CheckedTreeCopy::copy (oldRoot.getChildFile (name), newRoot.getChildFile (name), nullptr, {});
        ASSERT_TRUE (copy.outcome) << copy.outcome.error;
        journal.copies[name] = { copy.files, copy.links, copy.mounts };
    }
    journal.state = LibraryMoveJournal::State::committed;
    ASSERT_TRUE (journal.write());
    // The expected total counts files plus links across both copy records, since the progress must
    // match that sum.
    juce::int64 files = 0;
    for (const auto& [name, record] : journal.copies)
        files += (juce::int64) (record.files.size() + record.links.size());

    // Seen once the old copy is settled, while the start still runs.
    std::atomic<DownloadManager*> manager { nullptr };
    std::optional<RecoveryProgress> seen;
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        // Progress is sampled only at the step after the old copies are removed, while recovery is
        // still running.
        if (step != "library move: old copies removed")
            return;
        hubtest::waitWithoutMessageLoop ([&] { return manager.load() != nullptr; });
        seen = manager.load()->getStartupRecoveryState().progress;
    });
    DownloadManager restarted (DownloadManager::TokenSource {});
    manager = &restarted;
    restarted.waitForStartupRecovery();

    ASSERT_TRUE (seen.has_value());
    EXPECT_EQ (seen->kind, RecoveryProgress::Kind::libraryMove);
    // Both total and done equal the file and link count, so the progress covered every old entry.
    EXPECT_EQ (seen->total, files);
    EXPECT_EQ (seen->done, files);
    EXPECT_EQ (restarted.getLibraryFolder(), newRoot);
    // After settling, the old place no longer holds a library.
    EXPECT_TRUE (holdsNoLibrary (oldRoot));
}
