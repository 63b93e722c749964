#include "downloads/DownloadManager.h"

#include "downloads/InstallPipeline.h"
#include "downloads/NotationSetup.h"
#include "downloads/ProgressThrottle.h"
#include "platform/CheckedFileWriter.h"
#include "platform/SystemInfo.h"
#include "services/AuthManager.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <cstring>
#include <system_error>

namespace downloadmanager_detail
{
constexpr int connectTimeoutMs = 30000;
constexpr int maxRedirects = 5;

/** Gives the task's install turn back on every way out of the worker. */
class TurnGuard
{
public:
    explicit TurnGuard (std::function<void()> releaseFn) : release (std::move (releaseFn)) {}
    ~TurnGuard() { release(); }

private:
    std::function<void()> release;
    JUCE_DECLARE_NON_COPYABLE (TurnGuard)
};

juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}

/** Streams the archive to disk through a large buffer (the network hands
    over small pieces; fewer, larger writes keep up with the transfer). The
    file is created at the first byte, so a refused request or a failed
    connection leaves nothing behind; an unfinished file is deleted. */
class ArchiveWriter
{
public:
    static constexpr size_t bufferBytes = 512 * 1024;

    explicit ArchiveWriter (juce::File target) : file (std::move (target)) {}

    bool write (const void* data, size_t numBytes)
    {
        if (failed)
            return false;
        if (! opened && ! open())
            return false;

        if (buffered + numBytes > bufferBytes && ! flush())
            return false;

        if (numBytes >= bufferBytes)
            return check (writer.write (data, numBytes).ok);

        std::memcpy (buffer.get() + buffered, data, numBytes);
        buffered += numBytes;
        return true;
    }

    /** Writes what is buffered and closes; true when every write did. */
    bool finish()
    {
        if (! opened || failed)
            return ! failed;
        return flush() && check (writer.finish().ok);
    }

    bool wasOpened() const noexcept { return opened; }
    bool couldNotCreate() const noexcept { return createFailed; }

private:
    bool open()
    {
        if (! writer.open (file).ok)
        {
            createFailed = failed = true;
            return false;
        }
        buffer.malloc (bufferBytes);
        opened = true;
        return true;
    }

    bool flush()
    {
        const auto ok = buffered == 0 || writer.write (buffer.get(), buffered).ok;
        buffered = 0;
        return check (ok);
    }

    bool check (bool ok)
    {
        failed = failed || ! ok;
        return ok;
    }

    juce::File file;
    platform::CheckedFileWriter writer;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    bool opened = false;
    bool failed = false;
    bool createFailed = false;
};
} // namespace downloadmanager_detail

//==============================================================================
DownloadManager::DownloadManager (TokenSource source)
    : tokenSource (std::move (source)),
      installer ([] (InstallContext& context, const InstallJob& job) { return InstallPipeline::installArchive (context, job); }),
      workerLauncher ([] (std::function<void()> body) { return std::thread (std::move (body)); })
{
    settings.load();
}

DownloadManager::DownloadManager (AuthManager* authManager)
    : DownloadManager (TokenSource ([authManager]
                                    { return authManager != nullptr ? authManager->getAuthToken() : juce::String(); }))
{
}

DownloadManager::~DownloadManager()
{
    *alive = false;

    {
        const std::lock_guard<std::mutex> hold (taskLock);
        for (auto& entry : activeTasks)
            entry.second->cancelled = true;
    }

    shuttingDown = true;
    installTurns.wakeAll();

    libraryMoveCancelled = true;
    if (libraryMoveThread.joinable())
        libraryMoveThread.join();

    joinAllWorkers();

    // Saved only now: an install that was still finishing (the sample-player
    // set-up) may have changed a setting.
    settings.save();
}

//==============================================================================
void DownloadManager::startDownload (const Product& product)
{
    queueDownload (product.id, product.name, product.version, product.downloadUrl, product.downloadSize);
}

void DownloadManager::queueDownload (const juce::String& productId, const juce::String& name,
                                     const juce::String& version, const juce::String& downloadUrl,
                                     juce::int64 downloadSize)
{
    {
        const std::lock_guard<std::mutex> hold (taskLock);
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
    task->installTicket = installTurns.drawTicket (task->installGroupKey);

    DownloadTaskSnapshot started;
    {
        const std::lock_guard<std::mutex> hold (taskLock);
        activeTasks[productId] = task;
        task->entryIndex = snapshots.size();
        snapshots.push_back (snapshot);
        started = snapshot;
    }

    post (Notification::started, started);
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
        task.cancelled = true;
        task.snapshot.state = DownloadTaskState::cancelled;

        auto& entry = snapshots[task.entryIndex];
        if (entry.state == DownloadTaskState::downloading)
            entry.state = DownloadTaskState::cancelled;
    }

    installTurns.wakeAll();
}

std::vector<DownloadTaskSnapshot> DownloadManager::getTasks() const
{
    const std::lock_guard<std::mutex> hold (taskLock);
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

    url << (url.containsChar ('?') ? "&" : "?") << key << "=" << value;
}

juce::String DownloadManager::buildDownloadUrl (const juce::String& productId, const juce::String& productDownloadUrl)
{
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
    return productId == "006" ? juce::String ("001") : productId;
}

void DownloadManager::setInstaller (Installer newInstaller)
{
    installer = std::move (newInstaller);
}

void DownloadManager::setWorkerLauncher (WorkerLauncher newLauncher)
{
    workerLauncher = std::move (newLauncher);
}

//==============================================================================
void DownloadManager::launchWorker (const std::shared_ptr<DownloadTask>& task, const juce::String& token)
{
    reapFinishedWorkers();

    auto finished = std::make_shared<std::atomic<bool>> (false);
    try
    {
        auto thread = workerLauncher ([this, task, token, finished]
                                      {
                                          runTask (task, token);
                                          *finished = true;
                                      });

        const std::lock_guard<std::mutex> hold (workersLock);
        workers.push_back ({ std::move (thread), finished });
    }
    catch (const std::exception&)
    {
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
void DownloadManager::runTask (const std::shared_ptr<DownloadTask>& task, const juce::String& token)
{
    downloadmanager_detail::TurnGuard turnGuard ([this, task] { releaseInstallTurn (*task); });

    bool installed = false;
    juce::String result;

    setState (*task, DownloadTaskState::downloading);

    try
    {
        result = downloadArchive (*task, token);
    }
    catch (const std::exception& e)
    {
        result = "Download error: " + juce::String (e.what());
    }

    if (result.isEmpty())
    {
        try
        {
            DownloadTaskSnapshot ready;
            {
                const std::lock_guard<std::mutex> hold (taskLock);
                task->snapshot.bytesDownloaded = task->snapshot.totalBytes;
                task->snapshot.state = DownloadTaskState::downloaded;
                auto& entry = snapshots[task->entryIndex];
                entry.bytesDownloaded = task->snapshot.bytesDownloaded;
                entry.state = task->snapshot.state;
                ready = task->snapshot;
            }
            post (Notification::progress, ready);

            if (! waitForInstallTurn (*task))
            {
                result = "Install cancelled";
            }
            else
            {
                setState (*task, DownloadTaskState::installing);
                installed = installArchive (*task);

                juce::String error;
                {
                    const std::lock_guard<std::mutex> hold (taskLock);
                    error = task->snapshot.error;
                }

                HubLog::getInstance().write ("install", task->snapshot.name + " (" + task->snapshot.productId + ") "
                                                            + (installed ? juce::String ("installed") : "FAILED: " + error));
                if (! installed)
                    result = error.isNotEmpty() ? error : juce::String ("Install failed");
            }
        }
        catch (const std::exception& e)
        {
            installed = false;
            result = "Install failed: " + juce::String (e.what());
        }
    }

    finishTask (*task, installed, result);
}

juce::String DownloadManager::downloadArchive (DownloadTask& task, const juce::String& token)
{
    using namespace downloadmanager_detail;

    // Fixed when the task was made; only workers touch it afterwards.
    const auto productId = task.snapshot.productId;
    const auto archive = task.snapshot.archiveFile;

    if (archive == juce::File())
        return "Invalid product id";

    archive.getParentDirectory().createDirectory();
    if (archive.existsAsFile())
        archive.deleteFile();

    HttpRequest request;
    request.url = buildDownloadUrl (productId, task.snapshot.downloadUrl);
    request.verb = "GET";
    request.connectTimeoutMs = connectTimeoutMs;
    request.maxRedirects = maxRedirects;

    // The token belongs to the web API alone: a product's own download address
    // on another host is fetched without it.
    if (HubSettings::isApiOriginUrl (request.url))
    {
        request.headers = "Authorization: Bearer " + token;
        request.carriesCredentials = true;
    }

    ArchiveWriter writer (archive);
    bool writeFailed = false;
    juce::int64 received = 0;
    juce::int64 connectedAtMs = 0;
    std::unique_ptr<ProgressThrottle> throttle;

    const auto sink = [&] (const void* data, size_t numBytes)
    {
        writeFailed = ! writer.write (data, numBytes);
        return ! writeFailed;
    };

    const auto progress = [&] (juce::int64 bytesSoFar, juce::int64 announced)
    {
        const auto now = nowMs();
        if (throttle == nullptr)
        {
            connectedAtMs = now;
            throttle = std::make_unique<ProgressThrottle> (now);
            if (announced > 0)
            {
                const std::lock_guard<std::mutex> hold (taskLock);
                task.snapshot.totalBytes = announced;
            }
        }

        received = bytesSoFar;
        const auto elapsedMs = now - connectedAtMs;
        const auto speed = elapsedMs > 0 ? (double) received / ((double) elapsedMs / 1000.0) : 0.0;

        if (throttle->shouldReport (now))
            publishProgress (task, received, speed);
    };

    const auto response = HttpClient::download (request, sink, progress, &task.cancelled);

    const auto closedOk = writer.finish();
    const auto discard = [&] (const juce::String& why)
    {
        if (writer.wasOpened())
            archive.deleteFile();
        return why;
    };

    if (task.cancelled)
        return discard ("Download cancelled");
    if (! response.connected)
        return discard ("Could not connect to download server");
    if (response.status != 200)
        return discard ("Server returned error code: " + juce::String (response.status));
    if (writer.couldNotCreate())
        return discard ("Could not create download file");
    if (writeFailed || ! closedOk)
        return discard ("Could not write download file");
    if (received <= 0)
        return discard ("No data received");
    if (! response.complete)
    {
        if (response.announcedLength > 0)
            return discard ("Download incomplete: received " + juce::String (received) + " of "
                            + juce::String (response.announcedLength) + " bytes");
        return discard ("Download incomplete: the connection ended early");
    }

    // Without any announced size the archive's own size is the best total.
    const std::lock_guard<std::mutex> hold (taskLock);
    if (task.snapshot.totalBytes <= 0)
        task.snapshot.totalBytes = received;
    return {};
}

bool DownloadManager::installArchive (DownloadTask& task)
{
    InstallJob job;
    job.productId = task.snapshot.productId;
    job.version = task.snapshot.version;
    job.archiveFile = task.snapshot.archiveFile;
    job.cancelled = &task.cancelled;

    const auto outcome = installer (*this, job);

    const std::lock_guard<std::mutex> hold (taskLock);
    task.snapshot.error = outcome.installed ? juce::String() : outcome.error;
    task.snapshot.sibeliusFolderMissing = outcome.sibeliusFolderMissing;
    task.snapshot.sibeliusFilesAdded = outcome.sibeliusFilesAdded;
    task.snapshot.doricoFilesAdded = outcome.doricoFilesAdded;
    return outcome.installed;
}

bool DownloadManager::waitForInstallTurn (DownloadTask& task)
{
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
        if (found != activeTasks.end() && found->second.get() == &task)
            activeTasks.erase (found);

        ending = snapshot;
    }

    post (installed ? Notification::finished : Notification::failed, ending);
}

//==============================================================================
void DownloadManager::setState (DownloadTask& task, juce::int32 state)
{
    const std::lock_guard<std::mutex> hold (taskLock);
    task.snapshot.state = state;
    snapshots[task.entryIndex].state = state;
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
    juce::MessageManager::callAsync ([this, type, snapshot, stillAlive = std::weak_ptr<bool> (alive)]
                                     {
                                         const auto flag = stillAlive.lock();
                                         if (flag != nullptr && *flag)
                                             deliver (type, snapshot);
                                     });
}

void DownloadManager::deliver (Notification type, const DownloadTaskSnapshot& snapshot)
{
    switch (type)
    {
        case Notification::started:  listeners.call ([&] (Listener& l) { l.downloadStarted (snapshot); }); break;
        case Notification::progress: listeners.call ([&] (Listener& l) { l.downloadProgress (snapshot); }); break;
        case Notification::finished: listeners.call ([&] (Listener& l) { l.downloadFinished (snapshot); }); break;
        case Notification::failed:   listeners.call ([&] (Listener& l) { l.downloadFailed (snapshot); }); break;
    }
}
