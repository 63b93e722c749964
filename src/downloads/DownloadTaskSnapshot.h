#pragma once

#include <juce_core/juce_core.h>

/** The state of a download task. 0 to 3 are the running states; 4, 5 and 6
    are final. Stored as a plain 32-bit integer in snapshots. */
namespace DownloadTaskState
{
enum : juce::int32
{
    queued = 0,         // the task exists, its worker has not begun
    downloading = 1,
    downloaded = 2,     // transfer complete, waiting for the install turn
    installing = 3,
    completed = 4,
    failed = 5,
    cancelled = 6
};

inline bool isRunning (juce::int32 state) noexcept { return state >= queued && state <= installing; }
}

/** The copyable status of one download task, handed to listeners and to
    callers of DownloadManager::getTasks by value. */
struct DownloadTaskSnapshot
{
    juce::String productId;
    juce::String name;
    juce::String version;
    juce::String downloadUrl;
    juce::File archiveFile;
    juce::int64 totalBytes = 0;
    juce::int64 bytesDownloaded = 0;
    juce::int32 state = DownloadTaskState::queued;
    juce::String error;
    bool sibeliusFolderMissing = false;
    juce::int32 sibeliusFilesAdded = 0;
    juce::int32 doricoFilesAdded = 0;
    /** What the install left and where (kept files, the user's files,
        mounts), one sentence each, to be shown once it completed. */
    juce::StringArray notices;
    juce::int64 startTimeMs = 0;
    double bytesPerSecond = 0.0;

    /** 0..1; 1 once the transfer is complete (states 2, 3 and 4). */
    double getDownloadProgress() const;
    /** "12.5 / 240.0 MB" while downloading with a known size, else empty. */
    juce::String getDownloadSizeText() const;
    /** "512 B/s", "1.5 KB/s" or "3.2 MB/s". */
    juce::String getDownloadSpeedText() const;
};
