// Many files deleted at once by several threads: every listed file goes,
// one already gone counts as removed, the user's unlisted files stay, and a
// folder swapped for a link is not entered (what the link points at stays,
// and the file is reported).

#include "platform/ParallelUnlink.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (ParallelUnlinkTest, removesEveryListedFileAndNothingElseNorThroughALink)
{
    hubtest::ScopedFolderRoot scoped;
    const auto root = scoped.getRoot().getChildFile ("library");
    const auto elsewhere = scoped.getRoot().getChildFile ("elsewhere");
    std::vector<juce::String> listed;
    for (int bank = 0; bank < 5; ++bank)
        for (int n = 0; n < 200; ++n)
        {
            const auto path = "Bank " + juce::String (bank) + "/Sample " + juce::String (n) + ".spc";
            ASSERT_TRUE (root.getChildFile (path).create());
            listed.push_back (path);
        }
    listed.push_back ("Bank 0/never there.spc");
    ASSERT_TRUE (root.getChildFile ("Bank 1/user.qpreset").create());

    // "Bank 4" is now a link to a folder of the user's with the same names.
    ASSERT_TRUE (root.getChildFile ("Bank 4").deleteRecursively());
    ASSERT_TRUE (elsewhere.getChildFile ("Sample 0.spc").create());
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("Bank 4"), true));

    const auto failures = platform::ParallelUnlink::removeFiles (root, listed);

    for (int bank = 0; bank < 4; ++bank)
        EXPECT_EQ (root.getChildFile ("Bank " + juce::String (bank)).getNumberOfChildFiles (juce::File::findFiles), bank == 1 ? 1 : 0)
            << bank;
    EXPECT_TRUE (root.getChildFile ("Bank 1/user.qpreset").existsAsFile());
    EXPECT_TRUE (elsewhere.getChildFile ("Sample 0.spc").existsAsFile()) << "nothing through the link";
    ASSERT_EQ (failures.size(), 200u) << "each file below the link is reported, the one never there is not";
    for (const auto& failure : failures)
        EXPECT_TRUE (failure.path.startsWith ("Bank 4/")) << failure.path;
    EXPECT_TRUE (failures.front().reason.contains ("link")) << failures.front().reason;
}
