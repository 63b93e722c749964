#pragma once

#include "StoredDataUsage.h"

#include <webkit2/webkit2.h>

/** Keeps what pages store within its quota, counted on disk, file by file
    (StoredDataUsage): the engine's own quota misses Blobs kept in
    IndexedDB, the Blob copies its network process leaves in the temporary
    folder, local storage and cookies. Each byte counts to the site whose
    it is where the engine's layout says so; the rest counts to the total.

    - A site past perSiteMiB, every kind together, has everything it stored
      removed by the engine (which closes the page's open databases first).
    - Cookies of all sites past cookiesMiB (the network process holds every
      cookie in memory, at many times its size on disk): the site with the
      most loses its cookies.
    - Everything past allSitesMiB: the largest go first until it is under
      again, a site's data or the Blob copies together (the network process
      that holds them is ended, and its pages loaded again, see
      ProcessWatch).
    - Blob copies whose network process is gone are removed at the next
      check.

    The folders are walked on a thread of its own every checkIntervalMs,
    and again as soon as anything is written below them (inotify), so that
    one large write is caught while it goes on: Blob copies past the quota
    have their network process ended from that thread at once. The helper logs each
    removal and tells the Hub (storedDataRemoved {site, mib, limit}). What
    stays on disk is bounded by the quota and what the disk takes in the
    time between a write and the check it wakes.

    Main loop only, apart from the watch's own thread. */
namespace storeddatawatch
{
constexpr double perSiteMiB = 50.0;
constexpr double allSitesMiB = 100.0;
constexpr double cookiesMiB = 8.0;
constexpr int checkIntervalMs = 500;

/** Starts watching the folders. */
void start (WebKitWebsiteDataManager* manager, const storeddatausage::Folders& folders);
} // namespace storeddatawatch
