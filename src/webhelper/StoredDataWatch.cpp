#include "StoredDataWatch.h"

#include "HelperEvents.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <dirent.h>

namespace storeddatawatch
{
namespace
{
constexpr gint64 mib = 1024 * 1024;
constexpr int maxDepth = 12;   // the engine's folders are a few levels deep

WebKitWebsiteDataManager* dataManager = nullptr;
std::string dataFolder, cacheFolder;
bool busy = false;   // a walk or a removal runs

/** What one walk found: bytes by site host ("" for files of no site). */
struct Usage
{
    std::map<std::string, gint64> bySite;
    gint64 total = 0;
};

//==============================================================================
/** Bytes of the files below the opened folder (which it closes); links and
    other mounts' contents are not followed. */
gint64 bytesBelow (int folder, dev_t device, int depth)
{
    DIR* dir = ::fdopendir (folder);
    if (dir == nullptr)
    {
        ::close (folder);
        return 0;
    }
    gint64 total = 0;
    while (auto* entry = ::readdir (dir))
    {
        if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG (info.st_mode))
            total += (gint64) info.st_size;
        else if (S_ISDIR (info.st_mode) && info.st_dev == device && depth < maxDepth)
        {
            const int child = ::openat (::dirfd (dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                total += bytesBelow (child, device, depth + 1);
        }
    }
    ::closedir (dir);
    return total;
}

gint64 bytesBelow (int parent, const char* name, int depth)
{
    const int folder = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (folder < 0)
        return 0;
    if (::fstat (folder, &info) != 0)
    {
        ::close (folder);
        return 0;
    }
    return bytesBelow (folder, info.st_dev, depth);
}

/** The entries of a folder below parent (names only); none when it is missing. */
std::vector<std::string> entriesOf (int parent, const char* name, int& opened)
{
    std::vector<std::string> names;
    opened = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return names;
    const int forListing = ::dup (opened);
    DIR* dir = forListing >= 0 ? ::fdopendir (forListing) : nullptr;
    if (dir == nullptr)
    {
        if (forListing >= 0)
            ::close (forListing);
        return names;
    }
    while (auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    ::closedir (dir);
    return names;
}

/** "http_example.com_8080" (the engine's IndexedDB folder of an origin):
    its host. */
std::string hostOfOriginFolder (const std::string& name)
{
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

/** Runs on a thread of its own. */
Usage measure()
{
    Usage usage;
    const int data = ::open (dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (data < 0)
        return usage;

    // IndexedDB, a folder for each origin with its databases and Blob files.
    int indexedDb = -1;
    for (const auto& origin : entriesOf (data, "databases/indexeddb/v1", indexedDb))
    {
        const auto bytes = bytesBelow (indexedDb, origin.c_str(), 1);
        usage.bySite[hostOfOriginFolder (origin)] += bytes;
        usage.total += bytes;
    }
    if (indexedDb >= 0)
        ::close (indexedDb);

    // The engine's storage folders: one for each top origin, holding one
    // for each origin in it (Cache API, local storage, IndexedDB too).
    int storage = -1;
    for (const auto& top : entriesOf (data, "storage", storage))
    {
        int topFolder = -1;
        for (const auto& origin : entriesOf (storage, top.c_str(), topFolder))
        {
            const int folder = ::openat (topFolder, origin.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0)
                continue;
            const auto host = hostOfOriginFile (folder);
            ::close (folder);
            const auto bytes = bytesBelow (topFolder, origin.c_str(), 2);
            usage.bySite[host] += bytes;
            usage.total += bytes;
        }
        if (topFolder >= 0)
            ::close (topFolder);
    }
    if (storage >= 0)
        ::close (storage);
    ::close (data);

    // The Cache API's older layout, under the cache folder: counted together.
    if (! cacheFolder.empty())
    {
        const int cache = ::open (cacheFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (cache >= 0)
        {
            const auto bytes = bytesBelow (cache, "CacheStorage", 1);
            usage.bySite[""] += bytes;
            usage.total += bytes;
            ::close (cache);
        }
    }
    return usage;
}

//==============================================================================
constexpr auto storedTypes = (WebKitWebsiteDataTypes) (WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_DOM_CACHE
                                                       | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_WEBSQL_DATABASES
                                                       | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE);

bool hostIsOfSite (const std::string& host, const char* site)
{
    const auto length = std::strlen (site);
    return host == site
        || (host.size() > length && host.compare (host.size() - length, length, site) == 0 && host[host.size() - length - 1] == '.');
}

struct Removal
{
    Usage usage;
};

void finishCheck()
{
    busy = false;
}

void onRemoved (GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    if (! webkit_website_data_manager_remove_finish (WEBKIT_WEBSITE_DATA_MANAGER (source), result, &error))
        helperevents::log ("stored data could not be removed: %s", error != nullptr ? error->message : "?");
    g_clear_error (&error);
    finishCheck();
}

void onCleared (GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    if (! webkit_website_data_manager_clear_finish (WEBKIT_WEBSITE_DATA_MANAGER (source), result, &error))
        helperevents::log ("stored data could not be removed: %s", error != nullptr ? error->message : "?");
    g_clear_error (&error);
    finishCheck();
}

/** The engine's records of the sites that stored something: those past
    their quota go, then the largest while all are past theirs. */
void onFetched (GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Removal> removal (static_cast<Removal*> (data));
    GError* error = nullptr;
    GList* records = webkit_website_data_manager_fetch_finish (WEBKIT_WEBSITE_DATA_MANAGER (source), result, &error);
    if (error != nullptr)
    {
        helperevents::log ("stored data could not be listed: %s", error->message);
        g_clear_error (&error);
        finishCheck();
        return;
    }

    struct Site
    {
        WebKitWebsiteData* record;
        gint64 bytes;
    };
    std::vector<Site> sites;
    for (auto* item = records; item != nullptr; item = item->next)
    {
        auto* record = static_cast<WebKitWebsiteData*> (item->data);
        const char* name = webkit_website_data_get_name (record);
        gint64 bytes = 0;
        for (const auto& [host, used] : removal->usage.bySite)
            if (name != nullptr && ! host.empty() && hostIsOfSite (host, name))
                bytes += used;
        sites.push_back ({ record, bytes });
    }
    std::sort (sites.begin(), sites.end(), [] (const Site& a, const Site& b) { return a.bytes > b.bytes; });

    GList* toRemove = nullptr;
    gint64 left = removal->usage.total;
    for (const auto& site : sites)
    {
        const bool overOwn = (double) site.bytes > perSiteMiB * (double) mib;
        const bool overAll = (double) left > allSitesMiB * (double) mib && site.bytes > 0;
        if (! overOwn && ! overAll)
            continue;
        const char* name = webkit_website_data_get_name (site.record);
        const auto limit = overOwn ? perSiteMiB : allSitesMiB;
        helperevents::log ("%s stored %.1f MiB on disk (all sites %.1f MiB), past %s quota of %.0f MiB: removed",
                           name, (double) site.bytes / (double) mib, (double) left / (double) mib,
                           overOwn ? "its" : "all sites'", limit);
        auto* b = helperevents::begin ("storedDataRemoved", 0);
        helperevents::addString (b, "site", name);
        json_builder_set_member_name (b, "mib");
        json_builder_add_int_value (b, (site.bytes + mib - 1) / mib);
        json_builder_set_member_name (b, "limit");
        json_builder_add_int_value (b, (gint64) limit);
        helperevents::send (b);
        toRemove = g_list_prepend (toRemove, webkit_website_data_ref (site.record));
        left -= site.bytes;
    }
    g_list_free_full (records, (GDestroyNotify) webkit_website_data_unref);

    if (toRemove == nullptr)
    {
        // Past the quota, and no record of the engine names whose it is:
        // everything stored goes (cookies stay).
        helperevents::log ("stored data held %.1f MiB on disk that no site's record names: removed all", (double) left / (double) mib);
        auto* b = helperevents::begin ("storedDataRemoved", 0);
        helperevents::addString (b, "site", "all sites");
        json_builder_set_member_name (b, "mib");
        json_builder_add_int_value (b, (left + mib - 1) / mib);
        json_builder_set_member_name (b, "limit");
        json_builder_add_int_value (b, (gint64) allSitesMiB);
        helperevents::send (b);
        webkit_website_data_manager_clear (dataManager, storedTypes, 0, nullptr, onCleared, nullptr);
        return;
    }
    webkit_website_data_manager_remove (dataManager, storedTypes, toRemove, nullptr, onRemoved, nullptr);
    g_list_free_full (toRemove, (GDestroyNotify) webkit_website_data_unref);
}

void onMeasured (GObject*, GAsyncResult* result, gpointer)
{
    auto* usage = static_cast<Usage*> (g_task_propagate_pointer (G_TASK (result), nullptr));
    std::unique_ptr<Usage> owned (usage);
    bool over = usage != nullptr && (double) usage->total > allSitesMiB * (double) mib;
    if (usage != nullptr)
        for (const auto& [host, bytes] : usage->bySite)
            over = over || (! host.empty() && (double) bytes > perSiteMiB * (double) mib);
    if (! over)
    {
        finishCheck();
        return;
    }
    auto* removal = new Removal { *usage };
    webkit_website_data_manager_fetch (dataManager, storedTypes, nullptr, onFetched, removal);
}

void measureOnThread (GTask* task, gpointer, gpointer, GCancellable*)
{
    g_task_return_pointer (task, new Usage (measure()), [] (gpointer p) { delete static_cast<Usage*> (p); });
}

gboolean onTick (gpointer)
{
    if (busy)
        return G_SOURCE_CONTINUE;
    busy = true;
    auto* task = g_task_new (nullptr, nullptr, onMeasured, nullptr);
    g_task_run_in_thread (task, measureOnThread);
    g_object_unref (task);
    return G_SOURCE_CONTINUE;
}
} // namespace

void start (WebKitWebsiteDataManager* manager, const char* dataDir, const char* cacheDir)
{
    if (manager == nullptr || dataDir == nullptr)
        return;
    dataManager = WEBKIT_WEBSITE_DATA_MANAGER (g_object_ref (manager));
    dataFolder = dataDir;
    cacheFolder = cacheDir != nullptr ? cacheDir : "";
    g_timeout_add (checkIntervalMs, onTick, nullptr);
}
} // namespace storeddatawatch
