#pragma once

#include "HelperView.h"

#include <map>
#include <string>

/** Keeps one page from taking every page with it, and pages out of sight
    from costing anything. The views share few web processes, so a page
    that never returns (a script loop) stalls every page of its process,
    and one that allocates without end starves them all. The watch ends
    such a process; WebKit then tells every view it served
    (web-process-terminated), the helper reports processGone for each with
    the reason, and the Hub shows them as unavailable and rebuilds them on
    their next show.

    - Unanswered: a script call of a view left unanswered, or WebKit's own
      responsiveness flag down. When nobody asks anything (hidden pages), a
      trivial call goes every probeIntervalMs to one view of each process
      group (views made related share a process), so a stuck process shows
      there too. The page is hung once the process's main thread (where its
      scripts and layout run) has spent hungCpuSeconds of its own CPU since
      the call was sent; a process that waits instead (a slow network, a
      synchronous request, a machine too busy to run it) is given up to
      waitingLimitMs. Calls count only once the view showed a document of
      its process: a process that is still starting is not stuck.
    - Memory: all web processes together over memoryLimitMiB resident: the
      one holding the most is ended. Read every pollMs once they hold over
      half the limit, every restingPollMs below. WebKit's own
      memory-pressure handler gets the same limit for each process.
    - CPU out of sight: a process none of whose pages has been shown (or
      loading) for hiddenCpuWindowMs that used more than hiddenCpuShare of a
      core over that time is ended.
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

/** Settings for the web context's construct-only "memory-pressure-settings";
    the caller frees them. */
WebKitMemoryPressureSettings* makeMemoryPressureSettings();

/** Starts watching the helper's views (the map outlives the watch). */
void start (const std::map<gint64, HelperView*>& views);

/** Connects the view's responsiveness and load signals (again for a
    rebuilt web view). */
void attach (HelperView* view);

/** A web view was made for the view: in a new process group (its first
    view), or joining the running one of a relative. */
void joined (HelperView* view, bool newGroup);

/** The running view a new view is to share a web process with; nullptr
    when it is to start a process of its own. */
HelperView* relativeForNewView();

/** A script call is sent for the view; the token goes to callAnswered. */
guint64 callSent (HelperView* view);
/** The call with that token came back (with a value or an error). */
void callAnswered (gint64 viewId, guint64 token);

/** The view's web process ended: nothing of the old one is waited for.
    Returns why the helper ended it ("memory", "unanswered", "CPU"), or
    an empty text when it did not. */
std::string processEnded (HelperView* view);
} // namespace processwatch
