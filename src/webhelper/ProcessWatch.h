#pragma once

#include "HelperView.h"

#include <map>

/** Keeps one page from taking every page with it. The views share one web
    process, so a page that never returns (a script loop) stalls every page,
    and one that allocates without end starves them all, also while hidden.
    The watch ends such a process; WebKit then tells every view it served
    (web-process-terminated), the helper reports processGone for each, and
    the Hub shows them as unavailable and rebuilds them on their next show.

    - Unresponsive: a script call of a view unanswered, or WebKit's own
      responsiveness flag down, for unresponsiveLimitMs. When nobody asks
      anything (hidden pages), a trivial call goes every probeIntervalMs to
      one view of each process group (views made related share a process),
      to each in turn, so a stuck process shows there too. Calls count only
      once the view showed a document of its process: a process that is
      still starting is not stuck.
    - Memory: the web process's resident memory over memoryLimitMiB, read
      every pollMs once it holds over a quarter of the limit, and every
      restingPollMs below (pages at rest hold far less; the helper then
      wakes seldom). WebKit's own memory-pressure handler gets the same limit:
      it frees caches on the way up and ends the process at the limit too,
      but it looks only every few seconds, and a page can allocate a
      gigabyte in less.

    Everything runs on the helper's main loop. */
namespace processwatch
{
constexpr int unresponsiveLimitMs = 8000;
constexpr int probeIntervalMs = 1000;
constexpr unsigned memoryLimitMiB = 1024;
constexpr int pollMs = 100;
constexpr int restingPollMs = 500;

/** Settings for the web context's construct-only "memory-pressure-settings";
    the caller frees them. */
WebKitMemoryPressureSettings* makeMemoryPressureSettings();

/** Starts watching the helper's views (the map outlives the watch). */
void start (const std::map<gint64, HelperView*>& views);

/** Connects the view's responsiveness and load signals. */
void attach (HelperView* view);

/** A script call is sent for the view; the token goes to callAnswered. */
guint64 callSent (HelperView* view);
/** The call with that token came back (with a value or an error). */
void callAnswered (gint64 viewId, guint64 token);

/** The view's process has left a call unanswered (or WebKit calls it
    unresponsive) for a few seconds: no model for a new view, which would
    only wait with it until it is ended. */
bool seemsStuck (const HelperView& view);

/** The view's web process ended: nothing of the old one is waited for. */
void processEnded (HelperView* view);
} // namespace processwatch
