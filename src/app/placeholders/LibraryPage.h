#pragma once

#include "app/placeholders/InstallPlanner.h"
#include "downloads/DownloadManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AuthManager;

/** Stands in for the library page until the real page is built: it offers
    the operations MainComponent calls, listens to the DownloadManager as the
    real page will and shows no rows. It draws nothing of its own (the main
    window's Hub background shows through), reads no catalogue and makes no
    request. Message thread. */
class LibraryPage : public juce::Component,
                    private DownloadManager::Listener
{
public:
    /** Neither service is owned; both outlive the page. Registers the page as
        a listener of the DownloadManager. */
    LibraryPage (AuthManager* authManager, DownloadManager* downloadManager);
    /** Leaves the DownloadManager's listeners. */
    ~LibraryPage() override;

    /** Run by the page's "Browse the Store" button. */
    std::function<void()> onBrowseStore;

    /** The install planner; MainComponent sets its versionFloorCheck. */
    InstallPlanner planner;

    /** Would read the user's catalogue; here it only counts the call. */
    void loadLibrary();

    /** Calls of loadLibrary so far, for tests, until the real page's
        catalogue request can be observed instead. */
    int loadLibraryCallsForTesting = 0;

private:
    void downloadStarted (const DownloadTaskSnapshot&) override {}
    void downloadProgress (const DownloadTaskSnapshot&) override {}
    void downloadFinished (const DownloadTaskSnapshot&) override {}
    void downloadFailed (const DownloadTaskSnapshot&) override {}

    AuthManager* authManager;
    DownloadManager* downloadManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryPage)
};
