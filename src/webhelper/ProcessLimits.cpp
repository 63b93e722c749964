#include "ProcessWatch.h"
#include "ProcessWatchState.h"

#include "HelperEvents.h"

#include <algorithm>
#include <set>

// The limits that end a web process: memory for all the helper's
// processes together, a page left unanswered, CPU out of sight, and
// navigations to new documents (ProcessWatch.h).

namespace processwatch
{
using namespace state;

namespace
{
/** When each process group was last probed. */
std::map<int, gint64> lastGroupProbe;

/** The oldest wait of the view's process that is not over; at 0 for none. */
HelperView::Wait oldestWait (const HelperView& view)
{
    auto oldest = view.unresponsive;
    if (! view.unansweredCalls.empty())
    {
        // Tokens grow with time: the first call is the oldest one.
        const auto& call = view.unansweredCalls.begin()->second;
        if (oldest.at == 0 || call.at < oldest.at)
            oldest = call;
    }
    return oldest;
}

} // namespace

namespace state
{
/** Unanswered for a few seconds while its main thread had work (it ran,
    or waited in the run queue: a loop on a loaded machine), or for longer
    whatever it does: a new view would only wait with it. A process that
    answers late because it idles between bits of work is no reason for
    another one. */
bool seemsStuck (const HelperView& view)
{
    constexpr gint64 busyAfterUs = 3000 * usPerMs;
    constexpr gint64 anywayAfterUs = (gint64) (hungCpuSeconds * 1000.0) * usPerMs;
    const auto since = oldestWait (view).at;
    const auto now = g_get_monotonic_time();
    if (! view.documentCommitted || since == 0 || now - since <= busyAfterUs)
        return false;
    const auto pid = processOf (view.processGroup);
    return pid == 0 || now - since > anywayAfterUs
        || processes.mainThreadWantedSince (pid, since) >= 0.5 * (double) (now - since) / G_USEC_PER_SEC;
}

//==============================================================================
void checkMemory()
{
    const long total = processes.totalResidentMiB();
    if (total <= (long) memoryLimitMiB)
        return;
    const auto victim = processes.largest();
    if (victim == 0 || victim == lastKilled)
        return;   // ended already, not yet gone
    const bool network = victim == processes.networkProcess();
    helperevents::log ("the helper and its processes held %ld MiB together (the helper %ld MiB), over their limit of %u MiB: "
                       "ended the %s process holding the most (%ld MiB)",
                       total, processes.ownResidentMiB(), memoryLimitMiB, network ? "network" : "web",
                       processes.residentMiB (victim));
    if (network)
        networkEndedByWatch (victim, "memory");
    else
        endProcess (victim, "memory");
}

/** When the last view of the process was shown or ended a load; now when
    one is shown or loading. */
gint64 lastShownOf (pid_t pid, gint64 now)
{
    gint64 last = 0;
    for (auto& entry : *watchedViews)
    {
        const auto& view = *entry.second;
        if (! isLive (view) || processOf (view.processGroup) != pid)
            continue;
        // A load counts as being in sight, and so does a new process's start
        // before its first load ended, for as long as a slow page may take
        // (then the page is judged as any other).
        const auto slowest = (gint64) waitingLimitMs * usPerMs;
        const bool loading = (view.loadStartedAt != 0 && now - view.loadStartedAt < slowest)
                             || (view.loadEndedAt == 0 && now - processes.watchedSince (pid) < slowest);
        last = std::max (last, view.shown || loading ? now : std::max (view.hiddenSince, view.loadEndedAt));
    }
    return last;
}

bool servesKnownPages (pid_t pid)
{
    for (auto& [id, group] : groups)
        if (group.pid == pid && hasLiveViews (id))
            return true;
    return false;
}

void checkHiddenCpu()
{
    const auto now = g_get_monotonic_time();
    const auto window = hiddenCpuWindowMs * usPerMs;
    for (auto pid : processes.pids())
    {
        // A process whose pages are not known is never taken for a hidden one.
        if (pid == lastKilled || ! servesKnownPages (pid) || now - processes.watchedSince (pid) < window
            || now - lastShownOf (pid, now) < window)
            continue;
        const double share = processes.processCpuShareSince (pid, now - window);
        if (share <= hiddenCpuShare)
            continue;
        helperevents::log ("a web process none of whose pages was shown used %.0f %% of a core over %d s: ended",
                           100.0 * share, hiddenCpuWindowMs / 1000);
        endProcess (pid, "CPU");
        return;
    }
}

//==============================================================================
struct ProbeContext
{
    gint64 viewId;
    guint64 token;
};

void onProbeAnswered (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* context = static_cast<ProbeContext*> (data);
    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error))
        g_object_unref (value);
    g_clear_error (&error);
    callAnswered (context->viewId, context->token);
    delete context;
}

void probe (HelperView* view)
{
    // A literal in the page's world: nothing a page defines can change it.
    auto* context = new ProbeContext { view->id, callSent (view) };
    webkit_web_view_evaluate_javascript (view->web, "0", -1, nullptr, nullptr, nullptr, onProbeAnswered, context);
}

/** Hung: the main thread spent hungCpuSeconds of its own since the wait
    began, or slept (neither ran nor waited for a CPU) for waitingLimitMs.
    A process that cannot be read is judged by the clock alone. */
bool isHung (const HelperView& view, const HelperView::Wait& wait, gint64 now, double& cpuUsed, double& slept)
{
    const auto elapsed = (double) (now - wait.at) / G_USEC_PER_SEC;
    const auto pid = processOf (view.processGroup);
    double cpu = 0.0, wanted = 0.0;
    if (pid == 0 || ! ProcessSet::readMainThread (pid, cpu, wanted))
    {
        cpuUsed = -1.0;
        slept = elapsed;
        return elapsed * 1000.0 > waitingLimitMs;
    }
    // Read only once the process was known: from its first sample on.
    const auto first = std::max (wait.at, processes.watchedSince (pid));
    cpuUsed = wait.cpu >= 0.0 ? cpu - wait.cpu : processes.mainThreadCpuSince (pid, first);
    const auto worked = wait.wanted >= 0.0 ? wanted - wait.wanted : processes.mainThreadWantedSince (pid, first);
    slept = std::max (0.0, (double) (now - first) / G_USEC_PER_SEC - worked);
    return cpuUsed >= hungCpuSeconds || slept * 1000.0 > waitingLimitMs;
}

void checkResponsiveness()
{
    const auto now = g_get_monotonic_time();
    // Views of one group share a process: one probe a group is enough, and
    // it goes to each of them in turn (the one answered longest ago).
    std::map<int, HelperView*> toProbe;
    std::set<int> busyGroups;
    for (auto& entry : *watchedViews)
    {
        auto* view = entry.second;
        if (! isLive (*view) || ! view->documentCommitted)
            continue;

        const auto wait = oldestWait (*view);
        double cpuUsed = 0.0, slept = 0.0;
        if (wait.at != 0 && isHung (*view, wait, now, cpuUsed, slept))
        {
            helperevents::log ("the web process left a page unanswered for %d s (%.1f s of its own CPU, %.1f s asleep): ended",
                               (int) ((now - wait.at) / (1000 * usPerMs)), cpuUsed, slept);
            groups[view->processGroup].endedFor = "unanswered";
            if (const auto pid = processOf (view->processGroup))
                rememberKill (pid, "unanswered");
            // Every view of that process hears of its end from WebKit.
            webkit_web_view_terminate_web_process (view->web);
            return;
        }
        if (! view->unansweredCalls.empty())
        {
            busyGroups.insert (view->processGroup);
            continue;
        }
        auto& candidate = toProbe[view->processGroup];
        if (candidate == nullptr || view->lastAnswered < candidate->lastAnswered)
            candidate = view;
    }

    for (auto& [group, view] : toProbe)
    {
        if (busyGroups.count (group) != 0 || now - lastGroupProbe[group] < probeIntervalMs * usPerMs)
            continue;
        lastGroupProbe[group] = now;
        probe (view);
    }
}

void forgetGroupProbe (int group)
{
    lastGroupProbe.erase (group);
}
} // namespace state

void navigationAsked (HelperView* view)
{
    const auto now = g_get_monotonic_time();
    auto& recent = view->recentNavigations;
    while (! recent.empty() && now - recent.front() > navigationWindowMs * usPerMs)
        recent.pop_front();
    recent.push_back (now);

    auto& group = groups[view->processGroup];
    if ((int) recent.size() <= maxNavigationRequests || ! isLive (*view) || ! group.endedFor.empty())
        return;
    helperevents::log ("a page asked for %d navigations to new documents within %d minutes (the engine keeps each in "
                       "the helper until its process ends): its web process was ended",
                       (int) recent.size(), (int) (navigationWindowMs / 60000));
    group.endedFor = "navigations";
    if (const auto pid = processOf (view->processGroup))
        rememberKill (pid, "navigations");
    webkit_web_view_terminate_web_process (view->web);
}

} // namespace processwatch
