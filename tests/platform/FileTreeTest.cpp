// Trees far deeper than a path can name (PATH_MAX): listed, copied and
// deleted, with few descriptors open at any time. Built and checked here
// through open folders as well, since no full path reaches the bottom.
// Deletes that meet a link at their root, another item than the one judged,
// or a drive mounted inside.

#include "platform/FileIdentity.h"
#include "platform/FileOps.h"
#include "PlatformTestSupport.h"
#include "support/BindMount.h"
#include "support/ScratchMounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileOps;
using Kind = FileOps::TreeEntry::Kind;

namespace
{
constexpr int depth = 1500;
const char* const folderName = "dd";   // 1500 x "dd/": a path of 4500 bytes, past PATH_MAX

/** Makes root/dd/dd/... (depth folders) with a file "f<level>" in every
    hundredth folder and "bottom" in the deepest one, all through open
    folders. False on any failure. */
bool makeDeepTree (const juce::File& root)
{
    if (! root.createDirectory())
        return false;
    int fd = ::open (root.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level)
    {
        if (::mkdirat (fd, folderName, 0755) != 0)
            break;
        const int next = ::openat (fd, folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close (fd);
        fd = next;
        if (fd < 0)
            return false;

        const auto name = level == depth ? std::string ("bottom") : level % 100 == 0 ? "f" + std::to_string (level) : std::string();
        if (! name.empty())
        {
            const int file = ::openat (fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const auto text = "level " + std::to_string (level);
            const bool written = file >= 0 && ::write (file, text.data(), text.size()) == (ssize_t) text.size();
            if (file >= 0)
                ::close (file);
            if (! written)
            {
                ::close (fd);
                return false;
            }
        }
    }
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}

/** The text of the deepest file, read through open folders; empty when the
    chain of folders is broken. */
std::string readBottom (const juce::File& root)
{
    int fd = ::open (root.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level)
    {
        const int next = ::openat (fd, folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close (fd);
        fd = next;
    }
    if (fd < 0)
        return {};
    const int file = ::openat (fd, "bottom", O_RDONLY | O_CLOEXEC);
    ::close (fd);
    if (file < 0)
        return {};
    char buffer[64] {};
    const auto n = ::read (file, buffer, sizeof (buffer));
    ::close (file);
    return n > 0 ? std::string (buffer, (size_t) n) : std::string();
}

int openDescriptors()
{
    int count = 0;
    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (::readdir (dir) != nullptr)
            ++count;
        ::closedir (dir);
    }
    return count;
}

/** Lowers this process's descriptor limit to a few above what is open now,
    so a walk that kept one descriptor per level would fail. */
struct FewDescriptors
{
    FewDescriptors()
    {
        ::getrlimit (RLIMIT_NOFILE, &saved);
        rlimit few = saved;
        few.rlim_cur = (rlim_t) openDescriptors() + 24;
        ::setrlimit (RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { ::setrlimit (RLIMIT_NOFILE, &saved); }

    rlimit saved {};
};

juce::String expectedPath (int level)
{
    juce::StringArray parts;
    for (int i = 0; i < level; ++i)
        parts.add (folderName);
    return parts.joinIntoString ("/");
}
} // namespace

TEST (FileTree, ATreeDeeperThanAPathCanNameIsListedCopiedAndDeleted)
{
    hubtest::ScopedFolderRoot root;
    const auto source = root.getRoot().getChildFile ("source");
    const auto copy = root.getRoot().getChildFile ("copy/of/it");
    ASSERT_TRUE (makeDeepTree (source));
    ASSERT_GT (expectedPath (depth).length(), PATH_MAX);

    FewDescriptors few;

    // Listed: every folder and file, parents before their content.
    std::vector<FileOps::TreeEntry> entries;
    ASSERT_TRUE (FileOps::listTree (source, entries));
    ASSERT_EQ (entries.size(), (size_t) (depth + depth / 100));
    int folders = 0;
    for (const auto& e : entries)
        folders += e.kind == Kind::folder ? 1 : 0;
    EXPECT_EQ (folders, depth);
    EXPECT_EQ (entries.front().relativePath, juce::String (folderName));
    const auto bottom = expectedPath (depth) + "/bottom";
    EXPECT_TRUE (std::any_of (entries.begin(), entries.end(), [&] (const FileOps::TreeEntry& e)
                              { return e.relativePath == bottom && e.kind == Kind::file; }));

    // Copied whole, down to the last file.
    ASSERT_TRUE (FileOps::copyDirectory (source, copy)) << FileOps::copyDirectory (source, copy).error;
    std::vector<FileOps::TreeEntry> copied;
    ASSERT_TRUE (FileOps::listTree (copy, copied));
    ASSERT_EQ (copied.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_TRUE (copied[i].relativePath == entries[i].relativePath && copied[i].kind == entries[i].kind) << "entry " << i;
    EXPECT_EQ (readBottom (copy), "level " + std::to_string (depth));

    // Deleted: nothing of either is left.
    EXPECT_TRUE (FileOps::deleteTree (source));
    EXPECT_TRUE (FileOps::deleteTree (copy));
    EXPECT_FALSE (FileOps::existsWithoutFollowing (source));
    EXPECT_FALSE (FileOps::existsWithoutFollowing (copy));
    EXPECT_TRUE (root.getRoot().getChildFile ("copy/of").isDirectory());
}

TEST (FileTree, DeletingNeverFollowsALinkAndReportsWhatIsLeft)
{
    hubtest::ScopedFolderRoot root;
    const auto outside = root.getRoot().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory() && outside.getChildFile ("keep.txt").replaceWithText ("keep"));
    const auto tree = root.getRoot().getChildFile ("tree");
    ASSERT_TRUE (makeDeepTree (tree));

    // A link to a folder outside, at the bottom: removed as a link only.
    int fd = ::open (tree.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level)
    {
        const int next = ::openat (fd, folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close (fd);
        fd = next;
    }
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::symlinkat (outside.getFullPathName().toRawUTF8(), fd, "link"), 0);
    ::close (fd);

    std::vector<FileOps::TreeEntry> entries;
    ASSERT_TRUE (FileOps::listTree (tree, entries));
    const auto link = expectedPath (depth) + "/link";
    EXPECT_TRUE (std::any_of (entries.begin(), entries.end(), [&] (const FileOps::TreeEntry& e)
                              { return e.relativePath == link && e.kind == Kind::link; }));

    EXPECT_TRUE (FileOps::deleteTree (tree));
    EXPECT_FALSE (FileOps::existsWithoutFollowing (tree));
    EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "keep");
}

TEST (FileTree, ADeleteOpensItsRootWithoutFollowingALinkAndOnlyWhenItIsTheItemJudged)
{
    hubtest::ScopedFolderRoot root;
    const auto outside = root.getRoot().getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (outside.getChildFile ("sub/keep.txt").replaceWithText ("keep"));

    // A link where the folder was judged: the link goes, never what it leads to.
    const auto link = root.getRoot().getChildFile ("judged");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto linkIdentity = platform::FileIdentity::of (link);
    const auto viaLink = FileOps::deleteTreeOf (link, linkIdentity.device, linkIdentity.inode);
    EXPECT_TRUE (viaLink.gone);
    EXPECT_FALSE (FileOps::existsWithoutFollowing (link));
    EXPECT_EQ (outside.getChildFile ("sub/keep.txt").loadFileAsString(), "keep");

    // Another item at the path than the one judged (replaced meanwhile):
    // nothing of it is removed.
    const auto folder = root.getRoot().getChildFile ("folder");
    ASSERT_TRUE (folder.createDirectory() && folder.getChildFile ("a.txt").replaceWithText ("a"));
    const auto judged = platform::FileIdentity::of (outside);
    const auto other = FileOps::deleteTreeOf (folder, judged.device, judged.inode);
    EXPECT_FALSE (other.gone);
    EXPECT_TRUE (other.notTheItem);
    EXPECT_EQ (folder.getChildFile ("a.txt").loadFileAsString(), "a");
}

/** Checks a delete of a tree with a mount inside (a drive, or a folder of the
    same disk bind-mounted there, which has the same device number). */
void expectMountLeftWhole (const juce::File& tree, const juce::File& mountPoint)
{
    ASSERT_TRUE (mountPoint.getChildFile ("Photos/photo.jpg").create());
    ASSERT_TRUE (mountPoint.getChildFile ("Photos/photo.jpg").replaceWithText ("the user's photo"));

    EXPECT_EQ (FileOps::findMountPoints (tree), juce::StringArray { mountPoint.getFullPathName() });
    EXPECT_EQ (FileOps::findMountPoints (mountPoint), juce::StringArray { mountPoint.getFullPathName() });

    // The mount's own root named as the item: left whole.
    const auto whole = FileOps::deleteTreeOf (mountPoint, 0, 0);
    EXPECT_FALSE (whole.gone);
    EXPECT_EQ (whole.leftMounts, juce::StringArray { mountPoint.getFullPathName() });
    EXPECT_EQ (mountPoint.getChildFile ("Photos/photo.jpg").loadFileAsString(), "the user's photo");

    const auto identity = platform::FileIdentity::of (tree);
    const auto deletion = FileOps::deleteTreeOf (tree, identity.device, identity.inode);
    EXPECT_FALSE (deletion.gone) << "a mount is left, so the tree is not all gone";
    EXPECT_FALSE (deletion.notTheItem);
    EXPECT_EQ (deletion.leftMounts, juce::StringArray { mountPoint.getFullPathName() });
    EXPECT_EQ (mountPoint.getChildFile ("Photos/photo.jpg").loadFileAsString(), "the user's photo");
    EXPECT_FALSE (tree.getChildFile ("a.txt").exists());
    EXPECT_FALSE (tree.getChildFile ("Deep/er").exists());
    EXPECT_EQ (platform::FileOps::listChildren (tree), juce::Array<juce::File> { tree.getChildFile ("Deep") });
    EXPECT_FALSE (FileOps::deleteTree (tree)) << "the plain delete reports it too";
}

juce::File makeTreeForMount (const juce::File& root)
{
    const auto tree = root.getChildFile ("tree");
    EXPECT_TRUE (tree.getChildFile ("Deep/er").createDirectory());
    EXPECT_TRUE (tree.getChildFile ("a.txt").replaceWithText ("a"));
    EXPECT_TRUE (tree.getChildFile ("Deep/er/b.txt").replaceWithText ("b"));
    return tree;
}

TEST (FileTree, ADeleteNeverEntersAMountedDriveAndReportsItAsLeft)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTreeForMount (root.getRoot());
    const auto mountPoint = tree.getChildFile ("Deep/External Drive");
    hubtest::SmallDrive drive (mountPoint);
    if (! drive.isMounted())
        GTEST_SKIP() << "cannot mount a small drive here (needs root): " << drive.getErrors();
    expectMountLeftWhole (tree, mountPoint);
}

TEST (FileTree, ADeleteNeverEntersABindMountOfTheSameDiskAndReportsItAsLeft)
{
    hubtest::ScopedFolderRoot root;
    const auto tree = makeTreeForMount (root.getRoot());
    const auto samples = root.getRoot().getChildFile ("Home/Samples");
    const auto mountPoint = tree.getChildFile ("Deep/My Samples");
    hubtest::BindMount bind (samples, mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    ASSERT_EQ (platform::FileIdentity::of (mountPoint).device, platform::FileIdentity::of (tree).device)
        << "the same disk: a device number cannot tell the mount";
    expectMountLeftWhole (tree, mountPoint);
    EXPECT_EQ (samples.getChildFile ("Photos/photo.jpg").loadFileAsString(), "the user's photo");
}
