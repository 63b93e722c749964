#include "ProcessWatch.h"

#include "HelperEvents.h"
#include "ProcessSet.h"

#include <algorithm>
#include <set>

namespace processwatch
{
namespace
{
constexpr gint64 usPerMs = 1000;
constexpr int listEveryTicks = 8;   // and on each new document

/** Views made related to each other, and the web process they share. */
struct Group
{
    pid_t pid = 0;           // 0 until the process is seen
    std::string endedFor;    // set once the watch ended its process
    gint64 goneAt = 0;       // when its process was first seen gone, not ended by the watch
};

const std::map<gint64, HelperView*>* watchedViews = nullptr;
guint64 nextToken = 1;
int ticksSinceListing = 1000;
std::map<int, Group> groups;
/** When each process group was last probed. */
std::map<int, gint64> lastGroupProbe;
ProcessSet processes;
/** The last process ended by pid, and why: its views may belong to no
    known group. */
pid_t lastKilled = 0;
std::string lastKilledFor;
gint64 lastKilledAt = 0;
/** It was the network process: web processes may end with it. */
bool lastKilledNetwork = false;
/** The network process the watch ended, until it is gone. */
pid_t endedNetwork = 0;

bool isLive (const HelperView& view)
{
    return view.web != nullptr && view.processRunning;
}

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

pid_t processOf (int group)
{
    const auto found = groups.find (group);
    return found != groups.end() && processes.isRunning (found->second.pid) ? found->second.pid : 0;
}

HelperView::Wait waitFromNow (int group)
{
    HelperView::Wait wait;
    wait.at = g_get_monotonic_time();
    if (const auto pid = processOf (group); ! ProcessSet::readMainThread (pid, wait.cpu, wait.wanted))
        wait.cpu = wait.wanted = -1.0;
    return wait;
}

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

bool hasLiveViews (int group)
{
    for (auto& entry : *watchedViews)
        if (entry.second->processGroup == group && isLive (*entry.second))
            return true;
    return false;
}

bool isWaiting (const std::pair<const int, Group>& group)
{
    return group.second.endedFor.empty() && ! processes.isRunning (group.second.pid) && hasLiveViews (group.first);
}

void noticeEndedProcesses();

/** Relists the processes; a web process that appeared goes to the group
    given (its first load was just asked for), or found later to the one
    group still waiting for its process, else it is one the engine started
    for no page the helper knows. */
void takeNewcomers (int forGroup)
{
    processes.refresh (true);
    ticksSinceListing = 0;
    noticeEndedProcesses();
    for (auto pid : processes.newcomers())
    {
        if (forGroup == 0 && std::count_if (groups.begin(), groups.end(), isWaiting) == 1)
            forGroup = std::find_if (groups.begin(), groups.end(), isWaiting)->first;
        auto found = groups.find (forGroup);
        if (found != groups.end() && ! processes.isRunning (found->second.pid))
        {
            found->second.pid = pid;
            found->second.goneAt = 0;
            helperevents::log ("web process %d serves the pages of group %d", (int) pid, forGroup);
        }
        else
        {
            helperevents::log ("web process %d started for no known page (counted, and ended first when it holds the most)",
                               (int) pid);
        }
    }
}

void rememberKill (pid_t pid, const char* why)
{
    lastKilled = pid;
    lastKilledNetwork = pid == processes.networkProcess();
    lastKilledFor = why;
    lastKilledAt = g_get_monotonic_time();
}

/** Ends the process of the group (or the process alone, when no group
    owns it); its views hear of it from WebKit. */
void endProcess (pid_t pid, const char* why)
{
    for (auto& [id, group] : groups)
        if (group.pid == pid)
            group.endedFor = why;
    rememberKill (pid, why);
    ProcessSet::kill (pid);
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
    endProcess (victim, "memory");
    if (network)
    {
        // No view hears of it from WebKit: the engine starts another one
        // when a page next asks for something, and loads no page again.
        // Every page with a document may have had Blobs there.
        endedNetwork = victim;
        const auto now = g_get_monotonic_time();
        for (auto& entry : *watchedViews)
        {
            auto* view = entry.second;
            if (isLive (*view) && view->documentCommitted
                && (view->reloadedAfterNetworkEndAt == 0 || now - view->reloadedAfterNetworkEndAt > minNetworkReloadGapMs * usPerMs))
                view->reloadAfterNetworkEnd = true;
        }
        auto* b = helperevents::begin ("networkEnded", 0);
        helperevents::addString (b, "reason", "memory");
        helperevents::send (b);
    }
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

/** A group's process that ended without the watch ending it. Its views
    are normally told by WebKit (and are then no longer live). When they
    are not, the engine has moved them to processes of its own, without
    telling them, and reloads the pages they had shown; a view whose first
    load had not finished has nothing to reload and would stay blank: its
    load is asked for again. */
void noticeEndedProcesses()
{
    const auto now = g_get_monotonic_time();
    // WebKit tells the views when it reads the end of the process's
    // connection, which may come a little after the kernel listed it gone.
    constexpr gint64 toldWithinUs = 2 * G_USEC_PER_SEC;
    for (auto& [id, group] : groups)
    {
        if (group.pid == 0 || processes.isRunning (group.pid) || ! group.endedFor.empty())
            continue;
        if (group.goneAt == 0)
        {
            group.goneAt = now;
            helperevents::log ("web process %d of group %d ended (not by the helper)", (int) group.pid, id);
            continue;
        }
        if (group.goneAt < 0 || now - group.goneAt < toldWithinUs)
            continue;
        group.goneAt = -1;   // handled
        for (auto& entry : *watchedViews)
        {
            auto* view = entry.second;
            if (view->processGroup != id || ! isLive (*view))
                continue;
            helperevents::log ("view %lld was moved to another web process without being told", (long long) view->id);
            view->unansweredCalls.clear();
            view->unresponsive = {};
            view->documentCommitted = false;
            view->lastAnswered = now;
            if (view->loadEndedAt == 0 && ! view->askedUrl.empty())
            {
                helperevents::log ("view %lld had not finished its first load: asked for it again", (long long) view->id);
                webkit_web_view_load_uri (view->web, view->askedUrl.c_str());
                loadAsked (view);
            }
        }
    }
}

struct ReloadContext
{
    gint64 viewId;
    guint64 token;
};

void onReloadProbeAnswered (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* context = static_cast<ReloadContext*> (data);
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
    if (value != nullptr)
        g_object_unref (value);
    g_clear_error (&error);
    callAnswered (context->viewId, context->token);
    const auto found = watchedViews->find (context->viewId);
    auto* view = found != watchedViews->end() ? found->second : nullptr;
    delete context;
    if (view == nullptr || ! isLive (*view) || value == nullptr)
        return;   // ended meanwhile: it is loaded again when shown
    helperevents::log ("view %lld loaded again: the network process that held its Blobs was ended", (long long) view->id);
    webkit_web_view_reload (view->web);
    loadAsked (view);
}

/** Once the ended network process is gone, each page it served is asked
    a trivial call: its answer means the web process goes on, and the
    reload follows. */
void reloadAfterNetworkEnd()
{
    if (endedNetwork == 0 || processes.isRunning (endedNetwork))
        return;
    endedNetwork = 0;
    const auto now = g_get_monotonic_time();
    for (auto& entry : *watchedViews)
    {
        auto* view = entry.second;
        if (! view->reloadAfterNetworkEnd)
            continue;
        view->reloadAfterNetworkEnd = false;
        if (! isLive (*view))
            continue;
        view->reloadedAfterNetworkEndAt = now;
        auto* context = new ReloadContext { view->id, callSent (view) };
        webkit_web_view_evaluate_javascript (view->web, "0", -1, nullptr, nullptr, nullptr, onReloadProbeAnswered, context);
    }
}

/** Groups whose views are all gone and whose process is gone too. */
void dropFinishedGroups()
{
    for (auto it = groups.begin(); it != groups.end();)
    {
        if (! hasLiveViews (it->first) && ! processes.isRunning (it->second.pid))
        {
            lastGroupProbe.erase (it->first);
            it = groups.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

guint tickInterval = 0;
gboolean onTick (gpointer);

void tickEvery (guint ms)
{
    tickInterval = ms;
    g_timeout_add (ms, onTick, nullptr);
}

gboolean onTick (gpointer)
{
    if (++ticksSinceListing >= listEveryTicks)
        takeNewcomers (0);
    else
        processes.refresh (false);
    if (lastKilled != 0 && ! processes.isRunning (lastKilled)
        && g_get_monotonic_time() - lastKilledAt > 5 * G_USEC_PER_SEC)
        lastKilled = 0;

    checkMemory();
    checkResponsiveness();
    checkHiddenCpu();
    noticeEndedProcesses();
    reloadAfterNetworkEnd();
    dropFinishedGroups();

    // Memory on its way up is read ten times a second.
    const guint wanted = processes.totalResidentMiB() > (long) memoryLimitMiB / 2 ? (guint) pollMs : (guint) restingPollMs;
    if (wanted == tickInterval)
        return G_SOURCE_CONTINUE;
    tickEvery (wanted);
    return G_SOURCE_REMOVE;
}

void onResponsiveChanged (WebKitWebView* web, GParamSpec*, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    if (webkit_web_view_get_is_web_process_responsive (web))
        view->unresponsive = {};
    else if (view->unresponsive.at == 0)
        view->unresponsive = waitFromNow (view->processGroup);
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // A document of the view's current process: it answers. Calls sent
    // before no longer tell anything.
    auto* view = static_cast<HelperView*> (data);
    view->documentCommitted = true;
    view->unansweredCalls.clear();
    view->lastAnswered = g_get_monotonic_time();
}
} // namespace

WebKitMemoryPressureSettings* makeMemoryPressureSettings()
{
    auto* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit (settings, memoryLimitMiB);
    // Caches go at a half and three quarters of the limit; at the limit the
    // process is ended (without a kill threshold it would only be asked to
    // free memory).
    // (Strict first: each must stay above the conservative one.)
    webkit_memory_pressure_settings_set_strict_threshold (settings, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold (settings, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold (settings, 1.0);
    webkit_memory_pressure_settings_set_poll_interval (settings, 2.0);
    return settings;
}

void start (const std::map<gint64, HelperView*>& views)
{
    watchedViews = &views;
    tickEvery (restingPollMs);
}

void attach (HelperView* view)
{
    g_signal_connect (view->web, "notify::is-web-process-responsive", G_CALLBACK (onResponsiveChanged), view);
    g_signal_connect (view->web, "load-changed", G_CALLBACK (onLoadChanged), view);
}

void joined (HelperView* view, bool newGroup)
{
    view->processRunning = true;
    view->documentCommitted = false;
    view->unansweredCalls.clear();
    view->unresponsive = {};
    view->lastAnswered = g_get_monotonic_time();
    if (newGroup)
        groups[view->processGroup] = Group();
}

void loadAsked (HelperView* view)
{
    // WebKit starts a view's web process as its first load is asked for.
    const auto found = groups.find (view->processGroup);
    if (found != groups.end() && found->second.endedFor.empty() && ! processes.isRunning (found->second.pid))
        takeNewcomers (view->processGroup);
}

HelperView* relativeForNewView()
{
    if (watchedViews == nullptr)
        return nullptr;
    struct Candidate
    {
        HelperView* view = nullptr;
        bool stuck = false;
        gint64 lastAnswered = 0;
    };
    std::map<int, Candidate> running;
    for (auto& entry : *watchedViews)
    {
        auto* view = entry.second;
        const auto group = groups.find (view->processGroup);
        if (! isLive (*view) || group == groups.end() || ! group->second.endedFor.empty())
            continue;
        auto& c = running[view->processGroup];
        c.view = view;
        c.stuck = c.stuck || seemsStuck (*view);
        c.lastAnswered = std::max (c.lastAnswered, view->lastAnswered);
    }

    const Candidate* best = nullptr;
    for (auto& [group, c] : running)
        if (! c.stuck)
            return c.view;
        else if (best == nullptr || c.lastAnswered > best->lastAnswered)
            best = &c;

    // Every running process seems stuck: a process of its own while there
    // are few, else the one that answered last (it is ended or recovers).
    if (best == nullptr || (int) running.size() < maxProcessGroups)
        return nullptr;
    return best->view;
}

void setShown (HelperView* view, bool shown)
{
    if (shown == view->shown && (shown || view->hiddenSince != 0))
        return;
    view->shown = shown;
    view->hiddenSince = shown ? 0 : g_get_monotonic_time();
}

guint64 callSent (HelperView* view)
{
    const auto token = nextToken++;
    view->unansweredCalls[token] = waitFromNow (view->processGroup);
    return token;
}

void callAnswered (gint64 viewId, guint64 token)
{
    if (watchedViews == nullptr)
        return;
    const auto found = watchedViews->find (viewId);
    if (found == watchedViews->end())
        return;
    auto* view = found->second;
    if (view->unansweredCalls.erase (token) != 0)
        view->lastAnswered = g_get_monotonic_time();
}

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

std::string processEnded (HelperView* view)
{
    view->processRunning = false;
    view->recentNavigations.clear();
    view->unansweredCalls.clear();
    view->unresponsive = {};
    view->documentCommitted = false;
    view->lastAnswered = g_get_monotonic_time();

    const auto found = groups.find (view->processGroup);
    if (found != groups.end() && ! found->second.endedFor.empty())
        return found->second.endedFor;
    // A process no group was known to own may be the one just ended, and a
    // web process may end with the network process the watch ended. A
    // group whose own process is known and was not ended by the watch
    // ended otherwise (the engine's own memory limit, a crash), even just
    // after the watch ended another group's process.
    const bool mayBeTheEnded = lastKilledNetwork || found == groups.end() || found->second.pid == 0
                            || found->second.pid == lastKilled;
    if (mayBeTheEnded && lastKilledAt != 0 && g_get_monotonic_time() - lastKilledAt < 5 * G_USEC_PER_SEC)
        return lastKilledFor;
    return {};
}
} // namespace processwatch
