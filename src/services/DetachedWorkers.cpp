/*
 * Starts jobs on detached threads, or through a test launcher when one is set. The launcher is
 * copied under the lock and called outside it.
 */
#include "services/DetachedWorkers.h"

#include <system_error>
#include <thread>

bool DetachedWorkers::launchDetached (std::function<void()> job)
{
    try
    {
        // std::thread throws std::system_error when the system cannot start a thread; that becomes
        // false below.
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

bool DetachedWorkers::start (std::function<void()> job)
{
    Launcher custom;
    {
        std::lock_guard<std::mutex> hold (lock);
        custom = launcher;
    }
    return custom ? custom (std::move (job)) : launchDetached (std::move (job));
}

void DetachedWorkers::setLauncherForTesting (Launcher newLauncher)
{
    std::lock_guard<std::mutex> hold (lock);
    launcher = std::move (newLauncher);
}
