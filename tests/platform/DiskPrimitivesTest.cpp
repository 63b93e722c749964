// The file-system steps installs rest on, on each kind of disk users keep
// libraries on: renames that never replace (exFAT through FUSE refuses the
// flag), folders made while another thread makes the same ones, and the
// mount table read as bytes (a mount point whose name is no UTF-8).

#include "platform/FileOps.h"
#include "platform/FolderCursor.h"
#include "platform/MountTable.h"
#include "PlatformTestSupport.h"
#include "support/LoopDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::FileOps;

namespace
{
// The kinds of disk the rename test runs on.
enum class DiskKind { ext4, exfat, tmpfs };

const char* nameOf (DiskKind kind)
{
    return kind == DiskKind::ext4 ? "ext4" : kind == DiskKind::exfat ? "exFAT through FUSE" : "tmpfs";
}

/** A real disk of the kind on folder/disk; whyNot says why there is none. */
struct Disk
{
    // tmpfs is mounted straight at disk, which needs root. ext4 and exFAT come from a loop disk
    // when one is available. An empty whyNot means the disk is usable.
    Disk (DiskKind kind, const juce::File& folder) : mountPoint (folder.getChildFile ("disk"))
    {
        if (kind == DiskKind::tmpfs)
        {
            FileOps::createFolder (mountPoint);
            tmpfs = ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=8m") == 0;
            if (! tmpfs)
                whyNot = "cannot mount a tmpfs (needs root)";
            return;
        }
        const auto loopKind = kind == DiskKind::ext4 ? hubtest::LoopDisk::Kind::ext4 : hubtest::LoopDisk::Kind::exfat;
        whyNot = hubtest::LoopDisk::whyUnavailable (loopKind);
        if (whyNot.isNotEmpty())
            return;
        loop = std::make_unique<hubtest::LoopDisk> (folder, loopKind, 16);
        if (! loop->isMounted())
            whyNot = loop->getErrors();
    }

    ~Disk()
    {
        // Only the tmpfs is unmounted here. MNT_DETACH detaches it even if something still has it
        // open.
        if (tmpfs)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    juce::File mountPoint;
    std::unique_ptr<hubtest::LoopDisk> loop;
    bool tmpfs = false;
    juce::String whyNot;
};

struct Folder
{
    // Holds a directory descriptor for the *at calls. fd is -1 if opening failed, and it is closed
    // on destruction.
    explicit Folder (const juce::File& f) : fd (::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() { if (fd >= 0) ::close (fd); }
    int fd;
};

void writeText (const juce::File& file, const char* text)
{
    ASSERT_TRUE (FileOps::replaceFileAtomically (file, juce::String (text)));
}
} // namespace

TEST (DiskPrimitivesTest, aRenameNeverReplacesWhatHasTheNameOnEachKindOfDisk)
{
    // An unavailable kind is reported and skipped with continue, so the other kinds still run.
    for (const auto kind : { DiskKind::ext4, DiskKind::tmpfs, DiskKind::exfat })
    {
        SCOPED_TRACE (nameOf (kind));
        hubtest::ScopedFolderRoot root;
        Disk disk (kind, root.getRoot());
        if (disk.whyNot.isNotEmpty())
        {
            std::cout << "[ skipped  ] " << nameOf (kind) << ": " << disk.whyNot << std::endl;
            continue;
        }
        const auto at = [&] (const char* name) { return disk.mountPoint.getChildFile (name); };
        ASSERT_TRUE (FileOps::createFolder (at ("a")));
        ASSERT_TRUE (FileOps::createFolder (at ("b")));
        ASSERT_TRUE (FileOps::createFolder (at ("empty")));
        writeText (at ("a/new"), "new");
        writeText (at ("a/theirs"), "theirs");
        writeText (at ("a/moved"), "moved");
        Folder a (at ("a")), b (at ("b")), top (disk.mountPoint);
        ASSERT_GE (a.fd, 0);

        // On exFAT the file system itself refuses the flag: the case the
        // steps exist for.
        if (kind == DiskKind::exfat)
        {
            // Calling renameat2 directly shows that this file system rejects RENAME_NOREPLACE, so
            // renameNoReplace cannot rely on that flag here.
            EXPECT_NE (::renameat2 (a.fd, "new", a.fd, "free", RENAME_NOREPLACE), 0);
            EXPECT_TRUE (errno == EINVAL || errno == ENOSYS) << errno;
        }

        // A file onto a file, a folder onto an empty folder: refused, both kept.
        const auto ontoFile = FileOps::renameNoReplace (a.fd, "new", a.fd, "theirs");
        EXPECT_FALSE (ontoFile);
        EXPECT_EQ (ontoFile.errorCode, EEXIST);
        EXPECT_EQ (at ("a/new").loadFileAsString(), "new");
        EXPECT_EQ (at ("a/theirs").loadFileAsString(), "theirs");

        // A plain rename could replace an empty folder; this one must refuse with EEXIST and keep
        // both.
        const auto ontoFolder = FileOps::renameNoReplace (top.fd, "b", top.fd, "empty");
        EXPECT_EQ (ontoFolder.errorCode, EEXIST);
        EXPECT_TRUE (at ("b").isDirectory());
        EXPECT_TRUE (at ("empty").isDirectory());

        // To a free name, in the same folder and into another one; a folder too.
        EXPECT_TRUE (FileOps::renameNoReplace (a.fd, "new", a.fd, "placed"));
        EXPECT_EQ (at ("a/placed").loadFileAsString(), "new");
        EXPECT_FALSE (at ("a/new").exists());
        EXPECT_TRUE (FileOps::renameNoReplace (a.fd, "moved", b.fd, "moved"));
        EXPECT_EQ (at ("b/moved").loadFileAsString(), "moved");
        EXPECT_FALSE (at ("a/moved").exists());
        EXPECT_TRUE (FileOps::renameNoReplace (top.fd, "empty", top.fd, "renamed"));
        EXPECT_TRUE (at ("renamed").isDirectory());

        // What is not there is said as such.
        EXPECT_EQ (FileOps::renameNoReplace (a.fd, "missing", a.fd, "free").errorCode, ENOENT);
    }
}

TEST (DiskPrimitivesTest, foldersMadeByManyThreadsAtOnceAllSucceed)
{
    hubtest::ScopedFolderRoot root;
    // Three hundred rounds of six threads, each round on a fresh chain, so that overlapping
    // creations actually occur.
    constexpr int rounds = 300, threads = 6;
    int failures = 0;
    juce::String firstFailure;
    for (int round = 0; round < rounds; ++round)
    {
        // Every thread makes the same missing chain, released together.
        const auto deepest = root.getRoot().getChildFile ("round-" + juce::String (round) + "/a/b/c/d");
        std::atomic<int> ready { 0 };
        std::atomic<bool> go { false };
        std::vector<platform::FileResult> results ((size_t) threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                // Each worker checks in and spins until go is set, so all six calls to
                // createFolder start together.
                ++ready;
                while (! go.load())
                    std::this_thread::yield();
                // t % 2 splits the threads between leaves "0" and "1", so three threads make each
                // leaf while all six race on a, b, c and d.
                results[(size_t) t] = FileOps::createFolder (deepest.getChildFile (juce::String (t % 2)));
            });
        while (ready.load() < threads)
            std::this_thread::yield();
        go = true;
        for (auto& w : workers)
            w.join();
        // Every failure is counted, and the first error text is kept for the message.
        for (const auto& r : results)
            if (! r)
            {
                ++failures;
                if (firstFailure.isEmpty())
                    firstFailure = r.error;
            }
    }
    EXPECT_EQ (failures, 0) << firstFailure;

    // Something else in the way is still a failure.
    const auto file = root.getRoot().getChildFile ("a-file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // A file in the way gives ENOTDIR, whether it stands at the folder's name or at a parent's.
    EXPECT_EQ (FileOps::createFolder (file).errorCode, ENOTDIR);
    EXPECT_EQ (FileOps::createFolder (file.getChildFile ("below")).errorCode, ENOTDIR);
}

TEST (DiskPrimitivesTest, theMountTableIsReadAsBytesWithItsEscapesDecoded)
{
    // A FUSE drive whose name holds a lone byte 0xA0 (Latin-1 no-break space),
    // one with a space and a backslash (escaped by the kernel), and a line
    // cut short.
    const std::string table =
        "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:40 / /mnt/My\xa0" "Disk rw,nosuid shared:20 - fuseblk /dev/sdb1 rw\n"
        "41 22 0:41 / /mnt/Sound\\040Drive\\134x rw shared:21 - tmpfs tmpfs rw\n"
        "42 22 0:42 / /mnt/My rw shared:22 - tmpfs tmpfs rw\n"
        "43 22 0:43 /\n"
        "40 22 0:40 / /mnt/My\xa0" "Disk rw,nosuid shared:20 - fuseblk /dev/sdb1 rw";

    const auto points = platform::MountTable::mountPointsOf (table);
    // The escapes \040 and \134 decode to a space and a backslash, and the lone byte is kept as a
    // raw byte.
    EXPECT_EQ (points, (std::vector<std::string> { "/", "/mnt/My\xa0" "Disk", "/mnt/Sound Drive\\x", "/mnt/My" }));

    const auto within = platform::MountTable::mountPointsWithin (table, juce::File ("/mnt"));
    ASSERT_EQ (within.size(), 3);
    // Within /mnt, "/" is excluded. In the juce::String form the lone byte appears as the
    // three-byte sequence spelled out here.
    EXPECT_EQ (within[0], juce::String (juce::CharPointer_UTF8 ("/mnt/My\xef\xbf\xbd" "Disk")));
    EXPECT_EQ (within[1], "/mnt/Sound Drive\\x");
    EXPECT_EQ (within[2], "/mnt/My");
    // Compared as bytes, by whole names: /mnt/My holds only itself.
    EXPECT_EQ (platform::MountTable::mountPointsWithin (table, juce::File ("/mnt/My")), juce::StringArray ("/mnt/My"));
    EXPECT_TRUE (platform::MountTable::mountPointsWithin (table, juce::File ("/srv")).isEmpty());
}

TEST (DiskPrimitivesTest, aRealMountWhoseNameIsNoUtf8IsReadFromTheSystemsTable)
{
    hubtest::ScopedFolderRoot root;
    const auto base = root.getRoot().getChildFile ("Drives");
    ASSERT_TRUE (FileOps::createFolder (base));
    // The name is built as raw bytes and made with mkdir, so the lone byte reaches the file system
    // unconverted.
    const std::string odd = std::string (base.getFullPathName().toRawUTF8()) + "/My\xa0" "Disk";
    ASSERT_EQ (::mkdir (odd.c_str(), 0755), 0);
    if (::mount ("tmpfs", odd.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";

    // The table is read while mounted, then unmounted before any check, so a failing expectation
    // cannot leave the mount behind.
    const auto within = platform::MountTable::mountPointsWithin (base);
    ::umount2 (odd.c_str(), MNT_DETACH);
    EXPECT_EQ (within, juce::StringArray (base.getFullPathName() + juce::String (juce::CharPointer_UTF8 ("/My\xef\xbf\xbd" "Disk"))));
    // base contains a mount point but is not one itself.
    EXPECT_FALSE (platform::MountTable::isMountPoint (base));
}

TEST (DiskPrimitivesTest, aChosenRootThatIsALinkIsFollowedAtItsOwnNameOnly)
{
    hubtest::ScopedFolderRoot root;
    const auto real = root.getRoot().getChildFile ("Other Disk/Library");
    ASSERT_TRUE (FileOps::createFolder (real.getChildFile ("Inside")));
    ASSERT_TRUE (FileOps::createFolder (root.getRoot().getChildFile ("Elsewhere")));
    ASSERT_TRUE (root.getRoot().getChildFile ("Elsewhere").createSymbolicLink (real.getChildFile ("Linked"), true));
    const auto chosen = root.getRoot().getChildFile ("Library");
    // chosen is a link to real, and real/Linked is a link to Elsewhere.
    ASSERT_TRUE (real.createSymbolicLink (chosen, true));

    platform::FolderCursor refused;
    // openRoot refuses a root that is a link; openChosenRoot follows it, but only at the chosen
    // name itself.
    EXPECT_FALSE (refused.openRoot (chosen));
    EXPECT_EQ (refused.getProblem(), platform::FolderCursor::Problem::link);

    platform::FolderCursor cursor;
    ASSERT_TRUE (cursor.openChosenRoot (chosen));
    EXPECT_GE (cursor.open ("Inside"), 0);
    // A link met below the chosen root is refused with Problem::link.
    EXPECT_LT (cursor.open ("Linked"), 0);
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::link);

    // A link that leads nowhere (a drive not there) or to a file.
    ASSERT_TRUE (root.getRoot().getChildFile ("Unplugged").createSymbolicLink (root.getRoot().getChildFile ("Gone"), true));
    // Gone links to Unplugged, which does not exist, so the result is absent. ToFile links to a
    // file, so the result is notFolder.
    EXPECT_FALSE (cursor.openChosenRoot (root.getRoot().getChildFile ("Gone")));
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::absent);
    ASSERT_TRUE (root.getRoot().getChildFile ("a-file").replaceWithText ("x"));
    ASSERT_TRUE (root.getRoot().getChildFile ("a-file").createSymbolicLink (root.getRoot().getChildFile ("ToFile"), true));
    EXPECT_FALSE (cursor.openChosenRoot (root.getRoot().getChildFile ("ToFile")));
    EXPECT_EQ (cursor.getProblem(), platform::FolderCursor::Problem::notFolder);
}
