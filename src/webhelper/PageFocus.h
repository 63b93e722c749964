#pragma once

#include "HelperView.h"

/** The keyboard never stays trapped in a page. The Hub is told, as
    focus {id, to}, when the keyboard should go back to it:
    "next" / "previous" when Tab / Shift+Tab leaves the page's last / first
    element, "escape" for an Escape the page left alone, and "back" for
    Alt+Left (before the page sees it) or a Backspace the page left alone
    (the page going back, as in a browser); "modifiers" {shift, ctrl, alt}
    (those still held) when a modifier key was let go in the page. Keys the
    page uses itself (an Escape closing its own menu) stay in the page. */
namespace pagefocus
{
void attach (HelperView* view);

/** The Hub's Tab (last: Shift+Tab) brought the keyboard into the page: its
    first (last) element takes the focus at once, as in a browser, rather
    than the page as a whole with nothing marked. */
void enter (HelperView* view, bool last);
} // namespace pagefocus
