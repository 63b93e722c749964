// What tells an item the Hub placed from anything else once device and
// inode numbers can no longer be trusted: the same content (also copied
// to another file system with its times) matches, any change in place,
// a later copy, or a changed listing does not.

#include "platform/ItemFingerprint.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ItemFingerprint;

namespace
{
void setTime (const juce::File& f, juce::int64 seconds)
{
    struct timespec times[2] = { { (time_t) seconds, 0 }, { (time_t) seconds, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void write (const juce::File& f, const juce::String& text, juce::int64 seconds = 1700000000)
{
    ASSERT_TRUE (f.getParentDirectory().createDirectory());
    ASSERT_TRUE (f.replaceWithText (text, false, false, nullptr));
    setTime (f, seconds);
}

/** A small plug-in bundle with a preset, a large container and a link. */
juce::File makeBundle (const juce::File& at)
{
    write (at.getChildFile ("Contents/x86_64-linux/Synth.so"), "binary");
    write (at.getChildFile ("Contents/Resources/Presets/Warm.preset"), "warm=1");
    juce::MemoryBlock large ((size_t) ItemFingerprint::smallFileLimit + 10, true);
    EXPECT_TRUE (at.getChildFile ("Contents/Resources/Container.bin").replaceWithData (large.getData(), large.getSize()));
    setTime (at.getChildFile ("Contents/Resources/Container.bin"), 1700000000);
    ::symlink ("Warm.preset", at.getChildFile ("Contents/Resources/Presets/Current").getFullPathName().toRawUTF8());
    return at;
}
} // namespace

TEST (ItemFingerprintTest, TheSameItemMatchesWhereverItMovesAndAnyChangeToItDoesNot)
{
    hubtest::ScopedFolderRoot root;
    const auto base = root.getRoot().getChildFile ("fp");

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& item)> change;
        bool stillMatches;
        ItemFingerprint::Hashing hashing = ItemFingerprint::Hashing::smallFiles;
    };
    const auto preset = [] (const juce::File& b) { return b.getChildFile ("Contents/Resources/Presets/Warm.preset"); };
    // Other bytes, the same size and time.
    const auto rewriteContainer = [] (const juce::File& b)
    {
        juce::MemoryBlock other ((size_t) ItemFingerprint::smallFileLimit + 10, true);
        other[5] = 1;
        ASSERT_TRUE (b.getChildFile ("Contents/Resources/Container.bin").replaceWithData (other.getData(), other.getSize()));
        setTime (b.getChildFile ("Contents/Resources/Container.bin"), 1700000000);
    };
    const Case cases[] = {
        { "untouched", [] (const juce::File&) {}, true },
        { "renamed in its folder", [] (const juce::File& b) { ASSERT_TRUE (b.moveFileTo (b.getSiblingFile ("moved"))); ASSERT_TRUE (b.getSiblingFile ("moved").moveFileTo (b)); }, true },
        { "a preset rewritten in place, same size and time",
          [&] (const juce::File& b) { write (preset (b), "cold=1"); }, false },
        { "a preset rewritten in place, same bytes, a later time",
          [&] (const juce::File& b) { write (preset (b), "warm=1", 1700000600); }, false },
        { "the time read back coarser (FAT keeps two-second steps)",
          [&] (const juce::File& b) {
              struct timespec t[2] = { { 1700000000, 999999999 }, { 1700000000, 999999999 } };
              ASSERT_EQ (::utimensat (AT_FDCWD, preset (b).getFullPathName().toRawUTF8(), t, 0), 0);
          }, true },
        { "a large container rewritten with the same size and time (not hashed: listing only)",
          rewriteContainer, true },
        { "the same, with every file hashed",
          rewriteContainer, false, ItemFingerprint::Hashing::allFiles },
        { "a file added", [] (const juce::File& b) { write (b.getChildFile ("Contents/Resources/Presets/Mine.preset"), "mine"); }, false },
        { "an empty folder added", [] (const juce::File& b) { ASSERT_TRUE (b.getChildFile ("Contents/Extra").createDirectory()); }, false },
        { "a file removed", [&] (const juce::File& b) { ASSERT_TRUE (preset (b).deleteFile()); }, false },
        { "a link pointed elsewhere",
          [] (const juce::File& b) {
              const auto link = b.getChildFile ("Contents/Resources/Presets/Current");
              ASSERT_EQ (::unlink (link.getFullPathName().toRawUTF8()), 0);
              ASSERT_EQ (::symlink ("Other.preset", link.getFullPathName().toRawUTF8()), 0);
          }, false },
        { "replaced by a later copy of itself",
          [] (const juce::File& b) {
              const auto copy = b.getSiblingFile ("copy");
              ASSERT_TRUE (b.copyDirectoryTo (copy));   // copies take new times
              ASSERT_TRUE (b.deleteRecursively());
              ASSERT_TRUE (copy.moveFileTo (b));
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bundle = makeBundle (base.getChildFile (juce::String (c.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz")));
        const auto recorded = ItemFingerprint::of (bundle, c.hashing);
        ASSERT_TRUE (recorded.isNotEmpty());
        c.change (bundle);
        EXPECT_EQ (ItemFingerprint::matches (bundle, recorded), c.stillMatches);
    }
}

TEST (ItemFingerprintTest, AFileIsItsSizeTimeAndBytesAndNothingElse)
{
    hubtest::ScopedFolderRoot root;
    const auto file = root.getRoot().getChildFile ("a/Synth.exe");
    write (file, "program bytes");
    const auto recorded = ItemFingerprint::of (file);
    ASSERT_TRUE (recorded.isNotEmpty());

    // Another inode, even another file system, with the same bytes and time,
    // recorded where no birth time was kept (FUSE, some drivers): the same
    // item, which is what a remount or a renumbered inode looks like.
    const auto withoutBirth = recorded.upToLastOccurrenceOf (";b", false, false);
    const auto shm = juce::File ("/dev/shm").getChildFile ("fp-" + juce::Uuid().toString());
    ASSERT_TRUE (shm.createDirectory());
    const auto elsewhere = shm.getChildFile ("Synth.exe");
    write (elsewhere, "program bytes");
    EXPECT_TRUE (ItemFingerprint::matches (elsewhere, withoutBirth));
    EXPECT_EQ (ItemFingerprint::contentHashOf (elsewhere), ItemFingerprint::contentHashOf (file));
    shm.deleteRecursively();

    // A copy that kept the bytes and the times (cp -a), born a second later:
    // on a file system that keeps birth times, another item.
    const auto copy = file.getSiblingFile ("copy.exe");
    // The file system stamps with the kernel's coarse clock, a tick behind
    // the wall clock at most: past the next second by a margin.
    const auto bornAfterMs = (juce::Time::getCurrentTime().toMilliseconds() / 1000 + 1) * 1000 + 100;
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return juce::Time::getCurrentTime().toMilliseconds() >= bornAfterMs; }));
    write (copy, "program bytes");
    if (ItemFingerprint::of (copy).contains (";b"))
        EXPECT_FALSE (ItemFingerprint::matches (copy, recorded));

    write (file, "program byteZ");   // same size and time, other bytes
    EXPECT_FALSE (ItemFingerprint::matches (file, recorded));

    // Nothing there, a folder in its place, an empty or foreign record.
    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (ItemFingerprint::matches (file, recorded));
    EXPECT_TRUE (ItemFingerprint::of (file).isEmpty());
    EXPECT_TRUE (ItemFingerprint::contentHashOf (file).isEmpty());
    ASSERT_TRUE (file.createDirectory());
    EXPECT_FALSE (ItemFingerprint::matches (file, recorded));
    EXPECT_FALSE (ItemFingerprint::matches (file, {}));
    EXPECT_FALSE (ItemFingerprint::matches (file, "1:2"));
}
