#pragma once

#include "HelperView.h"

/** What a product view may do on its own: it never saves a file, never opens
    a window of its own and never leaves http, https, about, data or blob.
    What it asked for instead (a new window, a download, a mail address or
    another scheme) is reported to the Hub as newWindow, download or
    navigation {id, url, gesture}, where gesture is true for at most one of
    them per click or key press on the page. The Hub hands over only those. */
namespace viewpolicy
{
/** Connects the view's input, policy and window-creation handlers. */
void attach (HelperView* view);

/** Cancels every download of the context before it writes anything. */
void refuseDownloads (WebKitWebContext* context);

/** A new top document of the view came (its frames went with the old one). */
void documentCommitted (HelperView* view);

/** A navigation of the view finished or failed loading (the address it
    settled at). */
void navigationSettled (HelperView* view, const char* uri);
} // namespace viewpolicy
