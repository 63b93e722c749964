// Drives that come and go, on a real disk image that is unmounted and mounted
// again (under another loop device, as after a reboot): an update killed at
// chosen steps and started without its drive, then with it back; an
// uninstall killed and settled the same way; uninstalls and installs while
// the drive is unplugged, or while the install folder's link leads nowhere,
// and the user's "remove it from the list"; a chosen folder that is simply
// not there; a library move killed around its journal.

#include "InstallTestSupport.h"
#include "LibraryMoveSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "downloads/InstallPipeline.h"
#include "downloads/JournalLock.h"
#include "downloads/LibraryMoveJournal.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "platform/KnownFolders.h"
#include "services/HubLog.h"
#include "support/KillAtStep.h"
#include "support/LoopDisk.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
using installtest::ZipEntry;

// An unset variable gives an empty string, and the child test uses an empty HUBTEST_ACTION to tell
// that it was started directly rather than by a parent.
juce::String childValue (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// Messages name folders with the home folder abbreviated, so every expected message in this file
// builds its paths through this same function.
juce::String shown (const juce::File& file) { return platform::HomePath::abbreviateHome (file.getFullPathName()); }

/** Every entry below the folder, relative ("/" for a folder, else its text). */
std::map<juce::String, juce::String> treeOf (const juce::File& folder)
{
    // Maps each relative path below the folder to the file's text, or to "/" for a folder. An
    // empty or freshly formatted drive therefore gives an empty map.
    std::map<juce::String, juce::String> found;
    std::vector<platform::FileOps::TreeEntry> entries;
    // The whole tree is listed at once; the loop below only filters and reads it.
    platform::FileOps::listTree (folder, entries);
    for (const auto& e : entries)
        if (! e.relativePath.startsWith ("lost+found"))   // what an ext4 disk holds from the start
            found[e.relativePath] = e.kind == platform::FileOps::TreeEntry::Kind::file
                                    ? folder.getChildFile (e.relativePath).loadFileAsString()
                                    : juce::String ("/");
    return found;
}

// The map keeps its keys sorted, so the text is stable between runs. An empty tree gives "", which
// is what the checks for "nothing written" compare against.
juce::String describe (const std::map<juce::String, juce::String>& tree)
{
    juce::StringArray lines;
    for (const auto& [path, text] : tree)
        lines.add (path + " = " + text);
    return lines.joinIntoString ("; ");
}

// Matches on the last path component at any depth. It catches the hidden names an interrupted
// placement leaves next to the visible files.
juce::StringArray hiddenNamesBelow (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& [path, text] : treeOf (folder))
        if (path.fromLastOccurrenceOf ("/", false, false).startsWith (".quorvelle"))
            found.add (path);
    return found;
}

// An absent product entry or an absent version property falls through the empty defaults to an
// empty string.
juce::String recordedVersion (const juce::String& id)
{
    return InstalledRecord::load().getProperty (id, {}).getProperty ("version", {}).toString();
}

// Two files whose text carries the version. Reading "program 1" or "program 2" later shows which
// version is in place after recovery.
std::vector<ZipEntry> bundle (const juce::String& version)
{
    return { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "program " + version },
             { "Thing.vst3/Contents/Resources/Presets/Default.qpreset", "preset " + version } };
}

/** A disk to unplug: ext4 through the kernel or exFAT through FUSE. */
struct Drive
{
    // When the disk kind cannot be used here, disk stays null and whyNot holds the reason. Every
    // caller must check whyNot before touching disk or mountPoint().
    Drive (const juce::File& folder, hubtest::LoopDisk::Kind kind, int megabytes = 64)
    {
        whyNot = hubtest::LoopDisk::whyUnavailable (kind);
        if (whyNot.isNotEmpty())
            return;
        disk = std::make_unique<hubtest::LoopDisk> (folder, kind, megabytes);
        // A disk that was created but did not mount also counts as unavailable, and its errors
        // become the reason.
        if (! disk->isMounted())
            whyNot = disk->getErrors();
    }

    // Dereferences disk, so it is valid only when whyNot is empty.
    juce::File mountPoint() const { return disk->getMountPoint(); }

    std::unique_ptr<hubtest::LoopDisk> disk;
    // Empty when the drive is usable, otherwise the text shown for the skip.
    juce::String whyNot;
};

/** Runs the child below in a process of its own and waits for it to kill
    itself at the occurrence of the step; false (with a failure) otherwise. */
bool runUntilKilled (const juce::String& action, const juce::String& productId, const juce::String& argument,
                     const juce::String& step, int occurrence)
{
    // The child receives the parent's root, so its journals, records and installed files land
    // where the parent checks them afterwards.
    juce::StringPairArray values;
    values.set ("HUBTEST_ROOT", platform::KnownFolders::getOverrideRoot().getFullPathName());
    values.set ("HUBTEST_ACTION", action);
    values.set ("HUBTEST_PRODUCT", productId);
    values.set ("HUBTEST_ARGUMENT", argument);
    // Names the step and which occurrence of it the child must die at.
    hubtest::addKillAtStep (values, step, occurrence);
    // Runs this same test binary, limited to the disabled child test below, which only acts when
    // these variables are set.
    hubtest::SpawnedProcess child (hubtest::selfTestArguments ("MissingDriveChild.DISABLED_RunUntilKilled"), values);
    // Waits at most the shared child timeout. The result is optional, and it is left empty when no
    // exit code is available.
    const auto exitCode = child.waitForExit (hubtest::childTimeoutMs);
    // A process ended by a signal is reported as 128 plus the signal number. For SIGKILL (9) that
    // is 137, and any other exit means the step was never reached.
    if (exitCode == 128 + SIGKILL)
        return true;
    // An absent exit code is printed as -1.
    ADD_FAILURE() << action << " of " << productId << " was not killed at \"" << step << "\" #" << occurrence << " (exit "
                  << exitCode.value_or (-1) << ")";
    return false;
}

/** A start of the Hub (its recovery run to the end), and what it told. */
juce::String startAndTell()
{
    // Each call is one start of the manager. Waiting for the recovery makes the notices complete,
    // and the manager is destroyed on return, so the next call is a separate start.
    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();
    return manager.takeStartupNotices().joinIntoString ("\n");
}
} // namespace

// Child role: installs (argument: the archive, as 2.0.0) or uninstalls, and
// dies at the step its environment names.
TEST (MissingDriveChild, DISABLED_RunUntilKilled)
{
    // Started without a parent, the variable is unset and the test does nothing.
    if (childValue ("HUBTEST_ACTION").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    // Killed, this process never removes its own root: it works in the parent's.
    hubtest::TestEnvironment::getRoot().deleteRecursively();
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    // Built only after the root override is set, so it reads and writes in the parent's folders.
    DownloadManager manager (DownloadManager::TokenSource {});
    // Any step the start's recovery passes through must not count toward the occurrence to die at,
    // so arming happens after it.
    manager.waitForStartupRecovery();   // its steps are not the ones to die at
    // Fails the child if the environment does not name a step to die at.
    ASSERT_TRUE (hubtest::armKillAtStepFromEnvironment());
    juce::String said;
    // Three roles chosen by the action. An install uses the argument as the archive and always
    // reports version 2.0.0. A move uses it as the new library folder. Any other action uninstalls
    // the product.
    if (childValue ("HUBTEST_ACTION") == "install")
        said = installtest::installArchive (manager, childValue ("HUBTEST_PRODUCT"), "2.0.0", juce::File (childValue ("HUBTEST_ARGUMENT"))).error;
    else if (childValue ("HUBTEST_ACTION") == "move")
        said = manager.startLibraryMove (juce::File (childValue ("HUBTEST_ARGUMENT")), {}, {});
    else
        manager.uninstallProduct (childValue ("HUBTEST_PRODUCT"), said);
    // A move ends on the message thread.
    for (int i = 0; i < 200 && manager.libraryMoveInProgress; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Reached only if the kill never came. The parent then sees an ordinary exit and fails too,
    // and this output carries what the action said and the recent log.
    ADD_FAILURE() << "not killed: " << said << "\n" << HubLog::getInstance().getRecentText();
}

//==============================================================================
TEST (MissingDriveTest, anUpdateKilledAtAStepWaitsThroughAStartWithoutItsDriveAndIsSettledWhenItIsBack)
{
    // The step and occurrence say where the child dies. "finished" says whether recovery is
    // expected to complete the update (version 2) or put version 1 back.
    struct Case { const char* what; const char* step; int occurrence; bool finished; };
    // The second "journal saved" is the mark. Killed there, the update must be carried through,
    // while kills at the earlier steps roll back.
    const Case cases[] = {
        { "killed once the old files were set aside", "set aside", 1, false },
        { "killed once one file was placed", "placed", 1, false },
        { "killed at the mark", "journal saved", 2, true },
    };
    // Every case runs once on each disk kind.
    for (const auto kind : { hubtest::LoopDisk::Kind::ext4, hubtest::LoopDisk::Kind::exfat })
        for (const auto& c : cases)
        {
            // Names the disk kind and the case in any failure.
            SCOPED_TRACE (juce::String (hubtest::LoopDisk::nameOf (kind)) + ", " + c.what);
            // A fresh root for each case, so no journal or record carries over between cases.
            hubtest::ScopedFolderRoot root;
            Drive drive (root.getRoot().getChildFile ("Drive"), kind);
            if (drive.whyNot.isNotEmpty())
            {
                std::cout << "[ skipped  ] " << hubtest::LoopDisk::nameOf (kind) << ": " << drive.whyNot << std::endl;
                // Leaves only the inner loop, so an unavailable ext4 still lets the exFAT cases
                // run, and the other way round.
                break;
            }
            const auto vst3 = drive.mountPoint().getChildFile ("VST3");
            // The archives come back in the order given: zips[0] is version 1 and zips[1] is
            // version 2.
            const auto zips = installtest::makeZips (root.getRoot(), { { "v1.zip", bundle ("1") }, { "v2.zip", bundle ("2") } });
            {
                // Installs version 1 with its own manager, which is closed at the brace before the
                // child is started.
                DownloadManager manager (DownloadManager::TokenSource {});
                ASSERT_TRUE (platform::FileOps::createFolder (vst3));
                ASSERT_TRUE (manager.setVst3Folder (vst3));
                const auto first = installtest::installArchive (manager, "001", "1.0.0", zips[0]);
                ASSERT_TRUE (first.installed) << first.error;
            }
            const auto preset = vst3.getChildFile ("Thing.vst3/Contents/Resources/Presets/Default.qpreset");
            const auto program = vst3.getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so");
            // A user edit to the preset. A finished update keeps it under a new name; a
            // rolled-back one leaves it in place.
            ASSERT_TRUE (preset.replaceWithText ("the user's tweaked preset"));
            // The child tries the update to version 2 and dies at the chosen step, leaving its
            // journal behind.
            ASSERT_TRUE (runUntilKilled ("install", "001", zips[1].getFullPathName(), c.step, c.occurrence));
            ASSERT_TRUE (InstallJournal::getFile ("001").existsAsFile());
            // Kept to prove that a start without the drive leaves the journal exactly as the kill
            // left it.
            const auto journalText = InstallJournal::getFile ("001").loadFileAsString();

            // A start without the drive: nothing is settled, the journal is
            // kept, the window says which drive to connect, and nothing is
            // written below the empty mount point.
            ASSERT_TRUE (drive.disk->unplug()) << drive.disk->getErrors();
            {
                // A start while the drive is unplugged. The mount point is then an empty folder on
                // the system disk.
                DownloadManager manager (DownloadManager::TokenSource {});
                manager.waitForStartupRecovery();
                const auto notices = manager.takeStartupNotices().joinIntoString ("\n");
                // The notice names the missing drive by its abbreviated mount point.
                EXPECT_TRUE (notices.contains ("the drive at " + shown (drive.mountPoint()) + ", which is not connected")) << notices;
                EXPECT_EQ (InstallJournal::getFile ("001").loadFileAsString(), journalText);
                // The record still says 1.0.0, because nothing was settled.
                EXPECT_EQ (recordedVersion ("001"), "1.0.0");

                // Meanwhile the product can be neither installed nor uninstalled there.
                const auto again = installtest::installArchive (manager, "001", "2.0.0", zips[1]);
                EXPECT_FALSE (again.installed);
                EXPECT_TRUE (again.error.contains ("not connected")) << again.error;
                juce::String whyNot;
                EXPECT_FALSE (manager.uninstallProduct ("001", whyNot));
                EXPECT_TRUE (whyNot.contains ("not connected")) << whyNot;
                // The product is reported as waiting for this drive.
                EXPECT_EQ (manager.findMissingDrive ("001"), shown (drive.mountPoint()));
            }
            // Checked after the manager is destroyed, so nothing written during its shutdown goes
            // unnoticed either.
            EXPECT_EQ (describe (treeOf (drive.mountPoint())), "");
            EXPECT_EQ (InstallJournal::getFile ("001").loadFileAsString(), journalText);

            // The drive is back (on another device): the next start settles it.
            ASSERT_TRUE (drive.disk->plugIn()) << drive.disk->getErrors();
            // This start must settle the journal now that the files are reachable.
            const auto notices = startAndTell();
            EXPECT_FALSE (InstallJournal::getFile ("001").exists()) << notices;
            // Neither a set-aside copy nor a half-placed copy may remain at any depth.
            EXPECT_EQ (hiddenNamesBelow (vst3), juce::StringArray()) << describe (treeOf (vst3));
            // Finished means the recovery rolled forward to version 2.
            if (c.finished)
            {
                // Rolled forward: the record, the program and the preset are all version 2.
                EXPECT_EQ (recordedVersion ("001"), "2.0.0");
                EXPECT_EQ (program.loadFileAsString(), "program 2");
                EXPECT_EQ (preset.loadFileAsString(), "preset 2");
                // The user's changed preset survives next to the new one under this name.
                EXPECT_EQ (preset.getSiblingFile ("Default (changed, kept by Quorvelle Hub).qpreset").loadFileAsString(),
                           "the user's tweaked preset")
                    << describe (treeOf (vst3));
            }
            else
            {
                // Rolled back: version 1 is recorded and in place, and the user's edit is
                // untouched.
                EXPECT_EQ (recordedVersion ("001"), "1.0.0");
                EXPECT_EQ (program.loadFileAsString(), "program 1");
                EXPECT_EQ (preset.loadFileAsString(), "the user's tweaked preset") << describe (treeOf (vst3));
            }
        }
}

// Killed just after the uninstall removed its first listed file. The record and manifest must wait
// out a start without the drive, and go once it is back.
TEST (MissingDriveTest, anUninstallKilledWaitsThroughAStartWithoutItsDriveAndFinishesWhenItIsBack)
{
    // Only ext4 is tried here, and the test is skipped when that is unavailable.
    hubtest::ScopedFolderRoot root;
    Drive drive (root.getRoot().getChildFile ("Drive"), hubtest::LoopDisk::Kind::ext4);
    if (drive.whyNot.isNotEmpty())
        GTEST_SKIP() << drive.whyNot;
    const auto vst3 = drive.mountPoint().getChildFile ("VST3");
    const auto zip = installtest::makeZip (root.getRoot(), "v1.zip", bundle ("1"));
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        ASSERT_TRUE (platform::FileOps::createFolder (vst3));
        ASSERT_TRUE (manager.setVst3Folder (vst3));
        ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", zip).installed);
    }
    // The first occurrence of "removed listed file" leaves the uninstall part done, with its
    // journal on disk.
    ASSERT_TRUE (runUntilKilled ("uninstall", "001", {}, "removed listed file", 1));
    ASSERT_TRUE (InstallJournal::getFile ("001").existsAsFile());

    ASSERT_TRUE (drive.disk->unplug()) << drive.disk->getErrors();
    // A start without the drive must only report the wait.
    const auto without = startAndTell();
    // The notice that the interrupted uninstall is waiting for its files.
    EXPECT_TRUE (without.contains ("An interrupted uninstall of 001 waits for its files")) << without;
    EXPECT_TRUE (InstallJournal::getFile ("001").existsAsFile());
    // The product stays listed while its files cannot be reached.
    EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
    EXPECT_TRUE (InstalledManifest::getFile ("001").existsAsFile());

    // Plugged in again on another device.
    ASSERT_TRUE (drive.disk->plugIn()) << drive.disk->getErrors();
    // This start finishes the uninstall.
    const auto with = startAndTell();
    // Journal, record and manifest all go together once the files are removed.
    EXPECT_FALSE (InstallJournal::getFile ("001").exists()) << with;
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
    EXPECT_FALSE (InstalledManifest::getFile ("001").exists());
    // Nothing of the product is left in the VST3 folder.
    EXPECT_EQ (describe (treeOf (vst3)), "") << with;
}

TEST (MissingDriveTest, withItsDriveUnpluggedAProductIsNeitherUninstalledNorInstalledThereAndCanBeRemovedFromTheList)
{
    // Here the mount point itself is the VST3 folder, and the library folder lives on the drive
    // too.
    hubtest::ScopedFolderRoot root;
    Drive drive (root.getRoot().getChildFile ("Drive"), hubtest::LoopDisk::Kind::ext4);
    if (drive.whyNot.isNotEmpty())
        GTEST_SKIP() << drive.whyNot;
    const auto zips = installtest::makeZips (root.getRoot(), { { "v1.zip", bundle ("1") }, { "v2.zip", bundle ("2") } });

    // The drive itself is the chosen VST3 folder: unplugged, an empty folder
    // of the system disk stands in its place.
    DownloadManager manager (DownloadManager::TokenSource {});
    // The VST3 folder is the drive's root.
    ASSERT_TRUE (manager.setVst3Folder (drive.mountPoint()));
    const auto libraryFolder = drive.mountPoint().getChildFile ("Library");
    ASSERT_TRUE (platform::FileOps::createFolder (libraryFolder));
    ASSERT_TRUE (manager.setLibraryFolder (libraryFolder));
    ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", zips[0]).installed);
    // Snapshot of the drive before unplugging. It must match exactly once the drive is back.
    const auto onTheDrive = treeOf (drive.mountPoint());
    ASSERT_TRUE (drive.disk->unplug()) << drive.disk->getErrors();

    // Reused below for the uninstall refusal and then for the forget message.
    juce::String whyNot;
    EXPECT_FALSE (manager.uninstallProduct ("001", whyNot));
    // The refusal names the drive and says that nothing was removed.
    EXPECT_EQ (whyNot, "Its files are on the drive at " + shown (drive.mountPoint())
                           + ", which is not connected. Connect the drive, then uninstall it again. Nothing was removed.");
    EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
    EXPECT_TRUE (InstalledManifest::getFile ("001").existsAsFile());
    // The product is reported as waiting for this drive.
    EXPECT_EQ (manager.findMissingDrive ("001"), shown (drive.mountPoint()));

    // An update of the listed product is refused with the VST3 folder's message.
    const auto update = installtest::installArchive (manager, "001", "2.0.0", zips[1]);
    EXPECT_FALSE (update.installed);
    // The message offers two ways out: reconnect the drive, or choose another folder.
    EXPECT_EQ (update.error, "Could not install into the VST3 folder you chose: the drive at " + shown (drive.mountPoint())
                                 + " is not connected. Connect the drive, or choose another VST3 folder in Settings, then try again.");
    // A library product is refused on the library location instead.
    const auto library = installtest::installArchive (manager, "006", "1.0.0", installtest::fixtureArchive ("soundlibrary-full"));
    EXPECT_FALSE (library.installed);
    // This message uses the full path rather than the abbreviated form.
    EXPECT_EQ (library.error, "Library location unavailable: " + libraryFolder.getFullPathName() + " (is the drive connected?)");
    // Neither refusal wrote anything onto the empty mount point.
    EXPECT_EQ (describe (treeOf (drive.mountPoint())), "") << "nothing written on the disk below the mount point";

    // The user's answer to "Remove it from the list?": forgotten, its files left.
    EXPECT_TRUE (manager.forgetProduct ("001", whyNot)) << whyNot;
    // Forgetting drops the product from the list while the message says its files stay on the
    // drive.
    EXPECT_TRUE (whyNot.contains ("Its files stay where they are, on the drive at " + shown (drive.mountPoint()))) << whyNot;
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
    EXPECT_FALSE (InstalledManifest::getFile ("001").exists());
    // Once forgotten, the product no longer waits for any drive.
    EXPECT_EQ (manager.findMissingDrive ("001"), "");

    ASSERT_TRUE (drive.disk->plugIn()) << drive.disk->getErrors();
    // Forgetting changed nothing on the drive.
    EXPECT_EQ (treeOf (drive.mountPoint()), onTheDrive);
}

// A symbolic link whose target has gone is treated as a missing drive, for uninstalls and installs
// alike. A chosen folder that is simply absent gives way to the default folder.
TEST (MissingDriveTest, anInstallFolderWhoseLinkLeadsNowhereIsAMissingDriveAndAChosenFolderThatIsNotThereGivesWayToTheDefault)
{
    hubtest::ScopedFolderRoot root;
    const auto zip = installtest::makeZip (root.getRoot(), "v1.zip", bundle ("1"));
    // Stands for a folder on an external drive.
    const auto target = root.getRoot().getChildFile ("External/VST3");
    // The chosen VST3 folder is this link, which leads to the target.
    const auto link = root.getRoot().getChildFile ("Links/VST3");
    ASSERT_TRUE (platform::FileOps::createFolder (target));
    ASSERT_TRUE (platform::FileOps::createFolder (link.getParentDirectory()));
    // Creates the link at the link path, pointing at the target, and replaces anything already
    // there.
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    DownloadManager manager (DownloadManager::TokenSource {});
    ASSERT_TRUE (manager.setVst3Folder (link));
    ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", zip).installed);
    // What the install placed, to compare once the target is back.
    const auto placed = treeOf (target);

    // The drive the link leads to is gone.
    const auto away = target.getParentDirectory().getSiblingFile ("External (unplugged)");
    ASSERT_TRUE (target.getParentDirectory().moveFileTo (away));
    juce::String whyNot;
    EXPECT_FALSE (manager.uninstallProduct ("001", whyNot));
    // The refusal names both the link and where it leads.
    EXPECT_TRUE (whyNot.startsWith ("Its files are in " + shown (link) + ", a link to " + shown (target)
                                    + ", which is not there (is its drive connected?)."))
        << whyNot;
    EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
    // An install of a different product through the dangling link is refused the same way.
    const auto installed = installtest::installArchive (manager, "002", "1.0.0", zip);
    EXPECT_FALSE (installed.installed);
    EXPECT_TRUE (installed.error.contains (shown (link) + " is a link to " + shown (target) + ", which is not there")) << installed.error;

    // Back: the uninstall goes through.
    ASSERT_TRUE (away.moveFileTo (target.getParentDirectory()));
    // The files came back untouched by the refused attempts.
    EXPECT_EQ (treeOf (target), placed);
    // With the target reachable, the same uninstall succeeds.
    EXPECT_TRUE (manager.uninstallProduct ("001", whyNot)) << whyNot;
    // Nothing of the product is left in the target folder.
    EXPECT_EQ (describe (treeOf (target)), "");

    // A chosen folder that is simply not there (its drive is not missing):
    // the default, and the install says so.
    const auto chosen = root.getRoot().getChildFile ("Plugins Here");
    ASSERT_TRUE (platform::FileOps::createFolder (chosen));
    ASSERT_TRUE (manager.setVst3Folder (chosen));
    // Deletes the empty folder while it is still the chosen one.
    ASSERT_TRUE (chosen.deleteFile());
    // The product was uninstalled above, so this is a fresh install, and it goes to the default.
    const auto fallback = installtest::installArchive (manager, "001", "1.0.0", zip);
    ASSERT_TRUE (fallback.installed) << fallback.error;
    // After the install, the folder read back is the one that was used, and the plug-in is there.
    EXPECT_TRUE (manager.getVst3Folder().getChildFile ("Thing.vst3").isDirectory());
    // The install's notice names both the chosen folder and the folder actually used.
    EXPECT_EQ (fallback.notices.joinIntoString ("\n"), "The VST3 folder you chose (" + shown (chosen) + ") was not there, so this install went to "
                                                           + shown (manager.getVst3Folder()) + ".");
}

TEST (MissingDriveTest, aLibraryMoveKilledAroundItsJournalLeavesNoFolderItMadeEvenAfterTheDriveComesBackElsewhere)
{
    // Each case kills the move at a different point around its journal. The journal is always on
    // disk when the child dies.
    struct Case { const char* what; const char* step; };
    const Case cases[] = {
        { "killed once its journal was written, before it made its folder", "library move: journal written" },
        { "killed once it made its folder", "library move: journal saved" },
        { "killed once its journal names its copy folder", "library move: copy folder recorded" },
    };
    // Every case starts from a fresh root and a fresh drive.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        // Room for the library and the move's free-space margin.
        Drive drive (root.getRoot().getChildFile ("Drive"), hubtest::LoopDisk::Kind::ext4, 128);
        // Skips the whole test, not just this case, when ext4 is unavailable.
        if (drive.whyNot.isNotEmpty())
            GTEST_SKIP() << drive.whyNot;
        const auto oldRoot = librarymovetest::defaultLibrary();
        // Builds a library in the default location and records its state for the check below.
        librarymovetest::makeLibrary (oldRoot, 64 * 1024);
        const auto library = librarymovetest::snapshotOf (oldRoot);
        // The move's target, below the drive's mount point.
        const auto newRoot = drive.mountPoint().getChildFile ("Sounds/Quorvelle");

        // The child's move branch reads only the argument; the product id is not used there.
        ASSERT_TRUE (runUntilKilled ("move", "006", newRoot.getFullPathName(), c.step, 1));
        ASSERT_TRUE (LibraryMoveJournal::getFile().existsAsFile());
        // The disk comes back, but under another mount point.
        ASSERT_TRUE (drive.disk->plugInElsewhere()) << drive.disk->getErrors();

        // This start must settle the move without a folder the killed run left.
        const auto notices = startAndTell();
        EXPECT_FALSE (LibraryMoveJournal::getFile().exists()) << notices;
        // The journal is not set aside as damaged either.
        EXPECT_FALSE (LibraryMoveJournal::getFile().getSiblingFile ("library_move.json.bad").exists()) << notices;
        // The library in its old place is unchanged.
        EXPECT_EQ (librarymovetest::snapshotOf (oldRoot), library);
        // Nothing the move made is left on the drive.
        EXPECT_EQ (describe (treeOf (drive.mountPoint())), "") << notices;
    }
}

// Uses the default folders, so no loop disk is needed.
TEST (MissingDriveTest, journalLocksLeftByAKilledRunAreGoneAfterTheNextStart)
{
    hubtest::ScopedFolderRoot root;
    // The same archive serves as both the first install and the update.
    const auto zip = installtest::makeZip (root.getRoot(), "v1.zip", bundle ("1"));
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", zip).installed);
    }
    // Killed once its journal was gone, while it still held the journal's lock.
    ASSERT_TRUE (runUntilKilled ("install", "001", zip.getFullPathName(), "journal removed", 1));
    // The lock file that belongs to this product's journal.
    const auto lock = JournalLock::lockFileFor (InstallJournal::getFile ("001"));
    ASSERT_FALSE (InstallJournal::getFile ("001").exists());
    // The lock is still present before the next start.
    ASSERT_TRUE (lock.existsAsFile());

    // The notices are not needed, only the start's clean-up.
    startAndTell();
    EXPECT_FALSE (lock.exists());
    // The update had got past its journal before the kill, so version 2.0.0 stays recorded.
    EXPECT_EQ (recordedVersion ("001"), "2.0.0");
}

// Recovery settles in the folder the interrupted update placed in, even though the link now leads
// to another folder.
TEST (MissingDriveTest, anUpdateSettlesWhereItPlacedWhateverTheInstallFolderLinkLeadsToAfterwards)
{
    // A kill before the mark rolls back; a kill at the mark rolls forward.
    struct Case { const char* what; const char* step; int occurrence; bool finished; };
    for (const auto& c : { Case { "killed once the old files were set aside", "set aside", 1, false },
                           Case { "killed at the mark", "journal saved", 2, true } })
    {
        SCOPED_TRACE (c.what);
        hubtest::ScopedFolderRoot root;
        const auto zips = installtest::makeZips (root.getRoot(), { { "v1.zip", bundle ("1") }, { "v2.zip", bundle ("2") } });
        // Stands for the folder the link led to during the update.
        const auto placedIn = root.getRoot().getChildFile ("Disk A/VST3");
        // Stands for the folder the link will lead to by the next start.
        const auto otherFolder = root.getRoot().getChildFile ("Disk B/VST3");
        // The chosen VST3 folder, which is a symbolic link.
        const auto link = root.getRoot().getChildFile ("Links/VST3");
        ASSERT_TRUE (platform::FileOps::createFolder (placedIn));
        ASSERT_TRUE (platform::FileOps::createFolder (otherFolder));
        ASSERT_TRUE (platform::FileOps::createFolder (link.getParentDirectory()));
        // At first the link leads to the folder where the install and the killed update place.
        ASSERT_TRUE (placedIn.createSymbolicLink (link, true));
        {
            DownloadManager manager (DownloadManager::TokenSource {});
            ASSERT_TRUE (manager.setVst3Folder (link));
            ASSERT_TRUE (installtest::installArchive (manager, "001", "1.0.0", zips[0]).installed);
        }
        // Dies with the link still leading to the placing folder.
        ASSERT_TRUE (runUntilKilled ("install", "001", zips[1].getFullPathName(), c.step, c.occurrence));

        // The user points the link elsewhere before the next start.
        ASSERT_TRUE (link.deleteFile());
        // Now the link leads to the other folder.
        ASSERT_TRUE (otherFolder.createSymbolicLink (link, true));
        // The start after the link was repointed.
        const auto notices = startAndTell();

        // The journal is settled either way.
        EXPECT_FALSE (InstallJournal::getFile ("001").exists()) << notices;
        // No hidden leftovers remain in the folder where the update placed.
        EXPECT_EQ (hiddenNamesBelow (placedIn), juce::StringArray()) << describe (treeOf (placedIn));
        // Recovery must not have followed the link to its new target.
        EXPECT_EQ (describe (treeOf (otherFolder)), "") << "where the link leads now is not where it placed";
        // Version 2 when rolled forward, version 1 when rolled back.
        EXPECT_EQ (placedIn.getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so").loadFileAsString(),
                   c.finished ? "program 2" : "program 1");
        // The recorded version agrees with the files in place.
        EXPECT_EQ (recordedVersion ("001"), c.finished ? "2.0.0" : "1.0.0");
    }
}

// A move killed after it committed waits for its new drive. A later uninstall that cannot remove
// the files must give the same drive reason an install would.
TEST (MissingDriveTest, aCommittedLibraryMoveWaitsForItsNewDriveAndARefusedUninstallSaysWhyAsAnInstallWould)
{
    hubtest::ScopedFolderRoot root;
    // 128 MB, so the library fits on the drive.
    Drive drive (root.getRoot().getChildFile ("Drive"), hubtest::LoopDisk::Kind::ext4, 128);
    if (drive.whyNot.isNotEmpty())
        GTEST_SKIP() << drive.whyNot;
    const auto oldRoot = librarymovetest::defaultLibrary();
    librarymovetest::makeLibrary (oldRoot, 64 * 1024);
    // The library is recorded and given a manifest before the move.
    librarymovetest::recordLibrary (oldRoot);
    librarymovetest::writeLibraryManifest (oldRoot);
    // Snapshot taken before the move, to compare at both the old and the new location.
    const auto library = librarymovetest::snapshotOf (oldRoot);
    // The move's target, on the drive.
    const auto newRoot = drive.mountPoint().getChildFile ("Library");

    // Killed once the copy was complete and committed; started without the new drive.
    ASSERT_TRUE (runUntilKilled ("move", "006", newRoot.getFullPathName(), "library move: committed", 1));
    ASSERT_TRUE (drive.disk->unplug()) << drive.disk->getErrors();
    const auto without = startAndTell();
    // The notice says the move waits for the disconnected drive.
    EXPECT_TRUE (without.contains ("waits for its drive: the drive at " + shown (drive.mountPoint()) + " is not connected")) << without;
    // The notice must not carry "0 changed".
    EXPECT_FALSE (without.contains ("0 changed")) << without;
    // The move's journal is kept for the next start.
    EXPECT_TRUE (LibraryMoveJournal::getFile().existsAsFile());
    // The old library is left in place while the new drive is away.
    EXPECT_EQ (librarymovetest::snapshotOf (oldRoot), library);
    // Nothing was written below the empty mount point.
    EXPECT_EQ (describe (treeOf (drive.mountPoint())), "");

    // Back: the move is finished there.
    ASSERT_TRUE (drive.disk->plugIn()) << drive.disk->getErrors();
    // This start finishes the committed move on the drive.
    const auto with = startAndTell();
    EXPECT_FALSE (LibraryMoveJournal::getFile().exists()) << with;
    // The library arrived whole at its new place.
    EXPECT_EQ (librarymovetest::snapshotOf (newRoot), library) << with;
    // The stored library folder now points at the new place.
    EXPECT_EQ (librarymovetest::storedLibraryFolder(), newRoot.getFullPathName());

    // A disk made read-only: an uninstall that cannot remove the files says
    // so as an install would.
    ASSERT_TRUE (drive.disk->setReadOnly (true)) << drive.disk->getErrors();
    {
        // A fresh manager that reads the library's new place.
        DownloadManager manager (DownloadManager::TokenSource {});
        juce::String whyNot;
        // Uninstalling the library product fails because its files cannot be removed.
        EXPECT_FALSE (manager.uninstallProduct ("006", whyNot));
        // The message gives the read-only drive as the reason, in the same words an install would
        // use.
        EXPECT_TRUE (whyNot.startsWith ("Some of its files could not be removed, so it stays in the list of installed products. "
                                        "The drive is read-only. Make it writable and try again."))
            << whyNot;
        // The product stays listed, because its files could not be removed.
        EXPECT_TRUE (InstalledRecord::hasEntry ("006"));
    }
    // Makes the drive writable again before the drive and the root go out of scope.
    ASSERT_TRUE (drive.disk->setReadOnly (false)) << drive.disk->getErrors();
}
