#include "StoredDataUsage.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace storeddatausage
{
namespace
{
constexpr int maxDepth = 12;   // the engine's folders are a few levels deep
constexpr uint32_t writes = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;

/** One walk: files already counted (a file with several names counts once)
    and where writes are watched. */
struct Walk
{
    std::set<std::pair<dev_t, ino_t>> seen;
    int inotifyFd = -1;

    /** The file's bytes on disk, or 0 when it was counted already. */
    gint64 bytesOf (const struct stat& info)
    {
        if (info.st_nlink > 1 && ! seen.insert ({ info.st_dev, info.st_ino }).second)
            return 0;
        return (gint64) info.st_size;
    }

    void watch (int folder)
    {
        if (inotifyFd < 0)
            return;
        char path[64];
        std::snprintf (path, sizeof path, "/proc/self/fd/%d", folder);
        ::inotify_add_watch (inotifyFd, path, writes | IN_ONLYDIR);
    }
};

int openFolder (int parent, const char* name)
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Calls back for each entry of the opened folder (which stays open). */
template <typename Each>
void forEachEntry (int folder, Each&& each)
{
    const int forListing = ::dup (folder);
    DIR* dir = forListing >= 0 ? ::fdopendir (forListing) : nullptr;
    if (dir == nullptr)
    {
        if (forListing >= 0)
            ::close (forListing);
        return;
    }
    while (auto* entry = ::readdir (dir))
    {
        if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat (folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            each (entry->d_name, info);
    }
    ::closedir (dir);
}

/** Bytes of the files below the opened folder; links and other mounts'
    contents are not followed. */
gint64 bytesBelow (Walk& walk, int folder, dev_t device, int depth)
{
    walk.watch (folder);
    gint64 total = 0;
    forEachEntry (folder, [&] (const char* name, const struct stat& info)
    {
        if (S_ISREG (info.st_mode))
            total += walk.bytesOf (info);
        else if (S_ISDIR (info.st_mode) && info.st_dev == device && depth < maxDepth)
        {
            const int child = openFolder (folder, name);
            if (child >= 0)
            {
                total += bytesBelow (walk, child, device, depth + 1);
                ::close (child);
            }
        }
    });
    return total;
}

/** "http_example.com_8080" (IndexedDB's folder of an origin) or
    "http_example.com_8080.localstorage": its host. */
std::string hostOfOriginName (std::string name)
{
    for (const char* suffix : { ".localstorage-wal", ".localstorage-shm", ".localstorage" })
    {
        const auto length = std::strlen (suffix);
        if (name.size() > length && name.compare (name.size() - length, length, suffix) == 0)
        {
            name.resize (name.size() - length);
            break;
        }
    }
    const auto first = name.find ('_');
    const auto last = name.rfind ('_');
    if (first == std::string::npos)
        return {};
    return last > first ? name.substr (first + 1, last - first - 1) : name.substr (first + 1);
}

/** The engine's "origin" file of a storage folder: the top origin, then the
    page's own, each as protocol, host (a length, an 8-bit flag and the
    characters) and an optional port. The page's own host, or the top one's
    when the file is shorter; empty when it cannot be read. */
std::string hostOfOriginFile (int folder)
{
    const int fd = ::openat (folder, "origin", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    unsigned char bytes[1024];
    const auto length = ::read (fd, bytes, sizeof bytes);
    ::close (fd);
    if (length <= 0)
        return {};

    size_t at = 0;
    auto readString = [&] (std::string& out) -> bool
    {
        guint32 count = 0;
        if (at + 5 > (size_t) length)
            return false;
        std::memcpy (&count, bytes + at, 4);
        const bool eightBit = bytes[at + 4] != 0;
        at += 5;
        const size_t size = eightBit ? count : (size_t) count * 2;
        if (count > 512 || at + size > (size_t) length)
            return false;
        out.clear();
        for (size_t i = 0; i < count; ++i)
            out.push_back ((char) bytes[at + (eightBit ? i : i * 2)]);
        at += size;
        return true;
    };
    auto skipPort = [&]() -> bool
    {
        if (at >= (size_t) length)
            return false;
        at += bytes[at] != 0 ? 3 : 1;
        return at <= (size_t) length;
    };

    std::string protocol, topHost, host;
    if (! readString (protocol) || ! readString (topHost))
        return {};
    if (skipPort() && readString (protocol) && readString (host))
        return host;
    return topHost;
}

/** Folders named by an "origin" file inside each (Cache Storage, and the
    newer per-origin storage with a level for the top origin above). */
void countOriginFolders (Walk& walk, Usage& usage, int parent, dev_t device, int levels)
{
    walk.watch (parent);
    forEachEntry (parent, [&] (const char* name, const struct stat& info)
    {
        if (S_ISREG (info.st_mode))
        {
            const auto bytes = walk.bytesOf (info);   // the engine's salt and the like
            usage.siteless += bytes;
            usage.total += bytes;
            return;
        }
        if (! S_ISDIR (info.st_mode) || info.st_dev != device)
            return;
        const int folder = openFolder (parent, name);
        if (folder < 0)
            return;
        if (levels > 1)
        {
            countOriginFolders (walk, usage, folder, device, levels - 1);
        }
        else
        {
            const auto host = hostOfOriginFile (folder);
            const auto bytes = bytesBelow (walk, folder, device, 2);
            (host.empty() ? usage.siteless : usage.bySite[host]) += bytes;
            usage.total += bytes;
        }
        ::close (folder);
    });
}

/** Folders or files whose names name an origin (IndexedDB, local storage). */
void countNamedOrigins (Walk& walk, Usage& usage, int parent, dev_t device)
{
    walk.watch (parent);
    forEachEntry (parent, [&] (const char* name, const struct stat& info)
    {
        gint64 bytes = 0;
        if (S_ISREG (info.st_mode))
            bytes = walk.bytesOf (info);
        else if (S_ISDIR (info.st_mode) && info.st_dev == device)
            if (const int folder = openFolder (parent, name); folder >= 0)
            {
                bytes = bytesBelow (walk, folder, device, 2);
                ::close (folder);
            }
        const auto host = hostOfOriginName (name);
        (host.empty() ? usage.siteless : usage.bySite[host]) += bytes;
        usage.total += bytes;
    });
}

/** Each host's share of the cookie database, by the bytes of its cookies.
    Read from a copy in memory: a read of the file itself would lock it
    against the network process, whose writes would then fail. Nothing
    when the copy is not whole (a write was under way). */
std::map<std::string, gint64> cookieBytesByHost (int data)
{
    std::map<std::string, gint64> hosts;
    constexpr gint64 largestRead = 256LL * 1024 * 1024;
    const int fd = ::openat (data, "cookies.sqlite", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0)
        return hosts;
    if (::fstat (fd, &info) != 0 || info.st_size <= 0 || info.st_size > largestRead)
    {
        ::close (fd);
        return hosts;
    }
    const auto size = (sqlite3_int64) info.st_size;
    auto* bytes = static_cast<unsigned char*> (sqlite3_malloc64 ((sqlite3_uint64) size));
    sqlite3_int64 got = 0;
    while (bytes != nullptr && got < size)
    {
        const auto n = ::pread (fd, bytes + got, (size_t) (size - got), got);
        if (n <= 0)
            break;
        got += n;
    }
    ::close (fd);
    if (bytes == nullptr || got != size)
    {
        sqlite3_free (bytes);
        return hosts;
    }

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    {
        sqlite3_free (bytes);
        sqlite3_close (db);
        return hosts;
    }
    // The database owns the bytes from here on, also when it fails.
    if (sqlite3_deserialize (db, "main", bytes, size, size, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) == SQLITE_OK)
    {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2 (db, "SELECT host, SUM(LENGTH(name) + LENGTH(value) + LENGTH(path) + 64) FROM moz_cookies GROUP BY host",
                                -1, &query, nullptr) == SQLITE_OK)
        {
            while (sqlite3_step (query) == SQLITE_ROW)
            {
                const auto* host = reinterpret_cast<const char*> (sqlite3_column_text (query, 0));
                std::string name = host != nullptr ? host : "";
                while (! name.empty() && name.front() == '.')
                    name.erase (0, 1);   // a domain cookie: ".example.com"
                if (! name.empty())
                    hosts[name] += sqlite3_column_int64 (query, 1);
            }
        }
        sqlite3_finalize (query);
    }
    sqlite3_close (db);
    return hosts;
}

/** The cookie database and its journals: shared out among the hosts by the
    bytes of their cookies. */
void countCookies (Walk& walk, Usage& usage, int data)
{
    gint64 bytes = 0;
    for (const char* name : { "cookies.sqlite", "cookies.sqlite-journal", "cookies.sqlite-wal", "cookies.sqlite-shm" })
    {
        struct stat info {};
        if (::fstatat (data, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode))
            bytes += walk.bytesOf (info);
    }
    usage.cookies = bytes;
    usage.total += bytes;
    if (bytes == 0)
        return;

    const auto hosts = cookieBytesByHost (data);
    gint64 named = 0;
    for (const auto& [host, b] : hosts)
        named += b;
    gint64 given = 0;
    for (const auto& [host, b] : hosts)
    {
        const auto share = (gint64) ((double) bytes * (double) b / (double) named);
        usage.bySite[host] += share;
        usage.cookiesBySite[host] += share;
        given += share;
    }
    usage.siteless += bytes - given;
}

bool isCookieFile (const char* name)
{
    return std::strncmp (name, "cookies.sqlite", std::strlen ("cookies.sqlite")) == 0;
}

/** The temporary folder: Blob copies of the network process. Those last
    written before the running one started are its predecessor's. */
void countTemporary (Walk& walk, Usage& usage, const std::string& path, gint64 networkStartedAt)
{
    const int folder = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat self {};
    ::fstat (folder, &self);
    walk.watch (folder);
    const auto cutOff = networkStartedAt != 0 ? networkStartedAt : g_get_real_time();
    forEachEntry (folder, [&] (const char* name, const struct stat& info)
    {
        gint64 bytes = 0;
        if (S_ISREG (info.st_mode))
        {
            const auto written = (gint64) info.st_mtim.tv_sec * G_USEC_PER_SEC + info.st_mtim.tv_nsec / 1000;
            if (written < cutOff && info.st_nlink == 1 && ::unlinkat (folder, name, 0) == 0)
            {
                usage.orphansRemoved += (gint64) info.st_size;
                ++usage.orphanFiles;
                return;
            }
            bytes = walk.bytesOf (info);
        }
        else if (S_ISDIR (info.st_mode) && info.st_dev == self.st_dev)
        {
            if (const int child = openFolder (folder, name); child >= 0)
            {
                bytes = bytesBelow (walk, child, self.st_dev, 1);
                ::close (child);
            }
        }
        usage.blobCopies += bytes;
        usage.total += bytes;
    });
    ::close (folder);
}

void removeBelow (int folder, dev_t device, int depth)
{
    std::vector<std::pair<std::string, bool>> entries;
    forEachEntry (folder, [&] (const char* name, const struct stat& info)
    {
        entries.emplace_back (name, S_ISDIR (info.st_mode) && info.st_dev == device);
    });
    for (const auto& [name, isFolder] : entries)
    {
        if (isFolder && depth < maxDepth)
            if (const int child = openFolder (folder, name.c_str()); child >= 0)
            {
                removeBelow (child, device, depth + 1);
                ::close (child);
            }
        ::unlinkat (folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
    }
}
} // namespace

Usage measure (const Folders& folders, gint64 networkStartedAt, int inotifyFd)
{
    Usage usage;
    Walk walk;
    walk.inotifyFd = inotifyFd;

    // Blob copies first: one the engine hands on to IndexedDB (a rename)
    // is then counted where it went, never in both places.
    if (! folders.temporary.empty())
        countTemporary (walk, usage, folders.temporary, networkStartedAt);

    const int data = ::open (folders.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (data >= 0)
    {
        struct stat self {};
        ::fstat (data, &self);
        walk.watch (data);
        countCookies (walk, usage, data);
        const auto temporaryName = folders.temporary.size() > folders.data.size() + 1
                                           && folders.temporary.compare (0, folders.data.size() + 1, folders.data + "/") == 0
                                       ? folders.temporary.substr (folders.data.size() + 1)
                                       : std::string();
        forEachEntry (data, [&] (const char* name, const struct stat& info)
        {
            if (isCookieFile (name) || name == temporaryName)
                return;
            if (S_ISREG (info.st_mode))
            {
                const auto bytes = walk.bytesOf (info);
                usage.siteless += bytes;
                usage.total += bytes;
                return;
            }
            if (! S_ISDIR (info.st_mode) || info.st_dev != self.st_dev)
                return;
            const int folder = openFolder (data, name);
            if (folder < 0)
                return;
            if (std::strcmp (name, "databases") == 0)
            {
                // IndexedDB's folder for each origin; anything else there is no site's.
                walk.watch (folder);
                forEachEntry (folder, [&] (const char* inner, const struct stat& innerInfo)
                {
                    const int sub = S_ISDIR (innerInfo.st_mode) ? openFolder (folder, inner) : -1;
                    if (std::strcmp (inner, "indexeddb") == 0 && sub >= 0)
                    {
                        if (const int v1 = openFolder (sub, "v1"); v1 >= 0)
                        {
                            countNamedOrigins (walk, usage, v1, self.st_dev);
                            ::close (v1);
                        }
                    }
                    else
                    {
                        const auto bytes = sub >= 0 ? bytesBelow (walk, sub, self.st_dev, 2)
                                                    : (S_ISREG (innerInfo.st_mode) ? walk.bytesOf (innerInfo) : 0);
                        usage.siteless += bytes;
                        usage.total += bytes;
                    }
                    if (sub >= 0)
                        ::close (sub);
                });
            }
            else if (std::strcmp (name, "localstorage") == 0)
            {
                countNamedOrigins (walk, usage, folder, self.st_dev);
            }
            else if (std::strcmp (name, "storage") == 0)
            {
                countOriginFolders (walk, usage, folder, self.st_dev, 2);
            }
            else
            {
                // Whatever else the engine keeps here, now or in a newer version.
                const auto bytes = bytesBelow (walk, folder, self.st_dev, 1);
                usage.siteless += bytes;
                usage.total += bytes;
            }
            ::close (folder);
        });
        ::close (data);
    }

    // Cache Storage, under the cache folder, a folder for each origin. (The
    // engine's own cache of what pages downloaded beside it has its own
    // bound, set by the cache model.)
    if (! folders.cache.empty())
    {
        const int cache = ::open (folders.cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (cache >= 0)
        {
            struct stat self {};
            ::fstat (cache, &self);
            walk.watch (cache);
            if (const int cacheStorage = openFolder (cache, "CacheStorage"); cacheStorage >= 0)
            {
                countOriginFolders (walk, usage, cacheStorage, self.st_dev, 1);
                ::close (cacheStorage);
            }
            ::close (cache);
        }
    }
    return usage;
}

gint64 startTimeOf (pid_t pid)
{
    char path[64];
    std::snprintf (path, sizeof path, "/proc/%d/stat", (int) pid);
    char text[1024];
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const auto n = ::read (fd, text, sizeof text - 1);
    ::close (fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char* close = std::strrchr (text, ')');
    unsigned long long startTicks = 0;
    // Fields after the name: state (3) ... starttime (22).
    if (close == nullptr
        || std::sscanf (close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &startTicks) != 1)
        return 0;

    // The start is counted from boot: the boot in real time is now less
    // the time since boot.
    timespec sinceBoot {};
    if (::clock_gettime (CLOCK_BOOTTIME, &sinceBoot) != 0)
        return 0;
    const auto bootAt = g_get_real_time() - ((gint64) sinceBoot.tv_sec * G_USEC_PER_SEC + sinceBoot.tv_nsec / 1000);
    const double ticks = (double) ::sysconf (_SC_CLK_TCK);
    // A tick of the start's own precision early: a copy is taken for its
    // predecessor's only when written before that.
    return bootAt + (gint64) ((double) startTicks / ticks * (double) G_USEC_PER_SEC) - (gint64) ((double) G_USEC_PER_SEC / ticks);
}

void clearFolder (const std::string& path)
{
    const int folder = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat self {};
    if (::fstat (folder, &self) == 0)
        removeBelow (folder, self.st_dev, 0);
    ::close (folder);
}
} // namespace storeddatausage
