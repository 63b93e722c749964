#pragma once

#include "downloads/DownloadTask.h"
#include "downloads/InstallContext.h"

#include <juce_core/juce_core.h>

#include <memory>

/** The run of one download task on its worker thread: download the archive
    (a failed one is logged with its reason), wait for the install turn of its
    group, install, log, and report the ending. Everything shared (the task list, the listeners, the turns, the
    installer) stays with the manager, reached through its Host.

    Threads: constructed and run on the task's worker thread only. */
class DownloadWorker
{
public:
    /** What the worker needs from the manager that queued the task. Every
        operation is called on the worker thread and takes the manager's own
        locks as it needs them. */
    class Host
    {
    public:
        virtual ~Host() = default;

        /** Moves the task (and its entry in the task list) to the state. */
        virtual void setTaskState (DownloadTask& task, juce::int32 state) = 0;
        /** Stores the length the server announced as the task's total. */
        virtual void setTaskTotalBytes (DownloadTask& task, juce::int64 totalBytes) = 0;
        /** Stores the bytes received as the total when none was known. */
        virtual void setTaskTotalBytesIfUnknown (DownloadTask& task, juce::int64 totalBytes) = 0;
        /** Stores bytes and speed and tells the listeners. */
        virtual void publishProgress (DownloadTask& task, juce::int64 bytes, double bytesPerSecond) = 0;
        /** The transfer is complete: state 2, every byte counted, listeners told. */
        virtual void markDownloaded (DownloadTask& task) = 0;
        /** Blocks until the task's install turn comes; false when the task was
            cancelled or the manager shuts down first. */
        virtual bool waitForInstallTurn (DownloadTask& task) = 0;
        virtual void releaseInstallTurn (DownloadTask& task) = 0;
        /** Runs the install inside the turn and stores its outcome on the task. */
        virtual bool installArchive (DownloadTask& task) = 0;
        /** The failure text the install left on the task. */
        virtual juce::String getTaskError (DownloadTask& task) = 0;
        /** Ends the task (state 4, 5 or 6) and tells the listeners. */
        virtual void finishTask (DownloadTask& task, bool installed, const juce::String& result) = 0;
    };

    /** The token is the copy read when the task was queued. */
    DownloadWorker (Host& host, std::shared_ptr<DownloadTask> task, juce::String token);

    /** Runs the whole task; the install turn is given back on every way out. */
    void run();

private:
    /** Empty when the archive is complete on disk, else the failure's text;
        an unfinished archive is deleted. */
    juce::String downloadArchive();

    Host& host;
    std::shared_ptr<DownloadTask> task;
    juce::String token;

    JUCE_DECLARE_NON_COPYABLE (DownloadWorker)
};
