// What the Hub records of each file it places and how it tells later
// whether the file is still that one: the manifest's text form and its
// range checks, the match by size, time and hash on real files, the
// visible names changed files are kept under, and copies that keep their
// time and hash their bytes as they pass.

#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "ownership/KeptName.h"
#include "ownership/PlacedFileCheck.h"
#include "ownership/PlacedManifest.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ContentHash;
using platform::FileTime;
using ownership::KeptName;
using ownership::PlacedFileCheck;
using ownership::PlacedManifest;
using Verdict = ownership::PlacedFileCheck::Verdict;

namespace
{
// Sets only the modification time, to the exact second and nanosecond. UTIME_OMIT leaves the
// access time alone, and AT_SYMLINK_NOFOLLOW makes a link get its own time rather than its
// target's, so the cases below can plant exact times on any kind of entry.
void setModified (const juce::File& file, FileTime t)
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) t.seconds, (long) t.nanos } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Uses lstat, so for a link this is the link's own time, the same one setModified writes.
FileTime modifiedOf (const juce::File& file)
{
    struct stat st {};
    ::lstat (file.getFullPathName().toRawUTF8(), &st);
    return { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec };
}

/** The entry a placement records: size, time and hash of the file now. */
PlacedManifest::Entry entryOf (const juce::File& file, const juce::String& path)
{
    // The four fields in manifest order: path, size, time, then the hash of the bytes now on disk.
    return { path, file.getSize(), modifiedOf (file), ContentHash::ofFile (file) };
}

// Adds through one total count of nanoseconds and splits it again, so a carry reaches the seconds:
// {10, 999999999} plus 1 is 11000000000 in all, which comes back as {11, 0}.
FileTime plus (FileTime t, juce::int64 nanos)
{
    const auto total = t.seconds * 1000000000 + t.nanos + nanos;
    return { total / 1000000000, (int) (total % 1000000000) };
}
} // namespace

TEST (ContentHash, IsXxh3Of128BitsOverTheBytesWhereverTheyArrive)
{
    // The published XXH3-128 of no bytes.
    ContentHash empty;
    EXPECT_EQ (empty.toHex(), "99aa06d3014798d86001c324468d497f");

    hubtest::ScopedFolderRoot root;
    const auto file = root.getRoot().getChildFile ("a.bin");
    juce::MemoryBlock bytes;
    juce::Random random (5);
    // Each pass appends one byte of the counter, giving 300000 bytes to hash both from the file
    // and from memory.
    for (int i = 0; i < 300000; ++i)
        bytes.append (&i, 1);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Feeding the same bytes in two uneven pieces, 7 and then the rest, must give the same text as
    // hashing the whole file, so the result does not depend on how the input is split.
    ContentHash pieces;
    pieces.update (bytes.getData(), 7);
    pieces.update (static_cast<const char*> (bytes.getData()) + 7, bytes.getSize() - 7);
    EXPECT_EQ (ContentHash::ofFile (file), pieces.toHex());
    EXPECT_TRUE (ContentHash::isHashText (pieces.toHex()));

    // A link is never read through.
    const auto link = root.getRoot().getChildFile ("link");
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    // The link's target holds bytes, so an empty result shows the target was not hashed through
    // it.
    EXPECT_EQ (ContentHash::ofFile (link), juce::String());
}

TEST (PlacedManifest, ItsTextReadsBackAsWrittenWithNamesOfEveryKind)
{
    PlacedManifest manifest;
    manifest.product = "006";
    manifest.version = "2.0.0";
    manifest.installedAt = "2024-03-05T14:30:00.000+01:00";
    // rootFor hands back a reference to the root kept for that kind, so the fields set through it
    // land in the manifest itself.
    auto& root = manifest.rootFor ("library", juce::File ("/home/u/Music/Quorvelle"));
    root.recordedAt = { 1709645400, 123456789 };
    // Names with a quote, a non-ASCII letter, a tab and a backslash check that the text form
    // escapes each one and reads it back unchanged.
    root.folders = { "SamplerInstruments", "SamplerInstruments/Über \"Kits\"" };
    // A size of 2 to the 40th needs more than 32 bits, and a negative second count with the
    // largest nanosecond value sits at the edges of the time range.
    root.files.push_back ({ "SamplerInstruments/Über \"Kits\"/tab\there\\back.spc", (juce::int64) 1 << 40,
                            { -5, 999999999 }, juce::String::repeatedString ("ab", 16) });
    root.files.push_back ({ "SamplerInstruments/a.spc", 0, { 1709645300, 0 }, juce::String::repeatedString ("0f", 16) });
    // A second root with no folders and no files must also survive the round trip.
    manifest.rootFor ("plugins", juce::File ("/opt/Common Files/VST3"));

    const auto text = manifest.toJson();
    const auto read = platform::JsonReader::parse (text);
    ASSERT_TRUE (read.ok()) << read.reason;
    PlacedManifest back;
    juce::String why;
    ASSERT_TRUE (PlacedManifest::fromVar (read.value, back, why)) << why;
    // Writing the read manifest again must give the very same text, which covers every field at
    // once; the checks after it pin a few values by name.
    EXPECT_EQ (back.toJson(), text);
    ASSERT_EQ (back.roots.size(), 2u);
    ASSERT_EQ (back.roots[0].files.size(), 2u);
    // The file pushed second comes back first, so the stored order is not the push_back order.
    EXPECT_EQ (back.roots[0].files[0].path, "SamplerInstruments/a.spc") << "files are kept in walking order";
    EXPECT_EQ (back.roots[0].files[1].size, (juce::int64) 1 << 40);
    EXPECT_EQ (back.roots[0].files[1].modified, (FileTime { -5, 999999999 }));
    EXPECT_EQ (back.roots[0].recordedAt, (FileTime { 1709645400, 123456789 }));
    EXPECT_NE (back.roots[0].find ("SamplerInstruments/a.spc"), nullptr);
    EXPECT_EQ (back.roots[0].find ("SamplerInstruments/b.spc"), nullptr);
}

TEST (PlacedManifest, NumbersOutOfRangeAndPathsThatClimbMakeItUnreadable)
{
    const juce::String hash = "\"" + juce::String::repeatedString ("ab", 16) + "\"";
    // Builds a whole manifest around one file entry, with the root's time and the format number
    // replaceable, so each bad case changes one field only. An entry is an array of path, size,
    // seconds, nanoseconds and hash.
    const auto manifestWith = [&] (const juce::String& entry, const juce::String& recordedAt = "[1, 0]",
                                   const juce::String& format = "1")
    {
        return "{\"format\": " + format + ", \"product\": \"1\", \"version\": \"1\", \"installedAt\": \"t\", \"roots\": "
               "[{\"kind\": \"library\", \"folder\": \"/lib\", \"recordedAt\": " + recordedAt
               + ", \"folders\": [], \"files\": [" + entry + "]}]}";
    };
    // A text counts as readable only when it parses as JSON and fromVar also accepts it.
    const auto readable = [] (const juce::String& text)
    {
        const auto read = platform::JsonReader::parse (text);
        PlacedManifest out;
        juce::String why;
        return read.ok() && PlacedManifest::fromVar (read.value, out, why);
    };

    // The template with a good entry must read, so each failure below comes from the one field
    // that was changed.
    EXPECT_TRUE (readable (manifestWith ("[\"a/b\", 3, 100, 5, " + hash + "]")));
    // Each entry breaks one rule. A size must be a non-negative integer, not text or a boolean.
    // Seconds must be whole and in range, and nanoseconds must stay below a whole second. A path
    // must be relative, with no empty, "." or ".." part. The hash must be present and hash-shaped.
    const juce::String badEntries[] = {
        "[\"a/b\", 1e300, 100, 5, " + hash + "]",              // a size that is no integer
        "[\"a/b\", -1, 100, 5, " + hash + "]",                 // a negative size
        "[\"a/b\", 3, 9223372036854775807, 5, " + hash + "]",  // seconds beyond any time
        "[\"a/b\", 3, 100000000000000000000, 5, " + hash + "]",// beyond 64 bits
        "[\"a/b\", 3, 100, 1000000000, " + hash + "]",         // nanoseconds of a whole second
        "[\"a/b\", 3, 100.5, 5, " + hash + "]",                // a fraction
        "[\"a/b\", \"3\", 100, 5, " + hash + "]",              // a number as text
        "[\"a/b\", true, 100, 5, " + hash + "]",
        "[\"../b\", 3, 100, 5, " + hash + "]",                 // climbs out of its root
        "[\"/etc/passwd\", 3, 100, 5, " + hash + "]",          // absolute
        "[\"a//b\", 3, 100, 5, " + hash + "]",
        "[\"a/./b\", 3, 100, 5, " + hash + "]",
        "[\"a/b\", 3, 100, 5, \"xyz\"]",                       // no hash
        "[\"a/b\", 3, 100, 5]",
    };
    for (const auto& entry : badEntries)
        EXPECT_FALSE (readable (manifestWith (entry))) << entry;
    // An empty file list is valid, so these three fail on the root alone: a recorded time beyond
    // range, a format that is no integer, and format 2.
    EXPECT_FALSE (readable (manifestWith ({}, "[1e300, 0]")));
    EXPECT_FALSE (readable (manifestWith ({}, "[1, 0]", "1e300")));
    EXPECT_FALSE (readable (manifestWith ({}, "[1, 0]", "2"))) << "a format this version does not know";
}

TEST (PlacedFileCheck, TellsThePlacedFileBySizeTimeAndWhereTheTimeCannotTellByItsBytes)
{
    hubtest::ScopedFolderRoot root;
    const auto file = root.getRoot().getChildFile ("Strings.spc");
    const auto now = FileTime::now();
    const FileTime archiveTime { now.seconds - 86400 * 300, 0 };   // as an archive entry's time, long past

    struct Case
    {
        const char* what;
        std::function<void()> change;          // after the placement was recorded
        FileTime placedAt;                     // the file's time when placed
        juce::int64 recordedAfterNanos;        // when the times were taken, after placedAt
        bool wrongHashRecorded;                // proves whether the bytes were read
        Verdict expected;
    };
    // "EVIL" is as long as "good", so only the time or the bytes can tell this rewrite apart; the
    // write gives the file the current time unless a case resets it.
    const auto rewriteSameSize = [&] { ASSERT_TRUE (file.replaceWithText ("EVIL")); };
    // Traced through the cases: when the recorded time lies more than 2 s after the file's time,
    // matching size and time decide and the bytes are not read, which the wrong recorded hash in
    // the first case proves. Within 2 s the bytes are hashed, so a rewrite that got its exact old
    // time back still differs. A time moved by 0.7 s is settled by the bytes and matches, while
    // one moved by 5 s differs despite equal bytes.
    const Case cases[] = {
        { "unchanged, its time long before the recording: the time decides, nothing is read",
          [] {}, archiveTime, 3000000000LL, true, Verdict::matches },
        { "unchanged, recorded within 2 s of its time: the bytes decide", [] {}, now, 500000000LL, false, Verdict::matches },
        { "a same-size rewrite within a second of its placement (recorded within 2 s)",
          [&] { rewriteSameSize(); setModified (file, now); }, now, 500000000LL, false, Verdict::differs },
        { "a same-size rewrite that got its old time back: recorded within 2 s, so read",
          [&] { rewriteSameSize(); setModified (file, plus (now, 1)); }, plus (now, 1), 0, false, Verdict::differs },
        { "a same-size rewrite later: another time", [&] { rewriteSameSize(); }, archiveTime, 3000000000LL, true,
          Verdict::differs },
        { "the same bytes with a time rounded by a remount (within 2 s): the bytes decide",
          [&] { setModified (file, plus (archiveTime, 700000000)); }, archiveTime, 3000000000LL, false, Verdict::matches },
        { "the same bytes with another time, far off", [&] { setModified (file, plus (archiveTime, 5000000000LL)); },
          archiveTime, 3000000000LL, false, Verdict::differs },
        { "another size", [&] { ASSERT_TRUE (file.replaceWithText ("longer text")); }, archiveTime, 3000000000LL, false,
          Verdict::differs },
        { "a link where the file was", [&] {
              // The link points at a file holding the same "good" bytes, so it differs only
              // because the link is not followed.
              file.deleteFile();
              ASSERT_TRUE (root.getRoot().getChildFile ("other").replaceWithText ("good"));
              ASSERT_TRUE (root.getRoot().getChildFile ("other").createSymbolicLink (file, true));
          }, archiveTime, 3000000000LL, false, Verdict::differs },
        { "a folder where the file was", [&] { file.deleteFile(); ASSERT_TRUE (file.createDirectory()); }, archiveTime,
          3000000000LL, false, Verdict::differs },
        { "nothing there", [&] { file.deleteFile(); }, archiveTime, 3000000000LL, false, Verdict::absent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // deleteTree clears whatever the last case left at the path, whether file, link or folder,
        // and the link's target goes too, so every case starts from the same plain file.
        platform::FileOps::deleteTree (file);
        root.getRoot().getChildFile ("other").deleteFile();
        ASSERT_TRUE (file.replaceWithText ("good"));
        // The time is planted before the entry is taken, so the entry records the file as placed.
        setModified (file, c.placedAt);
        auto entry = entryOf (file, "Strings.spc");
        if (c.wrongHashRecorded)
            entry.hash = juce::String::repeatedString ("00", 16);
        // For example archiveTime plus 3000000000 ns records the entry 3 s after the file's time,
        // outside the 2 s window; 500000000 ns falls inside it.
        const auto recordedAt = plus (c.placedAt, c.recordedAfterNanos);
        // The change runs only after the entry is taken, so the check compares the changed file
        // with the record of the original.
        c.change();
        EXPECT_EQ (PlacedFileCheck::check (file, entry, recordedAt), c.expected);
    }
}

TEST (KeptName, FitsTheFileSystemsNameLimitKeepingTheExtensionAndCountsClashes)
{
    const juce::String marker (KeptName::marker);
    // The marker goes between stem and extension, and a count follows the marker after a space.
    EXPECT_EQ (KeptName::make ("Strings.spc", 255), "Strings" + marker + ".spc");
    EXPECT_EQ (KeptName::make ("Strings.spc", 255, 3), "Strings" + marker + " 3.spc");
    // A name whose only dot comes first, like one with no dot, is taken whole as the stem, so the
    // marker goes at its end.
    EXPECT_EQ (KeptName::make (".hidden", 255), ".hidden" + marker);
    EXPECT_EQ (KeptName::make ("README", 255), "README" + marker);

    // A 250-byte bundle name: the stem is cut, the name fits, the extension stays.
    const auto longName = juce::String::repeatedString ("b", 245) + ".vst3";
    const auto kept = KeptName::make (longName, 255, 12);
    EXPECT_LE (kept.getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (kept.endsWith (marker + " 12.vst3")) << kept;
    EXPECT_TRUE (kept.startsWith ("bbbb"));

    // Cut between characters, never inside one (three bytes each).
    const auto wide = juce::String::repeatedString (juce::String::fromUTF8 ("\xe6\xbc\xa2"), 80) + ".xml";
    const auto cut = KeptName::make (wide, 255);
    EXPECT_LE (cut.getNumBytesAsUTF8(), 255u);
    // Staying above 250 bytes shows the cut gives up only a little of the room.
    EXPECT_GT (cut.getNumBytesAsUTF8(), 250u);
    EXPECT_TRUE (cut.endsWith (marker + ".xml"));
    // Reading the raw UTF-8 back unchanged shows no character was split by the cut.
    EXPECT_TRUE (cut.toUTF8().sizeInBytes() > 0 && juce::String::fromUTF8 (cut.toRawUTF8()) == cut);

    // On a real disk: the name can be made, and a taken name moves on to " 2".
    hubtest::ScopedFolderRoot root;
    const auto original = root.getRoot().getChildFile (longName);
    ASSERT_TRUE (original.create());   // written in place: a temporary name beside it would be too long
    // findFree returns a name not yet on disk; while none is taken the name carries no count.
    const auto first = KeptName::findFree (original);
    ASSERT_NE (first, juce::File());
    ASSERT_TRUE (platform::FileOps::renameFile (original, first).ok) << first.getFileName();
    // The original is made again, so the next search finds the first kept name taken and goes on
    // to count 2.
    ASSERT_TRUE (original.create());
    const auto second = KeptName::findFree (original);
    EXPECT_NE (second, first);
    EXPECT_TRUE (second.getFileName().endsWith (marker + " 2.vst3")) << second.getFileName();
    EXPECT_TRUE (platform::FileOps::renameFile (original, second).ok);
}

TEST (FileCopy, KeepsTheModificationTimeAndHashesTheBytesAsTheyPass)
{
    hubtest::ScopedFolderRoot root;
    const auto source = root.getRoot().getChildFile ("source.bin");
    juce::MemoryBlock bytes;
    // Each pass appends the one character at offset i % 7 of "abcdefgh", so the megabyte cycles
    // through a to g.
    for (int i = 0; i < 1 << 20; ++i)
        bytes.append ("abcdefgh" + (i % 7), 1);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    const FileTime old { 1500000000, 123456789 };
    // The time is planted after writing, because writing the file gives it the current time.
    setModified (source, old);

    const auto plain = root.getRoot().getChildFile ("plain.bin");
    // Even a plain copy with no extra arguments must carry the source's time over.
    ASSERT_TRUE (platform::FileOps::copyFile (source, plain).ok);
    EXPECT_EQ (modifiedOf (plain), old);

    platform::FileOps::CopiedFile copied;
    const auto hashed = root.getRoot().getChildFile ("hashed.bin");
    // Given a CopiedFile, the copy also reports the size, time and hash of the bytes it moved; the
    // hash must equal the source's hash and a fresh hash of the copy.
    ASSERT_TRUE (platform::FileOps::copyFile (source, hashed, nullptr, {}, &copied).ok);
    EXPECT_EQ (copied.size, (juce::int64) bytes.getSize());
    EXPECT_EQ (copied.modified, old);
    EXPECT_EQ (copied.hash, ContentHash::ofFile (source));
    EXPECT_EQ (ContentHash::ofFile (hashed), copied.hash);
}
