/*
 * Makes one holder at a time work on an install journal, through an flock on a file beside it. A
 * process-wide registry keyed by the journal's full path, guarded by its own mutex, records the
 * holding thread and its depth. A nested take on that thread only counts up; any other thread
 * falls through to the file lock and waits.
 */
#include "downloads/JournalLock.h"

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

#include <map>
#include <mutex>
#include <thread>

namespace journallock_detail
{
struct Holder
{
    std::thread::id thread;
    int depth = 0;
};

std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

/** The journals this process holds the lock of, by path: a nested take on
    the same thread must not wait for itself. */
std::map<juce::String, Holder>& registry()
{
    static std::map<juce::String, Holder> held;
    return held;
}
} // namespace journallock_detail

juce::File JournalLock::lockFileFor (const juce::File& journal)
{
    return journal.getSiblingFile (journal.getFileName() + ".lock");
}

JournalLock::JournalLock (const juce::File& journal) : key (journal.getFullPathName())
{
    using namespace journallock_detail;
    {
        const std::lock_guard<std::mutex> hold (registryLock());
        const auto found = registry().find (key);
        // An entry owned by this thread means the file lock is already held, so only depth grows
        // and lock stays empty.
        if (found != registry().end() && found->second.thread == std::this_thread::get_id())
        {
            ++found->second.depth;
            held = true;
            return;
        }
    }

    lock = std::make_unique<platform::FileLock> (lockFileFor (journal), platform::FileLock::Removal::removeWhenUnlocked);
    if (! lock->tryLock())
    {
        HubLog::getInstance().write ("install", "waiting for another Quorvelle Hub to finish with " + journal.getFileName());
        platform::FaultInjection::step ("waiting for a journal's lock");
        // If even the waiting lock fails, held stays false and no registry entry is made. The
        // destructor then does nothing, and a later take tries the file again.
        if (! lock->lock())
        {
            HubLog::getInstance().write ("install", "the lock beside " + journal.getFullPathName() + " cannot be taken");
            lock.reset();
            return;
        }
    }
    held = true;
    const std::lock_guard<std::mutex> hold (registryLock());
    registry()[key] = { std::this_thread::get_id(), 1 };
}

JournalLock::~JournalLock()
{
    using namespace journallock_detail;
    if (! held)
        return;
    {
        const std::lock_guard<std::mutex> hold (registryLock());
        const auto found = registry().find (key);
        // Inner holds only count down. The last one erases the entry before the file is unlocked,
        // so another thread never finds an entry for a lock that is gone.
        if (found != registry().end() && --found->second.depth > 0)
            return;
        if (found != registry().end())
            registry().erase (found);
    }
    lock.reset();
}

bool JournalLock::removeLeftOver (const juce::File& journal)
{
    const auto file = lockFileFor (journal);
    // With no lock file there is nothing to do, so the result is true. While the journal still
    // exists the lock file is left, so the result is false.
    if (! platform::FileOps::existsWithoutFollowing (file) || platform::FileOps::existsWithoutFollowing (journal))
        return ! platform::FileOps::existsWithoutFollowing (file);
    // Taken and let go at once: the release removes it.
    platform::FileLock left (file, platform::FileLock::Removal::removeWhenUnlocked);
    // A failed try means someone holds it now, so it stays.
    if (! left.tryLock())
        return false;
    left.unlock();
    return true;
}
