#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

/** Product artwork by address: in memory, then as PNG files in "ImageCache"
    in the Hub data folder, else downloaded once per address on a detached
    worker. Waiting listeners are held weakly and told on the message thread,
    in the order they asked, only when a valid image arrived; a failed
    download tells nobody and the next request tries again.

    getImage, clearCache and the deliveries run on the message thread; the
    download workers only post their result. */
class HubImageCache
{
public:
    class Listener
    {
    public:
        virtual ~Listener() { masterReference.clear(); }
        virtual void imageLoaded (const juce::String& url, const juce::Image& image) = 0;

    private:
        juce::WeakReference<Listener>::Master masterReference;
        friend class juce::WeakReference<Listener>;
    };

    /** The process-wide cache over getDefaultCacheFolder(). Created on first
        use and never destroyed, since download workers may outlive every
        other object. */
    static HubImageCache& getInstance();

    /** A cache over the given folder (created here). Tests make their own. */
    explicit HubImageCache (const juce::File& cacheFolder);
    ~HubImageCache();

    /** The image when it is at hand, else a null image; then the listener
        (may be null) is told later. An empty address gives a null image and
        starts nothing. Message thread. */
    juce::Image getImage (const juce::String& url, Listener* listener);

    /** Total size of the files in the cache folder: "N B", "x.y KB", "x.y MB". */
    juce::String getCacheSizeText() const;

    /** Forgets every image in memory and empties the cache folder. Downloads
        in flight still deliver (and store their image). Message thread. */
    void clearCache();

    /** Forgets the images in memory only, so the next request reads the disk. */
    void dropMemoryCache();

    /** True while a download for the address is in flight. Message thread. */
    bool isDownloadPending (const juce::String& url) const;

    juce::File getCacheFolder() const { return folder; }
    juce::File getCacheFile (const juce::String& url) const;

    static juce::File getDefaultCacheFolder();
    /** djb2 over the address's UTF-8 bytes (taken as signed), lower-case hex. */
    static juce::String hashFileName (const juce::String& url);
    static juce::String formatSize (juce::int64 bytes);

    static constexpr int connectTimeoutMs = 15000;
    /** Downloads run on at most this many worker threads at a time, however
        many addresses wait: a store of hundreds of products never starts a
        thread per image. */
    static constexpr int maxConcurrentDownloads = 4;

private:
    using WeakListener = juce::WeakReference<Listener>;

    /** Addresses waiting for a worker and the number of workers running.
        Workers hold it, not the cache. */
    struct DownloadQueue
    {
        std::mutex lock;
        std::vector<juce::String> waiting;
        int running = 0;
    };

    void startDownload (const juce::String& url);
    static void workerLoop (HubImageCache* cache, std::shared_ptr<DownloadQueue> queue, std::weak_ptr<int> alive);
    static juce::Image downloadJob (const juce::String& url);
    void onImageDownloaded (const juce::String& url, const juce::Image& image);
    juce::Image readDiskImage (const juce::String& url) const;
    void writeDiskImage (const juce::String& url, const juce::Image& image) const;

    const juce::File folder;
    std::map<juce::String, juce::Image> memoryCache;
    std::set<juce::String> pendingUrls;
    std::map<juce::String, std::vector<WeakListener>> waitingListeners;
    mutable std::mutex lock;

    // Workers hold only a weak pointer to this token: a cache made by a test
    // may be gone when its download answers.
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);
    std::shared_ptr<DownloadQueue> downloads = std::make_shared<DownloadQueue>();

    JUCE_DECLARE_NON_COPYABLE (HubImageCache)
};
