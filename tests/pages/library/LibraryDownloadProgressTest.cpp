// A download through a slow server, as its row shows it: "Downloading" from
// the start, the share that has arrived (the first bytes at once, though the
// server then holds the rest back), rising as the rest trickles in, then
// installing and installed. The row's words are recorded as each of the
// manager's notifications reaches the page, and the record is judged.

#include "pages/library/LibraryTestSupport.h"

#include "support/RenderProbe.h"
#include "support/ScreenCapture.h"

using namespace librarytest;

namespace
{
/** Each notification of the product as it reached the page, and what the
    row then showed. The framework tells the last listener added first: the
    page's own handling of the notification is done here before the row is
    read. */
class RowRecorder : public DownloadManager::Listener
{
public:
    struct Seen
    {
        DownloadTaskSnapshot told;   // as the notification carried it
        juce::int32 rowState;        // of the task the row shows; -1 for none
        juce::String words;
        double share;                // of that task
    };

    RowRecorder (LibraryPage& pageToWatch, juce::String idToWatch) : page (pageToWatch), id (std::move (idToWatch)) {}

    void downloadStarted (const DownloadTaskSnapshot& s) override  { note (s); }
    void downloadProgress (const DownloadTaskSnapshot& s) override { note (s); }
    void downloadFinished (const DownloadTaskSnapshot& s) override { note (s); }
    void downloadFailed (const DownloadTaskSnapshot& s) override   { note (s); }

    std::vector<Seen> seen;

private:
    void note (const DownloadTaskSnapshot& s)
    {
        if (s.productId != id)
            return;
        page.syncTaskStates();
        if (auto* row = page.getList().findRow (id))
            seen.push_back ({ s, row->task.has_value() ? row->task->state : -1, row->statusText(),
                              row->task.has_value() ? row->task->getDownloadProgress() : -1.0 });
    }

    LibraryPage& page;
    juce::String id;
};

juce::String dot()
{
    return juce::String::fromUTF8 ("  \xc2\xb7  ");
}
} // namespace

TEST_F (LibraryPageTest, aDownloadThroughASlowServerShowsDownloadingAndARisingShareBeforeItCompletes)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (demoEmail, demoPassword, 4);

    // Brasswick's archive in pieces of 8 KB a tenth of a second apart, held
    // back after the first 16 KB until released.
    auto slow = heldArchive ("brasswick");
    slow.holdAfter = 16384;
    slow.trickleChunkBytes = 8192;
    slow.trickleDelay = std::chrono::milliseconds (100);
    server.script ("GET", "/files/brasswick-1.2.0.zip", slow);

    RowRecorder recorder (page(), "002");
    downloads().addListener (&recorder);
    const juce::File archive (webservice::fixtureArchive ("brasswick"));
    ASSERT_GT (archive.getSize(), 32768);
    const auto firstPart = 16384.0 / (double) archive.getSize();
    const auto seenShare = [&recorder] (double share)
    {
        for (const auto& s : recorder.seen)
            if (s.rowState == DownloadTaskState::downloading && s.share == share)
                return &s;
        return static_cast<const RowRecorder::Seen*> (nullptr);
    };

    auto& brasswick = row ("002");
    ASSERT_EQ (brasswick.getMainButton().getButtonText(), "Install");
    ASSERT_TRUE (click (brasswick.getMainButton()));

    // While the server holds the rest: "Downloading", with all that came
    // (the last piece before the pause is told without another to follow).
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return seenShare (firstPart) != nullptr; }));
    EXPECT_FALSE (brasswick.getProduct().installed);
    EXPECT_EQ (downloads().getTasks().back().state, DownloadTaskState::downloading);
    const auto firstShare = *seenShare (firstPart);
    // The share in words, the bytes, then the speed.
    const auto said = "Effects" + dot() + "Downloading " + juce::String ((int) (firstPart * 100.0)) + "%" + dot() + "0.0 / 0.0 MB";
    EXPECT_TRUE (firstShare.words.startsWith (said + dot()) && firstShare.words.endsWith ("B/s")) << firstShare.words;
    hubtest::saveScreenshotIfAsked (hubtest::captureWhenShownAsDrawn (*window), "library-downloading");

    server.release ("/files/brasswick-1.2.0.zip");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return recorder.seen.back().told.state == DownloadTaskState::completed; }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("002").getProduct().installed; }));
    downloads().removeListener (&recorder);

    // What reached the page: every state in its order, and while downloading
    // the bytes from none (said before the first byte) rising, the first
    // ones at once, the ones before the pause, those after it.
    std::vector<juce::int32> states;
    std::vector<juce::int64> bytes;
    for (const auto& s : recorder.seen)
    {
        if (states.empty() || states.back() != s.told.state)
            states.push_back (s.told.state);
        if (s.told.state == DownloadTaskState::downloading)
            bytes.push_back (s.told.bytesDownloaded);

        // The row said what the task did when it was told.
        if (s.rowState == DownloadTaskState::downloading)
            EXPECT_TRUE (s.words.startsWith ("Effects" + dot() + "Downloading")) << s.words;
        if (s.rowState == DownloadTaskState::installing)
            EXPECT_EQ (s.words, "Effects" + dot() + "Installing");
    }
    EXPECT_EQ (states, (std::vector<juce::int32> { DownloadTaskState::queued, DownloadTaskState::downloading,
                                                  DownloadTaskState::downloaded, DownloadTaskState::installing,
                                                  DownloadTaskState::completed }));
    ASSERT_GE (bytes.size(), 3u);
    EXPECT_EQ (bytes.front(), 0);
    EXPECT_TRUE (std::is_sorted (bytes.begin(), bytes.end()));
    EXPECT_NE (std::find (bytes.begin(), bytes.end(), (juce::int64) 16384), bytes.end()) << "all that came before the pause";
    EXPECT_GT (bytes.back(), 16384) << "more after the pause, before the download ended";
}
