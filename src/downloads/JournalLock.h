#pragma once

#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

#include <memory>

/** The lock that makes one process at a time work on a journal: an flock on
    "<journal>.lock" beside it (removed as it is released), so two Hubs
    started at once never settle the same journal, and a start never settles
    one an install or uninstall of another process is still writing.

    Whoever writes or settles a journal holds its lock from before it reads
    the journal until it is gone or settled; a second holder waits, then
    reads the journal again (it may be gone). The lock is re-entrant on one
    thread (an install that settles what an earlier run left takes it once);
    another thread of this process waits like another process. */
class JournalLock
{
public:
    /** Waits for the lock of the journal. */
    explicit JournalLock (const juce::File& journal);
    ~JournalLock();

    /** False when the lock file could not be made or locked at all (a
        read-only data folder): the holder goes on without it. */
    bool isHeld() const noexcept { return held; }

    static juce::File lockFileFor (const juce::File& journal);

    /** Removes the lock file a killed holder left beside a journal that is
        gone, unless someone holds it now. True when none is left. */
    static bool removeLeftOver (const juce::File& journal);

private:
    juce::String key;
    std::unique_ptr<platform::FileLock> lock;   // none when this thread held it already
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (JournalLock)
};
