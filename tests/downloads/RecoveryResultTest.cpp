// An update of the sound library killed (SIGKILL) at chosen steps, then
// settled by the next start: the log names the step it was cut at as it was
// (before any file was placed, while files were being placed, once all were
// in place but not marked, after the mark), the progress counts each file
// once it is settled, and the end says how it went: undone with the old
// version installed, or finished with the new one.

#include "DownloadHarness.h"
#include "InstallTestSupport.h"

#include "downloads/InstallFolders.h"
#include "downloads/InstallJournal.h"
#include "downloads/InstalledRecord.h"
#include "platform/FaultInjection.h"
#include "services/HubLog.h"
#include "support/InterruptedUpdate.h"

#include <vector>

namespace
{
/** The install log lines written since the mark. */
juce::StringArray installLinesSince (const juce::String& mark)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText().fromLastOccurrenceOf (mark, false, false)))
        if (line.contains ("[install] the install of 006 2.0.0 was cut short"))
            lines.add (line.fromFirstOccurrenceOf ("[install] ", false, false));
    return lines;
}
} // namespace

TEST (RecoveryResultTest, anUpdateKilledAtEachStepIsSettledCountingEachFileAndSaysHowItEnded)
{
    struct Case
    {
        const char* killStep;
        const char* logged;   // the step the log names ("%" stands for "k of n were in place")
        bool undone;
        const char* versionNow;
    };
    const Case cases[] = {
        { "journal saved", "before any of its files was placed; undone", true, "1.0.0" },
        { "placed", "while its files were being placed (%); undone", true, "1.0.0" },
        { "everything placed", "once its files were in place, before it was marked complete; undone", true, "1.0.0" },
        { "recording", "after it was placed; finished", false, "2.0.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.killStep);
        hubtest::ScopedFolderRoot root;
        ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", installtest::fixtureArchive ("soundlibrary-full"), c.killStep));
        ASSERT_TRUE (InstallJournal::getFile ("006").existsAsFile());

        // The start's work is left undone here: the journal is settled below,
        // with every report and every step of the settling in one record.
        DownloadManager::setStartupWorkAllowed (false);
        DownloadManager manager (DownloadManager::TokenSource {});
        DownloadManager::setStartupWorkAllowed (true);
        manager.waitForStartupRecovery();

        std::vector<juce::String> events;   // "put back", "dropped", or the progress "done/total"
        std::vector<RecoveryProgress> reports;
        platform::FaultInjection::setStepHook ([&events] (const juce::String& what)
        {
            if (what == "put back" || what == "dropped")
                events.push_back (what);
        });
        const auto mark = "settling after a kill at " + juce::String (c.killStep) + " in " + root.getRoot().getFileName();
        HubLog::getInstance().write ("test", mark);
        InstallJournal::recoverAll (InstallFolders::current (manager), [&] (const RecoveryProgress& p)
        {
            reports.push_back (p);
            if (! p.ended)
                events.push_back (juce::String (p.done) + "/" + juce::String (p.total));
        });
        platform::FaultInjection::setStepHook ({});

        EXPECT_FALSE (InstallJournal::getFile ("006").exists());
        EXPECT_EQ (InstalledRecord::getInstalledProducts()["006"], c.versionNow);

        // The log line names the step truly.
        const auto lines = installLinesSince (mark);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        ASSERT_GE (reports.size(), 2u);
        const auto total = reports.front().total;
        ASSERT_GT (total, 1);
        juce::String expected ("the install of 006 2.0.0 was cut short " + juce::String (c.logged));
        if (expected.contains ("%"))
        {
            const auto said = lines[0].fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (" of ", false, false);
            EXPECT_GT (said.getIntValue(), 0) << lines[0];
            EXPECT_LT (said.getIntValue(), total) << lines[0];
            expected = expected.replace ("%", said + " of " + juce::String (total) + " were in place");
        }
        EXPECT_EQ (lines[0], expected);

        // Reported from 0, one more file each time, each once it is settled:
        // after the step that settled it, where the file had one.
        EXPECT_EQ (reports.front().done, 0);
        EXPECT_EQ (reports.front().undoing, c.undone);
        juce::int64 expectedDone = 0;
        int stepsSinceReport = 0;
        for (const auto& e : events)
        {
            if (! e.containsChar ('/'))
            {
                ++stepsSinceReport;
                continue;
            }
            EXPECT_EQ (e, juce::String (expectedDone) + "/" + juce::String (total));
            // The killed update set every file aside and placed it: undoing
            // puts each one back before it is counted.
            if (c.undone && juce::String (c.killStep) == "everything placed" && expectedDone > 0)
                EXPECT_EQ (stepsSinceReport, 1) << "file " << expectedDone << " counted before it was put back";
            stepsSinceReport = 0;
            ++expectedDone;
        }
        EXPECT_EQ (expectedDone - 1, total) << "every file counted once";

        // The end, as the window tells it.
        const auto& end = reports.back();
        EXPECT_TRUE (end.ended);
        EXPECT_TRUE (end.settled);
        EXPECT_EQ (end.kind, RecoveryProgress::Kind::update);
        EXPECT_EQ (end.productId, "006");
        EXPECT_EQ (end.undoing, c.undone);
        EXPECT_EQ (end.versionNow, c.versionNow);
    }
}

// The download manager's start hands the ends over once every journal is
// settled, once.
TEST (RecoveryResultTest, theStartHandsOverHowEachSettlingEndedOnceItIsDone)
{
    hubtest::ScopedFolderRoot root;
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("006", installtest::fixtureArchive ("soundlibrary-full"), "placed"));

    DownloadManager manager (DownloadManager::TokenSource {});
    manager.waitForStartupRecovery();
    hubtest::pumpPostedMessages();

    const auto results = manager.takeRecoveryResults();
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results[0].ended && results[0].settled && results[0].undoing);
    EXPECT_EQ (results[0].productId, "006");
    EXPECT_EQ (results[0].versionNow, "1.0.0");
    EXPECT_TRUE (manager.takeRecoveryResults().empty()) << "handed over once";
}
