// An archive holding a folder tree 1500 levels deep: installed (renamed into
// place, or copied across file systems), uninstalled without a trace, and
// installed again.

#include "InstallTestSupport.h"

#include "downloads/InstallPipeline.h"
#include "downloads/InstalledRecord.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Runs each install either below the normal test root, where the tree is renamed into place, or,
// with the parameter set, below a folder on a second file system, where it must be copied; SetUp
// skips the copied run when no such folder exists.
struct DeepTreeInstall : ::testing::TestWithParam<bool>
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    installtest::FakeInstallContext context;
    installtest::OtherFileSystemFolder otherFileSystem;

    void SetUp() override
    {
        if (! GetParam())
            return;
        if (otherFileSystem.getFolder() == juce::File())
            GTEST_SKIP() << "no second file system (/dev/shm) to copy across";
        context.installBelow (otherFileSystem.getFolder());
    }

    InstallOutcome install (const juce::File& archive)
    {
        return installtest::installArchive (context, "040", "1.0", archive);
    }

    /** Every path below the VST3 folder and the extraction folders' parent,
        counted through the platform's walk (no full path reaches the bottom). */
    std::vector<juce::String> disk() const
    {
        std::vector<juce::String> all;
        // The parent of the extraction folder is listed too, so any leftover extraction folder
        // shows up as a difference.
        for (const auto& folder : { context.vst3Folder, InstallPipeline::getExtractionFolder ("040").getParentDirectory() })
        {
            std::vector<platform::FileOps::TreeEntry> entries;
            platform::FileOps::listTree (folder, entries);
            for (const auto& e : entries)
                all.push_back (folder.getFullPathName() + "/" + e.relativePath);
        }
        // Sorting makes listings comparable with ==, whatever order the walk returns them in.
        std::sort (all.begin(), all.end());
        return all;
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P (MoveOrCopy, DeepTreeInstall, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("Copied") : std::string ("Renamed"); });

TEST_P (DeepTreeInstall, ABundleHolding1500NestedFoldersInstallsUninstallsWithoutATraceAndReinstalls)
{
    // Each level adds the two characters d/, so the bottom file's relative path is over 3000
    // characters long.
    constexpr int depth = 1500;
    juce::String nested = "Deep.vst3/Contents/";
    for (int i = 0; i < depth; ++i)
        nested << "d/";
    const auto archive = installtest::makeZip (root.getRoot().getChildFile ("archives"), "deep.zip", {
        { "Deep.vst3/Contents/x86_64-win/Deep.vst3", "binary" },
        { nested + "bottom.bin", "the bottom" } });
    ASSERT_TRUE (archive.existsAsFile());
    ASSERT_TRUE (context.vst3Folder.createDirectory().wasOk());
    // The baseline is taken after creating the VST3 folder, so that empty folder is not counted as
    // a leftover later.
    const auto before = disk();

    auto outcome = install (archive);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    const auto installed = disk();
    const auto bottom = context.vst3Folder.getFullPathName() + "/" + nested + "bottom.bin";
    // The bottom file is looked up in the listing by its string path, not opened on disk.
    EXPECT_TRUE (std::find (installed.begin(), installed.end(), bottom) != installed.end());
    // The extraction folder is gone once the install succeeds.
    EXPECT_FALSE (InstallPipeline::getExtractionFolder ("040").exists());

    ASSERT_TRUE (InstalledRecord::uninstallProduct ("040", InstallFolders::current (context)));
    // The uninstall must bring both listings back exactly to the baseline.
    EXPECT_EQ (disk(), before) << "the uninstall left part of the tree";
    EXPECT_FALSE (context.vst3Folder.getChildFile ("Deep.vst3").exists());

    outcome = install (archive);
    ASSERT_TRUE (outcome.installed) << outcome.error;
    // A second install of the same archive reproduces the first listing exactly, so nothing left
    // by the uninstall gets in the way.
    EXPECT_EQ (disk(), installed);
    ASSERT_TRUE (InstalledRecord::uninstallProduct ("040", InstallFolders::current (context)));
    EXPECT_EQ (disk(), before);
}
