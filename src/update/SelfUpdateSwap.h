#pragma once

#include "platform/CodeSignature.h"

#include <juce_core/juce_core.h>

/** The crash-safe hand-over of the self-update: the install folder is
    replaced whole by renames, never written over in place.

    Before the Hub quits, stage() copies the verified new build into a hidden
    sibling of the install folder ("incoming"), checks every signature there
    and renames it to "staged". The update script then renames the install
    folder aside ("old"), the staged folder into its place, and starts the
    Hub, whose start (recoverAtStart) removes the old folder. A kill at any
    moment leaves the old build or the new one whole under one of these
    names, and the next start of either version puts one back in place.

    All four folders sit in the install folder's parent, so every step is a
    rename on one file system. Any thread; recoverAtStart runs first thing at
    program start on the message thread. */
class SelfUpdateSwap
{
public:
    struct Folders
    {
        juce::File install;    // where the Hub is installed
        juce::File incoming;   // the new build while it is copied and checked
        juce::File staged;     // the new build, whole and verified
        juce::File aside;      // the old build while the new one is renamed into place
        juce::File parent;
    };

    /** The folders of the install that the given folder is (or is one of the
        hidden siblings of: a Hub started from the staged or the set-aside
        folder finds its install folder too). */
    static Folders foldersFor (const juce::File& folder);

    /** The lock the update script holds while it swaps: a starting Hub leaves
        the folders alone while it is held. In the private temporary folder. */
    static constexpr const char* lockFileName = "quorvelle-hub-selfupdate.lock";

    /** Copies the new program folder to the incoming folder, makes it reach
        the disk, verifies every file there with the key and renames it to the
        staged folder; leftovers of an earlier update are removed first. Holds
        the swap lock (see lockFileName, in the temporary folder) meanwhile.
        False with the reason (and nothing staged) on any failure. */
    static bool stage (const juce::File& newProgramFolder, const Folders& folders, const juce::File& tempFolder,
                       const platform::CodeSignature::PublicKey& key, juce::String& reason);

    /** Puts the staged build in place of the install folder in one step
        (the two folders exchanged, then the old build renamed aside), so no
        moment leaves the install folder missing; the running Hub keeps its
        open files. Where the file system cannot exchange, nothing changes and
        the update script's two renames do the swap. Call once the script has
        started (it holds the swap lock until this Hub has ended). Returns a
        line for the log. */
    static juce::String exchangeIntoPlace (const Folders& folders);

    /** Removes what stage() left. */
    static void discardStaged (const Folders& folders);

    enum class Recovery
    {
        nothing,     // no update was under way
        busy,        // the update script holds its lock: left to it
        finished,    // the new build was put in place
        undone,      // the old build was put back
        cleanedUp,   // the install folder was whole; leftovers removed
        failed       // a rename failed: the log says what is where
    };

    struct RecoveryOutcome
    {
        Recovery result = Recovery::nothing;
        juce::String description;   // for the log; empty when nothing was done
    };

    /** Finishes or undoes a swap left half done, for the Hub whose program
        file this is; the lock file is looked for in the temporary folder.
        Removes the set-aside old build once the install folder is whole. */
    static RecoveryOutcome recover (const juce::File& executable, const juce::File& tempFolder);
};
