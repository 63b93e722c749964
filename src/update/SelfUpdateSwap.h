#pragma once

#include "platform/CodeSignature.h"

#include <juce_core/juce_core.h>

/** The crash-safe hand-over of the self-update on Linux.

    The install folder is never moved: it may hold the user's other programs
    (a "~/bin"), and a folder renamed away leaves no program at its path.
    Only the new build's own files are replaced, one rename each:

    - stage(): the verified new build is copied into a hidden sibling of the
      install folder ("incoming"), checked there and renamed to "staged";
    - swapIntoPlace(): each file the new build replaces first gets a second
      name in the hidden "old" sibling (a hard link, so the previous build
      stays whole), then the new file is renamed over it, the program last.
      The program's path always names a whole program, the old or the new;
    - finish() removes what the update left; undo() puts the replaced files
      back.

    A journal beside the install folder, saved whole before each phase,
    records every folder and file by identity (device and inode), so the next
    start of either version completes or undoes a swap cut short, decided by
    which program is in place, and removes only what this update made. What
    the Hub cannot show it made is left where it is and logged.

    Every path lies in the install folder or its parent, so every step is a
    rename on one file system. Any thread, one at a time: callers hold the
    swap lock (lockFileName in the private temporary folder); recover() takes
    it itself, first thing at program start on the message thread. */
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
        juce::File parent;
        juce::String hiddenPrefix;  // how every name but the install folder's begins
    };

    /** The folders of the install that the given folder is (or is one of the
        hidden siblings of: a Hub started from the staged or the set-aside
        folder finds its install folder too). */
    static Folders foldersFor (const juce::File& folder);

    static constexpr const char* lockFileName = "quorvelle-hub-selfupdate.lock";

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
    };

    /** Finishes or undoes a swap left half done, for the Hub whose program
        file this is; the lock file is looked for in the temporary folder. */
    static RecoveryOutcome recover (const juce::File& executable, const juce::File& tempFolder,
                                    const platform::CodeSignature::PublicKey& key);
    static RecoveryOutcome recover (const juce::File& executable, const juce::File& tempFolder)
    {
        return recover (executable, tempFolder, platform::CodeSignature::getPublisherKey());
    }

    /** True when the file (relative to the folder) is one of the Hub's own:
        a regular file that verifies with the key, or the signature beside
        one. */
    static bool isBuildFile (const juce::File& folder, const juce::String& relative,
                             const platform::CodeSignature::PublicKey& key);

    /** True when the folder holds nothing but folders and the Hub's own
        files (see isBuildFile); otherwise false with the first other entry. */
    static bool holdsBuildAlone (const juce::File& folder, const platform::CodeSignature::PublicKey& key,
                                 juce::String& otherEntry);
};
