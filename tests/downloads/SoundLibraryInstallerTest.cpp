/*
 * Tests installing the sound library and a patch into it: an archive goes through
 * InstallPipeline::installArchive into the library folder the fake context points at. Each test
 * then checks the containers placed, the files recorded in the installed record and the copy line
 * in the log. It also checks the sample player's settings file and the user's own files beside the
 * library. SoundLibraryModes runs its tests twice: with the library under the scratch root
 * ("Renamed"), and on a second file system ("Copied"), where the test is skipped if none exists.
 * SoundLibrarySizes checks only the text of sizes.
 */
#include "InstallStateSupport.h"
#include "InstallTestSupport.h"
#include "platform/HomePath.h"

#include "downloads/DropCleaner.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstallPipeline.h"
#include "downloads/InstalledRecord.h"
#include "downloads/NotationSetup.h"
#include "downloads/SoundLibraryInstaller.h"
#include "platform/FaultInjection.h"
#include "services/HubLog.h"
#include "support/ScratchMounts.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using installtest::strings;
using installtest::writeFile;

namespace
{
// Members are built in this order and torn down in reverse, so the fake context goes first, then
// the fault reset, then the scratch root.
struct SoundLibraryInstallTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;

    // The folder is created here because a chosen library whose folder is missing stops the
    // install (see the unplugged drive test below). The returned SamplerInstruments child is where
    // the containers land.
    juce::File useLibraryAt (const juce::File& folder)
    {
        folder.createDirectory();
        context.librarySetting = folder;
        return folder.getChildFile ("SamplerInstruments");
    }

    InstallOutcome install (const char* layout, const juce::String& productId)
    {
        return install (installtest::fixtureArchive (layout), productId);
    }

    // Every job is version "1.0". Waiting on DropCleaner before returning means anything it is
    // still clearing is gone before the test looks at the folders.
    InstallOutcome install (const juce::File& archive, const juce::String& productId)
    {
        InstallJob job;
        job.productId = productId;
        job.version = "1.0";
        job.archiveFile = archive;
        const auto outcome = InstallPipeline::installArchive (context, job);
        DropCleaner::waitForAll();
        return outcome;
    }

    // Reads the "files" array of the product's entry in the installed record. It gives an empty
    // list when the product has no entry or the property is no array, since getArray then yields
    // null. A full library records the single SamplerInstruments folder; a patch records its own
    // files.
    static juce::StringArray recordedFiles (const juce::String& productId)
    {
        juce::StringArray files;
        const auto list = InstalledRecord::load().getProperty (productId, {}).getProperty ("files", {});
        if (auto* array = list.getArray())
            for (const auto& f : *array)
                files.add (f.toString());
        return files;
    }

    // Counts every copy line in the recent log, so a test can compare counts before and after to
    // prove that a step wrote none.
    static int copyLines()
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText()))
            count += line.contains ("sound library copy -> ") ? 1 : 0;
        return count;
    }

    // Walks the log from its last line backwards (the loop starts at size - 1), so it returns the
    // newest copy line, or an empty string if there is none.
    static juce::String lastCopyLine()
    {
        const auto lines = juce::StringArray::fromLines (HubLog::getInstance().getRecentText());
        for (int i = lines.size(); --i >= 0;)
            if (lines[i].contains ("sound library copy -> "))
                return lines[i];
        return {};
    }
};

struct SoundLibraryModes : SoundLibraryInstallTest, ::testing::WithParamInterface<bool>
{
    // getFolder() is an empty File when no second file system can be had, and SetUp below tests
    // for that.
    installtest::OtherFileSystemFolder otherFileSystem;

    juce::File libraryFolder()
    {
        if (! GetParam())
            return root.getRoot().getChildFile ("Drive/Library");
        return otherFileSystem.getFolder().getChildFile ("Library");
    }

    // Only the copied mode needs the second file system; the renamed mode always runs.
    void SetUp() override
    {
        if (GetParam() && otherFileSystem.getFolder() == juce::File())
            GTEST_SKIP() << "no second file system (/dev/shm) to copy across";
    }
};
} // namespace

// The test names show which way the library reached its folder: false keeps it under the scratch
// root, true puts it on the other file system.
INSTANTIATE_TEST_SUITE_P (MoveOrCopy, SoundLibraryModes, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("Copied") : std::string ("Renamed"); });

// The four containers include a nested one and an upper-case extension, and the log line must
// count all four ("4 of 4"). The sample player's settings and the context's last sync must both
// point at the new SamplerInstruments folder.
TEST_P (SoundLibraryModes, AFirstLibraryIsPlacedLoggedRecordedAndShownToTheSamplePlayer)
{
    const auto target = useLibraryAt (libraryFolder());

    const auto outcome = install ("soundlibrary-full", "006");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    for (const auto* container : { "Strings.spc", "Brass.spc", "Percussion/Timpani.spc", "Choir.SPC" })
        EXPECT_TRUE (target.getChildFile (container).existsAsFile()) << container;
    EXPECT_EQ (recordedFiles ("006"), strings ({ target.getFullPathName() }));

    const auto line = lastCopyLine();
    EXPECT_TRUE (line.contains ("sound library copy -> " + target.getFullPathName()
                                + ": 4 of 4 containers, copyDirectoryTo=ok, free after=")) << line;

    const auto settings = juce::parseXML (NotationSetup::getSamplePlayerSettingsFile());
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getStringAttribute ("instrumentFolder"), target.getFullPathName());
    EXPECT_EQ (context.lastSynced, target);
}

TEST_P (SoundLibraryModes, AnUpdateWithContainersReplacesWhatTheHubPlacedAndKeepsTheUsersFiles)
{
    // An installed older library (one container more than the newer one),
    // with what the sample player and the user saved there since (the Hub
    // points the sample player's presets here), and one of the library's
    // own containers the user changed.
    const auto target = useLibraryAt (libraryFolder());
    // The older archive is the full fixture plus one extra container, Percussion/Retired.spc,
    // which the newer version no longer carries.
    const auto older = installstate::makeOlderVersion (installtest::fixtureArchive ("soundlibrary-full"),
                                                       root.getRoot().getChildFile ("archives/older.zip"),
                                                       "Tallowmere Sound Library/SamplerInstruments/Percussion/Retired.spc");
    ASSERT_TRUE (install (older, "006").installed);
    const auto retired = target.getChildFile ("Percussion/Retired.spc");
    ASSERT_TRUE (retired.existsAsFile());
    const auto brass = target.getChildFile ("Brass.spc");
    // The user changes a container the Hub placed. The update must keep those bytes under the kept
    // name and say so in its only notice, while the user's preset, kit and own container, which no
    // archive lists, stay untouched.
    ASSERT_TRUE (brass.replaceWithText ("the user's own brass"));
    const auto preset = writeFile (target.getChildFile ("My Lead.qpreset"), "the user's preset");
    const auto kit = writeFile (target.getChildFile ("My Kits/kit.wav"), "the user's kit");
    const auto ownContainer = writeFile (target.getChildFile ("My Kits/MyKit.spc"), "the user's container");

    const auto outcome = install ("soundlibrary-full", "006");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_FALSE (retired.exists()) << "a container the new version no longer carries goes";
    EXPECT_FALSE (target.getChildFile ("Strings.spc").loadFileAsString().startsWith ("older ")) << "what the archive carries is replaced";
    EXPECT_FALSE (brass.loadFileAsString().startsWith ("older ")) << "what the archive carries is replaced";
    const auto keptBrass = target.getChildFile ("Brass (changed, kept by Quorvelle Hub).spc");
    EXPECT_EQ (keptBrass.loadFileAsString(), "the user's own brass");
    EXPECT_EQ (outcome.notices, strings ({ "Kept " + platform::HomePath::abbreviateHome (brass.getFullPathName())
                                           + " as \"Brass (changed, kept by Quorvelle Hub).spc\" (changed since Quorvelle Hub placed it)." }));
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");
    EXPECT_EQ (kit.loadFileAsString(), "the user's kit");
    EXPECT_EQ (ownContainer.loadFileAsString(), "the user's container");
    EXPECT_EQ (recordedFiles ("006"), strings ({ target.getFullPathName() }));
    // No file of the older install may be left over beside the new one.
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (target, {})).joinIntoString ("\n"), "");
}

TEST_P (SoundLibraryModes, AFirstLibraryInAFolderThatHoldsOneOfTheUsersKeepsItsFiles)
{
    const auto target = useLibraryAt (libraryFolder());
    const auto kit = writeFile (target.getChildFile ("My Kits/kit.wav"), "the user's kit");

    const auto outcome = install ("soundlibrary-full", "006");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (kit.loadFileAsString(), "the user's kit");
    EXPECT_TRUE (target.getChildFile ("Percussion/Timpani.spc").existsAsFile());
}

// Needs root to mount a small drive inside the library, and is skipped otherwise. The update and
// the uninstall must both leave the drive and everything on it, including a container that looks
// like the library's own.
TEST_F (SoundLibraryInstallTest, ADriveMountedInsideTheLibrarySurvivesAnUpdateAndTheUninstall)
{
    const auto target = useLibraryAt (root.getRoot().getChildFile ("Drive/Library"));
    ASSERT_TRUE (install ("soundlibrary-full", "006").installed);
    const auto mountPoint = target.getChildFile ("External Drive");
    hubtest::SmallDrive drive (mountPoint);
    if (! drive.isMounted())
        GTEST_SKIP() << "cannot mount a small drive here (needs root): " << drive.getErrors();
    const auto take = writeFile (mountPoint.getChildFile ("take1.wav"), "the user's recording");
    const auto theirs = writeFile (mountPoint.getChildFile ("Other Library/Organ.spc"), "another library's container");

    // A full update: the drive is no part of it, containers on it included.
    ASSERT_TRUE (install ("soundlibrary-full", "006").installed);
    EXPECT_EQ (take.loadFileAsString(), "the user's recording");
    EXPECT_EQ (theirs.loadFileAsString(), "another library's container");

    // The uninstall removes the library with all it holds, except the
    // folders that lead to the drive and the drive itself; the user is told.
    juce::String whyNot;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &whyNot));
    EXPECT_EQ (take.loadFileAsString(), "the user's recording");
    EXPECT_EQ (theirs.loadFileAsString(), "another library's container");
    EXPECT_FALSE (target.getChildFile ("Strings.spc").exists());
    EXPECT_FALSE (target.getChildFile ("Percussion").exists());
    // After the uninstall the library folder holds only the mount point, and both the message and
    // the log name it with the reason it was left.
    EXPECT_EQ (platform::FileOps::listChildren (target), juce::Array<juce::File> { mountPoint });
    EXPECT_TRUE (whyNot.contains (mountPoint.getFullPathName())) << whyNot;
    EXPECT_TRUE (whyNot.contains ("(another file system is mounted there).")) << whyNot;
    const auto log = HubLog::getInstance().getRecentText();
    EXPECT_TRUE (log.contains ("left " + mountPoint.getFullPathName() + " (another file system is mounted there)")) << log;
    EXPECT_TRUE (log.contains ("uninstalled 006: Left " + mountPoint.getFullPathName())) << log;
    EXPECT_TRUE (InstalledRecord::load().getProperty ("006", {}).isVoid());
    EXPECT_FALSE (InstallJournal::getFile ("006").exists());
    // The uninstall leaves neither a journal nor a journal kept as ".bad".
    EXPECT_FALSE (InstallJournal::getFile ("006").getSiblingFile ("install_journal_006.json.bad").exists());
}

TEST_P (SoundLibraryModes, APatchIsMergedAndItsUninstallLeavesTheLibrary)
{
    const auto target = useLibraryAt (libraryFolder());
    ASSERT_TRUE (install ("soundlibrary-full", "006").installed);
    const auto settingsText = NotationSetup::getSamplePlayerSettingsFile().loadFileAsString();
    const auto linesBefore = copyLines();
    const auto mine = writeFile (target.getChildFile ("My Notes.txt"));

    const auto outcome = install ("soundlibrary-patch", "007");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    const auto instruments = target.getChildFile ("Instruments.json");
    const auto preset = target.getChildFile ("Presets/Legato.preset");
    EXPECT_TRUE (instruments.loadFileAsString().contains ("1.0.1"));
    EXPECT_TRUE (preset.existsAsFile());
    EXPECT_TRUE (target.getChildFile ("Strings.spc").existsAsFile());
    EXPECT_TRUE (mine.existsAsFile());
    // A patch over an installed library is merged. It writes no new copy line and leaves the
    // sample player's settings as they were.
    EXPECT_EQ (copyLines(), linesBefore);
    EXPECT_EQ (NotationSetup::getSamplePlayerSettingsFile().loadFileAsString(), settingsText);

    // The patch records its own files, never the library folder.
    EXPECT_EQ (recordedFiles ("007"), strings ({ instruments.getFullPathName(), preset.getFullPathName() }));

    ASSERT_TRUE (InstalledRecord::uninstallProduct ("007", InstallFolders::current (context)));
    EXPECT_FALSE (preset.exists());
    // The patch's Instruments.json replaced the library's, so uninstalling the patch removes only
    // its preset and the newer Instruments.json stays as the library's.
    EXPECT_TRUE (instruments.loadFileAsString().contains ("1.0.1")) << "what the patch replaced is the library's now";
    EXPECT_TRUE (target.getChildFile ("Strings.spc").existsAsFile());
    EXPECT_TRUE (target.getChildFile ("Percussion/Timpani.spc").existsAsFile());
    EXPECT_TRUE (mine.existsAsFile());
}

// With no library installed the patch is copied as a whole folder. It carries no containers ("0 of
// 0"), so no sample player settings are written and nothing is synced.
TEST_F (SoundLibraryInstallTest, APatchWithoutAnInstalledLibraryIsCopiedWhole)
{
    const auto target = context.getLibraryFolder().getChildFile ("SamplerInstruments");

    const auto outcome = install ("soundlibrary-patch", "007");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (target.getChildFile ("Presets/Legato.preset").existsAsFile());
    EXPECT_EQ (recordedFiles ("007"), strings ({ target.getFullPathName() }));
    EXPECT_TRUE (lastCopyLine().contains (": 0 of 0 containers, copyDirectoryTo=ok")) << lastCopyLine();
    EXPECT_FALSE (NotationSetup::getSamplePlayerSettingsFile().exists());
    EXPECT_EQ (context.lastSynced, juce::File());
}

// The chosen folder's parent is missing, so the install must fail with the drive message before
// creating either folder. The default library folder with its Keep.spc must stay as it was.
TEST_F (SoundLibraryInstallTest, AChosenLibraryOnAMissingDriveStopsBeforeAnythingIsTouched)
{
    const auto unplugged = root.getRoot().getChildFile ("Unplugged Drive/Library");
    context.librarySetting = unplugged;
    const auto defaultLibrary = writeFile (context.getLibraryFolder().getChildFile ("SamplerInstruments/Keep.spc"));

    const auto result = install ("soundlibrary-full", "006");
    EXPECT_FALSE (result.installed);
    EXPECT_EQ (result.error, "Library location unavailable: " + unplugged.getFullPathName() + " (is the drive connected?)");
    EXPECT_FALSE (unplugged.exists());
    EXPECT_FALSE (unplugged.getParentDirectory().exists());
    EXPECT_TRUE (defaultLibrary.existsAsFile());
    EXPECT_TRUE (InstalledRecord::load().getProperty ("006", {}).isVoid());
}

// Only the parent exists here, and that is enough for the install to create the chosen folder
// itself.
TEST_F (SoundLibraryInstallTest, AChosenLibraryWhoseParentExistsIsCreated)
{
    const auto chosen = root.getRoot().getChildFile ("Drive/New Library");
    chosen.getParentDirectory().createDirectory();
    context.librarySetting = chosen;

    const auto outcome = install ("soundlibrary-full", "006");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (chosen.getChildFile ("SamplerInstruments/Brass.spc").existsAsFile());
}

// A second file system is needed so that the library is copied rather than renamed. Failing the
// third copy stands in for a full disk: the install must remove the partly written target, record
// nothing and write no sample player settings.
TEST_F (SoundLibraryInstallTest, ADiskThatFillsDuringTheCopyLeavesNoPartialLibrary)
{
    installtest::OtherFileSystemFolder elsewhere;
    if (elsewhere.getFolder() == juce::File())
        GTEST_SKIP() << "no second file system (/dev/shm) to copy across";
    const auto target = useLibraryAt (elsewhere.getFolder().getChildFile ("Library"));
    platform::FaultInjection::setFailNthCopy (3);

    const auto outcome = install ("soundlibrary-full", "006");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, "Could not write the sound library to " + target.getFullPathName()
                                  + ". Check you have enough free disk space and that the drive is connected.");
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (lastCopyLine().contains ("copyDirectoryTo=FAILED")) << lastCopyLine();
    EXPECT_TRUE (InstalledRecord::load().getProperty ("006", {}).isVoid());
    EXPECT_FALSE (NotationSetup::getSamplePlayerSettingsFile().exists());
}

TEST_F (SoundLibraryInstallTest, AMergeCopyThatFailsStopsTheInstall)
{
    installtest::OtherFileSystemFolder elsewhere;
    if (elsewhere.getFolder() == juce::File())
        GTEST_SKIP() << "no second file system (/dev/shm) to copy across";
    const auto target = useLibraryAt (elsewhere.getFolder().getChildFile ("Library"));
    ASSERT_TRUE (install ("soundlibrary-full", "006").installed);
    // The first copy of the patch's merge fails. The error names the library folder, and the
    // library installed before it stays in place.
    platform::FaultInjection::setFailNthCopy (1);

    const auto outcome = install ("soundlibrary-patch", "007");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, "Could not write the sound library to " + target.getFullPathName()
                                  + ". Check you have enough free disk space and that the drive is connected.");
    EXPECT_TRUE (target.getChildFile ("Strings.spc").existsAsFile());
    EXPECT_TRUE (InstalledRecord::load().getProperty ("007", {}).isVoid());
}

// Sizes step by 1024 and keep the largest unit the value reaches, with one decimal. For example,
// 1536 / 1024 = 1.5 KB, and 1048575 bytes stays in KB as 1024.0 because it is one byte short of 1
// MB. A single byte is written as "1 byte".
TEST (SoundLibrarySizes, SizesAreWrittenInTheirLargestUnitWithOneDecimal)
{
    struct Case { juce::int64 bytes; const char* text; };
    const Case cases[] = {
        { 0, "0 bytes" },         { 1, "1 byte" },           { 1023, "1023 bytes" },
        { 1024, "1.0 KB" },       { 1536, "1.5 KB" },        { 1048575, "1024.0 KB" },
        { 1048576, "1.0 MB" },    { 1073741823, "1024.0 MB" },
        { 1073741824, "1.0 GB" }, { 55083526963LL, "51.3 GB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SoundLibraryInstaller::describeSize (c.bytes), juce::String (c.text)) << c.bytes;
}
