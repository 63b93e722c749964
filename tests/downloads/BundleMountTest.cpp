// A folder of the user's from the same disk, bind-mounted inside an installed
// plug-in bundle (its Contents/Presets, where a plug-in keeps presets): an
// update killed on its way and settled by the next start either way, then
// the uninstall, leave it mounted and whole; the uninstall says so.

#include "InstallTestSupport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "platform/HomePath.h"
#include "platform/MountPoints.h"
#include "support/BindMount.h"
#include "support/InterruptedUpdate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

class BundleMountTest : public ::testing::TestWithParam<const char*>
{
};

// "everything placed": before the journal's mark, so the start undoes the
// update; "recording": after it, so the start finishes it.
INSTANTIATE_TEST_SUITE_P (KilledAt, BundleMountTest, ::testing::Values ("everything placed", "recording"),
                          [] (const auto& info) { return juce::String (info.param).removeCharacters (" ").toStdString(); });

TEST_P (BundleMountTest, ABindMountInsideAPluginBundleSurvivesAnInterruptedUpdateItsStartAndTheUninstall)
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    const auto archive = installtest::fixtureArchive ("instrument-bundle");
    ASSERT_TRUE (hubtest::installVersion ("001", "1.0.0", archive));

    juce::File bundle;
    for (const auto& file : InstalledRecord::getExistingFiles ("001"))
        if (file.getFileName() == "Tallowmere.vst3")
            bundle = file;
    ASSERT_TRUE (bundle.isDirectory());

    const auto presets = root.getRoot().getChildFile ("Home/My Presets");
    const auto preset = installtest::writeFile (presets.getChildFile ("Warm.vstpreset"), "the user's preset");
    const auto mountPoint = bundle.getChildFile ("Contents/Presets");
    hubtest::BindMount bind (presets, mountPoint);
    ASSERT_TRUE (bind.isMounted()) << bind.getErrors();
    ASSERT_TRUE (platform::MountPoints::isMountRoot (mountPoint));

    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("001", archive, GetParam()));
    ASSERT_TRUE (InstallJournal::getFile ("001").existsAsFile());
    {
        DownloadManager restarted (DownloadManager::TokenSource {});
    }
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["001"],
               juce::String (GetParam()) == "recording" ? "2.0.0" : "1.0.0");
    EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint));
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");

    juce::String said;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        ASSERT_TRUE (manager.uninstallProduct ("001", said)) << said;
    }
    const auto shown = platform::HomePath::abbreviateHome (mountPoint.getFullPathName());
    EXPECT_TRUE (said.contains ("Left " + shown + " (another file system is mounted there).")) << said;
    EXPECT_TRUE (platform::MountPoints::isMountRoot (mountPoint));
    EXPECT_EQ (preset.loadFileAsString(), "the user's preset");
    EXPECT_FALSE (bundle.getChildFile ("Contents/Resources/moduleinfo.json").exists());
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("001"), 0u);
}
