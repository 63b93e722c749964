#pragma once

#include "downloads/DownloadTaskSnapshot.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** One queued download and install, shared by the download manager and the
    task's worker. The snapshot's fields are guarded by the manager's task
    lock; the rest is fixed when the task is queued, except the flag. */
struct DownloadTask
{
    DownloadTaskSnapshot snapshot;
    std::atomic<bool> cancelled { false };
    juce::String installGroupKey;
    juce::int64 installTicket = 0;
    size_t entryIndex = 0;     // this task's entry in the manager's snapshot list
};
