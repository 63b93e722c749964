#pragma once

#include <glib.h>

#include <map>
#include <string>
#include <sys/types.h>

/** What the engine keeps on disk for pages, counted file by file and
    named by the site whose it is wherever the engine's layout says so:
    IndexedDB (with its Blob files) and local storage by their folder and
    file names, Cache Storage and the newer per-origin storage folders by
    their "origin" file, cookies by the host column of the cookie database.
    Everything else below the data folder, and the Blob copies the network
    process makes in the helper's temporary folder, belongs to no site. A
    file with several names counts once.

    Runs on a thread of its own; it only reads, apart from removing Blob
    copies whose network process is gone. */
namespace storeddatausage
{
struct Folders
{
    std::string data;        // the website data manager's base data directory
    std::string cache;       // its base cache directory (Cache Storage lives there)
    std::string temporary;   // the engine's temporary folder (Blob copies)
};

struct Usage
{
    /** Bytes by site host, every kind together (cookies included). */
    std::map<std::string, gint64> bySite;
    /** Of those, the cookies' share by host. */
    std::map<std::string, gint64> cookiesBySite;
    gint64 cookies = 0;         // the cookie database on disk
    gint64 blobCopies = 0;      // the temporary folder
    gint64 siteless = 0;        // below the data folder, of no site (cookies not included)
    gint64 total = 0;           // everything counted
    gint64 orphansRemoved = 0;  // Blob copies of a network process that is gone, removed
    int orphanFiles = 0;
    pid_t networkEnded = 0;     // ended for its Blob copies, by the check that counted this
};

/** Counts the folders. Files in the temporary folder that were last
    written before the running network process started (networkStartedAt,
    microseconds of the real-time clock; 0 when none runs: before the walk
    began) belong to one that is gone: they are removed. Every folder
    walked is added to the inotify instance given (unless it is -1), so
    that a write below it wakes the watch. */
Usage measure (const Folders& folders, gint64 networkStartedAt, int inotifyFd);

/** When the process started, in microseconds of the real-time clock; 0
    when it cannot be read. */
gint64 startTimeOf (pid_t pid);

/** Removes every file and folder below the folder (not the folder itself),
    through opened folders, never following a link or entering another
    mount. For the helper's own temporary folder only. */
void clearFolder (const std::string& folder);
} // namespace storeddatausage
