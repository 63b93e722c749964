#pragma once

#include "HelperView.h"

/** A page's dialogs and print requests never reach the screen: WebKit's
    default handlers draw alert, confirm and prompt panels inside the Hub's
    window (a text field there invites phishing) and block every page while
    one is up, and printing opens a window of its own with "Print to File".

    Instead every dialog is answered at once: an alert is dismissed, confirm()
    gets false, prompt() is dismissed (null), and leaving a page is allowed;
    printing is refused. Each kind is reported to the Hub once per page
    address (without its query) as dialog {id, kind, url}, kind being
    "alert", "confirm", "prompt", "leave" or "print". */
namespace pagedialogs
{
void attach (HelperView* view);

/** Adds the page-side quota on dialogs and printing to a view's scripts. */
void addQuota (WebKitUserContentManager* manager);
} // namespace pagedialogs
