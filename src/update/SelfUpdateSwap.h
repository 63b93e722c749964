#pragma once

#include "platform/CodeSignature.h"

#include <juce_core/juce_core.h>

/** The crash-safe hand-over of the self-update on Linux.

    The install folder is never moved: it may hold the user's other programs
    (a "~/bin"), and a folder renamed away leaves no program at its path.
    Only the new build's own files are replaced, one rename each:

    - stage(): a journal naming every file of the verified new build (by the
      hash of its bytes) is saved first; then the build is copied into a
      hidden sibling of the install folder ("incoming"), checked there and
      renamed to "staged";
    - swapIntoPlace(): each file the new build replaces first gets a twin in
      the hidden "old" sibling (a second name, or a copy where the file
      system has no links), the journal records each replaced file's hash,
      then the new files are renamed over the old ones, the program last.
      The program's path always names a whole program, the old or the new;
    - finish() removes what the update left; undo() puts the replaced files
      back.

    The journal tells files by content, so a remount, a reboot or inode
    numbers given out anew leave it valid, and the next start of either
    version completes or undoes a swap cut short, decided by which program is
    in place. Without a readable journal the signatures tell the builds'
    files apart (see SelfUpdateSwapRecovery). What the Hub cannot show it
    made is left where it is and logged; a swap that cannot be settled now
    keeps its journal and is tried again at the next start.

    Every path lies in the install folder or its parent, so every step is a
    rename on one file system. Any thread, one at a time: callers hold the
    swap lock, a file beside the install folder (one per install, whatever
    the temporary folder); recover() takes it itself before it acts, first
    thing at program start on the message thread. */
class SelfUpdateSwap
{
public:
    struct Folders
    {
        juce::File install;         // where the Hub is installed
        juce::File incoming;        // the new build while it is copied and checked
        juce::File staged;          // the new build, whole and verified
        juce::File aside;           // second names of the files the new build replaces
        juce::File journal;         // what is under way
        juce::File lock;            // held while anything of the update changes
        juce::File parent;
        juce::String hiddenPrefix;  // how every name but the install folder's begins
    };

    /** The folders of the install that the given folder is (or is one of the
        hidden siblings of: a Hub started from the staged or the set-aside
        folder finds its install folder too). */
    static Folders foldersFor (const juce::File& folder);

    /** Copies the new program folder beside the install folder, makes it
        reach the disk, verifies every file there with the key and renames it
        to the staged folder. Refused (nothing staged) when the new build
        would replace anything in the install folder that is not the Hub's
        own signed file, or when leftovers of an earlier update cannot be
        settled. False with the reason on any failure. */
    static bool stage (const juce::File& newProgramFolder, const Folders& folders, const juce::String& programName,
                       const platform::CodeSignature::PublicKey& key, juce::String& reason);

    /** Renames the staged build's files into the install folder, keeping
        a second name of each file it replaces; the program file (its name
        given) comes last. On failure everything is put back and the staged
        build removed; false with the reason. */
    static bool swapIntoPlace (const Folders& folders, const juce::String& programName,
                               const platform::CodeSignature::PublicKey& key, juce::String& reason);

    /** After swapIntoPlace(): removes the replaced files and the journal once
        the new build is checked in place. A line for the log. */
    static juce::String finish (const Folders& folders, const platform::CodeSignature::PublicKey& key);

    /** After swapIntoPlace(): puts the replaced files back and removes the
        new build. A line for the log. */
    static juce::String undo (const Folders& folders, const platform::CodeSignature::PublicKey& key);

    enum class Recovery
    {
        nothing,     // no update was under way
        busy,        // an update holds the swap lock: left to it
        finished,    // the new build was completed in place
        undone,      // the previous build was put back
        cleanedUp,   // the install folder was whole; leftovers removed
        failed       // something could not be shown to be the Hub's, or a rename failed: the log says what is where
    };

    struct RecoveryOutcome
    {
        Recovery result = Recovery::nothing;
        juce::String description;   // for the log; empty when nothing was done
        juce::String notice;        // for the user in the window: empty unless something is left for them to know
    };

    /** Finishes or undoes a swap left half done, for the Hub whose program
        file this is, once it holds the swap lock. */
    static RecoveryOutcome recover (const juce::File& executable, const platform::CodeSignature::PublicKey& key);
    static RecoveryOutcome recover (const juce::File& executable)
    {
        return recover (executable, platform::CodeSignature::getPublisherKey());
    }

    /** The title of the notice a recovery's text is shown under. */
    static constexpr const char* noticeTitle = "Interrupted update";
};
