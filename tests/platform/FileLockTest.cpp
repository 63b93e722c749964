// The lock file that the self-update keeps beside the user's install folder
// goes when it is released, and still excludes every other holder while it
// is held; the ordinary lock file stays for good.

#include <gtest/gtest.h>

#include "platform/FileLock.h"
#include "support/TestEnvironment.h"

using platform::FileLock;

TEST (FileLock, ALockRemovedWhenUnlockedExcludesOthersWhileHeldAndLeavesNoFile)
{
    hubtest::ScopedFolderRoot root;
    const auto file = root.getRoot().getChildFile (".program.lock");

    for (const auto removal : { FileLock::Removal::removeWhenUnlocked, FileLock::Removal::keepFile })
    {
        const bool removes = removal == FileLock::Removal::removeWhenUnlocked;
        SCOPED_TRACE (removes ? "removed when unlocked" : "kept");
        file.deleteFile();

        FileLock first (file, removal), second (file, removal);
        ASSERT_TRUE (first.tryLock());
        EXPECT_TRUE (FileLock::isHeld (file));
        EXPECT_FALSE (second.tryLock());

        first.unlock();
        EXPECT_EQ (file.exists(), ! removes);
        EXPECT_FALSE (FileLock::isHeld (file));

        // The next holder makes the file anew and holds that one.
        ASSERT_TRUE (second.tryLock());
        EXPECT_TRUE (file.exists());
        EXPECT_FALSE (first.tryLock());
        second.unlock();
        EXPECT_EQ (file.exists(), ! removes);
    }
}
