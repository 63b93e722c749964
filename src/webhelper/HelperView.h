#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <set>
#include <string>

/** One product view of the helper: a GtkPlug in the Hub's window holding
    one WebKitWebView. */
struct HelperView
{
    gint64 id = 0;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    /** The view's scripts and handler. */
    WebKitUserContentManager* contentManager = nullptr;
    std::string handlerName;
    double zoom = 1.0;

    /** Whether the Hub shows the view, and since when it has not (monotonic
        time; 0 while shown). A hidden view keeps its page loaded. */
    bool shown = false;
    gint64 hiddenSince = 0;
    /** When its last load started, while it runs (0 once it ended), and when
        the last one ended: a page loading out of sight is doing what it was
        asked to, not burning a core for nothing. */
    gint64 loadStartedAt = 0;
    gint64 loadEndedAt = 0;
    /** The address the Hub last asked the view to load. */
    std::string askedUrl;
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
    /** When a script call went to the web process (or WebKit called it
        unresponsive), and what its main thread had used by then: a call
        left unanswered is judged by what the process did since. */
    struct Wait
    {
        gint64 at = 0;                // monotonic microseconds
        double cpu = -1.0;            // main thread's CPU seconds then; < 0: not known
        double wanted = -1.0;         // seconds it had run or waited to run
    };
    /** Script calls sent to the web process and not answered yet, by the
        token the watch gave them (ProcessWatch). */
    std::map<guint64, Wait> unansweredCalls;
    /** Since when WebKit has called the web process unresponsive; at 0
        while it answers. */
    Wait unresponsive;
    /** The view showed a document of its web process: from then on a call
        left unanswered means a stuck process, not one still starting. */
    bool documentCommitted = false;
    /** When the watch last saw the web process answer this view. */
    gint64 lastAnswered = 0;

    /** When the page asked for each navigation to a new document (also
        refused ones and new windows) within the watch's window, oldest
        first. */
    std::deque<gint64> recentNavigations;

    /** The network process that held what the page had (its Blobs) went
        away: the page is loaded again once its web process answers a call
        (a reload sent before it found the new network process fails).
        After the watch's own ends, once per minNetworkReloadGapMs at most:
        a page that grows the new network process as fast is left as it is. */
    bool reloadAfterNetworkEnd = false;
    gint64 reloadedAfterNetworkEndAt = 0;
    /** Such a reload is under way (until a load finishes), and how often it
        was tried: one the engine fails is tried again, later each time. */
    bool reloadingAfterNetworkEnd = false;
    int networkReloadTries = 0;
    gint64 networkReloadSentAt = 0;
    guint64 networkReloadSerial = 0;   // the last one sent

    /** The addresses (without fragment) of the documents the page's frames
        were last asked to load, newest last, since its top document came:
        a new fragment of one is a move within that frame's document. */
    std::deque<std::string> frameDocuments;

    /** Dialogs and print requests already logged, by kind and page address. */
    std::set<std::string> reportedRefusals;
};

/** The view a web view belongs to; nullptr for none. */
HelperView* helperViewOf (WebKitWebView* web);
void setHelperViewOf (WebKitWebView* web, HelperView* view);
