#include "downloads/DownloadWorker.h"

#include "downloads/DownloadManager.h"
#include "downloads/ProgressThrottle.h"
#include "downloads/StartupCleanup.h"
#include "platform/CheckedFileWriter.h"
#include "platform/FileOps.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"

#include <cstring>
#include <utility>

namespace downloadworker_detail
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
    const juce::String& getCreateError() const noexcept { return createError; }

private:
    bool open()
    {
        if (const auto opening = writer.open (file); ! opening.ok)
        {
            createError = opening.error;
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
    juce::String createError;
};
} // namespace downloadworker_detail

//==============================================================================
DownloadWorker::DownloadWorker (Host& hostToUse, std::shared_ptr<DownloadTask> taskToRun, juce::String tokenToUse)
    : host (hostToUse), task (std::move (taskToRun)), token (std::move (tokenToUse))
{
}

void DownloadWorker::run()
{
    downloadworker_detail::TurnGuard turnGuard ([this] { host.releaseInstallTurn (*task); });

    bool installed = false;
    juce::String result;

    host.setTaskState (*task, DownloadTaskState::downloading);

    try
    {
        result = downloadArchive();
    }
    catch (const std::exception& e)
    {
        result = "Download error: " + juce::String (e.what());
    }

    // A failed transfer is said once with its reason (a cancelled one is no failure).
    if (result.isNotEmpty() && ! task->cancelled)
        HubLog::getInstance().write ("install", task->snapshot.name + " (" + task->snapshot.productId + ") "
                                                    + "download FAILED: " + result);

    if (result.isEmpty())
    {
        try
        {
            host.markDownloaded (*task);

            if (! host.waitForInstallTurn (*task))
            {
                result = "Install cancelled";
            }
            else
            {
                host.setTaskState (*task, DownloadTaskState::installing);
                installed = host.installArchive (*task);
                const auto error = host.getTaskError (*task);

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

    host.finishTask (*task, installed, result);
}

juce::String DownloadWorker::downloadArchive()
{
    using namespace downloadworker_detail;
    auto& task = *this->task;

    // Fixed when the task was made; only workers touch it afterwards.
    const auto productId = task.snapshot.productId;
    const auto archive = task.snapshot.archiveFile;

    if (archive == juce::File())
        return "Invalid product id";

    platform::FileOps::createFolder (archive.getParentDirectory());
    // Written under a hidden name only the Hub gives, renamed to the
    // archive's name once whole: the downloads folder may be the user's, and
    // the start-up clean-up may only ever remove such a name. A partial file
    // left there is one of ours (checked without following links: a link at
    // that name must not block every download of the product).
    const auto partial = StartupCleanup::partialArchiveFor (archive);
    if (platform::FileOps::existsWithoutFollowing (partial) && (partial.isSymbolicLink() || partial.existsAsFile()))
        partial.deleteFile();

    HttpRequest request;
    request.url = DownloadManager::buildDownloadUrl (productId, task.snapshot.downloadUrl);
    request.verb = "GET";
    request.connectTimeoutMs = connectTimeoutMs;
    request.maxRedirects = maxRedirects;

    // The token belongs to the web API alone: a product's own download address
    // on another host is fetched without it. The API commonly answers with a
    // redirect to a storage host, which is followed without the token.
    if (HubSettings::isApiOriginUrl (request.url))
    {
        request.headers = "Authorization: Bearer " + token;
        request.carriesCredentials = true;
    }
    request.followRedirectsOffOrigin = true;

    ArchiveWriter writer (partial);
    bool writeFailed = false;
    juce::int64 received = 0;
    juce::int64 connectedAtMs = 0;
    bool connected = false;
    ProgressThrottle throttle;

    const auto sink = [&] (const void* data, size_t numBytes)
    {
        writeFailed = ! writer.write (data, numBytes);
        return ! writeFailed;
    };

    const auto progress = [&] (juce::int64 bytesSoFar, juce::int64 announced)
    {
        const auto now = nowMs();
        if (! std::exchange (connected, true))
        {
            connectedAtMs = now;
            if (announced > 0)
                host.setTaskTotalBytes (task, announced);
        }

        received = bytesSoFar;
        if (throttle.shouldReport (now, received))
        {
            const auto elapsedMs = now - connectedAtMs;
            const auto speed = elapsedMs > 0 ? (double) received / ((double) elapsedMs / 1000.0) : 0.0;
            host.publishProgress (task, received, speed);
        }
    };

    const auto response = HttpClient::download (request, sink, progress, &task.cancelled);

    const auto closedOk = writer.finish();
    const auto discard = [&] (const juce::String& why)
    {
        if (writer.wasOpened())
            partial.deleteFile();
        return why;
    };

    if (task.cancelled)
        return discard ("Download cancelled");
    if (! response.connected)
        return discard ("Could not connect to download server");
    if (response.redirectNotFollowed)
        return discard ("Download failed: " + response.error);
    if (response.status != 200)
        return discard ("Server returned error code: " + juce::String (response.status));
    if (writer.couldNotCreate())
        return discard ("Could not create download file: " + writer.getCreateError());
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

    // Whole: it takes the archive's name in one step (an archive of an
    // earlier download of the product is replaced only now).
    if (archive.isDirectory() && ! archive.isSymbolicLink())
        return discard ("Could not create download file: a folder is in the way at " + archive.getFullPathName());
    if (const auto renamed = platform::FileOps::renameFile (partial, archive); ! renamed.ok)
        return discard ("Could not create download file: " + renamed.error);

    // Without any announced size the archive's own size is the best total.
    host.setTaskTotalBytesIfUnknown (task, received);
    return {};
}
