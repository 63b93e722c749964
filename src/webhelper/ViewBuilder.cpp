#include "ViewBuilder.h"

#include "HelperEvents.h"
#include "PageDialogs.h"
#include "PageFocus.h"
#include "PageRequestDigest.h"
#include "ProcessWatch.h"
#include "ViewPolicy.h"

#include <cstring>

namespace viewbuilder
{
namespace
{
WebKitWebContext* webContext = nullptr;
int nextProcessGroup = 1;

using namespace helperevents;

void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    if (event == WEBKIT_LOAD_STARTED)
    {
        view->loadStartedAt = g_get_monotonic_time();
        sendWithUrl ("started", view->id, webkit_web_view_get_uri (web));
    }
    else if (event == WEBKIT_LOAD_COMMITTED)
    {
        viewpolicy::documentCommitted (view);
    }
    else if (event == WEBKIT_LOAD_FINISHED)
    {
        view->loadStartedAt = 0;
        view->loadEndedAt = g_get_monotonic_time();
        viewpolicy::navigationSettled (view, webkit_web_view_get_uri (web));
        auto* b = begin ("finished", view->id);
        addString (b, "url", webkit_web_view_get_uri (web));
        addBool (b, "canGoBack", webkit_web_view_can_go_back (web) != FALSE);
        send (b);
    }
}

/** The load failed because a process of the engine went away under it
    (the network process ended, or the web process the load was to go to):
    the engine's "internal error", or a network error while no network
    process runs. Nothing the page did; the page is shown as ended. */
bool failedWithTheEngine (const GError* error)
{
    if (error == nullptr)
        return false;
    const char* domain = g_quark_to_string (error->domain);
    // WebKit's own domain for its internal errors (no public quark of its own).
    constexpr int internalError = 300;
    return (domain != nullptr && std::strcmp (domain, "WebKitErrorDomain") == 0 && error->code == internalError)
        || (error->message != nullptr && std::strstr (error->message, "WebKit encountered an internal error") != nullptr);
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    view->loadStartedAt = 0;
    view->loadEndedAt = g_get_monotonic_time();
    viewpolicy::navigationSettled (view, failingUri);
    const bool cancelled = g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                        || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (! cancelled && error != nullptr)
        log ("view %lld: a load failed (%s %d: %s)", (long long) view->id, g_quark_to_string (error->domain), error->code,
             error->message);

    // Loaded again after the network process went away, and failed: the
    // web process has not found the new network process yet. Tried again.
    if (failedWithTheEngine (error) && view->processRunning && processwatch::reloadFailed (view))
        return TRUE;

    if (failedWithTheEngine (error) && view->processRunning)
    {
        // As a page whose process ended: shown as such, loaded again when shown.
        view->processRunning = false;
        pagerequestdigest::forget (view->id);
        auto* b = begin ("processGone", view->id);
        addString (b, "reason", "engine");
        addString (b, "url", failingUri);
        send (b);
        return TRUE;
    }

    auto* b = begin ("failed", view->id);
    addString (b, "url", failingUri);
    addString (b, "error", error != nullptr ? error->message : "");
    addBool (b, "cancelled", cancelled);
    send (b);
    return TRUE;   // WebKit's own error page stays out; the Hub decides what to show
}

/** The web process ended (it crashed, or the watch ended it): every view
    of it hears it; the Hub drops them and makes new ones when their pages
    show again. */
void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    auto why = processwatch::processEnded (view);
    if (why.empty())
        why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed";

    // Every view hears of the same end: said once.
    static gint64 lastSaid = 0;
    const auto now = g_get_monotonic_time();
    if (now - lastSaid > G_USEC_PER_SEC)
    {
        lastSaid = now;
        log ("the web process ended (%s)", why == "crashed" ? "crashed" : ("ended for " + why).c_str());
    }
    // What the page had asked for goes out before it does.
    pagerequestdigest::forget (view->id);
    auto* b = begin ("processGone", view->id);
    addString (b, "reason", why.c_str());
    addString (b, "url", webkit_web_view_get_uri (view->web));
    send (b);
}

/** Product pages need none of these, and each would start web processes
    the helper does not choose: process swaps on navigation to another
    site, service workers and shared workers (each in a process of its own),
    and a page sent with Cross-Origin-Opener-Policy, which the engine would
    move into a process of its own (and back out when it is left). That
    header keeps other windows that opened the page, or that it opened,
    from reaching it; no page here has any: views never open windows and
    are never each other's openers. */
void turnOffExtraProcesses (WebKitSettings* settings)
{
    auto* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length (features); ++i)
    {
        auto* feature = webkit_feature_list_get (features, i);
        const char* name = webkit_feature_get_identifier (feature);
        for (const char* off : { "ProcessSwapOnCrossSiteNavigation", "ServiceWorkers", "SharedWorker", "SiteIsolation",
                                 "CrossOriginOpenerPolicy" })
            if (std::strcmp (name, off) == 0)
                webkit_settings_set_feature_enabled (settings, feature, FALSE);
    }
    webkit_feature_list_unref (features);
}
} // namespace

void setContext (WebKitWebContext* context)
{
    webContext = context;
}

void build (HelperView* view)
{
    // A related view takes the web context and the web process of its relative.
    auto* relative = processwatch::relativeForNewView();
    if (relative != nullptr)
    {
        view->processGroup = relative->processGroup;
        view->web = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                   "related-view", relative->web,
                                                   "user-content-manager", view->contentManager,
                                                   nullptr));
    }
    else
    {
        view->processGroup = nextProcessGroup++;
        view->web = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                   "web-context", webContext,
                                                   "user-content-manager", view->contentManager,
                                                   nullptr));
    }
    setHelperViewOf (view->web, view);

    auto* settings = webkit_web_view_get_settings (view->web);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture (settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    turnOffExtraProcesses (settings);

    // The Hub's page background, so nothing flashes white before the page paints.
    GdkRGBA background { 11.0 / 255.0, 11.0 / 255.0, 16.0 / 255.0, 1.0 };
    webkit_web_view_set_background_color (view->web, &background);
    webkit_web_view_set_zoom_level (view->web, view->zoom);

    g_signal_connect (view->web, "load-changed", G_CALLBACK (onLoadChanged), view);
    g_signal_connect (view->web, "load-failed", G_CALLBACK (onLoadFailed), view);
    viewpolicy::attach (view);
    pagedialogs::attach (view);
    pagefocus::attachToPage (view);
    processwatch::attach (view);
    g_signal_connect (view->web, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), view);
    processwatch::joined (view, relative == nullptr);
}
} // namespace viewbuilder
