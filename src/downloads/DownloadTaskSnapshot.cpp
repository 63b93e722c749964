/*
 * Turns a snapshot's state and byte counts into a progress fraction and display texts for size and
 * speed.
 */
#include "downloads/DownloadTaskSnapshot.h"

double DownloadTaskSnapshot::getDownloadProgress() const
{
    if (state == DownloadTaskState::downloaded
        || state == DownloadTaskState::installing
        || state == DownloadTaskState::completed)
        return 1.0;

    // A zero or unknown total gives 0 instead of dividing by zero. jlimit caps overshoot, so 300
    // bytes of an announced 200 gives 1.0.
    if (totalBytes <= 0)
        return 0.0;

    return juce::jlimit (0.0, 1.0, (double) bytesDownloaded / (double) totalBytes);
}

juce::String DownloadTaskSnapshot::getDownloadSizeText() const
{
    if (state != DownloadTaskState::downloading || totalBytes <= 0)
        return {};

    // For example, 13,107,200 bytes divided by 1,048,576 shows as "12.5".
    constexpr double mebibyte = 1048576.0;
    return juce::String::formatted ("%.1f / %.1f MB", (double) bytesDownloaded / mebibyte,
                                    (double) totalBytes / mebibyte);
}

juce::String DownloadTaskSnapshot::getDownloadSpeedText() const
{
    // The thresholds are 1024 and 1,048,576, so 1536 B/s shows as "1.5 KB/s".
    if (bytesPerSecond < 1024.0)
        return juce::String::formatted ("%.0f B/s", bytesPerSecond);

    if (bytesPerSecond < 1048576.0)
        return juce::String::formatted ("%.1f KB/s", bytesPerSecond / 1024.0);

    return juce::String::formatted ("%.1f MB/s", bytesPerSecond / 1048576.0);
}
