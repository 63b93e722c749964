#include "ProcessWatch.h"
#include "ProcessWatchState.h"

#include "HelperEvents.h"

#include <algorithm>
#include <atomic>
#include <memory>

// Pages loaded again after the network process went away, whoever ended
// it: it held their Blobs (and what they were fetching), so a page that
// stayed would show and fail without a word. A reload sent before the web
// process found the new network process is failed by the engine: each is
// tried again, waiting longer each time.

namespace processwatch
{
using namespace state;

namespace
{
/** The network process last seen running. */
pid_t knownNetwork = 0;
/** The one the watch ended, until it is gone. */
pid_t endedNetwork = 0;
/** Pages marked are to be loaded again once the old process is gone. */
bool reloadPending = false;
/** A network process ended off the main loop, and why (a literal). */
std::atomic<pid_t> endedElsewhere { 0 };
std::atomic<const char*> endedElsewhereFor { nullptr };
/** The network process known to the main loop, for other threads. */
std::atomic<pid_t> knownToOthers { 0 };

constexpr int maxReloadTries = 7;
constexpr gint64 firstRetryMs = 250;   // then twice as long each time: about 30 s in all
constexpr gint64 reloadWaitMs = 3000;  // for a reload to end one way or the other, then twice as long

/** Marks every page with a document: its Blobs were in the process. The
    watch's own ends (for what a page did) load a page again at most once
    in minNetworkReloadGapMs, so one that fills the new process as fast
    stays as it is; an end from outside always does. */
void markPagesWithADocument (bool endedByWatch)
{
    const auto now = g_get_monotonic_time();
    for (auto& entry : *watchedViews)
    {
        auto* view = entry.second;
        if (! isLive (*view) || ! view->documentCommitted)
            continue;
        if (endedByWatch && view->reloadedAfterNetworkEndAt != 0
            && now - view->reloadedAfterNetworkEndAt <= minNetworkReloadGapMs * usPerMs)
            continue;
        view->reloadAfterNetworkEnd = true;
    }
    reloadPending = true;
}

void tellHub (const char* reason)
{
    auto* b = helperevents::begin ("networkEnded", 0);
    helperevents::addString (b, "reason", reason);
    helperevents::send (b);
}

void sendReload (HelperView* view);

/** Nothing came of the reload (no load began since it was sent): tried again. */
/** A reload sent, told apart from every later one by its number. */
struct SentReload
{
    gint64 viewId;
    guint64 serial;
};

guint64 nextReloadSerial = 1;

gboolean onReloadWaited (gpointer data)
{
    const std::unique_ptr<SentReload> sent (static_cast<SentReload*> (data));
    auto* view = viewById (sent->viewId);
    // A load that began is the engine's to finish or fail (a failure is
    // tried again, above), however slow a busy machine makes it.
    if (view == nullptr || ! isLive (*view) || view->networkReloadSerial != sent->serial
        || view->loadEndedAt >= view->networkReloadSentAt || view->loadStartedAt >= view->networkReloadSentAt)
        return G_SOURCE_REMOVE;
    helperevents::log ("view %lld: nothing came of loading it again (try %d)", (long long) view->id, view->networkReloadTries);
    webkit_web_view_stop_loading (view->web);
    if (! reloadFailed (view))
    {
        // Given up on: shown as ended, loaded again when shown.
        view->processRunning = false;
        auto* b = helperevents::begin ("processGone", view->id);
        helperevents::addString (b, "reason", "engine");
        helperevents::addString (b, "url", webkit_web_view_get_uri (view->web));
        helperevents::send (b);
    }
    return G_SOURCE_REMOVE;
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
    auto* view = viewById (context->viewId);
    delete context;
    if (view == nullptr || ! isLive (*view))
        return;   // ended meanwhile: it is loaded again when shown
    if (value == nullptr)
    {
        reloadFailed (view);   // not answering yet: again, later
        return;
    }
    helperevents::log ("view %lld loaded again (try %d): the network process that held its Blobs went away", (long long) view->id,
                       view->networkReloadTries);
    view->networkReloadSentAt = g_get_monotonic_time();
    webkit_web_view_reload (view->web);
    loadAsked (view);
    // A reload sent while the web process still held its old connection may
    // go nowhere, neither failing nor finishing: then it is tried again.
    const auto wait = reloadWaitMs << std::min (view->networkReloadTries - 1, 10);
    g_timeout_add ((guint) wait, onReloadWaited, new SentReload { view->id, view->networkReloadSerial });
}

/** A trivial call first: its answer means the web process goes on, and the
    reload follows. */
void sendReload (HelperView* view)
{
    ++view->networkReloadTries;
    view->networkReloadSerial = nextReloadSerial++;
    view->reloadingAfterNetworkEnd = true;
    auto* context = new ReloadContext { view->id, callSent (view) };
    webkit_web_view_evaluate_javascript (view->web, "0", -1, nullptr, nullptr, nullptr, onReloadProbeAnswered, context);
}

/** Tried again unless another reload was sent meanwhile (the network
    process went away once more). */
gboolean onRetry (gpointer data)
{
    const std::unique_ptr<SentReload> failed (static_cast<SentReload*> (data));
    if (auto* view = viewById (failed->viewId); view != nullptr && isLive (*view) && view->networkReloadSerial == failed->serial)
        sendReload (view);
    return G_SOURCE_REMOVE;
}
} // namespace

namespace state
{
void networkEndedByWatch (pid_t pid, const char* why)
{
    // No view hears of it from WebKit: the engine starts another one when a
    // page next asks for something, and loads no page again.
    endProcess (pid, why);
    endedNetwork = pid;
    markPagesWithADocument (true);
    tellHub (why);
}

void checkNetworkProcess()
{
    const auto now = processes.networkProcess();
    if (const auto elsewhere = endedElsewhere.exchange (0); elsewhere != 0 && elsewhere != endedNetwork)
    {
        // Ended off the main loop: the watch's own end, as any other.
        rememberKill (elsewhere, endedElsewhereFor.load());
        endedNetwork = elsewhere;
        markPagesWithADocument (true);
        tellHub (endedElsewhereFor.load());
    }
    if (knownNetwork != 0 && now != knownNetwork && ! processes.isRunning (knownNetwork))
    {
        if (knownNetwork != endedNetwork)
        {
            helperevents::log ("the network process %d ended (not by the helper): pages with a document are loaded again",
                               (int) knownNetwork);
            markPagesWithADocument (false);
            tellHub ("crashed");
        }
        endedNetwork = 0;
    }
    if (now != 0 && now != knownNetwork)
        helperevents::log ("network process %d serves the pages", (int) now);
    if (now != 0 || ! processes.isRunning (knownNetwork))
        knownNetwork = now;
    knownToOthers.store (knownNetwork != endedNetwork ? knownNetwork : 0);

    if (! reloadPending || (endedNetwork != 0 && processes.isRunning (endedNetwork)))
        return;
    reloadPending = false;
    endedNetwork = 0;
    const auto at = g_get_monotonic_time();
    for (auto& entry : *watchedViews)
    {
        auto* view = entry.second;
        if (! view->reloadAfterNetworkEnd)
            continue;
        view->reloadAfterNetworkEnd = false;
        if (! isLive (*view))
            continue;
        view->reloadedAfterNetworkEndAt = at;
        view->networkReloadTries = 0;
        sendReload (view);
    }
}
} // namespace state

pid_t networkProcess()
{
    return processes.networkProcess();
}

bool endNetworkProcess (const char* why)
{
    const auto pid = processes.networkProcess();
    if (pid == 0 || pid == endedNetwork)
        return false;   // none runs, or ended already and not yet gone
    networkEndedByWatch (pid, why);
    return true;
}

pid_t networkProcessFromAnyThread()
{
    return knownToOthers.load();
}

void endNetworkFromAnyThread (pid_t pid, const char* why)
{
    if (endedElsewhere.load() == pid)
        return;   // ended already, not yet seen gone
    endedElsewhereFor.store (why);
    endedElsewhere.store (pid);
    ProcessSet::kill (pid);
}

bool reloadFailed (HelperView* view)
{
    if (! view->reloadingAfterNetworkEnd)
        return false;
    if (view->networkReloadTries >= maxReloadTries)
    {
        view->reloadingAfterNetworkEnd = false;
        helperevents::log ("view %lld could not be loaded again after %d tries", (long long) view->id, view->networkReloadTries);
        return false;
    }
    const auto wait = firstRetryMs << std::min (view->networkReloadTries - 1, 10);
    helperevents::log ("view %lld: loading it again failed (try %d): again in %lld ms", (long long) view->id, view->networkReloadTries,
                       (long long) wait);
    g_timeout_add ((guint) wait, onRetry, new SentReload { view->id, view->networkReloadSerial });
    return true;
}
} // namespace processwatch
