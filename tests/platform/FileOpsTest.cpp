/*
 * Tests the FileOps file operations: whole-file atomic replace with its modes, file and
 * folder-tree copies with progress, cancellation and size checks, tree deletes, renames without a
 * copy fallback, and the free-space and write-access probes. Faults come two ways: FaultInjection
 * fakes full disks, failed renames, failed copies and denied access inside this process, and a
 * child role reruns one disabled test in a spawned process under a real file-size limit so that
 * write fails with EFBIG. The fixture resets FaultInjection around every test, and each failure
 * case checks that the old file stays and that no temporary or partial file is left.
 */
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "PlatformTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <sys/statvfs.h>
#include <unistd.h>

using platform::FaultInjection;
using platform::FileOps;
using namespace platformtest;

namespace
{
class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override { FaultInjection::reset(); }
    void TearDown() override { FaultInjection::reset(); }

    juce::File path (const juce::String& relative) const { return root.getRoot().getChildFile (relative); }

    hubtest::ScopedFolderRoot root;
};

// The content each failed replace or copy must leave as it was; every case writes it before
// injecting its fault.
const char* const oldText = "old content that must survive\r\n";
} // namespace

//==============================================================================
TEST_F (FileOpsTest, AtomicReplaceWritesContentAndModes)
{
    const auto target = path ("Data/Deep/settings.json");
    // Neither "Data" nor "Deep" exists yet; the replace makes both.
    ASSERT_TRUE (FileOps::replaceFileAtomically (target, juce::String ("first"))) << "creates missing folders";
    EXPECT_EQ (target.loadFileAsString(), "first");

    const auto secret = path ("Data/.session");
    ASSERT_TRUE (FileOps::replaceFileAtomically (secret, juce::String ("token"), FileOps::Mode::privateToUser));
    // privateToUser gives mode 0600, read and write for the owner only.
    EXPECT_EQ (permissionsOf (secret), (mode_t) 0600);

    // Rewriting an existing normal file as private narrows it too.
    ASSERT_TRUE (FileOps::replaceFileAtomically (target, juce::String ("second"), FileOps::Mode::privateToUser));
    EXPECT_EQ (permissionsOf (target), (mode_t) 0600);
    EXPECT_EQ (target.loadFileAsString(), "second");

    // A single name in the folder shows that the temporary file used for the swap did not stay
    // behind.
    EXPECT_EQ (entriesOf (path ("Data/Deep")), juce::StringArray ("settings.json")) << "no temporary file is left";
}

TEST_F (FileOpsTest, FailedAtomicReplaceLeavesOldFileAndNoTemporary)
{
    // Each case pairs a name with a function that injects its fault; only the write-access case
    // uses the folder it is given.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& folder)> inject;
    };
    const Case cases[] = {
        { "disk full after 10 bytes", [] (const juce::File&) { FaultInjection::setWriteLimit (10); } },
        { "disk full at once", [] (const juce::File&) { FaultInjection::setWriteLimit (0); } },
        { "rename fails", [] (const juce::File&) { FaultInjection::setRenameFails (true); } },
        { "no write access", [] (const juce::File& folder) { FaultInjection::setWriteAccessDenied (folder); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own folder, named from the hex of its name's hash, so a leftover of
        // one case never shows up in another case's listing.
        const auto folder = path (juce::String ("Replace-") + juce::String::toHexString (juce::String (c.name).hashCode()));
        const auto target = folder.getChildFile ("ui_settings.json");
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (target.replaceWithText (oldText));
        const auto before = contentOf (target);

        c.inject (folder);
        // The new text is 16384 bytes ("new " repeated 4096 times), far past the 10-byte write
        // limit, so that case fails part-way through writing rather than at once.
        const juce::String bigger = juce::String::repeatedString ("new ", 4096);
        const auto result = FileOps::replaceFileAtomically (target, bigger, FileOps::Mode::privateToUser);
        // The fault is cleared before the checks, so reading the results back runs without it.
        FaultInjection::reset();

        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.isNotEmpty());
        // The old file must keep its bytes exactly, whatever step of the replace failed.
        EXPECT_EQ (contentOf (target), before);
        EXPECT_EQ (entriesOf (folder), juce::StringArray ("ui_settings.json"));
    }
}

// The real twin of the injected full disk: a child whose file-size limit
// makes write() fail with EFBIG.
TEST (FileOpsChild, DISABLED_ReplaceUnderFileSizeLimit)
{
    // The value is set only when runChildRole starts this test as a child; in an ordinary run it
    // is empty, the file is the default one and the test skips.
    const auto target = juce::File (childValue ("HUBTEST_TARGET"));
    if (target == juce::File())
        GTEST_SKIP() << "runs only as a child";

    // With a 4096-byte limit the 65536-byte text cannot be written, so write fails with EFBIG and
    // the error text must name it.
    ASSERT_TRUE (limitFileSize (4096));
    const juce::String big = juce::String::repeatedString ("x", 64 * 1024);
    const auto result = FileOps::replaceFileAtomically (target, big);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains (std::strerror (EFBIG))) << result.error;
    markChildRoleDone();
}

TEST_F (FileOpsTest, RealWriteFailureInAtomicReplaceLeavesOldFile)
{
    const auto folder = path ("Real");
    const auto target = folder.getChildFile ("installed_plugins.json");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (target.replaceWithText (oldText));
    const auto before = contentOf (target);

    juce::StringPairArray values;
    values.set ("HUBTEST_TARGET", target.getFullPathName());
    // Runs the disabled test above as a child process with these values; exit code 0 means its own
    // expectations held.
    EXPECT_EQ (runChildRole ("FileOpsChild.DISABLED_ReplaceUnderFileSizeLimit", values), 0);

    EXPECT_EQ (contentOf (target), before);
    EXPECT_EQ (entriesOf (folder), juce::StringArray ("installed_plugins.json"));
}

//==============================================================================
TEST_F (FileOpsTest, CopyFileCopiesBytesModeAndReportsProgress)
{
    const auto source = path ("src/tool");
    // 3 MiB plus 17 bytes, 3145745 in all, so the copy ends with a short, uneven block.
    const auto data = writeRandomFile (source, 3 * 1024 * 1024 + 17, 1);
    ASSERT_EQ (::chmod (source.getFullPathName().toRawUTF8(), 0750), 0);

    const auto target = path ("dst/sub/tool");
    // Starts at -1 so a callback that never ran is caught; after the copy it must equal the full
    // size, so the last report counts every byte.
    juce::int64 lastProgress = -1;
    ASSERT_TRUE (FileOps::copyFile (source, target, nullptr, [&] (juce::int64 n) { lastProgress = n; }));

    EXPECT_EQ (contentOf (target), data);
    EXPECT_EQ (permissionsOf (target), (mode_t) 0750);
    EXPECT_EQ (lastProgress, (juce::int64) data.getSize());

    // Copying again replaces the old, longer content completely.
    const auto shorter = writeRandomFile (source, 100, 2);
    ASSERT_TRUE (FileOps::copyFile (source, target));
    EXPECT_EQ (contentOf (target), shorter);

    // An empty source must still give a zero-length file at the target.
    const auto empty = path ("src/empty");
    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (FileOps::copyFile (empty, path ("dst/empty")));
    EXPECT_TRUE (path ("dst/empty").existsAsFile());
    EXPECT_EQ (path ("dst/empty").getSize(), 0);
}

TEST_F (FileOpsTest, FailedCopyDeletesPartialTargetAndReports)
{
    const auto source = path ("src/big.bin");
    writeRandomFile (source, 2 * 1024 * 1024, 3);

    struct Case
    {
        const char* name;
        std::function<void()> inject;
    };
    // The first two cases fail while writing and leave a partial target, which must be deleted;
    // the third denies access to "dst", so the target is never opened and the old file must stay.
    const Case cases[] = {
        { "first copy fails", [] { FaultInjection::setFailNthCopy (1); } },
        { "disk full half-way", [] { FaultInjection::setWriteLimit (1024 * 1024); } },
        { "no write access", [this] { FaultInjection::setWriteAccessDenied (path ("dst")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = path ("dst/big.bin");
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (target.replaceWithText (oldText));

        c.inject();
        const auto result = FileOps::copyFile (source, target);
        FaultInjection::reset();

        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.isNotEmpty());
        if (juce::String (c.name) == "no write access")
            EXPECT_TRUE (target.existsAsFile()) << "an untouched target stays";
        else
            EXPECT_FALSE (target.exists()) << "the partial target is deleted";
    }
}

TEST_F (FileOpsTest, NthCopyFailureHitsOnlyThatCopy)
{
    const auto source = path ("src/a.bin");
    const auto data = writeRandomFile (source, 5000, 4);

    // Only the second copyFile call after the reset fails; the first and third succeed and the
    // failed one leaves no file.
    FaultInjection::setFailNthCopy (2);
    EXPECT_TRUE (FileOps::copyFile (source, path ("dst/1.bin")));
    EXPECT_FALSE (FileOps::copyFile (source, path ("dst/2.bin")));
    EXPECT_TRUE (FileOps::copyFile (source, path ("dst/3.bin")));

    EXPECT_EQ (contentOf (path ("dst/1.bin")), data);
    EXPECT_FALSE (path ("dst/2.bin").exists());
    EXPECT_EQ (contentOf (path ("dst/3.bin")), data);
}

TEST (FileOpsChild, DISABLED_CopyUnderFileSizeLimit)
{
    const auto source = juce::File (childValue ("HUBTEST_SOURCE"));
    const auto target = juce::File (childValue ("HUBTEST_TARGET"));
    if (target == juce::File())
        GTEST_SKIP() << "runs only as a child";

    // A 64 KiB limit against the 1 MiB source fails the write with EFBIG part-way, and the child
    // checks that the partial target is gone.
    ASSERT_TRUE (limitFileSize (64 * 1024));
    const auto result = FileOps::copyFile (source, target);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains (std::strerror (EFBIG))) << result.error;
    EXPECT_FALSE (target.exists());
    markChildRoleDone();
}

TEST_F (FileOpsTest, RealWriteFailureInCopyDeletesPartialTarget)
{
    const auto source = path ("src/big.bin");
    writeRandomFile (source, 1024 * 1024, 5);
    const auto target = path ("dst/big.bin");

    juce::StringPairArray values;
    values.set ("HUBTEST_SOURCE", source.getFullPathName());
    values.set ("HUBTEST_TARGET", target.getFullPathName());
    EXPECT_EQ (runChildRole ("FileOpsChild.DISABLED_CopyUnderFileSizeLimit", values), 0);
    EXPECT_FALSE (target.exists());
}

TEST_F (FileOpsTest, CopyRefusesTargetsItMustNotTouch)
{
    const auto source = path ("src/file.bin");
    const auto data = writeRandomFile (source, 4096, 6);

    // A device is never written to nor deleted after the failure.
    EXPECT_FALSE (FileOps::copyFile (source, juce::File ("/dev/full")));
    EXPECT_TRUE (juce::File ("/dev/full").exists());

    // The source itself, directly or through a link, is never truncated.
    EXPECT_FALSE (FileOps::copyFile (source, source));
    const auto hardLink = path ("src/hard.bin");
    ASSERT_EQ (::link (source.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    // A hard link names the same file as the source, so truncating the target would wipe the
    // source; the copy is refused and the source keeps its data.
    EXPECT_FALSE (FileOps::copyFile (source, hardLink));
    EXPECT_EQ (contentOf (source), data);

    // A folder in the way is left alone.
    ASSERT_TRUE (path ("dst/folder").createDirectory());
    EXPECT_FALSE (FileOps::copyFile (source, path ("dst/folder")));
    EXPECT_TRUE (path ("dst/folder").isDirectory());

    // A missing source fails before any target is made.
    EXPECT_FALSE (FileOps::copyFile (path ("src/missing"), path ("dst/missing")));
    EXPECT_FALSE (path ("dst/missing").exists());
}

TEST_F (FileOpsTest, CopyReplacesALinkInsteadOfWritingThroughIt)
{
    const auto source = path ("src/file.bin");
    const auto data = writeRandomFile (source, 1000, 7);
    const auto elsewhere = path ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText (oldText));

    const auto target = path ("dst/file.bin");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    // The target is a symbolic link to "elsewhere"; the copy must put a regular file in its place
    // and leave "elsewhere" with its old text.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (FileOps::copyFile (source, target));
    EXPECT_FALSE (isSymbolicLink (target));
    EXPECT_EQ (contentOf (target), data);
    EXPECT_EQ (elsewhere.loadFileAsString(), oldText);
}

TEST_F (FileOpsTest, CancellingMidFileDeletesPartialTarget)
{
    // Larger than one copy block, so the copy has a "between blocks".
    const auto source = path ("src/huge.bin");
    // 20 MiB, so the copy passes several progress reports before it ends.
    writeRandomFile (source, 20 * 1024 * 1024, 8);
    const auto target = path ("dst/huge.bin");

    std::atomic<bool> cancel { false };
    juce::int64 copiedWhenCancelled = -1;
    // The callback sets cancel on its first report and keeps the count reported then; the copy
    // must stop at the next check, after some bytes and before all of them, and delete what it
    // wrote.
    const auto result = FileOps::copyFile (source, target, &cancel, [&] (juce::int64 n)
    {
        if (! cancel)
        {
            copiedWhenCancelled = n;
            cancel = true;
        }
    });

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains ("cancelled")) << result.error;
    EXPECT_GT (copiedWhenCancelled, 0);
    EXPECT_LT (copiedWhenCancelled, source.getSize());
    EXPECT_FALSE (target.exists());

    // Cancelled before it starts: nothing is made.
    EXPECT_FALSE (FileOps::copyFile (source, target, &cancel));
    EXPECT_FALSE (target.exists());
}

TEST_F (FileOpsTest, SourceThatChangesSizeWhileCopyingIsNoGoodCopy)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> change;
    };
    // The 20 MiB source is cut to 9 MiB, or grows by four bytes, after the first progress report.
    const Case cases[] = {
        { "shrinks", [] (const juce::File& f) { ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 9 * 1024 * 1024), 0); } },
        { "grows", [] (const juce::File& f) { ASSERT_TRUE (f.appendText ("more")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = path ("src/growing.bin");
        writeRandomFile (source, 20 * 1024 * 1024, 17);
        const auto target = path ("dst/growing.bin");

        bool changed = false;
        // std::exchange returns false only on the first call, so the source is changed once.
        const auto result = FileOps::copyFile (source, target, nullptr, [&] (juce::int64)
        {
            if (! std::exchange (changed, true))
                c.change (source);
        });

        EXPECT_TRUE (changed);
        EXPECT_FALSE (result.ok);
        // A copy whose source changed size part-way must fail with an error about the size and
        // delete the target.
        EXPECT_TRUE (result.error.contains ("size")) << result.error;
        EXPECT_FALSE (target.exists());
    }
}

//==============================================================================
TEST_F (FileOpsTest, CopyDirectoryCopiesTreeWithoutLinks)
{
    const auto source = path ("tree");
    const auto a = writeRandomFile (source.getChildFile ("a.txt"), 10, 9);
    // 70000 bytes, more than 65536, two folders down.
    const auto b = writeRandomFile (source.getChildFile ("Sub/Deeper/b.bin"), 70000, 10);
    ASSERT_TRUE (source.getChildFile ("Empty").createDirectory());
    ASSERT_EQ (::chmod (source.getChildFile ("a.txt").getFullPathName().toRawUTF8(), 0755), 0);

    const auto outside = path ("outside");
    writeRandomFile (outside.getChildFile ("secret.txt"), 20, 11);
    // Both links point outside the tree; the listings below show neither was copied, nor what they
    // lead to.
    ASSERT_EQ (::symlink (outside.getChildFile ("secret.txt").getFullPathName().toRawUTF8(),
                          source.getChildFile ("file-link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          source.getChildFile ("Sub/folder-link").getFullPathName().toRawUTF8()), 0);

    const auto target = path ("copy");
    ASSERT_TRUE (FileOps::copyDirectory (source, target));

    EXPECT_EQ (entriesOf (target), juce::StringArray ({ "Empty", "Sub", "a.txt" }));
    EXPECT_EQ (entriesOf (target.getChildFile ("Sub")), juce::StringArray ("Deeper"));
    EXPECT_EQ (contentOf (target.getChildFile ("a.txt")), a);
    EXPECT_EQ (permissionsOf (target.getChildFile ("a.txt")), (mode_t) 0755);
    EXPECT_EQ (contentOf (target.getChildFile ("Sub/Deeper/b.bin")), b);
    EXPECT_TRUE (target.getChildFile ("Empty").isDirectory());
}

TEST_F (FileOpsTest, DeleteTreeRemovesFoldersNamedOnlyWithDotsAndNeverFollowsLinks)
{
    const auto tree = path ("Thing.vst3");
    // "..." and "...." are ordinary folder names, not "." or "..", and a link in "..." points to
    // "outside"; the delete must remove that link without touching kept.txt.
    writeRandomFile (tree.getChildFile ("Contents/.../cache.bin"), 100, 12);
    writeRandomFile (tree.getChildFile ("Contents/..../deeper/state.bin"), 100, 13);
    writeRandomFile (tree.getChildFile (".hidden"), 10, 14);
    const auto outside = path ("outside");
    const auto kept = writeRandomFile (outside.getChildFile ("kept.txt"), 20, 15);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          tree.getChildFile ("Contents/.../link").getFullPathName().toRawUTF8()), 0);

    // The platform's listing sees every name; the framework's skips "...".
    juce::StringArray children;
    for (const auto& child : FileOps::listChildren (tree.getChildFile ("Contents")))
        children.add (child.getFileName());
    EXPECT_EQ (children, juce::StringArray ({ "...", "...." }));

    EXPECT_TRUE (FileOps::deleteTree (tree));
    EXPECT_FALSE (tree.exists());
    EXPECT_EQ (contentOf (outside.getChildFile ("kept.txt")), kept);

    EXPECT_TRUE (FileOps::deleteTree (tree)) << "nothing left to delete is no failure";
    EXPECT_TRUE (FileOps::listChildren (tree).isEmpty());
}

TEST_F (FileOpsTest, CopyDirectoryStopsAtFirstFailure)
{
    const auto source = path ("tree");
    for (auto name : { "1.bin", "2.bin", "3.bin" })
        writeRandomFile (source.getChildFile (name), 3000, 12);

    const auto target = path ("copy");
    // With the second copy failing, the test expects 1.bin copied, 2.bin deleted after its
    // failure, 3.bin never started, and the error naming 2.bin.
    FaultInjection::setFailNthCopy (2);
    const auto result = FileOps::copyDirectory (source, target);

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains ("2.bin")) << result.error;
    EXPECT_EQ (entriesOf (target), juce::StringArray ("1.bin")) << "2 deleted, 3 never started";

    FaultInjection::reset();
    // Cancel is set before the call, so nothing at all is copied.
    std::atomic<bool> cancel { true };
    EXPECT_FALSE (FileOps::copyDirectory (source, path ("cancelled"), &cancel));
    EXPECT_TRUE (entriesOf (path ("cancelled")).isEmpty());
}

TEST_F (FileOpsTest, CopyDirectoryRefusesToCopyIntoItself)
{
    const auto source = path ("tree");
    writeRandomFile (source.getChildFile ("a.txt"), 10, 13);

    // A copy into a folder inside its own source, or onto itself, is refused, and the inner folder
    // is not made.
    EXPECT_FALSE (FileOps::copyDirectory (source, source.getChildFile ("inner")));
    EXPECT_FALSE (FileOps::copyDirectory (source, source));
    EXPECT_FALSE (source.getChildFile ("inner").exists());
    EXPECT_FALSE (FileOps::copyDirectory (path ("missing"), path ("copy")));
}

//==============================================================================
TEST_F (FileOpsTest, RenameMovesOrFailsWithoutCopying)
{
    const auto from = path ("a/file.bin");
    const auto data = writeRandomFile (from, 1000, 14);
    const auto to = path ("a/renamed.bin");

    // The injected failure reports EXDEV like a real cross-device rename, and the file is neither
    // moved nor copied.
    FaultInjection::setRenameFails (true);
    const auto injected = FileOps::renameFile (from, to);
    FaultInjection::reset();
    EXPECT_FALSE (injected.ok);
    EXPECT_TRUE (injected.error.contains (std::strerror (EXDEV))) << injected.error;
    EXPECT_TRUE (injected.isCrossDevice());
    EXPECT_TRUE (from.existsAsFile());
    EXPECT_FALSE (to.exists());

    ASSERT_TRUE (FileOps::renameFile (from, to));
    EXPECT_FALSE (from.exists());
    EXPECT_EQ (contentOf (to), data);
    EXPECT_TRUE (FileOps::onSameFileSystem (from, to));
}

TEST_F (FileOpsTest, RenameAcrossFileSystemsFailsForReal)
{
    const juce::File shm ("/dev/shm");
    // /dev/shm is used as a second file system only when it exists and sits on another file system
    // than the test root.
    if (! shm.isDirectory() || FileOps::onSameFileSystem (shm, root.getRoot()))
        GTEST_SKIP() << "no second file system at /dev/shm";

    const auto from = path ("file.bin");
    const auto data = writeRandomFile (from, 1000, 15);
    // The folder gets an unused name with this prefix; it is removed before the checks so a failed
    // expectation leaves nothing in /dev/shm, which is why targetAppeared is read first.
    const auto elsewhere = shm.getNonexistentChildFile ("quorvelle-rename-test-", {}, false);
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto to = elsewhere.getChildFile ("file.bin");

    EXPECT_FALSE (FileOps::onSameFileSystem (from, to));
    const auto result = FileOps::renameFile (from, to);
    const bool targetAppeared = to.exists();
    elsewhere.deleteRecursively();

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains (std::strerror (EXDEV))) << result.error;
    EXPECT_TRUE (result.isCrossDevice());
    EXPECT_EQ (contentOf (from), data);
    EXPECT_FALSE (targetAppeared) << "no copy fallback";
}

//==============================================================================
TEST_F (FileOpsTest, FreeSpaceIsRealOrInjected)
{
    const auto missing = path ("not/yet/made");
    struct statvfs fs {};
    ASSERT_EQ (::statvfs (root.getRoot().getFullPathName().toRawUTF8(), &fs), 0);
    // Blocks free to unprivileged users times the fragment size gives bytes; for example 1000000
    // blocks of 4096 bytes give 4096000000.
    const auto expected = (juce::int64) fs.f_bavail * (juce::int64) fs.f_frsize;

    // Measured on the nearest existing ancestor; other writers may move it a little.
    const auto measured = FileOps::getFreeSpace (missing);
    EXPECT_GT (measured, 0);
    // 64 MiB of slack allows for other writers on the same disk.
    EXPECT_NEAR ((double) measured, (double) expected, 64.0 * 1024 * 1024);

    FaultInjection::setFreeSpace (12345);
    EXPECT_EQ (FileOps::getFreeSpace (missing), 12345);
    // An injected zero is returned as zero, just like any other injected value.
    FaultInjection::setFreeSpace (0);
    EXPECT_EQ (FileOps::getFreeSpace (root.getRoot()), 0);
}

TEST_F (FileOpsTest, WriteAccessIsProbedOrInjected)
{
    const auto folder = path ("Downloads");
    ASSERT_TRUE (folder.createDirectory());
    writeRandomFile (path ("plain.txt"), 3, 16);

    EXPECT_TRUE (FileOps::hasWriteAccess (folder));
    EXPECT_TRUE (FileOps::hasWriteAccess (folder.getChildFile ("not/yet/made")));
    EXPECT_FALSE (FileOps::hasWriteAccess (path ("plain.txt"))) << "a file is not a folder";
    // No one can create files in /proc, so the probe must fail there too.
    EXPECT_FALSE (FileOps::hasWriteAccess (juce::File ("/proc"))) << "root cannot create files here either";
    EXPECT_TRUE (entriesOf (folder).isEmpty()) << "nothing is left of the check";

    FaultInjection::setWriteAccessDenied (folder);
    EXPECT_FALSE (FileOps::hasWriteAccess (folder));
    EXPECT_FALSE (FileOps::hasWriteAccess (folder.getChildFile ("Sub")));
    // "Downloads2" shares the denied folder's name as a prefix but is not below it, so it stays
    // writable.
    EXPECT_TRUE (FileOps::hasWriteAccess (path ("Downloads2"))) << "a sibling sharing the prefix is not denied";
    // A rename into the denied folder fails and the file stays where it was.
    EXPECT_FALSE (FileOps::renameFile (path ("plain.txt"), folder.getChildFile ("plain.txt")));
    EXPECT_TRUE (path ("plain.txt").existsAsFile());
}
