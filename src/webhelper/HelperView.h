#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <string>

/** One product view of the helper: a GtkPlug in the Hub's window holding
    one WebKitWebView. */
struct HelperView
{
    gint64 id = 0;
    GtkWidget* plug = nullptr;
    /** nullptr while the page is unloaded (hidden for long: HiddenPages). */
    WebKitWebView* web = nullptr;
    /** The view's scripts and handler, kept (referenced) for a rebuilt web view. */
    WebKitUserContentManager* contentManager = nullptr;
    std::string handlerName;
    double zoom = 1.0;

    /** Whether the Hub shows the view, and since when it has not (monotonic
        time; 0 while shown). */
    bool shown = false;
    gint64 hiddenSince = 0;
    /** What an unloaded page comes back as when it is shown again. */
    std::string savedUri;
    WebKitWebViewSessionState* savedSession = nullptr;
    double savedScrollX = 0.0, savedScrollY = 0.0;
    bool restoreScrollOnLoad = false;
    /** Asked for its scroll position on its way to being unloaded. */
    bool unloading = false;

    /** A click or key press reached the page and nothing has been handed
        to the Hub for it yet: the next new window, download or mail
        address the page asks for goes out, the rest are dropped. */
    bool gestureUnused = false;
    /** The address of the navigation that used the last gesture, until its
        load finishes: when its reply turns out to be a download, that
        download counts as clicked. */
    std::string clickedNavigation;
    /** False once its web process ended; such a view is no model for new
        views (they would not share a running web process). */
    bool processRunning = true;
    /** Views of one group were made related to each other: they share a web
        process (a new group starts with every view made without one). */
    int processGroup = 0;
    /** Why the helper ended the view's web process ("memory", "unanswered",
        "CPU"); empty when it did not. */
    std::string endedFor;

    /** Script calls sent to the web process and not answered yet, by the
        token the watch gave them, with the monotonic time they were sent
        (ProcessWatch). */
    std::map<guint64, gint64> unansweredCalls;
    /** Since when WebKit has called the web process unresponsive; 0 while
        it answers. */
    gint64 unresponsiveSince = 0;
    /** The view showed a document of its web process: from then on a call
        left unanswered means a stuck process, not one still starting. */
    bool documentCommitted = false;
    /** When the watch last saw the web process answer this view. */
    gint64 lastAnswered = 0;

    /** Dialogs and print requests already logged, by kind and page address. */
    std::set<std::string> reportedRefusals;
};

/** The view a web view belongs to; nullptr for none. */
HelperView* helperViewOf (WebKitWebView* web);
void setHelperViewOf (WebKitWebView* web, HelperView* view);
