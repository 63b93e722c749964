#pragma once

#include <functional>
#include <mutex>

/** Starts the detached worker threads of one kind of request (sign-in
    requests, inbox requests, ...). A thread that cannot be started is
    reported as false, never thrown, so every caller can take its normal
    failure path. Tests replace the launcher to make starting fail.
    Any thread. */
class DetachedWorkers
{
public:
    using Launcher = std::function<bool (std::function<void()> job)>;

    /** Runs the job on a new detached thread; false when none could start. */
    bool start (std::function<void()> job);

    /** Replaces how threads are started (empty: real threads again). */
    void setLauncherForTesting (Launcher newLauncher);

    /** A real detached thread; false when the system refused one. */
    static bool launchDetached (std::function<void()> job);

private:
    std::mutex lock;
    Launcher launcher;
};
