// download_install_bench: one download and install through DownloadManager,
// timed from queueing to the end of the install.
//
//   download_install_bench --url URL [--id ID] [--size BYTES]
//
// The folders come from QUORVELLE_FOLDERS_ROOT and the API origin from
// QUORVELLE_API_ORIGIN, as for the Hub itself. Prints one line of
// "key=value" pairs: state, error, bytes, download_s (queued until the
// archive is complete on disk), total_s (queued until the install ended)
// and peak_rss_kib (getrusage of this process).

#include "downloads/DownloadManager.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <iostream>

namespace
{
class EndWatcher : public DownloadManager::Listener
{
public:
    explicit EndWatcher (juce::String idToWatch) : id (std::move (idToWatch)) {}

    void downloadStarted (const DownloadTaskSnapshot&) override {}

    void downloadProgress (const DownloadTaskSnapshot& s) override
    {
        if (s.productId == id && s.state == DownloadTaskState::downloaded && downloadedAt == 0.0)
            downloadedAt = juce::Time::getMillisecondCounterHiRes();
    }

    void downloadFinished (const DownloadTaskSnapshot& s) override { end (s); }
    void downloadFailed (const DownloadTaskSnapshot& s) override { end (s); }

    void end (const DownloadTaskSnapshot& s)
    {
        if (s.productId != id)
            return;
        finishedAt = juce::Time::getMillisecondCounterHiRes();
        result = s;
        done = true;
    }

    juce::String id;
    double downloadedAt = 0.0;
    double finishedAt = 0.0;
    bool done = false;
    DownloadTaskSnapshot result;
};

long peakRssKib()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String url, id = "006";
    juce::int64 size = 0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (argv[i + 1]);
        if (key == "--url")       url = value;
        else if (key == "--id")   id = value;
        else if (key == "--size") size = value.getLargeIntValue();
    }
    if (url.isEmpty())
    {
        std::cerr << "usage: download_install_bench --url URL [--id ID] [--size BYTES]\n";
        return 2;
    }

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    int exitCode = 1;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        EndWatcher watcher (id);
        manager.addListener (&watcher);

        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        manager.queueDownload (id, "Bench " + id, "1.0.0", url, size);

        while (! watcher.done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        manager.removeListener (&watcher);

        const auto& s = watcher.result;
        std::cout << "state=" << s.state
                  << " bytes=" << s.bytesDownloaded
                  << " download_s=" << (watcher.downloadedAt > 0.0 ? (watcher.downloadedAt - startedAt) / 1000.0 : -1.0)
                  << " total_s=" << (watcher.finishedAt - startedAt) / 1000.0
                  << " peak_rss_kib=" << peakRssKib()
                  << " error=\"" << s.error << "\"" << std::endl;
        exitCode = s.state == DownloadTaskState::completed ? 0 : 1;
    }

    juce::MessageManager::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
