// DownloadManager's start: what a killed Hub left (partial downloads, install
// and library-move journals, other leftovers) is dealt with on a thread of
// the manager's, so the window never waits for it. Each phase opens a gate:
// downloads wait for the sweep of partial archives, installs (in their
// turn) for the whole of it, uninstalls and moves are refused while journals
// are settled.

#include "downloads/DownloadManager.h"

#include "downloads/InstallJournal.h"
#include "downloads/LibraryMoveJournal.h"
#include "downloads/NotationSetup.h"
#include "downloads/StartupCleanup.h"
#include "platform/FileOps.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"

#include <atomic>

namespace
{
constexpr const char* logCategory = "install";

std::atomic<bool> startupWorkAllowed { true };

juce::String nounFor (RecoveryProgress::Kind kind)
{
    switch (kind)
    {
        case RecoveryProgress::Kind::install:     return "install";
        case RecoveryProgress::Kind::uninstall:   return "uninstall";
        case RecoveryProgress::Kind::libraryMove: return "library move";
        case RecoveryProgress::Kind::update:      break;
    }
    return "update";
}
} // namespace

//==============================================================================
bool DownloadManager::hasJournalsLeft()
{
    // Only a library-move journal or an install journal whose name starts with the prefix and ends
    // in ".json" counts, and the first match returns; a kept copy such as one ending in
    // ".json.bad" fails the suffix test.
    if (LibraryMoveJournal::getFile().existsAsFile())
        return true;

    // ".bad" copies of journals are never read again.
    for (const auto& child : platform::FileOps::listChildren (getBrandDataFolder()))
    {
        const auto name = child.getFileName();
        if (name.startsWith (InstallJournal::filePrefix) && name.endsWith (".json") && child.existsAsFile())
            return true;
    }
    return false;
}

// Only startStartupWork reads this flag, so setting it after that call changes nothing for the
// current start.
void DownloadManager::setStartupWorkAllowed (bool allowed)
{
    startupWorkAllowed = allowed;
}

void DownloadManager::startStartupWork()
{
    // Both gates are marked passed under the lock so that later calls to waitUntilDownloadsSwept
    // and waitForStartupRecovery return at once; installTurns is never held on this path.
    if (! startupWorkAllowed)
    {
        HubLog::getInstance().write (logCategory, "the start's recovery and clean-up are left to a start that holds the "
                                                  "single-instance lock");
        const std::lock_guard<std::mutex> hold (startupLock);
        downloadsSwept = startupWorkDone = true;
        return;
    }

    // Worked out once on the calling thread, so that whyWaitForInterruptedWork refuses moves and
    // uninstalls before the worker thread has even begun.
    const bool journalsLeft = hasJournalsLeft();
    finishingInterruptedWork = journalsLeft;
    recoveryState.finishing = journalsLeft;
    // Held before the thread starts and released only at the very end of runStartupWork, so no
    // install turn can start while journals or leftovers are still being dealt with.
    installTurns.hold();

    try
    {
        startupThread = workerLauncher ([this, journalsLeft]
                                        {
                                            juce::Thread::setCurrentThreadName ("quorvelle-start");
                                            runStartupWork (journalsLeft);
                                        });
    }
    catch (const std::exception& e)
    {
        // Nothing may be installed, moved or uninstalled before it ran: the
        // window waits this once.
        HubLog::getInstance().write (logCategory, "could not start a thread for the start's work ("
                                                      + juce::String (e.what()) + "); it runs before the window");
        // Runs on the caller's thread, so startStartupWork returns only once every phase, the
        // gates included, is done.
        runStartupWork (journalsLeft);
    }
}

void DownloadManager::runStartupWork (bool journalsLeft)
{
    auto& log = HubLog::getInstance();
    // Each phase has its own try so that a throw only logs and moves on; the gate flags and
    // endFinishing below are still reached, and no waiter is left blocked.
    const auto failed = [&log] (const char* what, const std::exception& e)
    { log.write (logCategory, juce::String (what) + " stopped: " + e.what() + "; the next start tries again"); };

    // No download of this run has written anything yet: every partial
    // archive there belongs to a run that was cut short.
    try
    {
        StartupCleanup::Folders downloads;
        downloads.downloads = getDownloadsFolder();
        StartupCleanup::run (downloads);
    }
    catch (const std::exception& e) { failed ("removing partial downloads", e); }
    {
        // Set even when the sweep threw, so that downloads waiting in waitUntilDownloadsSwept
        // still go ahead.
        const std::lock_guard<std::mutex> hold (startupLock);
        downloadsSwept = true;
    }
    startupChanged.notify_all();

    juce::StringArray notices;
    if (journalsLeft)
    {
        const auto report = [this] (const RecoveryProgress& progress) { reportRecovery (progress); };
        try
        {
            // Install journals are settled before the library move, and the notices from both end
            // up in one list.
            notices = InstallJournal::recoverAll (InstallFolders::current (*this), report);
        }
        catch (const std::exception& e) { failed ("finishing interrupted installs", e); }
        try
        {
            notices.addArray (recoverLibraryMove (report));
        }
        catch (const std::exception& e) { failed ("finishing an interrupted library move", e); }
    }
    // Called even when there were no journals, so the stored notices and the cleared finishing
    // flag never depend on recovery having run.
    endFinishing (notices);

    // Locks killed Hubs left beside journals that are gone.
    try
    {
        InstallJournal::removeLeftOverLocks();
    }
    catch (const std::exception& e) { failed ("removing journal locks left by earlier runs", e); }

    try
    {
        removeLeftoversOfEarlierRuns();
    }
    catch (const std::exception& e) { failed ("removing leftovers of earlier runs", e); }

    {
        const std::lock_guard<std::mutex> hold (startupLock);
        startupWorkDone = true;
    }
    // The flag is set and the turns released only after the leftovers are removed, so installs
    // wait for the whole start, not just the sweep.
    installTurns.release();
    startupChanged.notify_all();
}

void DownloadManager::removeLeftoversOfEarlierRuns()
{
    // No install runs yet (installs wait for this): whatever lies in these
    // places belongs to a run that was cut short. The downloads folder was
    // swept first.
    auto folders = StartupCleanup::standardFolders ({}, NotationSetup::getPlacementFolders (*this));
    // Cleared because the downloads folder was already swept; downloads of this run may have begun
    // writing there since then.
    folders.downloads = juce::File();
    StartupCleanup::run (folders);
}

//==============================================================================
void DownloadManager::reportRecovery (const RecoveryProgress& progress)
{
    {
        const std::lock_guard<std::mutex> hold (startupLock);
        // Only finished steps are kept for takeRecoveryResults, while every report replaces the
        // shown progress. For example, three reports before the message thread runs queue one
        // post, and listeners then read the latest state.
        if (progress.ended)
            recoveryResults.push_back (progress);
        recoveryState.progress = progress;
        if (std::exchange (recoveryPostPending, true))
            return;   // the posted one will carry this
    }
    postStartupRecoveryChanged();
}

void DownloadManager::endFinishing (const juce::StringArray& notices)
{
    bool wasFinishing = false;
    {
        const std::lock_guard<std::mutex> hold (startupLock);
        startupNotices.addArray (notices);
        // Results move to resultsToTake only here, so takeRecoveryResults hands them over together
        // once recovery has finished.
        for (auto& result : std::exchange (recoveryResults, {}))
            resultsToTake.push_back (std::move (result));
        wasFinishing = std::exchange (recoveryState.finishing, false);
        finishingInterruptedWork = false;
        // Posts only if journals were being finished and no post is already queued; with no
        // journals, listeners are not told.
        if (! wasFinishing || std::exchange (recoveryPostPending, true))
            return;
    }
    postStartupRecoveryChanged();
}

void DownloadManager::postStartupRecoveryChanged()
{
    juce::MessageManager::callAsync ([this, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         // A post that outlives the manager sees a null or false
                                         // flag and does nothing.
                                         if (flag == nullptr || ! *flag)
                                             return;
                                         {
                                             const std::lock_guard<std::mutex> hold (startupLock);
                                             // Cleared before the listeners are called, so a
                                             // report arriving while they run queues a fresh post
                                             // rather than being lost.
                                             recoveryPostPending = false;
                                         }
                                         listeners.call ([] (Listener& l) { l.startupRecoveryChanged(); });
                                     });
}

void DownloadManager::waitUntilDownloadsSwept()
{
    std::unique_lock<std::mutex> hold (startupLock);
    // The predicate is checked first, so this returns at once when the sweep has already finished.
    startupChanged.wait (hold, [this] { return downloadsSwept; });
}

void DownloadManager::waitForStartupRecovery()
{
    std::unique_lock<std::mutex> hold (startupLock);
    startupChanged.wait (hold, [this] { return startupWorkDone; });
}

//==============================================================================
DownloadManager::StartupRecoveryState DownloadManager::getStartupRecoveryState() const
{
    const std::lock_guard<std::mutex> hold (startupLock);
    return recoveryState;
}

juce::StringArray DownloadManager::takeStartupNotices()
{
    const std::lock_guard<std::mutex> hold (startupLock);
    return std::exchange (startupNotices, {});
}

std::vector<RecoveryProgress> DownloadManager::takeRecoveryResults()
{
    const std::lock_guard<std::mutex> hold (startupLock);
    return std::exchange (resultsToTake, {});
}

juce::String DownloadManager::whyWaitForInterruptedWork() const
{
    // Read without the lock; once endFinishing clears it, this returns an empty string and the
    // caller goes ahead.
    if (! finishingInterruptedWork)
        return {};

    RecoveryProgress::Kind kind;
    {
        const std::lock_guard<std::mutex> hold (startupLock);
        // The noun follows the kind of the latest progress report, so it names whatever recovery
        // most recently reported on.
        kind = recoveryState.progress.kind;
    }
    return "Quorvelle Hub is finishing an interrupted " + nounFor (kind) + ". Wait for it to finish, then try again.";
}
