/*
 * Drives the download manager end to end through DownloadHarness, which joins it to a scripted
 * local web service, a listener that records every event, and an installer whose installs can be
 * held, failed or released. Each test scripts replies for product ids, queues them, then waits for
 * each task's end event. It then checks the requests the service saw, the files left in the
 * downloads folder, the installer's jobs and order, and the ordered event snapshots. Timing cases
 * hold a reply or an install and pump the message loop until a condition holds before releasing
 * it. Tests that build the harness with false run the real install pipeline behind the worker.
 */
#include "DownloadHarness.h"

#include "downloads/DownloadSettings.h"
#include "downloads/StartupCleanup.h"
#include "platform/FaultInjection.h"
#include "platform/SystemInfo.h"
#include "services/HubLog.h"
#include "support/LogSince.h"

#include <system_error>

using namespace downloadtest;
using webservice::ScriptedReply;

namespace
{
// Builds n deterministic bytes that cycle through the lowercase letters with a stride of 7, so a
// shifted or repeated chunk shows up in a byte-for-byte compare. For example, i = 0, 1, 2, 3, 4
// give 'a', 'h', 'o', 'v', 'c', since 4 * 7 = 28 and 28 % 26 = 2.
std::string bodyOfSize (size_t n)
{
    // Every byte is overwritten by the loop below; n = 0 gives an empty string.
    std::string body (n, '\0');
    for (size_t i = 0; i < n; ++i)
        body[i] = (char) ('a' + (i * 7) % 26);
    return body;
}

// Reads the singleton hub log's recent text; tests that count lines use LogSince instead, so only
// contains() checks go through here.
juce::String logText()
{
    return HubLog::getInstance().getRecentText();
}

/** The lines of the log text that hold the text. */
juce::StringArray linesWith (const juce::String& log, const juce::String& text)
{
    juce::StringArray found;
    // Matching is by substring and keeps the log's order; an empty log gives an empty array.
    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.contains (text))
            found.add (line);
    return found;
}
} // namespace

//==============================================================================
TEST (DownloadManagerTest, successfulTaskDownloadsWithTokenInstallsAndNotifiesInOrder)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    // 300000 bytes take several reads, so at least one downloading event with bytes above zero
    // falls between the first progress event and the downloaded one.
    const auto body = bodyOfSize (300000);
    h.scriptDownload ("042", DownloadHarness::archiveReply (body));

    // An empty URL makes the task use the API download path. 123 is the catalogue size, which the
    // announced length of 300000 replaces by the time the download completes.
    h.queue ("042", {}, 123);
    ASSERT_TRUE (h.waitForEnd ("042"));

    // The request: API address, platform and arch, the bearer token.
    const auto requests = h.service.requestsTo ("/api/downloads/042");
    // One request only: the manager neither retries nor probes first.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].header ("authorization"), "Bearer secret-token");
    const auto platformParam = requests[0].params.find ("platform");
    ASSERT_NE (platformParam, requests[0].params.end());
    EXPECT_EQ (platformParam->second, "win");
    const auto arch = platform::SystemInfo::getProcessorArchitecture().toStdString();
    // The arch parameter is expected only when SystemInfo reports a non-empty architecture, so
    // this holds on any host.
    EXPECT_EQ (requests[0].params.count ("arch"), arch.empty() ? 0u : 1u);

    // The archive: where the downloads folder says, byte for byte.
    const auto archive = h.manager->getDownloadsFolder().getChildFile ("042.zip");
    juce::MemoryBlock written;
    ASSERT_TRUE (archive.loadFileAsData (written));
    // Comparing the whole body catches a missing, doubled or reordered chunk, because bodyOfSize
    // never repeats a single byte.
    EXPECT_EQ (written.toString().toStdString(), body);

    // The install got the task's archive and version.
    ASSERT_EQ (h.installer.installJobs().size(), 1u);
    // The installer gets the final archive name, not the hidden partial file written during the
    // transfer.
    EXPECT_EQ (h.installer.installJobs()[0].archiveFile, archive);
    EXPECT_EQ (h.installer.installJobs()[0].version, "1.2.3");

    // started; downloading, told before any byte, then with its bytes;
    // downloaded once; installing once; finished.
    const auto events = h.recorder.eventsFor ("042");
    // Six is the least possible: started, downloading at zero, at least one downloading with
    // bytes, downloaded, installing, finished.
    ASSERT_GE (events.size(), 6u);
    EXPECT_EQ (events.front().type, Event::started);
    // The started event still reports queued, but the archive path is already fixed on it.
    EXPECT_EQ (events.front().snapshot.state, DownloadTaskState::queued);
    EXPECT_EQ (events.front().snapshot.archiveFile, archive);
    EXPECT_EQ (events[1].type, Event::progress);
    EXPECT_EQ (events[1].snapshot.state, DownloadTaskState::downloading);
    EXPECT_EQ (events[1].snapshot.bytesDownloaded, 0);
    EXPECT_EQ (events.back().type, Event::finished);
    EXPECT_EQ (events.back().snapshot.state, DownloadTaskState::completed);
    EXPECT_TRUE (events.back().snapshot.error.isEmpty());
    // The last three events are fixed: downloaded, then installing, then finished. They are
    // addressed from the end because the number of byte reports varies.
    const auto& installing = events[events.size() - 2];
    EXPECT_EQ (installing.type, Event::progress);
    EXPECT_EQ (installing.snapshot.state, DownloadTaskState::installing);
    const auto& ready = events[events.size() - 3];
    EXPECT_EQ (ready.type, Event::progress);
    EXPECT_EQ (ready.snapshot.state, DownloadTaskState::downloaded);
    EXPECT_EQ (ready.snapshot.totalBytes, (juce::int64) body.size());   // the announced length wins
    EXPECT_EQ (ready.snapshot.bytesDownloaded, (juce::int64) body.size());
    // Covers the indices between the first downloading report and downloaded; with exactly six
    // events only index 2 is checked. Writing i + 3 < size avoids unsigned underflow.
    for (size_t i = 2; i + 3 < events.size(); ++i)
    {
        EXPECT_EQ (events[i].type, Event::progress);
        EXPECT_EQ (events[i].snapshot.state, DownloadTaskState::downloading);
        EXPECT_GT (events[i].snapshot.bytesDownloaded, 0);
    }

    const auto tasks = h.manager->getTasks();
    ASSERT_EQ (tasks.size(), 1u);
    EXPECT_EQ (tasks[0].state, DownloadTaskState::completed);
    // A successful install writes its own line to the hub log with the product id.
    EXPECT_TRUE (logText().contains ("Product 042 (042) installed"));
}

TEST (DownloadManagerTest, downloadsThatAreNotCompleteFailAndLeaveNoArchive)
{
    // One failing transfer: the scripted reply and the prefix the task's error must start with.
    struct Case
    {
        const char* name;
        ScriptedReply reply;
        juce::String expectedError;
    };

    // The server stops after 50000 of 200000 bytes; the expected text carries both counts.
    auto truncated = DownloadHarness::archiveReply (bodyOfSize (200000));
    truncated.truncateAfter = 50000;
    // Sends 100000 bytes but announces 150000, so the short body is caught against the header.
    auto wrongLength = DownloadHarness::archiveReply (bodyOfSize (100000));
    wrongLength.length = ScriptedReply::Length::wrong;
    wrongLength.announcedLength = 150000;
    // No Content-Length and cut at 50000, so no header tells the manager the size, yet the task
    // must still end incomplete rather than completed.
    auto chunkedTruncated = DownloadHarness::archiveReply (bodyOfSize (200000));
    chunkedTruncated.length = ScriptedReply::Length::absent;
    chunkedTruncated.truncateAfter = 50000;

    // Errors are matched with startsWith, so the cases without counts accept any trailing detail.
    const std::vector<Case> cases {
        { "404", ScriptedReply::text (404, "not here"), "Server returned error code: 404" },
        { "500", ScriptedReply::text (500, "<html>broken</html>", "text/html"), "Server returned error code: 500" },
        { "empty 200", DownloadHarness::archiveReply (""), "No data received" },
        { "truncated", truncated, "Download incomplete: received 50000 of 200000 bytes" },
        { "wrong length", wrongLength, "Download incomplete" },
        { "chunked, cut off", chunkedTruncated, "Download incomplete" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness per case keeps files, requests and events from leaking between cases.
        DownloadHarness h;
        ASSERT_TRUE (h.started);
        // Started after the harness, so only this case's log lines are counted.
        hubtest::LogSince log;
        h.scriptDownload ("007", c.reply);
        h.queue ("007");
        ASSERT_TRUE (h.waitForEnd ("007"));

        const auto* end = h.recorder.endOf ("007");
        EXPECT_EQ (end->type, Event::failed);
        EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
        EXPECT_TRUE (end->snapshot.error.startsWith (c.expectedError)) << end->snapshot.error;
        // One line in the hub log, with the reason the task shows.
        const auto logged = linesWith (log.text(), "(007)");
        // Exactly one line for the task, so a failure is not logged twice along different paths.
        ASSERT_EQ (logged.size(), 1) << log.text();
        // The logged reason must equal the reason on the task snapshot, word for word.
        EXPECT_TRUE (logged[0].endsWith ("[install] Product 007 (007) download FAILED: " + end->snapshot.error)) << logged[0];
        // Neither the final archive nor an install may remain after a failed transfer.
        EXPECT_FALSE (h.manager->getDownloadsFolder().getChildFile ("007.zip").exists());
        EXPECT_TRUE (h.installer.startedInstalls().empty());
        EXPECT_EQ (h.entryState ("007"), DownloadTaskState::failed);
    }
}

TEST (DownloadManagerTest, noConnectionFailsWithItsText)
{
    DownloadHarness h;
    hubtest::LogSince log;
    // A port nothing listens on, so the connection itself is refused.
    const auto closed = "http://127.0.0.1:" + juce::String (webservice::WebServiceFixture::closedPort()) + "/x.zip";
    h.queue ("008", closed);
    ASSERT_TRUE (h.waitForEnd ("008"));

    const auto* end = h.recorder.endOf ("008");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    // The refused connection gets this fixed text, not the system's own error text.
    EXPECT_EQ (end->snapshot.error, "Could not connect to download server");
    const auto logged = linesWith (log.text(), "(008)");
    ASSERT_EQ (logged.size(), 1) << log.text();
    EXPECT_TRUE (logged[0].endsWith ("[install] Product 008 (008) download FAILED: Could not connect to download server"));
    EXPECT_TRUE (h.installer.startedInstalls().empty());
}

TEST (DownloadManagerTest, tokenGoesOnlyToTheApiOrigin)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    // Both paths are on the harness's own service; only the host name in the queued URL differs.
    h.service.script ("GET", "/files/a.zip", DownloadHarness::archiveReply ("archive a"));
    h.service.script ("GET", "/files/b.zip", DownloadHarness::archiveReply ("archive b"));

    // Same host and port as the API: the token goes along.
    h.queue ("051", juce::String (h.service.origin()) + "/files/a.zip?edition=full");
    // Another origin (another host name for the same server): no token.
    h.queue ("052", "http://localhost:" + juce::String (h.service.port()) + "/files/b.zip");
    ASSERT_TRUE (h.waitForEnd ("051"));
    ASSERT_TRUE (h.waitForEnd ("052"));

    const auto onOrigin = h.service.requestsTo ("/files/a.zip");
    ASSERT_EQ (onOrigin.size(), 1u);
    // Same scheme, host and port as the API, so the bearer token is sent.
    EXPECT_EQ (onOrigin[0].header ("authorization"), "Bearer secret-token");
    EXPECT_EQ (onOrigin[0].params.count ("edition"), 1u);
    EXPECT_EQ (onOrigin[0].params.count ("platform"), 1u);
    // The URL's own query comes first and the platform parameter is appended after it.
    EXPECT_TRUE (juce::String (onOrigin[0].query).startsWith ("edition=full&platform=win"));

    const auto elsewhere = h.service.requestsTo ("/files/b.zip");
    ASSERT_EQ (elsewhere.size(), 1u);
    // header() gives an empty string when the header is absent; here localhost counts as a
    // different origin from 127.0.0.1.
    EXPECT_EQ (elsewhere[0].header ("authorization"), "");
    EXPECT_EQ (h.recorder.endOf ("052")->snapshot.state, DownloadTaskState::completed);
}

TEST (DownloadManagerTest, unsafeProductIdsFailBeforeAnythingIsTouched)
{
    // Each id is a path part, a dot name, empty, has a space or a backslash; each must be refused
    // before any file or request.
    for (const auto* id : { "../escape", "..", ".", "a/b", "", "two words", "x\\y" })
    {
        SCOPED_TRACE (id);
        DownloadHarness h;
        ASSERT_TRUE (h.started);
        const auto downloads = h.manager->getDownloadsFolder();

        h.queue (id);
        ASSERT_TRUE (h.waitForEnd (id));

        // The failed end carries no archive path, because none was ever computed.
        const auto* end = h.recorder.endOf (id);
        EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
        EXPECT_EQ (end->snapshot.error, "Invalid product id");
        EXPECT_EQ (end->snapshot.archiveFile, juce::File());
        EXPECT_TRUE (h.service.requests().empty());
        // Recursive search: not even a partial file or subfolder was made.
        EXPECT_TRUE (downloads.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
        // For "../escape", a path built without the check would land beside the downloads folder.
        EXPECT_FALSE (downloads.getParentDirectory().getChildFile ("escape.zip").exists());
    }
}

TEST (DownloadManagerTest, failedWritesFailTheTaskAndDeleteThePartialArchive)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("009", DownloadHarness::archiveReply (bodyOfSize (400000)));

    // Writes past 100000 bytes fail, so a 400000-byte body fails partway through.
    platform::FaultInjection::setWriteLimit (100000);
    h.queue ("009");
    // The result is kept and the fault reset before the assert, because a failed ASSERT returns
    // early and would otherwise leave the limit on for later tests.
    const auto ended = h.waitForEnd ("009");
    platform::FaultInjection::reset();
    ASSERT_TRUE (ended);

    const auto* end = h.recorder.endOf ("009");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    EXPECT_EQ (end->snapshot.error, "Could not write download file");
    // The partial data already written must be deleted, not left at the archive name.
    EXPECT_FALSE (h.manager->getDownloadsFolder().getChildFile ("009.zip").exists());
    EXPECT_TRUE (h.installer.startedInstalls().empty());
}

TEST (DownloadManagerTest, aLinkLeftAtTheArchiveNameIsRemovedAndNeverBlocksTheProduct)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    const auto downloads = h.manager->getDownloadsFolder();
    const auto elsewhere = h.root.getRoot().getChildFile ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText ("not ours"));

    // Each case puts a symbolic link at the archive name: dangling, pointing at an unrelated file,
    // or pointing at a folder.
    struct Case { const char* id; juce::File target; };
    const Case cases[] = {
        { "016", h.root.getRoot().getChildFile ("gone/016.zip") },   // dangling
        { "017", elsewhere },                                        // to a file of someone else
        { "018", h.root.getRoot() },                                 // to a folder
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto archive = downloads.getChildFile (juce::String (c.id) + ".zip");
        // True replaces anything already at the archive path with the link.
        ASSERT_TRUE (c.target.createSymbolicLink (archive, true));
        ASSERT_TRUE (archive.isSymbolicLink());
        h.scriptDownload (c.id, DownloadHarness::archiveReply ("zip"));
        h.queue (c.id);
        ASSERT_TRUE (h.waitForEnd (c.id));
        EXPECT_EQ (h.recorder.endOf (c.id)->snapshot.state, DownloadTaskState::completed)
            << h.recorder.endOf (c.id)->snapshot.error;
        // The link is replaced by a regular file rather than written through.
        EXPECT_FALSE (archive.isSymbolicLink());
        EXPECT_EQ (archive.loadFileAsString(), "zip");
    }
    // The file the second link pointed to is untouched, so no write followed a link.
    EXPECT_EQ (elsewhere.loadFileAsString(), "not ours");
}

TEST (DownloadManagerTest, anArchiveThatCannotBeCreatedFailsTheTask)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("015", DownloadHarness::archiveReply ("zip"));

    // A downloads folder setting that names a file: the archive cannot be made there.
    const auto notAFolder = h.root.getRoot().getChildFile ("downloads-is-a-file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    // The manager is destroyed before the settings are written, so the new one reads the bad
    // folder when it is constructed.
    h.destroyManager();
    auto* object = new juce::DynamicObject();
    object->setProperty ("downloadsDirectory", notAFolder.getFullPathName());
    ASSERT_TRUE (DownloadSettings::getSettingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (DownloadSettings::getSettingsFile().replaceWithText (juce::JSON::toString (juce::var (object))));
    // A manager built here is not wired by the harness, so the installer and recorder are attached
    // again by hand.
    h.manager = std::make_unique<DownloadManager> (DownloadManager::TokenSource {});
    h.manager->setInstaller (h.installer.asInstaller());
    h.manager->addListener (&h.recorder);

    h.queue ("015");
    ASSERT_TRUE (h.waitForEnd ("015"));
    const auto* end = h.recorder.endOf ("015");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    // The error names the hidden partial file inside the would-be folder, then gives the system's
    // reason after the colon.
    EXPECT_TRUE (end->snapshot.error.startsWith ("Could not create download file: cannot create "
                                                 + notAFolder.getChildFile (".quorvelle-partial-015.zip").getFullPathName() + ": "))
        << end->snapshot.error;
    // The file standing where the folder should be is neither replaced nor removed.
    EXPECT_TRUE (notAFolder.existsAsFile());
    EXPECT_TRUE (h.installer.startedInstalls().empty());
}

TEST (DownloadManagerTest, aSecondStartWhileActiveIsIgnoredAndALaterOneQueuesANewTask)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    auto held = DownloadHarness::archiveReply ("first");
    held.hold = true;
    // The first request is held; a second request would get the second reply.
    h.service.scriptSequence ("GET", "/api/downloads/010", { held, DownloadHarness::archiveReply ("second") });

    h.queue ("010");
    h.queue ("010");
    // Waits until the held request has reached the server, so release() has something to release.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.service.requestsTo ("/api/downloads/010").size() >= 1; }));
    h.service.release();
    ASSERT_TRUE (h.waitForEnd ("010"));

    auto started = 0;
    for (const auto& e : h.recorder.events)
        started += e.type == Event::started ? 1 : 0;
    // The second queue, made while the first task was active, produced no started event and no
    // task.
    EXPECT_EQ (started, 1);

    h.queue ("010");
    // Waits for the last event to be finished and for a second install, since the task list is
    // updated before the install is counted.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.recorder.eventsFor ("010").back().type == Event::finished
                                                  && h.installer.installOrder().size() == 2; }));
    const auto tasks = h.manager->getTasks();
    // The completed first task stays in the list and the later queue adds a new one.
    ASSERT_EQ (tasks.size(), 2u);
    EXPECT_EQ (tasks[0].state, DownloadTaskState::completed);
    EXPECT_EQ (tasks[1].state, DownloadTaskState::completed);
    EXPECT_EQ (h.service.requestsTo ("/api/downloads/010").size(), 2u);
}

TEST (DownloadManagerTest, everyStateChangeIsToldWhenItHappens)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    // The first bytes, then nothing until released: the task stays
    // downloading meanwhile.
    auto held = DownloadHarness::archiveReply (std::string (200000, 'z'));
    held.hold = true;
    // Sends the first 65536 bytes, then holds the rest until released.
    held.holdAfter = 65536;
    h.scriptDownload ("011", held);
    h.installer.holdInstall ("011");

    // True once any progress event for 011 has reported the given state.
    const auto toldOf = [&h] (juce::int32 state)
    {
        for (const auto& e : h.recorder.eventsFor ("011"))
            if (e.type == Event::progress && e.snapshot.state == state)
                return true;
        return false;
    };

    // Downloading is told while the server still holds the rest, and so are
    // the bytes that came.
    h.queue ("011");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return toldOf (DownloadTaskState::downloading); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        const auto events = h.recorder.eventsFor ("011");
        return ! events.empty() && events.back().snapshot.bytesDownloaded >= 65536;
    }));
    // The task list shows the task still downloading while the server holds the rest.
    EXPECT_EQ (h.manager->getTasks().back().state, DownloadTaskState::downloading);
    // Releases only this task's API path.
    h.service.release (DownloadHarness::apiPath ("011").toStdString());

    // Installing is told while the install still runs.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return toldOf (DownloadTaskState::installing); }));
    EXPECT_EQ (h.manager->getTasks().back().state, DownloadTaskState::installing);
    // No end event is sent while the install is held.
    EXPECT_FALSE (h.recorder.hasEnded ("011"));
    h.installer.releaseInstall ("011");
    ASSERT_TRUE (h.waitForEnd ("011"));

    // In the order they happened, each state once.
    std::vector<juce::int32> states;
    // Runs of equal states collapse into one, so the many downloading reports count once; queued
    // comes from the started event.
    for (const auto& e : h.recorder.eventsFor ("011"))
        if (states.empty() || states.back() != e.snapshot.state)
            states.push_back (e.snapshot.state);
    EXPECT_EQ (states, (std::vector<juce::int32> { DownloadTaskState::queued, DownloadTaskState::downloading,
                                                  DownloadTaskState::downloaded, DownloadTaskState::installing,
                                                  DownloadTaskState::completed }));
}

TEST (DownloadManagerTest, aFailedInstallEndsAsFailedWithTheInstallReasonAndIsLogged)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("012", DownloadHarness::archiveReply ("zip"));
    // The installer refuses this id, and its reason becomes the task's error.
    h.installer.failing.insert ("012");

    h.queue ("012");
    ASSERT_TRUE (h.waitForEnd ("012"));

    const auto* end = h.recorder.endOf ("012");
    EXPECT_EQ (end->type, Event::failed);
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    EXPECT_EQ (end->snapshot.error, "Install step refused");
    // Install failures log without the word "download", which sets them apart from transfer
    // failures.
    EXPECT_TRUE (logText().contains ("Product 012 (012) FAILED: Install step refused"));
    // The archive stays after the install, successful or not.
    EXPECT_TRUE (h.manager->getDownloadsFolder().getChildFile ("012.zip").existsAsFile());
}

//==============================================================================
TEST (DownloadManagerTest, progressIsThrottledAndCarriesBytesAndSpeed)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    // Forty 4096-byte blocks, 163840 bytes, sent one every 25 ms.
    auto slow = DownloadHarness::archiveReply (bodyOfSize (40 * 4096));
    slow.trickleChunkBytes = 4096;
    slow.trickleDelay = std::chrono::milliseconds (25);   // about a second in all
    h.scriptDownload ("013", slow);

    const auto startMs = juce::Time::currentTimeMillis();
    // 999 is the catalogue size, which the announced length replaces.
    h.queue ("013", {}, 999);
    ASSERT_TRUE (h.waitForEnd ("013"));
    const auto elapsedMs = juce::Time::currentTimeMillis() - startMs;

    std::vector<DownloadTaskSnapshot> downloading;
    for (const auto& e : h.recorder.eventsFor ("013"))
        if (e.type == Event::progress && e.snapshot.state == DownloadTaskState::downloading)
            downloading.push_back (e.snapshot);

    // Told as it begins, before any byte.
    ASSERT_GE (downloading.size(), 2u);
    EXPECT_EQ (downloading.front().bytesDownloaded, 0);
    // The zero-byte report is set aside, so the throttling check counts only the byte reports.
    downloading.erase (downloading.begin());

    // A transfer of about a second with forty blocks reports its bytes,
    // the first ones at once, then never more than one report per 100 ms
    // that passed; the speed once time has passed since the first bytes.
    ASSERT_GE (downloading.size(), 2u);
    // At most one report per 100 ms that passed, plus the first: for example 1050 ms allows 1050 /
    // 100 + 1 = 11.
    EXPECT_LE ((juce::int64) downloading.size(), elapsedMs / 100 + 1);
    juce::int64 previous = 0;
    for (const auto& s : downloading)
    {
        EXPECT_GT (s.bytesDownloaded, previous);
        // Total bytes come from the announced length: 40 * 4096 = 163840.
        EXPECT_EQ (s.totalBytes, 40 * 4096);
        // Speed needs time since the first bytes, so only reports after the first must carry a
        // positive speed.
        if (previous > 0)
            EXPECT_GT (s.bytesPerSecond, 0.0);
        // 163840 bytes round to 0.2 with one decimal as MB, whether a megabyte is taken as 1000000
        // or 1048576 bytes.
        EXPECT_TRUE (s.getDownloadSizeText().endsWith (" / 0.2 MB"));
        previous = s.bytesDownloaded;
    }
}

TEST (DownloadManagerTest, withoutAnAnnouncedLengthTheCatalogueSizeStays)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    auto chunked = DownloadHarness::archiveReply (bodyOfSize (5000));
    // Chunked, with no length header, so the catalogue size of 7777 is the only total known.
    chunked.length = ScriptedReply::Length::absent;
    h.scriptDownload ("014", chunked);

    h.queue ("014", {}, 7777);
    ASSERT_TRUE (h.waitForEnd ("014"));

    const auto events = h.recorder.eventsFor ("014");
    const auto ready = std::find_if (events.begin(), events.end(),
                                     [] (const RecordedEvent& e) { return e.snapshot.state == DownloadTaskState::downloaded; });
    ASSERT_NE (ready, events.end());
    EXPECT_EQ (ready->snapshot.state, DownloadTaskState::downloaded);
    // Both totals are set to 7777 on downloaded although the file holds 5000 bytes, as the file
    // size check below confirms.
    EXPECT_EQ (ready->snapshot.totalBytes, 7777);
    EXPECT_EQ (ready->snapshot.bytesDownloaded, 7777);
    EXPECT_EQ (h.manager->getDownloadsFolder().getChildFile ("014.zip").getSize(), 5000);
}

//==============================================================================
TEST (DownloadManagerTest, soundLibraryAndInstrumentInstallInQueueingOrderWhateverFinishesFirst)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    auto library = DownloadHarness::archiveReply ("library");
    library.hold = true;
    // The library reply is held, so the instrument, queued second, finishes its transfer first.
    h.scriptDownload ("006", library);
    h.scriptDownload ("001", DownloadHarness::archiveReply ("instrument"));

    h.queue ("006");
    h.queue ("001");

    // "001" finishes its download first and waits for "006".
    ASSERT_TRUE (h.waitForEntryState ("001", DownloadTaskState::downloaded));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.service.requestsTo ("/api/downloads/006").size() >= 1; }));
    // Gives the instrument 50 ms in which it could wrongly start installing out of turn.
    hubtest::pumpFor (50);
    EXPECT_TRUE (h.installer.startedInstalls().empty());
    EXPECT_EQ (h.entryState ("001"), DownloadTaskState::downloaded);

    h.service.release();
    ASSERT_TRUE (h.waitForEnd ("006"));
    ASSERT_TRUE (h.waitForEnd ("001"));

    // Installs follow the queueing order, not the finishing order.
    EXPECT_EQ (h.installer.installOrder(), (std::vector<juce::String> { "006", "001" }));
    EXPECT_EQ (h.recorder.endOf ("001")->snapshot.state, DownloadTaskState::completed);
    // Two tickets were handed out in this group and both have been served.
    const auto group = h.manager->getInstallTurns().getGroup ("001");
    EXPECT_EQ (group.nextTicket, 2);
    EXPECT_EQ (group.nowServing, 2);
}

TEST (DownloadManagerTest, aFailedDownloadGivesItsTurnUp)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    auto library = ScriptedReply::text (404, "missing");
    // The 404 is held until the instrument has downloaded, so the library fails while the
    // instrument waits for its turn.
    library.hold = true;
    h.scriptDownload ("006", library);
    h.scriptDownload ("001", DownloadHarness::archiveReply ("instrument"));

    h.queue ("006");
    h.queue ("001");
    ASSERT_TRUE (h.waitForEntryState ("001", DownloadTaskState::downloaded));
    h.service.release();

    ASSERT_TRUE (h.waitForEnd ("001"));
    EXPECT_EQ (h.recorder.endOf ("006")->snapshot.state, DownloadTaskState::failed);
    EXPECT_EQ (h.recorder.endOf ("001")->snapshot.state, DownloadTaskState::completed);
    // The failed library never installs, and its turn passes to the instrument.
    EXPECT_EQ (h.installer.installOrder(), (std::vector<juce::String> { "001" }));
}

TEST (DownloadManagerTest, differentGroupsInstallAtTheSameTime)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("020", DownloadHarness::archiveReply ("a"));
    h.scriptDownload ("021", DownloadHarness::archiveReply ("b"));
    h.installer.holdInstall ("020");
    h.installer.holdInstall ("021");

    h.queue ("020");
    h.queue ("021");
    // Both installs are inside the install step at once.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.installer.startedInstalls().size() == 2; }));

    h.installer.releaseInstall ("020");
    h.installer.releaseInstall ("021");
    ASSERT_TRUE (h.waitForEnd ("020"));
    ASSERT_TRUE (h.waitForEnd ("021"));
}

//==============================================================================
TEST (DownloadManagerTest, cancellingAWaitingTaskEndsItAtOnceAndTheQueueMovesOn)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    auto library = DownloadHarness::archiveReply ("library");
    library.hold = true;
    h.scriptDownload ("006", library);
    h.scriptDownload ("001", DownloadHarness::archiveReply ("instrument"));

    h.queue ("006");
    h.queue ("001");
    // The instrument is downloaded and waits for its turn behind the held library.
    ASSERT_TRUE (h.waitForEntryState ("001", DownloadTaskState::downloaded));

    // "006" is still held by the server: only the cancel can end "001" now.
    h.manager->cancelDownload ("001");
    // Ends at once, without waiting for the library, which has not ended.
    ASSERT_TRUE (h.waitForEnd ("001"));
    EXPECT_FALSE (h.recorder.hasEnded ("006"));

    const auto* end = h.recorder.endOf ("001");
    // A cancelled wait is reported as a failed event whose snapshot state is cancelled.
    EXPECT_EQ (end->type, Event::failed);
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::cancelled);
    EXPECT_EQ (end->snapshot.error, "Install cancelled");

    h.service.release();
    ASSERT_TRUE (h.waitForEnd ("006"));
    EXPECT_EQ (h.installer.installOrder(), (std::vector<juce::String> { "006" }));
    // The cancelled task's ticket counts as served, so nowServing reaches 2 once the library is
    // done.
    EXPECT_EQ (h.manager->getInstallTurns().getGroup ("001").nowServing, 2);
}

TEST (DownloadManagerTest, cancellingADownloadStopsItAndDeletesThePartialArchive)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    // 2000 KiB at 1 KiB per 20 ms, about forty seconds, so the cancel always lands mid-transfer.
    auto slow = DownloadHarness::archiveReply (bodyOfSize (2000 * 1024));
    slow.trickleChunkBytes = 1024;
    slow.trickleDelay = std::chrono::milliseconds (20);   // forty seconds unless cancelled
    h.scriptDownload ("030", slow);

    hubtest::LogSince log;
    h.queue ("030");
    // Written under the hidden name until whole.
    const auto archive = h.manager->getDownloadsFolder().getChildFile ("030.zip");
    // The hidden partial name under which data is written until the transfer is whole.
    const auto partial = StartupCleanup::partialArchiveFor (archive);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return partial.existsAsFile(); }));
    EXPECT_FALSE (archive.exists());
    ASSERT_TRUE (h.waitForEntryState ("030", DownloadTaskState::downloading));

    h.manager->cancelDownload ("030");
    // The list shows cancelled as soon as cancelDownload returns, before the worker stops.
    EXPECT_EQ (h.entryState ("030"), DownloadTaskState::cancelled);   // at once in the list
    ASSERT_TRUE (h.waitForEnd ("030"));

    const auto* end = h.recorder.endOf ("030");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::cancelled);
    EXPECT_EQ (end->snapshot.error, "Download cancelled");
    EXPECT_FALSE (archive.exists());
    // Both the final name and the partial file are gone.
    EXPECT_FALSE (partial.exists());
    EXPECT_TRUE (h.installer.startedInstalls().empty());
    // Cancelled is no failure: nothing logged as one.
    EXPECT_TRUE (linesWith (log.text(), "FAILED").isEmpty()) << log.text();
}

TEST (DownloadManagerTest, cancellingDuringTheInstallLetsTheInstallFinish)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("031", DownloadHarness::archiveReply ("zip"));
    h.installer.holdInstall ("031");
    // The held install runs on until the cancel reaches it.
    h.installer.holdUntilCancelled = true;

    h.queue ("031");
    ASSERT_TRUE (h.waitForEntryState ("031", DownloadTaskState::installing));
    h.manager->cancelDownload ("031");
    ASSERT_TRUE (h.waitForEnd ("031"));

    const auto* end = h.recorder.endOf ("031");
    // A cancel during the install does not override its result: the task ends finished and
    // completed with no error.
    EXPECT_EQ (end->type, Event::finished);
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::completed);
    EXPECT_TRUE (end->snapshot.error.isEmpty());
}

TEST (DownloadManagerTest, cancellingAnUnknownIdChangesNothing)
{
    DownloadHarness h;
    h.manager->cancelDownload ("nothing");
    EXPECT_TRUE (h.manager->getTasks().empty());
    // Drains posted messages so that any event the cancel had posted would have arrived.
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_TRUE (h.recorder.events.empty());
}

//==============================================================================
TEST (DownloadManagerTest, aWorkerThatCannotStartFailsTheTaskAndFreesItsTurn)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    h.scriptDownload ("001", DownloadHarness::archiveReply ("instrument"));

    // The worker launcher throws as if no thread could be created.
    h.manager->setWorkerLauncher ([] (std::function<void()>) -> std::thread
                                  { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); });
    h.queue ("006");
    ASSERT_TRUE (h.waitForEnd ("006"));

    const auto* end = h.recorder.endOf ("006");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    EXPECT_EQ (end->snapshot.error, "Could not start the download");

    // Neither the product nor its install group stays blocked.
    h.manager->setWorkerLauncher ([] (std::function<void()> body) { return std::thread (std::move (body)); });
    h.queue ("001");
    // The instrument completes, so the failed library left no turn held in the group.
    ASSERT_TRUE (h.waitForEnd ("001"));
    EXPECT_EQ (h.recorder.endOf ("001")->snapshot.state, DownloadTaskState::completed);

    h.scriptDownload ("006", DownloadHarness::archiveReply ("library"));
    h.queue ("006");
    // The library now installs too, so the failed start did not block its id either.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return h.installer.installOrder().size() == 2; }));
}

//==============================================================================
TEST (DownloadManagerTest, destructionWhileTasksRunEndsThemAndSavesTheSettingsAfterTheWorkers)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);

    auto slow = DownloadHarness::archiveReply (bodyOfSize (2000 * 1024));
    slow.trickleChunkBytes = 1024;
    slow.trickleDelay = std::chrono::milliseconds (20);
    // The four tasks end up in four stages: downloading, awaiting a reply, awaiting a turn and
    // installing.
    h.scriptDownload ("040", slow);                          // downloading
    auto held = DownloadHarness::archiveReply ("library");
    held.hold = true;
    h.scriptDownload ("006", held);                          // waiting for its reply
    h.scriptDownload ("001", DownloadHarness::archiveReply ("instrument"));   // waiting for its turn
    h.scriptDownload ("041", DownloadHarness::archiveReply ("plug-in"));      // installing

    h.installer.holdInstall ("041");
    h.installer.holdUntilCancelled = true;
    const auto settingsFile = DownloadSettings::getSettingsFile();
    // The install still running when the manager goes deletes the settings
    // file: no setting changed, so nothing writes it back at the end.
    h.installer.onInstall = [settingsFile] (const InstallJob& job)
    {
        if (job.productId == "041")
            settingsFile.deleteFile();
    };

    h.queue ("040");
    h.queue ("006");
    h.queue ("001");
    h.queue ("041");
    ASSERT_TRUE (h.waitForEntryState ("001", DownloadTaskState::downloaded));
    ASSERT_TRUE (h.waitForEntryState ("041", DownloadTaskState::installing));
    ASSERT_TRUE (h.waitForEntryState ("040", DownloadTaskState::downloading));

    h.manager.reset();   // returns only after every worker has ended

    // Nothing recreated the settings file once the workers had ended.
    EXPECT_FALSE (settingsFile.exists());
    // Only the install already running finished; the instrument never got its turn.
    EXPECT_EQ (h.installer.installOrder(), (std::vector<juce::String> { "041" }));
    // A fresh DownloadSettings reads the folder again; no archive was left for the cut-off
    // transfer.
    EXPECT_FALSE (DownloadSettings().getDownloadsFolder().getChildFile ("040.zip").exists());

    // Notifications posted by the ending workers are dropped.
    const auto before = h.recorder.events.size();
    // Events posted by workers while they ended must not reach the listener once the manager is
    // gone.
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (h.recorder.events.size(), before);
}

//==============================================================================
// With the real install pipeline behind the worker.

TEST (DownloadManagerTest, anHtmlPageServedWith200DownloadsButDoesNotInstall)
{
    DownloadHarness h (false);
    ASSERT_TRUE (h.started);
    auto page = DownloadHarness::archiveReply ({});
    // An HTML body served with status 200 and a text/html type.
    page.bodyFile = webservice::fixtureArchive ("html-body");
    page.headers = { { "Content-Type", "text/html" } };
    h.scriptDownload ("043", page);

    h.queue ("043");
    ASSERT_TRUE (h.waitForEnd ("043"));

    const auto events = h.recorder.eventsFor ("043");
    const auto reachedDownloaded = std::any_of (events.begin(), events.end(), [] (const RecordedEvent& e)
                                                { return e.snapshot.state == DownloadTaskState::downloaded; });
    // The transfer alone passes; the real pipeline rejects the file only at the install step.
    EXPECT_TRUE (reachedDownloaded);   // the transfer itself was complete
    const auto* end = h.recorder.endOf ("043");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::failed);
    EXPECT_EQ (end->snapshot.error, "Downloaded file is not a valid archive");
    EXPECT_TRUE (logText().contains ("Product 043 (043) FAILED: Downloaded file is not a valid archive"));
}

TEST (DownloadManagerTest, aRealArchiveInstallsItsPlugInIntoTheVst3Folder)
{
    DownloadHarness h (false);
    ASSERT_TRUE (h.started);
    auto archive = DownloadHarness::archiveReply ({});
    // A real archive whose plug-in sits deep inside it.
    archive.bodyFile = webservice::fixtureArchive ("vst3-deep");
    h.scriptDownload ("044", archive);

    h.queue ("044");
    ASSERT_TRUE (h.waitForEnd ("044"));

    const auto* end = h.recorder.endOf ("044");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::completed) << end->snapshot.error;
    // The plug-in bundle lands directly in the VST3 folder.
    EXPECT_TRUE (h.manager->getVst3Folder().getChildFile ("Plug.vst3").isDirectory());
    EXPECT_TRUE (logText().contains ("Product 044 (044) installed"));
}

TEST (DownloadManagerTest, anArchiveBehindARedirectToAStorageHostInstallsWithoutTheTokenLeavingTheApi)
{
    DownloadHarness h (false);
    ASSERT_TRUE (h.started);
    webservice::WebServiceFixture storage;
    ASSERT_TRUE (storage.start());

    auto archive = DownloadHarness::archiveReply ({});
    archive.bodyFile = webservice::fixtureArchive ("vst3-deep");
    storage.script ("GET", "/files/real.zip", archive);
    // Two hops on the storage host, the second a 307.
    ScriptedReply toStorage;
    toStorage.redirectTo = storage.origin() + "/files/signed.zip";
    h.scriptDownload ("045", toStorage);
    ScriptedReply onStorage;
    onStorage.status = 307;
    onStorage.redirectTo = storage.origin() + "/files/real.zip";
    storage.script ("GET", "/files/signed.zip", onStorage);

    h.queue ("045");
    ASSERT_TRUE (h.waitForEnd ("045"));

    const auto* end = h.recorder.endOf ("045");
    EXPECT_EQ (end->snapshot.state, DownloadTaskState::completed) << end->snapshot.error;
    EXPECT_TRUE (h.manager->getVst3Folder().getChildFile ("Plug.vst3/Contents/x86_64-win/Plug.vst3").existsAsFile());

    const auto atApi = h.service.requestsTo ("/api/downloads/045");
    ASSERT_EQ (atApi.size(), 1u);
    EXPECT_EQ (atApi[0].header ("authorization"), "Bearer secret-token");
    const auto atStorage = storage.requests();
    // Two storage requests: the signed path and the real file.
    ASSERT_EQ (atStorage.size(), 2u);
    for (const auto& request : atStorage)
    {
        EXPECT_EQ (request.header ("authorization"), "") << request.path;
        // The header is absent altogether, not just empty.
        EXPECT_EQ (request.headers.count ("authorization"), 0u) << request.path;
    }
    storage.release();
}

TEST (DownloadManagerTest, aRedirectLoopOrASixthHopFailsWithAClearTextAndLeavesNoArchive)
{
    DownloadHarness h;
    ASSERT_TRUE (h.started);
    webservice::WebServiceFixture storage;
    ASSERT_TRUE (storage.start());

    // 061: the API and the storage host send each other round for ever.
    ScriptedReply toStorage;
    toStorage.redirectTo = storage.origin() + "/loop";
    toStorage.body = "redirect page";
    h.scriptDownload ("061", toStorage);
    ScriptedReply back;
    back.redirectTo = h.service.origin() + "/api/downloads/061";
    storage.script ("GET", "/loop", back);

    // 062: six hops, each to a new address, before the archive.
    ScriptedReply first;
    first.redirectTo = storage.origin() + "/hop/1";
    h.scriptDownload ("062", first);
    for (int i = 1; i <= 5; ++i)
    {
        ScriptedReply hop;
        hop.redirectTo = storage.origin() + "/hop/" + std::to_string (i + 1);
        storage.script ("GET", "/hop/" + std::to_string (i), hop);
    }
    storage.script ("GET", "/hop/6", DownloadHarness::archiveReply ("never fetched"));

    h.queue ("061");
    h.queue ("062");
    ASSERT_TRUE (h.waitForEnd ("061"));
    ASSERT_TRUE (h.waitForEnd ("062"));

    EXPECT_EQ (h.recorder.endOf ("061")->snapshot.error, "Download failed: the server redirects in a loop");
    // The loop is reported as a loop, not as too many redirects.
    EXPECT_EQ (h.recorder.endOf ("062")->snapshot.error, "Download failed: too many redirects (more than 5)");
    for (const auto* id : { "061", "062" })
    {
        EXPECT_EQ (h.recorder.endOf (id)->snapshot.state, DownloadTaskState::failed) << id;
        EXPECT_FALSE (h.manager->getDownloadsFolder().getChildFile (juce::String (id) + ".zip").exists()) << id;
    }
    EXPECT_TRUE (h.installer.startedInstalls().empty());
    // The sixth redirect is refused, so the archive at hop 6 is never requested.
    EXPECT_TRUE (storage.requestsTo ("/hop/6").empty());
    // Back on the API origin after a hop away, the token stays dropped.
    const auto atApi = h.service.requestsTo ("/api/downloads/061");
    // The loop brings the request back to the API at least once.
    ASSERT_GE (atApi.size(), 2u);
    EXPECT_EQ (atApi[0].header ("authorization"), "Bearer secret-token");
    for (size_t i = 1; i < atApi.size(); ++i)
        EXPECT_EQ (atApi[i].header ("authorization"), "") << "request " << i;
    for (const auto& request : storage.requests())
        EXPECT_EQ (request.header ("authorization"), "") << request.path;
    storage.release();
}
