// The wait for the system's opener: shown from the request until the opener
// has answered (either way, after a failure was handed on), only when
// someone waits for the answer, and never longer than the ceiling.
#include "platform/Launcher.h"
#include "platform/OpenerWait.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using platform::Launcher;
using platform::OpenerWait;

namespace
{
/** Counts the watcher's calls while the test runs. */
struct WatcherCount
{
    // The watcher is shared by the whole process, so setting it here and clearing it in the
    // destructor limits the count to one scope; each loop case starts again from zero changes.
    WatcherCount()  { OpenerWait::setWatcher ([this] { ++changes; }); }
    // Replacing the watcher before this object dies keeps the lambda, which captures this, from
    // being called afterwards.
    ~WatcherCount() { OpenerWait::setWatcher ({}); }
    int changes = 0;
};
} // namespace

TEST (OpenerWait, AnOpenerRunWaitedForShowsTheWaitUntilItAnswersEitherWay)
{
    hubtest::ScopedFolderRoot root;
    const auto release = root.getRoot().getChildFile ("exit-status");
    const auto opener = root.getRoot().getChildFile ("opener");
    // The script polls every 0.02 s until the release file exists, then exits with the status
    // written into it, so the test decides both when and how the opener answers.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\n"
                                         "while [ ! -e '" + release.getFullPathName() + "' ]; do sleep 0.02; done\n"
                                         "exit $(cat '" + release.getFullPathName() + "')\n", false, false, "\n"));
    ASSERT_EQ (::chmod (opener.getFullPathName().toRawUTF8(), 0755), 0);
    // The test relies on Launcher taking its opener from this variable, so the script runs in
    // place of the system's opener.
    hubtest::ScopedEnvironmentVariable openerSetting ("QUORVELLE_URL_OPENER", opener.getFullPathName().toRawUTF8());

    struct Case
    {
        const char* name;
        const char* exitStatus;
        bool waitedFor;   // a failure callback is given
        bool fails;
    };
    // Three cases: an opener that succeeds with a waiter, one that fails with a waiter, and one
    // that fails with no callback, where no wait may ever show.
    for (const auto& c : { Case { "opened", "0", true, false },
                           Case { "failed", "3", true, true },
                           Case { "nobody waits", "3", false, true } })
    {
        SCOPED_TRACE (c.name);
        // Removing the previous case's release file keeps this case's opener blocked until the
        // test writes it again.
        release.deleteFile();
        WatcherCount watcher;
        // The callback holds shared copies, so it never refers to this iteration's stack locals.
        auto failures = std::make_shared<int> (0);
        auto waitingAtFailure = std::make_shared<bool> (false);
        Launcher::FailureCallback onFailure;
        if (c.waitedFor)
            onFailure = [failures, waitingAtFailure] (const Launcher::Failure&)
            {
                ++*failures;
                *waitingAtFailure = OpenerWait::isWaiting();
            };

        ASSERT_TRUE (Launcher::openUrl ("https://example.com/page", Launcher::UrlSource::outsideData, false, onFailure));
        // The wait must already show when openUrl returns, and must still show after 200 ms of
        // pumping, because the opener is still blocked.
        EXPECT_EQ (OpenerWait::isWaiting(), c.waitedFor) << "at once, before the opener answered";
        hubtest::pumpFor (200);
        EXPECT_EQ (OpenerWait::isWaiting(), c.waitedFor) << "while the opener runs";

        // Writing the status releases the script, which then exits with it: 0 opens, 3 fails.
        ASSERT_TRUE (release.replaceWithText (c.exitStatus));
        if (c.waitedFor)
        {
            EXPECT_TRUE (hubtest::pumpUntil ([] { return ! OpenerWait::isWaiting(); }));
            // Two watcher calls: one when the wait began and one when it ended.
            EXPECT_EQ (watcher.changes, 2);
            // A failure callback must run exactly once for a failing opener, while isWaiting is
            // still true.
            EXPECT_EQ (*failures, c.fails ? 1 : 0);
            if (c.fails)
                EXPECT_TRUE (*waitingAtFailure) << "the notice comes before the wait ends";
        }
        else
        {
            // The opener ends unseen: the log has it, nobody waited.
            hubtest::pumpFor (500);
            // With no callback the wait never began, so even after the opener exits the watcher
            // saw no change.
            EXPECT_FALSE (OpenerWait::isWaiting());
            EXPECT_EQ (watcher.changes, 0);
        }
    }
}

TEST (OpenerWait, TicketsCountOnceAndTheWaitEndsWithTheLast)
{
    WatcherCount watcher;
    // The tickets overlap, so the watcher fires only once, for the change from not waiting to
    // waiting.
    auto first = OpenerWait::begin();
    auto second = OpenerWait::begin();
    EXPECT_TRUE (OpenerWait::isWaiting());
    EXPECT_EQ (watcher.changes, 1);

    first->answered();
    // A second answer on the same ticket is ignored, so the second ticket keeps the wait open.
    first->answered();   // from the ceiling too: counts once
    hubtest::pumpFor (100);
    EXPECT_TRUE (OpenerWait::isWaiting()) << "the second is still waited for";

    // Answered on another thread, as the reaper of the opener does.
    std::thread ([second] { second->answered(); }).join();
    EXPECT_TRUE (hubtest::pumpUntil ([] { return ! OpenerWait::isWaiting(); }));
    EXPECT_EQ (watcher.changes, 2);
}

TEST (OpenerWait, AnOpenerThatNeverAnswersStopsTheWaitAtTheCeiling)
{
    WatcherCount watcher;
    // The start is taken before begin, so the elapsed time covers the whole wait.
    const auto started = juce::Time::getMillisecondCounter();
    auto ticket = OpenerWait::begin();
    ASSERT_TRUE (OpenerWait::isWaiting());
    ASSERT_TRUE (hubtest::pumpUntil ([] { return ! OpenerWait::isWaiting(); }));
    // The ticket is never answered, so only the ceiling can end the wait; 50 ms of slack is
    // allowed below it.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, (juce::uint32) OpenerWait::answerCeilingMs - 50);
    EXPECT_EQ (watcher.changes, 2);
}
