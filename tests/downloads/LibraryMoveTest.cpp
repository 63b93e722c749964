/*
 * Drives DownloadManager::startLibraryMove end to end against real folders. It covers refusals
 * that must return a message at once and start nothing, renames on one file system, copies with
 * progress across file systems, and the failures, cancellation, quitting and settings-save errors
 * that must roll a move back. Each test builds a library under its own ScopedFolderRoot and
 * snapshots it. It then starts a move with MoveReports callbacks and compares the snapshot, the
 * stored settings, the journal file and the log afterwards. platform::FaultInjection forces rename
 * failures, copy failures, low free space and hooks. A second manager running
 * waitForStartupRecovery shows what a later start does with what the first one left.
 */
#include "DownloadHarness.h"
#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "downloads/NotationSetup.h"
#include "platform/HomePath.h"
#include "services/HubLog.h"
#include "support/MakeFolder.h"

#include <algorithm>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace librarymovetest;

namespace
{
// Formats a path the way the user-facing messages show it, with the home folder abbreviated by
// HomePath, so expected texts can be built to match the manager's.
juce::String shown (const juce::File& f)
{
    return platform::HomePath::abbreviateHome (f.getFullPathName());
}

// Returns the inode lstat reports, without following a final link, or 0 when lstat fails, so two
// missing files compare equal. An equal inode before and after a move means the file was renamed,
// not copied.
ino_t inodeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

//==============================================================================
TEST (LibraryMoveTest, refusalsComeInOrderAndStartNothing)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    // The library sits at the default place, which is why storedLibraryFolder() is expected to
    // stay empty after every case.
    const auto library = defaultLibrary();
    makeLibrary (library);
    // Taken once before any case. Every case must leave the library equal to it, which shows no
    // refusal moved or copied anything.
    const auto before = snapshotOf (library);
    const auto elsewhere = root.getRoot().getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    // A link to the library and a link into its SamplerInstruments folder make targets whose path
    // text differs from the library's, yet the cases below expect them refused as the library or
    // as inside it.
    const auto linkToLibrary = root.getRoot().getChildFile ("link-to-library");
    makeLink (library.getFullPathName(), linkToLibrary);
    const auto linkIntoInstruments = root.getRoot().getChildFile ("link-into-instruments");
    makeLink (library.getChildFile ("SamplerInstruments/Brass").getFullPathName(), linkIntoInstruments);

    // Occupied already holds a SamplerInstruments folder. DanglingOccupied holds a link with the
    // other library folder's name whose target "gone" does not exist, and it must still count as
    // an existing entry.
    const auto occupied = root.getRoot().getChildFile ("Occupied");
    ASSERT_TRUE (occupied.getChildFile ("SamplerInstruments").createDirectory());
    const auto danglingOccupied = root.getRoot().getChildFile ("DanglingOccupied");
    ASSERT_TRUE (danglingOccupied.createDirectory());
    makeLink ("gone", danglingOccupied.getChildFile ("Sibelius"));
    // A plain file, used both as a target and as the parent of a target, which the cases expect to
    // fail with "Not a directory".
    const auto aFile = root.getRoot().getChildFile ("a-file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    // Denied is only made unwritable inside the arrange steps of its two cases, after the per-case
    // fault reset.
    const auto denied = root.getRoot().getChildFile ("Denied");
    ASSERT_TRUE (denied.createDirectory());

    // One refusal: an optional arrange step run on the fresh manager before the call, the target,
    // and the text startLibraryMove must return. An empty text means a move to where the library
    // already is returns no message yet must still start nothing. A text ending in ": " is matched
    // as a prefix, because the system error's wording follows it.
    struct Case
    {
        const char* what;
        std::function<void (DownloadManager&)> arrange;
        juce::File target;
        juce::String expected;
    };
    // The first case targets a folder that is otherwise valid, so only the in-progress flag can
    // refuse it. The last also targets that folder, so only the throwing worker launcher (EAGAIN
    // from std::system_error) can.
    const std::vector<Case> cases {
        { "a move already runs", [] (DownloadManager& m) { m.libraryMoveInProgress = true; }, elsewhere,
          "The library is already being moved." },
        { "the library folder itself", {}, library, "" },
        { "the library folder through a link", {}, linkToLibrary, "" },
        { "inside SamplerInstruments", {}, library.getChildFile ("SamplerInstruments/New"),
          "The new location can't be inside the library itself." },
        { "SamplerInstruments itself", {}, library.getChildFile ("SamplerInstruments"),
          "The new location can't be inside the library itself." },
        { "inside SamplerInstruments through a link", {}, linkIntoInstruments.getChildFile ("New"),
          "The new location can't be inside the library itself." },
        { "inside Sibelius", {}, library.getChildFile ("Sibelius/Plugins"),
          "The new location can't be inside the library itself." },
        { "a folder already holding SamplerInstruments", {}, occupied,
          occupied.getChildFile ("SamplerInstruments").getFullPathName() + " already exists. Choose an empty folder." },
        { "a dangling link named Sibelius", {}, danglingOccupied,
          danglingOccupied.getChildFile ("Sibelius").getFullPathName() + " already exists. Choose an empty folder." },
        { "a file", {}, aFile, "Quorvelle Hub can't create " + shown (aFile) + " (Not a directory)." },
        { "below a file", {}, aFile.getChildFile ("x"), "Quorvelle Hub can't create " + shown (aFile.getChildFile ("x")) + " (Not a directory)." },
        { "an unwritable folder", [&] (DownloadManager&) { platform::FaultInjection::setWriteAccessDenied (denied); }, denied,
          "Quorvelle Hub may not write to " + shown (denied) + ". Choose a folder you may write to, or change its permissions." },
        { "a missing folder below an unwritable one", [&] (DownloadManager&) { platform::FaultInjection::setWriteAccessDenied (denied); },
          denied.getChildFile ("New"),
          "Quorvelle Hub may not create " + shown (denied.getChildFile ("New")) + ". Choose a folder you may write to, or change its permissions." },
        { "a thread that cannot start",
          [] (DownloadManager& m) { m.setWorkerLauncher ([] (std::function<void()>) -> std::thread
                                                         { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); }); },
          elsewhere, "Couldn't start moving the library: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset before arrange, so a denial or launcher fault set for one case does not carry into
        // the next.
        platform::FaultInjection::reset();
        MoveReports reports;
        // Length of the log before the call, so only the lines this case adds are examined below.
        const auto logBefore = HubLog::getInstance().getRecentText().length();
        {
            // A fresh manager per case, destroyed at the closing brace before the checks below, so
            // a completion or progress report sent late or from the destructor would still be
            // caught.
            DownloadManager manager (DownloadManager::TokenSource {});
            if (c.arrange)
                c.arrange (manager);
            // A refused call must leave the flag as it found it: true in the first case, where it
            // was set by hand, false in all others.
            const bool wasMoving = manager.libraryMoveInProgress;
            const auto text = manager.startLibraryMove (c.target, reports.progressCallback(), reports.completionCallback());
            if (c.expected.endsWith (": "))
                EXPECT_TRUE (text.startsWith (c.expected)) << text;
            else
                EXPECT_EQ (text, c.expected);
            EXPECT_EQ (manager.libraryMoveInProgress.load(), wasMoving);
            // Runs the message loop briefly, so any callback the manager posted asynchronously is
            // delivered before the checks.
            hubtest::pumpFor (50);
            // Clears the flag the first case set by hand before the manager is destroyed.
            manager.libraryMoveInProgress = false;
        }
        // Nothing was reported, the library is unchanged, no journal was written and the settings
        // still name no library folder.
        EXPECT_TRUE (reports.completions.empty());
        EXPECT_TRUE (reports.progress.empty());
        EXPECT_EQ (snapshotOf (library), before);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        EXPECT_EQ (storedLibraryFolder(), "");

        // A folder the library cannot go to is logged, once.
        if (c.expected.startsWith ("Quorvelle Hub"))
        {
            // Only the text this case added. Folder refusals must add exactly one line, ending in
            // the install tag, the target's full path and the very message returned (which uses
            // the abbreviated path).
            const auto logged = HubLog::getInstance().getRecentText().substring (logBefore);
            EXPECT_EQ (juce::StringArray::fromLines (logged.trim()).size(), 1) << logged;
            EXPECT_TRUE (logged.trim().endsWith ("  [install] library move: not moved to " + c.target.getFullPathName() + ": " + c.expected))
                << logged;
        }
    }
}

// A drive mounted read-only, met for real: said by its cause, logged, and
// nothing is left behind.
TEST (LibraryMoveTest, aMoveToAReadOnlyDriveIsRefusedSayingSo)
{
    hubtest::ScopedFolderRoot root;
    const auto library = defaultLibrary();
    makeLibrary (library);
    const auto before = snapshotOf (library);
    const auto drive = root.getRoot().getChildFile ("Drive");
    ASSERT_TRUE (drive.createDirectory());
    // Mounts a 1 MB tmpfs on Drive. Mounting needs root, so without it the test is skipped.
    if (::mount ("tmpfs", drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    // A lazy (MNT_DETACH) unmount, which succeeds even if the mount is still busy. It is called on
    // the remount-failure path and at the end.
    const auto unmount = [&drive] { ::umount2 (drive.getFullPathName().toRawUTF8(), MNT_DETACH); };
    // Library is made while the drive is still writable, so one target exists and the other
    // (Library/New) must be created.
    ASSERT_TRUE (drive.getChildFile ("Library").createDirectory());
    // Remounted read-only, so writes now fail because of the drive and not because of folder
    // permissions.
    if (::mount (nullptr, drive.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    {
        unmount();
        GTEST_SKIP() << "cannot remount a tmpfs read-only";
    }

    for (const auto& target : { drive.getChildFile ("Library"), drive.getChildFile ("Library/New") })
    {
        SCOPED_TRACE (target.getFullPathName());
        const auto logBefore = HubLog::getInstance().getRecentText().length();
        MoveReports reports;
        {
            DownloadManager manager (DownloadManager::TokenSource {});
            // An existing folder is reported as "write to", a missing one as "create", as in the
            // permission messages of the first test.
            const auto verb = target.isDirectory() ? juce::String ("write to") : juce::String ("create");
            const auto expected = "Quorvelle Hub can't " + verb + " " + shown (target)
                                  + ". The drive is read-only. Make it writable and try again.";
            EXPECT_EQ (manager.startLibraryMove (target, reports.progressCallback(), reports.completionCallback()), expected);
            // The log line carries the full target path, while the returned message uses the
            // abbreviated one.
            EXPECT_TRUE (HubLog::getInstance().getRecentText().substring (logBefore).contains ("library move: not moved to "
                                                                                             + target.getFullPathName() + ": " + expected));
            hubtest::pumpFor (50);
        }
        EXPECT_TRUE (reports.completions.empty());
        EXPECT_EQ (snapshotOf (library), before);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
    }
    unmount();
}

TEST (LibraryMoveTest, refusedWhileADownloadIsActive)
{
    downloadtest::DownloadHarness harness;
    ASSERT_TRUE (harness.started);
    makeLibrary (defaultLibrary());
    // The reply is not a real archive, and holdInstall stops the install of item 007 from ending.
    // The download therefore stays active while the move is tried.
    harness.scriptDownload ("007", downloadtest::DownloadHarness::archiveReply ("not really a zip"));
    harness.installer.holdInstall ("007");
    harness.queue ("007");
    ASSERT_TRUE (harness.installer.waitUntilStarted ("007"));
    ASSERT_TRUE (harness.manager->hasActiveDownloads());

    MoveReports reports;
    EXPECT_EQ (harness.manager->startLibraryMove (harness.root.getRoot().getChildFile ("New"),
                                                  reports.progressCallback(), reports.completionCallback()),
               "Wait for downloads to finish before moving the library.");
    // Cancels and releases the held install and waits for the download to end, so the harness
    // tears down idle. The refused move must still have reported nothing.
    harness.manager->cancelDownload ("007");
    harness.installer.releaseInstall ("007");
    ASSERT_TRUE (harness.waitForEnd ("007"));
    EXPECT_FALSE (harness.manager->hasActiveDownloads());
    EXPECT_TRUE (reports.completions.empty());
}

//==============================================================================
TEST (LibraryMoveTest, onOneFileSystemEachFolderIsRenamedWithoutProgress)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    // A library whose big file Big.spc makes the rename-versus-copy difference visible through its
    // inode.
    makeLibrary (oldRoot, 8 * 1024 * 1024);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    // Inode before the move. The same inode at the new place after it means the file was renamed
    // in place.
    const auto bigInode = inodeOf (oldRoot.getChildFile ("SamplerInstruments/Big.spc"));
    // Drive/New Library does not exist yet but lies on the same file system, so the move must
    // create the parent chain and can still rename.
    const auto newRoot = root.getRoot().getChildFile ("Drive/New Library");

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    // The call returns "" at once and leaves the flag set. The completion must come later from the
    // worker, never from inside this call.
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    EXPECT_TRUE (manager.libraryMoveInProgress.load());
    EXPECT_TRUE (reports.completions.empty());   // never from inside the call
    ASSERT_TRUE (reports.waitForCompletion());

    EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
    // A rename moves no bytes one by one, so no progress is reported.
    EXPECT_TRUE (reports.progress.empty());
    expectMovedWhole (manager, before, oldRoot, newRoot);
    // Renamed, not copied: the same file, and the emptied default folder is gone.
    EXPECT_EQ (inodeOf (newRoot.getChildFile ("SamplerInstruments/Big.spc")), bigInode);
    // The default folder, emptied by the renames, is removed.
    EXPECT_FALSE (oldRoot.exists());

    // A second move right after joins the finished thread and runs normally.
    const auto thirdRoot = root.getRoot().getChildFile ("Third");
    // Fresh reports for the second move, so its lists start empty. The same manager is reused, so
    // the first worker thread must be finished with before a second can start.
    MoveReports second;
    ASSERT_EQ (manager.startLibraryMove (thirdRoot, second.progressCallback(), second.completionCallback()), "");
    ASSERT_TRUE (second.waitForCompletion());
    EXPECT_EQ (second.completions, std::vector<juce::String> { "" });
    expectMovedWhole (manager, before, newRoot, thirdRoot);
    EXPECT_TRUE (newRoot.isDirectory());   // not named "Quorvelle": kept
}

TEST (LibraryMoveTest, aLibraryFolderWithoutLibraryMovesNothingAndAdoptsTheNewFolder)
{
    hubtest::ScopedFolderRoot root;
    DownloadManager manager (DownloadManager::TokenSource {});
    const auto newRoot = root.getRoot().getChildFile ("Fresh");
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
    EXPECT_EQ (manager.getLibraryFolder(), newRoot);
    EXPECT_TRUE (manager.isLibraryLocationChosen());
}

TEST (LibraryMoveTest, acrossFileSystemsTheTreeIsCopiedWithProgressAndTheOldCopyDeleted)
{
    // A folder on /dev/shm. When usable it is a different file system from the test root, so a
    // rename there fails with EXDEV.
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";

    struct Case { const char* what; bool realCrossDevice; };
    // Two ways into the copy path, which must give the same result: a real cross-device target,
    // and a same-device target where rename from the old root is made to fail.
    for (const auto& c : { Case { "real EXDEV", true }, Case { "injected rename failure", false } })
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        FaultReset faults;
        const auto oldRoot = root.getRoot().getChildFile ("Old Library");
        makeLibrary (oldRoot, 24 * 1024 * 1024);
        recordLibrary (oldRoot);
        const auto before = snapshotOf (oldRoot);
        // A Uuid-named folder keeps runs that share /dev/shm from meeting each other's folders.
        const auto newRoot = c.realCrossDevice ? other.folder.getChildFile (juce::Uuid().toString())
                                               : root.getRoot().getChildFile ("New");
        if (! c.realCrossDevice)
            platform::FaultInjection::setRenameFailsFrom (oldRoot);

        DownloadManager manager (DownloadManager::TokenSource {});
        // The library is at a non-default place, so it is set on the manager explicitly.
        manager.setLibraryFolder (oldRoot);
        MoveReports reports;
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
        expectMovedWhole (manager, before, oldRoot, newRoot);
        EXPECT_TRUE (oldRoot.isDirectory());   // not "Quorvelle": the folder itself stays

        // Progress rises in steps of at least 1 %, also inside the big file,
        // which holds more than 99 % of the bytes.
        EXPECT_GE (std::count_if (reports.progress.begin(), reports.progress.end(),
                                  [] (double f) { return f > 0.02 && f < 0.98; }), 2);
        // At most 101 reports: rising by at least 0.01 each time and ending at or below 1.0, a run
        // 0.00, 0.01 … 1.00 is the longest possible.
        EXPECT_LE (reports.progress.size(), 101u);
        // Each report is at least 0.01 above the one before, with 1e-9 slack for floating-point
        // rounding, so progress never repeats or falls back.
        for (size_t i = 1; i < reports.progress.size(); ++i)
            EXPECT_GE (reports.progress[i], reports.progress[i - 1] + 0.01 - 1e-9);
        EXPECT_GT (reports.progress.back(), 0.98);
        EXPECT_LE (reports.progress.back(), 1.0);
    }
}

//==============================================================================
TEST (LibraryMoveTest, aFailedCopyRollsBackAndSaysWhy)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    // Rename fails, so the move copies, and copy number 3 then fails part-way through the library.
    platform::FaultInjection::setRenameFailsFrom (oldRoot);
    platform::FaultInjection::setFailNthCopy (3);
    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());

    // Exactly one completion. It names what could not be copied, the new place, and where the
    // library still is.
    ASSERT_EQ (reports.completions.size(), 1u);
    EXPECT_TRUE (reports.completions[0].startsWith ("Couldn't copy "));
    EXPECT_TRUE (reports.completions[0].endsWith (" to " + newRoot.getFullPathName() + ". The library is still in "
                                                  + oldRoot.getFullPathName() + "."))
        << reports.completions[0];
    expectStillAtOldPlace (manager, before, oldRoot, newRoot);
    // The settings still name no folder, so the library stays at the default place after the
    // roll-back.
    EXPECT_EQ (storedLibraryFolder(), "");
}

TEST (LibraryMoveTest, tooLittleSpaceRefusesBeforeCopyingAnything)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 1024 * 1024);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    platform::FaultInjection::setRenameFailsFrom (oldRoot);
    // Free space is exactly the margin. The library needs 1.1 MB and 64.0 MB are free, so the
    // refusal shows the check asks for the library's size plus the margin, not the size alone.
    platform::FaultInjection::setFreeSpace (LibraryMoveJob::freeSpaceMargin);   // the margin alone is not enough
    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());

    EXPECT_EQ (reports.completions, std::vector<juce::String> {
        "Not enough free space: the library needs 1.1 MB, but " + newRoot.getFullPathName() + " has 64.0 MB free." });
    // Refused before a single byte was copied, so there is no progress at all.
    EXPECT_TRUE (reports.progress.empty());
    expectStillAtOldPlace (manager, before, oldRoot, newRoot);
}

TEST (LibraryMoveTest, tooLittleRealSpaceOnTheOtherFileSystemRefusesBeforeCopying)
{
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = root.getRoot().getChildFile ("Library");
    makeLibrary (oldRoot);

    // A sparse file larger than the other file system's free space: it takes
    // no room here, but would not fit there.
    const auto free = FileOps::getFreeSpace (other.folder);
    ASSERT_GT (free, 0);
    juce::File huge (oldRoot.getChildFile ("SamplerInstruments/Huge.spc"));
    ASSERT_TRUE (huge.create());
    // The new size is 1 MB more than that free space. Because truncate extends the file without
    // writing data, its size counts but it occupies nothing here.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) (free + 1024 * 1024)), 0);
    const auto before = snapshotOf (oldRoot);

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.setLibraryFolder (oldRoot);
    const auto newRoot = other.folder.getChildFile ("New");
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    ASSERT_EQ (reports.completions.size(), 1u);
    EXPECT_TRUE (reports.completions[0].startsWith ("Not enough free space: the library needs ")) << reports.completions[0];
    EXPECT_TRUE (reports.progress.empty());
    EXPECT_EQ (snapshotOf (oldRoot), before);
    // Nothing of the library reached the other file system, and the manager still uses the old
    // folder.
    EXPECT_TRUE (holdsNoLibrary (newRoot));
    EXPECT_EQ (manager.getLibraryFolder(), oldRoot);
}

//==============================================================================
TEST (LibraryMoveTest, quittingMidCopyRollsBackAndCallsNothing)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    // The second file copy waits until the test lets it go, well after the
    // manager's destructor has asked the move to stop.
    std::atomic<int> copies { 0 };
    std::atomic<bool> release { false };
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File&)
    {
        // Only the call that raises the count to 2 blocks. Every later copy passes straight
        // through.
        if (++copies == 2)
            while (! release)
                juce::Thread::sleep (2);
    });
    platform::FaultInjection::setRenameFailsFrom (oldRoot);

    MoveReports reports;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        // Waits without running the message loop, so nothing the manager posts to it can be
        // delivered.
        ASSERT_TRUE (hubtest::waitWithoutMessageLoop ([&] { return copies >= 2; }));
        // The detached releaser lets the blocked copy go 300 ms later. Meanwhile the closing brace
        // runs the destructor while that copy is blocked. The check on release afterwards shows
        // the destructor waited for the worker.
        std::thread releaser ([&] { juce::Thread::sleep (300); release = true; });
        releaser.detach();
    }
    EXPECT_TRUE (release.load());
    hubtest::pumpFor (50);
    // Even after pumping, no completion came: a move stopped by destruction reports nothing.
    EXPECT_TRUE (reports.completions.empty());

    // A new manager's startup recovery must find the library whole at the old place and the
    // partial copy gone.
    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    expectStillAtOldPlace (restarted, before, oldRoot, newRoot);
}

TEST (LibraryMoveTest, cancellingStopsInsideALargeFileAndRollsBack)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = defaultLibrary();
    // A 64 MB big file gives the cancel time to land while that one file is being copied.
    makeLibrary (oldRoot, 64 * 1024 * 1024);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    DownloadManager manager (DownloadManager::TokenSource {});
    std::atomic<bool> cancelled { false };
    // The hook runs on the worker just before Big.spc is copied, so the cancel must be noticed
    // while inside that file's copy. The message then says the move was interrupted.
    platform::FaultInjection::setBeforeCopyHook ([&] (const juce::File& source)
    {
        if (source.getFileName() == "Big.spc")
        {
            manager.cancelLibraryMove();   // as the user's Cancel would, just as the big file begins
            cancelled = true;
        }
    });
    platform::FaultInjection::setRenameFailsFrom (oldRoot);

    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    EXPECT_TRUE (cancelled.load());
    EXPECT_EQ (reports.completions, std::vector<juce::String> {
        "The move was interrupted. The library is still in " + oldRoot.getFullPathName() + "." });
    expectStillAtOldPlace (manager, before, oldRoot, newRoot);
}

TEST (LibraryMoveTest, aMoveThatCompletesWhileQuittingIsCommittedByTheDestructor)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    MoveReports reports;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        // Complete on disk; the commit waits for a message loop that never runs.
        ASSERT_TRUE (hubtest::waitWithoutMessageLoop (journalSaysCommitted));
    }
    // The destructor finished the commit without calling the completion.
    EXPECT_TRUE (reports.completions.empty());

    // The restarted manager finds the library whole at the new place, so the commit made by the
    // destructor holds.
    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    expectMovedWhole (restarted, before, oldRoot, newRoot);
}

TEST (LibraryMoveTest, aSettingsSaveThatFailsRollsTheMoveBack)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot);
    recordLibrary (oldRoot);
    const auto before = snapshotOf (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    DownloadManager manager (DownloadManager::TokenSource {});
    // A folder where the settings file goes: no save can replace it.
    ASSERT_TRUE (hubtest::makeFolder (DownloadSettings::getSettingsFile().getChildFile ("blocker")));

    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    EXPECT_EQ (reports.completions, std::vector<juce::String> {
        "Couldn't save the new library location in " + DownloadSettings::getSettingsFile().getFullPathName()
        + ". The library is still in " + oldRoot.getFullPathName() + "." });
    expectStillAtOldPlace (manager, before, oldRoot, newRoot);
    // Removes the blocker and then the now empty settings folder, so later tests can write
    // settings again.
    DownloadSettings::getSettingsFile().getChildFile ("blocker").deleteFile();
    DownloadSettings::getSettingsFile().deleteFile();
}

TEST (LibraryMoveTest, aRollBackThatFailsSaysWhereEachPartLies)
{
    hubtest::ScopedFolderRoot root;
    FaultReset faults;
    const auto oldRoot = root.getRoot().getChildFile ("Library");
    makeLibrary (oldRoot);
    const auto newRoot = root.getRoot().getChildFile ("New");

    DownloadManager manager (DownloadManager::TokenSource {});
    // setLibraryFolder writes a settings file. Deleting it must succeed so the blocker folder can
    // take its name.
    manager.setLibraryFolder (oldRoot);
    ASSERT_TRUE (DownloadSettings::getSettingsFile().deleteFile());
    ASSERT_TRUE (hubtest::makeFolder (DownloadSettings::getSettingsFile().getChildFile ("blocker")));

    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    // Waiting without the message loop leaves the commit step pending, so the write denial below
    // is in place before the failed save starts the roll-back.
    ASSERT_TRUE (hubtest::waitWithoutMessageLoop (journalSaysCommitted));
    // Now nothing can be renamed back into the old folder.
    platform::FaultInjection::setWriteAccessDenied (oldRoot);
    ASSERT_TRUE (reports.waitForCompletion());

    ASSERT_EQ (reports.completions.size(), 1u);
    // The single completion names the settings file and, for each library folder, where it now
    // lies, because renaming back into the denied old folder failed.
    EXPECT_EQ (reports.completions[0],
               "Couldn't save the new library location in " + DownloadSettings::getSettingsFile().getFullPathName()
               + ". The move could not be undone completely: SamplerInstruments is in "
               + newRoot.getChildFile ("SamplerInstruments").getFullPathName() + "; Sibelius is in "
               + newRoot.getChildFile ("Sibelius").getFullPathName() + ".");
    // A partial undo must not claim the library is still at the old place.
    EXPECT_FALSE (reports.completions[0].contains ("still in"));
    EXPECT_TRUE (newRoot.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    // The journal stays, so the next start can finish undoing it.
    EXPECT_TRUE (LibraryMoveJournal::getFile().existsAsFile());

    // Clears faults and the blocker, then writes settings that still name the old folder, so the
    // restart sees the state the failed save left.
    platform::FaultInjection::reset();
    DownloadSettings::getSettingsFile().getChildFile ("blocker").deleteFile();
    DownloadSettings::getSettingsFile().deleteFile();
    {
        // The settings as the Hub left them: still naming the old place.
        DownloadSettings settings;
        ASSERT_TRUE (settings.setLibraryFolder (oldRoot));
    }
    // Startup recovery uses the kept journal to finish the undo: the library back at the old
    // place, nothing left at the new one and the journal removed.
    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    EXPECT_TRUE (oldRoot.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    EXPECT_TRUE (holdsNoLibrary (newRoot));
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
}
