/*
 * Checks InstallItems' case-insensitive searches of an unpacked tree, and that removing a link
 * leaves what it points at in place; the fixture gives each test a fresh folder root and fault
 * reset.
 */
#include "InstallTestSupport.h"

#include "downloads/InstallItems.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using installtest::writeFile;

namespace
{
struct InstallItemsTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    juce::File unpacked = root.getRoot().getChildFile ("unpacked");

    // Turns results into paths relative to unpacked, so they compare as short strings.
    juce::StringArray relative (const juce::Array<juce::File>& files) const
    {
        juce::StringArray result;
        for (const auto& f : files)
            result.add (f.getRelativePathFrom (unpacked));
        return result;
    }
};
} // namespace

TEST_F (InstallItemsTest, SearchesIgnoreCaseAndDescendIntoWhatTheyFind)
{
    writeFile (unpacked.getChildFile ("A/Outer.VST3/Contents/Inner.vst3/x.bin"));
    writeFile (unpacked.getChildFile ("B/plain.vst3"));   // a file, not a bundle folder
    writeFile (unpacked.getChildFile ("Top.EXE"));
    writeFile (unpacked.getChildFile ("Tools/Helper.exe"));
    writeFile (unpacked.getChildFile ("Lib/One.SPC"));
    writeFile (unpacked.getChildFile ("Lib/Deep/Two.spc"));
    writeFile (unpacked.getChildFile ("Lib/Three.spcx"));

    // Only folders match, in any case, and the search goes on inside a match; a file named like a
    // bundle is not returned.
    EXPECT_EQ (relative (InstallItems::findFolders (unpacked, "*.vst3")),
               installtest::strings ({ "A/Outer.VST3", "A/Outer.VST3/Contents/Inner.vst3" }));
    // With false the search stays at the top level, so Tools/Helper.exe is left out.
    EXPECT_EQ (relative (InstallItems::findFiles (unpacked, "*.exe", false)), installtest::strings ({ "Top.EXE" }));
    // Counts at any depth (One and Deep/Two), and .spcx does not match *.spc.
    EXPECT_EQ (InstallItems::countFiles (unpacked.getChildFile ("Lib"), "*.spc"), 2);
    EXPECT_EQ (InstallItems::childIgnoringCase (unpacked, "lib"), unpacked.getChildFile ("Lib"));
    // With no match in any case, the plain child of the asked name is returned.
    EXPECT_EQ (InstallItems::childIgnoringCase (unpacked, "Nothing"), unpacked.getChildFile ("Nothing"));
}

TEST_F (InstallItemsTest, RemovingALinkNeverTouchesWhatItPointsAt)
{
    const auto precious = writeFile (root.getRoot().getChildFile ("Precious/keep.txt"));
    const auto link = root.getRoot().getChildFile ("VST3/Plug.vst3");
    link.getParentDirectory().createDirectory();
    // The link stands where a plugin bundle would go and points at a folder holding a file that
    // must survive.
    ASSERT_TRUE (precious.getParentDirectory().createSymbolicLink (link, true));

    EXPECT_TRUE (InstallItems::remove (link));

    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_TRUE (precious.existsAsFile());
}
