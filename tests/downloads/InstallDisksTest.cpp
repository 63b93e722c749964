// Installs, updates and uninstalls of a bundle and a sound library, a library
// moved onto the disk and updated there, on each kind of disk users keep
// them on: ext4, tmpfs and exFAT through FUSE (which refuses renames that
// must not replace, and hard links). And install folders that are links the
// user made after moving the folder to another disk.

#include "InstallStateSupport.h"
#include "LibraryMoveSupport.h"

#include "downloads/DownloadManager.h"
#include "support/LoopDisk.h"
#include "support/TestEnvironment.h"

#include <memory>

namespace
{
// The three file systems the round trip runs on; the test below visits them in the order ext4,
// tmpfs, exFAT, not in the order declared here.
enum class DiskKind { ext4, exfat, tmpfs };

/** A real disk of the kind mounted on the folder, gone with the object. */
struct Disk
{
    // Mounts a disk of the given kind below folder, or leaves a reason in whyNot and returns
    // without throwing, so the caller can skip that kind and go on to the next.
    Disk (DiskKind kind, const juce::File& folder)
    {
        if (kind == DiskKind::tmpfs)
        {
            tmpfs = std::make_unique<installstate::TmpfsMount> (folder.getChildFile ("disk"), "160m");
            mountPoint = folder.getChildFile ("disk");
            // Mounting a tmpfs needs root, so an unprivileged run ends here with a reason and not
            // a failure.
            if (! tmpfs->isMounted())
                whyNot = "cannot mount a tmpfs (needs root)";
            return;
        }
        const auto loopKind = kind == DiskKind::ext4 ? hubtest::LoopDisk::Kind::ext4 : hubtest::LoopDisk::Kind::exfat;
        // Asked before any LoopDisk is built, so a missing tool or permission gives a readable
        // reason and leaves no half-made disk behind.
        whyNot = hubtest::LoopDisk::whyUnavailable (loopKind);
        if (whyNot.isNotEmpty())
            return;
        loop = std::make_unique<hubtest::LoopDisk> (folder, loopKind, 160);
        // mountPoint is set even when mounting then fails, so callers must check whyNot before
        // using it.
        mountPoint = loop->getMountPoint();
        if (! loop->isMounted())
            whyNot = loop->getErrors();
    }

    // At most one of loop and tmpfs is set: the tmpfs branch returns before loop is touched, and
    // neither is set when whyUnavailable gives a reason.
    std::unique_ptr<hubtest::LoopDisk> loop;
    std::unique_ptr<installstate::TmpfsMount> tmpfs;
    juce::File mountPoint;
    // Empty only when the disk is mounted; otherwise this text is printed in the skip line.
    juce::String whyNot;
};

const char* nameOf (DiskKind kind)
{
    // The same label serves the SCOPED_TRACE of each pass and the skip message.
    return kind == DiskKind::ext4 ? "ext4" : kind == DiskKind::exfat ? "exFAT through FUSE" : "tmpfs";
}

// A missing file reads as an empty string, so a startsWith check on it fails instead of throwing.
juce::String textOf (const juce::File& file) { return file.loadFileAsString(); }

/** The Hub's hidden names left anywhere below the folder. */
juce::StringArray hiddenLeftovers (const juce::File& folder)
{
    // Only the last path component is tested, so a hidden name at any depth counts; a path without
    // a slash is tested whole.
    juce::StringArray found;
    std::vector<platform::FileOps::TreeEntry> entries;
    platform::FileOps::listTree (folder, entries);
    for (const auto& e : entries)
        if (e.relativePath.fromLastOccurrenceOf ("/", false, false).startsWith (".quorvelle"))
            found.add (e.relativePath);
    return found;
}

// Each older archive is built from its newer fixture under root/archives with one extra Retired
// path, which the tests expect present after the first install and gone after the update.
struct Archives
{
    explicit Archives (const juce::File& root)
        : newBundle (installtest::fixtureArchive ("instrument-bundle")),
          oldBundle (installstate::makeOlderVersion (newBundle, root.getChildFile ("archives/bundle-1.zip"),
                                                     "VST3/Tallowmere.vst3/Contents/Resources/Retired.txt")),
          newLibrary (installtest::fixtureArchive ("soundlibrary-full")),
          oldLibrary (installstate::makeOlderVersion (newLibrary, root.getChildFile ("archives/library-1.zip"),
                                                      "Tallowmere Sound Library/SamplerInstruments/Retired.spc"))
    {
    }

    // The members are initialized in declaration order, and each older archive is made from the
    // newer one, so each newer member must stay declared before its older one.
    juce::File newBundle, oldBundle, newLibrary, oldLibrary;
};

/** Install, update and uninstall of the bundle in the manager's VST3 folder. */
void bundleRoundTrip (DownloadManager& manager, const Archives& archives, const juce::File& vst3)
{
    const auto bundle = vst3.getChildFile ("Tallowmere.vst3");
    const auto binary = bundle.getChildFile ("Contents/x86_64-win/Tallowmere.vst3");

    // The older binary starts with "older ", the marker that tells the two versions apart in the
    // checks that follow.
    const auto first = installtest::installArchive (manager, "001", "1.0.0", archives.oldBundle);
    ASSERT_TRUE (first.installed) << first.error;
    EXPECT_TRUE (textOf (binary).startsWith ("older ")) << binary.getFullPathName();
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/Retired.txt").existsAsFile());

    const auto update = installtest::installArchive (manager, "001", "2.0.0", archives.newBundle);
    ASSERT_TRUE (update.installed) << update.error;
    EXPECT_FALSE (textOf (binary).startsWith ("older "));
    // A size check on top of the prefix check, so an empty or cut-short binary cannot pass as the
    // newer one.
    EXPECT_GT (binary.getSize(), 40000);
    // existsWithoutFollowing is used here and below so that a dangling link left at the path still
    // counts as present.
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (bundle.getChildFile ("Contents/Resources/Retired.txt")));
    EXPECT_EQ (InstalledRecord::load().getProperty ("001", {}).getProperty ("version", {}).toString(), "2.0.0");
    // Empty means every path the record lists for the product is really on disk.
    EXPECT_TRUE (installstate::missingRecordedPaths ("001").isEmpty()) << installstate::missingRecordedPaths ("001").joinIntoString (", ");

    // Receives the manager's message, which is printed only if uninstalling fails.
    juce::String said;
    EXPECT_TRUE (manager.uninstallProduct ("001", said)) << said;
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (bundle));
    EXPECT_TRUE (InstalledRecord::load().getProperty ("001", {}).isVoid());
    // No hidden temporary names may remain anywhere below the folder once the bundle is gone.
    EXPECT_TRUE (hiddenLeftovers (vst3).isEmpty()) << hiddenLeftovers (vst3).joinIntoString (", ");
}

/** Install, update and uninstall of the library in the manager's library folder. */
void libraryUpdateAndUninstall (DownloadManager& manager, const Archives& archives, const juce::File& library)
{
    // The caller must already have installed 006 at 1.0.0 in this library, so this call is an
    // update and not a first install.
    const auto instruments = library.getChildFile ("SamplerInstruments");
    const auto update = installtest::installArchive (manager, "006", "2.0.0", archives.newLibrary);
    ASSERT_TRUE (update.installed) << update.error;
    EXPECT_FALSE (textOf (instruments.getChildFile ("Strings.spc")).startsWith ("older "));
    // An exact size of 40 KiB, so a partly written file fails even when its prefix looks right.
    EXPECT_EQ (instruments.getChildFile ("Strings.spc").getSize(), 40 * 1024);
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (instruments.getChildFile ("Retired.spc")));
    EXPECT_TRUE (installstate::missingRecordedPaths ("006").isEmpty()) << installstate::missingRecordedPaths ("006").joinIntoString (", ");

    juce::String said;
    EXPECT_TRUE (manager.uninstallProduct ("006", said)) << said;
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (instruments.getChildFile ("Strings.spc")));
    // A folder is checked as well as a file, so uninstalling must remove folders and not only the
    // files in them.
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (instruments.getChildFile ("Percussion")));
    EXPECT_TRUE (InstalledRecord::load().getProperty ("006", {}).isVoid());
    EXPECT_TRUE (hiddenLeftovers (library).isEmpty()) << hiddenLeftovers (library).joinIntoString (", ");
}
} // namespace

TEST (InstallDisksTest, bundleAndLibraryInstallUpdateUninstallAndALibraryMovedThereOnEachKindOfDisk)
{
    for (const auto kind : { DiskKind::ext4, DiskKind::tmpfs, DiskKind::exfat })
    {
        SCOPED_TRACE (nameOf (kind));
        // Declared inside the loop, so each kind gets a fresh root and fault reset; disk is
        // declared after root and is therefore destroyed before it.
        hubtest::ScopedFolderRoot root;
        installtest::ScopedFaultReset faults;
        Disk disk (kind, root.getRoot().getChildFile ("Drive"));
        if (disk.whyNot.isNotEmpty())
        {
            std::cout << "[ skipped  ] " << nameOf (kind) << ": " << disk.whyNot << std::endl;
            // continue rather than GTEST_SKIP, which would end the whole test and leave the
            // remaining kinds untested.
            continue;
        }
        // The archives sit under root and not on the disk, so only the install targets are on the
        // file system under test.
        const Archives archives (root.getRoot());
        const auto drive = disk.mountPoint;

        DownloadManager manager (DownloadManager::TokenSource {});
        // Both folders are created first, because the setters are asserted to succeed only on
        // folders that exist.
        ASSERT_TRUE (platform::FileOps::createFolder (drive.getChildFile ("VST3")));
        ASSERT_TRUE (platform::FileOps::createFolder (drive.getChildFile ("Programs")));
        ASSERT_TRUE (manager.setVst3Folder (drive.getChildFile ("VST3")));
        ASSERT_TRUE (manager.setApplicationsFolder (drive.getChildFile ("Programs")));
        bundleRoundTrip (manager, archives, drive.getChildFile ("VST3"));

        // A library installed where it was, moved onto the disk, updated there.
        const auto first = installtest::installArchive (manager, "006", "1.0.0", archives.oldLibrary);
        // The library goes to the manager's current library folder, which is not yet on the disk.
        ASSERT_TRUE (first.installed) << first.error;
        const auto moved = drive.getChildFile ("Library");
        librarymovetest::MoveReports reports;
        // An empty string means the move started; progress and completion then arrive through the
        // callbacks in reports.
        ASSERT_EQ (manager.startLibraryMove (moved, reports.progressCallback(), reports.completionCallback()), "");
        ASSERT_TRUE (reports.waitForCompletion());
        // Exactly one completion, and its empty message means the move succeeded.
        EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
        ASSERT_EQ (manager.getLibraryFolder(), moved);
        // The moved library still holds the older version, so the following update really replaces
        // files on the disk.
        EXPECT_TRUE (textOf (moved.getChildFile ("SamplerInstruments/Strings.spc")).startsWith ("older "));
        libraryUpdateAndUninstall (manager, archives, moved);
    }
}

TEST (InstallDisksTest, installFoldersThatAreLinksTheUserMadeAreFollowedAtTheirOwnNameOnly)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    const Archives archives (root.getRoot());

    // Both folders moved to another disk, a link left in their place.
    installtest::OtherFileSystemFolder other;
    // A default File means no second file system was found; the links then point to a folder under
    // root, with no disk boundary in between.
    const auto elsewhere = other.getFolder() != juce::File() ? other.getFolder() : root.getRoot().getChildFile ("Elsewhere");
    const auto vst3Link = root.getRoot().getChildFile ("Links/VST3");
    const auto libraryLink = root.getRoot().getChildFile ("Links/Library");
    ASSERT_TRUE (platform::FileOps::createFolder (elsewhere.getChildFile ("VST3")));
    ASSERT_TRUE (platform::FileOps::createFolder (elsewhere.getChildFile ("Library")));
    ASSERT_TRUE (platform::FileOps::createFolder (vst3Link.getParentDirectory()));
    // JUCE creates the link at the argument's path, pointing at the File it is called on; true
    // replaces anything already there.
    ASSERT_TRUE (elsewhere.getChildFile ("VST3").createSymbolicLink (vst3Link, true));
    ASSERT_TRUE (elsewhere.getChildFile ("Library").createSymbolicLink (libraryLink, true));

    DownloadManager manager (DownloadManager::TokenSource {});
    ASSERT_TRUE (platform::FileOps::createFolder (root.getRoot().getChildFile ("Programs")));
    // The manager is given the link paths themselves, not the folders they lead to.
    ASSERT_TRUE (manager.setVst3Folder (vst3Link));
    ASSERT_TRUE (manager.setApplicationsFolder (root.getRoot().getChildFile ("Programs")));
    ASSERT_TRUE (manager.setLibraryFolder (libraryLink));

    bundleRoundTrip (manager, archives, vst3Link);
    EXPECT_TRUE (vst3Link.isSymbolicLink()) << "the user's link stays";
    // After the round trip the linked folder must be empty: the bundle went in and came out
    // through the link.
    EXPECT_TRUE (platform::FileOps::listChildren (elsewhere.getChildFile ("VST3")).isEmpty());

    const auto first = installtest::installArchive (manager, "006", "1.0.0", archives.oldLibrary);
    ASSERT_TRUE (first.installed) << first.error;
    // The library landed in the link's target folder, so the link was followed at its own name.
    EXPECT_TRUE (elsewhere.getChildFile ("Library/SamplerInstruments/Strings.spc").existsAsFile());
    libraryUpdateAndUninstall (manager, archives, libraryLink);
    EXPECT_TRUE (libraryLink.isSymbolicLink());

    // A link below the folder is still never followed: the user's link where
    // the bundle goes is moved aside as a link, what it leads to untouched.
    const auto theirs = root.getRoot().getChildFile ("Theirs.vst3");
    installtest::writeFile (theirs.getChildFile ("Contents/mine.txt"), "the user's");
    // The user's own link sits exactly where the bundle goes, pointing at a folder outside every
    // install folder.
    ASSERT_TRUE (theirs.createSymbolicLink (vst3Link.getChildFile ("Tallowmere.vst3"), true));
    const auto again = installtest::installArchive (manager, "001", "1.0.0", archives.oldBundle);
    EXPECT_TRUE (again.installed) << again.error;
    // The target keeps exactly its one folder and one file, with the user's text unchanged.
    EXPECT_EQ (platform::FileOps::listChildren (theirs), juce::Array<juce::File> { theirs.getChildFile ("Contents") });
    EXPECT_EQ (platform::FileOps::listChildren (theirs.getChildFile ("Contents")),
               juce::Array<juce::File> { theirs.getChildFile ("Contents/mine.txt") });
    EXPECT_EQ (textOf (theirs.getChildFile ("Contents/mine.txt")), "the user's");
    // vst3Link leads to elsewhere/VST3, so its children are listed there; exactly one may be a
    // link to theirs, under whatever name it now has.
    int links = 0;
    for (const auto& child : platform::FileOps::listChildren (elsewhere.getChildFile ("VST3")))
        links += child.isSymbolicLink() && child.getLinkedTarget() == theirs ? 1 : 0;
    EXPECT_EQ (links, 1) << "the user's link is kept";
}
