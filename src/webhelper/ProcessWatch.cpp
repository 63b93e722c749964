#include "ProcessWatch.h"

#include "HelperEvents.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace processwatch
{
namespace
{
const std::map<gint64, HelperView*>* watchedViews = nullptr;
guint64 nextToken = 1;
int ticksSinceListing = 1000;
/** When each process group (views sharing one web process) was last probed. */
std::map<int, gint64> lastGroupProbe;
std::vector<pid_t> webProcesses;
pid_t lastKilled = 0;   // ended already, maybe not yet gone

constexpr gint64 usPerMs = 1000;
constexpr int listEveryTicks = 10;   // and every 1 to 5 s (besides each new document)

//==============================================================================
/** The start of a file under /proc (empty is fine); false when it cannot
    be opened or read, with errno saying why. */
bool readSmallFile (const std::string& path, std::string& text)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof (buffer) - 1);
    const int readError = errno;
    ::close (fd);
    if (n < 0)
    {
        errno = readError;
        return false;
    }
    text.assign (buffer, (size_t) n);
    return true;
}

/** The parent and name of a process, from /proc/<pid>/stat. */
bool readStat (pid_t pid, pid_t& parent, std::string& name)
{
    std::string stat;
    if (! readSmallFile ("/proc/" + std::to_string (pid) + "/stat", stat))
        return false;
    const auto open = stat.find ('(');
    const auto close = stat.rfind (')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = stat.substr (open + 1, close - open - 1);
    char state = 0;
    int parentId = 0;
    if (std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &parentId) != 2 || state == 'Z')
        return false;
    parent = (pid_t) parentId;
    return true;
}

bool isOurWebProcess (pid_t pid)
{
    pid_t parent = 0;
    std::string name;
    // The kernel cuts names to 15 characters: "WebKitWebProces".
    return readStat (pid, parent, name) && parent == ::getpid() && name.rfind ("WebKitWebProc", 0) == 0;
}

/** The helper's children, from each thread's list, or from all of /proc
    when the kernel keeps no such lists. */
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    bool listed = false;
    if (auto* tasks = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::string text;
            if (! readSmallFile (std::string ("/proc/self/task/") + entry->d_name + "/children", text))
            {
                if (errno == ENOENT && ! listed)
                    break;   // a kernel without these lists (or a thread that just ended)
                continue;
            }
            listed = true;
            for (const char* p = text.c_str(); *p != 0;)
            {
                char* end = nullptr;
                const long pid = std::strtol (p, &end, 10);
                if (end == p)
                    break;
                if (pid > 0)
                    children.push_back ((pid_t) pid);
                p = end;
            }
        }
        ::closedir (tasks);
    }
    if (listed)
        return children;

    if (auto* all = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (all))
        {
            const long pid = std::strtol (entry->d_name, nullptr, 10);
            pid_t parent = 0;
            std::string name;
            if (pid > 0 && readStat ((pid_t) pid, parent, name) && parent == ::getpid())
                children.push_back ((pid_t) pid);
        }
        ::closedir (all);
    }
    return children;
}

/** Resident memory in MiB; -1 when the process is gone. */
long residentMiB (pid_t pid)
{
    std::string statm;
    if (! readSmallFile ("/proc/" + std::to_string (pid) + "/statm", statm))
        return -1;
    unsigned long size = 0, resident = 0;
    if (std::sscanf (statm.c_str(), "%lu %lu", &size, &resident) != 2)
        return -1;
    return (long) (resident * (unsigned long) ::sysconf (_SC_PAGESIZE) / (1024 * 1024));
}

/** SIGKILL to the process, only while it is still the helper's own web
    process: the descriptor pins the process, so the check and the signal
    are about the same one even if the number was reused meanwhile. */
void killWebProcess (pid_t pid)
{
    const int fd = (int) ::syscall (SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return;
    if (isOurWebProcess (pid))
        ::syscall (SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close (fd);
}

/** Reads the web processes' memory; returns the largest in MiB. */
long checkMemory()
{
    long largest = 0;
    if (++ticksSinceListing >= listEveryTicks)
    {
        ticksSinceListing = 0;
        webProcesses.clear();
        for (auto pid : childProcesses())
            if (isOurWebProcess (pid))
                webProcesses.push_back (pid);
    }

    for (auto pid : webProcesses)
    {
        const long used = residentMiB (pid);
        largest = std::max (largest, used);
        if (used < (long) memoryLimitMiB || pid == lastKilled)
            continue;
        // Its views hear of the end from WebKit, like of any other.
        helperevents::log ("the web process used %ld MiB, over its limit of %u MiB: ended", used, memoryLimitMiB);
        killWebProcess (pid);
        lastKilled = pid;
    }
    return largest;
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

/** Since when the view's process has failed to answer; 0 while it answers. */
gint64 stuckSince (const HelperView& view)
{
    gint64 since = view.unresponsiveSince;
    if (! view.unansweredCalls.empty())
    {
        // Tokens grow with time: the first call is the oldest one.
        const auto oldest = view.unansweredCalls.begin()->second;
        since = since == 0 ? oldest : std::min (since, oldest);
    }
    return since;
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
        if (! view->processRunning || ! view->documentCommitted)
            continue;

        const auto since = stuckSince (*view);
        if (since != 0 && now - since > unresponsiveLimitMs * usPerMs)
        {
            helperevents::log ("the web process left a page unanswered for %d s: ended",
                               (int) ((now - since) / (1000 * usPerMs)));
            // Every view of that process hears of its end from WebKit.
            processEnded (view);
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

guint tickInterval = 0;
gboolean onTick (gpointer);

void tickEvery (guint ms)
{
    tickInterval = ms;
    g_timeout_add (ms, onTick, nullptr);
}

gboolean onTick (gpointer)
{
    const long largest = checkMemory();
    checkResponsiveness();

    // Pages at rest wake the helper twice a second; memory on its way up
    // is read ten times a second.
    const guint wanted = largest > (long) memoryLimitMiB / 4 ? (guint) pollMs : (guint) restingPollMs;
    if (wanted == tickInterval)
        return G_SOURCE_CONTINUE;
    tickEvery (wanted);
    return G_SOURCE_REMOVE;
}

void onResponsiveChanged (WebKitWebView* web, GParamSpec*, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    if (webkit_web_view_get_is_web_process_responsive (web))
        view->unresponsiveSince = 0;
    else if (view->unresponsiveSince == 0)
        view->unresponsiveSince = g_get_monotonic_time();
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // A document of the view's current process: it answers. Calls sent
    // before may have gone to a process the view has left (a navigation to
    // another site can change processes); they no longer tell anything.
    auto* view = static_cast<HelperView*> (data);
    view->documentCommitted = true;
    view->unansweredCalls.clear();
    view->lastAnswered = g_get_monotonic_time();
    ticksSinceListing = listEveryTicks;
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

guint64 callSent (HelperView* view)
{
    const auto token = nextToken++;
    view->unansweredCalls[token] = g_get_monotonic_time();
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

bool seemsStuck (const HelperView& view)
{
    constexpr gint64 afterUs = 3000 * usPerMs;
    const auto since = stuckSince (view);
    return view.documentCommitted && since != 0 && g_get_monotonic_time() - since > afterUs;
}

void processEnded (HelperView* view)
{
    view->unansweredCalls.clear();
    view->unresponsiveSince = 0;
    view->documentCommitted = false;
    view->lastAnswered = g_get_monotonic_time();
}
} // namespace processwatch
