#pragma once

#include "HelperView.h"

#include <map>

/** Pages out of sight cost nothing: a view hidden for unloadAfterMs gives
    its page up (the web view goes, and with it the page's scripts, timers
    and workers, in its web process), keeping its address, its history and
    its scroll position. Shown again (or asked to by "restore"), it is
    rebuilt and loads that page again, scrolled where it was (as far as the
    page allows). The Hub hears "unloaded" for each. Main loop only. */
namespace hiddenpages
{
constexpr int unloadAfterMs = 60000;

/** Starts the check (the map outlives it). */
void start (const std::map<gint64, HelperView*>& views);

/** Connects the web view's signals (the scroll position comes back once
    the rebuilt page has loaded). */
void attach (HelperView* view);

/** The Hub shows or hides the view; an unloaded one shown is rebuilt. */
void setShown (HelperView* view, bool shown);

/** Rebuilds an unloaded view, loading its page again when restorePage is
    set (else the caller loads something else); false when it was loaded. */
bool rebuild (HelperView* view, bool restorePage);

/** The view goes: what was kept for it is freed. */
void forget (HelperView* view);
} // namespace hiddenpages
