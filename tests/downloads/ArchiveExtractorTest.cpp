/*
 * Checks ArchiveExtractor end to end on zips built in a scratch folder. safeRelativePath turns an
 * entry name into a relative path, or refuses it with an empty string, and extract writes an
 * archive into a destination and reports a status, a message and a count of entries written. The
 * tests cover Windows backslash names, refusal of the whole archive when any entry is unsafe,
 * files that are no zip, truncated or bit-flipped archives, a simulated full disk, and the need to
 * call scan before extractTo. makeZipWithRawName patches a built zip's bytes so that entry names
 * no archiver would produce reach ZipEntryName::fromBytes and the extractor.
 */
#include "InstallTestSupport.h"

#include "downloads/ArchiveExtractor.h"
#include "downloads/ZipEntryName.h"
#include "platform/FaultInjection.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using installtest::ZipEntry;

namespace
{
// Each test gets its own folder root; archives are written under archives and extracted into
// work/out, which SetUp creates beforehand.
struct ArchiveExtractorTest : ::testing::Test
{
    hubtest::ScopedFolderRoot root;
    installtest::ScopedFaultReset faults;
    juce::File archives = root.getRoot().getChildFile ("archives");
    juce::File destination = root.getRoot().getChildFile ("work/out");

    void SetUp() override { destination.createDirectory(); }
};
} // namespace

TEST (ArchiveExtractorNames, SafeRelativePathRefusesClimbingAbsoluteAndDriveNames)
{
    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        { "a/b.txt", "a/b.txt" },
        { "Plug-ins\\Plug.vst3\\Contents\\x.bin", "Plug-ins/Plug.vst3/Contents/x.bin" },
        { "./a//b/./c", "a/b/c" },
        { "Folder/", "Folder" },
        { "~/evil", "~/evil" },            // a folder named "~", kept below the destination
        { "ab:c.txt", "ab:c.txt" },        // a colon further in is no drive
        { "a:b.txt", "" },                 // drive-relative on Windows
        { "../x", "" },
        { "a/../../x", "" },
        { "a\\..\\..\\x", "" },
        { "a/../b", "" },
        { "/etc/passwd", "" },
        { "\\Windows\\x", "" },
        { "C:\\x.txt", "" },
        { "c:/x.txt", "" },
        { "C:relative.txt", "" },
        { "./C:/Windows/evil.txt", "" },   // the drive form once "." parts are gone
        { ".//c:\\evil.txt", "" },
        { "a/./C:/x.txt", "a/C:/x.txt" },  // a drive name further in stays inside
        { "", "" },
        { "..", "" },
    };

    // An empty result means the name is refused; anything else is the forward-slash path below the
    // destination.
    for (const auto& c : cases)
        EXPECT_EQ (ArchiveExtractor::safeRelativePath (c.name), juce::String (c.expected)) << c.name;
}

TEST_F (ArchiveExtractorTest, BackslashNamesFromWindowsBecomeFolders)
{
    // The three flags after the contents mark a folder, a symlink and a name written on Windows,
    // as the rows in this file use them.
    const auto zip = installtest::makeZip (archives, "win.zip", {
        { "Plug-ins\\Brass.vst3\\Contents\\x86_64-win\\Brass.vst3", "binary", false, false, true },
        { "Docs\\", "", true, false, true },
        { "Read Me.txt", "hello", false, false, true },
        { "Tools\\Made\\Elsewhere.txt", "u" },   // a backslash name without the Windows marker
    });

    const auto result = ArchiveExtractor::extract (zip, destination);

    ASSERT_EQ (result.status, ArchiveExtractor::Status::extracted) << result.message;
    EXPECT_EQ (destination.getChildFile ("Plug-ins/Brass.vst3/Contents/x86_64-win/Brass.vst3").loadFileAsString(), "binary");
    EXPECT_TRUE (destination.getChildFile ("Docs").isDirectory());
    EXPECT_EQ (destination.getChildFile ("Read Me.txt").loadFileAsString(), "hello");
    EXPECT_EQ (destination.getChildFile ("Tools/Made/Elsewhere.txt").loadFileAsString(), "u");
    // No file or folder carries a literal backslash in its name, so the Windows name was split
    // into folders.
    EXPECT_FALSE (destination.getChildFile ("Plug-ins\\Brass.vst3").exists());
}

TEST_F (ArchiveExtractorTest, UnsafeEntriesRefuseTheWholeArchiveBeforeAnythingIsWritten)
{
    struct Case { const char* label; std::vector<ZipEntry> entries; };
    // Each case puts a harmless entry first, so a refusal that came only after writing it would
    // show up in the snapshot check.
    const std::vector<Case> cases = {
        { "climbing", { { "Read Me.txt", "ok" }, { "../escaped.txt", "bad" } } },
        { "nested climbing", { { "Read Me.txt", "ok" }, { "Nested/../../escaped.txt", "bad" } } },
        { "windows climbing", { { "Read Me.txt", "ok" }, { "Nested\\..\\..\\escaped.txt", "bad", false, false, true } } },
        { "absolute", { { "Read Me.txt", "ok" }, { "/escaped-absolute.txt", "bad" } } },
        { "drive", { { "Read Me.txt", "ok" }, { "C:\\escaped.txt", "bad", false, false, true } } },
        { "drive after a dot", { { "Read Me.txt", "ok" }, { "./C:/Windows/evil.txt", "bad" } } },
        { "symlink", { { "Read Me.txt", "ok" }, { "escape", "../../..", false, true }, { "escape/through.txt", "bad" } } },
    };

    std::vector<std::pair<juce::String, std::vector<ZipEntry>>> specs;
    for (const auto& c : cases)
        specs.push_back ({ juce::String (c.label).replace (" ", "-") + ".zip", c.entries });
    const auto zips = installtest::makeZips (archives, specs);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& zip = zips.getReference ((int) i);
        // The snapshot covers the whole root, so a file escaping the destination anywhere below
        // the root also counts as a change.
        const auto before = installtest::snapshot (root.getRoot());

        const auto result = ArchiveExtractor::extract (zip, destination);

        EXPECT_EQ (result.status, ArchiveExtractor::Status::failed) << c.label;
        EXPECT_TRUE (result.message.isNotEmpty()) << c.label;
        EXPECT_EQ (result.entriesWritten, 0) << c.label;
        // Not even the harmless first entry was written.
        EXPECT_EQ (installtest::changedPaths (before, installtest::snapshot (root.getRoot())).joinIntoString (", "), "")
            << c.label;
    }
    // The absolute case would land outside the root, where the snapshot cannot see it, so it is
    // checked directly.
    EXPECT_FALSE (juce::File ("/escaped-absolute.txt").exists());
}

TEST_F (ArchiveExtractorTest, ArchivesWithoutEntriesOrNotZipAreNoArchive)
{
    const auto empty = installtest::makeZip (archives, "empty.zip", {});
    const auto html = installtest::writeFile (archives.getChildFile ("page.zip"),
                                              "<!DOCTYPE html><html><body>Please sign in</body></html>");

    // An empty zip, an HTML page saved under a zip name and a path that does not exist all give
    // notAnArchive rather than failed.
    for (const auto& file : { empty, html, archives.getChildFile ("missing.zip") })
    {
        const auto result = ArchiveExtractor::extract (file, destination);
        EXPECT_EQ (result.status, ArchiveExtractor::Status::notAnArchive) << file.getFileName();
    }
    // None of the three leaves anything in the destination.
    EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ArchiveExtractorTest, TruncatedAndCorruptedArchivesNeverExtractCompletely)
{
    std::vector<ZipEntry> entries;
    // A fixed seed makes the random bodies, and so the archive bytes and the cut and flip offsets,
    // the same on every run.
    juce::Random random (7);
    for (int i = 0; i < 4; ++i)
    {
        juce::String body;
        for (int n = 0; n < 20000; ++n)
            body += juce::String::charToString ((juce::juce_wchar) ('a' + random.nextInt (26)));
        entries.push_back ({ "Lib/File" + juce::String (i) + ".spc", body });
    }
    const auto zip = installtest::makeZip (archives, "good.zip", entries);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (zip.loadFileAsData (bytes));

    // Cut at several places: each must be refused, never a silent partial success.
    for (const auto fraction : { 0.2, 0.5, 0.9, 0.99 })
    {
        const auto cut = archives.getChildFile ("cut.zip");
        // Keeps only the first fraction of the bytes; for example, 0.5 keeps half. Each cut gets
        // its own output folder, so leftovers from one cut do not affect the next.
        cut.replaceWithData (bytes.getData(), (size_t) ((double) bytes.getSize() * fraction));
        const auto out = destination.getChildFile ("cut" + juce::String (fraction));
        out.createDirectory();

        const auto result = ArchiveExtractor::extract (cut, out);
        EXPECT_NE (result.status, ArchiveExtractor::Status::extracted) << fraction;
    }

    // A flipped bit in the compressed data of each entry: the CRC or the inflater notices.
    for (int entry = 0; entry < 4; ++entry)
    {
        juce::MemoryBlock damaged (bytes);
        // Offsets start at byte 100 and step by a quarter of the archive size less 400, so the
        // four flips spread across the file; the product is taken before dividing by 4.
        const auto at = (size_t) (100 + entry * ((int) bytes.getSize() - 400) / 4);
        // XOR with 0x10 flips exactly one bit of that byte.
        static_cast<char*> (damaged.getData())[at] ^= 0x10;
        const auto flipped = archives.getChildFile ("flipped.zip");
        flipped.replaceWithData (damaged.getData(), damaged.getSize());

        const auto out = destination.getChildFile ("flip" + juce::String (entry));
        out.createDirectory();
        const auto result = ArchiveExtractor::extract (flipped, out);
        EXPECT_NE (result.status, ArchiveExtractor::Status::extracted) << "byte " << at;
    }
}

TEST_F (ArchiveExtractorTest, AFullDiskFailsTheExtractionAndLeavesNoPartialFile)
{
    const auto zip = installtest::makeZip (archives, "big.zip", { { "a.txt", "small" },
                                                                  { "b.bin", juce::String::repeatedString ("0123456789", 2000) } });
    // The limit lets the five bytes of a.txt through but not the 20000 of b.bin, so the failure
    // comes mid-archive, after one entry is already written.
    platform::FaultInjection::setWriteLimit (4096);

    const auto result = ArchiveExtractor::extract (zip, destination);

    EXPECT_EQ (result.status, ArchiveExtractor::Status::failed);
    EXPECT_TRUE (result.message.containsIgnoreCase ("space")) << result.message;
    // The entry written before the failure stays, while the one that ran out of space leaves no
    // partial file behind.
    EXPECT_TRUE (destination.getChildFile ("a.txt").existsAsFile());
    EXPECT_FALSE (destination.getChildFile ("b.bin").exists());
}

TEST_F (ArchiveExtractorTest, ExtractToNeedsAScanFirst)
{
    const auto zip = installtest::makeZip (archives, "ok.zip", { { "a.txt", "a" } });
    ArchiveExtractor extractor (zip);

    // Without a prior scan, extractTo fails and writes nothing; after a successful scan, the same
    // object extracts.
    EXPECT_EQ (extractor.extractTo (destination).status, ArchiveExtractor::Status::failed);
    EXPECT_FALSE (destination.getChildFile ("a.txt").exists());

    ASSERT_EQ (extractor.scan().status, ArchiveExtractor::Status::extracted);
    EXPECT_EQ (extractor.extractTo (destination).status, ArchiveExtractor::Status::extracted);
    EXPECT_EQ (destination.getChildFile ("a.txt").loadFileAsString(), "a");
}

namespace
{
/** A zip made by Python's zipfile whose one entry's name is then replaced,
    byte for byte, by raw bytes that no archiver would write; flagged sets
    the "name is UTF-8" bit in both headers. */
juce::File makeZipWithRawName (const juce::File& folder, const juce::String& fileName,
                               const std::string& rawName, bool flagged)
{
    // A placeholder of the same length as the raw name keeps every name length field and offset in
    // the zip valid when the bytes are swapped in place.
    const auto placeholder = std::string (rawName.size(), 'Q');
    const auto zip = installtest::makeZip (folder, fileName, { { juce::String (placeholder), "payload" } });
    juce::MemoryBlock block;
    EXPECT_TRUE (zip.loadFileAsData (block));
    std::string bytes (static_cast<const char*> (block.getData()), block.getSize());

    int replaced = 0;
    // Each search resumes one byte past the previous match, and every match is counted.
    for (auto at = bytes.find (placeholder); at != std::string::npos; at = bytes.find (placeholder, at + 1), ++replaced)
        bytes.replace (at, rawName.size(), rawName);
    EXPECT_EQ (replaced, 2);   // the local header and the central directory

    if (flagged)
    {
        for (const auto& [signature, flagOffset] : { std::pair<std::string, size_t> { "PK\x03\x04", 6 },
                                                     std::pair<std::string, size_t> { "PK\x01\x02", 8 } })
            for (auto at = bytes.find (signature); at != std::string::npos; at = bytes.find (signature, at + 1))
                bytes[at + flagOffset + 1] = (char) (bytes[at + flagOffset + 1] | 0x08);   // bit 11
    }
    zip.replaceWithData (bytes.data(), bytes.size());
    return zip;
}
} // namespace

TEST (ZipEntryNameBytes, OnlyStrictUtf8ReadsAsUtf8AndEverythingElseAsCodePage437)
{
    struct Case { const char* bytes; const char* expectedUtf8; };
    const Case cases[] = {
        { "Read Me.txt", "Read Me.txt" },
        { "caf\xc3\xa9.txt", "caf\xc3\xa9.txt" },                    // UTF-8 written without the flag
        { "a\xc0\x80" "b", "a\xe2\x94\x94\xc3\x87" "b" },            // overlong NUL: code page 437
        { "a\xc0\xaf" "b", "a\xe2\x94\x94\xc2\xbb" "b" },            // overlong slash: never a folder
        { "\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87" },              // a surrogate
        { "\xf4\x90\x80\x80", "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87" },   // above U+10FFFF
        { "\x82" "t\x82", "\xc3\xa9t\xc3\xa9" },                     // plain code page 437
    };
    for (const auto& c : cases)
        EXPECT_EQ (ZipEntryName::fromBytes (c.bytes), juce::String::fromUTF8 (c.expectedUtf8)) << c.bytes;

    // A control byte makes the name unreadable, which fromBytes reports as an empty string.
    EXPECT_EQ (ZipEntryName::fromBytes ("a\x01" "b"), juce::String());   // a control character: unreadable

    // The longest name a zip entry holds, every high byte in turn.
    std::string longest;
    // 65535 is the most a 16-bit name length holds. Even positions hold x, and odd ones cycle 0x80
    // + (i / 2) % 128 through every high byte, so no byte pair forms UTF-8 and each byte becomes
    // one character.
    for (size_t i = 0; i < 65535; ++i)
        longest += (char) (i % 2 == 0 ? 'x' : 0x80 + (i / 2) % 128);
    const auto name = ZipEntryName::fromBytes (longest.c_str());
    ASSERT_EQ (name.length(), 65535);
    // Index 1 holds 0x80 + 0, index 255 holds 0x80 + 127, and index 65533 holds 0x80 + 32766 %
    // 128, which is 0x80 + 126.
    EXPECT_EQ (name[1], (juce::juce_wchar) 0x00c7);       // 0x80
    EXPECT_EQ (name[255], (juce::juce_wchar) 0x00a0);     // 0xFF
    EXPECT_EQ (name[65533], (juce::juce_wchar) 0x25a0);     // 0xFE
    EXPECT_EQ (name[65534], (juce::juce_wchar) 'x');
}

TEST_F (ArchiveExtractorTest, AnOverlongNulInAnEntryNameIsReadSafelyEveryTime)
{
    // The name that made the framework's loose UTF-8 reading write past its
    // buffer: an overlong NUL followed by a run of plain bytes.
    const auto raw = std::string ("\xc0\x80") + std::string (60, 'x');
    const auto unflagged = makeZipWithRawName (archives, "overlong.zip", raw, false);
    const auto flagged = makeZipWithRawName (archives, "overlong-flagged.zip", raw, true);
    const auto slash = makeZipWithRawName (archives, "overlong-slash.zip", "a\xc0\xaf" "b", false);
    const auto expected = juce::String::fromUTF8 ("\xe2\x94\x94\xc3\x87") + juce::String::repeatedString ("x", 60);

    // The extraction runs twenty times, because a read past a buffer does not misbehave on every
    // run.
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE (run);
        const auto out = destination.getChildFile ("run" + juce::String (run));
        out.createDirectory();

        const auto result = ArchiveExtractor::extract (unflagged, out.getChildFile ("plain"));
        ASSERT_EQ (result.status, ArchiveExtractor::Status::extracted) << result.message;
        // The unflagged name falls back to code page 437, so the file lands under the decoded name
        // inside plain.
        EXPECT_EQ (out.getChildFile ("plain").getChildFile (expected).loadFileAsString(), "payload");

        // Flagged as UTF-8 but not: the archive library hands over no name,
        // so the archive is refused whole and nothing is written.
        const auto flaggedResult = ArchiveExtractor::extract (flagged, out.getChildFile ("flagged"));
        EXPECT_EQ (flaggedResult.status, ArchiveExtractor::Status::failed);
        EXPECT_TRUE (flaggedResult.message.contains ("cannot be read")) << flaggedResult.message;
        EXPECT_EQ (flaggedResult.entriesWritten, 0);

        const auto slashResult = ArchiveExtractor::extract (slash, out.getChildFile ("slash"));
        ASSERT_EQ (slashResult.status, ArchiveExtractor::Status::extracted) << slashResult.message;
        EXPECT_EQ (out.getChildFile ("slash").getChildFile (juce::String::fromUTF8 ("a\xe2\x94\x94\xc2\xbb" "b")).loadFileAsString(), "payload");
        // The overlong slash stays a character in the name and never splits it into a folder named
        // a.
        EXPECT_FALSE (out.getChildFile ("slash/a").exists());
    }
}
