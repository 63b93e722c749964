#include "StoredDataWatch.h"

#include "HelperEvents.h"
#include "ProcessWatch.h"

#include <algorithm>
#include <atomic>
#include <poll.h>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace storeddatawatch
{
namespace
{
using storeddatausage::Usage;

constexpr gint64 mib = 1024 * 1024;

WebKitWebsiteDataManager* dataManager = nullptr;
storeddatausage::Folders folders;
int inotifyFd = -1;
/** The main loop is acting on a count (or the engine removing what it
    decided): the counts meanwhile are not handed over. */
std::atomic<bool> busy { false };
gint64 mostSeen = 0;  // the most counted at once, for the log
int removing = 0;     // removals the engine has not finished

constexpr auto storedTypes = (WebKitWebsiteDataTypes) (WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_DOM_CACHE
                                                       | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_WEBSQL_DATABASES
                                                       | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE
                                                       | WEBKIT_WEBSITE_DATA_COOKIES);

void finishCheck()
{
    busy = false;
}

double inMiB (gint64 bytes)
{
    return (double) bytes / (double) mib;
}

bool hostIsOfSite (const std::string& host, const char* site)
{
    const auto length = std::strlen (site);
    return host == site
        || (host.size() > length && host.compare (host.size() - length, length, site) == 0 && host[host.size() - length - 1] == '.');
}

void tellHub (const char* site, gint64 bytes, double limit)
{
    auto* b = helperevents::begin ("storedDataRemoved", 0);
    helperevents::addString (b, "site", site);
    json_builder_set_member_name (b, "mib");
    json_builder_add_int_value (b, (bytes + mib - 1) / mib);
    json_builder_set_member_name (b, "limit");
    json_builder_add_int_value (b, (gint64) limit);
    helperevents::send (b);
}

/** What one check decided to remove, by host: all it stored, or only its
    cookies. */
struct Removal
{
    Usage usage;
    std::vector<std::string> sites;          // every kind
    std::vector<std::string> cookiesOf;      // cookies only
    std::vector<double> limits;              // for sites, the quota each passed
    bool endNetwork = false;                 // the Blob copies go with their network process
};

/** The next check waits for every removal: it would count what is on its
    way out again. */
void onRemoved (GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    if (! webkit_website_data_manager_remove_finish (WEBKIT_WEBSITE_DATA_MANAGER (source), result, &error))
        helperevents::log ("stored data could not be removed: %s", error != nullptr ? error->message : "?");
    g_clear_error (&error);
    if (--removing == 0)
        finishCheck();
}

/** Each removal goes to the records of the engine that name its host. */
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

    auto recordsOf = [records] (const std::string& host)
    {
        GList* found = nullptr;
        for (auto* item = records; item != nullptr; item = item->next)
        {
            auto* record = static_cast<WebKitWebsiteData*> (item->data);
            const char* name = webkit_website_data_get_name (record);
            if (name != nullptr && hostIsOfSite (host, name))
                found = g_list_prepend (found, webkit_website_data_ref (record));
        }
        return found;
    };

    for (size_t i = 0; i < removal->sites.size(); ++i)
    {
        const auto& host = removal->sites[i];
        const auto bytes = removal->usage.bySite[host];
        GList* toRemove = recordsOf (host);
        if (toRemove == nullptr)
        {
            helperevents::log ("%s stored %.1f MiB on disk, past its quota, and no record of the engine names it: kept",
                               host.c_str(), inMiB (bytes));
            continue;
        }
        helperevents::log ("%s stored %.1f MiB on disk (all together %.1f MiB), past %s quota of %.0f MiB: removed", host.c_str(),
                           inMiB (bytes), inMiB (removal->usage.total), removal->limits[i] == perSiteMiB ? "its" : "all sites'",
                           removal->limits[i]);
        tellHub (host.c_str(), bytes, removal->limits[i]);
        ++removing;
        webkit_website_data_manager_remove (dataManager, storedTypes, toRemove, nullptr, onRemoved, nullptr);
        g_list_free_full (toRemove, (GDestroyNotify) webkit_website_data_unref);
    }
    for (const auto& host : removal->cookiesOf)
    {
        GList* toRemove = recordsOf (host);
        if (toRemove == nullptr)
            continue;
        helperevents::log ("the cookies of %s (%.1f MiB on disk) went past the cookies' quota of %.0f MiB: removed",
                           host.c_str(), inMiB (removal->usage.cookiesBySite[host]), cookiesMiB);
        tellHub ((host + "'s cookies").c_str(), removal->usage.cookiesBySite[host], cookiesMiB);
        ++removing;
        webkit_website_data_manager_remove (dataManager, WEBKIT_WEBSITE_DATA_COOKIES, toRemove, nullptr, onRemoved, nullptr);
        g_list_free_full (toRemove, (GDestroyNotify) webkit_website_data_unref);
    }
    g_list_free_full (records, (GDestroyNotify) webkit_website_data_unref);
    if (removing == 0)
        finishCheck();
}

/** What goes, in the order the quota says. Any thread. */
std::unique_ptr<Removal> plan (const Usage& usage)
{
    auto removal = std::make_unique<Removal>();
    removal->usage = usage;
    gint64 left = usage.total;
    auto removeSite = [&] (const std::string& host, double limit)
    {
        if (std::find (removal->sites.begin(), removal->sites.end(), host) != removal->sites.end())
            return;
        removal->sites.push_back (host);
        removal->limits.push_back (limit);
        left -= usage.bySite.at (host);
    };

    // A site past its own quota, every kind together.
    for (const auto& [host, bytes] : usage.bySite)
        if ((double) bytes > perSiteMiB * (double) mib)
            removeSite (host, perSiteMiB);

    // Cookies, which the network process holds in memory whole.
    gint64 cookiesLeft = usage.cookies;
    for (const auto& [host, bytes] : usage.cookiesBySite)
        if (std::find (removal->sites.begin(), removal->sites.end(), host) != removal->sites.end())
            cookiesLeft -= bytes;
    if ((double) cookiesLeft > cookiesMiB * (double) mib)
    {
        std::vector<std::pair<gint64, std::string>> byCookies;
        for (const auto& [host, bytes] : usage.cookiesBySite)
            if (std::find (removal->sites.begin(), removal->sites.end(), host) == removal->sites.end())
                byCookies.emplace_back (bytes, host);
        std::sort (byCookies.rbegin(), byCookies.rend());
        for (const auto& [bytes, host] : byCookies)
        {
            if ((double) cookiesLeft <= cookiesMiB * (double) mib)
                break;
            removal->cookiesOf.push_back (host);
            cookiesLeft -= bytes;
            left -= bytes;
        }
    }

    // Past the total: the largest holders first, the Blob copies being one.
    if ((double) left > allSitesMiB * (double) mib)
    {
        std::vector<std::pair<gint64, std::string>> holders;
        for (const auto& [host, bytes] : usage.bySite)
            if (std::find (removal->sites.begin(), removal->sites.end(), host) == removal->sites.end() && bytes > 0)
                holders.emplace_back (bytes, host);
        if (usage.blobCopies > 0)
            holders.emplace_back (usage.blobCopies, std::string());
        std::sort (holders.rbegin(), holders.rend());
        for (const auto& [bytes, host] : holders)
        {
            if ((double) left <= allSitesMiB * (double) mib)
                break;
            if (host.empty())
                removal->endNetwork = true;
            else
                removeSite (host, allSitesMiB);
            left -= bytes;
        }
    }

    return removal;
}

/** Acts on the plan: the network process was ended already, on the
    walk's own thread (the copies grow while the main loop is busy). */
std::unique_ptr<Removal> decide (const Usage& usage)
{
    auto removal = plan (usage);
    if (usage.networkEnded != 0)
        helperevents::log ("the network process's Blob copies held %.1f MiB on disk (all together %.1f MiB), past all sites' "
                           "quota of %.0f MiB: ended it (its copies go)",
                           inMiB (usage.blobCopies), inMiB (usage.total), allSitesMiB);
    if (removal->sites.empty() && removal->cookiesOf.empty())
    {
        // Cookies no site is named for (the cookie database was being
        // written as it was read): named at the next count, never all
        // sites' cookies for one site's.
        return nullptr;
    }
    return removal;
}

/** A count of the watch's thread, on the main loop. */
gboolean onMeasured (gpointer data)
{
    std::unique_ptr<Usage> usage (static_cast<Usage*> (data));
    if (usage->orphanFiles > 0)
        helperevents::log ("removed %d Blob copies (%.1f MiB) that a network process no longer running left behind",
                           usage->orphanFiles, inMiB (usage->orphansRemoved));
    if (usage->total > mostSeen && (double) usage->total > allSitesMiB * (double) mib)
    {
        mostSeen = usage->total;
        helperevents::log ("stored data: %.1f MiB on disk, the most so far (Blob copies %.1f MiB, cookies %.1f MiB)",
                           inMiB (usage->total), inMiB (usage->blobCopies), inMiB (usage->cookies));
    }

    auto removal = decide (*usage);
    if (removal == nullptr)
        finishCheck();
    else
        webkit_website_data_manager_fetch (dataManager, storedTypes, nullptr, onFetched, removal.release());
    return G_SOURCE_REMOVE;
}

/** The watch's own thread: counts every checkIntervalMs, and at once when
    something was written below the folders. Blob copies past the quota
    are still being written: their network process is ended from here, at
    once, whatever the main loop is doing; the rest of each count goes to
    the main loop unless it is still busy with the one before. */
void watchOnThread()
{
    for (;;)
    {
        pollfd wake { inotifyFd, POLLIN, 0 };
        if (::poll (&wake, inotifyFd >= 0 ? 1 : 0, checkIntervalMs) > 0)
        {
            alignas (inotify_event) char buffer[16384];
            while (::read (inotifyFd, buffer, sizeof buffer) > 0) {}
        }
        const auto network = processwatch::networkProcessFromAnyThread();
        auto usage = std::make_unique<Usage> (
            storeddatausage::measure (folders, network != 0 ? storeddatausage::startTimeOf (network) : 0, inotifyFd));
        if (network != 0 && plan (*usage)->endNetwork)
        {
            processwatch::endNetworkFromAnyThread (network, "stored data");
            usage->networkEnded = network;
        }
        bool idle = false;
        if (busy.compare_exchange_strong (idle, true))
            g_idle_add (onMeasured, usage.release());
    }
}
} // namespace

void start (WebKitWebsiteDataManager* manager, const storeddatausage::Folders& watched)
{
    if (manager == nullptr || watched.data.empty())
        return;
    dataManager = WEBKIT_WEBSITE_DATA_MANAGER (g_object_ref (manager));
    folders = watched;
    inotifyFd = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    // Runs as long as the helper does.
    std::thread (watchOnThread).detach();
}
} // namespace storeddatawatch
