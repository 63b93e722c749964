#pragma once

#include <webkit2/webkit2.h>

/** Keeps what sites store within its quota, counted on disk. The engine's
    own quota misses Blobs kept in IndexedDB: each is a file of its own
    beside the database, and the databases live in a folder the engine does
    not measure. So the helper measures the web data folder itself (on a
    thread of its own, every checkIntervalMs while none runs) and adds up
    each site's files: its IndexedDB folder with its Blob files, and its
    origin's storage folder (Cache API, local storage). A site past
    perSiteMiB, or the largest sites while all together are past
    allSitesMiB, have their stored data removed by the engine (which closes
    the page's open databases first); the helper logs it and tells the Hub
    (storedDataRemoved {site, mib, limit}). A page that goes on storing is
    cleared again each time: what stays on disk is bounded by the quota and
    what a page can write between two checks.

    Main loop only, apart from the walk. */
namespace storeddatawatch
{
constexpr double perSiteMiB = 50.0;
constexpr double allSitesMiB = 100.0;
constexpr int checkIntervalMs = 500;

/** Starts watching the data folder (the website data manager's base data
    directory) and the cache folder (which may hold the Cache API's older
    layout). Either may be null. */
void start (WebKitWebsiteDataManager* manager, const char* dataDir, const char* cacheDir);
} // namespace storeddatawatch
