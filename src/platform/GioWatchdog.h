#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform
{

/** A GCancellable that a helper thread cancels when the time runs out, so no
    call into the session bus can block longer than that (a keyring waiting on
    a password prompt, or a service that holds its name without answering,
    would otherwise block for a long time or for ever). */
class GioWatchdog
{
public:
    explicit GioWatchdog (int timeoutMs);
    ~GioWatchdog();

    GioWatchdog (const GioWatchdog&) = delete;
    GioWatchdog& operator= (const GioWatchdog&) = delete;

    GCancellable* get() const noexcept { return cancellable; }

    /** False when the helper thread could not start: callers then decide
        whether the calls' own time-outs are enough. */
    bool isRunning() const noexcept { return thread.joinable(); }

private:
    GCancellable* cancellable;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread thread;
};

} // namespace platform
