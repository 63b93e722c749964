#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What a sound-library move has done so far, kept on disk so that a Hub
    that was killed mid-move can put things right at its next start:
    "library_move.json" in the Hub data folder.

    Written before the move's first change ("moving": the old place holds
    the whole library; undo by deleting partial copies and renaming back),
    rewritten once the new copy is complete and flushed ("committed": the new
    place holds the whole library; finish by pointing the settings and the
    record there and deleting the old copies), removed when the move is over.
    Any thread; one move at a time. */
struct LibraryMoveJournal
{
    enum class State { moving, committed };

    State state = State::moving;
    juce::File oldRoot;
    juce::File newRoot;
    juce::StringArray folders;   // library subfolder names being moved, in order
    juce::StringArray copied;    // of those, the ones copied rather than renamed (once committed)

    /** The names a library folder holds: "SamplerInstruments", "Sibelius". */
    static const juce::StringArray& libraryFolderNames();

    static juce::File getFile();

    /** Replaces the file (flushed); false when it could not be written. */
    bool write() const;

    /** The journal on disk, or nothing when there is none. A journal that
        cannot be understood (or names other folders than the library's) is
        logged, set aside as "library_move.json.bad" and counts as none. */
    static std::optional<LibraryMoveJournal> read();

    /** Deletes the file; true when none is left. */
    static bool remove();
};
