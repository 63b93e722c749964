#pragma once

#include "platform/FileTime.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ownership
{

/** What the Hub placed for one install, file by file: the list that, rather
    than any folder, is what the Hub owns.

    A manifest holds roots, one per install folder the product placed things
    in (its kind names the folder's role for the caller). A root lists the
    folders the Hub created below it and every file it placed there with its
    size, its modification time as the file system reported it just after it
    was placed, and the XXH3-128 of its bytes (computed while they passed
    through the Hub); and when those times were taken (recordedAt), which
    tells PlacedFileCheck whether a time alone can prove a file unchanged.

    Paths are relative to their root, '/'-separated, without empty, "." or
    ".." elements. Files are kept sorted so that a walk down them opens
    each folder once (FolderCursor).

    The JSON form: { "format", "product", "version", "installedAt",
    ["movedFrom"], "roots": [ { "kind", "folder", "recordedAt": [s, ns],
    "folders": [...], "files": [[path, size, s, ns, hash], ...] } ] } —
    one compact array per file (objects of many keys cost the framework time
    per key). Numbers are read with range checks: a size or time out of range
    makes the text unreadable. Any thread; plain data. */
class PlacedManifest
{
public:
    static constexpr int formatNumber = 1;

    struct Entry
    {
        juce::String path;
        juce::int64 size = 0;
        platform::FileTime modified;
        juce::String hash;   // ContentHash::toHex

        juce::var toVar() const;
        static bool fromVar (const juce::var& value, Entry& out);
    };

    struct Root
    {
        juce::String kind;
        juce::File folder;
        /** The mount point the folder lay on when the files were placed
            (empty when not known): while nothing is mounted there, the
            folder's drive is not connected (RootPresence). */
        juce::File mountPoint;
        juce::StringArray folders;
        std::vector<Entry> files;
        platform::FileTime recordedAt;
        /** Copies the Hub kept under a visible name in this folder (path,
            size and time as kept; no hash): said as the Hub's, never taken
            for files the user added, and never removed. */
        std::vector<Entry> kept;

        /** Sorts the files and folders into walking order, repeats dropped. */
        void sort();
        /** The entry of the path; nullptr when not listed (files sorted). */
        const Entry* find (const juce::String& path) const;
        Entry* find (const juce::String& path) { return const_cast<Entry*> (static_cast<const Root&> (*this).find (path)); }
    };

    juce::String product, version, installedAt;
    std::vector<Root> roots;
    juce::File movedFrom;   // where the library was moved from, until the old copy's cleanup finished

    /** The root of that kind and folder; nullptr when there is none. */
    Root* findRoot (const juce::String& kind, const juce::File& folder);
    const Root* findRoot (const juce::String& kind, const juce::File& folder) const;
    /** The same, made when missing. */
    Root& rootFor (const juce::String& kind, const juce::File& folder);

    /** Number of files over all roots. */
    size_t countFiles() const;

    /** The JSON text, multi-line with "\r\n" line ends: written into the
        stream (a list of many files is not copied once more as a String). */
    void writeJson (juce::MemoryOutputStream& out) const;
    juce::String toJson() const;

    /** Reads the JSON form; false with why when it is not one. */
    static bool fromVar (const juce::var& value, PlacedManifest& out, juce::String& why);

    /** Reads the file through the one JSON reader (with a size limit fit for
        lists of many files). */
    static bool readFile (const juce::File& file, PlacedManifest& out, juce::String& why, bool& missing);

    /** The order files are walked in: byte order, with '/' before every
        other character, so a folder's entries come together. */
    static bool walksBefore (const juce::String& a, const juce::String& b);

    /** Puts the paths in walking order without repeats (n log n). */
    static void sortUnique (juce::StringArray& paths);

    /** A relative path a manifest or journal may hold. */
    static bool isRelativePath (const juce::String& path);

    /** Reads a JSON whole number in [low, high] (JsonReader::integerIn);
        false for anything else (a fraction, a number out of range, text). */
    static bool readInteger (const juce::var& value, juce::int64 low, juce::int64 high, juce::int64& out);

    /** Appends the value as a JSON string. */
    static void writeString (juce::MemoryOutputStream& out, const juce::String& text);

    /** The largest manifest or journal file read. */
    static constexpr juce::int64 maxFileBytes = (juce::int64) 512 << 20;
};

} // namespace ownership
