#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

/** Install turns: downloads run in parallel, but the installs of one install
    group run one at a time in the order their tasks were queued. Works like
    a ticket counter: a task draws a ticket when queued, waits until its
    ticket is served before installing, and gives its ticket up when it ends
    (installed, failed or cancelled), which lets later tickets move up.

    One lock guards every group; one condition variable, always notified to
    all, wakes the waiters of every group (each re-tests its own). Any
    thread. */
class InstallTurns
{
public:
    struct Group
    {
        juce::int64 nextTicket = 0;
        juce::int64 nowServing = 0;
        std::set<juce::int64> finishedTickets;   // given up before their turn came
    };

    /** Draws the group's next ticket (the group is created on first use). */
    juce::int64 drawTicket (const juce::String& groupKey);

    /** Blocks until the ticket is served or shouldStop() becomes true; true
        when the task may install. shouldStop is tested first, so a stopped
        task never installs even when its turn has come (nor while held). Whoever makes
        shouldStop() true must call wakeAll() afterwards. */
    bool waitForTurn (const juce::String& groupKey, juce::int64 ticket, const std::function<bool()>& shouldStop);

    /** Gives the ticket up (served or not) and wakes every waiter. */
    void releaseTurn (const juce::String& groupKey, juce::int64 ticket);

    /** Wakes every waiter so it re-tests its stop condition. */
    void wakeAll();

    /** While held, no turn is served: a task whose ticket has come waits on
        until release() (the start settles what a killed Hub left first). */
    void hold();
    void release();

    /** Tasks whose ticket has come and that wait only for release(). */
    int getHeldWaiters() const;

    /** A copy of a group's counters (a missing group reads as new). */
    Group getGroup (const juce::String& groupKey) const;

private:
    mutable std::mutex lock;
    std::condition_variable turnChanged;
    std::map<juce::String, Group> groups;
    bool held = false;
    int heldWaiters = 0;
};
