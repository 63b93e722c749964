// library_move_bench: one sound-library move through DownloadManager, timed
// from startLibraryMove to its completion (copy, flush to disk, commit,
// deletion of the old copy).
//
//   library_move_bench --from LIBRARY_FOLDER --to NEW_FOLDER
//
// The settings and the record live under QUORVELLE_FOLDERS_ROOT, as for the
// Hub itself. Prints one line of "key=value" pairs: result ("ok" or the
// failure text), total_s, progress_reports and peak_rss_kib (getrusage of
// this process).

#include "downloads/DownloadManager.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <iostream>

namespace
{
long peakRssKib()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String from, to;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (argv[i + 1]);
        if (key == "--from")     from = value;
        else if (key == "--to")  to = value;
    }
    if (from.isEmpty() || to.isEmpty())
    {
        std::cerr << "usage: library_move_bench --from LIBRARY_FOLDER --to NEW_FOLDER\n";
        return 2;
    }

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    int exitCode = 1;
    {
        DownloadManager manager (DownloadManager::TokenSource {});
        manager.setLibraryFolder (juce::File (from));

        int reports = 0;
        bool done = false;
        juce::String result;
        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        const auto refusal = manager.startLibraryMove (juce::File (to), [&] (double) { ++reports; },
                                                       [&] (const juce::String& text) { result = text; done = true; });
        if (refusal.isNotEmpty())
        {
            result = refusal;
            done = true;
        }

        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto endedAt = juce::Time::getMillisecondCounterHiRes();

        std::cout << "result=\"" << (result.isEmpty() ? juce::String ("ok") : result) << "\""
                  << " total_s=" << (endedAt - startedAt) / 1000.0
                  << " progress_reports=" << reports
                  << " peak_rss_kib=" << peakRssKib() << std::endl;
        exitCode = result.isEmpty() ? 0 : 1;
    }

    juce::MessageManager::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
