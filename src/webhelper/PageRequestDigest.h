#pragma once

#include <glib.h>

/** What a page asked for and was refused without a click of the person
    (a navigation to another scheme, a new window, a download) goes to the
    Hub, which only logs it. A page can ask on every task, so each view's
    refusals are told once per kind and address (scheme, host and path, as
    the Hub logs them) in a second: the first at once, the ones like it that
    follow within the second as one event with their count ("count").
    Refusals of more addresses than trackedAddresses in a second are
    counted under the last one. Main loop only. */
namespace pagerequestdigest
{
constexpr int trackedAddresses = 16;

/** Tells the Hub of a refusal ("navigation", "newWindow", "download"). */
void refused (gint64 viewId, const char* event, const char* url);

/** The view goes: what was counted for it goes out first. */
void forget (gint64 viewId);
} // namespace pagerequestdigest
