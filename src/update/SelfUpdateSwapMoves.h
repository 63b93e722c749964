#pragma once

#include "update/SelfUpdateJournal.h"
#include "update/SelfUpdateSwap.h"

#include <utility>
#include <vector>

/** The steps of the self-update's swap that a journal drives, shared by the
    running update and the start that finds one cut short. Each is
    idempotent: run again after a kill, it goes on from where the files are.
    Files are told by the hashes the journal records, so a remount or inode
    numbers given out anew change nothing; only what the journal records is
    moved or removed. Any thread; callers hold the swap lock. */
class SelfUpdateSwapMoves
{
public:
    using Folders = SelfUpdateSwap::Folders;
    using Key = platform::CodeSignature::PublicKey;

    /** What a settling did, counted as it was done, for the log. */
    struct Tally
    {
        int placed = 0;     // new files renamed into the install folder
        int putBack = 0;    // previous files put back in the install folder
        int takenOut = 0;   // files the new build added, taken out of the install folder again
        int deleted = 0;    // hidden folders and files of the update removed
        int kept = 0;       // hidden folders or files kept: not shown to be the update's
        int left = 0;       // files in the install folder that are neither build's, left as they are

        /** The update's hidden folders kept because of what they hold, each
            with why (for the user: later updates wait until it is gone). */
        std::vector<std::pair<juce::File, juce::String>> keptFolders;

        /** "2 files put back, 1 folder deleted"; "nothing was changed" when all are 0. */
        juce::String describe() const;
    };

    /** Where the install folder's file of the entry stands. */
    enum class State { placed, previous, absent, other };
    static State stateOf (const Folders& folders, const SelfUpdateJournal::Entry& entry);

    /** The new build's files renamed into place in the journal's order (each
        replaced one has its twin in the aside folder; one the previous build
        did not have gets a second name, its staged name staying until the
        update is done), then every placed
        program checked where it runs from. False with the problem when a
        file is not the one recorded or a rename fails. */
    static bool completeForward (const Folders& folders, const SelfUpdateJournal& journal, const Key& key,
                                 Tally& tally, juce::String& problem);

    /** The replaced files put back from their twins (which stay), in the
        reverse order; files the new build added are returned to the staged
        folder; then the previous programs checked. A file that is neither
        build's is left where it is and counted (tally.left): the others are
        still put back. The folders the journal says the update made go when
        left empty. False with the problem when anything was left or a
        step failed. */
    static bool putBack (const Folders& folders, const SelfUpdateJournal& journal, const Key& key,
                         Tally& tally, juce::String& problem);

    /** Removes the update's hidden folders, each only when all it holds is
        what the journal records (by path and hash) or the update's partial
        copies, and never the folder given as running; then the journal.
        False when something was kept. */
    static bool cleanUp (const Folders& folders, const SelfUpdateJournal& journal, const juce::File& running, Tally& tally);

    /** Removes the install folder's folders of the list (relative) that are
        empty, deepest first; one that holds anything stays. */
    static void removeFoldersLeftEmpty (const Folders& folders, const juce::StringArray& relativeFolders);

    /** Twins of the install folder's files of the given paths in the aside
        folder: second names, or checked copies where the file system has no
        links. True with copied set when any is a copy (it must be flushed). */
    static bool keepTwins (const Folders& folders, const juce::StringArray& paths, bool& copied, juce::String& problem);

    /** Removes an empty hidden folder of the update, or one whose every file
        passes the check; counted in the tally, and a kept one named in it
        with why. False when kept. */
    static bool removeUpdateFolder (const Folders& folders, const juce::File& folder, const juce::String& what,
                                    const std::function<bool (const juce::String& relative, const juce::File& file)>& isUpdates,
                                    Tally& tally);
};
