#include "downloads/DownloadTaskSnapshot.h"
#include "downloads/ProgressThrottle.h"

#include <gtest/gtest.h>

namespace
{
DownloadTaskSnapshot snapshotOf (juce::int32 state, juce::int64 done, juce::int64 total, double speed = 0.0)
{
    DownloadTaskSnapshot s;
    s.state = state;
    s.bytesDownloaded = done;
    s.totalBytes = total;
    s.bytesPerSecond = speed;
    return s;
}
} // namespace

TEST (DownloadTaskSnapshotTest, aNewSnapshotIsQueuedAndEmpty)
{
    const DownloadTaskSnapshot s;
    EXPECT_EQ (s.state, DownloadTaskState::queued);
    EXPECT_TRUE (s.productId.isEmpty() && s.error.isEmpty());
    EXPECT_EQ (s.totalBytes, 0);
    EXPECT_FALSE (s.sibeliusFolderMissing);
    EXPECT_EQ (s.getDownloadProgress(), 0.0);
    EXPECT_EQ (s.getDownloadSizeText(), "");
    EXPECT_EQ (s.getDownloadSpeedText(), "0 B/s");
}

TEST (DownloadTaskSnapshotTest, progressIsCompleteOnceTheTransferIs)
{
    struct Case { juce::int32 state; juce::int64 done, total; double expected; };
    const std::vector<Case> cases {
        { DownloadTaskState::downloading, 25, 100, 0.25 },
        { DownloadTaskState::downloading, 25, 0, 0.0 },
        { DownloadTaskState::downloading, 25, -1, 0.0 },
        { DownloadTaskState::queued, 0, 100, 0.0 },
        { DownloadTaskState::downloaded, 0, 0, 1.0 },
        { DownloadTaskState::installing, 3, 100, 1.0 },
        { DownloadTaskState::completed, 0, 100, 1.0 },
        { DownloadTaskState::failed, 50, 100, 0.5 },
        { DownloadTaskState::cancelled, 10, 100, 0.1 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (snapshotOf (c.state, c.done, c.total).getDownloadProgress(), c.expected) << "state " << c.state;
}

TEST (DownloadTaskSnapshotTest, sizeTextShowsOnlyWhileDownloadingWithAKnownSize)
{
    EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 13107200, 251658240).getDownloadSizeText(), "12.5 / 240.0 MB");
    EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 1000, 0).getDownloadSizeText(), "");
    for (auto state : { DownloadTaskState::queued, DownloadTaskState::downloaded, DownloadTaskState::installing,
                        DownloadTaskState::completed, DownloadTaskState::failed, DownloadTaskState::cancelled })
        EXPECT_EQ (snapshotOf (state, 10, 100).getDownloadSizeText(), "") << "state " << state;
}

TEST (DownloadTaskSnapshotTest, speedTextPicksItsUnitAtEachBoundary)
{
    const std::vector<std::pair<double, juce::String>> cases {
        { 0.0, "0 B/s" },        { 512.4, "512 B/s" },      { 1023.0, "1023 B/s" },
        { 1024.0, "1.0 KB/s" },  { 1536.0, "1.5 KB/s" },    { 1048575.0, "1024.0 KB/s" },
        { 1048576.0, "1.0 MB/s" }, { 3355443.2, "3.2 MB/s" },
    };
    for (const auto& [speed, text] : cases)
        EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 0, 0, speed).getDownloadSpeedText(), text) << speed;
}

TEST (DownloadTaskSnapshotTest, progressIsReportedOnlyAfterMoreThan100Milliseconds)
{
    ProgressThrottle throttle (1000);
    std::vector<juce::int64> reported;
    for (juce::int64 t : { 1000, 1050, 1100, 1101, 1150, 1201, 1202, 1500, 1600, 1601 })
        if (throttle.shouldReport (t))
            reported.push_back (t);

    EXPECT_EQ (reported, (std::vector<juce::int64> { 1101, 1202, 1500, 1601 }));
}
