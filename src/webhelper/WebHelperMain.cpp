// quorvelle-webhelper: the Hub's web view, a separate program so that the Hub
// itself never links GTK or WebKit. One process serves every product page:
// each view is a GtkPlug (embedded into the socket window the Hub created)
// holding one WebKitWebView.
//
// It talks to the Hub over its standard input and output (one socket) in JSON
// lines. Commands (Hub -> helper), each an object with "cmd":
//   create  {id, socket, zoom, scripts: [{source, world}], handler, handlerWorld}
//   load    {id, url}            eval {id, seq, script, world}
//   back    {id}                 visible {id, visible}
//   zoom    {id, zoom}           error {id, url, text}
//   enter   {id, last}           destroy {id}
// Events (helper -> Hub), each an object with "ev":
//   ready, embedded {id}, started {id, url}, finished {id, url, canGoBack},
//   failed {id, url, error, cancelled}, result {id, seq, ok, value},
//   message {id, body, url}, newWindow/download/navigation {id, url, gesture,
//   count} (see ViewPolicy.h, PageRequestDigest.h), dialog {id, kind, url}
//   (see PageDialogs.h),
//   focus {id, to} (see PageFocus.h),
//   processGone {id, reason, url} (reason: "memory", "unanswered", "CPU" when
//   the helper ended the process, "navigations" too, "engine" when a load
//   failed because a process of the engine went away, else "crashed"),
//   networkEnded {reason} (the helper ended the network process; the engine
//   starts another when a page next asks for something),
//   storedDataRemoved {site, mib, limit} (see StoredDataWatch.h), gone {id}
//
// Every view after the first is related to a running one, so that they
// share few web processes (ViewBuilder.h); each keeps its own scripts and
// handler. A hidden page stays loaded. A process is ended when it stops
// answering, when the helper's processes together outgrow their memory
// limit, or when it burns CPU with none of its pages shown (ProcessWatch.h).
//
// It exits when its input closes (the Hub quit or died), and the kernel ends
// it when the Hub's process ends (--hub-pid names the Hub).
//
// No JavaScriptCore context is ever created here: doing so in the UI process
// silently stops every page load. Values come only from WebKit's own results.

#include "CommandInput.h"
#include "HelperEvents.h"
#include "HelperLog.h"
#include "HelperView.h"
#include "PageDialogs.h"
#include "PageFocus.h"
#include "PageRequestDigest.h"
#include "ProcessWatch.h"
#include "StoredDataWatch.h"
#include "ViewBuilder.h"
#include "ViewPolicy.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <algorithm>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

HelperView* helperViewOf (WebKitWebView* web)
{
    return web != nullptr ? static_cast<HelperView*> (g_object_get_data (G_OBJECT (web), "quorvelle-view")) : nullptr;
}

void setHelperViewOf (WebKitWebView* web, HelperView* view)
{
    g_object_set_data (G_OBJECT (web), "quorvelle-view", view);
}

namespace
{
constexpr gsize maxResultBytes = 512 * 1024;         // larger script results are refused

using View = HelperView;

std::map<gint64, View*> views;
WebKitWebContext* webContext = nullptr;

using namespace helperevents;

//==============================================================================
View* viewOf (gint64 id)
{
    auto found = views.find (id);
    return found != views.end() ? found->second : nullptr;
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* view = static_cast<View*> (data);
    auto* value = webkit_javascript_result_get_js_value (result);
    gchar* body = (value != nullptr && jsc_value_is_string (value)) ? jsc_value_to_string (value) : nullptr;

    auto* b = begin ("message", view->id);
    addString (b, "body", body);
    // The Hub decides by the page's address whether the message counts.
    addString (b, "url", webkit_web_view_get_uri (view->web));
    send (b);
    g_free (body);
}

/** Makes the plug fill the Hub's host window, mapped. The Hub's side sizes
    and maps its client only once it has seen it and its XEmbed flags; a plug
    that joined a host while that was unsized and unshown could stay at GTK's
    default 200 x 200, or unmapped: the host then showed what was drawn there
    before (the Hub's "Loading…") until some input made the Hub look again.
    The Hub shows and hides the page by mapping its host window; the plug
    itself always stays mapped inside it. */
void fillSocket (View* view)
{
    auto* socketWindow = gtk_plug_get_socket_window (GTK_PLUG (view->plug));
    auto* plugWindow = gtk_widget_get_window (view->plug);
    if (socketWindow == nullptr || plugWindow == nullptr)
        return;
    auto* display = gdk_window_get_display (socketWindow);
    auto* xDisplay = GDK_DISPLAY_XDISPLAY (display);
    const auto plug = GDK_WINDOW_XID (plugWindow);

    gdk_x11_display_error_trap_push (display);
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XWindowAttributes attributes {};
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only while still inside the host: a plug the Hub handed back to the
    // root window on its way out must not show there.
    const bool inside = XQueryTree (xDisplay, plug, &root, &parent, &children, &count) != 0
                     && parent == GDK_WINDOW_XID (socketWindow);
    if (children != nullptr)
        XFree (children);
    if (inside
        && XGetGeometry (xDisplay, GDK_WINDOW_XID (socketWindow), &root, &x, &y, &width, &height, &border, &depth) != 0
        && XGetWindowAttributes (xDisplay, plug, &attributes) != 0)
    {
        if (width > 1 && height > 1 && ((int) width != attributes.width || (int) height != attributes.height))
            XResizeWindow (xDisplay, plug, width, height);
        if (attributes.map_state == IsUnmapped)
            XMapWindow (xDisplay, plug);
    }
    gdk_x11_display_error_trap_pop_ignored (display);
}

void onPlugEmbedded (GtkPlug*, gpointer data)
{
    auto* view = static_cast<View*> (data);
    fillSocket (view);
    sendSimple ("embedded", view->id);
}

void onPlugDestroyed (GtkWidget*, gpointer data)
{
    auto* view = static_cast<View*> (data);
    const auto id = view->id;
    if (viewOf (id) == view)
    {
        views.erase (id);
        sendSimple ("gone", id);
    }
    pagerequestdigest::forget (id);
    g_clear_object (&view->contentManager);
    delete view;
}

//==============================================================================
struct EvalContext
{
    gint64 id;
    gint64 seq;
    guint64 watchToken;
};

void onEvaluated (GObject* source, GAsyncResult* asyncResult, gpointer data)
{
    auto* context = static_cast<EvalContext*> (data);
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), asyncResult, &error);
    processwatch::callAnswered (context->id, context->watchToken);

    if (context->seq > 0)
    {
        auto* b = begin ("result", context->id);
        json_builder_set_member_name (b, "seq");
        json_builder_add_int_value (b, context->seq);

        gchar* json = nullptr;
        if (value != nullptr && ! jsc_value_is_undefined (value))
            json = jsc_value_to_json (value, 0);

        const bool ok = error == nullptr && (json == nullptr || std::strlen (json) <= maxResultBytes);
        addBool (b, "ok", ok);
        addString (b, "value", ok && json != nullptr ? json : "");
        if (error != nullptr)
            addString (b, "error", error->message);
        send (b);
        g_free (json);
    }

    if (value != nullptr)
        g_object_unref (value);
    g_clear_error (&error);
    delete context;
}

//==============================================================================
gint64 intMember (JsonObject* o, const char* name)
{
    auto* node = json_object_get_member (o, name);
    if (node == nullptr || ! JSON_NODE_HOLDS_VALUE (node) || json_node_get_value_type (node) == G_TYPE_STRING)
        return 0;
    if (json_node_get_value_type (node) == G_TYPE_INT64)
        return json_node_get_int (node);
    // A number with a fraction or an exponent: converted only within range.
    const auto d = json_node_get_double (node);
    return std::isfinite (d) && d > -9.2e18 && d < 9.2e18 ? (gint64) d : 0;
}

double doubleMember (JsonObject* o, const char* name, double fallback)
{
    auto* node = json_object_get_member (o, name);
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) != G_TYPE_STRING
             ? json_node_get_double (node) : fallback;
}

const char* stringMember (JsonObject* o, const char* name)
{
    auto* node = json_object_get_member (o, name);
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == G_TYPE_STRING
             ? json_node_get_string (node) : nullptr;
}

bool boolMember (JsonObject* o, const char* name)
{
    auto* node = json_object_get_member (o, name);
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) && json_node_get_boolean (node);
}

/** An empty world name means the page's own world. */
const char* worldOrNull (const char* world)
{
    return world != nullptr && *world != 0 ? world : nullptr;
}

gchar* escapeHtml (const char* text)
{
    return g_markup_escape_text (text != nullptr ? text : "", -1);
}

void createView (JsonObject* o)
{
    const auto id = intMember (o, "id");
    const auto socketId = intMember (o, "socket");
    if (id <= 0 || socketId <= 0 || viewOf (id) != nullptr)
        return;

    auto* manager = webkit_user_content_manager_new();
    pagedialogs::addQuota (manager);

    if (auto* scripts = json_object_get_array_member (o, "scripts"))
    {
        for (guint i = 0; i < json_array_get_length (scripts); ++i)
        {
            auto* element = json_array_get_element (scripts, i);
            if (! JSON_NODE_HOLDS_OBJECT (element))
                continue;
            auto* s = json_node_get_object (element);
            const char* source = stringMember (s, "source");
            if (source == nullptr)
                continue;
            auto* script = webkit_user_script_new_for_world (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                            worldOrNull (stringMember (s, "world")), nullptr, nullptr);
            webkit_user_content_manager_add_script (manager, script);
            webkit_user_script_unref (script);
        }
    }

    auto* view = new View();
    view->id = id;

    if (const char* handler = stringMember (o, "handler"); handler != nullptr && *handler != 0)
    {
        view->handlerName = handler;
        const char* world = worldOrNull (stringMember (o, "handlerWorld"));
        const bool registered = world != nullptr
            ? webkit_user_content_manager_register_script_message_handler_in_world (manager, handler, world)
            : webkit_user_content_manager_register_script_message_handler (manager, handler);
        if (registered)
        {
            const auto signal = std::string ("script-message-received::") + handler;
            g_signal_connect (manager, signal.c_str(), G_CALLBACK (onScriptMessage), view);
        }
    }

    view->contentManager = manager;
    view->zoom = doubleMember (o, "zoom", 1.0);
    view->shown = true;   // as GTK shows it, until the Hub says otherwise
    viewbuilder::build (view);
    log ("view %lld made, in group %d", (long long) id, view->processGroup);

    view->plug = gtk_plug_new ((Window) socketId);
    g_signal_connect (view->plug, "embedded", G_CALLBACK (onPlugEmbedded), view);
    g_signal_connect (view->plug, "destroy", G_CALLBACK (onPlugDestroyed), view);
    pagefocus::attach (view);
    gtk_container_add (GTK_CONTAINER (view->plug), GTK_WIDGET (view->web));
    views[id] = view;
    gtk_widget_show_all (view->plug);

    if (gtk_plug_get_embedded (GTK_PLUG (view->plug)))
    {
        fillSocket (view);
        sendSimple ("embedded", id);
    }
}

void showErrorPage (View* view, JsonObject* o)
{
    gchar* text = escapeHtml (stringMember (o, "text"));
    const char* url = stringMember (o, "url");
    gchar* html = g_strdup_printf ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                                   "<body style=\"margin:0;padding:80px 32px;background:#0b0b10;color:#f2f2f7;"
                                   "font:15px sans-serif\"><pre style=\"white-space:pre-wrap\">%s</pre></body></html>",
                                   text);
    webkit_web_view_load_alternate_html (view->web, html, url != nullptr ? url : "about:blank", nullptr);
    processwatch::loadAsked (view);
    g_free (html);
    g_free (text);
}

void handleCommand (JsonObject* o)
{
    const char* cmd = stringMember (o, "cmd");
    if (cmd == nullptr)
        return;

    const std::string command (cmd);
    if (command == "create")
    {
        createView (o);
        return;
    }

    auto* view = viewOf (intMember (o, "id"));
    if (view == nullptr)
        return;

    if (command == "load")
    {
        if (const char* url = stringMember (o, "url"))
        {
            view->askedUrl = url;
            webkit_web_view_load_uri (view->web, url);
            processwatch::loadAsked (view);
        }
    }
    else if (command == "eval")
    {
        const char* script = stringMember (o, "script");
        if (script == nullptr)
            return;
        auto* context = new EvalContext { view->id, intMember (o, "seq"), processwatch::callSent (view) };
        webkit_web_view_evaluate_javascript (view->web, script, -1, worldOrNull (stringMember (o, "world")),
                                             nullptr, nullptr, onEvaluated, context);
    }
    else if (command == "back")
    {
        if (webkit_web_view_can_go_back (view->web))
        {
            webkit_web_view_go_back (view->web);
            processwatch::loadAsked (view);
        }
    }
    else if (command == "visible")
    {
        // A hidden web view tells the page it is hidden (timers slow down);
        // its page stays loaded.
        const bool visible = boolMember (o, "visible");
        processwatch::setShown (view, visible);
        gtk_widget_set_visible (GTK_WIDGET (view->web), visible);
        if (visible)
            fillSocket (view);
    }
    else if (command == "zoom")
    {
        view->zoom = doubleMember (o, "zoom", 1.0);
        webkit_web_view_set_zoom_level (view->web, view->zoom);
    }
    else if (command == "error")
    {
        showErrorPage (view, o);
    }
    else if (command == "enter")
    {
        pagefocus::enter (view, boolMember (o, "last"));
    }
    else if (command == "destroy")
    {
        views.erase (view->id);
        gtk_widget_destroy (view->plug);   // frees the view through its destroy handler
    }
}

/** The Hub may destroy a host window before the helper has let go of the
    plug inside it; such errors about windows that are gone are not fatal. */
XErrorHandler gdkErrorHandler = nullptr;

int onXError (Display* display, XErrorEvent* event)
{
    if (event->error_code == BadWindow || event->error_code == BadDrawable)
        return 0;
    return gdkErrorHandler != nullptr ? gdkErrorHandler (display, event) : 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Ended by the kernel with the Hub's process, whatever it is doing then.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    std::signal (SIGPIPE, SIG_IGN);

    const char* dataDir = nullptr;
    const char* cacheDir = nullptr;
    long hubPid = 0;
    const char* logFile = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--data-dir") == 0)
            dataDir = argv[++i];
        else if (std::strcmp (argv[i], "--cache-dir") == 0)
            cacheDir = argv[++i];
        else if (std::strcmp (argv[i], "--hub-pid") == 0)
            hubPid = std::strtol (argv[++i], nullptr, 10);
        else if (std::strcmp (argv[i], "--log") == 0)
            logFile = argv[++i];
    }

    // A Hub that died before the request above took effect left us to
    // another parent: nobody is left to serve.
    if (hubPid > 0 && (long) ::getppid() != hubPid)
        return 0;

    // The engine's processes write their temporary files (a copy of every
    // Blob a page stores) into a folder of the helper's own, inside its
    // data folder, where they are counted with what pages store. Set
    // before any thread runs (and before GLib reads it once); what an
    // earlier helper left there is no one's any more.
    std::string temporaryFolder;
    if (dataDir != nullptr)
    {
        temporaryFolder = std::string (dataDir) + "/Temporary";
        ::mkdir (temporaryFolder.c_str(), 0700);
        storeddatausage::clearFolder (temporaryFolder);
        ::setenv ("TMPDIR", temporaryFolder.c_str(), 1);
    }

    // What the helper and the engine's processes write goes to a log kept
    // at a fixed size.
    helperlog::start (logFile);

    // The plugs embed into X windows of the Hub. GPU buffers shared with the
    // web process cannot cross into a foreign (embedded) window reliably:
    // pages are drawn in software into the plug.
    gdk_set_allowed_backends ("x11");
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (! gtk_init_check (&argc, &argv))
        return 2;
    gdkErrorHandler = XSetErrorHandler (onXError);

    // A plug without its page (not yet drawn) shows the Hub's
    // page background, not the theme's light one.
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data (css, "window { background-color: #0b0b10; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);

    // What sites store (IndexedDB, the Cache API) has a quota the engine
    // takes as a share of the disk the folder is on: worked out from its size.
    double perSiteRatio = -1.0, allSitesRatio = -1.0;   // -1: the engine's own
    struct statvfs disk {};
    if (dataDir != nullptr && ::statvfs (dataDir, &disk) == 0 && disk.f_blocks > 0)
    {
        const double capacity = (double) disk.f_blocks * (double) disk.f_frsize;
        perSiteRatio = std::min (1.0, storeddatawatch::perSiteMiB * 1024.0 * 1024.0 / capacity);
        allSitesRatio = std::min (1.0, storeddatawatch::allSitesMiB * 1024.0 * 1024.0 / capacity);
    }
    auto* dataManager = WEBKIT_WEBSITE_DATA_MANAGER (g_object_new (WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                                   "base-data-directory", dataDir,
                                                                   "base-cache-directory", cacheDir,
                                                                   "origin-storage-ratio", perSiteRatio,
                                                                   "total-storage-ratio", allSitesRatio,
                                                                   nullptr));
    // The web process's memory limit can only be given as the context is made.
    auto* memorySettings = processwatch::makeMemoryPressureSettings();
    webContext = WEBKIT_WEB_CONTEXT (g_object_new (WEBKIT_TYPE_WEB_CONTEXT,
                                                   "website-data-manager", dataManager,
                                                   "memory-pressure-settings", memorySettings,
                                                   nullptr));
    webkit_memory_pressure_settings_free (memorySettings);
    // The engine's cache of what pages downloaded stays small (75 MB on a
    // disk with 16 GB free, less on a fuller one), and no page is kept in a
    // process of its own for later.
    webkit_web_context_set_cache_model (webContext, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (dataDir != nullptr)
    {
        gchar* cookies = g_build_filename (dataDir, "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage (webkit_web_context_get_cookie_manager (webContext),
                                                      cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free (cookies);
    }
    // That quota misses Blobs kept in IndexedDB, and much else: counted on
    // disk as well.
    if (dataDir != nullptr)
        storeddatawatch::start (dataManager, { dataDir, cacheDir != nullptr ? cacheDir : "", temporaryFolder });
    g_object_unref (dataManager);
    viewpolicy::refuseDownloads (webContext);

    viewbuilder::setContext (webContext);
    commandinput::start (handleCommand);

    processwatch::start (views);
    log ("ready (process %d, WebKitGTK %u.%u.%u)", (int) ::getpid(), webkit_get_major_version(),
         webkit_get_minor_version(), webkit_get_micro_version());
    sendSimple ("ready", 0);
    gtk_main();

    // The engine's processes end with the helper; their temporary files are
    // no one's once they are gone.
    processwatch::endEngineProcesses();
    if (! temporaryFolder.empty())
        storeddatausage::clearFolder (temporaryFolder);
    return 0;
}
