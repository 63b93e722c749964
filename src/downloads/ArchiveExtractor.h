#pragma once

#include "ownership/PlacedManifest.h"

#include <juce_core/juce_core.h>

/** Unpacks a zip archive into a folder.

    Read with libarchive, not the framework's ZipFile: libarchive is
    Debian-packaged, reads ZIP64 (archives over 4 GiB), checks every entry's
    CRC and size and reports a truncated archive, where ZipFile opens ZIP64
    archives empty, accepts truncation silently and creates link entries
    with any target.

    Entry names are read as text whatever the process's locale (see
    ZipEntryName: flagged UTF-8, unflagged UTF-8 bytes, else code page 437);
    a name that cannot be read refuses the archive, naming the entry's place.
    Entry names with '\' are read with '/' (archives made on Windows). A
    first pass over the headers refuses the whole archive, before anything is
    written, when an entry climbs out of its folder, is absolute (also a
    drive form such as "C:\..."), or is a link or any other special file.
    The second pass writes the entries in archive order; every write is
    checked, each file gets its entry's modification time, and its bytes are
    hashed as they are written (getListing). Any thread; no shared state. */
class ArchiveExtractor
{
public:
    enum class Status
    {
        extracted,
        notAnArchive,   // missing, unreadable, not a zip, or no entries
        failed          // an entry was refused or could not be extracted
    };

    struct Result
    {
        Status status = Status::failed;
        juce::String message;     // why, for "Failed to extract: ..."
        int entriesWritten = 0;
    };

    explicit ArchiveExtractor (const juce::File& archive);

    /** First pass: reads every header and refuses unsafe entries. Writes
        nothing. */
    Result scan();

    /** Second pass, after a successful scan(): writes the entries into the
        folder, which must exist. Stops at the first failure. */
    Result extractTo (const juce::File& destination);

    /** What extractTo() wrote, for the install's manifest: every file with
        its path relative to the extraction folder, its size, its time (the
        entry's, as the file system keeps it) and the XXH3-128 of the bytes
        as they were written; the folders it made; and when the times were
        taken (recordedAt: before the first file was written). */
    struct Listing
    {
        std::vector<ownership::PlacedManifest::Entry> files;
        juce::StringArray folders;
        platform::FileTime recordedAt;
    };
    const Listing& getListing() const noexcept { return listing; }
    /** Hands the listing over (the extractor keeps none). */
    Listing takeListing() noexcept { return std::move (listing); }

    /** Both passes. */
    static Result extract (const juce::File& archive, const juce::File& destination);

    /** The entry's name as a path relative to the extraction folder, with
        '/' separators and without "." parts; empty when the name must be
        refused (climbing, absolute, drive form, empty). */
    static juce::String safeRelativePath (const juce::String& entryName);

private:
    struct Entry
    {
        juce::String relativePath;
        bool isFolder = false;
    };

    juce::File archiveFile;
    juce::Array<Entry> entries;
    bool scanned = false;
    Listing listing;
};
