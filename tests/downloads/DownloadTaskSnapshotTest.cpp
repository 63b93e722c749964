/*
 * Tests the display values DownloadTaskSnapshot derives from a task's state and byte counts, and
 * the timing rules ProgressThrottle uses to decide when progress is reported. The snapshot tests
 * build values with snapshotOf and check the progress fraction, the "done / total MB" text and the
 * speed text, whose unit switches at 1024 bytes and 1024 KiB. The throttle test feeds it a timed
 * series of byte counts and compares the ones it lets through.
 */
#include "downloads/DownloadTaskSnapshot.h"
#include "downloads/ProgressThrottle.h"

#include <gtest/gtest.h>

namespace
{
// Sets only the fields the derived texts and fraction read, leaving every other field at its
// default.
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
    // 25 of 100 gives 0.25, while an unknown or negative total gives 0. The downloaded, installing
    // and completed states give 1.0 whatever the counts, and failed and cancelled show the
    // fraction reached.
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
    // 13,107,200 / 1,048,576 = 12.5 and 251,658,240 / 1,048,576 = 240, each shown with one decimal
    // against a single "MB" unit.
    EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 13107200, 251658240).getDownloadSizeText(), "12.5 / 240.0 MB");
    // A total of zero counts as an unknown size, so no text is shown.
    EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 1000, 0).getDownloadSizeText(), "");
    for (auto state : { DownloadTaskState::queued, DownloadTaskState::downloaded, DownloadTaskState::installing,
                        DownloadTaskState::completed, DownloadTaskState::failed, DownloadTaskState::cancelled })
        EXPECT_EQ (snapshotOf (state, 10, 100).getDownloadSizeText(), "") << "state " << state;
}

TEST (DownloadTaskSnapshotTest, speedTextPicksItsUnitAtEachBoundary)
{
    // Bytes are whole numbers below 1024. 1,048,575 / 1024 = 1023.999 rounds to "1024.0 KB/s",
    // because the switch to MB happens only at 1,048,576. 3,355,443.2 / 1,048,576 = 3.2.
    const std::vector<std::pair<double, juce::String>> cases {
        { 0.0, "0 B/s" },        { 512.4, "512 B/s" },      { 1023.0, "1023 B/s" },
        { 1024.0, "1.0 KB/s" },  { 1536.0, "1.5 KB/s" },    { 1048575.0, "1024.0 KB/s" },
        { 1048576.0, "1.0 MB/s" }, { 3355443.2, "3.2 MB/s" },
    };
    for (const auto& [speed, text] : cases)
        EXPECT_EQ (snapshotOf (DownloadTaskState::downloading, 0, 0, speed).getDownloadSpeedText(), text) << speed;
}

TEST (DownloadTaskSnapshotTest, progressIsToldAtTheFirstBytesThenAtMostEvery100MillisecondsAndAtOnceAfterAPause)
{
    // (time, bytes so far): a burst of three pieces, the transfer asking
    // again while it waits, a pause of eight seconds, then a trickle.
    const std::vector<std::pair<juce::int64, juce::int64>> calls {
        { 1000, 16384 }, { 1001, 32768 }, { 1002, 65536 },   // the first bytes at once; the rest held back
        { 1050, 65536 }, { 1100, 65536 },                    // told once the interval passed, nothing new arriving
        { 1150, 65536 }, { 5000, 65536 },                    // nothing new: nothing to tell
        { 9100, 81920 },                                     // the end of the pause, at once
        { 9150, 98304 }, { 9199, 98304 }, { 9200, 98304 },   // held back, then told
        { 9210, 114688 }, { 9260, 131072 }, { 9300, 147456 },
    };
    ProgressThrottle throttle;
    std::vector<std::pair<juce::int64, juce::int64>> told;
    for (const auto& [time, bytes] : calls)
        if (throttle.shouldReport (time, bytes))
            told.emplace_back (time, bytes);

    // The first call is reported. At 1100 the 100 ms have passed and 65536 is new; 1150 and 5000
    // bring no new bytes. The 9100 call is new after the pause. At 9200, exactly 100 ms after the
    // last report, the gap counts as passed; 9199 does not. At 9300, 147456 is reported.
    const std::vector<std::pair<juce::int64, juce::int64>> expected {
        { 1000, 16384 }, { 1100, 65536 }, { 9100, 81920 }, { 9200, 98304 }, { 9300, 147456 },
    };
    EXPECT_EQ (told, expected);
}
