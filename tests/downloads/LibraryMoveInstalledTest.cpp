// A library the Hub installed (with its manifest) moved to another file
// system: the manifest moves with it, and the uninstall then removes the
// library from its new place by that manifest, keeping the user's presets.

#include "InstallTestSupport.h"
#include "LibraryMoveSupport.h"

#include "downloads/InstallFolders.h"
#include "downloads/InstalledManifest.h"
#include "platform/HomePath.h"

using namespace librarymovetest;

TEST (LibraryMoveInstalledTest, anInstalledLibraryMovesWithItsManifestAndUninstallsFromItsNewPlace)
{
    // The move must cross file systems, so the test is skipped when /dev/shm offers no second one.
    OtherFileSystemFolder other;
    if (! other.isUsable())
        GTEST_SKIP() << "no second file system at /dev/shm";
    hubtest::ScopedFolderRoot root;
    const auto archive = installtest::makeZip (root.getRoot().getChildFile ("archives"), "library.zip", {
        { "Tallowmere Library/SamplerInstruments/Strings.spc", juce::String::repeatedString ("strings ", 4000) },
        { "Tallowmere Library/SamplerInstruments/Brass/Horns.spc", juce::String::repeatedString ("horns ", 3000) },
        { "Tallowmere Library/SamplerInstruments/Library.json", "{}" } });

    DownloadManager manager (DownloadManager::TokenSource {});
    // Startup recovery is awaited first so that it cannot run alongside the install and the move.
    manager.waitForStartupRecovery();
    const auto installed = installtest::installArchive (manager, "006", "1.0", archive);
    ASSERT_TRUE (installed.installed) << installed.error;
    const auto oldRoot = manager.getLibraryFolder();
    // Written after the install, so the manifest does not list it and the uninstall must treat it
    // as the user's.
    const auto preset = installtest::writeFile (oldRoot.getChildFile ("SamplerInstruments/My Lead.qpreset"), "the user's preset");
    ownership::PlacedManifest before;
    ASSERT_EQ (InstalledManifest::load ("006", before), InstalledManifest::Read::ok);
    // Before the move, the manifest has a library root at the old folder.
    ASSERT_NE (before.findRoot (InstalledManifest::libraryKind, oldRoot), nullptr);

    const auto newRoot = other.folder.getChildFile ("New");
    MoveReports reports;
    // An empty string from startLibraryMove means the move was started; the single empty
    // completion means it succeeded.
    ASSERT_EQ (manager.startLibraryMove (newRoot, reports.progressCallback(), reports.completionCallback()), "");
    ASSERT_TRUE (reports.waitForCompletion());
    EXPECT_EQ (reports.completions, std::vector<juce::String> { "" });
    // Waits until the move journal is gone, which marks the old copy as settled.
    ASSERT_TRUE (hubtest::pumpUntil ([] { return ! LibraryMoveJournal::getFile().exists(); }));

    // The manifest names the new place, lists the same bytes, and no longer
    // says where the library came from.
    ownership::PlacedManifest after;
    ASSERT_EQ (InstalledManifest::load ("006", after), InstalledManifest::Read::ok);
    const auto* moved = after.findRoot (InstalledManifest::libraryKind, newRoot);
    ASSERT_NE (moved, nullptr);
    EXPECT_EQ (after.findRoot (InstalledManifest::libraryKind, oldRoot), nullptr);
    EXPECT_EQ (after.movedFrom, juce::File());
    const auto* was = before.findRoot (InstalledManifest::libraryKind, oldRoot);
    // Entries are compared index by index for path, hash and size, so a move that reorders,
    // rehashes or resizes any file fails.
    ASSERT_EQ (moved->files.size(), was->files.size());
    for (size_t i = 0; i < moved->files.size(); ++i)
    {
        EXPECT_EQ (moved->files[i].path, was->files[i].path);
        EXPECT_EQ (moved->files[i].hash, was->files[i].hash);
        EXPECT_EQ (moved->files[i].size, was->files[i].size);
    }
    // The old place holds no library, and the preset now exists only in the new place.
    EXPECT_TRUE (holdsNoLibrary (oldRoot));
    EXPECT_EQ (newRoot.getChildFile ("SamplerInstruments/My Lead.qpreset").loadFileAsString(), "the user's preset");
    EXPECT_FALSE (preset.exists());

    // Uninstalled from the new place by that manifest: the preset stays.
    juce::String said;
    // Uses the manager's current folders, so the library folder is the new place.
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (manager), &said)) << said;
    const auto instruments = newRoot.getChildFile ("SamplerInstruments");
    EXPECT_FALSE (instruments.getChildFile ("Strings.spc").exists());
    EXPECT_FALSE (instruments.getChildFile ("Brass").exists());
    EXPECT_EQ (instruments.getChildFile ("My Lead.qpreset").loadFileAsString(), "the user's preset");
    // The preset is reported as one file the user added in the new SamplerInstruments folder.
    EXPECT_TRUE (said.contains ("Kept 1 file you added in " + platform::HomePath::abbreviateHome (instruments.getFullPathName())))
        << said;
}
