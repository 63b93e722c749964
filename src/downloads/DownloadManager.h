#pragma once

#include "catalogue/Product.h"
#include "downloads/DownloadSettings.h"
#include "downloads/DownloadTask.h"
#include "downloads/DownloadTaskSnapshot.h"
#include "downloads/DownloadWorker.h"
#include "downloads/InstallContext.h"
#include "downloads/InstallTurns.h"
#include "downloads/RecoveryProgress.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AuthManager;
class LibraryMoveJob;
class LibraryMoveManifests;
struct LibraryMoveJournal;

/** The Hub's one download-and-install service.

    Turns a product into a download task, runs each task on a worker thread
    of its own (a DownloadWorker: download, wait for the install turn of its
    group, install, log), keeps the task list, the download settings and
    install folders, and tells its listeners about every change on the
    message thread.

    The start's own work runs on a thread of the manager's, begun by the
    constructor, so the window never waits for it: partial downloads of
    earlier runs go first (a download of this run waits for that), then the
    journals a killed Hub left (installs, updates, uninstalls, a library
    move) are finished or undone, with progress for the window, then the
    other leftovers of earlier runs go (StartupCleanup). Installs wait for
    all of it in their install turn (downloads run meanwhile); uninstalls
    and library moves are refused while journals are being settled.

    Threads: every public operation is called on the message thread, except
    the settings and folder operations (any thread, under the settings lock)
    and the InstallContext operations (called by the install pipeline on
    worker threads). Listener calls always arrive on the message thread. */
class DownloadManager : public InstallContext,
                        private DownloadWorker::Host
{
public:
    //==============================================================================
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A task was queued (state 0). */
        virtual void downloadStarted (const DownloadTaskSnapshot&) = 0;
        /** The task's state changed (to 1 downloading, 2 downloaded and
            waiting for its install turn, 3 installing), or its bytes and
            speed did (state 1: the first bytes at once, then at most about
            every 100 ms). */
        virtual void downloadProgress (const DownloadTaskSnapshot&) = 0;
        /** The install succeeded (state 4). */
        virtual void downloadFinished (const DownloadTaskSnapshot&) = 0;
        /** The task ended without an install (5 failed, 6 cancelled). */
        virtual void downloadFailed (const DownloadTaskSnapshot&) = 0;
        /** A sound-library move started (moving, progress 0), copied a
            further part (moving, progress 0..1) or ended (not moving),
            whichever page started it. */
        virtual void libraryMoveChanged (bool moving, double progress) { juce::ignoreUnused (moving, progress); }
        /** A move that succeeded left something in the old place (files
            changed or added there, mounts, what could not be removed): one
            sentence each, to be shown to the user. */
        virtual void libraryMoveNotices (const juce::StringArray& notices) { juce::ignoreUnused (notices); }
        /** The start's settling of what a killed Hub left began, moved on or
            ended (as getStartupRecoveryState tells it now). */
        virtual void startupRecoveryChanged() {}
    };

    /** What the start does about work a killed Hub left. */
    struct StartupRecoveryState
    {
        /** Journals are being settled (uninstalls and moves are refused). */
        bool finishing = false;
        /** The latest report while finishing. */
        RecoveryProgress progress;
    };

    /** One queued download and install, shared by the manager and the
        task's worker. The snapshot's fields are guarded by the task lock. */
    using DownloadTask = ::DownloadTask;

    /** Gives the bearer token of the signed-in user; called on the message
        thread when a task is queued. */
    using TokenSource = std::function<juce::String()>;

    /** Runs one install; the default is the install pipeline. */
    using Installer = std::function<InstallOutcome (InstallContext&, const InstallJob&)>;

    /** Starts a worker thread running the function. Throws (as std::thread
        does) when no thread can be started. */
    using WorkerLauncher = std::function<std::thread (std::function<void()>)>;

    //==============================================================================
    /** Takes the sign-in's token from the AuthManager (not owned; it outlives
        the manager). The token is read on the message thread when a task is
        queued; the worker only ever sees that copy. Loads the settings, looks
        whether a killed Hub left journals (a listing of one folder), and
        starts the start's work on a thread of its own (see above); returns
        without waiting for it. When no thread can start, the work runs here
        before returning (and the log says so). */
    explicit DownloadManager (AuthManager* authManager);

    /** The same with any source of the token (tools and tests), and with the
        way worker threads start (the start's work included). */
    explicit DownloadManager (TokenSource tokenSource, WorkerLauncher launcher = {});

    /** Whether managers made from now on do the start's work (settling
        journals, removing what earlier runs left). Off in a Hub that could
        not take its single-instance lock: another Hub may be working on the
        same folders, and the next start that holds the lock does it. An
        install or uninstall still settles its own product's journal first,
        under the journal's lock. Message thread, before the manager is made. */
    static void setStartupWorkAllowed (bool allowed);

    /** Cancels every task, wakes waiting workers, waits for the start's work
        to end (a journal being settled is settled, never cut short), waits
        until every worker has ended (an install that has begun finishes
        first), then saves the settings if one is held that could not be
        saved when it changed. Message thread. */
    ~DownloadManager() override;

    //==============================================================================
    /** Queues a download and install of the product. Does nothing while a
        task for the same id is active. */
    void startDownload (const Product& product);

    void queueDownload (const juce::String& productId, const juce::String& name, const juce::String& version,
                        const juce::String& downloadUrl, juce::int64 downloadSize);

    /** Cancels the product's active task: a download stops before its next
        block and its partial archive is deleted; a task waiting for its
        install turn ends at once; a running install finishes. */
    void cancelDownload (const juce::String& productId);

    /** Every task queued in this run, oldest first, finished ones included. */
    std::vector<DownloadTaskSnapshot> getTasks() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    // Download settings and install folders (any thread).
    juce::File getSettingsFile() const { return DownloadSettings::getSettingsFile(); }
    void loadSettings() { settings.load(); }
    /** False when the settings file could not be written. */
    bool saveSettings() override { return settings.save(); }

    juce::File getDownloadsFolder() { return settings.getDownloadsFolder(); }
    juce::File getVst3Folder() override { return settings.getVst3Folder(); }
    juce::File getApplicationsFolder() override { return settings.getApplicationsFolder(); }
    juce::File getLibraryFolder() override { return settings.getLibraryFolder(); }
    bool isLibraryLocationChosen() { return settings.isLibraryLocationChosen(); }
    bool isLibraryInstalled() { return settings.isLibraryInstalled(); }

    // Each saves at once; false (and the previous value kept) when the
    // settings file could not be written.
    bool setLibraryFolder (const juce::File& folder) { return settings.setLibraryFolder (folder); }
    bool setVst3Folder (const juce::File& folder) { return settings.setVst3Folder (folder); }
    bool setApplicationsFolder (const juce::File& folder) { return settings.setApplicationsFolder (folder); }
    bool setSibeliusNoticeSuppressed (bool suppressed) { return settings.setSibeliusNoticeSuppressed (suppressed); }
    bool isSibeliusNoticeSuppressed() { return settings.isSibeliusNoticeSuppressed(); }

    /** What the start's recovery of interrupted installs has to tell the
        user (items kept under another name, journals left to try again),
        one sentence each, once the journals are settled; empty before that
        and after the first call. Message thread. */
    juce::StringArray takeStartupNotices();

    /** How each install, update or uninstall the start settled ended (its
        last report, ended), in the order they were settled, once the
        journals are settled; empty before that and after the first call.
        Message thread. */
    std::vector<RecoveryProgress> takeRecoveryResults();

    /** True from construction until the journals a killed Hub left are
        settled (false at once when there were none). Any thread. */
    bool isFinishingInterruptedWork() const noexcept { return finishingInterruptedWork; }

    /** The settling as it stands now. Message thread. */
    StartupRecoveryState getStartupRecoveryState() const;

    /** While journals are being settled, why an uninstall or a move must
        wait ("Quorvelle Hub is finishing an interrupted update. Wait for it to
        finish, then try again."; "install", "uninstall" or "library move" in
        place of "update"); empty otherwise. Any thread. */
    juce::String whyWaitForInterruptedWork() const;

    /** Blocks until the start's work has ended (journals and leftovers).
        For tests and tools that look at what it did while the manager lives;
        the Hub's message thread never waits for it. */
    void waitForStartupRecovery();

    /** Uninstalls the product (InstalledRecord::uninstallProduct) within the
        Hub's install folders as they are now; false with the reason for the
        user in whyNot (also set, with true, when something was left).
        Refused while journals of a killed Hub are being settled
        (whyWaitForInterruptedWork). Message thread. */
    bool uninstallProduct (const juce::String& productId, juce::String& whyNot);

    /** Where the product's files lie on a drive that is missing (not
        connected, a link that leads nowhere, a folder that is not there),
        named for the user; empty when none is. Message thread. */
    juce::String findMissingDrive (const juce::String& productId);

    /** The user's answer to "Remove it from the list?" after an uninstall
        refused for a missing drive: what is on other drives is removed as
        by uninstallProduct, what is on the missing one stays, and the
        product is forgotten; whyNot says where its files stay. */
    bool forgetProduct (const juce::String& productId, juce::String& whyNot);

    //==============================================================================
    // Notation-app set-up (message thread; the install pipeline calls the
    // same operations on its worker).
    juce::Array<juce::File> findSibeliusFolders();
    juce::Array<juce::File> findDoricoFolders();
    bool hasSibeliusPlugins();
    bool hasDoricoFiles();
    int reinstallSibeliusFiles();
    int copySibeliusFilesTo (const juce::File& folder);

    /** The install planner's answers to "Set up Sibelius?" / "Set up
        Dorico?"; not saved. */
    std::atomic<bool> installSibeliusFilesEnabled { true };
    std::atomic<bool> installDoricoFilesEnabled { true };

    //==============================================================================
    // Sound-library move (message thread). Moves "SamplerInstruments" and
    // "Sibelius" of the library folder into another folder: renamed when both
    // lie on one file system (one rename per folder, whatever the size) and
    // nothing is mounted inside, otherwise copied (each file hashed as it
    // passes, its times kept, with progress; mounts inside are neither copied
    // nor emptied). The old copy goes only after the new one is flushed and
    // the settings, the manifests, the installed record and the sample
    // player point at it, and only where the new copy holds the same bytes;
    // what stays is said. A failure or cancel leaves the library whole in one
    // place. A Hub killed mid-move is put right by the next start's work
    // (undone, or settled on the place that holds the library).
    //
    // How a page moves the library:
    //   1. isCurrentLibraryFolder (folder) true: no move (no progress row);
    //      tell the user sameLibraryFolderNotice (folder), which also logs it.
    //   2. text = startLibraryMove (folder, onProgress, onComplete): an empty
    //      text means the move started; otherwise show the text (the move was
    //      refused and no callback will be called).
    //   3. onProgress (fraction 0..1): only while copying across file systems,
    //      in steps of at least 1 %. onComplete (text): once, at the end:
    //      empty on success (getLibraryFolder() is then the new folder; an old
    //      copy left on another file system is deleted afterwards, in the
    //      background, where the new copy holds the same bytes: what stays
    //      is told to every listener's libraryMoveNotices), else why it
    //      failed and where the library is. Both on
    //      the message thread, never from inside startLibraryMove; dropped if
    //      the manager is gone. A page that may go first guards them itself
    //      (a component SafePointer).
    //   cancelLibraryMove() may back a Cancel button; the manager's
    //      destructor stops a running move the same way.
    // libraryMoveInProgress is true from a started move until just before its
    // onComplete; the install planner queues nothing while it is set, and
    // hasActiveDownloads() tells the pages why a move would be refused.

    using LibraryMoveProgress = std::function<void (double)>;
    using LibraryMoveCompletion = std::function<void (const juce::String&)>;

    /** True when the folder is the current library folder, links resolved
        (so a link to the library is the library). */
    bool isCurrentLibraryFolder (const juce::File& folder);

    /** For a folder choice that changes nothing (chosen: the folder the
        user picked, the library's own or a link to it): writes it to the hub
        log and returns what the user is told ("The sound library is already
        in" and the library folder's full path). Message thread. */
    juce::String sameLibraryFolderNotice (const juce::File& chosen);

    /** Starts moving the library into newFolder (created when missing).
        Returns "" when started, or when newFolder is the library folder (then
        nothing happens at all), else the reason it refused:
        "The library is already being moved.",
        "Wait for downloads to finish before moving the library.",
        whyWaitForInterruptedWork() while journals of a killed Hub are
        being settled,
        "The new location can't be inside the library itself." (links
        resolved), "<folder>/SamplerInstruments already exists. Choose an
        empty folder." (or ".../Sibelius"), "<library>/SamplerInstruments is
        where another file system is mounted. It can't be moved.",
        "Couldn't create <folder>:
        <reason>" (a file in the way, no permission), "Couldn't write to
        <folder>: Permission denied", "Choose a folder for the library."
        (an empty path), "Couldn't start moving the library: <reason>" (the
        journal could not be written, no thread could start). Failures after
        the start come through onComplete:
        "Not enough free space: the library needs <size>, but <folder> has
        <size> free.", "Couldn't copy <file name> to <folder>. The library is
        still in <old folder>.", "The move was interrupted. The library is
        still in <old folder>.", "Couldn't move <subfolder> to <folder>:
        <reason>. The library is still in <old folder>." (a rename failing
        other than across file systems), "Couldn't save the new library
        location in <settings file>. The library is still in <old folder>.",
        and, when undoing a failed move failed too, the reason followed by
        "The move could not be undone completely: <part> is in <path>; ...". */
    juce::String startLibraryMove (const juce::File& newFolder, LibraryMoveProgress onProgress,
                                   LibraryMoveCompletion onComplete);

    /** Stops a running copy and undoes the move (onComplete then reports the
        interruption). Too late once the copy is complete: the move finishes. */
    void cancelLibraryMove() { libraryMoveCancelled = true; }

    /** True while any download task is active (queued to installing). */
    bool hasActiveDownloads() const;

    /** True while a sound-library move runs; installs are refused then. */
    std::atomic<bool> libraryMoveInProgress { false };

    //==============================================================================
    /** The query value of "arch": "x64", "arm64" or empty. */
    static juce::String getArchitecture();

    /** Appends "?key=value" (or "&key=value" when the address has a query)
        unless the value is empty. Neither is escaped: both are the Hub's own. */
    static void appendQueryParameter (juce::String& url, const juce::String& key, const juce::String& value);

    /** The address a task downloads from, with "platform" and "arch". */
    static juce::String buildDownloadUrl (const juce::String& productId, const juce::String& productDownloadUrl);

    /** True when the id may name a file: [A-Za-z0-9._-]+, not "." or "..". */
    static bool isSafeProductId (const juce::String& productId);

    /** The install group of a product: the sound library "006" installs in
        the turns of "001", its instrument; every other product is its own. */
    static juce::String installGroupFor (const juce::String& productId);

    //==============================================================================
    /** Replaces the install pipeline (tests; set before the first download). */
    void setInstaller (Installer newInstaller);
    /** Replaces how worker threads start (tests; set before the first download). */
    void setWorkerLauncher (WorkerLauncher newLauncher);

    /** The install turns of every group (tests and diagnostics). */
    InstallTurns& getInstallTurns() noexcept { return installTurns; }

    //==============================================================================
    // InstallContext
    std::recursive_mutex& getSettingsLock() override { return settings.getLock(); }
    juce::File getLibraryFolderSetting() override { return settings.getStoredLibraryFolder(); }
    ChosenFolder getChosenFolder (InstallFolders::Kind kind) override;
    juce::File getSibeliusFolderSetting() override { return settings.getSibeliusFolder(); }
    void setSibeliusFolderSetting (const juce::File& folder) override { settings.setSibeliusFolder (folder); }
    juce::File getLastSyncedPluginLibrary() override { return settings.getLastSyncedPluginLibrary(); }
    void setLastSyncedPluginLibrary (const juce::File& folder) override { settings.setLastSyncedPluginLibrary (folder); }
    bool isInstallSibeliusFilesEnabled() override { return installSibeliusFilesEnabled; }
    bool isInstallDoricoFilesEnabled() override { return installDoricoFilesEnabled; }

private:
    friend class LibraryMoveJob;

    //==============================================================================
    // Library move (LibraryMoveJob posts these to the message thread).
    void finishLibraryMove (LibraryMoveJob& job);
    void endLibraryMove (const juce::String& text, const LibraryMoveCompletion& onComplete);
    void tellLibraryMoveNotices (const juce::StringArray& notices);
    /** Settings, manifests, record and sample player to the new place; false
        (nothing changed) when the settings could not be saved; recordsRewritten
        false when a manifest or the record could not be. Any thread. */
    bool commitLibraryMove (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests, bool& recordsRewritten);
    void completeLibraryMoveAtExit (LibraryMoveJob& job);
    /** Finishes or undoes a move a killed Hub left, when its journal belongs
        to this library (whyNotThisLibrarysMove); otherwise leaves everything
        and keeps the journal as ".bad". Returns what to tell the user (what
        was left where), one sentence each. Any thread (no component). */
    juce::StringArray recoverLibraryMove (const RecoveryProgressCallback& progress = {});
    /** After a commit: settles on the place that holds the library
        (LibraryMoveCleanup::findLibrary) and says what was left where. */
    juce::StringArray settleCommittedLibraryMove (const LibraryMoveJournal& journal, LibraryMoveManifests& manifests,
                                                  const RecoveryProgressCallback& progress);
    /** Empty when the journal belongs to this library: before the commit its
        old place is the library folder of the settings; after it, its old
        place is one the Hub's records know the library in and one of its
        places is the library folder of the settings. */
    juce::String whyNotThisLibrarysMove (const LibraryMoveJournal& journal, const LibraryMoveManifests& manifests);
    //==============================================================================
    // The start's work (DownloadManagerStartup.cpp).
    /** True when a killed Hub left an install journal or a library move's. */
    static bool hasJournalsLeft();
    void startStartupWork();
    /** The body of the start's thread: each phase opens its gate, whatever
        happens in it. */
    void runStartupWork (bool journalsLeft);
    void reportRecovery (const RecoveryProgress& progress);
    void endFinishing (const juce::StringArray& notices);
    void postStartupRecoveryChanged();
    /** Download workers wait here until the partial downloads of earlier
        runs are gone, so none of this run's is taken for one. */
    void waitUntilDownloadsSwept();
    /** Start-up clean-up of extraction folders, abandoned save files and
        hidden notation copies (StartupCleanup); the downloads folder's
        partial archives go first, on their own. */
    void removeLeftoversOfEarlierRuns();

    //==============================================================================
    enum class Notification { started, progress, finished, failed };

    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // DownloadWorker::Host (worker threads)
    void setTaskState (DownloadTask& task, juce::int32 state) override;
    void setTaskTotalBytes (DownloadTask& task, juce::int64 totalBytes) override;
    void setTaskTotalBytesIfUnknown (DownloadTask& task, juce::int64 totalBytes) override;
    void publishProgress (DownloadTask& task, juce::int64 bytes, double bytesPerSecond) override;
    void markDownloaded (DownloadTask& task) override;
    bool waitForInstallTurn (DownloadTask& task) override;
    void releaseInstallTurn (DownloadTask& task) override;
    bool installArchive (DownloadTask& task) override;
    juce::String getTaskError (DownloadTask& task) override;
    void finishTask (DownloadTask& task, bool installed, const juce::String& result) override;

    void failToStart (const std::shared_ptr<DownloadTask>& task);
    void postLibraryMoveChanged (bool moving, double progress);
    void post (Notification type, const DownloadTaskSnapshot& snapshot);
    void deliver (Notification type, const DownloadTaskSnapshot& snapshot);

    void launchWorker (const std::shared_ptr<DownloadTask>& task, const juce::String& token);
    void reapFinishedWorkers();
    void joinAllWorkers();

    //==============================================================================
    TokenSource tokenSource;
    juce::ListenerList<Listener> listeners;

    mutable std::mutex taskLock;
    std::vector<DownloadTaskSnapshot> snapshots;
    std::map<juce::String, std::shared_ptr<DownloadTask>> activeTasks;

    InstallTurns installTurns;
    std::atomic<bool> shuttingDown { false };

    DownloadSettings settings;

    // The start's work: its thread, and the state it reports (startupLock).
    std::thread startupThread;
    mutable std::mutex startupLock;
    std::condition_variable startupChanged;
    bool downloadsSwept = false;
    bool startupWorkDone = false;
    bool recoveryPostPending = false;
    StartupRecoveryState recoveryState;
    juce::StringArray startupNotices;
    std::vector<RecoveryProgress> recoveryResults;    // kept until the journals are settled
    std::vector<RecoveryProgress> resultsToTake;
    std::atomic<bool> finishingInterruptedWork { false };

    std::atomic<bool> libraryMoveCancelled { false };
    std::thread libraryMoveThread;
    std::shared_ptr<LibraryMoveJob> libraryMoveJob;   // the latest move, kept until the next

    Installer installer;
    WorkerLauncher workerLauncher;
    std::mutex workersLock;
    std::vector<Worker> workers;

    /** Shared with every posted notification: false once the manager is
        being destroyed, so late notifications are dropped. Message thread. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};
