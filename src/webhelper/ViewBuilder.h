#pragma once

#include "HelperView.h"

/** Makes the WebKitWebView of a helper view as it is created. Every view
    after the first is related to a running one (ProcessWatch chooses), so
    that they share a web process; each keeps its own scripts and handler
    (the view's content manager). Every signal of the web view is connected
    here. Main loop only. */
namespace viewbuilder
{
/** The web context every view starts from (set once, at start). */
void setContext (WebKitWebContext* context);

/** Creates view->web (not yet placed in the plug). */
void build (HelperView* view);
} // namespace viewbuilder
