#pragma once

#include "downloads/InstallFolders.h"
#include "ownership/HiddenNames.h"
#include "ownership/PlacedManifest.h"
#include "ownership/RootPresence.h"
#include "platform/FolderCursor.h"

#include <vector>

/** What one install is to do, saved once before anything is placed (the
    install journal): per install folder (root), the files of the new version
    with what the extraction recorded of each, what stood at each file's path
    (the old version's entry from its manifest, or "not the Hub's"), the
    top-level items placed whole by one rename, the folders the install
    creates, and what the old version placed that the new one no longer
    carries. A later start reads it to undo an install cut short before it
    was placed, or to finish one after.

    Hidden names are made from the plan's random tag and an index, never from
    the item's own name, so they are short whatever the item is called:
    ".quorvelle-old-<tag>-<n>" is what stood at file n's path, set aside in
    its folder; ".quorvelle-new-<tag>-<n>" a copy of file n being made there
    (across file systems); "...-w<k>" the same for whole item k.

    The JSON form holds one compact array per file, no objects of many keys.
    Plain data; any thread. */
class InstallPlan
{
public:
    static constexpr int formatNumber = 2;

    using Entry = ownership::PlacedManifest::Entry;

    /** What stood at a new file's path when the install was planned. */
    enum class Old
    {
        none,      // nothing
        hubs,      // a file the old version's manifest lists (oldEntry)
        notHubs,   // something the Hub did not place (kept at the end under a visible name)
        legacy,    // a file inside an item recorded before manifests existed
        others     // a file another product's manifest lists (oldEntry, oldOwner): theirs, kept as theirs
    };

    struct File
    {
        Entry entry;   // path relative to the root
        Old old = Old::none;
        Entry oldEntry;
        juce::String oldOwner;   // others: whose
    };

    /** A top-level item (a direct child of the root) that was absent, or
        held something of another kind, and is placed by one rename. */
    struct Whole
    {
        juce::String path;
        bool isFolder = false;
        bool hadOther = false;   // what stood there is set aside, then kept under a visible name
    };

    struct Root
    {
        InstallFolders::Kind kind = InstallFolders::Kind::plugins;
        juce::File folder;
        /** Where the folder led when the plan was saved (a link the user made
            resolved), and the mount point it lay on: a journal is settled
            where it placed, whatever a link points at later, and waits while
            that drive is not connected. Empty in journals of earlier
            versions: the folder as it leads now. */
        juce::File resolved;
        juce::File mountPoint;
        platform::FileTime recordedAt;      // when the new entries' times were taken
        platform::FileTime oldRecordedAt;   // the same for the old manifest's entries
        std::vector<File> files;            // index n: the hidden names' number
        std::vector<Whole> wholes;          // index k
        juce::StringArray create;           // folders made for file-by-file placement
        juce::StringArray folders;          // the folders the new manifest lists
        std::vector<Entry> keep;            // old entries the new manifest keeps (a patch adds, never removes)
        std::vector<Entry> drops;           // old entries the new version no longer carries
        juce::StringArray dropFolders;      // old folders the new manifest does not list

        /** For each of files (or of folders), the whole item holding it; -1
            when it is placed file by file. One lookup per path. */
        std::vector<int> wholeOfFiles() const;
        std::vector<int> wholeOfFolders() const;
        /** The indices in each whole item k: of files, of folders. */
        struct Members
        {
            std::vector<std::vector<size_t>> files, folders;
        };
        Members membersOfWholes() const;

        /** The folder to act in: where it led when planned. */
        const juce::File& actingFolder() const noexcept { return resolved != juce::File() ? resolved : folder; }

        /** Opens the folder to act in: the resolved one without following a
            link at its name; a folder of an earlier journal as the user's
            chosen folder (a link at its name followed once). */
        bool open (platform::FolderCursor& cursor) const;

        /** Notes where the folder leads now and its mount point. */
        void pinDown();
    };

    juce::String product, version, installedAt, tag;
    bool placed = false;                 // the phase mark: everything is in place
    InstallFolders folders;              // the Hub's folders when planned
    juce::StringArray recordPaths;       // the record's top-level items of this install
    juce::StringArray recordRemoved;     // recorded items the new version no longer carries
    juce::StringArray gainers;           // other products whose manifests list files this install replaces or adds
    std::vector<Root> roots;

    /** The first folder the plan places in whose drive is missing
        (RootPresence); a present result when every one is there. */
    ownership::RootPresence::Result firstMissingRoot() const;

    /** The manifest of the new version (times as recorded in the plan). */
    ownership::PlacedManifest manifest() const;

    size_t countFiles() const;

    /** The journal's text, written into the stream (not copied again). */
    void writeJson (juce::MemoryOutputStream& out) const;
    juce::String toJson() const;
    static bool fromVar (const juce::var& value, InstallPlan& out, juce::String& why);

    static juce::String asideName (const juce::String& tag, size_t n);
    static juce::String stagingName (const juce::String& tag, size_t n);
    static juce::String wholeAsideName (const juce::String& tag, size_t k);
    static juce::String wholeStagingName (const juce::String& tag, size_t k);
    static juce::String makeTag();

    static constexpr const char* oldPrefix = ownership::hidden::oldPrefix;
    static constexpr const char* newPrefix = ownership::hidden::newPrefix;
};
