/*
 * Tests the FileOps folder helpers: making folders with their parents, recreating symbolic links
 * without following them, seeing links that point nowhere, flushing a folder's file system, and
 * renames refused only below one folder by fault injection. Each test works inside its own scoped
 * folder root, and the fixture resets FaultInjection before and after each test so an injected
 * fault never reaches the next one.
 */
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using platform::FaultInjection;
using platform::FileOps;
using namespace platformtest;

namespace
{
class FileOpsFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { FaultInjection::reset(); }
    void TearDown() override { FaultInjection::reset(); }

    juce::File path (const juce::String& relative) const { return root.getRoot().getChildFile (relative); }

    hubtest::ScopedFolderRoot root;
};

// Reads the link's own target text; readlink adds no terminating null, so one byte of the buffer
// stays spare and the returned length bounds the string, and a failed read gives an empty string.
juce::String linkTarget (const juce::File& link)
{
    char buffer[4096] {};
    const auto n = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
    return n < 0 ? juce::String() : juce::String::fromUTF8 (buffer, (int) n);
}
} // namespace

TEST_F (FileOpsFolderTest, CreateFolderMakesParentsOrSaysWhatIsInTheWay)
{
    const auto deep = path ("a/b/c");
    ASSERT_TRUE (FileOps::createFolder (deep));
    EXPECT_TRUE (deep.isDirectory());
    EXPECT_TRUE (FileOps::createFolder (deep));   // already there

    const auto file = path ("a/file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // Both the file itself and a path below it fail with the ENOTDIR message, and the file in the
    // way is never replaced or removed.
    for (const auto& target : { file, file.getChildFile ("below") })
    {
        const auto result = FileOps::createFolder (target);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, juce::String (std::strerror (ENOTDIR)));
        EXPECT_TRUE (file.existsAsFile());
    }

    // With write access to "a" denied, making a child reports EACCES as its errorCode and nothing
    // is created.
    FaultInjection::setWriteAccessDenied (path ("a"));
    const auto denied = FileOps::createFolder (path ("a/new"));
    EXPECT_FALSE (denied.ok);
    EXPECT_EQ (denied.errorCode, EACCES);
    EXPECT_FALSE (path ("a/new").exists());
}

TEST_F (FileOpsFolderTest, CopyLinkRecreatesTheLinkWithoutFollowingIt)
{
    ASSERT_TRUE (path ("src").createDirectory());
    ASSERT_TRUE (path ("dst").createDirectory());
    int n = 0;
    // A relative target, an absolute one, one that names nothing and one made only of dots; the
    // copy must keep each target text exactly, which linkTarget checks.
    for (const juce::String target : { "relative/target", "/etc/hostname", "dangling", "../../..." })
    {
        SCOPED_TRACE (target);
        const auto link = path ("src").getChildFile ("link" + juce::String (n++));
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        const auto copy = path ("dst").getChildFile (link.getFileName());

        ASSERT_TRUE (FileOps::copyLink (link, copy));
        EXPECT_TRUE (isSymbolicLink (copy));
        EXPECT_EQ (linkTarget (copy), target);
        // The copied link may point nowhere, so its existence is judged on the link itself.
        EXPECT_TRUE (FileOps::existsWithoutFollowing (copy));

        // Never over something already there.
        EXPECT_FALSE (FileOps::copyLink (link, copy).ok);
    }

    // A file is not a link.
    ASSERT_TRUE (path ("src/plain").replaceWithText ("x"));
    EXPECT_FALSE (FileOps::copyLink (path ("src/plain"), path ("dst/plain")).ok);
    EXPECT_FALSE (path ("dst/plain").exists());
}

TEST_F (FileOpsFolderTest, ExistsWithoutFollowingSeesDanglingLinks)
{
    const auto link = path ("dangling");
    ASSERT_EQ (::symlink ("nowhere", link.getFullPathName().toRawUTF8()), 0);
    // The framework's exists follows the link and finds nothing, while existsWithoutFollowing sees
    // the link itself.
    EXPECT_FALSE (link.exists());
    EXPECT_TRUE (FileOps::existsWithoutFollowing (link));
    EXPECT_FALSE (FileOps::existsWithoutFollowing (path ("missing")));
}

TEST_F (FileOpsFolderTest, FlushFileSystemWorksForExistingAndMissingFolders)
{
    EXPECT_TRUE (FileOps::flushFileSystem (root.getRoot()));
    EXPECT_TRUE (FileOps::flushFileSystem (path ("not/yet/there")));   // its nearest existing ancestor
}

TEST_F (FileOpsFolderTest, RenameFailsFromInjectsOnlyBelowItsFolder)
{
    const auto inside = path ("lib/a.bin");
    const auto outside = path ("other/b.bin");
    writeRandomFile (inside, 10, 1);
    writeRandomFile (outside, 10, 2);

    // Only renames whose source lies under "lib" fail, reported as cross-device, and the file
    // stays; a rename from "other" still succeeds.
    FaultInjection::setRenameFailsFrom (path ("lib"));
    const auto refused = FileOps::renameFile (inside, path ("moved-a.bin"));
    EXPECT_TRUE (refused.isCrossDevice());
    EXPECT_TRUE (inside.existsAsFile());
    EXPECT_TRUE (FileOps::renameFile (outside, path ("moved-b.bin")));
    // Settings files beside the library are still written atomically.
    EXPECT_TRUE (FileOps::replaceFileAtomically (path ("settings.json"), juce::String ("{}")));
}
