#pragma once

#include "downloads/LibraryMoveJournal.h"

#include <juce_core/juce_core.h>

#include <functional>

class LibraryMoveManifests;

/** Files of the old copy settled so far, of this many (any thread). */
using LibraryMoveCleanupProgress = std::function<void (juce::int64 done, juce::int64 total)>;

/** Puts the disk right for a library move that is undone or finished, by a
    live move or by the next start after a kill.

    Undoing renames back and deletes only the folders the journal shows the
    move made or moved (through DeleteGate, with the move's own roots and the
    identity the journal recorded). Finishing deletes, file by file, what the
    old copy holds twice: a file whose bytes are still those the copy read
    and whose copy in the new place still holds them (for a file the
    manifests list as the Hub's, the copy's hash is the manifest's); links
    likewise; the folders left empty. Files added or changed since, links
    that differ, and mounts (bind mounts too) stay and are said.
    Log lines: "put back", "deleted", "kept ... (...)", "left ...".
    Any thread; one move at a time. */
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

        /** What stays and where, one sentence each, for the user. */
        juce::StringArray notices;

        /** Empty when every folder lies where the step aimed, else a
            sentence saying where each lies. */
        juce::String report() const;
    };

    /** The hidden name a folder for a copy is made under in the new place,
        before its identity is in the journal; only the Hub gives it, with
        the move's tag: ".quorvelle-partial-<tag>-<name>" (a journal of an
        earlier version, without a tag: ".quorvelle-partial-<name>"). */
    static constexpr const char* makingPrefix = ".quorvelle-partial-";
    static juce::File makingFolder (const juce::File& newRoot, const juce::String& name, const juce::String& tag = {});

    /** Undoes a move that is not committed: each folder found only in the new
        place is renamed back when it is the one that left the old place; the
        copy of one found in both is deleted when it is the folder the move
        created there. A folder left under the hidden name goes too, and
        the folders the move made for its new place when left empty. */
    static Outcome undo (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests);

    /** Removes the folder a move made for a copy when it is empty; else what
        was left and why, as a sentence for the user. */
    static juce::String removeMakingFolder (const juce::File& newRoot, const juce::File& making);

    /** Removes, when empty, the folders a move made for its new place: from
        newRoot up to madeFrom (none when madeFrom is empty). Never one that
        holds anything. */
    static void removeMadeFolders (const juce::File& newRoot, const juce::File& madeFrom);

    /** True when neither library folder is at the root (nothing, not even a
        link, of that name). */
    static bool holdsNoLibraryFolder (const juce::File& root);

    /** Why a committed journal does not fit what is on disk (the old place
        still holds a library folder the move did not copy: a rename leaves
        nothing behind); empty when it fits. Changes nothing. */
    static juce::String whyNotFinishable (const LibraryMoveJournal& journal);

    /** Where a committed move left the library. */
    enum class Place { newPlace, oldPlace, neither };
    struct Finding
    {
        Place place = Place::neither;
        int differing = 0;     // library files missing or changed at that place
        juce::String missing;  // a library folder missing at the new place, when one is
    };

    /** Which place holds the library after a committed move: the new one
        when it holds every library folder and every file the manifests list
        there is the one copied (whatever else changed in it since); else the
        old one when it still holds all of it (nothing was renamed away and
        its listed files are unchanged); else the new one when every folder
        is there; else neither. Reads the files' states; hashes only where
        size and times cannot tell. Changes nothing. */
    static Finding findLibrary (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests);

    /** Deletes from the old copies of the copied folders what their new
        copies hold byte for byte (see the class). */
    static Outcome deleteOldCopies (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests,
                                    const LibraryMoveCleanupProgress& progress = {});

    /** Everything after a commit, by the live move, a Hub quitting or the
        next start: the old copies deleted as deleteOldCopies says, the old
        default folder when emptied, then (unless a delete failed or
        keepJournal) the journal removed and the manifests' "movedFrom"
        dropped. The outcome says what stays. */
    static Outcome finishAtOldPlace (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests, bool keepJournal,
                                     const LibraryMoveCleanupProgress& progress = {});

    /** The move is over: the journal says "settled", the manifests stop
        naming the old place, then the journal goes. */
    static void dropJournal (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests);

    /** Deletes the old library folder when it is named "Quorvelle", does not
        hold the new place, and holds nothing but what a desktop writes by
        itself (".directory", ".DS_Store", "Thumbs.db", "desktop.ini"). */
    static void removeEmptyDefaultLibraryFolder (const juce::File& oldRoot, const juce::File& newRoot);

    /** True for the names of the files a desktop leaves in a folder it shows. */
    static bool isDesktopFileName (const juce::String& name);

    /** Leaves the journal as an undo's outcome says: removed when all is
        done, kept for the next start when a step failed, set aside as
        ".bad" when something was left as not the move's. */
    static void settleJournal (const Outcome& outcome, bool keepAnyway = false);

    /** "Left <folder> (another file system is mounted there)." */
    static juce::String leftMountNotice (const juce::File& folder);
};
