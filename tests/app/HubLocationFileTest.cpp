/*
 * Tests for the location file, which holds the running executable's path in the brand folder.
 * writeHubLocationFileFor returns true only when it actually writes the file. It writes the path
 * as bare UTF-8 bytes, and it rewrites the file only when the stored text, once trimmed, differs
 * from the path. Every test runs under its own ScopedFolderRoot, so the brand folder is always
 * fresh. Write failures, whether injected through FaultInjection or real ones on the file system,
 * must return false and leave both the old contents and the folder untouched.
 */
#include "app/HubLocationFile.h"
#include "platform/FaultInjection.h"
#include "platform/KnownFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Reads raw bytes rather than text, so a byte-order mark or line end the writer added would show
// up in the comparisons.
juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block.toString();
}

// Resolves under the roaming app-data folder, which the fixture's ScopedFolderRoot redirects, so
// no test touches a real home folder.
juce::File brandFolder() { return platform::KnownFolders::getRoamingAppData().getChildFile ("Quorvelle"); }

/** Files in the folder other than the location file (leftover temporaries). */
int strayFiles (const juce::File& folder)
{
    // Counts files and folders directly in the folder, excluding the location file's name; zero
    // means no temporary file was left behind.
    int count = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (f.getFileName() != "hub_location.txt")
            ++count;
    return count;
}

class HubLocationFileTest : public ::testing::Test
{
protected:
    // Resets after each test so that a write denial injected by one test cannot make the next
    // test's writes fail.
    void TearDown() override { platform::FaultInjection::reset(); }

    hubtest::ScopedFolderRoot root;
    const juce::String exe = "/opt/Quorvelle Hub/QuorvelleHub";
};
} // namespace

TEST_F (HubLocationFileTest, LivesInTheBrandFolder)
{
    EXPECT_EQ (getHubLocationFile(), brandFolder().getChildFile ("hub_location.txt"));
}

TEST_F (HubLocationFileTest, WritesThePathAloneWhenTheFileIsMissing)
{
    const auto file = getHubLocationFile();
    EXPECT_TRUE (writeHubLocationFileFor (file, exe));   // creates the brand folder too
    EXPECT_EQ (bytesOf (file), exe);                       // no line end, no byte-order mark
    EXPECT_EQ (strayFiles (file.getParentDirectory()), 0);

    // A second call with the same path finds the trimmed contents equal and returns false without
    // writing.
    EXPECT_FALSE (writeHubLocationFileFor (file, exe)) << "unchanged: not written again";
}

TEST_F (HubLocationFileTest, RewritesOnlyWhenTheTrimmedTextDiffers)
{
    struct Case { juce::String stored; bool rewritten; };
    // Trimming removes surrounding spaces, tabs, CR and LF. For example, "\t" + exe + " \r\n\r\n"
    // trims to exe, so the call returns false and the file keeps those extra characters, as the
    // byte check below expects. Any change in the path itself, including letter case, forces a
    // rewrite.
    const Case cases[] = {
        { exe + "\r\n", false },
        { exe + "\n", false },
        { "  " + exe + "  ", false },
        { "\t" + exe + " \r\n\r\n", false },
        { exe.toLowerCase(), true },                   // letter case counts
        { "/opt/Old Place/QuorvelleHub", true },       // the executable moved
        { exe + "x", true },
        { exe.dropLastCharacters (1), true },
        { "", true },
    };
    const auto file = getHubLocationFile();
    for (const auto& c : cases)
    {
        // Recreated on every pass so the stored text can be written before each case.
        ASSERT_TRUE (brandFolder().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.stored.toRawUTF8(), c.stored.getNumBytesAsUTF8()));

        EXPECT_EQ (writeHubLocationFileFor (file, exe), c.rewritten) << c.stored.quoted();
        EXPECT_EQ (bytesOf (file), c.rewritten ? exe : c.stored) << c.stored.quoted();
    }
}

TEST_F (HubLocationFileTest, NonAsciiPathsRoundTripAsUtf8)
{
    const auto file = getHubLocationFile();
    // A path with multi-byte UTF-8 characters, to show the file holds the UTF-8 encoding rather
    // than another character set.
    const auto path = juce::String (juce::CharPointer_UTF8 ("/home/zo\xc3\xab/Programme/Quorvelle \xe2\x99\xaa/QuorvelleHub"));
    EXPECT_TRUE (writeHubLocationFileFor (file, path));
    juce::MemoryBlock raw;
    file.loadFileAsData (raw);
    EXPECT_EQ (raw, juce::MemoryBlock (path.toRawUTF8(), path.getNumBytesAsUTF8()));
    EXPECT_FALSE (writeHubLocationFileFor (file, path));
}

TEST_F (HubLocationFileTest, AnEmptyExecutablePathWritesNothing)
{
    const auto file = getHubLocationFile();
    // An empty path returns false and creates no file.
    EXPECT_FALSE (writeHubLocationFileFor (file, {}));
    EXPECT_FALSE (file.exists());
}

TEST_F (HubLocationFileTest, AFolderWithoutWriteAccessIsLeftAlone)
{
    const auto file = getHubLocationFile();
    ASSERT_TRUE (brandFolder().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("/opt/Old Place/QuorvelleHub"));

    // With write access denied, the write fails, the old path stays in the file and no temporary
    // is left.
    platform::FaultInjection::setWriteAccessDenied (brandFolder());
    EXPECT_FALSE (writeHubLocationFileFor (file, exe));
    EXPECT_EQ (bytesOf (file), "/opt/Old Place/QuorvelleHub");
    EXPECT_EQ (strayFiles (brandFolder()), 0);

    // The next start tries again.
    platform::FaultInjection::reset();
    // After the reset, the same call succeeds, so a failure is never recorded and a later start
    // tries again.
    EXPECT_TRUE (writeHubLocationFileFor (file, exe));
    EXPECT_EQ (bytesOf (file), exe);
}

TEST_F (HubLocationFileTest, RealWriteFailuresAreIgnored)
{
    // The brand folder is a file: nothing can be created under it.
    ASSERT_TRUE (brandFolder().getParentDirectory().createDirectory());
    // A file occupying the brand folder's path makes creating the folder fail; the call returns
    // false and the file's bytes are unchanged.
    ASSERT_TRUE (brandFolder().replaceWithText ("not a folder"));
    EXPECT_FALSE (writeHubLocationFileFor (getHubLocationFile(), exe));
    EXPECT_EQ (bytesOf (brandFolder()), "not a folder");

    // The location file's name is taken by a folder: the rename fails and
    // the temporary file is removed again.
    ASSERT_TRUE (brandFolder().deleteFile());
    // A directory now holds the location file's name. strayFiles skips that name, so zero here
    // means the temporary was removed after the rename failed.
    ASSERT_TRUE (getHubLocationFile().getChildFile ("inside").createDirectory());
    EXPECT_FALSE (writeHubLocationFileFor (getHubLocationFile(), exe));
    EXPECT_TRUE (getHubLocationFile().getChildFile ("inside").isDirectory());
    EXPECT_EQ (strayFiles (brandFolder()), 0);
}

TEST_F (HubLocationFileTest, StartUpRecordsTheRunningExecutable)
{
    // The call with no arguments records the current executable, which here is the test binary
    // itself.
    writeHubLocationFile();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    EXPECT_EQ (bytesOf (getHubLocationFile()), self);
}
