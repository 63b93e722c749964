// The manifest is the only proof of what the Hub placed, and it is checked:
// a root naming any folder but the Hub's own is refused and set aside, and
// nothing in it is touched; without a usable list nothing inside a product
// is the Hub's (an update keeps what is in its way unless it holds the very
// bytes placed, an uninstall removes nothing and says where the files are);
// hidden folders are deleted only as a journal names them.

#include "InstallStateSupport.h"
#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstallPlan.h"
#include "downloads/InstalledManifest.h"
#include "downloads/StartupCleanup.h"
#include "ownership/KeptName.h"
#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FileTime.h"
#include "platform/HomePath.h"
#include "platform/MountPoints.h"
#include "support/BindMount.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using installtest::writeFile;

// Paths in the Hub's notices are shown with the home folder abbreviated, so expected text is built
// the same way.
juce::String shown (const juce::File& f)
{
    return platform::HomePath::abbreviateHome (f.getFullPathName());
}

/** The manifest entry of a file as it is on disk now. */
ownership::PlacedManifest::Entry entryOf (const juce::File& file, const juce::String& relative)
{
    // Size, modification time and content hash are all taken from the file as it is now, so the
    // entry agrees with the file on each of them.
    ownership::PlacedManifest::Entry e;
    e.path = relative;
    e.size = file.getSize();
    struct stat st {};
    ::stat (file.getFullPathName().toRawUTF8(), &st);
    // Seconds and nanoseconds both come from st_mtim, so the entry carries the time at nanosecond
    // precision.
    e.modified = { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec };
    e.hash = platform::ContentHash::ofFile (file);
    return e;
}

/** Every file below the folder whose name says the Hub kept it. */
juce::StringArray keptCopiesBelow (const juce::File& folder)
{
    juce::StringArray kept;
    // Recursive, without following symlinks; a file counts when its name contains
    // ownership::KeptName::marker, whatever folder it sits in.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName().contains (ownership::KeptName::marker))
            kept.add (f.getFullPathName());
    return kept;
}

// A plug-in bundle of a binary and a readme, both under Thing.vst3; the tests below find it in the
// context's VST3 folder.
juce::File bundleArchive (const juce::File& folder, const juce::String& name, const juce::String& plugin, const juce::String& readme)
{
    return installtest::makeZip (folder, name, { { "Thing.vst3/Contents/x86_64-linux/Thing.so", plugin },
                                                 { "Thing.vst3/Contents/Resources/readme.txt", readme } });
}

// Three library files: Long.spc takes the version's bytes, Default.qpreset is the factory preset
// the user may edit, and Same.spc holds equal bytes in every version, which lets the update tests
// tell a file already holding the new bytes from one that does not.
juce::File libraryArchive (const juce::File& folder, const juce::String& name, const juce::String& sample)
{
    return installtest::makeZip (folder, name, { { "Thing Library/SamplerInstruments/Strings/Long.spc", sample },
                                                 { "Thing Library/SamplerInstruments/Strings/Default.qpreset", "factory preset" },
                                                 { "Thing Library/SamplerInstruments/Strings/Same.spc", "same in every version" } });
}

// Each test gets its own folder root, fault reset and install context; documents is the profile's
// Documents folder, the user's place that the edited manifests name.
class ManifestTrustTest : public ::testing::Test
{
protected:
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    juce::File archives = root.getRoot().getChildFile ("archives");
    juce::File documents = platform::KnownFolders::getProfile().getChildFile ("Documents");
};
} // namespace

TEST_F (ManifestTrustTest, aManifestRootNamingAUsersFolderIsRefusedAtUninstallAndNothingThereIsTouched)
{
    // Every kind of root, edited to name the user's Documents and to list a
    // letter there with its very size, time and hash.
    for (const juce::String kind : { "plugins", "programs", "library", "notation", "menu" })
    {
        SCOPED_TRACE (kind);
        // Every kind gets a fresh root and context, so a product installed and refused in one pass
        // leaves nothing for the next.
        hubtest::ScopedFolderRoot caseRoot;
        installtest::FakeInstallContext caseContext;
        const auto docs = platform::KnownFolders::getProfile().getChildFile ("Documents");
        const auto archive = bundleArchive (caseRoot.getRoot().getChildFile ("archives"), "thing.zip", "plugin v1", "readme");
        ASSERT_TRUE (installtest::installArchive (caseContext, "001", "1.0", archive).installed);
        const auto letter = writeFile (docs.getChildFile ("letter.odt"), "the user's letter");

        ownership::PlacedManifest manifest;
        ASSERT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::ok);
        auto& crafted = manifest.rootFor (kind, docs);
        // The root's recorded time is set 10 seconds after the letter's own modification, and the
        // entry copies its size, time and hash, so the list agrees with the letter in every
        // recorded detail.
        crafted.recordedAt = { entryOf (letter, "x").modified.seconds + 10, 0 };
        crafted.files.push_back (entryOf (letter, "letter.odt"));
        ASSERT_TRUE (InstalledManifest::save (manifest));

        juce::String said;
        // The uninstall fails as a whole: one root outside the Hub's folders for its kind makes
        // the entire list unusable, so even Thing.so in the VST3 folder stays.
        EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (caseContext), &said));
        EXPECT_EQ (letter.loadFileAsString(), "the user's letter");
        EXPECT_TRUE (caseContext.getVst3Folder().getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so").existsAsFile())
            << "nothing of the product is removed either: its list cannot be trusted";
        EXPECT_TRUE (said.contains ("could not be used (it names " + docs.getFullPathName() + ", which is not one of Quorvelle Hub's folders for "
                                    + kind + ")"))
            << said;
        EXPECT_TRUE (said.contains ("nothing was removed")) << said;
        EXPECT_TRUE (said.contains (shown (caseContext.getVst3Folder().getChildFile ("Thing.vst3")))) << "where its files are: " << said;
        EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
        // The manifest is set aside under its old name with .bad appended, while the product's
        // record stays.
        EXPECT_FALSE (InstalledManifest::getFile ("001").exists());
        EXPECT_TRUE (InstalledManifest::getFile ("001").getSiblingFile ("installed_manifest_001.json.bad").existsAsFile());
    }
}

TEST_F (ManifestTrustTest, aStartWithAnUninstallJournalAndACraftedManifestTouchesNothingInTheUsersFolderAndSaysSo)
{
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", bundleArchive (archives, "thing.zip", "plugin v1", "readme")).installed);
    const auto letter = writeFile (documents.getChildFile ("letter.odt"), "the user's letter");
    // The user's Documents, with a folder of the same disk bind-mounted in it.
    const auto photos = writeFile (root.getRoot().getChildFile ("Elsewhere/Photos/cat.jpg"), "the user's cat").getParentDirectory();
    const auto mountPoint = documents.getChildFile ("Photos");
    hubtest::BindMount bind (photos, mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();

    ownership::PlacedManifest manifest;
    ASSERT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::ok);
    auto& crafted = manifest.rootFor ("plugins", documents);
    crafted.recordedAt = { entryOf (letter, "x").modified.seconds + 10, 0 };
    crafted.files.push_back (entryOf (letter, "letter.odt"));
    // The cat's entry is read through the mount point and listed as Photos/cat.jpg, with Photos
    // itself as a listed folder.
    crafted.files.push_back (entryOf (mountPoint.getChildFile ("cat.jpg"), "Photos/cat.jpg"));
    crafted.folders.add ("Photos");
    crafted.sort();
    ASSERT_TRUE (InstalledManifest::save (manifest));
    // An uninstall journal for 001 is left on disk, so the next recoverAll acts on it together
    // with the edited manifest.
    ASSERT_TRUE (InstallJournal::save ("001", "{\"format\": 2, \"action\": \"uninstall\", \"product\": \"001\", \"tag\": \"0123456789ab\"}"));

    const auto notices = InstallJournal::recoverAll (InstallFolders::current (context));
    EXPECT_EQ (letter.loadFileAsString(), "the user's letter");
    EXPECT_EQ (photos.getChildFile ("cat.jpg").loadFileAsString(), "the user's cat");
    // The mount is still in place: recovery removed neither the mount point nor anything reached
    // through it.
    EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint));
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    // Recovery removes the journal, yet the record stays because nothing of the product was
    // removed.
    EXPECT_TRUE (InstalledRecord::hasEntry ("001")) << "its files are still there";
    const auto all = notices.joinIntoString ("\n");
    EXPECT_TRUE (all.contains ("could not be used (it names " + documents.getFullPathName())) << all;
    EXPECT_TRUE (all.contains ("nothing was removed")) << all;
}

TEST_F (ManifestTrustTest, aPlacedInstallJournalWhoseRootOnlyTheProductsManifestNamesIsKeptAsideAndNotCarriedOut)
{
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", bundleArchive (archives, "thing.zip", "plugin v1", "readme")).installed);
    const auto letter = writeFile (documents.getChildFile ("letter.odt"), "the user's letter");

    // The manifest names Documents as a plug-in folder; a journal, marked
    // placed, drops the letter from there.
    ownership::PlacedManifest manifest;
    ASSERT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::ok);
    auto& crafted = manifest.rootFor ("plugins", documents);
    crafted.recordedAt = { entryOf (letter, "x").modified.seconds + 10, 0 };
    crafted.files.push_back (entryOf (letter, "letter.odt"));
    ASSERT_TRUE (InstalledManifest::save (manifest));

    // The plan says the new version is already placed, so only its drops would remain to carry
    // out; its single root is Documents as a plug-in folder, which only the edited manifest names.
    InstallPlan plan;
    plan.product = "001";
    plan.version = "2.0";
    plan.installedAt = InstalledRecord::getInstalledAt ("001");   // recorded already: only the drop is left
    plan.tag = "0123456789ab";
    plan.placed = true;
    plan.folders = InstallFolders::current (context);
    InstallPlan::Root r;
    r.kind = InstallFolders::Kind::plugins;
    r.folder = documents;
    // The plan's old recorded time is the edited root's, so plan and manifest agree with each
    // other.
    r.oldRecordedAt = crafted.recordedAt;
    // The drop names the letter with its current size, time and hash.
    r.drops.push_back (entryOf (letter, "letter.odt"));
    plan.roots.push_back (r);
    ASSERT_TRUE (InstallJournal::save ("001", plan.toJson()));

    const auto notices = InstallJournal::recoverAll (InstallFolders::current (context));
    EXPECT_EQ (letter.loadFileAsString(), "the user's letter");
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    // Refused, the journal is moved aside as install_journal_001.json.bad, the letter stays, and
    // the notice says nothing was changed.
    EXPECT_TRUE (InstallJournal::getFile ("001").getSiblingFile ("install_journal_001.json.bad").existsAsFile());
    EXPECT_TRUE (notices.joinIntoString ("\n").contains ("Nothing was changed")) << notices.joinIntoString ("\n");
}

TEST_F (ManifestTrustTest, anUpdateWithoutAUsableListKeepsEveryFileInItsWayUnlessItHoldsTheNewBytes)
{
    // Each case spoils the manifest file another way: cut to its first 40 characters, emptied, or
    // deleted.
    struct Case { const char* name; std::function<void (const juce::File&)> spoil; };
    const Case cases[] = {
        { "truncated", [] (const juce::File& f) { f.replaceWithText (f.loadFileAsString().substring (0, 40)); } },
        { "emptied", [] (const juce::File& f) { f.replaceWithText (""); } },
        { "deleted", [] (const juce::File& f) { f.deleteFile(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot caseRoot;
        installtest::FakeInstallContext caseContext;
        const auto folder = caseRoot.getRoot().getChildFile ("archives");
        ASSERT_TRUE (installtest::installArchive (caseContext, "006", "1.0", libraryArchive (folder, "v1.zip", "old sample")).installed);
        const auto strings = caseContext.getLibraryFolder().getChildFile ("SamplerInstruments/Strings");
        // The user edits the factory preset after the 1.0 install, so its bytes match neither
        // version.
        ASSERT_TRUE (strings.getChildFile ("Default.qpreset").replaceWithText ("the user's edit"));
        c.spoil (InstalledManifest::getFile ("006"));

        // Version 2.0 changes only Long.spc; Default.qpreset and Same.spc carry the same bytes as
        // in 1.0.
        const auto outcome = installtest::installArchive (caseContext, "006", "2.0", libraryArchive (folder, "v2.zip", "new sample"));
        ASSERT_TRUE (outcome.installed) << outcome.error;
        EXPECT_EQ (strings.getChildFile ("Default.qpreset").loadFileAsString(), "factory preset");
        EXPECT_EQ (strings.getChildFile ("Long.spc").loadFileAsString(), "new sample");
        // With no usable list every file in the update's way may be the user's: the edited preset
        // is kept under a new name beside the factory one.
        const auto editKept = strings.getChildFile ("Default (changed, kept by Quorvelle Hub).qpreset");
        EXPECT_EQ (editKept.loadFileAsString(), "the user's edit") << "the user's edit is kept";
        // Long.spc still holds 1.0's bytes, not 2.0's, so it is kept aside as well.
        EXPECT_EQ (strings.getChildFile ("Long (changed, kept by Quorvelle Hub).spc").loadFileAsString(), "old sample")
            << "without a list the old sample cannot be told from the user's";
        // Exactly two kept copies: Same.spc already holds the bytes 2.0 brings and is taken over
        // rather than copied aside.
        EXPECT_EQ (keptCopiesBelow (caseContext.getLibraryFolder()).size(), 2) << "the file with the new bytes was adopted, not kept";
        EXPECT_TRUE (outcome.notices.joinIntoString ("\n").contains ("Kept " + shown (strings.getChildFile ("Default.qpreset"))))
            << outcome.notices.joinIntoString ("\n");
        EXPECT_FALSE (outcome.notices.joinIntoString ("\n").contains ("installed before")) << outcome.notices.joinIntoString ("\n");
        EXPECT_EQ (installstate::leftovers (installstate::installedFiles (caseContext.getLibraryFolder(), {})).joinIntoString (", "), "");
    }
}

TEST_F (ManifestTrustTest, anUninstallWithoutAUsableListRemovesNothingSaysWhyAndAReinstallAdoptsTheSameBytes)
{
    const auto archive = libraryArchive (archives, "v1.zip", "the sample");
    ASSERT_TRUE (installtest::installArchive (context, "006", "1.0", archive).installed);
    const auto library = context.getLibraryFolder();
    const auto strings = library.getChildFile ("SamplerInstruments/Strings");
    const auto manifestFile = InstalledManifest::getFile ("006");
    // Dropping the last 30 characters leaves the manifest unreadable, the case the uninstall
    // reports as it cannot be read.
    ASSERT_TRUE (manifestFile.replaceWithText (manifestFile.loadFileAsString().dropLastCharacters (30)));

    juce::String said;
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said));
    const auto bad = manifestFile.getSiblingFile (manifestFile.getFileName() + ".bad");
    // The reason is chosen before the file is moved aside, so the notice both says why and names
    // the .bad file it is now kept as.
    EXPECT_TRUE (said.contains ("could not be used (it cannot be read")) << "the reason, chosen before it was set aside: " << said;
    EXPECT_TRUE (said.contains ("it is kept as " + bad.getFullPathName())) << said;
    EXPECT_TRUE (said.contains (shown (library.getChildFile ("SamplerInstruments")))) << said;
    EXPECT_FALSE (said.contains ("installed before")) << said;
    EXPECT_TRUE (bad.existsAsFile());
    EXPECT_EQ (strings.getChildFile ("Long.spc").loadFileAsString(), "the sample");
    EXPECT_TRUE (InstalledRecord::hasEntry ("006"));

    // Said again, the same way, at a second try.
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said));
    // The second try finds no manifest under its name, since the first moved it aside, and still
    // reports the list as not usable.
    EXPECT_TRUE (said.contains ("could not be used")) << said;

    // The same version again: the same bytes are adopted, nothing is twice on disk.
    const auto outcome = installtest::installArchive (context, "006", "1.0", archive);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (keptCopiesBelow (library), juce::StringArray()) << outcome.notices.joinIntoString ("\n");
    // The 1.0 files on disk hold the bytes the reinstall brings, so all three are taken over: no
    // kept copies, and Strings holds just three files.
    EXPECT_EQ (strings.getNumberOfChildFiles (juce::File::findFiles), 3);

    // With a new list, the uninstall removes it all.
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said)) << said;
    // The reinstall wrote a new list, so this uninstall removes everything, SamplerInstruments
    // included.
    EXPECT_FALSE (library.getChildFile ("SamplerInstruments").exists()) << said;
}

TEST_F (ManifestTrustTest, aDeletedListIsSaidAsLostAndOnlyARecordOlderThanEveryListAsInstalledBefore)
{
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", bundleArchive (archives, "thing.zip", "plugin", "readme")).installed);
    // Deleting the manifest of a product installed with lists is reported as a lost list, and the
    // uninstall removes nothing.
    ASSERT_TRUE (InstalledManifest::getFile ("001").deleteFile());
    juce::String said;
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said));
    EXPECT_TRUE (said.contains ("The list of files Quorvelle Hub kept for it was lost.")) << said;
    EXPECT_TRUE (context.getVst3Folder().getChildFile ("Thing.vst3/Contents/Resources/readme.txt").existsAsFile());

    // The user deletes the files: then nothing is left, and it is forgotten.
    ASSERT_TRUE (context.getVst3Folder().getChildFile ("Thing.vst3").deleteRecursively());
    // Once the user has deleted the bundle nothing of the product remains, so the uninstall
    // succeeds and drops the record.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said));
    EXPECT_TRUE (said.contains ("None of its files are left")) << said;
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));

    // A record written before the first list was kept is one from before lists.
    ASSERT_TRUE (InstalledRecord::addEntry ("002", "1.0", { context.getApplicationsFolder().getChildFile ("Old.exe").getFullPathName() },
                                            "2001-01-01T00:00:00.000Z"));
    writeFile (context.getApplicationsFolder().getChildFile ("Old.exe"));
    // 002's record carries an install time older than any list the Hub kept, so it predates
    // manifests; 006 has no record in this test and is not counted so.
    EXPECT_TRUE (InstalledManifest::predatesManifests ("002"));
    EXPECT_FALSE (InstalledManifest::predatesManifests ("006"));
}

TEST_F (ManifestTrustTest, aStartDeletesNoFolderForItsNameAndAnUpdateLeavesNoHiddenFolder)
{
    // The manager serves as the install context here; resetting it ends the session, so the next
    // construction is a fresh start with its own startup recovery.
    std::unique_ptr<DownloadManager> manager = std::make_unique<DownloadManager> (DownloadManager::TokenSource {});
    ASSERT_TRUE (installtest::installArchive (*manager, "001", "1.0", bundleArchive (archives, "v1.zip", "plugin v1", "readme")).installed);
    const auto vst3 = manager->getVst3Folder();
    const auto library = manager->getLibraryFolder();
    manager.reset();

    // The user's own folders and files with the Hub's hidden names, in the
    // install folders and in a folder the product's manifest names.
    juce::StringArray own;
    // In the VST3 folder, the library folder and the bundle's Contents the user places a drop
    // folder with and without a tag, an old-named file and a new-named folder, each with the Hub's
    // hidden prefixes.
    for (const auto& folder : { vst3, library, vst3.getChildFile ("Thing.vst3/Contents") })
        for (const juce::String name : { ".quorvelle-drop-0123456789ab/mine.txt", ".quorvelle-drop-/mine.txt", ".quorvelle-old-0123456789ab-0",
                                         ".quorvelle-new-0123456789ab-w0/mine.txt" })
            own.add (writeFile (folder.getChildFile (name), "the user's").getFullPathName());

    // A start, then an update.
    manager = std::make_unique<DownloadManager> (DownloadManager::TokenSource {});
    // After startup recovery every user file must be intact: a folder may not be deleted just
    // because its name looks like one of the Hub's.
    manager->waitForStartupRecovery();
    for (const auto& path : own)
        EXPECT_EQ (juce::File (path).loadFileAsString(), "the user's") << path;
    // The update rewrites the bundle, Contents included, where the user's hidden-named entries
    // sit.
    const auto outcome = installtest::installArchive (*manager, "001", "2.0", bundleArchive (archives, "v2.zip", "plugin v2", "readme 2"));
    ASSERT_TRUE (outcome.installed) << outcome.error;
    manager.reset();
    for (const auto& path : own)
        EXPECT_EQ (juce::File (path).loadFileAsString(), "the user's") << path;

    // Nothing hidden of the Hub's is left beside them.
    int hidden = 0;
    // Only the VST3 folder and Contents are searched, without recursion, for names starting with
    // .quorvelle-.
    for (const auto& folder : { vst3, vst3.getChildFile ("Thing.vst3/Contents") })
        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".quorvelle-*"))
            hidden += own.contains (child.getFullPathName()) || own.contains (child.getChildFile ("mine.txt").getFullPathName()) ? 0 : 1;
    EXPECT_EQ (hidden, 0);
    // The update did take place: the binary holds version 2.0's bytes.
    EXPECT_EQ (vst3.getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so").loadFileAsString(), "plugin v2");
}

TEST_F (ManifestTrustTest, aFileAnotherProductPlacedIsTheirsAndComesBackToTheirBytesWhenTheProductOverItGoes)
{
    // An add-on placed inside the base product's bundle replaces one of its files.
    const auto base = installtest::makeZip (archives, "base.zip", { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "the plug-in" },
                                                                   { "Thing.vst3/Contents/Resources/readme.txt", "the base's readme" } });
    const auto addOn = installtest::makeZip (archives, "addon.zip", { { "Thing.vst3/Contents/Resources/readme.txt", "the add-on's readme" },
                                                                     { "Thing.vst3/Contents/Resources/extra.txt", "the add-on's extra" } });
    // Both uninstall orders are run, each on a fresh root and context with the base installed
    // first.
    for (const bool addOnGoesFirst : { true, false })
    {
        SCOPED_TRACE (addOnGoesFirst ? "the add-on goes first" : "the base goes first");
        hubtest::ScopedFolderRoot caseRoot;
        installtest::FakeInstallContext caseContext;
        const auto resources = caseContext.getVst3Folder().getChildFile ("Thing.vst3/Contents/Resources");
        ASSERT_TRUE (installtest::installArchive (caseContext, "001", "1.0", base).installed);
        const auto added = installtest::installArchive (caseContext, "002", "1.0", addOn);
        ASSERT_TRUE (added.installed) << added.error;
        // Installing the add-on keeps the base's readme aside under the kept name, and the notice
        // says the Hub placed it for 001 rather than that it did not place it.
        const auto keptCopy = resources.getChildFile ("readme (changed, kept by Quorvelle Hub).txt");
        EXPECT_EQ (keptCopy.loadFileAsString(), "the base's readme");
        const auto addedSaid = added.notices.joinIntoString ("\n");
        EXPECT_TRUE (addedSaid.contains ("(Quorvelle Hub placed it for 001)")) << addedSaid;
        EXPECT_FALSE (addedSaid.contains ("did not place")) << addedSaid;

        juce::String said;
        if (addOnGoesFirst)
        {
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("002", InstallFolders::current (caseContext), &said)) << said;
            // Removing the add-on puts the base's bytes back in readme.txt, deletes the kept copy
            // and extra.txt, and reports the return as 001's own file, not as something the user
            // added.
            EXPECT_EQ (resources.getChildFile ("readme.txt").loadFileAsString(), "the base's readme") << said;
            EXPECT_FALSE (keptCopy.exists());
            EXPECT_FALSE (resources.getChildFile ("extra.txt").exists());
            EXPECT_TRUE (said.contains ("Put back 001's own " + shown (resources.getChildFile ("readme.txt")))) << said;
            EXPECT_FALSE (said.contains ("you added")) << said;

            // The base then goes with nothing of either product left, so the whole bundle folder
            // is removed.
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (caseContext), &said)) << said;
            EXPECT_FALSE (said.contains ("you added")) << said;
            EXPECT_FALSE (caseContext.getVst3Folder().getChildFile ("Thing.vst3").exists()) << said;
        }
        else
        {
            // The base goes while the add-on's readme stands in its place:
            // that one is the add-on's; the kept copy of the base's own
            // bytes goes with the base (nobody lists them then), none of it
            // the user's.
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (caseContext), &said)) << said;
            // Removing the base first leaves the add-on's readme in place, since it is the
            // add-on's, and removes the kept copy of the base's bytes.
            EXPECT_EQ (resources.getChildFile ("readme.txt").loadFileAsString(), "the add-on's readme");
            EXPECT_FALSE (said.contains ("you added")) << said;
            EXPECT_FALSE (said.contains ("did not place")) << said;
            EXPECT_FALSE (keptCopy.exists()) << said;

            // The add-on takes the bundle's folders that hold its files along.
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("002", InstallFolders::current (caseContext), &said)) << said;
            EXPECT_FALSE (said.contains ("you added")) << said;
            // After the add-on's uninstall no file of either product is left, and the bundle
            // folder is gone too.
            EXPECT_FALSE (caseContext.getVst3Folder().getChildFile ("Thing.vst3").exists()) << said;
        }
    }
}
