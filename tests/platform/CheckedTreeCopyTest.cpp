// The copy a library move makes (each file hashed as it passes, its times
// kept, what was read and written recorded, mounts not entered) and the
// removal of an old copy where its twin holds the same bytes.

#include "platform/CheckedTreeCopy.h"
#include "platform/ContentHash.h"
#include "ownership/CopiedTreeRemoval.h"
#include "platform/FileOps.h"
#include "support/BindMount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using platform::CheckedTreeCopy;
using ownership::CopiedTreeRemoval;
using platform::FileOps;

namespace
{
// The parent folder is made first, so nested paths such as Deep/Deeper/b.spc can be written
// directly. A failed ASSERT returns only from this helper.
void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

struct stat statOf (const juce::File& file)
{
    struct stat st {};
    // lstat describes a link itself rather than its target. On failure the test is marked failed,
    // and a zeroed stat is still returned.
    EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &st), 0) << file.getFullPathName();
    return st;
}

CheckedTreeCopy::FileState stateOf (const juce::File& file)
{
    const auto st = statOf (file);
    // The fields go in the order size, mtime seconds and nanoseconds, ctime seconds and
    // nanoseconds. Because ctime is included, any later change to the file makes two states
    // compare unequal.
    return { (juce::int64) st.st_size, (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec,
             (juce::int64) st.st_ctim.tv_sec, (int) st.st_ctim.tv_nsec };
}

juce::File below (const juce::File& folder, const juce::String& relative)
{
    // The path is built by joining strings rather than by getChildFile, and makeTree uses it for
    // the name "...".
    return juce::File (folder.getFullPathName() + "/" + relative);
}

/** A tree with hidden files, names of dots, depth, an empty folder and links;
    its files' times set in the past, to the nanosecond. */
juce::File makeTree (const juce::File& root)
{
    const auto tree = root.getChildFile ("Tree");
    writeText (tree.getChildFile ("a.spc"), "alpha");
    writeText (tree.getChildFile (".hidden"), "hidden");
    writeText (below (tree, "..."), "dots");
    // The file sizes are 5, 6, 4 and 300000 bytes, so a full copy moves 300015 bytes, which is the
    // figure the tests below expect.
    writeText (tree.getChildFile ("Deep/Deeper/b.spc"), juce::String::repeatedString ("b", 300000));
    tree.getChildFile ("Empty/Inside").createDirectory();
    ::symlink ("a.spc", tree.getChildFile ("link").getFullPathName().toRawUTF8());
    ::symlink ("/nowhere", tree.getChildFile ("Deep/dangling").getFullPathName().toRawUTF8());
    int n = 0;
    for (const auto* path : { "a.spc", ".hidden", "...", "Deep/Deeper/b.spc" })
    {
        // The access time is fixed; the modification time differs per file. For n = 2 ("...") it
        // is 1500000002 s and 123456787 ns, so a copy that kept only seconds or swapped times
        // would be caught.
        const struct timespec times[2] = { { 1500000000, 0 }, { 1500000000 + n, 123456789 - n } };
        ++n;
        // AT_SYMLINK_NOFOLLOW stamps the entry itself, which matters only if a path were a link.
        EXPECT_EQ (::utimensat (AT_FDCWD, below (tree, path).getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    return tree;
}

/** A folder on another file system when /dev/shm is one, else beside the root. */
juce::File otherPlace (const juce::File& root)
{
    const juce::File shm ("/dev/shm/quorvelle-copy-test-" + juce::Uuid().toString());
    // A fresh folder under /dev/shm is used only when it lies on a different file system from
    // root, so the copy crosses file systems. Otherwise it is removed, and a folder inside root is
    // used instead.
    if (shm.createDirectory() && ! FileOps::onSameFileSystem (shm, root))
        return shm;
    FileOps::deleteTree (shm);
    return root.getChildFile ("Target");
}
} // namespace

TEST (CheckedTreeCopy, copiesEveryFileOnceKeepingItsTimeAndRecordsWhatWasReadAndWritten)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTree (root.getRoot());
    const auto target = otherPlace (root.getRoot());
    ASSERT_TRUE (target.createDirectory());

    std::map<juce::String, CheckedTreeCopy::FileState> before;
    for (const auto* path : { "a.spc", ".hidden", "...", "Deep/Deeper/b.spc" })
        before[path] = stateOf (below (tree, path));

    juce::int64 lastProgress = 0;
    const auto result = CheckedTreeCopy::copy (tree, target, nullptr, [&] (juce::int64 bytes) { lastProgress = bytes; });
    ASSERT_TRUE (result.outcome) << result.outcome.error;
    // The callback receives running byte totals, so the last call equals the whole tree: 5 + 6 + 4
    // + 300000.
    EXPECT_EQ (lastProgress, 5 + 6 + 4 + 300000);
    EXPECT_TRUE (result.mounts.isEmpty());

    // result.files holds only regular files; links are reported separately in result.links.
    ASSERT_EQ (result.files.size(), before.size());
    for (const auto& file : result.files)
    {
        SCOPED_TRACE (file.relativePath);
        const auto copy = below (target, file.relativePath);
        EXPECT_EQ (copy.loadFileAsString(), below (tree, file.relativePath).loadFileAsString());
        EXPECT_TRUE (file.source == before[file.relativePath]) << "the source's state as it was read";
        // The copy's recorded state includes ctime, so it must be taken after the copy's times
        // were set and must still match now.
        EXPECT_TRUE (file.copy == stateOf (copy)) << "the copy's state as it was written";
        EXPECT_EQ (file.copy.mtimeSeconds, file.source.mtimeSeconds) << "its time kept";
        EXPECT_EQ (file.copy.mtimeNanoseconds, file.source.mtimeNanoseconds);
        EXPECT_EQ (file.hash, platform::ContentHash::ofFile (below (tree, file.relativePath)));
    }

    std::map<juce::String, juce::String> links;
    for (const auto& link : result.links)
        links[link.relativePath] = link.target;
    // Link targets are recorded as written, so the relative "a.spc" stays relative.
    EXPECT_EQ (links, (std::map<juce::String, juce::String> { { "link", "a.spc" }, { "Deep/dangling", "/nowhere" } }));
    EXPECT_EQ (target.getChildFile ("link").getLinkedTarget(), target.getChildFile ("a.spc"));
    EXPECT_TRUE (target.getChildFile ("Empty/Inside").isDirectory());
    // Deleted here because under /dev/shm the target lies outside the scoped root.
    FileOps::deleteTree (target);
}

TEST (CheckedTreeCopy, aFileThatGrowsWhileItIsCopiedFailsTheCopy)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = root.getRoot().getChildFile ("Tree");
    // At 2 MiB the file is large enough that the progress callback fires while it is still being
    // read.
    writeText (tree.getChildFile ("big.spc"), juce::String::repeatedString ("x", 2 * 1024 * 1024));
    const auto target = root.getRoot().getChildFile ("Target");
    ASSERT_TRUE (target.createDirectory());

    bool grown = false;
    const auto result = CheckedTreeCopy::copy (tree, target, nullptr, [&] (juce::int64)
    {
        // std::exchange returns the old flag, so the file is appended to only on the first
        // progress call.
        if (! std::exchange (grown, true))
            tree.getChildFile ("big.spc").appendText ("more");
    });
    EXPECT_FALSE (result.outcome);
    EXPECT_EQ (result.failedName, "big.spc");
    // The failing file's partial copy must not remain in the target.
    EXPECT_FALSE (target.getChildFile ("big.spc").exists()) << "a partial copy goes";
}

TEST (CheckedTreeCopy, aBindMountInsideIsNeitherEnteredNorCopiedAndIsReported)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTree (root.getRoot());
    const auto samples = root.getRoot().getChildFile ("Samples");
    writeText (samples.getChildFile ("kick.wav"), "the user's kick");
    // The bind mount puts another folder's kick.wav inside the tree.
    hubtest::BindMount bind (samples, tree.getChildFile ("Deep/My Samples"));
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();

    const auto survey = CheckedTreeCopy::survey (tree);
    ASSERT_TRUE (survey.readable) << survey.error;
    EXPECT_EQ (survey.mounts, juce::StringArray ("Deep/My Samples"));
    // The survey counts and sizes only makeTree's four files, not kick.wav behind the mount.
    EXPECT_EQ (survey.bytes, 5 + 6 + 4 + 300000);
    EXPECT_EQ (survey.files, 4);

    const auto target = root.getRoot().getChildFile ("Target");
    ASSERT_TRUE (target.createDirectory());
    const auto result = CheckedTreeCopy::copy (tree, target, nullptr, {});
    ASSERT_TRUE (result.outcome) << result.outcome.error;
    EXPECT_EQ (result.mounts, juce::StringArray ("Deep/My Samples"));
    // Nothing may stand at the mount's name in the target, not even an empty folder or a link.
    EXPECT_FALSE (FileOps::existsWithoutFollowing (target.getChildFile ("Deep/My Samples")));
    EXPECT_EQ (result.files.size(), 4u);
}

//==============================================================================
TEST (CopiedTreeRemoval, removesWhatTheJudgeAllowsAndFoldersLeftEmptyAndReportsTheRest)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTree (root.getRoot());
    const auto twin = root.getRoot().getChildFile ("Twin");
    ASSERT_TRUE (twin.createDirectory());
    // The twin starts as a full copy. Then mine.txt is added only to the tree, and Deep/Deeper is
    // removed only from the twin.
    ASSERT_TRUE (CheckedTreeCopy::copy (tree, twin, nullptr, {}).outcome);
    writeText (tree.getChildFile ("Deep/Deeper/mine.txt"), "the user's");
    ASSERT_TRUE (twin.getChildFile ("Deep/Deeper").deleteRecursively());
    const auto samples = root.getRoot().getChildFile ("Samples");
    writeText (samples.getChildFile ("kick.wav"), "the user's kick");
    hubtest::BindMount bind (samples, tree.getChildFile ("Empty/My Samples"));
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();

    std::map<juce::String, bool> seenTwin;
    const auto outcome = CopiedTreeRemoval::run (tree, twin, [&] (const CopiedTreeRemoval::Item& item, juce::String& why)
    {
        // The value records whether the item arrived with an open twin folder descriptor.
        seenTwin[item.relativePath] = item.twinFolderFd >= 0;
        if (item.relativePath.endsWith ("mine.txt"))
        {
            // The refusal reason set here comes back in outcome.kept.
            why = "the user's";
            return false;
        }
        if (item.isLink)
            EXPECT_TRUE (item.linkTarget == "a.spc" || item.linkTarget == "/nowhere") << item.linkTarget;
        else
            EXPECT_TRUE (item.state == stateOf (below (tree, item.relativePath)));
        return true;
    });

    EXPECT_FALSE (outcome.gone);
    // Six matches the four files and two links the judge allowed; mine.txt is kept.
    EXPECT_EQ (outcome.removed, 6);
    ASSERT_EQ (outcome.kept.size(), 1u);
    EXPECT_EQ (outcome.kept[0].relativePath, "Deep/Deeper/mine.txt");
    EXPECT_EQ (outcome.kept[0].why, "the user's");
    EXPECT_EQ (outcome.mounts, juce::StringArray ("Empty/My Samples"));
    EXPECT_TRUE (outcome.failures.isEmpty()) << outcome.failures.joinIntoString ("\n");
    EXPECT_TRUE (seenTwin["a.spc"]);
    // Deep/Deeper was deleted from the twin, so b.spc gets no twin folder, yet the judge still
    // lets it be removed.
    EXPECT_FALSE (seenTwin["Deep/Deeper/b.spc"]) << "its folder is missing in the twin";

    // Left: the user's file and the folders holding it or the mount.
    std::vector<FileOps::TreeEntry> left;
    ASSERT_TRUE (FileOps::listTree (tree, left));
    juce::StringArray paths;
    for (const auto& e : left)
        if (! e.relativePath.startsWith ("Empty/My Samples/"))
            paths.add (e.relativePath);
    // Empty/Inside is gone because it was left empty. Deep and Deep/Deeper stay because they hold
    // mine.txt, and Empty stays because it holds the mount.
    EXPECT_EQ (paths, juce::StringArray ({ "Deep", "Deep/Deeper", "Deep/Deeper/mine.txt", "Empty", "Empty/My Samples" }));
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "the user's kick");
}

TEST (CopiedTreeRemoval, aFolderSwappedForALinkMidWalkLeadsNowhereElse)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTree (root.getRoot());
    const auto documents = root.getRoot().getChildFile ("Documents");
    writeText (documents.getChildFile ("Deeper/b.spc"), "the user's letter");

    // While the first entries are judged, "Deep" is swapped for a link to
    // the user's documents.
    bool swapped = false;
    // The twin folder does not exist, so the judge sees every item without one.
    const auto outcome = CopiedTreeRemoval::run (tree, root.getRoot().getChildFile ("no twin"),
                                                 [&] (const CopiedTreeRemoval::Item&, juce::String&)
    {
        // Only on the first judgement, Deep is moved aside and its name is made a link to the
        // documents folder.
        if (! std::exchange (swapped, true))
        {
            EXPECT_TRUE (FileOps::renameFile (tree.getChildFile ("Deep"), root.getRoot().getChildFile ("Deep moved")));
            EXPECT_EQ (::symlink (documents.getFullPathName().toRawUTF8(), tree.getChildFile ("Deep").getFullPathName().toRawUTF8()), 0);
        }
        return true;
    });
    EXPECT_TRUE (swapped);
    // Neither the documents behind the link nor the moved folder may lose b.spc. Only these
    // on-disk effects are checked, not the outcome.
    EXPECT_EQ (documents.getChildFile ("Deeper/b.spc").loadFileAsString(), "the user's letter");
    EXPECT_TRUE (root.getRoot().getChildFile ("Deep moved/Deeper/b.spc").existsAsFile());
    juce::ignoreUnused (outcome);
}

TEST (CopiedTreeRemoval, aFolderThatIsAMountOrALinkIsLeftWhole)
{
    hubtest::ScopedFolderRoot root;
    const auto samples = root.getRoot().getChildFile ("Samples");
    writeText (samples.getChildFile ("kick.wav"), "the user's kick");
    const auto mounted = root.getRoot().getChildFile ("Library/SamplerInstruments");
    hubtest::BindMount bind (samples, mounted);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    const auto link = root.getRoot().getChildFile ("Library/Sibelius");
    ASSERT_EQ (::symlink (samples.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // The judge fails the test if called, because none of these three roots may be walked.
    auto never = [] (const CopiedTreeRemoval::Item&, juce::String&) { ADD_FAILURE() << "nothing is judged"; return true; };
    const auto atMount = CopiedTreeRemoval::run (mounted, root.getRoot(), never);
    // A single empty relative path means the root itself is the mount.
    EXPECT_EQ (atMount.mounts, juce::StringArray (juce::String()));
    const auto atLink = CopiedTreeRemoval::run (link, root.getRoot(), never);
    ASSERT_EQ (atLink.kept.size(), 1u);
    EXPECT_EQ (atLink.kept[0].why, "it is a link");
    const auto absent = CopiedTreeRemoval::run (root.getRoot().getChildFile ("Library/None"), root.getRoot(), never);
    // A missing root is reported as absent, and gone stays false.
    EXPECT_TRUE (absent.absent);
    EXPECT_FALSE (absent.gone);
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "the user's kick");
}
