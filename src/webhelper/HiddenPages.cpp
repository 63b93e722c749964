/*
 * Unloads web views hidden for unloadAfterMs and rebuilds them when they are shown again. A
 * one-second tick picks at most one hidden view per tick, asks its page for the scroll position in
 * the helper's own script world, and onScrollRead saves that position and unloads the view. unload
 * keeps the address and session state, cuts the web view's signals and destroys it. setShown and
 * rebuild bring it back, and onLoadChanged scrolls the restored page once its load finishes. The
 * views map given to start is shared by all of these, and unloadingSince tracks which view is
 * waiting for its scroll answer.
 */
#include "HiddenPages.h"

#include "HelperEvents.h"
#include "ViewBuilder.h"

#include <string>

namespace hiddenpages
{
namespace
{
/** The helper's own script world: nothing a page defines reaches it. */
constexpr const char* world = "quorvelle-helper";
// How long an unloading view waits for the scroll answer before it is unloaded without one.
constexpr gint64 giveUpWaitingUs = 10 * G_USEC_PER_SEC;

const std::map<gint64, HelperView*>* allViews = nullptr;
// When each view began waiting for its scroll answer, by view id.
std::map<gint64, gint64> unloadingSince;

void unload (HelperView* view)
{
    unloadingSince.erase (view->id);
    view->unloading = false;
    // Shown again while the scroll read was out: it stays loaded.
    if (view->web == nullptr || view->shown)
        return;

    const char* uri = webkit_web_view_get_uri (view->web);
    view->savedUri = uri != nullptr ? uri : "";
    if (view->savedSession != nullptr)
        webkit_web_view_session_state_unref (view->savedSession);
    view->savedSession = webkit_web_view_get_session_state (view->web);
    // Calls to a destroyed web view can never be answered, and the rebuilt view starts without a
    // committed document.
    view->unansweredCalls.clear();
    view->unresponsiveSince = 0;
    view->documentCommitted = false;

    // Its handlers know the view: none may run for a web view on its way out.
    auto* web = view->web;
    view->web = nullptr;
    setHelperViewOf (web, nullptr);
    // Disconnecting by data removes every handler connected with this view as its user data,
    // including onLoadChanged, before the widget is destroyed.
    g_signal_handlers_disconnect_matched (web, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
    gtk_widget_destroy (GTK_WIDGET (web));

    helperevents::log ("unloaded view %lld, hidden for %d s", (long long) view->id, unloadAfterMs / 1000);
    helperevents::sendSimple ("unloaded", view->id);
}

void onScrollRead (GObject* source, GAsyncResult* result, gpointer data)
{
    // The id, not the pointer, travels with the call, so a view removed meanwhile is looked up and
    // simply not found.
    const auto id = GPOINTER_TO_SIZE (data);
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
    g_clear_error (&error);

    const auto found = allViews->find ((gint64) id);
    auto* view = found != allViews->end() ? found->second : nullptr;
    // Only the pending read of this very web view counts: an answer after a timeout unload or a
    // rebuild finds another or no web view and is ignored.
    if (view != nullptr && view->unloading && view->web == WEBKIT_WEB_VIEW (source))
    {
        if (value != nullptr && jsc_value_is_array (value))
        {
            auto* x = jsc_value_object_get_property_at_index (value, 0);
            auto* y = jsc_value_object_get_property_at_index (value, 1);
            // Anything but a number becomes 0, which onLoadChanged treats as nothing to restore.
            view->savedScrollX = jsc_value_is_number (x) ? jsc_value_to_double (x) : 0.0;
            view->savedScrollY = jsc_value_is_number (y) ? jsc_value_to_double (y) : 0.0;
            g_object_unref (x);
            g_object_unref (y);
        }
        // Unloaded whether or not a position came back: a failed script still ends the wait.
        unload (view);
    }
    if (value != nullptr)
        g_object_unref (value);
}

gboolean onTick (gpointer)
{
    const auto now = g_get_monotonic_time();
    for (auto& [id, view] : *allViews)
    {
        // A view with an ended web process is skipped, both for starting and for finishing an
        // unload.
        if (view->web == nullptr || view->shown || ! view->processRunning)
            continue;
        if (view->unloading)
        {
            // A page that does not even say where it is scrolled goes as it is.
            if (now - unloadingSince[id] > giveUpWaitingUs)
                unload (view);
            continue;
        }
        // With unloadAfterMs at 60000, a view hidden at t is picked up at the first tick at or
        // after t plus 60,000,000 µs.
        if (view->hiddenSince == 0 || now - view->hiddenSince < (gint64) unloadAfterMs * 1000)
            continue;
        view->unloading = true;
        unloadingSince[id] = now;
        view->savedScrollX = view->savedScrollY = 0.0;
        // The separate world keeps page scripts from redefining scrollX or scrollY for this read.
        webkit_web_view_evaluate_javascript (view->web, "[scrollX,scrollY]", -1, world, nullptr, nullptr,
                                             onScrollRead, GSIZE_TO_POINTER ((gsize) id));
        break;   // one at a time: the next tick takes the next
    }
    return G_SOURCE_CONTINUE;
}

void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    // Only the first finished load after a rebuild with restorePage restores the position; later
    // loads leave the scroll alone.
    if (event != WEBKIT_LOAD_FINISHED || ! view->restoreScrollOnLoad)
        return;
    view->restoreScrollOnLoad = false;
    if (view->savedScrollX == 0.0 && view->savedScrollY == 0.0)
        return;
    // %.0f rounds to whole pixels, so a saved 120.6 becomes scrollTo(121,0).
    gchar* script = g_strdup_printf ("scrollTo(%.0f,%.0f)", view->savedScrollX, view->savedScrollY);
    webkit_web_view_evaluate_javascript (web, script, -1, world, nullptr, nullptr, nullptr, nullptr);
    g_free (script);
}
} // namespace

void start (const std::map<gint64, HelperView*>& views)
{
    allViews = &views;
    g_timeout_add_seconds (1, onTick, nullptr);
}

void attach (HelperView* view)
{
    g_signal_connect (view->web, "load-changed", G_CALLBACK (onLoadChanged), view);
}

void setShown (HelperView* view, bool shown)
{
    // A repeated call with the same state returns early, except hiding a view whose hiddenSince is
    // 0, which still stamps the hide time; a view created hidden therefore starts its count here.
    if (shown == view->shown && (shown || view->hiddenSince != 0))
        return;
    view->shown = shown;
    view->hiddenSince = shown ? 0 : g_get_monotonic_time();
    // Showing a view cancels a pending unload; a scroll answer arriving later finds it shown and
    // leaves it loaded.
    if (shown)
        view->unloading = false;
    if (view->web != nullptr)
        gtk_widget_set_visible (GTK_WIDGET (view->web), shown);
    else if (shown)
        rebuild (view, true);
}

bool rebuild (HelperView* view, bool restorePage)
{
    // A view that still has its web view is not rebuilt, and false tells the caller so.
    if (view->web != nullptr)
        return false;
    viewbuilder::build (view);
    helperevents::log ("rebuilt view %lld in group %d", (long long) view->id, view->processGroup);
    gtk_container_add (GTK_CONTAINER (view->plug), GTK_WIDGET (view->web));
    // The fresh web view takes the view's current shown state.
    gtk_widget_set_visible (GTK_WIDGET (view->web), view->shown);
    // A rebuilt view starts its time out of sight afresh.
    if (! view->shown)
        view->hiddenSince = g_get_monotonic_time();

    if (restorePage)
    {
        view->restoreScrollOnLoad = true;
        WebKitBackForwardListItem* current = nullptr;
        if (view->savedSession != nullptr)
        {
            // The restored history only fills the back-forward list; going to its current item is
            // what loads the page, and with no session or no current item the saved address is
            // loaded instead.
            webkit_web_view_restore_session_state (view->web, view->savedSession);
            current = webkit_back_forward_list_get_current_item (webkit_web_view_get_back_forward_list (view->web));
        }
        if (current != nullptr)
            webkit_web_view_go_to_back_forward_list_item (view->web, current);
        else if (! view->savedUri.empty())
            webkit_web_view_load_uri (view->web, view->savedUri.c_str());
    }
    return true;
}

void forget (HelperView* view)
{
    // Dropping the waiting entry keeps the map from holding ids of views that are gone.
    unloadingSince.erase (view->id);
    if (view->savedSession != nullptr)
        webkit_web_view_session_state_unref (view->savedSession);
    view->savedSession = nullptr;
}
} // namespace hiddenpages
