/*
 * Pairs a GCancellable with a timer thread that cancels it once the timeout passes, unless the
 * destructor sets finished first and wakes the thread.
 */
#include "platform/GioWatchdog.h"

#include <chrono>
#include <system_error>

namespace platform
{

GioWatchdog::GioWatchdog (int timeoutMs)
    : cancellable (g_cancellable_new())
{
    try
    {
        thread = std::thread ([this, timeoutMs]
        {
            std::unique_lock<std::mutex> lock (mutex);
            // wait_for with a predicate returns false only when time ran out with finished still
            // unset.
            if (! wake.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return finished; }))
                g_cancellable_cancel (cancellable);
        });
    }
    catch (const std::system_error&)
    {
        // isRunning() tells the caller.
    }
}

GioWatchdog::~GioWatchdog()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        finished = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    g_object_unref (cancellable);
}

} // namespace platform
