#pragma once

#include "platform/FileIdentity.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

/** What a sound-library move has done so far, kept on disk so that a Hub
    that was killed mid-move can put things right at its next start:
    "library_move.json" in the Hub data folder.

    Written before the move's first change ("moving": the old place holds
    the whole library; undo by deleting partial copies and renaming back),
    rewritten once a folder for a copy has been created, and once the new
    copy is complete and flushed ("committed": the new place holds the whole
    library; finish by pointing the settings and the record there and
    deleting the old copies), removed when the move is over.

    The journal alone proves nothing: it also names each moved folder's
    identity (device and inode) and fingerprint (platform::ItemFingerprint)
    as it was at the old place when the move began (a rename keeps both),
    the identity of each folder the move created in the new place for a
    copy, and that copy's fingerprint once it is complete. Recovery deletes
    or renames back only the very folders so named; after a remount (other
    device or inode numbers) the fingerprints tell them. A journal written
    before identities were kept has none: it is undone and finished by
    renames only.
    Any thread; one move at a time. */
struct LibraryMoveJournal
{
    enum class State { moving, committed };

    State state = State::moving;
    juce::File oldRoot;
    juce::File newRoot;
    juce::StringArray folders;   // library subfolder names being moved, in order
    juce::StringArray copied;    // of those, the ones being copied rather than renamed

    /** Each moved folder at the old place, read before the first change. */
    std::map<juce::String, platform::FileIdentity> sources {};

    /** Each folder the move created in the new place for a copy, recorded
        before anything was copied into it. */
    std::map<juce::String, platform::FileIdentity> created {};

    /** Each moved folder's fingerprint at the old place, taken by the move
        before its first change (empty until then, and in older journals). */
    std::map<juce::String, juce::String> sourceFingerprints {};

    /** Each copied folder's fingerprint in the new place, once complete. */
    std::map<juce::String, juce::String> copyFingerprints {};

    /** True when read from a journal that kept no identities at all. */
    bool withoutIdentities = false;

    platform::FileIdentity sourceOf (const juce::String& name) const;
    platform::FileIdentity createdOf (const juce::String& name) const;

    /** Reads the identity of each folder of `folders` at the old place. */
    void recordSources();

    /** Reads the fingerprint of each folder of `folders` at the old place
        (the whole library is read: not on the message thread). */
    void recordSourceFingerprints();

    /** The fingerprint recorded for the name, or empty. */
    static juce::String fingerprintOf (const std::map<juce::String, juce::String>& fingerprints, const juce::String& name);

    /** The names a library folder holds: "SamplerInstruments", "Sibelius". */
    static const juce::StringArray& libraryFolderNames();

    static juce::File getFile();

    /** Replaces the file (flushed); false when it could not be written. */
    bool write() const;

    /** The journal on disk, or nothing when there is none. A journal that
        cannot be understood (or names other folders than the library's) is
        logged, set aside as "library_move.json.bad" and counts as none. */
    static std::optional<LibraryMoveJournal> read();

    /** Sets the journal aside as "library_move.json.bad" (never deleted: it
        is the only note of where the library was) and logs why. */
    static void keepAsBad (const juce::String& reason);

    /** Deletes the file; true when none is left. */
    static bool remove();
};
