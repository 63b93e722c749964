#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{

/** Seams through which tests make file operations fail. CI runs as root, so
    permission bits prove nothing; these switch the platform layer's answers.
    All settings are process-wide and thread-safe; reset() clears them. */
class FaultInjection
{
public:
    /** Folders at or under this path report no write access (empty: off). */
    static void setWriteAccessDenied (const juce::File& folder);
    /** Every FileOps::renameFile fails as across file systems (EXDEV). */
    static void setRenameFails (bool shouldFail);
    /** FileOps::renameFile of anything at or under this folder fails as
        across file systems, other renames work (empty: off). */
    static void setRenameFailsFrom (const juce::File& folder);
    /** Every FileOps::linkFile fails as on a file system without links. */
    static void setLinkFails (bool shouldFail);
    /** getFreeSpace reports this many bytes (-1: off). */
    static void setFreeSpace (juce::int64 bytes);
    /** The n-th FileOps::copyFile from now (1-based) fails after writing part
        of its target (0: off). */
    static void setFailNthCopy (int n);
    /** Every FileOps write fails once this many bytes were written in one
        file (-1: off); simulates a full disk. */
    static void setWriteLimit (juce::int64 bytes);
    /** Called with the source before every FileOps::copyFile starts, on the
        copying thread (tests pause or stop a process mid-copy there). */
    static void setBeforeCopyHook (std::function<void (const juce::File&)> hook);
    /** Called with a short name after every step of a multi-step change on
        disk (an install's journal save, set-aside, placement, record write),
        on the thread that made it (tests kill a process between steps). */
    static void setStepHook (std::function<void (const juce::String&)> hook);

    static void reset();

    // Queried by the platform layer.
    static bool isWriteAccessDenied (const juce::File& folder);
    static bool renameShouldFail();
    static bool linkShouldFail();
    static bool renameShouldFailFrom (const juce::File& source);
    static juce::int64 freeSpaceOverride();
    static bool consumeCopyFailure();
    static juce::int64 writeLimit();
    static void beforeCopy (const juce::File& source);
    static void step (const juce::String& what);
};

} // namespace platform
