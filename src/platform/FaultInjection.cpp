/*
 * Holds the process-wide test switches in one function-local Faults instance. Flags and numbers
 * are atomics read without the lock, while the two folder paths and the two hooks are guarded by
 * the mutex. Hooks are copied out as shared pointers under the lock and called outside it. A hook
 * can therefore replace or clear hooks without deadlocking, and a concurrent reset cannot destroy
 * a hook during its call. reset() returns every setting to its off value.
 */
#include "platform/FaultInjection.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform
{
namespace
{
struct Faults
{
    std::mutex lock;
    juce::File deniedFolder;
    juce::File renameFailsFrom;
    std::atomic<bool> renameFails { false };
    std::atomic<bool> linkFails { false };
    std::atomic<juce::int64> freeSpace { -1 };
    // This counts down once per copy; the copy that moves it from 1 to 0 is the one that fails.
    std::atomic<int> copiesUntilFailure { 0 };
    std::atomic<juce::int64> writeLimit { -1 };
    std::shared_ptr<std::function<void (const juce::File&)>> beforeCopy;
    std::shared_ptr<std::function<void (const juce::String&)>> step;
};

Faults& faults()
{
    // The function-local static is built on first use, with initialisation the language makes
    // thread-safe.
    static Faults instance;
    return instance;
}
} // namespace

void FaultInjection::setWriteAccessDenied (const juce::File& folder)
{
    std::lock_guard<std::mutex> l (faults().lock);
    faults().deniedFolder = folder;
}

void FaultInjection::setRenameFails (bool shouldFail) { faults().renameFails = shouldFail; }
void FaultInjection::setLinkFails (bool shouldFail) { faults().linkFails = shouldFail; }

void FaultInjection::setRenameFailsFrom (const juce::File& folder)
{
    std::lock_guard<std::mutex> l (faults().lock);
    faults().renameFailsFrom = folder;
}

bool FaultInjection::renameShouldFailFrom (const juce::File& source)
{
    std::lock_guard<std::mutex> l (faults().lock);
    const auto& folder = faults().renameFailsFrom;
    // An empty File means off; isAChildOf matches the folder's descendants, not sibling names that
    // merely share its prefix.
    return renameShouldFail() || (folder != juce::File() && (source == folder || source.isAChildOf (folder)));
}
void FaultInjection::setFreeSpace (juce::int64 bytes) { faults().freeSpace = bytes; }
// A negative n is clamped to 0, which is off.
void FaultInjection::setFailNthCopy (int n) { faults().copiesUntilFailure = juce::jmax (0, n); }
void FaultInjection::setWriteLimit (juce::int64 bytes) { faults().writeLimit = bytes; }

void FaultInjection::setBeforeCopyHook (std::function<void (const juce::File&)> hook)
{
    std::lock_guard<std::mutex> l (faults().lock);
    // An empty function is stored as null, so beforeCopy and step skip the call.
    faults().beforeCopy = hook ? std::make_shared<std::function<void (const juce::File&)>> (std::move (hook)) : nullptr;
}

void FaultInjection::beforeCopy (const juce::File& source)
{
    std::shared_ptr<std::function<void (const juce::File&)>> hook;
    {
        std::lock_guard<std::mutex> l (faults().lock);
        hook = faults().beforeCopy;
    }
    if (hook != nullptr)
        (*hook) (source);
}

void FaultInjection::setStepHook (std::function<void (const juce::String&)> hook)
{
    std::lock_guard<std::mutex> l (faults().lock);
    faults().step = hook ? std::make_shared<std::function<void (const juce::String&)>> (std::move (hook)) : nullptr;
}

void FaultInjection::step (const juce::String& what)
{
    std::shared_ptr<std::function<void (const juce::String&)>> hook;
    {
        std::lock_guard<std::mutex> l (faults().lock);
        hook = faults().step;
    }
    if (hook != nullptr)
        (*hook) (what);
}

void FaultInjection::reset()
{
    setBeforeCopyHook ({});
    setStepHook ({});
    setWriteAccessDenied ({});
    setRenameFails (false);
    setLinkFails (false);
    setRenameFailsFrom ({});
    setFreeSpace (-1);
    setFailNthCopy (0);
    setWriteLimit (-1);
}

bool FaultInjection::isWriteAccessDenied (const juce::File& folder)
{
    std::lock_guard<std::mutex> l (faults().lock);
    const auto& denied = faults().deniedFolder;
    return denied != juce::File() && (folder == denied || folder.isAChildOf (denied));
}

bool FaultInjection::renameShouldFail() { return faults().renameFails; }
bool FaultInjection::linkShouldFail() { return faults().linkFails; }
juce::int64 FaultInjection::freeSpaceOverride() { return faults().freeSpace; }
juce::int64 FaultInjection::writeLimit() { return faults().writeLimit; }

bool FaultInjection::consumeCopyFailure()
{
    auto& counter = faults().copiesUntilFailure;
    // The CAS loop lets concurrent copies each take one step; after setFailNthCopy (3) the calls
    // see 3→2 (false), 2→1 (false), 1→0 (true), then 0 returns false. A failed exchange reloads
    // current and retries.
    int current = counter.load();
    while (current > 0)
    {
        if (counter.compare_exchange_weak (current, current - 1))
            return current == 1;
    }
    return false;
}

} // namespace platform
