#pragma once

#include <glib.h>

#include <deque>
#include <map>
#include <sys/types.h>
#include <vector>

/** The helper's own process and its children as the kernel sees them: the
    web processes (which run, how much memory each holds, how much CPU each
    and each one's main thread, where pages run their scripts and layout,
    has used, sampled on every refresh and kept for a little over the
    longest span the watch asks about), the network process (which keeps
    the pages' Blobs and caches) and anything else the engine started. Main
    loop only. */
class ProcessSet
{
public:
    struct Sample
    {
        gint64 at = 0;            // monotonic microseconds
        double processCpu = 0.0;  // seconds, every thread
        double mainThreadCpu = 0.0;
        double mainThreadWanted = 0.0;   // on the CPU or waiting for one

        long residentMiB = 0;
    };

    /** Reads every process again; the list of processes itself only when
        relist is set (it costs a walk of the helper's children). */
    void refresh (bool relist);

    /** The running web processes. */
    const std::vector<pid_t>& pids() const noexcept { return web; }
    /** Web processes that appeared at the last relisting (in the kernel's order). */
    const std::vector<pid_t>& newcomers() const noexcept { return appeared; }
    /** The network process; 0 while none runs. */
    pid_t networkProcess() const noexcept { return network; }

    bool isRunning (pid_t pid) const;
    long residentMiB (pid_t pid) const;
    /** Every process together: the helper, its web processes, its network
        process and any other child. */
    long totalResidentMiB() const;
    long ownResidentMiB() const noexcept { return own; }
    /** The web or network process holding the most; 0 for none. */
    pid_t largest() const;

    /** CPU seconds the main thread used since the time given (from the
        oldest sample when none is that old). */
    double mainThreadCpuSince (pid_t pid, gint64 since) const;
    /** The whole process's share of a core since then, over the time
        between the samples it is read from: a main loop held up on a
        loaded machine samples late, and the oldest sample that covers the
        span may be older than asked. */
    double processCpuShareSince (pid_t pid, gint64 since) const;
    /** Seconds the main thread ran or waited to run (in the kernel's run
        queue) since then: it had work, whether or not it got the CPU. */
    double mainThreadWantedSince (pid_t pid, gint64 since) const;
    /** When the oldest sample kept of the process was taken; 0 for none. */
    gint64 watchedSince (pid_t pid) const;
    /** The main thread's CPU seconds and run-or-wait seconds now, read
        afresh; false when the process cannot be read. */
    static bool readMainThread (pid_t pid, double& cpu, double& wanted);

    /** SIGKILL, only while it is still one of the helper's WebKit processes. */
    static void kill (pid_t pid);

    static constexpr gint64 keepUs = 40 * G_USEC_PER_SEC;

private:
    const Sample* sampleAt (pid_t pid, gint64 since) const;

    std::vector<pid_t> web, others, appeared;
    pid_t network = 0;
    long own = 0;
    std::map<pid_t, std::deque<Sample>> samples;
};
