// Lists of many entries read whole and right: a manifest of 100,000
// folders (given twice, in reverse) read at a start that then shows the
// product's row, and removed by an uninstall; the install folders of a
// journal and the whole items of a plan, each entry judged once.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallPlan.h"
#include "downloads/InstalledManifest.h"
#include "downloads/InstalledRecord.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// The manifest lists SamplerInstruments once and each of Bank 99999 down to Bank 1 twice, 1 + 2 ×
// 99,999 = 199,999 entries; read back, it must give exactly 100,000 folders in walk order, so
// repeats are merged and the reversed order is not kept.
TEST (ManifestReadersTest, aManifestOfAHundredThousandFoldersIsReadWholeAtAStartThatShowsItsRowAndItsUninstallRemovesThem)
{
    hubtest::ScopedFolderRoot root;
    installtest::FakeInstallContext context;
    const auto library = context.getLibraryFolder();
    const auto instruments = library.getChildFile ("SamplerInstruments");
    constexpr int count = 100000;

    ownership::PlacedManifest manifest;
    manifest.product = "006";
    manifest.version = "1.0";
    manifest.installedAt = InstalledRecord::makeInstallTime();
    auto& placed = manifest.rootFor (InstalledManifest::libraryKind, library);
    placed.recordedAt = platform::FileTime::now();
    placed.folders.add ("SamplerInstruments");
    // Both passes run from the highest number down, so the saved list is doubled and out of walk
    // order at once.
    for (int pass = 0; pass < 2; ++pass)
        for (int n = count - 1; n >= 1; --n)
            placed.folders.add ("SamplerInstruments/Bank " + juce::String (n));
    // A few of them on the disk (the rest are gone already).
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE (instruments.getChildFile ("Bank " + juce::String (n)).createDirectory());
    ASSERT_TRUE (InstalledManifest::save (manifest));
    // The record names the instruments folder as the product's only path and reuses the manifest's
    // install time.
    ASSERT_TRUE (InstalledRecord::recordInstall ("006", "1.0", { instruments.getFullPathName() }, manifest.installedAt));

    {
        // The manager lives only in this block, so it is gone before the manifest is read below;
        // waiting for startup recovery makes the row check follow that recovery.
        DownloadManager manager (DownloadManager::TokenSource {});
        manager.waitForStartupRecovery();
        EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("006"), 1u) << "the product's row";
    }

    ownership::PlacedManifest read;
    ASSERT_EQ (InstalledManifest::load ("006", read), InstalledManifest::Read::ok);
    ASSERT_EQ (read.roots.size(), 1u);
    const auto& folders = read.roots[0].folders;
    ASSERT_EQ (folders.size(), count) << "every folder once";
    // Checked pair by pair over all 100,000 entries; the first pair out of walksBefore order stops
    // the test.
    for (int i = 1; i < folders.size(); ++i)
        ASSERT_TRUE (ownership::PlacedManifest::walksBefore (folders[i - 1], folders[i])) << folders[i - 1] << " / " << folders[i];

    juce::String said;
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("006", InstallFolders::current (context), &said)) << said;
    // Only Bank 1 to 3 and SamplerInstruments exist on disk, all empty, so the uninstall can
    // remove each of them.
    EXPECT_FALSE (instruments.exists()) << "the listed folders, left empty, are gone";
    EXPECT_FALSE (InstalledManifest::getFile ("006").exists());
}

TEST (ManifestReadersTest, installFoldersKeepTheirFirstOrderWithoutRepeatsThroughTheJournalsForm)
{
    using Kind = InstallFolders::Kind;
    InstallFolders folders;
    // Five adds with repeats leave three plug-in folders in the order each was first added: /b,
    // /a, /c.
    for (const auto* path : { "/b/VST3", "/a/VST3", "/b/VST3", "/a/VST3", "/c/VST3" })
        folders.add (Kind::plugins, juce::File (path));
    folders.add (Kind::library, juce::File ("/a/VST3"));

    const auto paths = [] (const juce::Array<juce::File>& list)
    {
        juce::StringArray out;
        for (const auto& f : list)
            out.add (f.getFullPathName());
        return out.joinIntoString (" ");
    };
    EXPECT_EQ (paths (folders.get (Kind::plugins)), "/b/VST3 /a/VST3 /c/VST3");
    EXPECT_EQ (paths (folders.get (Kind::library)), "/a/VST3");
    // /a/VST3 is under both kinds, yet all() lists it once and keeps the plug-in order.
    EXPECT_EQ (paths (folders.all()), "/b/VST3 /a/VST3 /c/VST3") << "each folder once over every kind";
    EXPECT_TRUE (folders.contains (Kind::library, juce::File ("/a/VST3")));
    EXPECT_FALSE (folders.contains (Kind::library, juce::File ("/b/VST3")));

    // A journal that lists a folder twice reads as once.
    auto value = folders.toVar();
    // A repeat of /b/VST3 is appended to the journal form's plug-in array; fromVar must drop it
    // and keep the first-seen order.
    value.getProperty ("plugins", {}).getArray()->add ("/b/VST3");
    InstallFolders read;
    ASSERT_TRUE (InstallFolders::fromVar (value, read));
    EXPECT_EQ (paths (read.get (Kind::plugins)), "/b/VST3 /a/VST3 /c/VST3");
    EXPECT_EQ (paths (read.keptBy (folders).all()), "/b/VST3 /a/VST3 /c/VST3");
}

TEST (ManifestReadersTest, eachFileAndFolderOfAPlanIsFoundInTheWholeItemThatHoldsIt)
{
    InstallPlan::Root root;
    root.wholes = { { "A.vst3", true, false }, { "B", true, false }, { "one.exe", false, false } };
    struct Case
    {
        const char* path;
        int whole;
    };
    // A path belongs to a whole when it equals the whole's name or lies below it after a slash; a
    // name that only starts with it, as A.vst3x, Bb or one.exe.bak, gets -1.
    const Case cases[] = {
        { "A.vst3", 0 }, { "A.vst3/Contents/x.so", 0 }, { "B/y/z", 1 }, { "one.exe", 2 },
        { "C/d", -1 },   { "A.vst3x/q", -1 },          { "Bb", -1 },     { "one.exe.bak", -1 },
    };
    for (const auto& c : cases)
    {
        // Each path is added both as a file of size 1 and as a folder, so index i of either list
        // is case i.
        root.files.push_back ({ { c.path, 1, {}, {} }, InstallPlan::Old::none, {} });
        root.folders.add (c.path);
    }
    const auto ofFiles = root.wholeOfFiles();
    const auto ofFolders = root.wholeOfFolders();
    const auto members = root.membersOfWholes();
    ASSERT_EQ (ofFiles.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (ofFiles[i], cases[i].whole) << cases[i].path;
        EXPECT_EQ (ofFolders[i], cases[i].whole) << cases[i].path;
    }
    // Files 0 and 1 sit in whole 0 and file 2 in whole 1; for whole 2 only the folder list is
    // checked, whose member is folder 3.
    EXPECT_EQ (members.files[0], (std::vector<size_t> { 0, 1 }));
    EXPECT_EQ (members.files[1], (std::vector<size_t> { 2 }));
    EXPECT_EQ (members.folders[2], (std::vector<size_t> { 3 }));
}
