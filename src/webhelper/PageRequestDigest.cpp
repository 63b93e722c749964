/*
 * Collapses a page's repeated refusals into Hub events, one entry per view and per kind plus
 * address. The first refusal of an entry is told at once, and later ones only raise its count. A
 * one-second main-loop timeout then sends each entry with a nonzero count as one event, using its
 * latest url, and empties every view's map, so the next refusal is told at once again.
 */
#include "PageRequestDigest.h"

#include "HelperEvents.h"

#include <map>
#include <string>

namespace pagerequestdigest
{
namespace
{
struct Counted
{
    std::string event, url;
    gint64 count = 0;   // since the one told
};

/** By view, then by kind and address. */
std::map<gint64, std::map<std::string, Counted>> counted;
// Zero while no flush is pending; onFlush clears it so the next refusal arms a new timeout.
guint flushSource = 0;

void tell (gint64 viewId, const std::string& event, const std::string& url, gint64 count)
{
    auto* b = helperevents::begin (event.c_str(), viewId);
    helperevents::addString (b, "url", url.c_str());
    helperevents::addBool (b, "gesture", false);
    // One refusal leaves "count" out, matching the event told at once.
    if (count > 1)
    {
        json_builder_set_member_name (b, "count");
        json_builder_add_int_value (b, count);
    }
    helperevents::send (b);
}

void flushView (gint64 viewId, std::map<std::string, Counted>& byAddress)
{
    for (auto& [key, c] : byAddress)
        if (c.count > 0)
            tell (viewId, c.event, c.url, c.count);
    byAddress.clear();
}

gboolean onFlush (gpointer)
{
    for (auto& [viewId, byAddress] : counted)
        flushView (viewId, byAddress);
    counted.clear();
    flushSource = 0;
    return G_SOURCE_REMOVE;
}

/** Scheme, host and path: what the Hub's log line names. */
std::string addressKey (const char* event, const char* url)
{
    std::string key = std::string (event) + '\n';
    std::string address = url != nullptr ? url : "";
    const auto cut = address.find_first_of ("?#");
    if (cut != std::string::npos)
        address.resize (cut);
    const auto colon = address.find (':');
    if (colon != std::string::npos && address.compare (colon, 3, "://") != 0)
        address.resize (colon + 1);   // mailto:, foo:… name no more than their scheme
    return key + address;
}
} // namespace

void refused (gint64 viewId, const char* event, const char* url)
{
    auto& byAddress = counted[viewId];
    const auto key = addressKey (event, url);
    auto found = byAddress.find (key);
    // A full map folds the new key into the last entry of the same kind in key order, else the
    // last entry overall; the map cannot be empty here.
    if (found == byAddress.end() && (int) byAddress.size() >= trackedAddresses)
    {
        // Beyond the addresses followed in this second: counted with the last.
        found = std::prev (byAddress.end());
        for (auto it = byAddress.begin(); it != byAddress.end(); ++it)
            if (it->second.event == event)
                found = it;
    }

    if (found == byAddress.end())
    {
        // Starts at 0: this refusal is told now, so only the ones after it are flushed.
        byAddress[key] = { event, url != nullptr ? url : "", 0 };
        tell (viewId, event, url != nullptr ? url : "", 1);
    }
    else
    {
        found->second.count += 1;
        // The flushed event names the latest url seen for the key.
        found->second.url = url != nullptr ? url : "";
    }

    if (flushSource == 0)
        flushSource = g_timeout_add_seconds (1, onFlush, nullptr);
}

void forget (gint64 viewId)
{
    const auto found = counted.find (viewId);
    if (found == counted.end())
        return;
    flushView (viewId, found->second);
    counted.erase (found);
}
} // namespace pagerequestdigest
