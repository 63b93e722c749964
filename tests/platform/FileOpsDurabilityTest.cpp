// A whole-file save reaches the disk in order: the temporary file's data
// (fsync), the rename over the target, then the folder holding the new name
// (fsync of the folder), so a power loss cannot lose the new name. Seen from
// outside: the system calls of a real save, traced with strace.

#include "platform/FileOps.h"
#include "PlatformTestSupport.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

using namespace platformtest;

TEST (FileOpsDurabilityChild, DISABLED_SaveOnce)
{
    const auto target = childValue ("HUBTEST_TARGET");
    if (target.isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ASSERT_TRUE (platform::FileOps::replaceFileAtomically (juce::File (target), "new content"));
}

TEST (FileOpsDurability, AWholeFileSaveSyncsTheFileThenRenamesThenSyncsTheFolder)
{
    hubtest::ScopedFolderRoot root;
    const auto folder = root.getRoot().getChildFile ("saved");
    const auto target = folder.getChildFile ("settings.json");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (target.replaceWithText ("old content"));
    const auto trace = root.getRoot().getChildFile ("trace.txt");

    auto arguments = hubtest::selfTestArguments ("FileOpsDurabilityChild.DISABLED_SaveOnce");
    juce::StringArray command { "/usr/bin/strace", "-f", "-y", "-e", "trace=rename,renameat,renameat2,fsync,fdatasync",
                                "-o", trace.getFullPathName() };
    command.addArray (arguments);

    juce::StringPairArray values;
    values.set ("HUBTEST_TARGET", target.getFullPathName());
    hubtest::SpawnedProcess child (command, values);
    ASSERT_TRUE (child.started());
    ASSERT_EQ (child.waitForExit (hubtest::childTimeoutMs), std::optional<int> (0)) << trace.loadFileAsString();
    EXPECT_EQ (target.loadFileAsString(), "new content");

    // The save's own calls, in order.
    int fileSync = -1, rename = -1, folderSync = -1;
    const auto lines = juce::StringArray::fromLines (trace.loadFileAsString());
    const auto folderPath = folder.getFullPathName();
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.contains ("fsync(") && line.contains ("<" + folderPath + "/.settings.json.tmp-"))
            fileSync = i;
        else if (line.contains ("rename") && line.contains ("\"" + target.getFullPathName() + "\"") && line.contains (" = 0"))
            rename = i;
        else if (line.contains ("fsync(") && line.contains ("<" + folderPath + ">") && line.contains (" = 0") && rename >= 0)
            folderSync = i;
    }
    EXPECT_GE (fileSync, 0) << "the temporary file was not synced\n" << lines.joinIntoString ("\n");
    EXPECT_GT (rename, fileSync) << lines.joinIntoString ("\n");
    EXPECT_GT (folderSync, rename) << "the folder was not synced after the rename\n" << lines.joinIntoString ("\n");
}
