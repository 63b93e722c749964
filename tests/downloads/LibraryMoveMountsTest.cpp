// Mounts inside the library (a bind mount of the user's samples from the
// same disk, as well as another drive) through a move: never copied into,
// never emptied, left where they are and said; a library folder that is
// itself a mount point is not moved at all.

#include "LibraryMoveSupport.h"

#include "downloads/LibraryMoveJob.h"
#include "platform/HomePath.h"
#include "platform/MountPoints.h"
#include "support/BindMount.h"
#include "support/SpawnedProcess.h"

#include <csignal>
#include <cstdlib>

using namespace librarymovetest;

namespace
{
// Reads an environment variable and returns an empty string when it is unset. The child role below
// uses it to tell whether it was launched by a parent test.
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

// Creates the parent folder first, because replaceWithText does not make missing folders.
// ASSERT_TRUE inside this void helper only returns from the helper, so a failure here is recorded
// but the calling test goes on.
void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** Hears what a move left behind. */
struct NoticeListener : DownloadManager::Listener
{
    void downloadStarted (const DownloadTaskSnapshot&) override {}
    void downloadProgress (const DownloadTaskSnapshot&) override {}
    void downloadFinished (const DownloadTaskSnapshot&) override {}
    void downloadFailed (const DownloadTaskSnapshot&) override {}
    // Appends each batch of notices, so repeated or duplicate notices stay in the array. The test
    // compares the whole array, so exactly one notice may arrive.
    void libraryMoveNotices (const juce::StringArray& n) override { notices.addArray (n); }
    // Filled through the listener callback and polled by pumpUntil in the test.
    juce::StringArray notices;
};

/** The user's samples, mounted into the library the way a user binds a
    folder of their own there. */
struct MountedSamples
{
    // The samples folder sits in the profile, outside the library, while the mount point is a path
    // inside the library. The constructor only writes the two files; the mount itself is made by
    // the caller's BindMount.
    explicit MountedSamples (const juce::File& library)
        : samples (platform::KnownFolders::getProfile().getChildFile ("Samples")),
          mountPoint (library.getChildFile ("SamplerInstruments/My Samples"))
    {
        writeText (samples.getChildFile ("Kick.wav"), "the user's kick");
        writeText (samples.getChildFile ("Loops/Loop.wav"), "the user's loop");
    }

    // Checks three things: the mount point is still a mount root, the files read through the
    // mount, and the source folder still holds both files with their original text.
    void expectUntouched() const
    {
        EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint)) << "still mounted where it was";
        EXPECT_EQ (mountPoint.getChildFile ("Kick.wav").loadFileAsString(), "the user's kick");
        EXPECT_EQ (samples.getChildFile ("Kick.wav").loadFileAsString(), "the user's kick");
        EXPECT_EQ (samples.getChildFile ("Loops/Loop.wav").loadFileAsString(), "the user's loop");
    }

    // Builds the exact notice the move must report, with the home folder abbreviated the same way
    // the code under test abbreviates it.
    juce::String leftNotice() const
    {
        return "Left " + platform::HomePath::abbreviateHome (mountPoint.getFullPathName()) + " (another file system is mounted there).";
    }

    const juce::File samples, mountPoint;
};
} // namespace

// Each case sets up its own library and bind mount, runs a move, and checks that the mount was
// neither copied nor emptied. It then checks that only the folders holding the mount were left
// behind, and that exactly one notice reports the mount.
TEST (LibraryMoveMountsTest, aBindMountInsideTheLibraryIsNeitherCopiedNorEmptiedAndIsSaid)
{
    // Built once for both cases. Only the cross-file-system case needs it, so the same-disk case
    // still runs when no second file system is usable.
    OtherFileSystemFolder other;
    struct Case { const char* what; bool across; };
    for (const auto& c : { Case { "to another file system", true }, Case { "on one disk, where a rename would carry it along", false } })
    {
        SCOPED_TRACE (c.what);
        if (c.across && ! other.isUsable())
            continue;
        // Created inside the loop, so each case starts from its own root.
        hubtest::ScopedFolderRoot root;
        const auto oldRoot = defaultLibrary();
        makeLibrary (oldRoot, 64 * 1024);
        recordLibrary (oldRoot);
        writeLibraryManifest (oldRoot);
        // The snapshot is taken before the samples are written and mounted. Comparing the new
        // place against it later proves that nothing from the mount was copied.
        const auto library = snapshotOf (oldRoot);
        MountedSamples mounted (oldRoot);
        hubtest::BindMount bind (mounted.samples, mounted.mountPoint);
        ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
        // Across file systems, a Uuid-named folder keeps repeated runs in the shared folder apart.
        // On one disk, the new place is a sibling under the test root, where a rename is possible.
        const auto newRoot = c.across ? other.folder.getChildFile (juce::Uuid().toString()) : root.getRoot().getChildFile ("New");

        DownloadManager manager (DownloadManager::TokenSource {});
        // The listener is added before the move starts, so notices sent during or right after the
        // move are not missed.
        NoticeListener listener;
        manager.addListener (&listener);
        MoveReports reports;
        // An empty string means the move was accepted. A single empty completion means it finished
        // without error.
        ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
        // Notices can arrive after completion, so the test pumps until one shows up before
        // removing the listener.
        ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! listener.notices.isEmpty(); }));
        manager.removeListener (&listener);

        // The library moved; the mount did not, and nothing of it was copied.
        EXPECT_EQ (snapshotOf (newRoot), library);
        // Checked without following links, so even a dangling link or an empty folder named like
        // the mount point in the new place fails the test.
        EXPECT_FALSE (FileOps::existsWithoutFollowing (newRoot.getChildFile ("SamplerInstruments/My Samples")));
        mounted.expectUntouched();
        EXPECT_EQ (listener.notices, juce::StringArray (mounted.leftNotice()));

        // Of the old copy only the folders holding the mount are left.
        EXPECT_FALSE (oldRoot.getChildFile ("Sibelius").exists());
        // The mount point is the only child left in the old SamplerInstruments folder: its other
        // contents moved, and the folder stays only because it holds the mount.
        EXPECT_EQ (FileOps::listChildren (oldRoot.getChildFile ("SamplerInstruments")),
                   juce::Array<juce::File> { mounted.mountPoint });
        EXPECT_EQ (manager.getLibraryFolder(), newRoot);
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
        // The journal is gone and was not set aside as unreadable.
        EXPECT_FALSE (LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").exists());
    }
}

TEST (LibraryMoveMountsTest, aLibraryFolderThatIsItselfAMountPointIsNotMoved)
{
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 4096);
    const auto drive = root.getRoot().getChildFile ("Drive");
    // The real SamplerInstruments folder is renamed away to Drive and then bind-mounted back in
    // its place, so the library folder itself becomes a mount root.
    ASSERT_TRUE (FileOps::renameFile (oldRoot.getChildFile ("SamplerInstruments"), drive));
    hubtest::BindMount bind (drive, oldRoot.getChildFile ("SamplerInstruments"));
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    // Taken with the mount in place, so the comparison afterwards covers what is visible through
    // the mount.
    const auto before = snapshotOf (oldRoot);

    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    const auto newRoot = root.getRoot().getChildFile ("New");
    // The refusal comes straight back from startLibraryMove as the error text, before any move
    // starts.
    EXPECT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()),
               oldRoot.getChildFile ("SamplerInstruments").getFullPathName()
                   + " is where another file system is mounted. It can't be moved.");
    EXPECT_EQ (snapshotOf (oldRoot), before);
    EXPECT_TRUE (holdsNoLibrary (newRoot));
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
}

//==============================================================================
// Child role: moves the library to another file system and kills itself
// once the move is committed.
TEST (LibraryMoveMountsChild, DISABLED_MoveUntilCommitted)
{
    // The test is disabled, so it only runs when a parent launches it by name. Without a target it
    // was not started by a parent and skips.
    if (childValue ("HUBTEST_TARGET").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);
    // SIGKILL gives the child no chance to clean up, so the journal is left in its committed state
    // for the parent's restart to find.
    platform::FaultInjection::setStepHook ([] (const juce::String& step)
    {
        if (step == "library move: committed")
            ::kill (::getpid(), SIGKILL);
    });
    DownloadManager manager (DownloadManager::TokenSource {});
    MoveReports reports;
    ASSERT_EQ (manager.startLibraryMove (juce::File (childValue ("HUBTEST_TARGET")), reports.progressCallback(),
                                         reports.completionCallback()), "");
    // If the wait returns, the step hook never fired, so the child fails.
    reports.waitForCompletion();
    FAIL() << "not killed at the commit";
}

TEST (LibraryMoveMountsTest, theStartFinishingAKilledMoveLeavesTheMountAndSaysSo)
{
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    const auto oldRoot = defaultLibrary();
    makeLibrary (oldRoot, 64 * 1024);
    recordLibrary (oldRoot);
    writeLibraryManifest (oldRoot);
    const auto library = snapshotOf (oldRoot);
    MountedSamples mounted (oldRoot);
    hubtest::BindMount bind (mounted.samples, mounted.mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    // The new place is on the second file system, so the move has to copy rather than rename.
    const auto newRoot = other.folder.getChildFile ("New");

    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
    values.set ("HUBTEST_TARGET", newRoot.getFullPathName());
    {
        // Kept in its own scope, so the child is reaped before the restarted manager runs
        // recovery.
        hubtest::SpawnedProcess child (hubtest::selfTestArguments ("LibraryMoveMountsChild.DISABLED_MoveUntilCommitted"), values);
        ASSERT_TRUE (child.started());
        // The expected exit value, 128 plus the signal number, is how a death by SIGKILL is
        // reported here. A timeout yields -1 and fails.
        ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs).value_or (-1), 128 + SIGKILL);
    }

    DownloadManager restarted (DownloadManager::TokenSource {});
    restarted.waitForStartupRecovery();
    const auto notices = restarted.takeStartupNotices();
    EXPECT_EQ (restarted.getLibraryFolder(), newRoot);
    EXPECT_EQ (snapshotOf (newRoot), library);
    mounted.expectUntouched();
    // The test uses contains because the startup may report other notices as well; the full list
    // is printed on failure.
    EXPECT_TRUE (notices.contains (mounted.leftNotice())) << notices.joinIntoString ("\n");
    // After finishing the killed move, the old SamplerInstruments folder holds only the mount
    // point.
    EXPECT_EQ (FileOps::listChildren (oldRoot.getChildFile ("SamplerInstruments")), juce::Array<juce::File> { mounted.mountPoint });
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists());
}
