/*
 * Checks that uninstalling a recorded product deletes only what the Hub placed, and refuses
 * outright when a record names anything else. Most tests build files under a scoped folder root
 * and write a record entry with addEntry or recordInstall. Many also list placed items with
 * listPlaced. Each then calls InstalledRecord::uninstallProduct and checks the files, the record,
 * the journal and the message it returns. A refusal is proved by snapshotting the root before and
 * after and requiring changedPaths to be empty. ManifestUninstallTest instead runs a real archive
 * install in SetUp, so its cases uninstall by that install's manifest, interrupted by step hooks
 * or immutable folders.
 */
#include "InstallTestSupport.h"
#include "RecordTestFiles.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstalledManifest.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/HomePath.h"
#include "services/HubLog.h"

#include "services/DataFolders.h"
#include "support/FullFileSystem.h"
#include "support/ScratchMounts.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace recordtest;
using installtest::changedPaths;
using installtest::snapshot;
using platform::KnownFolders;

namespace
{
// Gives each test its own hubtest::ScopedFolderRoot; getRoot() is where the tests build their
// files and take their snapshots.
class InstalledRecordUninstallTest : public ::testing::Test
{
protected:
    hubtest::ScopedFolderRoot root;
};

struct Refusal
{
    const char* what;
    // Kept as a string rather than a juce::File, so relative, empty, '~', '.' and '..' forms reach
    // the record exactly as written, without normalising.
    juce::String recorded;
};

/** Paths a damaged or hostile record might name that an uninstall must never
    delete. Each names a folder that exists and holds a marker file. */
std::vector<Refusal> refusals (const juce::File& root, const juce::File& chosenFolder)
{
    // Fetched once because several rows derive from it: its parent stands for Common Files, and
    // two rows climb out of it or back into it with '..'.
    const auto vst3 = vst3Folder();
    // The rows mix real absolute folders with strings that are wrong only by their form; the test
    // decides which rows may safely go into a real uninstall.
    return {
        { "file-system root", "/" },
        { "top-level system folder", "/usr" },
        { "the real home", path (juce::File::getSpecialLocation (juce::File::userHomeDirectory)) },
        { "home", path (KnownFolders::getProfile()) },
        { "home with trailing separator", path (KnownFolders::getProfile()) + "/" },
        { "folder holding every known folder", path (root) },
        { "brand folder", path (getBrandDataFolder()) },
        { "hub data folder", path (getHubDataFolder()) },
        { "roaming app data", path (KnownFolders::getRoamingAppData()) },
        { "local app data", path (KnownFolders::getLocalAppData()) },
        { "VST3 folder", path (vst3) },
        { "per-user VST3 folder", path (KnownFolders::getLocalAppData().getChildFile ("Programs/Common/VST3")) },
        { "Common Files", path (vst3.getParentDirectory()) },
        { "Program Files", path (KnownFolders::getProgramFiles()) },
        { "applications folder", path (applicationsFolder()) },
        { "programs folder", path (applicationsFolder().getParentDirectory()) },
        { "applications menu", path (KnownFolders::getApplicationsMenu()) },
        { "library folder", path (libraryFolder()) },
        { "Music", path (KnownFolders::getMusic()) },
        { "Desktop", path (KnownFolders::getDesktop()) },
        { "Sibelius support folder", path (KnownFolders::getRoamingAppData().getChildFile ("Avid/Sibelius 2024")) },
        { "folder the user chose", path (chosenFolder) },
        { "relative", "Music/Quorvelle" },
        { "relative with dot", "./Home" },
        { "home shorthand", "~" },
        { "climbing out of the VST3 folder", path (vst3) + "/../../../Home" },
        { "climbing to the VST3 folder", path (vst3) + "/Product.vst3/.." },
        { "dot element", path (KnownFolders::getDesktop()) + "/." },
        { "empty", "" },
    };
}
} // namespace

TEST_F (InstalledRecordUninstallTest, AnEntryNamingAnythingButTheHubsItemsRemovesNothingAndSaysWhich)
{
    // A plugins folder the user added (see the folders.add call below), so it is both an allowed
    // install folder and, as a whole, a refused path in the table.
    const auto chosen = root.getRoot().getChildFile ("Chosen/VST3");
    makeFile (KnownFolders::getRoamingAppData().getChildFile ("Avid/Sibelius 2024/Plugins/keep.txt"));
    // makeFile returns the file it made, so the parent directory is the Documents folder that
    // holds the user's letter.
    const auto documents = makeFile (KnownFolders::getProfile().getChildFile ("Documents/letter.odt"), "the user's").getParentDirectory();
    // Carries the Hub's bundle name but lies outside every install folder, so a matching name
    // alone must not make it deletable.
    const auto ownBundleNamedLikeOurs = makeBundle (KnownFolders::getProfile().getChildFile ("Documents/Product.vst3"));
    const auto presetInLinkedFolder = makeFile (documents.getChildFile ("preset.txt"), "the user's");
    ASSERT_TRUE (chosen.createDirectory());
    // Presets inside the chosen install folder is a link to Documents: paths through it look as if
    // they are inside an install folder but lead outside.
    ASSERT_TRUE (documents.createSymbolicLink (chosen.getChildFile ("Presets"), true));
    auto table = refusals (root.getRoot(), chosen);
    table.push_back ({ "the user's Documents", path (documents) });
    table.push_back ({ "a bundle name outside the install folders", path (ownBundleNamedLikeOurs) });
    table.push_back ({ "a file through a linked folder", path (chosen.getChildFile ("Presets/preset.txt")) });
    table.push_back ({ "a bundle through a linked folder", path (chosen.getChildFile ("Presets")) });
    table.push_back ({ "the record itself", path (InstalledRecord::getFile()) });
    // A real file inside an install folder that was never placed there, so being inside an install
    // folder is not enough.
    table.push_back ({ "a file that is no item in the program folder", path (makeFile (applicationsFolder().getChildFile ("notes.txt"))) });

    // Only paths inside this test's own folders go into a real uninstall: a
    // regression must not be able to reach the machine's own folders.
    const auto testArea = root.getRoot().getParentDirectory();
    // Relative strings pass unless they start with '~', since this check never resolves them
    // against the machine. Absolute ones must lie under the parent of the test root. For example,
    // "Music/Quorvelle" is tried, while "~", "/" and "/usr" are skipped.
    const auto staysInTestArea = [&] (const juce::String& p)
    {
        if (! juce::File::isAbsolutePath (p))
            return ! p.startsWithChar ('~');
        return ! p.startsWithChar ('~') && juce::File (p).isAChildOf (testArea);
    };

    // The standard install folders plus the chosen one, so paths inside the chosen folder count as
    // inside an install folder.
    InstallFolders folders = InstallFolders::standard();
    folders.add (InstallFolders::Kind::plugins, chosen);
    // Every refused entry below is recorded between two genuine bundles, so a refusal must stop
    // the whole uninstall, not just skip the bad path; the empty changedPaths shows both bundles
    // survive.
    const auto bundle = makeBundle (vst3Folder().getChildFile ("Product.vst3"));
    const auto inChosen = makeBundle (chosen.getChildFile ("Product.vst3"));

    // Folders the log and the platform layer make on first use.
    ASSERT_TRUE (getHubDataFolder().createDirectory());
    // Made before the loop's snapshots, so creating them on first use cannot appear as a change
    // made by a refused uninstall.
    ASSERT_TRUE (KnownFolders::getPrivateTempFolder().isDirectory());

    // Counts the rows actually run, checked after the loop against the table size.
    int tried = 0;
    for (auto& r : table)
    {
        if (r.recorded.isEmpty() || ! staysInTestArea (r.recorded))
            continue;
        SCOPED_TRACE (juce::String (r.what) + ": " + r.recorded);
        ++tried;
        // An absolute path that does not exist yet gets a marker file beneath it, so a wrongful
        // delete would show in the snapshot; relative strings are left as written.
        if (juce::File::isAbsolutePath (r.recorded) && ! juce::File (r.recorded).exists())
            makeFile (juce::File (r.recorded).getChildFile ("marker"));
        InstalledRecord::addEntry ("001", "1", { path (bundle), r.recorded, path (inChosen) });
        const auto before = snapshot (root.getRoot());
        const auto recordBefore = InstalledRecord::getFile().loadFileAsString();

        juce::String whyNot;
        // A refusal must return false, name the path in whyNot and end with "Nothing was
        // removed.". It must also leave the tree and the record byte-identical, write no journal
        // for "001", and log a "kept" line.
        EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", folders, &whyNot));
        EXPECT_TRUE (whyNot.contains (r.recorded + ", which is not something Quorvelle Hub installs in its install folders (")) << whyNot;
        EXPECT_TRUE (whyNot.endsWith ("Nothing was removed.")) << whyNot;
        EXPECT_EQ (changedPaths (before, snapshot (root.getRoot())).joinIntoString (", "), "");
        EXPECT_EQ (InstalledRecord::getFile().loadFileAsString(), recordBefore);
        EXPECT_FALSE (InstallJournal::getFile ("001").exists());
        EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("kept " + r.recorded + " (not made by the Hub: "));
    }
    // Allows for the few rows the filter keeps out (such as "/", "/usr", "~" and the empty one),
    // so a filter that dropped most of the table would fail here.
    EXPECT_GE (tried, (int) table.size() - 6);
    // After every refusal, the file reached through the link and the look-alike bundle in
    // Documents are still there.
    EXPECT_EQ (presetInLinkedFolder.loadFileAsString(), "the user's");
    EXPECT_TRUE (ownBundleNamedLikeOurs.isDirectory());

    // The Hub's own items in the standard and the chosen folder go, by the
    // list of what it placed.
    InstalledRecord::addEntry ("001", "1", { path (bundle), path (inChosen), "" });
    // Each placed list names the bundle in its own plugins folder; the uninstall removes by these
    // lists.
    listPlaced ("001", "plugins", vst3Folder(), { "Product.vst3" });
    listPlaced ("001", "plugins", chosen, { "Product.vst3" });
    juce::String whyNot;
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001", folders, &whyNot)) << whyNot;
    EXPECT_EQ (whyNot, "");
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (inChosen.exists());
    // Only the placed item goes: the folder the user chose stays, even once it is empty.
    EXPECT_TRUE (chosen.isDirectory());
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
    // Nothing reached through the Presets link is touched by the successful uninstall either.
    EXPECT_EQ (documents.getChildFile ("letter.odt").loadFileAsString(), "the user's");
    EXPECT_EQ (presetInLinkedFolder.loadFileAsString(), "the user's");

    // A list of files that names a folder the Hub never installs in refuses
    // the whole uninstall as well: the list is kept aside, nothing else changes.
    const auto bundleAgain = makeBundle (vst3Folder().getChildFile ("Product.vst3"));
    InstalledRecord::addEntry ("001", "1", { path (bundleAgain) });
    listPlaced ("001", "plugins", vst3Folder(), { "Product.vst3" });
    // This second list claims the profile folder as a plugins folder, with Documents placed in it;
    // the install folders never include it, so the whole uninstall is refused.
    listPlaced ("001", "plugins", documents.getParentDirectory(), { "Documents" });
    const auto before = snapshot (root.getRoot());
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", folders, &whyNot));
    EXPECT_TRUE (whyNot.contains ("it names " + path (documents.getParentDirectory()) + ", which is not one of Quorvelle Hub's folders for plugins"))
        << whyNot;
    EXPECT_TRUE (whyNot.contains ("nothing was removed")) << whyNot;
    // The manifest path is taken relative to the root, to match the form that changedPaths
    // reports.
    const auto manifestName = InstalledManifest::getFile ("001").getRelativePathFrom (root.getRoot());
    // The only changes are that the manifest is renamed to ".bad" and its old name is gone;
    // bundleAgain and Documents stay.
    EXPECT_EQ (changedPaths (before, snapshot (root.getRoot())).joinIntoString (", "),
               manifestName + ".bad, (gone) " + manifestName);
}

TEST_F (InstalledRecordUninstallTest, LinksAreJudgedByWhereTheyLead)
{
    const auto home = KnownFolders::getProfile();
    const auto homeMarker = makeFile (home.getChildFile ("marker.txt"));
    // A neighbouring bundle that must survive, showing the VST3 folder's other contents are left
    // alone.
    const auto vst3Marker = makeBundle (vst3Folder().getChildFile ("Neighbour.vst3"));

    // A recorded link to the home folder, named like a bundle, in the VST3
    // folder: where it leads holds a folder the Hub never deletes, so it is
    // not taken for a bundle the Hub placed.
    const auto linkToHome = vst3Folder().getChildFile ("Home.vst3");
    // A link inside the VST3 folder that looks like a bundle but leads to the home folder.
    ASSERT_TRUE (home.createSymbolicLink (linkToHome, true));

    // A recorded path that reaches the VST3 folder through a linked parent.
    const auto linkedCommon = root.getRoot().getChildFile ("links/common");
    ASSERT_TRUE (linkedCommon.getParentDirectory().createDirectory());
    // links/common leads to the parent of the VST3 folder, so links/common/VST3 resolves to the
    // real VST3 folder, which no uninstall may delete.
    ASSERT_TRUE (vst3Folder().getParentDirectory().createSymbolicLink (linkedCommon, true));
    const auto vst3ThroughLink = linkedCommon.getChildFile ("VST3");

    // Each path is recorded alone, with no placed list, and each uninstall must return false.
    for (const auto& recorded : { linkToHome, vst3ThroughLink })
    {
        InstalledRecord::addEntry ("001", "1", { path (recorded) });
        EXPECT_FALSE (InstalledRecord::uninstallProduct ("001")) << path (recorded);
    }
    // The link itself, the folder reached through the other link, and both markers all remain.
    EXPECT_TRUE (linkToHome.isSymbolicLink());
    EXPECT_TRUE (vst3ThroughLink.isDirectory());
    EXPECT_TRUE (homeMarker.existsAsFile());
    EXPECT_TRUE (vst3Marker.isDirectory());
}

TEST_F (InstalledRecordUninstallTest, ALinkInsideARecordedFolderIsNotFollowed)
{
    const auto outside = makeFile (KnownFolders::getDesktop().getChildFile ("precious/photo.jpg"));
    const auto bundle = makeBundle (vst3Folder().getChildFile ("Product.vst3"));
    // The link sits inside the bundle's Contents and leads to a Desktop folder outside every
    // install folder.
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (bundle.getChildFile ("Contents/link"), true));

    InstalledRecord::recordInstall ("001", "1", { path (bundle) });
    listPlaced ("001", "plugins", vst3Folder(), { "Product.vst3" });
    juce::String said;
    // The uninstall still succeeds: the bundle's own items go and the link is only reported.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001", &said));

    // The link is not the Hub's: it stays, and so does the folder holding it.
    EXPECT_TRUE (bundle.getChildFile ("Contents/link").isSymbolicLink());
    // The rest of Contents, such as the x86_64-linux folder, is removed; the link and the Contents
    // folder holding it remain.
    EXPECT_FALSE (bundle.getChildFile ("Contents/x86_64-linux").exists());
    EXPECT_TRUE (outside.existsAsFile());
    // The link counts as one file the user added; abbreviateHome shortens the path the way the
    // message prints it.
    EXPECT_EQ (said, "Kept 1 file you added in " + platform::HomePath::abbreviateHome (path (bundle.getChildFile ("Contents"))) + ".");
}

TEST_F (InstalledRecordUninstallTest, MergedLibraryFilesGoWithoutTheLibrary)
{
    // The library product owns the folder; a patch of another product merged
    // single files into it and recorded only those.
    const auto instruments = libraryFolder().getChildFile ("SamplerInstruments");
    const auto container = makeFile (instruments.getChildFile ("Strings/Strings.spc"));
    const auto replaced = makeFile (instruments.getChildFile ("Strings/Strings.cfg"), "patched");
    const auto added = makeFile (instruments.getChildFile ("Patch/New.cfg"));

    // Product 006 records the whole folder, while 001 records only two single files inside it;
    // neither has a placed list.
    InstalledRecord::recordInstall ("006", "1.0", { path (instruments) });
    InstalledRecord::recordInstall ("001", "2.0", { path (replaced), path (added) });

    // Uninstalling 001 removes just its two files, keeps 006's container, and leaves 006 as the
    // only installed product.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001"));
    EXPECT_TRUE (container.existsAsFile());
    EXPECT_FALSE (replaced.exists());
    EXPECT_FALSE (added.exists());
    EXPECT_EQ (InstalledRecord::getInstalledProducts(), (InstalledRecord::VersionMap { { "006", "1.0" } }));
}

TEST_F (InstalledRecordUninstallTest, APathAnotherProductAlsoRecordsStays)
{
    // Older records name the whole library folder for a merge as well.
    const auto instruments = libraryFolder().getChildFile ("SamplerInstruments");
    const auto container = makeFile (instruments.getChildFile ("Strings.spc"));
    const auto ownFile = makeFile (applicationsFolder().getChildFile ("Tool.exe"));

    // Both products record the same folder, but only 006 has a placed list that names it.
    InstalledRecord::recordInstall ("006", "1.0", { path (instruments) });
    InstalledRecord::recordInstall ("001", "2.0", { path (ownFile), path (instruments) });
    listPlaced ("006", "library", libraryFolder(), { "SamplerInstruments" });

    // 001's uninstall removes its own tool but keeps the folder that 006 also records.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("001"));
    EXPECT_TRUE (container.existsAsFile());
    EXPECT_FALSE (ownFile.exists());

    // Once 006 is uninstalled by its list, the folder goes, but the library folder above it stays.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("006"));
    EXPECT_FALSE (instruments.exists());
    EXPECT_TRUE (libraryFolder().isDirectory());
}

TEST_F (InstalledRecordUninstallTest, AFolderHoldingAnotherProductsFilesKeepsOnlyThose)
{
    const auto instruments = libraryFolder().getChildFile ("SamplerInstruments");
    const auto container = makeFile (instruments.getChildFile ("Strings/Strings.spc"));
    const auto other = makeFile (instruments.getChildFile ("Patch/Extra.cfg"));
    const auto sibling = makeFile (instruments.getChildFile ("Patch/Library.cfg"));

    InstalledRecord::recordInstall ("006", "1.0", { path (instruments) });
    InstalledRecord::recordInstall ("001", "2.0", { path (other) });
    // 006's list names the Strings folder and Library.cfg but not Extra.cfg, which only 001's list
    // claims.
    listPlaced ("006", "library", libraryFolder(), { "SamplerInstruments/Strings", "SamplerInstruments/Patch/Library.cfg" });
    listPlaced ("001", "library", libraryFolder(), { "SamplerInstruments/Patch/Extra.cfg" });

    juce::String said;
    // The Strings folder goes with its container, and so does Library.cfg. Extra.cfg stays and is
    // not reported as a user's file, so said stays empty.
    EXPECT_TRUE (InstalledRecord::uninstallProduct ("006", &said));
    EXPECT_FALSE (container.exists());
    EXPECT_FALSE (container.getParentDirectory().exists());
    EXPECT_FALSE (sibling.exists());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_EQ (said, "") << "another product's file is no file the user added";
}

TEST_F (InstalledRecordUninstallTest, ARecordThatCannotBeSavedAfterwardsIsNoUninstallAndSaysSo)
{
    const auto bundle = makeBundle (vst3Folder().getChildFile ("Product.vst3"));
    const auto record = InstalledRecord::getFile();
    // The record on a full file system: read, never rewritten.
    hubtest::FullFileSystem full (record.getParentDirectory(),
                                  [&] { EXPECT_TRUE (InstalledRecord::addEntry ("001", "1", { path (bundle) })); });
    // Asserted because, without the mount, the refusal below would prove nothing about a full
    // disk.
    ASSERT_TRUE (full.isMounted()) << full.getErrors();
    // The entry is readable from the full file system before the uninstall is tried.
    ASSERT_EQ (recordedFiles ("001"), juce::StringArray (path (bundle)));

    // Not even its journal can be written: nothing is touched.
    juce::String whyNot;
    // The uninstall fails before touching anything: the bundle is still there and the record's
    // entry is unchanged.
    EXPECT_FALSE (InstalledRecord::uninstallProduct ("001", &whyNot));
    EXPECT_TRUE (whyNot.startsWith ("The uninstall could not be started")) << whyNot;
    EXPECT_TRUE (bundle.isDirectory());
    EXPECT_EQ (recordedFiles ("001"), juce::StringArray (path (bundle)));
}

//==============================================================================
// Uninstalls by the manifest of a real install, with faults at chosen steps.

namespace
{
// Every test here starts from a real install of product "001", so uninstalls go by the manifest
// that install wrote.
struct ManifestUninstallTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;

    // Where the fixture archive's bundle lands in the fake context's VST3 folder.
    juce::File bundle() const { return context.vst3Folder.getChildFile ("Tallowmere.vst3"); }

    void SetUp() override
    {
        const auto outcome = installtest::installArchive (context, "001", "1.0", installtest::fixtureArchive ("instrument-bundle"));
        // A fatal failure in SetUp stops gtest from running the test body, so no test runs without
        // a finished install.
        ASSERT_TRUE (outcome.installed) << outcome.error;
    }

    // Uses the folders of the fake context, so the checks and the removals see the same install
    // folders as the install did.
    bool uninstall (juce::String& said) { return InstalledRecord::uninstallProduct ("001", InstallFolders::current (context), &said); }
};
} // namespace

TEST_F (ManifestUninstallTest, AFolderSwappedForALinkMidwayLeavesWhereTheLinkLeadsAndSaysSo)
{
    // The user's own copy of the bundle's binary, bytes and times alike.
    const auto placed = bundle().getChildFile ("Contents/x86_64-win/Tallowmere.vst3");
    const auto documents = KnownFolders::getProfile().getChildFile ("Documents");
    const auto theirs = documents.getChildFile ("x86_64-win/Tallowmere.vst3");
    ASSERT_TRUE (theirs.getParentDirectory().createDirectory());
    ASSERT_TRUE (platform::FileOps::copyFile (placed, theirs).ok);

    // At the first file removed, another process swaps the binary's folder
    // for a link to the user's Documents.
    int removed = 0;
    // Fires once, on the first "removed listed file" step: it moves the binary's folder aside and
    // puts a link to the user's copy in its place, so the later listed files resolve into
    // Documents.
    platform::FaultInjection::setStepHook ([&] (const juce::String& step)
    {
        // Short-circuit evaluation means removed counts only matching steps, so the swap happens
        // exactly once.
        if (step != "removed listed file" || ++removed != 1)
            return;
        EXPECT_TRUE (platform::FileOps::renameFile (placed.getParentDirectory(), root.getRoot().getChildFile ("moved-away")).ok);
        EXPECT_TRUE (theirs.getParentDirectory().createSymbolicLink (placed.getParentDirectory(), true));
    });

    juce::String said;
    EXPECT_TRUE (uninstall (said)) << said;
    // Cleared so the hook cannot fire in any later uninstall.
    platform::FaultInjection::setStepHook ({});

    EXPECT_TRUE (theirs.existsAsFile()) << "what the link leads to is never touched";
    // Equal sizes also show the moved-aside binary was not removed; a missing file would report
    // size 0.
    EXPECT_EQ (theirs.getSize(), root.getRoot().getChildFile ("moved-away/Tallowmere.vst3").getSize());
    EXPECT_TRUE (placed.getParentDirectory().isSymbolicLink());
    // The message names the folder that became a link and says it was left there.
    EXPECT_TRUE (said.contains ("Left " + platform::HomePath::abbreviateHome (path (placed.getParentDirectory()))
                                + " (it is a link now, which Quorvelle Hub does not follow).")) << said;
    // Listed files outside the swapped folder, such as the bundle's desktop.ini, are still
    // removed.
    EXPECT_FALSE (bundle().getChildFile ("desktop.ini").exists());
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
}

TEST_F (ManifestUninstallTest, AnInstallFolderTheUserMovedAndLeftALinkToIsFollowedAtItsNameOnly)
{
    // Moved to another disk with mv, a link left in its place: the folder
    // is still the user's install folder, reached through the link.
    const auto moved = root.getRoot().getChildFile ("Elsewhere/VST3");
    ASSERT_TRUE (moved.getParentDirectory().createDirectory());
    // The VST3 folder is renamed away and a link is left at its old path, as a move with mv would
    // leave it.
    ASSERT_TRUE (platform::FileOps::renameFile (context.vst3Folder, moved).ok);
    ASSERT_TRUE (moved.createSymbolicLink (context.vst3Folder, true));
    // The user's own bundle in the moved folder, reached through the link, must survive.
    installtest::writeFile (moved.getChildFile ("Theirs.vst3/Contents/theirs.txt"), "the user's");

    juce::String said;
    EXPECT_TRUE (uninstall (said)) << said;
    EXPECT_EQ (said, "");
    // existsWithoutFollowing is used so that even a leftover link named like the bundle would
    // count as not removed.
    EXPECT_FALSE (platform::FileOps::existsWithoutFollowing (moved.getChildFile ("Tallowmere.vst3")));
    EXPECT_EQ (moved.getChildFile ("Theirs.vst3/Contents/theirs.txt").loadFileAsString(), "the user's");
    EXPECT_TRUE (context.vst3Folder.isSymbolicLink()) << "the user's link stays";
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
}

TEST_F (ManifestUninstallTest, AFileTheDiskWillNotLetGoKeepsTheProductRecordedWithWhatRemainsUntilItIsFree)
{
    const auto resources = bundle().getChildFile ("Contents/Resources");
    juce::String errors, said;
    // chattr +i makes Resources immutable on Linux, so the file inside it cannot be unlinked.
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "+i", resources.getFullPathName() }, errors)) << errors;
    const bool removed = uninstall (said);
    // The flag is cleared right after the uninstall, before any check, so no failed assertion can
    // leave a folder that later cleanup cannot delete.
    ASSERT_TRUE (hubtest::runTool ({ "chattr", "-i", resources.getFullPathName() }, errors)) << errors;

    // The product stays recorded, the message names the stuck file with the system's error text,
    // desktop.ini still goes and no journal is left behind.
    EXPECT_FALSE (removed);
    EXPECT_TRUE (said.contains ("Could not remove " + platform::HomePath::abbreviateHome (path (resources.getChildFile ("moduleinfo.json")))
                                + ": Operation not permitted.")) << said;
    EXPECT_TRUE (said.contains ("stays in the list of installed products")) << said;
    EXPECT_TRUE (InstalledRecord::hasEntry ("001"));
    EXPECT_FALSE (bundle().getChildFile ("desktop.ini").exists());
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    ownership::PlacedManifest left;
    // The manifest is rewritten to list only the single file that could not be removed.
    ASSERT_EQ (InstalledManifest::load ("001", left), InstalledManifest::Read::ok);
    EXPECT_EQ (left.countFiles(), 1u);

    said.clear();
    // Once the file is free, a second uninstall removes the rest with no message and drops the
    // record entry.
    EXPECT_TRUE (uninstall (said)) << said;
    EXPECT_EQ (said, "");
    EXPECT_FALSE (bundle().exists());
    EXPECT_FALSE (InstalledRecord::hasEntry ("001"));
}
