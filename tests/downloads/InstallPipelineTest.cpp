/*
 * Tests the install pipeline. Each test installs an archive into a fake install context under a
 * scoped root folder, using either a named fixture or a zip built on the spot. It then checks the
 * returned outcome (installed flag, error text, placed paths, notation file counts), the files on
 * disk and the product's entry in the installed record. The tests that expect failure set write
 * faults through FaultInjection or a real file size limit in a child process. They compare
 * snapshots taken before and after to show that nothing was left changed, and most also check that
 * the product's extraction folder is gone afterwards. InstallPipelineModes runs each of its tests
 * twice: once with items renamed into place and once with items copied onto a second file system.
 */
#include "InstallStateSupport.h"
#include "InstallTestSupport.h"

#include "downloads/InstallJournal.h"
#include "downloads/InstallPipeline.h"
#include "downloads/InstalledRecord.h"
#include "downloads/NotationSetup.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "platform/MenuShortcut.h"
#include "support/ChildTestProcess.h"
#include "support/TestEnvironment.h"
#include "../platform/PlatformTestSupport.h"

#include <clocale>
#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

using installtest::strings;
using installtest::writeFile;

namespace
{
// The exact error for a file that cannot be opened as an archive. The tests expect it for an empty
// file, a file with an HTML body, a missing path and a truncated zip.
const char* const invalidArchive = "Downloaded file is not a valid archive";
// The exact error when the archive opens but yields nothing to place. The Sibelius and Dorico
// tests also expect it when notation files are all there is and their setup or support folder is
// absent.
const char* const nothingFound = "No plugin files found in archive";

// Members are built in declaration order, so temp is looked up only after root and context exist.
struct InstallPipelineTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    juce::File temp = platform::KnownFolders::getPrivateTempFolder();

    // Every test installs through here; a test that leaves the defaults installs product "001" at
    // version "1.0".
    InstallOutcome install (const juce::File& archive, const juce::String& productId = "001",
                            const juce::String& version = "1.0")
    {
        return installtest::installArchive (context, productId, version, archive);
    }

    // Takes a fixture layout name and forwards it with the default version, so a string literal
    // picks this overload over the juce::File one.
    InstallOutcome install (const char* layout, const juce::String& productId = "001")
    {
        return install (installtest::fixtureArchive (layout), productId);
    }

    // Returns a void var when the record has no entry for the id, because getProperty falls back
    // to the empty default. The tests use isVoid() on it to show that nothing was recorded.
    static juce::var entry (const juce::String& productId)
    {
        return InstalledRecord::load().getProperty (productId, {});
    }

    // Returns an empty list when the product or its "files" property is absent, because getArray()
    // yields null for anything that is not an array.
    static juce::StringArray recordedFiles (const juce::String& productId)
    {
        juce::StringArray files;
        const auto list_ = entry (productId).getProperty ("files", {});
        if (auto* list = list_.getArray())
            for (const auto& f : *list)
                files.add (f.toString());
        return files;
    }

    // Full path as a string, so it can be compared with the path strings the outcome and the
    // record hold.
    juce::String path (const juce::File& f) const { return f.getFullPathName(); }
};

/** The same installs with items renamed into place (the install folders on
    the extraction folder's file system) and with every item copied (the
    install folders on another file system, where rename(2) gives EXDEV). */
struct InstallPipelineModes : InstallPipelineTest, ::testing::WithParamInterface<bool>
{
    // getFolder() returns a default juce::File when no second file system is available; SetUp and
    // the copy test skip on that.
    installtest::OtherFileSystemFolder otherFileSystem;

    // A false parameter keeps the default folders, so items are renamed. A true one moves every
    // install folder and the library setting onto the other file system, which makes rename fail
    // and forces the pipeline to copy.
    void SetUp() override
    {
        if (! GetParam())
            return;
        if (otherFileSystem.getFolder() == juce::File())
            GTEST_SKIP() << "no second file system (/dev/shm) to copy across";

        // The library setting is moved along with the install folders, so library items take the
        // copy path too.
        context.installBelow (otherFileSystem.getFolder());
        context.librarySetting = otherFileSystem.getFolder().getChildFile ("Library");
        context.librarySetting.createDirectory();
    }
};
} // namespace

// The name generator gives each instance the suffix "Renamed" or "Copied" in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P (MoveOrCopy, InstallPipelineModes, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("Copied") : std::string ("Renamed"); });

// Replacing a bundle removes the files the older version placed, including one the newer archive
// no longer has. It keeps a file the user added inside the bundle afterwards.
TEST_P (InstallPipelineModes, ADeepVst3BundleReplacesTheOlderBundle)
{
    // The older version placed a file the newer one no longer carries; the
    // user saved a preset inside the bundle since.
    const auto older = installtest::makeZip (root.getRoot().getChildFile ("archives"), "older.zip", {
        { "Plug.vst3/old-build.bin", "the older build" },
        { "Plug.vst3/Contents/x86_64-win/Plug.vst3", "older binary" } });
    // The older install must succeed first, so the record already lists the bundle as this
    // product's.
    ASSERT_TRUE (install (older).installed);
    const auto bundle = context.vst3Folder.getChildFile ("Plug.vst3");
    // Written after the older install, so this file is not among anything the Hub placed.
    const auto preset = writeFile (bundle.getChildFile ("Contents/Presets/Mine.vstpreset"), "the user's preset");

    const auto outcome = install ("vst3-deep");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (outcome.error, "");
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-win/Plug.vst3").existsAsFile());
    EXPECT_NE (bundle.getChildFile ("Contents/x86_64-win/Plug.vst3").loadFileAsString(), "older binary");
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_FALSE (bundle.getChildFile ("old-build.bin").exists());
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");
    // installedFiles and leftovers come from InstallStateSupport; here they must report nothing in
    // the bundle.
    EXPECT_EQ (installstate::leftovers (installstate::installedFiles (bundle, {})).joinIntoString (", "), "");
    // The outcome and the record hold the bundle folder as a single path, not each file inside it.
    EXPECT_EQ (outcome.installedPaths, strings ({ path (bundle) }));
    EXPECT_EQ (recordedFiles ("001"), strings ({ path (bundle) }));
    EXPECT_EQ (entry ("001").getProperty ("version", {}).toString(), "1.0");
    // The extraction folder is removed after a successful install.
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("001").exists());
}

// A program at the archive's top level lands in the applications folder with a menu shortcut that
// names it. Helper.exe from the layout does not land at the folder's top level.
TEST_P (InstallPipelineModes, TopLevelProgramsAreInstalledWithAMenuShortcut)
{
    const auto outcome = install ("app-top-level");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    const auto program = context.applicationsFolder.getChildFile ("App.exe");
    const auto shortcut = platform::MenuShortcut::getShortcutFileFor (program);
    EXPECT_TRUE (program.existsAsFile());
    EXPECT_FALSE (context.applicationsFolder.getChildFile ("Helper.exe").exists());
    EXPECT_TRUE (shortcut.existsAsFile());
    EXPECT_TRUE (shortcut.loadFileAsString().contains (path (program)));
    // Order matters: the program's path comes first and the shortcut's second.
    EXPECT_EQ (recordedFiles ("001"), strings ({ path (program), path (shortcut) }));
}

// Two distinct product ids, so the second install adds beside the first instead of replacing it.
TEST_P (InstallPipelineModes, ArchivesMadeOnWindowsAndZip64ArchivesInstall)
{
    auto outcome = install ("windows-backslash", "010");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (context.vst3Folder.getChildFile ("Brasswick.vst3/Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_TRUE (context.applicationsFolder.getChildFile ("Brasswick.exe").existsAsFile());
    EXPECT_TRUE (context.getLibraryFolder().getChildFile ("SamplerInstruments/Brasswick/Horns.spc").existsAsFile());

    outcome = install ("zip64", "011");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (context.vst3Folder.getChildFile ("Plug64.vst3/Contents/x86_64-win/Plug64.vst3").existsAsFile());
    EXPECT_TRUE (context.applicationsFolder.getChildFile ("App64.exe").existsAsFile());
}

// Install, uninstall and reinstall of folders whose names are made only of dots. Uninstall must
// bring the disk back exactly to the baseline, and reinstalling must reproduce exactly the first
// installed state.
TEST_P (InstallPipelineModes, FoldersNamedOnlyWithDotsInstallUninstallAndReinstallExactly)
{
    // Created before the baseline, so the uninstall is expected to leave these folders in place
    // and empty, not remove them.
    for (const auto& folder : { context.vst3Folder, context.applicationsFolder, context.getLibraryFolder() })
        ASSERT_TRUE (folder.createDirectory().wasOk());

    // The folders that receive the product and the one its archive is
    // unpacked in (the settings the install writes are not its content).
    const auto disk = [this]
    {
        // Keys are prefixed with each folder's full path, so equal relative paths in different
        // folders do not overwrite one another in the map.
        std::map<juce::String, juce::String> all;
        for (const auto& folder : { context.vst3Folder, context.applicationsFolder, context.getLibraryFolder(),
                                    InstallPipeline::getExtractionFolder ("030").getParentDirectory() })
            for (const auto& [path, value] : installtest::snapshot (folder))
                all[folder.getFullPathName() + "/" + path] = value;
        return all;
    };

    const auto before = disk();
    const auto bundle = context.vst3Folder.getChildFile ("Thing.vst3");
    const auto library = context.getLibraryFolder().getChildFile ("SamplerInstruments");

    auto outcome = install ("dot-folders", "030");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (bundle.getChildFile ("Contents/.../cache.bin").existsAsFile());
    EXPECT_TRUE (bundle.getChildFile ("Contents/..../deeper/state.bin").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Thing/.../cache.spc").existsAsFile());
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("030").exists());
    // Kept to show that the later reinstall recreates this state exactly.
    const auto installed = disk();

    ASSERT_TRUE (InstalledRecord::uninstallProduct ("030", InstallFolders::current (context)));
    // An empty list of changed paths means the uninstall removed every dot-named folder and file
    // the install created.
    EXPECT_EQ (installtest::changedPaths (before, disk()).joinIntoString (", "), "");
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (library.exists());

    outcome = install ("dot-folders", "030");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (installtest::changedPaths (installed, disk()).joinIntoString (", "), "");
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("030").exists());
}

// setlocale with a null locale only queries the current LC_CTYPE, so this asserts the precondition
// without changing it.
TEST_P (InstallPipelineModes, NamesBeyondAsciiInstallUnderTheirOwnNamesWhateverTheLocale)
{
    // The Hub runs in the "C" locale, where the archive library cannot hand
    // over a UTF-8 name by itself.
    ASSERT_STREQ (std::setlocale (LC_CTYPE, nullptr), "C");

    const auto bundle = context.vst3Folder.getChildFile (juce::String::fromUTF8 ("\xc3\x9c" "ber Strings.vst3"));
    const auto program = context.applicationsFolder.getChildFile (juce::String::fromUTF8 ("R\xc3\xa9sum\xc3\xa9 Caf\xc3\xa9.exe"));
    const auto shortcut = platform::MenuShortcut::getShortcutFileFor (program);

    // Flagged UTF-8 (Python's zipfile), unflagged UTF-8 bytes (Info-ZIP zip),
    // unflagged code page 437.
    for (const auto* layout : { "names-utf8", "names-infozip", "names-cp437" })
    {
        // Each pass installs product 020 again, so each layout replaces what the previous one
        // placed.
        const auto outcome = install (layout, "020");

        ASSERT_TRUE (outcome.installed) << layout << ": " << outcome.error;
        // The name inside the bundle and the JSON content must come out as the same UTF-8 text,
        // whichever encoding the archive used.
        EXPECT_TRUE (bundle.getChildFile (juce::String::fromUTF8 ("Contents/x86_64-win/\xc3\x9c" "ber Strings.vst3"))
                         .existsAsFile()) << layout;
        EXPECT_EQ (bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString().trim(),
                   juce::String::fromUTF8 ("{\"Name\": \"\xc3\x9c" "ber Strings\"}")) << layout;
        EXPECT_TRUE (program.existsAsFile()) << layout;
        // One item in each folder after every pass shows that no second copy appeared under a
        // wrongly decoded spelling.
        EXPECT_EQ (context.vst3Folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << layout;
        EXPECT_EQ (context.applicationsFolder.getNumberOfChildFiles (juce::File::findFiles), 1) << layout;

        // The record file itself, read as plain JSON.
        const auto record = juce::JSON::parse (InstalledRecord::getFile().loadFileAsString());
        juce::StringArray files;
        if (auto* list = record.getProperty ("020", {}).getProperty ("files", {}).getArray())
            for (const auto& f : *list)
                files.add (f.toString());
        EXPECT_EQ (files, strings ({ path (bundle), path (program), path (shortcut) })) << layout;
    }
}

// Makes HOME and the working folder point to empty folders of their own. If an archive name were
// expanded, its file would land in one of them, and the counts below catch that.
TEST_P (InstallPipelineModes, NamesBeginningWithATildeStayInsideTheirFolders)
{
    // The framework reads a path that begins with '~' as the home folder (or
    // as relative to the working folder): archive names must never be read so.
    const auto home = root.getRoot().getChildFile ("home");
    const auto work = root.getRoot().getChildFile ("work");
    home.createDirectory();
    work.createDirectory();
    // The HOME variable is restored when homeVar goes out of scope.
    platformtest::ScopedEnvironmentVariable homeVar ("HOME", home.getFullPathName().toRawUTF8());
    const auto previousWork = juce::File::getCurrentWorkingDirectory();
    // The working folder is process-wide, so it is changed only around the install and restored
    // before any ASSERT can return early.
    work.setAsCurrentWorkingDirectory();

    const auto archives = installtest::makeZips (root.getRoot().getChildFile ("archives"), {
        { "tilde-library.zip", { { "SamplerInstruments/Strings.spc", "container" } } },
        { "tilde-product.zip", { { "~Plug.vst3/Contents/~/x.bin", "plug" },
                                 { "~App.exe", "program" },
                                 { "SamplerInstruments/~/notes.txt", "patch" },
                                 { "Sibelius/~Sounds.xml", "<sounds/>" } } },
    });
    // The Sibelius support folder must exist before the install, or the Sibelius entry would not
    // be placed.
    const auto sibelius = platform::KnownFolders::getRoamingAppData().getChildFile ("Avid/Sibelius");
    sibelius.createDirectory();
    // Product 006 installs the SamplerInstruments container first, so product 001's entry under it
    // is merged into an existing library item.
    ASSERT_TRUE (install (archives[0], "006").installed);

    const auto outcome = install (archives[1], "001");
    // Restored before the checks, so a failing ASSERT below cannot leave the process in the
    // changed working folder.
    previousWork.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (outcome.installed) << outcome.error;
    // Paths are joined as strings rather than through getChildFile, so the test itself never hands
    // the framework a name that begins with '~'.
    const auto bundle = juce::File (path (context.vst3Folder) + "/~Plug.vst3");
    const auto program = juce::File (path (context.applicationsFolder) + "/~App.exe");
    const auto merged = juce::File (path (context.getLibraryFolder()) + "/SamplerInstruments/~/notes.txt");
    EXPECT_TRUE (juce::File (path (bundle) + "/Contents/~/x.bin").existsAsFile());
    EXPECT_TRUE (program.existsAsFile());
    EXPECT_TRUE (merged.existsAsFile());
    EXPECT_TRUE (juce::File (path (sibelius) + "/Sounds/~Sounds.xml").existsAsFile());
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // The merged file is recorded as its own path, because the container holding it belongs to
    // product 006.
    EXPECT_TRUE (recordedFiles ("001").contains (path (merged)));
    EXPECT_TRUE (recordedFiles ("001").contains (path (program)));
}

TEST_F (InstallPipelineTest, AnArchiveWithoutProductFilesInstallsNothing)
{
    const auto outcome = install ("readme-only");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, nothingFound);
    EXPECT_TRUE (entry ("001").isVoid());
    // Even an archive with nothing to install was unpacked, and its extraction folder must still
    // be removed.
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("001").exists());
}

// For each of the three inputs, the private temp folder stays empty. That shows no extraction
// folder is made before the file opens as an archive.
TEST_F (InstallPipelineTest, NoArchiveMeansNoExtractionFolder)
{
    for (const auto& archive : { installtest::fixtureArchive ("empty"), installtest::fixtureArchive ("html-body"),
                                 root.getRoot().getChildFile ("missing.zip") })
    {
        const auto outcome = install (archive);
        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.error, invalidArchive) << archive.getFileName();
        EXPECT_EQ (temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// A folder left at the extraction path is discarded: its stale bundle is never installed and the
// folder is gone afterwards.
TEST_F (InstallPipelineTest, ALeftoverExtractionFolderIsReplaced)
{
    writeFile (InstallPipeline::getExtractionFolder ("001").getChildFile ("Stale.vst3/file.bin"));

    const auto outcome = install ("vst3-deep");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_FALSE (context.vst3Folder.getChildFile ("Stale.vst3").exists());
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("001").exists());
}

// Ids are used as path components. The rejected ones cover empty and dot names, separators of both
// kinds, a space, a leading slash, a lone tilde and an embedded newline.
TEST_F (InstallPipelineTest, AProductIdIsUsedInAPathOnlyWhenItIsAPlainName)
{
    for (const auto* id : { "001", "Tallowmere-2.0_beta" })
        EXPECT_TRUE (InstallPipeline::isSafeProductId (id)) << id;

    const auto archive = installtest::fixtureArchive ("vst3-deep");
    const auto before = installtest::snapshot (root.getRoot());
    for (const auto* id : { "", ".", "..", "../001", "a/b", "a\\b", "a b", "/abs", "~", "0x\n1" })
    {
        EXPECT_FALSE (InstallPipeline::isSafeProductId (id)) << id;
        // Each rejected id must fail with the id error before anything is written; the single
        // snapshot compared after the loop covers every case.
        const auto outcome = install (archive, id);
        EXPECT_FALSE (outcome.installed) << id;
        EXPECT_TRUE (outcome.error.startsWith ("Cannot install a product with the id")) << id;
    }
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "");
}

// For each damaged or hostile archive, the tree under root is unchanged, nothing is recorded and
// the archive's own bytes are left as they were.
TEST_F (InstallPipelineTest, HostileAndDamagedArchivesWriteNothingAndNeverCountAsInstalled)
{
    const auto outsideTarget = juce::File ("/tmp/quorvelle-fixture-absolute.txt");
    // The outside file may already exist from before, so its absence is checked only when it was
    // absent at the start.
    const bool outsideExistedBefore = outsideTarget.exists();

    struct Case { const char* layout; const char* errorStart; };
    // Only the start of each error is matched, because the text after the prefix varies. Entries
    // whose names cannot be read are named by their position in the archive, since their name
    // cannot be shown.
    const Case cases[] = {
        { "hostile-dotdot", "Failed to extract: refused entry outside the install folder: " },
        { "hostile-absolute", "Failed to extract: refused entry outside the install folder: /tmp/" },
        { "hostile-drive", "Failed to extract: refused entry outside the install folder: C:" },
        { "hostile-symlink", "Failed to extract: refused link entry: escape" },
        { "truncated", invalidArchive },
        { "bitflip", "Failed to extract: Plug.vst3/Contents/x86_64-win/Plug.vst3: " },
        // Names that cannot be read are refused by their place in the archive.
        { "names-unreadable-utf8", "Failed to extract: entry 2 of the archive has a name that cannot be read" },
        { "names-control", "Failed to extract: entry 3 of the archive has a name that cannot be read" },
    };

    for (const auto& [layout, errorStart] : cases)
    {
        const auto archive = installtest::fixtureArchive (layout);
        juce::MemoryBlock archiveBytes;
        archive.loadFileAsData (archiveBytes);
        const auto before = installtest::snapshot (root.getRoot());

        const auto outcome = install (archive);

        EXPECT_FALSE (outcome.installed) << layout;
        EXPECT_TRUE (outcome.error.startsWith (errorStart)) << layout << ": " << outcome.error;
        EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "")
            << layout;
        EXPECT_TRUE (entry ("001").isVoid()) << layout;

        juce::MemoryBlock after;
        archive.loadFileAsData (after);
        // The install must only read the downloaded archive, never move or alter it, so a retry
        // can use the same file.
        EXPECT_EQ (after, archiveBytes) << "the downloaded archive stays as it was";
    }

    if (! outsideExistedBefore)
        EXPECT_FALSE (outsideTarget.exists());
    EXPECT_FALSE (juce::File ("/tmp/quorvelle-fixture-symlink.txt").exists());
}

TEST_F (InstallPipelineTest, AFullDiskDuringExtractionFailsBeforeAnythingIsPlaced)
{
    // Every write past 8 KiB fails through fault injection. The extraction must fail and leave the
    // tree unchanged, because nothing is placed until extraction has finished.
    platform::FaultInjection::setWriteLimit (8 * 1024);
    const auto before = installtest::snapshot (root.getRoot());

    const auto outcome = install ("instrument-bundle");

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.startsWith ("Failed to extract: ")) << outcome.error;
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "");
}

// Uses the real RLIMIT_FSIZE, which applies to the whole process, so the parent reruns this test
// in a child and only checks that the child passed.
TEST (InstallPipelineRealFullDisk, AWriteTheFileSystemRefusesFailsTheExtraction)
{
    const auto archive = installtest::fixtureArchive ("instrument-bundle");   // made before any limit

    if (! hubtest::isChildProcess())
    {
        const auto run = hubtest::runCurrentTestInChild();
        EXPECT_TRUE (run.passed()) << run.output;
        return;
    }

    // In the child: every file write beyond 16 KiB fails with EFBIG, as on a full disk.
    hubtest::ScopedFolderRoot root;
    installtest::FakeInstallContext context;
    // The result is discarded; it is called before the snapshot, so the baseline already includes
    // the temp folder.
    platform::KnownFolders::getPrivateTempFolder();
    const auto before = installtest::snapshot (root.getRoot());
    // Without ignoring SIGXFSZ, a write past the limit would kill the child; ignored, the write
    // fails with EFBIG instead.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit limit {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered; the hard limit keeps its value.
    limit.rlim_cur = 16 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);

    const auto outcome = installtest::installArchive (context, "001", "1.0", archive);

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.startsWith ("Failed to extract: ")) << outcome.error;
    // The system's message for EFBIG must reach the user's error text.
    EXPECT_TRUE (outcome.error.contains ("File too large")) << outcome.error;
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "");
}

// A failed first install removes whatever it had already placed, here the program. A failed update
// leaves the installed files, the record file and the journal exactly as before.
TEST_F (InstallPipelineTest, ABundleThatCannotBeWrittenUndoesTheInstallAndKeepsTheOldVersion)
{
    // First install: whatever was placed before the failure goes again.
    context.vst3Folder.createDirectory();
    const auto program = context.applicationsFolder.getChildFile ("Tallowmere.exe");
    platform::FaultInjection::setWriteAccessDenied (context.vst3Folder);

    auto outcome = install ("instrument-bundle");

    EXPECT_FALSE (outcome.installed);
    // The error names the folder that refused the write, so the user knows which permissions to
    // check.
    EXPECT_EQ (outcome.error, "Could not write to the VST3 folder (" + path (context.vst3Folder) + "). Check permissions.");
    EXPECT_FALSE (context.vst3Folder.getChildFile ("Tallowmere.vst3").exists());
    EXPECT_FALSE (program.exists());
    EXPECT_TRUE (outcome.installedPaths.isEmpty());
    EXPECT_TRUE (entry ("001").isVoid());

    // Update: the old version stays whole and recorded.
    platform::FaultInjection::reset();
    ASSERT_TRUE (install ("instrument-bundle").installed);
    // The snapshot covers root's Install folder, where the installed files are compared.
    const auto before = installtest::snapshot (root.getRoot().getChildFile ("Install"));
    const auto recordBefore = InstalledRecord::getFile().loadFileAsString();
    platform::FaultInjection::setWriteAccessDenied (context.vst3Folder);

    // Version 2.0 makes this an update of the recorded 1.0 install rather than a repeat of it.
    outcome = install (installtest::fixtureArchive ("instrument-bundle"), "001", "2.0");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot().getChildFile ("Install"))).joinIntoString (", "), "");
    EXPECT_EQ (InstalledRecord::getFile().loadFileAsString(), recordBefore);
    // No journal file is left behind after the update is rolled back.
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
}

// Denying writes in the record's folder also blocks the journal beside it. The install must then
// fail before creating the record or any bundle.
TEST_F (InstallPipelineTest, AnInstallWhoseJournalCannotBeWrittenTouchesNothing)
{
    // The journal lies beside the record: without it nothing may be touched.
    const auto recordFile = InstalledRecord::getFile();
    platform::FaultInjection::setWriteAccessDenied (recordFile.getParentDirectory());

    const auto outcome = install ("vst3-deep");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, "Could not write the install's journal (" + path (InstallJournal::getFile ("001"))
                                  + "). Check you have enough free disk space and try again.");
    EXPECT_FALSE (recordFile.exists());
    EXPECT_FALSE (context.vst3Folder.getChildFile ("Plug.vst3").exists());
}

TEST_F (InstallPipelineTest, AVst3FolderThatCannotBeMadeFailsTheInstall)
{
    // A regular file where a folder is expected, so creating a folder below it fails with "Not a
    // directory".
    const auto blocker = writeFile (root.getRoot().getChildFile ("Blocker"));
    context.vst3Folder = blocker.getChildFile ("VST3");

    const auto outcome = install ("vst3-deep");

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.startsWith ("Could not create the VST3 folder (" + path (context.vst3Folder) + "): "))
        << outcome.error;
    EXPECT_TRUE (outcome.error.contains ("Not a directory")) << outcome.error;
    EXPECT_TRUE (entry ("001").isVoid());
}

TEST_F (InstallPipelineTest, AFailedCopyLeavesNoPartialBundleOrProgram)
{
    // Items are copied only when the install folders are on another file system.
    installtest::OtherFileSystemFolder elsewhere;   // so that items are copied, not renamed
    if (elsewhere.getFolder() == juce::File())
        GTEST_SKIP() << "no second file system (/dev/shm) to copy across";
    context.installBelow (elsewhere.getFolder());
    platform::FaultInjection::setFailNthCopy (2);   // the bundle's second file

    const auto outcome = install ("instrument-bundle");

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (outcome.error.startsWith ("Could not write to the VST3 folder (")) << outcome.error;
    EXPECT_FALSE (context.vst3Folder.getChildFile ("Tallowmere.vst3").exists());
    EXPECT_FALSE (context.applicationsFolder.getChildFile ("Tallowmere.exe").exists());
    EXPECT_TRUE (entry ("001").isVoid());

    // Fault injection is set again before this install, and the first copy now fails: the
    // program's only file. The program must not be left half copied, and product 002 must not be
    // recorded.
    platform::FaultInjection::setFailNthCopy (1);
    const auto second = install ("app-top-level", "002");
    EXPECT_FALSE (second.installed);
    EXPECT_EQ (second.error, "Could not write the application to " + path (context.applicationsFolder) + ". Check permissions.");
    EXPECT_FALSE (context.applicationsFolder.getChildFile ("App.exe").exists());
    EXPECT_TRUE (entry ("002").isVoid());
}

// --- Sibelius and Dorico files ---------------------------------------------

namespace
{
// Adds the Avid and Steinberg folders under roaming app data. stored() is the library's Sibelius
// folder, where the Hub keeps its own copy of Sibelius files.
struct NotationInstallTest : InstallPipelineTest
{
    juce::File avid = platform::KnownFolders::getRoamingAppData().getChildFile ("Avid");
    juce::File steinberg = platform::KnownFolders::getRoamingAppData().getChildFile ("Steinberg");
    juce::File stored() { return context.getLibraryFolder().getChildFile ("Sibelius"); }
};
} // namespace

// With Sibelius setup off, an archive of Sibelius files alone installs nothing. It stores nothing
// either, so no unrecorded copy appears in the library.
TEST_F (NotationInstallTest, WithSibeliusSetUpOffTheFilesAreOnlyStored)
{
    context.sibeliusEnabled = false;
    avid.getChildFile ("Sibelius/Sounds").createDirectory();

    const auto outcome = install ("sibelius");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, nothingFound);
    EXPECT_FALSE (outcome.sibeliusFolderMissing);
    EXPECT_EQ (outcome.sibeliusFilesAdded, 0);
    // Not an install: the stored copy would be a file nobody recorded.
    EXPECT_FALSE (stored().exists());
    // One child means only the Sounds folder the test made is there.
    EXPECT_EQ (avid.getChildFile ("Sibelius").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (entry ("001").isVoid());
}

// No Avid Sibelius folder exists here, so the outcome flags the missing folder and the install
// fails with the nothing-found error.
TEST_F (NotationInstallTest, WithoutASibeliusSupportFolderTheTaskSaysSo)
{
    const auto outcome = install ("sibelius");

    EXPECT_TRUE (outcome.sibeliusFolderMissing);
    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, nothingFound);
}

// Every Avid folder named like Sibelius gets the files: 4 files in each of 2 folders gives 8. The
// record holds those 8 paths with the stored library folder last, 9 entries in all.
TEST_F (NotationInstallTest, SibeliusFilesGoToEverySupportFolderAndAreStored)
{
    avid.getChildFile ("Sibelius").createDirectory();
    avid.getChildFile ("Sibelius 2024").createDirectory();

    const auto outcome = install ("sibelius");

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (outcome.sibeliusFilesAdded, 8);
    for (const auto* support : { "Sibelius", "Sibelius 2024" })
    {
        const auto folder = avid.getChildFile (support);
        EXPECT_TRUE (folder.getChildFile ("Sounds/Tallowmere Sounds.xml").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("Plugins/Quorvelle/Tallowmere Tools.plg").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("House Styles/Tallowmere House Style.lib").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("Manuscript Paper/Tallowmere Manuscript.sib").existsAsFile());
    }
    const auto files = recordedFiles ("001");
    EXPECT_EQ (files.size(), 9);
    EXPECT_EQ (files[8], path (stored()));
}

// A Sibelius folder in the library that no record claims is refused with an error naming it, and
// the user's files stay. Once a record lists that folder, even for another product, the install
// adds into it and still leaves the user's file alone.
TEST_F (NotationInstallTest, AUsersOwnSibeliusFolderInTheLibraryIsNeverReplaced)
{
    avid.getChildFile ("Sibelius").createDirectory();
    const auto library = root.getRoot().getChildFile ("My Music Stuff");
    context.librarySetting = library;
    const auto mine = writeFile (library.getChildFile ("Sibelius/My Score.sib"), "my work");

    auto outcome = install ("sibelius");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, "The library folder already holds a folder named Sibelius that was not installed by "
                              "Quorvelle Hub (" + path (library.getChildFile ("Sibelius")) + "). Move or rename it, then install again.");
    EXPECT_EQ (mine.loadFileAsString(), "my work");
    EXPECT_EQ (library.getChildFile ("Sibelius").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Once the Hub has recorded that folder as its own, the new files go
    // into it; the user's file, which the Hub never placed, stays.
    InstalledRecord::recordInstall ("006", "1.0", { path (library.getChildFile ("Sibelius")) });
    outcome = install ("sibelius");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (mine.loadFileAsString(), "my work");
    EXPECT_TRUE (library.getChildFile ("Sibelius/Tallowmere Sounds.xml").existsAsFile());
}

// On update, a file only the older version placed is removed from the stored copy and from the
// Sounds folder. A file both versions carry takes the new content, and a file the user added to
// the stored copy stays.
TEST_F (NotationInstallTest, TheStoredCopyLosesWhatTheOldVersionPlacedAndKeepsWhatItDidNot)
{
    avid.getChildFile ("Sibelius").createDirectory();
    const auto archives = root.getRoot().getChildFile ("archives");
    const auto older = installtest::makeZip (archives, "older.zip", { { "Pack/Sibelius/Old Sounds.xml", "<old/>" },
                                                                      { "Pack/Sibelius/Kept Sounds.xml", "<first/>" } });
    const auto newer = installtest::makeZip (archives, "newer.zip", { { "Pack/Sibelius/Kept Sounds.xml", "<second/>" } });
    ASSERT_TRUE (install (older).installed);
    const auto mine = writeFile (stored().getChildFile ("My Sounds.xml"), "the user's");

    const auto outcome = install (newer);

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_FALSE (stored().getChildFile ("Old Sounds.xml").exists());
    EXPECT_FALSE (avid.getChildFile ("Sibelius/Sounds/Old Sounds.xml").exists());
    EXPECT_EQ (stored().getChildFile ("Kept Sounds.xml").loadFileAsString(), "<second/>");
    EXPECT_EQ (mine.loadFileAsString(), "the user's");
}

// Both Sibelius folders in the archive are counted, 1 file each. The same library folder is the
// stored copy for both, and it is recorded once for the product.
TEST_F (NotationInstallTest, AnArchiveWithTwoSibeliusFoldersStoresBothIntoAChosenLibrary)
{
    // The second folder replaces the copy this same install just stored:
    // that copy is the Hub's own even though nothing has been recorded yet.
    avid.getChildFile ("Sibelius").createDirectory();
    const auto library = root.getRoot().getChildFile ("Chosen Library");
    library.createDirectory();
    context.librarySetting = library;
    const auto archive = installtest::makeZip (root.getRoot().getChildFile ("archives"), "two-sibelius.zip", {
        { "Pack/Sibelius/First Sounds.xml", "<sounds/>" },
        { "Pack/Extras/Sibelius/Second Sounds.xml", "<sounds/>" },
    });

    const auto outcome = install (archive);

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (outcome.sibeliusFilesAdded, 2);
    EXPECT_TRUE (library.getChildFile ("Sibelius/First Sounds.xml").existsAsFile());   // found last
    EXPECT_TRUE (recordedFiles ("001").contains (path (library.getChildFile ("Sibelius"))));
}

// Runs four installs in turn. With no Dorico folder, with an archive that lacks generators, and
// with Dorico setup off, each finds nothing. With setup on, 3 files are added: only this vendor's
// generator goes in, and the library additions folder is created.
TEST_F (NotationInstallTest, DoricoFilesNeedTheirGeneratorsSetUpAndASupportFolder)
{
    auto outcome = install ("dorico");
    EXPECT_EQ (outcome.error, nothingFound);   // no Dorico on this machine

    // The Dorico 5 folder is the support folder the later installs need.
    const auto dorico = steinberg.getChildFile ("Dorico 5");
    dorico.createDirectory();

    outcome = install ("dorico-no-generators");
    EXPECT_EQ (outcome.error, nothingFound);
    EXPECT_EQ (outcome.doricoFilesAdded, 0);

    context.doricoEnabled = false;
    outcome = install ("dorico");
    EXPECT_EQ (outcome.error, nothingFound);

    context.doricoEnabled = true;
    outcome = install ("dorico");
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (outcome.doricoFilesAdded, 3);
    EXPECT_TRUE (dorico.getChildFile ("PlaybackTemplateGenerators/Quorvelle Tallowmere/template.json").existsAsFile());
    EXPECT_FALSE (dorico.getChildFile ("PlaybackTemplateGenerators/Other Vendor").exists());
    EXPECT_TRUE (dorico.getChildFile ("DefaultLibraryAdditions/Quorvelle Tallowmere").isDirectory());
}

// The first copy fails, so the Sibelius step fails with an error naming the Sounds folder. The
// count returns to 0 and the plugin file is not left behind.
TEST_F (NotationInstallTest, ANotationFileThatCannotBePlacedFailsTheInstall)
{
    avid.getChildFile ("Sibelius").createDirectory();
    platform::FaultInjection::setFailNthCopy (1);

    const auto outcome = install ("sibelius");

    EXPECT_FALSE (outcome.installed);
    EXPECT_EQ (outcome.error, "Could not copy the Sibelius files to " + path (avid.getChildFile ("Sibelius/Sounds"))
                                  + ". Check permissions.");
    EXPECT_EQ (outcome.sibeliusFilesAdded, 0) << "nothing of it stays";
    EXPECT_FALSE (avid.getChildFile ("Sibelius/Plugins/Quorvelle/Tallowmere Tools.plg").exists());
}

// Items nested in other items are still found after the outer ones have been moved or copied away.
// Here a Sibelius folder inside the library container and a bundle inside another bundle are each
// placed as well.
TEST_F (NotationInstallTest, ItemsInsideOtherItemsAreStillFoundWhenOthersAreMovedIntoPlace)
{
    avid.getChildFile ("Sibelius").createDirectory();
    const auto archive = installtest::makeZip (root.getRoot().getChildFile ("archives"), "nested.zip", {
        { "Pack/SamplerInstruments/Lib/A.spc", "container" },
        { "Pack/SamplerInstruments/Sibelius/Nested Sounds.xml", "<sounds/>" },
        { "Pack/Outer.vst3/Contents/Inner.vst3/x.bin", "inner" },
    });

    const auto outcome = install (archive);

    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_EQ (outcome.sibeliusFilesAdded, 1);
    EXPECT_TRUE (avid.getChildFile ("Sibelius/Sounds/Nested Sounds.xml").existsAsFile());
    EXPECT_TRUE (context.getLibraryFolder().getChildFile ("SamplerInstruments/Sibelius/Nested Sounds.xml").existsAsFile());
    EXPECT_TRUE (context.vst3Folder.getChildFile ("Outer.vst3/Contents/Inner.vst3/x.bin").existsAsFile());
    EXPECT_TRUE (context.vst3Folder.getChildFile ("Inner.vst3/x.bin").existsAsFile());
}

// The searches for bundles, the library and notation folders find folders:
// an archive entry's own path is a folder only when the archive has entries
// below it or names it as a folder. A file of such a name is no item.
TEST_F (NotationInstallTest, AFileNamedLikeABundleALibraryOrANotationFolderIsNoItem)
{
    avid.getChildFile ("Sibelius").createDirectory();
    steinberg.getChildFile ("Dorico 5").createDirectory();

    struct Case
    {
        const char* what;
        std::vector<installtest::ZipEntry> entries;
    };
    const Case cases[] = {
        { "a top-level file Thing.vst3", { { "Thing.vst3", "not a bundle" } } },
        { "a file Thing.vst3 in a folder", { { "Product/Thing.vst3", "not a bundle" } } },
        { "a file SamplerInstruments", { { "SamplerInstruments", "not a library" } } },
        { "files Sibelius and Dorico", { { "Sibelius", "not notation files" }, { "Dorico", "not notation files" } } },
        { "all of them with a readme", { { "Thing.vst3", "x" }, { "SamplerInstruments", "x" }, { "Sibelius", "x" },
                                         { "Dorico", "x" }, { "Readme.txt", "read me" } } },
    };
    // Numbers the zips, so each case writes an archive of its own instead of overwriting the
    // previous one.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto archive = installtest::makeZip (root.getRoot().getChildFile ("archives"), "case" + juce::String (++n) + ".zip",
                                                   c.entries);
        const auto outcome = install (archive);

        // Each case must fail the same way and leave every target folder empty and the extraction
        // folder gone.
        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.error, nothingFound);
        EXPECT_TRUE (entry ("001").isVoid());
        EXPECT_EQ (context.vst3Folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (context.getLibraryFolder().getChildFile ("SamplerInstruments").exists());
        EXPECT_FALSE (stored().exists());
        EXPECT_EQ (avid.getChildFile ("Sibelius").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (steinberg.getChildFile ("Dorico 5").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (InstallPipeline::getExtractionFolder ("001").exists());
    }

    // The same names as folders are items.
    const auto folders = installtest::makeZip (root.getRoot().getChildFile ("archives"), "folders.zip",
                                               { { "Thing.vst3/Contents/x86_64-linux/Thing.so", "a bundle" },
                                                 { "SamplerInstruments/", "", true } });
    const auto outcome = install (folders);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    EXPECT_TRUE (context.vst3Folder.getChildFile ("Thing.vst3/Contents/x86_64-linux/Thing.so").existsAsFile());
}
