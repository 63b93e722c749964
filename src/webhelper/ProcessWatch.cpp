#include "ProcessWatch.h"
#include "ProcessWatchState.h"

#include "HelperEvents.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>
#include <set>
#include <sys/wait.h>

// The process groups (which web process serves which views), the tick that
// reads the processes and runs the checks, and the views' own events. The
// limits are in ProcessLimits.cpp, the reloads after the network process
// went away in NetworkReloads.cpp.

namespace processwatch
{
namespace state
{
const std::map<gint64, HelperView*>* watchedViews = nullptr;
std::map<int, Group> groups;
ProcessSet processes;
pid_t lastKilled = 0;
std::string lastKilledFor;
gint64 lastKilledAt = 0;
bool lastKilledNetwork = false;

bool isLive (const HelperView& view)
{
    return view.web != nullptr && view.processRunning;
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

bool hasLiveViews (int group)
{
    for (auto& entry : *watchedViews)
        if (entry.second->processGroup == group && isLive (*entry.second))
            return true;
    return false;
}

HelperView* viewById (gint64 id)
{
    if (watchedViews == nullptr)
        return nullptr;
    const auto found = watchedViews->find (id);
    return found != watchedViews->end() ? found->second : nullptr;
}

void rememberKill (pid_t pid, const char* why)
{
    lastKilled = pid;
    lastKilledNetwork = pid == processes.networkProcess();
    lastKilledFor = why;
    lastKilledAt = g_get_monotonic_time();
}

void endProcess (pid_t pid, const char* why)
{
    for (auto& [id, group] : groups)
        if (group.pid == pid)
            group.endedFor = why;
    rememberKill (pid, why);
    ProcessSet::kill (pid);
}
} // namespace state

using namespace state;

namespace
{
constexpr int listEveryTicks = 8;   // and on each new document

guint64 nextToken = 1;
int ticksSinceListing = 1000;

bool isWaiting (const std::pair<const int, Group>& group)
{
    return group.second.endedFor.empty() && ! processes.isRunning (group.second.pid) && hasLiveViews (group.first);
}

void noticeEndedProcesses();

/** Relists the processes; a web process that appeared goes to the group
    given (its first load was just asked for), or found later to the one
    group still waiting for its process, else it is one the engine started
    for no page the helper knows. A group whose last process ended on its
    own keeps that end in mind (gone, goneAt) until its views were seen
    to: the next one may have come before any of them was told. */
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
            helperevents::log ("web process %d serves the pages of group %d", (int) pid, forGroup);
        }
        else
        {
            helperevents::log ("web process %d started for no known page (counted, and ended first when it holds the most)",
                               (int) pid);
        }
    }
}

/** A group's process that ended without the watch ending it. Its views
    are normally told by WebKit (and are then no longer live). When they
    are not, the engine has moved them to processes of its own, without
    telling them, and reloads the pages they had shown; a view whose first
    load had not finished has nothing to reload and would stay blank: its
    load is asked for again. That holds however soon the engine started
    the group's next process. */
void noticeEndedProcesses()
{
    const auto now = g_get_monotonic_time();
    // WebKit tells the views when it reads the end of the process's
    // connection, which may come a little after the kernel listed it gone.
    constexpr gint64 toldWithinUs = 2 * G_USEC_PER_SEC;
    for (auto& [id, group] : groups)
    {
        if (! group.endedFor.empty())
            continue;
        if (group.pid != 0 && ! processes.isRunning (group.pid) && group.gone != group.pid)
        {
            group.gone = group.pid;
            group.goneAt = now;
            helperevents::log ("web process %d of group %d ended (not by the helper)", (int) group.pid, id);
            continue;
        }
        if (group.goneAt == 0 || now - group.goneAt < toldWithinUs)
            continue;
        const auto goneAt = group.goneAt;
        group.goneAt = 0;   // handled
        for (auto& entry : *watchedViews)
        {
            auto* view = entry.second;
            // Views the next process served meanwhile (a document came, or
            // a load began) are its own already.
            if (view->processGroup != id || ! isLive (*view) || view->lastAnswered >= goneAt)
                continue;
            helperevents::log ("view %lld was moved to another web process without being told", (long long) view->id);
            view->unansweredCalls.clear();
            view->unresponsive = {};
            view->documentCommitted = false;
            view->lastAnswered = now;
            if (view->loadEndedAt == 0 && ! view->askedUrl.empty() && view->loadStartedAt < goneAt)
            {
                helperevents::log ("view %lld had not finished its first load: asked for it again", (long long) view->id);
                webkit_web_view_load_uri (view->web, view->askedUrl.c_str());
                loadAsked (view);
            }
        }
    }
}

/** Groups whose views are all gone and whose process is gone too. */
void dropFinishedGroups()
{
    for (auto it = groups.begin(); it != groups.end();)
    {
        if (! hasLiveViews (it->first) && ! processes.isRunning (it->second.pid))
        {
            forgetGroupProbe (it->first);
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
    // While no network process is known, every tick: the next one is to be
    // known before it can go away in its turn.
    if (++ticksSinceListing >= listEveryTicks || processes.networkProcess() == 0)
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
    checkNetworkProcess();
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
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<HelperView*> (data)->reloadingAfterNetworkEnd = false;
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

void endEngineProcesses()
{
    processes.refresh (true);
    std::vector<pid_t> running (processes.pids());
    if (processes.networkProcess() != 0)
        running.push_back (processes.networkProcess());
    for (auto pid : running)
        ProcessSet::kill (pid);
    for (auto pid : running)
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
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
