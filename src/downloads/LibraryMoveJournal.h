#pragma once

#include "platform/CheckedTreeCopy.h"
#include "platform/FileIdentity.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

/** What a sound-library move has done so far, kept on disk so that a Hub
    that was killed mid-move can put things right at its next start:
    "library_move.json" in the Hub data folder.

    Written before the move's first change ("moving": the old place holds
    the whole library; undo by deleting partial copies and renaming back),
    rewritten once a folder for a copy has been created, and once the new
    copy is complete and flushed ("committed": the new place holds the whole
    library; finish by pointing the settings, the manifests and the record
    there and deleting what the old copies hold twice), then "settled" (only
    the manifests' note of the old place is left to drop) and removed.

    The journal alone proves nothing. It names each moved folder's identity
    (device and inode) as it was at the old place when the move began (a
    rename keeps it), the identity of each folder the move created in the
    new place for a copy, and, once committed, what the copy did file by
    file: each file's state as it was read (size, modification and change
    time), its copy's state as written and the hash of the bytes that
    passed, each link's text, and the mounts it left. An old file is
    deleted only where that record shows it and its copy still hold the
    same bytes; the start accepts a committed journal only for the places
    the Hub's own settings, record and manifests know (DownloadManager).
    A journal written before identities were kept has none: it is undone
    and finished by renames only.
    Any thread; one move at a time. */
struct LibraryMoveJournal
{
    enum class State { moving, committed, settled };

    /** What one library folder's copy did, file by file. */
    struct CopyRecord
    {
        std::vector<platform::CheckedTreeCopy::CopiedFile> files;
        std::vector<platform::CheckedTreeCopy::CopiedLink> links;
        juce::StringArray mounts;   // relative paths left at the old place, not copied
    };

    State state = State::moving;
    juce::File oldRoot;
    juce::File newRoot;
    juce::StringArray folders;   // library subfolder names being moved, in order
    juce::StringArray copied;    // of those, the ones being copied rather than renamed

    /** The highest folder on the new place's path that the move created:
        it and every folder below it down to newRoot were made for this move
        (an undo removes them when empty). None when newRoot was there. */
    juce::File madeFrom;

    /** Each moved folder at the old place, read before the first change. */
    std::map<juce::String, platform::FileIdentity> sources {};

    /** Each folder the move created in the new place for a copy, recorded
        before anything was copied into it. */
    std::map<juce::String, platform::FileIdentity> created {};

    /** Each copied folder's record, once the copy is complete. */
    std::map<juce::String, CopyRecord> copies {};

    /** The move's own random tag: the hidden folder it makes for a copy
        carries it in its name, so that folder is told as this move's by its
        name and the journal even after a reboot renumbered it. Empty in
        journals of earlier versions. */
    juce::String tag;

    /** The mount point the new place lay on when the move began (empty
        when not known): while nothing is mounted there, its drive is not
        connected and the move waits for it. */
    juce::File newMountPoint;

    /** True when read from a journal that kept no identities at all. */
    bool withoutIdentities = false;

    platform::FileIdentity sourceOf (const juce::String& name) const;
    platform::FileIdentity createdOf (const juce::String& name) const;
    const CopyRecord* copyOf (const juce::String& name) const;

    /** Reads the identity of each folder of `folders` at the old place. */
    void recordSources();

    /** The names a library folder holds: "SamplerInstruments", "Sibelius". */
    static const juce::StringArray& libraryFolderNames();

    static juce::File getFile();

    /** Replaces the file (flushed); false when it could not be written. */
    bool write() const;

    /** The journal on disk, or nothing when there is none. A journal that
        cannot be read as one is logged, set aside as "library_move.json.bad"
        (its kept name given in setAsideAs) and counts as none. */
    static std::optional<LibraryMoveJournal> read (juce::File* setAsideAs = nullptr);

    /** Sets a journal that was read, but is not acted on, aside as
        "library_move.json.bad" (never deleted: it may be the only note of
        where a copy of the library lies), logging why. Returns the kept
        copy, or an empty File when it could not be set aside. */
    static juce::File keepAsBad (const juce::String& reason);

    /** Deletes the file; true when none is left. */
    static bool remove();
};
