#pragma once

#include "HelperView.h"

#include <map>
#include <string>
#include <sys/types.h>

/** Keeps one page from taking every page with it, and pages out of sight
    from costing anything. The views share few web processes, so a page
    that never returns (a script loop) stalls every page of its process,
    and one that allocates without end starves them all. The watch ends
    such a process; WebKit then tells every view it served
    (web-process-terminated), the helper reports processGone for each with
    the reason, and the Hub shows them as unavailable and builds them again
    on their next show.

    Every web process is known by the pages it serves: views made related
    share their group's process, and a group's process is the one that
    appears while its first view's first load is asked for (WebKit starts
    it right then); the engine starts no others for them (process swaps,
    workers in processes of their own and the opener policy's separate
    processes are off, ViewBuilder).

    - Unanswered: a script call of a view left unanswered, or WebKit's own
      responsiveness flag down. When nobody asks anything (hidden pages), a
      trivial call goes every probeIntervalMs to one view of each process
      group, so a stuck process shows there too. The page is hung once the
      process's main thread (where its scripts and layout run) has spent
      hungCpuSeconds of its own CPU since the call was sent: a page that
      works gets the CPU a loaded machine gives it and uses it, however
      long that takes. A process that sleeps instead, waiting for something
      that never comes, is hung once it has slept waitingLimitMs since the
      call (time spent waiting for a CPU counts as work, not as sleep).
      Calls count only once the view showed a document of its process: a
      process that is still starting is not stuck.
    - Memory: everything the helper runs together over memoryLimitMiB
      resident (the helper itself, its web processes and its network
      process, which keeps the pages' Blobs): the web or network process
      holding the most is ended (the engine starts a new network process
      when a page next asks for something). Read every pollMs once they hold over
      half the limit, every restingPollMs below. WebKit's own
      memory-pressure handler gets the same limit for each web process.
    - Navigations: the engine keeps a record of every navigation a page
      asks for in the helper's own process until that page's web process
      ends (about 5 KiB each, also for the ones refused). A page that asked
      for more than maxNavigationRequests navigations to new documents
      within navigationWindowMs has its web process ended, which gives them
      back. Moves within the page's own document (a new fragment,
      history.pushState) are no navigations here: a page may keep its
      address up to date as long as it is open.
    - The network process gone, ended by the watch (memory, or the Blob
      copies it left on disk, StoredDataWatch) or otherwise (from outside,
      a crash): the pages with a document had their Blobs there. They are
      loaded again once the old process is gone and their web process
      answers a call; a reload the engine fails (sent before the web
      process found the new network process) is tried again, waiting
      longer each time. After the watch's own ends a page at most once in
      minNetworkReloadGapMs (one that fills the new process as fast stays
      as it is). The Hub hears networkEnded {reason}.
    - A web process that ended on its own while a view's first load was
      under way: the load is asked for again, however soon the engine
      started the next process.
    - CPU out of sight: a process none of whose pages has been shown (or
      loading) for hiddenCpuWindowMs that used more than hiddenCpuShare of a
      core over that time is ended. Pages out of sight otherwise stay loaded.
    - At most maxProcessGroups web processes: a new view joins a running
      process, and starts one of its own only while every running one
      seems stuck and there are fewer than that.

    Everything runs on the helper's main loop. */
namespace processwatch
{
constexpr double hungCpuSeconds = 8.0;
constexpr int waitingLimitMs = 30000;
constexpr int probeIntervalMs = 1000;
constexpr unsigned memoryLimitMiB = 1024;
constexpr int pollMs = 100;
constexpr int restingPollMs = 250;
constexpr int hiddenCpuWindowMs = 2000;
constexpr double hiddenCpuShare = 0.25;
constexpr int maxProcessGroups = 2;
constexpr gint64 minNetworkReloadGapMs = 2 * 60 * 1000;
constexpr int maxNavigationRequests = 5000;
constexpr gint64 navigationWindowMs = 10 * 60 * 1000;

/** Settings for the web context's construct-only "memory-pressure-settings";
    the caller frees them. */
WebKitMemoryPressureSettings* makeMemoryPressureSettings();

/** Starts watching the helper's views (the map outlives the watch). */
void start (const std::map<gint64, HelperView*>& views);

/** Connects the view's responsiveness and load signals. */
void attach (HelperView* view);

/** A web view was made for the view: in a new process group (its first
    view), or joining the running one of a relative. */
void joined (HelperView* view, bool newGroup);

/** A load was just asked of the view: when its group has no running
    process yet, the one WebKit started for it is taken as the group's. */
void loadAsked (HelperView* view);

/** The running view a new view is to share a web process with; nullptr
    when it is to start a process of its own. */
HelperView* relativeForNewView();

/** The Hub shows or hides the view. */
void setShown (HelperView* view, bool shown);

/** A script call is sent for the view; the token goes to callAnswered. */
guint64 callSent (HelperView* view);
/** The call with that token came back (with a value or an error). */
void callAnswered (gint64 viewId, guint64 token);

/** The view's page asked for a navigation to a new document or a new window. */
void navigationAsked (HelperView* view);

/** The network process; 0 while none runs. */
pid_t networkProcess();
/** Ends the network process for the reason given; its pages are loaded
    again once it is gone. False when none runs or it was ended already. */
bool endNetworkProcess (const char* why);
/** The network process the watch knows of (none once it ended it); any
    thread. */
pid_t networkProcessFromAnyThread();
/** Ends that network process from any thread (the stored-data check's
    walk): the main loop does the rest when it sees it gone. */
void endNetworkFromAnyThread (pid_t pid, const char* why);
/** A reload the watch sent after the network process went away failed
    with the engine's own error: true when it is tried again later. */
bool reloadFailed (HelperView* view);
/** Ends the web and network processes and waits for them (the helper
    is leaving). */
void endEngineProcesses();

/** The view's web process ended: nothing of the old one is waited for.
    Returns why the helper ended it ("memory", "unanswered", "CPU",
    "navigations"), or an empty text when it did not. */
std::string processEnded (HelperView* view);
} // namespace processwatch
