#pragma once

#include "downloads/LibraryMoveJournal.h"

#include <juce_core/juce_core.h>

/** Puts the disk right for a library move that is undone or finished, by a
    live move or by the next start after a kill. It renames back and deletes
    only the folders the journal shows the move made or moved: every delete
    goes through DeleteGate with the move's own roots and the identity the
    journal recorded; what cannot be shown to be the move's is left as it is
    and logged as kept. Log lines: "put back", "deleted", "kept ... (not made
    by the Hub: ...)". Any thread; one move at a time. */
class LibraryMoveCleanup
{
public:
    struct Outcome
    {
        /** A rename or delete that was allowed failed: try again later. */
        bool failed = false;

        /** Something was left because nothing shows the move made it. */
        bool refused = false;

        /** Where each library folder lies, when that is not simply the
            place the step aimed at. */
        juce::StringArray whereabouts;

        /** Empty when every folder lies where the step aimed, else a
            sentence saying where each lies. */
        juce::String report() const;
    };

    /** The hidden name a folder for a copy is made under in the new place,
        before its identity is in the journal; only the Hub gives it. */
    static constexpr const char* makingPrefix = ".quorvelle-partial-";
    static juce::File makingFolder (const juce::File& newRoot, const juce::String& name);

    /** Undoes a move that is not committed: each folder found only in the new
        place is renamed back when it is the one that left the old place; the
        copy of one found in both is deleted when it is the folder the move
        created there. A folder left under the hidden name goes too. */
    static Outcome undo (const LibraryMoveJournal& journal);

    /** Why a committed journal cannot be finished (a folder is missing at
        the new place or is not the one the move put there, or the old place
        still holds a folder the move did not copy); empty when it can.
        Changes nothing. */
    static juce::String whyNotFinishable (const LibraryMoveJournal& journal);

    /** Deletes the old copies of the copied folders, each only when its new
        copy is there and the old one is the folder the move began with. */
    static Outcome deleteOldCopies (const LibraryMoveJournal& journal);

    /** Deletes the old library folder when it is named "Quorvelle", does not
        hold the new place, and holds nothing but what a desktop writes by
        itself (".directory", ".DS_Store", "Thumbs.db", "desktop.ini"). */
    static void removeEmptyDefaultLibraryFolder (const juce::File& oldRoot, const juce::File& newRoot);

    /** True for the names of the files a desktop leaves in a folder it shows. */
    static bool isDesktopFileName (const juce::String& name);

    /** Leaves the journal as its outcome says: removed when all is done,
        kept for the next start when a step failed, set aside as ".bad" when
        something was left as not the move's. */
    static void settleJournal (const Outcome& outcome, bool keepAnyway = false);
};
