// The manifest is the only proof of what the Hub placed, and it is checked:
// a root naming any folder but the Hub's own is refused and set aside, and
// nothing in it is touched; without a usable list nothing inside a product
// is the Hub's (an update keeps what is in its way unless it holds the very
// bytes placed, an uninstall removes nothing and says where the files are);
// hidden folders are deleted only as a journal names them.

#include "InstallStateSupport.h"
#include "InstallTestSupport.h"

#include "downloads/DropCleaner.h"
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

juce::String shown (const juce::File& f)
{
    return platform::HomePath::abbreviateHome (f.getFullPathName());
}

/** The manifest entry of a file as it is on disk now. */
ownership::PlacedManifest::Entry entryOf (const juce::File& file, const juce::String& relative)
{
    ownership::PlacedManifest::Entry e;
    e.path = relative;
    e.size = file.getSize();
    struct stat st {};
    ::stat (file.getFullPathName().toRawUTF8(), &st);
    e.modified = { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec };
    e.hash = platform::ContentHash::ofFile (file);
    return e;
}

/** Every file below the folder whose name says the Hub kept it. */
juce::StringArray keptCopiesBelow (const juce::File& folder)
{
    juce::StringArray kept;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName().contains (ownership::KeptName::marker))
            kept.add (f.getFullPathName());
    return kept;
}

juce::File bundleArchive (const juce::File& folder, const juce::String& name, const juce::String& plugin, const juce::String& readme)
{
    return installtest::makeZip (folder, name, { { "Thing.vst3/Contents/x86_64-linux/Thing.so", plugin },
                                                 { "Thing.vst3/Contents/Resources/readme.txt", readme } });
}

juce::File libraryArchive (const juce::File& folder, const juce::String& name, const juce::String& sample)
{
    return installtest::makeZip (folder, name, { { "Thing Library/SamplerInstruments/Strings/Long.spc", sample },
                                                 { "Thing Library/SamplerInstruments/Strings/Default.qpreset", "factory preset" },
                                                 { "Thing Library/SamplerInstruments/Strings/Same.spc", "same in every version" } });
}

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
        hubtest::ScopedFolderRoot caseRoot;
        installtest::FakeInstallContext caseContext;
        const auto docs = platform::KnownFolders::getProfile().getChildFile ("Documents");
        const auto archive = bundleArchive (caseRoot.getRoot().getChildFile ("archives"), "thing.zip", "plugin v1", "readme");
        ASSERT_TRUE (installtest::installArchive (caseContext, "001", "1.0", archive).installed);
        const auto letter = writeFile (docs.getChildFile ("letter.odt"), "the user's letter");

        ownership::PlacedManifest manifest;
        ASSERT_EQ (InstalledManifest::load ("001", manifest), InstalledManifest::Read::ok);
        auto& crafted = manifest.rootFor (kind, docs);
        crafted.recordedAt = { entryOf (letter, "x").modified.seconds + 10, 0 };
        crafted.files.push_back (entryOf (letter, "letter.odt"));
        ASSERT_TRUE (InstalledManifest::save (manifest));

        juce::String said;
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
    crafted.files.push_back (entryOf (mountPoint.getChildFile ("cat.jpg"), "Photos/cat.jpg"));
    crafted.folders.add ("Photos");
    crafted.sort();
    ASSERT_TRUE (InstalledManifest::save (manifest));
    ASSERT_TRUE (InstallJournal::save ("001", "{\"format\": 2, \"action\": \"uninstall\", \"product\": \"001\", \"tag\": \"0123456789ab\"}"));

    const auto notices = InstallJournal::recoverAll (InstallFolders::current (context));
    EXPECT_EQ (letter.loadFileAsString(), "the user's letter");
    EXPECT_EQ (photos.getChildFile ("cat.jpg").loadFileAsString(), "the user's cat");
    EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint));
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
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
    r.oldRecordedAt = crafted.recordedAt;
    r.drops.push_back (entryOf (letter, "letter.odt"));
    plan.roots.push_back (r);
    ASSERT_TRUE (InstallJournal::save ("001", plan.toJson()));

    const auto notices = InstallJournal::recoverAll (InstallFolders::current (context));
    EXPECT_EQ (letter.loadFileAsString(), "the user's letter");
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    EXPECT_TRUE (InstallJournal::getFile ("001").getSiblingFile ("install_journal_001.json.bad").existsAsFile());
    EXPECT_TRUE (notices.joinIntoString ("\n").contains ("Nothing was changed")) << notices.joinIntoString ("\n");
}

TEST_F (ManifestTrustTest, anUpdateWithoutAUsableListKeepsEveryFileInItsWayUnlessItHoldsTheNewBytes)
{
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
        ASSERT_TRUE (strings.getChildFile ("Default.qpreset").replaceWithText ("the user's edit"));
        c.spoil (InstalledManifest::getFile ("006"));

        const auto outcome = installtest::installArchive (caseContext, "006", "2.0", libraryArchive (folder, "v2.zip", "new sample"));
        ASSERT_TRUE (outcome.installed) << outcome.error;
        EXPECT_EQ (strings.getChildFile ("Default.qpreset").loadFileAsString(), "factory preset");
        EXPECT_EQ (strings.getChildFile ("Long.spc").loadFileAsString(), "new sample");
        const auto editKept = strings.getChildFile ("Default (changed, kept by Quorvelle Hub).qpreset");
        EXPECT_EQ (editKept.loadFileAsString(), "the user's edit") << "the user's edit is kept";
        EXPECT_EQ (strings.getChildFile ("Long (changed, kept by Quorvelle Hub).spc").loadFileAsString(), "old sample")
            << "without a list the old sample cannot be told from the user's";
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
    ASSERT_TRUE (manifestFile.replaceWithText (manifestFile.loadFileAsString().dropLastCharacters (30)));

    juce::String said;
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said));
    const auto bad = manifestFile.getSiblingFile (manifestFile.getFileName() + ".bad");
    EXPECT_TRUE (said.contains ("could not be used (it cannot be read")) << "the reason, chosen before it was set aside: " << said;
    EXPECT_TRUE (said.contains ("it is kept as " + bad.getFullPathName())) << said;
    EXPECT_TRUE (said.contains (shown (library.getChildFile ("SamplerInstruments")))) << said;
    EXPECT_FALSE (said.contains ("installed before")) << said;
    EXPECT_TRUE (bad.existsAsFile());
    EXPECT_EQ (strings.getChildFile ("Long.spc").loadFileAsString(), "the sample");
    EXPECT_TRUE (InstalledRecord::hasEntry ("006"));

    // Said again, the same way, at a second try.
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said));
    EXPECT_TRUE (said.contains ("could not be used")) << said;

    // The same version again: the same bytes are adopted, nothing is twice on disk.
    const auto outcome = installtest::installArchive (context, "006", "1.0", archive);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (keptCopiesBelow (library), juce::StringArray()) << outcome.notices.joinIntoString ("\n");
    EXPECT_EQ (strings.getNumberOfChildFiles (juce::File::findFiles), 3);

    // With a new list, the uninstall removes it all.
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said)) << said;
    EXPECT_FALSE (library.getChildFile ("SamplerInstruments").exists()) << said;
}

TEST_F (ManifestTrustTest, aDeletedListIsSaidAsLostAndOnlyARecordOlderThanEveryListAsInstalledBefore)
{
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", bundleArchive (archives, "thing.zip", "plugin", "readme")).installed);
    ASSERT_TRUE (InstalledManifest::getFile ("001").deleteFile());
    juce::String said;
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said));
    EXPECT_TRUE (said.contains ("The list of files Quorvelle Hub kept for it was lost.")) << said;
    EXPECT_TRUE (context.getVst3Folder().getChildFile ("Thing.vst3/Contents/Resources/readme.txt").existsAsFile());

    // The user deletes the files: then nothing is left, and it is forgotten.
    ASSERT_TRUE (context.getVst3Folder().getChildFile ("Thing.vst3").deleteRecursively());
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said));
    EXPECT_TRUE (said.contains ("None of its files are left")) << said;
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));

    // A record written before the first list was kept is one from before lists.
    ASSERT_TRUE (InstalledRecord::addEntry ("002", "1.0", { context.getApplicationsFolder().getChildFile ("Old.exe").getFullPathName() },
                                            "2001-01-01T00:00:00.000Z"));
    writeFile (context.getApplicationsFolder().getChildFile ("Old.exe"));
    EXPECT_TRUE (InstalledManifest::predatesManifests ("002"));
    EXPECT_FALSE (InstalledManifest::predatesManifests ("006"));
}

TEST_F (ManifestTrustTest, aStartDeletesNoFolderForItsNameAndAKilledUpdatesDropFolderOnlyAsItsJournalNamesIt)
{
    // The user's own folders with the Hub's hidden names.
    ASSERT_TRUE (installtest::installArchive (context, "001", "1.0", bundleArchive (archives, "v1.zip", "plugin v1", "readme")).installed);
    const auto ownDrop = writeFile (context.getVst3Folder().getChildFile (".quorvelle-drop-0123456789ab/mine.txt"), "the user's");
    const auto ownDropInLibrary = writeFile (context.getLibraryFolder().getChildFile (".quorvelle-drop-feedfacecafe/mine.txt"), "the user's");

    // An update stopped right after its drop folder was named: as a kill
    // there leaves it (the delete of its folder had not begun).
    juce::File journalCopy, dropFolder;
    std::vector<std::pair<juce::File, juce::File>> held;   // hard links kept of what the drop folder held
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        if (step != "drop folders named")
            return;
        journalCopy = root.getRoot().getChildFile ("journal-copy.json");
        InstallJournal::getFile ("001").copyFileTo (journalCopy);
        for (const auto& f : context.getVst3Folder().findChildFiles (juce::File::findDirectories, false, ".quorvelle-drop-*"))
            if (f != ownDrop.getParentDirectory())
                dropFolder = f;
        for (const auto& f : dropFolder.findChildFiles (juce::File::findFiles, false))
        {
            const auto keep = root.getRoot().getChildFile ("held").getChildFile (f.getFileName());
            keep.getParentDirectory().createDirectory();
            ASSERT_EQ (::link (f.getFullPathName().toRawUTF8(), keep.getFullPathName().toRawUTF8()), 0);
            held.push_back ({ keep, f });
        }
    });
    const auto outcome = installtest::installArchive (context, "001", "2.0", bundleArchive (archives, "v2.zip", "plugin v2", "readme 2"));
    platform::FaultInjection::setStepHook ({});
    ASSERT_TRUE (outcome.installed) << outcome.error;
    ASSERT_NE (dropFolder, juce::File()) << "the update dropped the old version into its drop folder";
    ASSERT_FALSE (held.empty());
    ASSERT_FALSE (dropFolder.exists()) << "deleted once the update was done";

    // Put back as the kill left it, with a file of the user's inside.
    ASSERT_TRUE (dropFolder.createDirectory());
    for (const auto& [keep, was] : held)
        ASSERT_EQ (::link (keep.getFullPathName().toRawUTF8(), was.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (journalCopy.copyFileTo (InstallJournal::getFile ("001")));
    const auto userInDrop = writeFile (dropFolder.getChildFile ("notes.txt"), "the user's notes");

    const auto notices = InstallJournal::recoverAll (InstallFolders::current (context));
    StartupCleanup::run (StartupCleanup::standardFolders ({}, {}));
    for (const auto& [keep, was] : held)
        EXPECT_FALSE (was.exists()) << "listed in the journal: deleted " << was.getFullPathName();
    EXPECT_EQ (userInDrop.loadFileAsString(), "the user's notes");
    EXPECT_TRUE (notices.joinIntoString ("\n").contains ("Left " + shown (dropFolder) + " (it holds files Quorvelle Hub did not put there)."))
        << notices.joinIntoString ("\n");
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    EXPECT_EQ (ownDrop.loadFileAsString(), "the user's");
    EXPECT_EQ (ownDropInLibrary.loadFileAsString(), "the user's");
    EXPECT_EQ (context.getVst3Folder().getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so").loadFileAsString(), "plugin v2");
}

TEST_F (ManifestTrustTest, aFileAnotherProductPlacedIsTheirsAndComesBackToTheirBytesWhenTheProductOverItGoes)
{
    // An add-on placed inside the base product's bundle replaces one of its files.
    const auto base = installtest::makeZip (archives, "base.zip", { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "the plug-in" },
                                                                   { "Thing.vst3/Contents/Resources/readme.txt", "the base's readme" } });
    const auto addOn = installtest::makeZip (archives, "addon.zip", { { "Thing.vst3/Contents/Resources/readme.txt", "the add-on's readme" },
                                                                     { "Thing.vst3/Contents/Resources/extra.txt", "the add-on's extra" } });
    for (const bool addOnGoesFirst : { true, false })
    {
        SCOPED_TRACE (addOnGoesFirst ? "the add-on goes first" : "the base goes first");
        hubtest::ScopedFolderRoot caseRoot;
        installtest::FakeInstallContext caseContext;
        const auto resources = caseContext.getVst3Folder().getChildFile ("Thing.vst3/Contents/Resources");
        ASSERT_TRUE (installtest::installArchive (caseContext, "001", "1.0", base).installed);
        const auto added = installtest::installArchive (caseContext, "002", "1.0", addOn);
        ASSERT_TRUE (added.installed) << added.error;
        const auto keptCopy = resources.getChildFile ("readme (changed, kept by Quorvelle Hub).txt");
        EXPECT_EQ (keptCopy.loadFileAsString(), "the base's readme");
        const auto addedSaid = added.notices.joinIntoString ("\n");
        EXPECT_TRUE (addedSaid.contains ("(Quorvelle Hub placed it for 001)")) << addedSaid;
        EXPECT_FALSE (addedSaid.contains ("did not place")) << addedSaid;

        juce::String said;
        if (addOnGoesFirst)
        {
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("002", InstallFolders::current (caseContext), &said)) << said;
            EXPECT_EQ (resources.getChildFile ("readme.txt").loadFileAsString(), "the base's readme") << said;
            EXPECT_FALSE (keptCopy.exists());
            EXPECT_FALSE (resources.getChildFile ("extra.txt").exists());
            EXPECT_TRUE (said.contains ("Put back 001's own " + shown (resources.getChildFile ("readme.txt")))) << said;
            EXPECT_FALSE (said.contains ("you added")) << said;

            ASSERT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (caseContext), &said)) << said;
            EXPECT_FALSE (said.contains ("you added")) << said;
            EXPECT_FALSE (caseContext.getVst3Folder().getChildFile ("Thing.vst3").exists()) << said;
        }
        else
        {
            // The base goes while the add-on's readme stands in its place:
            // that one is the add-on's, the kept copy none of the user's.
            ASSERT_TRUE (InstalledRecord::uninstallProduct ("001", InstallFolders::current (caseContext), &said)) << said;
            EXPECT_EQ (resources.getChildFile ("readme.txt").loadFileAsString(), "the add-on's readme");
            EXPECT_FALSE (said.contains ("you added")) << said;
            EXPECT_FALSE (said.contains ("did not place")) << said;
            EXPECT_TRUE (said.contains ("Left " + shown (keptCopy) + " (Quorvelle Hub kept it when it placed another file there).")) << said;
        }
    }
}
