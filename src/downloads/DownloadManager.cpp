/*
 * Queues product downloads, runs each on a worker thread and reports its progress to listeners on
 * the message thread. queueDownload builds a DownloadTask, draws an install ticket for the
 * product's install group, records a snapshot, posts "started" and launches a worker, which waits
 * for the downloads sweep before running DownloadWorker. taskLock guards activeTasks, the
 * snapshots list and every task's own snapshot; each update under it changes the task's snapshot
 * and its entry in snapshots together, then posts a copy made under the lock. The destructor
 * cancels all tasks, wakes every waiter and joins all threads before the settings are saved.
 */
#include "downloads/DownloadManager.h"

#include "downloads/DropCleaner.h"
#include "downloads/InstallPipeline.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "downloads/ProductUninstall.h"
#include "downloads/LibraryMoveJob.h"
#include "downloads/NotationSetup.h"
#include "platform/SystemInfo.h"
#include "services/AuthManager.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <optional>

//==============================================================================
DownloadManager::DownloadManager (TokenSource source, WorkerLauncher launcher)
    : tokenSource (std::move (source)),
      installer ([] (InstallContext& context, const InstallJob& job) { return InstallPipeline::installArchive (context, job); }),
      workerLauncher (launcher != nullptr ? std::move (launcher)
                                          : [] (std::function<void()> body) { return std::thread (std::move (body)); })
{
    // Settings are loaded before the startup work is started.
    settings.load();
    startStartupWork();
}

bool DownloadManager::uninstallProduct (const juce::String& productId, juce::String& whyNot)
{
    // A journal being settled may be this product's, or hold its files.
    if (const auto wait = whyWaitForInterruptedWork(); wait.isNotEmpty())
    {
        HubLog::getInstance().write ("install", "could not uninstall " + productId + ": " + wait);
        whyNot = wait;
        return false;
    }
    return InstalledRecord::uninstallProduct (productId, InstallFolders::current (*this), &whyNot);
}

InstallContext::ChosenFolder DownloadManager::getChosenFolder (InstallFolders::Kind kind)
{
    using Chosen = DownloadSettings::Chosen;
    // Only the plugins, programs and library kinds have a stored folder; any other kind yields an
    // empty optional and so a default ChosenFolder.
    const auto which = kind == InstallFolders::Kind::plugins    ? Chosen::vst3
                       : kind == InstallFolders::Kind::programs ? Chosen::applications
                       : kind == InstallFolders::Kind::library  ? Chosen::library
                                                                : std::optional<Chosen>();
    if (! which)
        return {};
    return { settings.getStoredFolder (*which), settings.getRememberedMountPoint (*which) };
}

juce::String DownloadManager::findMissingDrive (const juce::String& productId)
{
    const auto folders = InstallFolders::current (*this);
    // The product's journal is asked first, its uninstall record only when the journal names no
    // missing drive; an empty text means nothing is missing.
    auto missing = InstallJournal::missingDriveOfJournal (productId, folders);
    if (! missing.isMissing())
        missing = ProductUninstall::findMissingDrive (productId, folders);
    return missing.isMissing() ? missing.driveName() : juce::String();
}

bool DownloadManager::forgetProduct (const juce::String& productId, juce::String& whyNot)
{
    if (const auto wait = whyWaitForInterruptedWork(); wait.isNotEmpty())
    {
        whyNot = wait;
        return false;
    }
    // Differs from uninstallProduct by the final true argument, and a refusal here writes no log
    // line.
    return InstalledRecord::uninstallProduct (productId, InstallFolders::current (*this), &whyNot, true);
}

// With no AuthManager the token source gives an empty token.
DownloadManager::DownloadManager (AuthManager* authManager)
    : DownloadManager (TokenSource ([authManager]
                                    { return authManager != nullptr ? authManager->getAuthToken() : juce::String(); }))
{
}

DownloadManager::~DownloadManager()
{
    *alive = false;

    {
        // Every active task is marked cancelled under taskLock.
        const std::lock_guard<std::mutex> hold (taskLock);
        for (auto& entry : activeTasks)
            entry.second->cancelled = true;
    }

    shuttingDown = true;
    // Waiters for an install turn are woken so their wait predicate sees shuttingDown and returns.
    installTurns.wakeAll();

    // The move is cancelled and woken before the join, so the join does not wait on a sleeping
    // job.
    libraryMoveCancelled = true;
    if (libraryMoveJob != nullptr)
        libraryMoveJob->wake();
    if (libraryMoveThread.joinable())
        libraryMoveThread.join();

    // A journal being settled is settled: it uses the settings, the record
    // and the turns, and a cut would only leave it for the next start.
    if (startupThread.joinable())
        startupThread.join();

    // Workers are joined after the startup thread, which may still be using the install turns.
    joinAllWorkers();

    // What an update (or the start settling one) left, being deleted on a
    // thread of its own, goes before the manager does.
    DropCleaner::waitForAll();

    // A move whose copy was complete is finished, not dropped: the old copy
    // may only go once the settings name the new place.
    if (libraryMoveJob != nullptr && libraryMoveJob->isAwaitingCommit())
        completeLibraryMoveAtExit (*libraryMoveJob);

    // Only a setting whose own save failed is written here: defaults loaded
    // in place of a damaged file never overwrite anything at quit.
    settings.saveIfChanged();
}

//==============================================================================
void DownloadManager::startDownload (const Product& product)
{
    // Forwards the product's fields to queueDownload.
    queueDownload (product.id, product.name, product.version, product.downloadUrl, product.downloadSize);
}

void DownloadManager::queueDownload (const juce::String& productId, const juce::String& name,
                                     const juce::String& version, const juce::String& downloadUrl,
                                     juce::int64 downloadSize)
{
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        // A second request for a product that already has an active task is ignored.
        if (activeTasks.count (productId) > 0)
            return;
    }

    auto task = std::make_shared<DownloadTask>();
    auto& snapshot = task->snapshot;
    snapshot.productId = productId;
    snapshot.name = name;
    snapshot.version = version;
    snapshot.downloadUrl = downloadUrl;
    snapshot.totalBytes = downloadSize;
    snapshot.state = DownloadTaskState::queued;
    snapshot.startTimeMs = juce::Time::currentTimeMillis();

    // An id that could climb out of the downloads folder gets no path at all;
    // its worker fails before touching anything.
    if (isSafeProductId (productId))
        snapshot.archiveFile = getDownloadsFolder().getChildFile (productId + ".zip");

    task->installGroupKey = installGroupFor (productId);
    // The ticket is drawn at queue time, under the group key, so products sharing a group hold
    // tickets of one sequence.
    task->installTicket = installTurns.drawTicket (task->installGroupKey);

    DownloadTaskSnapshot started;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        activeTasks[productId] = task;
        // snapshots is only appended to in this file, so the index keeps naming this task's entry;
        // finished tasks keep their entries.
        task->entryIndex = snapshots.size();
        snapshots.push_back (snapshot);
        // The copy is taken under the lock so the posted snapshot matches what was stored.
        started = snapshot;
    }

    post (Notification::started, started);
    // The token is read once, at queue time; without a token source it is empty.
    launchWorker (task, tokenSource != nullptr ? tokenSource() : juce::String());
}

void DownloadManager::cancelDownload (const juce::String& productId)
{
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        const auto found = activeTasks.find (productId);
        if (found == activeTasks.end())
            return;

        auto& task = *found->second;
        // The task's own state becomes cancelled at once, but its listed entry only changes here
        // if it was downloading; otherwise finishTask sets it later.
        task.cancelled = true;
        task.snapshot.state = DownloadTaskState::cancelled;

        auto& entry = snapshots[task.entryIndex];
        if (entry.state == DownloadTaskState::downloading)
            entry.state = DownloadTaskState::cancelled;
    }

    // Wakes a worker waiting for its install turn so it sees the cancelled flag.
    installTurns.wakeAll();
}

std::vector<DownloadTaskSnapshot> DownloadManager::getTasks() const
{
    const std::lock_guard<std::mutex> hold (taskLock);
    // Returns a copy, so callers read it without holding the lock.
    return snapshots;
}

void DownloadManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void DownloadManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

bool DownloadManager::hasActiveDownloads() const
{
    const std::lock_guard<std::mutex> hold (taskLock);
    return ! activeTasks.empty();
}

//==============================================================================
juce::Array<juce::File> DownloadManager::findSibeliusFolders() { return NotationSetup::findSibeliusFolders (*this); }
juce::Array<juce::File> DownloadManager::findDoricoFolders() { return NotationSetup::findDoricoFolders(); }
bool DownloadManager::hasSibeliusPlugins() { return NotationSetup::hasSibeliusPlugins (*this); }
bool DownloadManager::hasDoricoFiles() { return NotationSetup::hasDoricoFiles(); }
int DownloadManager::reinstallSibeliusFiles() { return NotationSetup::reinstallSibeliusFiles (*this); }
int DownloadManager::copySibeliusFilesTo (const juce::File& folder) { return NotationSetup::copySibeliusFilesTo (*this, folder); }

//==============================================================================
juce::String DownloadManager::getArchitecture()
{
    return platform::SystemInfo::getProcessorArchitecture();
}

void DownloadManager::appendQueryParameter (juce::String& url, const juce::String& key, const juce::String& value)
{
    if (value.isEmpty())
        return;

    // The first parameter is joined with '?', later ones with '&', and empty values are skipped.
    url << (url.containsChar ('?') ? "&" : "?") << key << "=" << value;
}

juce::String DownloadManager::buildDownloadUrl (const juce::String& productId, const juce::String& productDownloadUrl)
{
    // A product without its own URL falls back to the API's downloads path for its id.
    auto url = productDownloadUrl.isNotEmpty() ? productDownloadUrl
                                               : HubSettings::getApiBaseUrl() + "/downloads/" + productId;
    appendQueryParameter (url, "platform", "win");
    appendQueryParameter (url, "arch", getArchitecture());
    return url;
}

bool DownloadManager::isSafeProductId (const juce::String& productId)
{
    return InstallPipeline::isSafeProductId (productId);
}

juce::String DownloadManager::installGroupFor (const juce::String& productId)
{
    // Product "006" installs in the group of "001"; every other id forms a group of its own.
    return productId == "006" ? juce::String ("001") : productId;
}

void DownloadManager::setInstaller (Installer newInstaller)
{
    // Used by installArchive from then on.
    installer = std::move (newInstaller);
}

void DownloadManager::setWorkerLauncher (WorkerLauncher newLauncher)
{
    // Takes effect for workers launched afterwards.
    workerLauncher = std::move (newLauncher);
}

//==============================================================================
void DownloadManager::launchWorker (const std::shared_ptr<DownloadTask>& task, const juce::String& token)
{
    // Threads that already ended are joined first, so the list does not keep growing.
    reapFinishedWorkers();

    // Set by the worker body when it ends and read by reapFinishedWorkers to know the thread may
    // be joined.
    auto finished = std::make_shared<std::atomic<bool>> (false);
    try
    {
        auto thread = workerLauncher ([this, task, token, finished]
                                      {
                                          // No download starts before the downloads folder has
                                          // been swept.
                                          waitUntilDownloadsSwept();
                                          DownloadWorker (*this, task, token).run();
                                          *finished = true;
                                      });

        const std::lock_guard<std::mutex> hold (workersLock);
        // The thread is registered only after the launcher returns; a launcher that throws leaves
        // nothing to join.
        workers.push_back ({ std::move (thread), finished });
    }
    catch (const std::exception&)
    {
        // Marks the task failed and gives back the install ticket it drew in queueDownload.
        failToStart (task);
    }
}

void DownloadManager::reapFinishedWorkers()
{
    std::vector<std::thread> done;
    {
        const std::lock_guard<std::mutex> hold (workersLock);
        for (auto it = workers.begin(); it != workers.end();)
        {
            if (*it->finished)
            {
                // Joins happen after the lock is released, so a slow join never holds workersLock.
                done.push_back (std::move (it->thread));
                it = workers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    for (auto& thread : done)
        if (thread.joinable())
            thread.join();
}

void DownloadManager::joinAllWorkers()
{
    std::vector<Worker> all;
    {
        const std::lock_guard<std::mutex> hold (workersLock);
        // The list is swapped out under the lock and joined outside it.
        all.swap (workers);
    }

    for (auto& worker : all)
        if (worker.thread.joinable())
            worker.thread.join();
}

void DownloadManager::failToStart (const std::shared_ptr<DownloadTask>& task)
{
    finishTask (*task, false, "Could not start the download");
    releaseInstallTurn (*task);
}

//==============================================================================
bool DownloadManager::installArchive (DownloadTask& task)
{
    InstallJob job;
    job.productId = task.snapshot.productId;
    job.version = task.snapshot.version;
    job.archiveFile = task.snapshot.archiveFile;
    // The installer gets a pointer to the task's cancelled flag, so cancelDownload can reach an
    // install in progress.
    job.cancelled = &task.cancelled;

    // The installer runs without taskLock held; only its results are copied in under the lock.
    const auto outcome = installer (*this, job);

    const std::lock_guard<std::mutex> hold (taskLock);
    // The error is kept only when the install failed.
    task.snapshot.error = outcome.installed ? juce::String() : outcome.error;
    task.snapshot.sibeliusFolderMissing = outcome.sibeliusFolderMissing;
    task.snapshot.sibeliusFilesAdded = outcome.sibeliusFilesAdded;
    task.snapshot.doricoFilesAdded = outcome.doricoFilesAdded;
    task.snapshot.notices = outcome.notices;
    return outcome.installed;
}

bool DownloadManager::waitForInstallTurn (DownloadTask& task)
{
    // Besides the task's turn coming, the wait also ends on shutdown or when the task is
    // cancelled.
    return installTurns.waitForTurn (task.installGroupKey, task.installTicket,
                                     [this, &task] { return shuttingDown.load() || task.cancelled.load(); });
}

void DownloadManager::releaseInstallTurn (DownloadTask& task)
{
    installTurns.releaseTurn (task.installGroupKey, task.installTicket);
}

void DownloadManager::finishTask (DownloadTask& task, bool installed, const juce::String& result)
{
    DownloadTaskSnapshot ending;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        auto& snapshot = task.snapshot;
        // A failed task whose cancelled flag is set ends as cancelled rather than failed.
        snapshot.state = installed ? DownloadTaskState::completed
                                   : (task.cancelled ? DownloadTaskState::cancelled : DownloadTaskState::failed);
        snapshot.error = installed ? juce::String() : result;

        auto& entry = snapshots[task.entryIndex];
        entry.state = snapshot.state;
        entry.error = snapshot.error;
        entry.sibeliusFolderMissing = snapshot.sibeliusFolderMissing;
        entry.sibeliusFilesAdded = snapshot.sibeliusFilesAdded;
        entry.doricoFilesAdded = snapshot.doricoFilesAdded;

        const auto found = activeTasks.find (snapshot.productId);
        // Erased only while the map still holds this very task, so a later task queued under the
        // same id is not dropped.
        if (found != activeTasks.end() && found->second.get() == &task)
            activeTasks.erase (found);

        ending = snapshot;
    }

    // Posted after the lock is released.
    post (installed ? Notification::finished : Notification::failed, ending);
}

//==============================================================================
void DownloadManager::setTaskState (DownloadTask& task, juce::int32 state)
{
    DownloadTaskSnapshot changed;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        task.snapshot.state = state;
        // The listed entry gets the same state, so getTasks shows it at once.
        snapshots[task.entryIndex].state = state;
        changed = task.snapshot;
    }
    // The page shows "Downloading" before the first byte, and "Installing"
    // when the install begins, not at the next report.
    post (Notification::progress, changed);
}

void DownloadManager::setTaskTotalBytes (DownloadTask& task, juce::int64 totalBytes)
{
    const std::lock_guard<std::mutex> hold (taskLock);
    // Changes only the task's snapshot, not its listed entry; the total reaches the entry through
    // markDownloaded.
    task.snapshot.totalBytes = totalBytes;
}

void DownloadManager::setTaskTotalBytesIfUnknown (DownloadTask& task, juce::int64 totalBytes)
{
    const std::lock_guard<std::mutex> hold (taskLock);
    // A total already known (above 0) is kept.
    if (task.snapshot.totalBytes <= 0)
        task.snapshot.totalBytes = totalBytes;
}

void DownloadManager::markDownloaded (DownloadTask& task)
{
    DownloadTaskSnapshot ready;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        // Downloaded bytes are set to the total so the entry shows a complete download.
        task.snapshot.bytesDownloaded = task.snapshot.totalBytes;
        task.snapshot.state = DownloadTaskState::downloaded;
        auto& entry = snapshots[task.entryIndex];
        entry.bytesDownloaded = task.snapshot.bytesDownloaded;
        entry.state = task.snapshot.state;
        ready = task.snapshot;
    }
    post (Notification::progress, ready);
}

juce::String DownloadManager::getTaskError (DownloadTask& task)
{
    const std::lock_guard<std::mutex> hold (taskLock);
    return task.snapshot.error;
}

void DownloadManager::publishProgress (DownloadTask& task, juce::int64 bytes, double bytesPerSecond)
{
    DownloadTaskSnapshot copy;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        task.snapshot.bytesDownloaded = bytes;
        task.snapshot.bytesPerSecond = bytesPerSecond;
        auto& entry = snapshots[task.entryIndex];
        entry.bytesDownloaded = bytes;
        entry.bytesPerSecond = bytesPerSecond;
        copy = task.snapshot;
    }
    post (Notification::progress, copy);
}

void DownloadManager::post (Notification type, const DownloadTaskSnapshot& snapshot)
{
    // The weak_ptr lets a notification left in the queue after the manager is gone see an expired
    // or false flag and drop itself instead of touching this.
    juce::MessageManager::callAsync ([this, type, snapshot, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             deliver (type, snapshot);
                                     });
}

void DownloadManager::deliver (Notification type, const DownloadTaskSnapshot& snapshot)
{
    // Runs on the message thread, where every listener is called with the same snapshot.
    switch (type)
    {
        case Notification::started:  listeners.call ([&] (Listener& l) { l.downloadStarted (snapshot); }); break;
        case Notification::progress: listeners.call ([&] (Listener& l) { l.downloadProgress (snapshot); }); break;
        case Notification::finished: listeners.call ([&] (Listener& l) { l.downloadFinished (snapshot); }); break;
        case Notification::failed:   listeners.call ([&] (Listener& l) { l.downloadFailed (snapshot); }); break;
    }
}
