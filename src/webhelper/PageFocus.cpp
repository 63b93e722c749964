#include "PageFocus.h"

#include "HelperEvents.h"

#include <gdk/gdkkeysyms.h>

namespace pagefocus
{
namespace
{
void tellHub (HelperView* view, const char* to)
{
    auto* b = helperevents::begin ("focus", view->id);
    helperevents::addString (b, "to", to);
    helperevents::send (b);
}

/** Runs after the plug's own focus handling: FALSE there means Tab or
    Shift+Tab went past the page's last or first element. */
gboolean onPlugFocus (GtkWidget*, GtkDirectionType direction, gpointer data)
{
    if (direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD)
        tellHub (static_cast<HelperView*> (data), direction == GTK_DIR_TAB_FORWARD ? "next" : "previous");
    return FALSE;
}

/** Runs for keys the page did not use: WebKit hands those back to the
    plug once the page has seen them. */
gboolean onUnusedKey (GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();

    if (event->keyval == GDK_KEY_Escape && modifiers == 0)
    {
        tellHub (view, "escape");
        return TRUE;
    }
    if ((event->keyval == GDK_KEY_Left && modifiers == GDK_MOD1_MASK)
        || (event->keyval == GDK_KEY_BackSpace && modifiers == 0))
    {
        tellHub (view, "back");
        return TRUE;
    }
    return FALSE;
}
} // namespace

void attach (HelperView* view)
{
    g_signal_connect_after (view->plug, "focus", G_CALLBACK (onPlugFocus), view);
    g_signal_connect_after (view->plug, "key-press-event", G_CALLBACK (onUnusedKey), view);
}
} // namespace pagefocus
