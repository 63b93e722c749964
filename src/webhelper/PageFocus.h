#pragma once

#include "HelperView.h"

/** The keyboard never stays trapped in a page, and inside it the engine's
    own Tab order rules. The Hub is told, as focus {id, to}, when the
    keyboard should go back to it: "next" / "previous" when the engine hands
    the focus on past the page's last / first element, "escape" for an
    Escape the page left alone, and "back" for Alt+Left (before the page
    sees it) or a Backspace the page left alone (the page going back, as in
    a browser); "modifiers" {shift, ctrl, alt} (those still held) when a
    modifier key was let go in the page. Keys the page uses itself (an
    Escape closing its own menu) stay in the page.

    When the engine hands the focus on, the plug keeps the web view as its
    focus widget: the engine then gives back the Tab it did not use, and
    that Tab must reach the web view (the engine would otherwise take the
    next key for one it had already seen) without moving GTK's focus. */
namespace pagefocus
{
/** Once per view, for its plug. */
void attach (HelperView* view);

/** For each web view the view gets (a rebuilt page gets a new one). */
void attachToPage (HelperView* view);

/** The Hub's Tab (last: Shift+Tab) brought the keyboard into the page: the
    page takes that key itself, from its start (end), so the engine's own
    order picks the element, as a browser's does; a page with none hands
    the keyboard straight on. */
void enter (HelperView* view, bool last);
} // namespace pagefocus
