/*
 * Hands out per-group install tickets and serves them one at a time, all under one mutex, with one
 * condition variable that every change notifies to all. A task calls drawTicket when queued,
 * waitForTurn before installing and releaseTurn when it ends. Meanwhile hold and release pause
 * serving, and wakeAll lets waiters re-check their stop test.
 */
#include "downloads/InstallTurns.h"

juce::int64 InstallTurns::drawTicket (const juce::String& groupKey)
{
    const std::lock_guard<std::mutex> hold (lock);
    // Post-increment means a new group hands out ticket 0 first, which matches nowServing's
    // starting value of 0.
    return groups[groupKey].nextTicket++;
}

bool InstallTurns::waitForTurn (const juce::String& groupKey, juce::int64 ticket,
                                const std::function<bool()>& shouldStop)
{
    std::unique_lock<std::mutex> locked (lock);

    for (;;)
    {
        if (shouldStop())
            return false;
        if (groups[groupKey].nowServing != ticket)
        {
            turnChanged.wait (locked);
            continue;
        }
        if (! held)
            return true;

        // Counted only while the ticket is being served but serving is held, so getHeldWaiters
        // reports the tasks blocked by hold() alone.
        ++heldWaiters;
        turnChanged.wait (locked);
        --heldWaiters;
    }
}

void InstallTurns::releaseTurn (const juce::String& groupKey, juce::int64 ticket)
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        auto& group = groups[groupKey];

        // Tickets below nowServing were already passed and are not stored. Example: serving 2,
        // ticket 3 gives up early and waits in the set; when 2 ends, the loop moves serving to 3,
        // finds 3 there too, and stops at 4.
        if (ticket >= group.nowServing)
            group.finishedTickets.insert (ticket);

        while (group.finishedTickets.erase (group.nowServing) > 0)
            ++group.nowServing;
    }
    turnChanged.notify_all();
}

void InstallTurns::wakeAll()
{
    // Taking the lock orders this wake-up after any waiter's test of its stop
    // condition: a waiter that tested before the flag was set is already
    // asleep and gets the notification, so it cannot be missed.
    {
        const std::lock_guard<std::mutex> hold (lock);
    }
    turnChanged.notify_all();
}

InstallTurns::Group InstallTurns::getGroup (const juce::String& groupKey) const
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto found = groups.find (groupKey);
    return found != groups.end() ? found->second : Group {};
}

void InstallTurns::hold()
{
    const std::lock_guard<std::mutex> locked (lock);
    held = true;
}

void InstallTurns::release()
{
    {
        const std::lock_guard<std::mutex> locked (lock);
        held = false;
    }
    turnChanged.notify_all();
}

int InstallTurns::getHeldWaiters() const
{
    const std::lock_guard<std::mutex> locked (lock);
    return heldWaiters;
}
