/*
 * Serves artwork by address from a memory map, then from PNG files named by a hash of the address,
 * and otherwise by fetching it on a detached worker. getImage records the address in pendingUrls,
 * so an address has one fetch in flight at a time, and queues the caller's listener under it. The
 * worker posts its result to the message thread, where onImageDownloaded stores a valid image in
 * memory and on disk and then tells the queued listeners. The alive token lets a posted result be
 * dropped once its cache is gone.
 */
#include "services/HubImageCache.h"

#include "services/DataFolders.h"
#include "services/DetachedWorkers.h"
#include "services/HttpClient.h"
#include "services/ImageDecoder.h"
#include "platform/FileOps.h"

#include <juce_events/juce_events.h>

#include <cstdio>

HubImageCache& HubImageCache::getInstance()
{
    // Deliberately never destroyed: see the class comment.
    static auto* instance = new HubImageCache (getDefaultCacheFolder());
    return *instance;
}

HubImageCache::HubImageCache (const juce::File& cacheFolder)
    : folder (cacheFolder)
{
    folder.createDirectory();
}

HubImageCache::~HubImageCache() = default;

juce::File HubImageCache::getDefaultCacheFolder()
{
    return getHubDataFolder().getChildFile ("ImageCache");
}

juce::String HubImageCache::hashFileName (const juce::String& url)
{
    // djb2 with 32-bit wraparound: "a" gives 5381 * 33 + 97 = 177670, so "2b606.png". Bytes of
    // 0x80 and above are sign-extended, so they lower the sum.
    juce::uint32 hash = 5381;

    for (auto p = url.toRawUTF8(); *p != 0; ++p)
        hash = hash * 33u + (juce::uint32) (juce::int32) (signed char) *p;

    return juce::String::toHexString ((juce::int64) hash) + ".png";
}

juce::File HubImageCache::getCacheFile (const juce::String& url) const
{
    return folder.getChildFile (hashFileName (url));
}

juce::Image HubImageCache::getImage (const juce::String& url, Listener* listener)
{
    if (url.isEmpty())
        return {};

    // The disk read and decode below also run under this lock.
    std::lock_guard<std::mutex> guard (lock);

    auto cached = memoryCache.find (url);
    if (cached != memoryCache.end())
        return cached->second;

    auto fromDisk = readDiskImage (url);
    if (fromDisk.isValid())
    {
        memoryCache[url] = fromDisk;
        return fromDisk;
    }

    // A listener is queued even when a fetch is already pending; only the first request for an
    // address starts one.
    if (listener != nullptr)
        waitingListeners[url].push_back (WeakListener (listener));

    if (pendingUrls.insert (url).second)
        startDownload (url);

    return {};
}

void HubImageCache::startDownload (const juce::String& url)
{
    // The worker captures the raw pointer but uses it only after the token is found still alive on
    // the message thread.
    std::weak_ptr<int> alive = aliveToken;

    const bool started = DetachedWorkers::launchDetached ([this, alive, url]
    {
        auto image = downloadJob (url);

        juce::MessageManager::callAsync ([this, alive, url, image]
        {
            if (alive.lock() != nullptr)
                onImageDownloaded (url, image);
        });
    });

    if (! started)
    {
        // Handled as a failed download: nobody is told, the next request retries.
        pendingUrls.erase (url);
        waitingListeners.erase (url);
    }
}

juce::Image HubImageCache::downloadJob (const juce::String& url)
{
    HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = connectTimeoutMs;

    auto response = HttpClient::perform (request);

    // An error page or a cut-off transfer must not end up cached as artwork.
    if (! response.complete || response.status < 200 || response.status > 299)
        return {};

    // Undecodable bytes give a null image, which onImageDownloaded handles like a failed fetch.
    return ImageDecoder::decode (response.body.getData(), response.body.getSize());
}

void HubImageCache::onImageDownloaded (const juce::String& url, const juce::Image& image)
{
    std::vector<WeakListener> listeners;

    {
        std::lock_guard<std::mutex> guard (lock);
        // Cleared first, so that a later getImage for this address finds the image in memory or
        // starts a new fetch.
        pendingUrls.erase (url);

        if (image.isValid())
        {
            memoryCache[url] = image;
            writeDiskImage (url, image);
        }

        auto waiting = waitingListeners.find (url);
        if (waiting != waitingListeners.end())
        {
            listeners = std::move (waiting->second);
            waitingListeners.erase (waiting);
        }
    }

    // On failure the listeners were already removed above, so they are dropped; a caller must ask
    // again to be told.
    if (! image.isValid())
        return;

    // Called outside the lock, since a listener may call back into getImage and std::mutex is not
    // recursive.
    for (auto& weak : listeners)
        if (auto* listener = weak.get())
            listener->imageLoaded (url, image);
}

juce::Image HubImageCache::readDiskImage (const juce::String& url) const
{
    return ImageDecoder::decodeFile (getCacheFile (url));
}

void HubImageCache::writeDiskImage (const juce::String& url, const juce::Image& image) const
{
    juce::MemoryOutputStream png;

    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return;

    // Written straight into place, on the message thread, without waiting for
    // the disk: a file cut short by a crash no longer decodes and is simply
    // fetched again. A failed write leaves the image in memory only.
    auto file = getCacheFile (url);

    {
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return;

        // FileOutputStream opens an existing file at its end, so the old content is cut off before
        // the new PNG is written.
        if (out.setPosition (0) && out.truncate().wasOk() && out.write (png.getData(), png.getDataSize()))
        {
            out.flush();

            if (out.getStatus().wasOk())
                return;
        }
    }

    // Any failure after opening removes the file rather than leave a partial PNG behind.
    file.deleteFile();
}

juce::String HubImageCache::formatSize (juce::int64 bytes)
{
    // 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
    if (bytes < 1024)
        return juce::String (bytes) + " B";

    char text[64] = {};

    if (bytes < 1048576)
        std::snprintf (text, sizeof (text), "%.1f KB", (double) bytes / 1024.0);
    else
        std::snprintf (text, sizeof (text), "%.1f MB", (double) bytes / 1048576.0);

    // The decimal point stays a point whatever locale the process runs in.
    return juce::String (text).replaceCharacter (',', '.');
}

juce::String HubImageCache::getCacheSizeText() const
{
    juce::int64 total = 0;

    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            total += juce::jmax ((juce::int64) 0, entry.getFileSize());

    return formatSize (total);
}

void HubImageCache::clearCache()
{
    std::lock_guard<std::mutex> guard (lock);
    memoryCache.clear();
    // Fetches still pending are not cancelled; their images are written into the new empty folder.
    platform::FileOps::deleteTree (folder);
    folder.createDirectory();
}

void HubImageCache::dropMemoryCache()
{
    std::lock_guard<std::mutex> guard (lock);
    memoryCache.clear();
}

bool HubImageCache::isDownloadPending (const juce::String& url) const
{
    std::lock_guard<std::mutex> guard (lock);
    return pendingUrls.count (url) > 0;
}
