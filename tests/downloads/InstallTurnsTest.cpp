/*
 * Tests for install turns. Product IDs map to install groups. Each group hands out ticket numbers
 * from zero and serves them strictly in order. A ticket released before its turn is parked in
 * finishedTickets until the ticket being served ends; then nowServing jumps past every parked
 * ticket that follows it. Waiters block in waitForTurn until their ticket is served, or until
 * their stop predicate holds when they are woken.
 */
#include "downloads/DownloadManager.h"
#include "downloads/InstallTurns.h"
#include "support/Waits.h"

#include <gtest/gtest.h>

#include <future>

TEST (InstallTurnsTest, theSoundLibrarySharesTheGroupOfItsInstrument)
{
    // Only "006" is folded into "001"; "0060" merely starts with "006" and keeps its own group.
    EXPECT_EQ (DownloadManager::installGroupFor ("006"), "001");
    EXPECT_EQ (DownloadManager::installGroupFor ("001"), "001");
    EXPECT_EQ (DownloadManager::installGroupFor ("0060"), "0060");
    EXPECT_EQ (DownloadManager::installGroupFor ("042"), "042");
}

TEST (InstallTurnsTest, ticketsGivenUpOutOfOrderLetTheQueueJumpWhenTheFirstEnds)
{
    InstallTurns turns;
    EXPECT_EQ (turns.drawTicket ("001"), 0);
    EXPECT_EQ (turns.drawTicket ("001"), 1);
    EXPECT_EQ (turns.drawTicket ("001"), 2);
    EXPECT_EQ (turns.drawTicket ("042"), 0);   // groups are independent

    // Ticket 2 ends while ticket 0 is still served, so nowServing stays at 0 and 2 is only
    // remembered as finished.
    turns.releaseTurn ("001", 2);   // failed first
    auto group = turns.getGroup ("001");
    EXPECT_EQ (group.nowServing, 0);
    EXPECT_EQ (group.finishedTickets, (std::set<juce::int64> { 2 }));

    turns.releaseTurn ("001", 1);   // cancelled while waiting
    turns.releaseTurn ("001", 1);   // a second release changes nothing
    group = turns.getGroup ("001");
    EXPECT_EQ (group.nowServing, 0);
    EXPECT_EQ (group.finishedTickets, (std::set<juce::int64> { 1, 2 }));

    // Releasing the served ticket 0 moves nowServing over the parked 1 and 2 to 3 and empties the
    // parked set; nextTicket stays 3 because three tickets were drawn.
    turns.releaseTurn ("001", 0);
    group = turns.getGroup ("001");
    EXPECT_EQ (group.nowServing, 3);
    EXPECT_TRUE (group.finishedTickets.empty());
    EXPECT_EQ (group.nextTicket, 3);
    EXPECT_EQ (turns.getGroup ("042").nowServing, 0);
}

TEST (InstallTurnsTest, aWaiterWakesWhenItsTurnComesOrWhenItIsStopped)
{
    InstallTurns turns;
    turns.drawTicket ("g");
    turns.drawTicket ("g");
    turns.drawTicket ("g");

    std::atomic<bool> stopThird { false };
    // This stop predicate never holds, so only being served can end this wait.
    auto second = std::async (std::launch::async, [&] { return turns.waitForTurn ("g", 1, [] { return false; }); });
    auto third = std::async (std::launch::async, [&] { return turns.waitForTurn ("g", 2, [&] { return stopThird.load(); }); });

    // Nothing is served yet: both still wait (bounded so a fault fails rather than hangs).
    EXPECT_EQ (second.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);

    // The stop flag alone is not noticed; wakeAll makes the waiters check their predicates again,
    // and the third returns false without being served.
    stopThird = true;
    turns.wakeAll();
    ASSERT_EQ (third.wait_for (std::chrono::milliseconds (hubtest::hangCeilingMs)), std::future_status::ready);
    EXPECT_FALSE (third.get());
    // The second waiter re-checked too but must keep waiting, since ticket 0 has not been
    // released.
    EXPECT_EQ (second.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);

    turns.releaseTurn ("g", 0);
    ASSERT_EQ (second.wait_for (std::chrono::milliseconds (hubtest::hangCeilingMs)), std::future_status::ready);
    EXPECT_TRUE (second.get());
}

TEST (InstallTurnsTest, aStoppedTaskNeverInstallsEvenWhenItIsServed)
{
    InstallTurns turns;
    turns.drawTicket ("g");
    // The stop predicate wins over being served: with ticket 0 up, a true predicate still makes
    // waitForTurn return false.
    EXPECT_FALSE (turns.waitForTurn ("g", 0, [] { return true; }));
    EXPECT_TRUE (turns.waitForTurn ("g", 0, [] { return false; }));
}
