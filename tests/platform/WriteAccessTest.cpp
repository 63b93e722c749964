// Write access is checked without a name ever appearing in the folder: a
// Hub killed while the check holds its probe leaves the folder as it was, on
// ext4 (a file without a name) and on exFAT through FUSE (which makes none:
// the read-only flag and the permissions tell). A read-only remount says no.

#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "support/KillAtStep.h"
#include "support/LoopDisk.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
juce::StringArray entriesOf (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& child : platform::FileOps::listChildren (folder))
        names.add (child.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// Child role: checks write access to the folder its environment names, and
// dies at the step it names.
TEST (WriteAccessChild, DISABLED_CheckUntilKilled)
{
    const auto* folder = std::getenv ("HUBTEST_WRITE_FOLDER");
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as a child";
    hubtest::TestEnvironment::getRoot().deleteRecursively();   // killed, it never would
    ASSERT_TRUE (hubtest::armKillAtStepFromEnvironment());
    const bool writable = platform::FileOps::hasWriteAccess (juce::File (juce::String::fromUTF8 (folder)));
    ADD_FAILURE() << "not killed (" << (writable ? "writable" : "not writable") << ")";
}

TEST (WriteAccessTest, aKillWhileWriteAccessIsCheckedLeavesNothingInTheFolderAndAReadOnlyDiskSaysNo)
{
    for (const auto kind : { hubtest::LoopDisk::Kind::ext4, hubtest::LoopDisk::Kind::exfat })
    {
        SCOPED_TRACE (hubtest::LoopDisk::nameOf (kind));
        if (const auto why = hubtest::LoopDisk::whyUnavailable (kind); why.isNotEmpty())
        {
            std::cout << "[ skipped  ] " << hubtest::LoopDisk::nameOf (kind) << ": " << why << std::endl;
            continue;
        }
        hubtest::ScopedFolderRoot root;
        hubtest::LoopDisk disk (root.getRoot().getChildFile ("Drive"), kind);
        ASSERT_TRUE (disk.isMounted()) << disk.getErrors();
        const auto folder = disk.getMountPoint().getChildFile ("VST3");
        ASSERT_TRUE (platform::FileOps::createFolder (folder));
        ASSERT_TRUE (folder.getChildFile ("Theirs.vst3").createDirectory());
        const auto before = entriesOf (folder);

        EXPECT_TRUE (platform::FileOps::hasWriteAccess (folder));
        EXPECT_EQ (entriesOf (folder), before);

        juce::StringPairArray values;
        values.set ("HUBTEST_WRITE_FOLDER", folder.getFullPathName());
        hubtest::addKillAtStep (values, "write access: probing", 1);
        {
            hubtest::SpawnedProcess child (hubtest::selfTestArguments ("WriteAccessChild.DISABLED_CheckUntilKilled"), values);
            EXPECT_EQ (child.waitForExit (hubtest::childTimeoutMs).value_or (-1), 128 + SIGKILL);
        }
        EXPECT_EQ (entriesOf (folder), before) << "nothing of the check is left";

        ASSERT_TRUE (disk.setReadOnly (true)) << disk.getErrors();
        EXPECT_FALSE (platform::FileOps::hasWriteAccess (folder));
        EXPECT_FALSE (platform::FileOps::hasWriteAccess (folder.getChildFile ("not/made/yet")));
        ASSERT_TRUE (disk.setReadOnly (false)) << disk.getErrors();
        EXPECT_TRUE (platform::FileOps::hasWriteAccess (folder));
        EXPECT_EQ (entriesOf (folder), before);
    }
}
