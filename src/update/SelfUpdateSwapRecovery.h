#pragma once

#include "update/SelfUpdateSwap.h"

/** The start's side of the self-update's swap: what an update cut short
    left beside the install folder is finished, undone or removed.

    With the journal, its hashes tell each file: the program in place
    decides the direction, as it is placed last. Without a readable journal
    (damaged, or left by an earlier version) the signatures tell the Hub's
    files from anything else, and the staged and kept folders tell the new
    build from the previous one: the install folder is made whole as one
    build. What cannot be settled now keeps its journal for the next start,
    is logged with what is where, and is said to the user. Never removed:
    the running Hub's folder, the last whole signed build, anything that
    is not shown to be the update's. Any thread; the caller holds the swap
    lock. */
class SelfUpdateSwapRecovery
{
public:
    using Folders = SelfUpdateSwap::Folders;
    using Outcome = SelfUpdateSwap::RecoveryOutcome;
    using Key = platform::CodeSignature::PublicKey;

    /** True when anything of an update is beside the install folder (or the
        install folder is missing); kept damaged journals aside, and the
        swap lock too unless asked (an update holding it looks past it). */
    static bool hasLeftovers (const Folders& folders, bool countingTheLock = true);

    /** Settles what is there, for a Hub running from the folder given. */
    static Outcome settle (const Folders& folders, const juce::File& running, const juce::String& programName, const Key& key);
};
