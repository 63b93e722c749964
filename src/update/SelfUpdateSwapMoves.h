#pragma once

#include "update/SelfUpdateJournal.h"
#include "update/SelfUpdateSwap.h"

/** The steps of the self-update's swap that a journal drives, shared by the
    running update and the start that finds one cut short. Each is
    idempotent: run again after a kill, it goes on from where the files are.
    Only what the journal records, by identity, is moved or removed. Any
    thread; callers hold the swap lock. */
class SelfUpdateSwapMoves
{
public:
    using Folders = SelfUpdateSwap::Folders;
    using Key = platform::CodeSignature::PublicKey;

    /** The new build's files renamed into place in the journal's order (each
        replaced one has its twin in the aside folder), then every placed
        program checked where it runs from. False with the problem when a
        file is not the one recorded or a rename fails. */
    static bool completeForward (const Folders& folders, const SelfUpdateJournal& journal, const Key& key,
                                 juce::String& problem);

    /** The replaced files put back from their twins, in the reverse order,
        and each new file returned to the staged folder; then the previous
        programs checked. False with the problem as above. */
    static bool putBack (const Folders& folders, const SelfUpdateJournal& journal, const Key& key, juce::String& problem);

    /** Removes the update's hidden folders, each only when it is the very
        folder the journal names (and, once files are recorded, holds nothing
        else), through the delete gate; then the journal. False when
        something was kept. */
    static bool cleanUp (const Folders& folders, const SelfUpdateJournal& journal);

    /** A twin of the file: a second name of it (a hard link), or a checked
        copy where the file system has no links. */
    static bool keepTwin (const juce::File& file, const juce::File& twin, juce::String& problem);

    static bool isSignature (const juce::String& relativePath);
};
