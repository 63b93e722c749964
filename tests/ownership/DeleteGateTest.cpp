// The one check every automatic delete asks, with real files: the user's
// own items beside the Hub's, linked folders, an item that took the name of
// the one the Hub placed.

#include "ownership/DeleteGate.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

using ownership::DeleteGate;

namespace
{
// Makes the parent folder and writes the text; a failure is recorded by EXPECT, but the file is
// still returned.
juce::File makeText (const juce::File& file, const juce::String& text)
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

class DeleteGateTest : public ::testing::Test
{
protected:
    hubtest::ScopedFolderRoot root;
    // Only paths below the test root; nothing exists until a test writes into them.
    juce::File hubFolder = root.getRoot().getChildFile ("HubItems");
    juce::File documents = root.getRoot().getChildFile ("Home/Documents");
};

TEST_F (DeleteGateTest, RefusesWhatLiesOutsideItsRootsAndKeepsIt)
{
    const auto letter = makeText (documents.getChildFile ("letter.txt"), "mine");
    const auto placed = makeText (hubFolder.getChildFile ("Product.vst3/plugin.so"), "ours");
    // Makes a link inside the Hub folder, named Presets, that points at the user's Documents, so a
    // path through it reaches the user's letter.
    ASSERT_TRUE (documents.createSymbolicLink (hubFolder.getChildFile ("Presets"), true));

    struct Case
    {
        const char* what;
        // Filled in order: the item, the roots it may lie in, the identity recorded when it was
        // placed, and a name prefix it must carry.
        DeleteGate::Request request;
        bool deletable;
    };
    // Each refusal keeps one rule: the item must lie strictly below a given root, must not be
    // reached through a link, needs at least one root, and must carry the given prefix when one is
    // set.
    const std::vector<Case> cases {
        { "item inside its root", { hubFolder.getChildFile ("Product.vst3"), { hubFolder }, {}, {} }, true },
        { "the root itself", { hubFolder, { hubFolder }, {}, {} }, false },
        { "a user's folder outside every root", { documents, { hubFolder }, {}, {} }, false },
        { "a user's file outside every root", { letter, { hubFolder }, {}, {} }, false },
        { "through a linked folder inside the root", { hubFolder.getChildFile ("Presets/letter.txt"), { hubFolder }, {}, {} }, false },
        { "no roots at all", { hubFolder.getChildFile ("Product.vst3"), {}, {}, {} }, false },
        { "file-system root", { juce::File ("/"), { juce::File ("/") }, {}, {} }, false },
        { "the folders root of the Hub", { root.getRoot(), { root.getRoot().getParentDirectory() }, {}, {} }, false },
        { "the profile folder", { platform::KnownFolders::getProfile(), { root.getRoot() }, {}, {} }, false },
        { "name without the Hub's prefix", { hubFolder.getChildFile ("Product.vst3"), { hubFolder }, {}, ".quorvelle-partial-" }, false },
    };

    // whyKept returns empty text when the delete would go ahead, and the reason otherwise.
    for (const auto& c : cases)
        EXPECT_EQ (DeleteGate::whyKept (c.request).isEmpty(), c.deletable) << c.what;

    // Refused deletes leave everything in place.
    for (const auto& c : cases)
        if (! c.deletable)
            EXPECT_NE (DeleteGate::remove (c.request, "test", c.what), DeleteGate::Result::deleted) << c.what;
    EXPECT_EQ (letter.loadFileAsString(), "mine");
    EXPECT_EQ (placed.loadFileAsString(), "ours");

    // The allowed request removes the whole bundle folder, including the file inside it.
    EXPECT_EQ (DeleteGate::remove ({ hubFolder.getChildFile ("Product.vst3"), { hubFolder }, {}, {} }, "test", {}),
               DeleteGate::Result::deleted);
    EXPECT_FALSE (placed.exists());
    EXPECT_EQ (letter.loadFileAsString(), "mine");
}

TEST_F (DeleteGateTest, DeletesOnlyTheVeryItemThatWasPlaced)
{
    const auto item = makeText (hubFolder.getChildFile ("App.exe"), "ours");
    // Records the identity of the file as placed, before the user replaces it.
    const auto placed = platform::FileIdentity::of (item);
    ASSERT_TRUE (placed.isKnown());
    // The text form must read back as the same identity.
    EXPECT_EQ (platform::FileIdentity::fromString (placed.toString()), placed);

    // The user replaced it since (another inode under the same name; made
    // while the first still exists, so the file system cannot reuse its inode).
    makeText (hubFolder.getChildFile ("user-copy.exe"), "the user's");
    ASSERT_TRUE (hubFolder.getChildFile ("user-copy.exe").moveFileTo (item));
    ASSERT_NE (platform::FileIdentity::of (item), placed);

    // The item at the path no longer has the recorded identity, so it is kept and the user's
    // content survives.
    EXPECT_EQ (DeleteGate::remove ({ item, { hubFolder }, placed, {} }, "test", {}), DeleteGate::Result::kept);
    EXPECT_EQ (item.loadFileAsString(), "the user's");

    // With the identity that matches what is there now, the same path is deleted.
    EXPECT_EQ (DeleteGate::remove ({ item, { hubFolder }, platform::FileIdentity::of (item), {} }, "test", {}),
               DeleteGate::Result::deleted);
    // With nothing at the path, the result is absent, even without a recorded identity.
    EXPECT_EQ (DeleteGate::remove ({ item, { hubFolder }, {}, {} }, "test", {}), DeleteGate::Result::absent);
}

TEST (FileIdentityText, ReadsOnlyWhatItWrites)
{
    // The text is device:inode. Each entry here breaks that form: an empty part, a non-digit, a
    // third part, a sign, a zero inode, a value above 64 bits, or a leading space.
    for (const char* text : { "", ":", "1:", ":2", "a:2", "1:2:3", "-1:2", "1:0", "99999999999999999999:1", " 1:2" })
        EXPECT_FALSE (platform::FileIdentity::fromString (text).isKnown()) << text;
    // A zero device is accepted; only the inode must be non-zero.
    EXPECT_EQ (platform::FileIdentity::fromString ("0:12").inode, 12u);
    // The largest unsigned 64-bit value parses; the 20-digit value in the list above, which is
    // larger, does not.
    EXPECT_EQ (platform::FileIdentity::fromString ("18446744073709551615:1").device, 18446744073709551615ull);
}
} // namespace
