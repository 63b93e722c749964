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

/** Alt+Left goes back before the page sees it, as a browser's own keys do
    (the page would scroll with it). */
gboolean onKeyBeforePage (GtkWidget*, GdkEventKey* event, gpointer data)
{
    // Alt may come with the Meta it is mapped to.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool altOnly = (modifiers & GDK_MOD1_MASK) != 0
                      && (modifiers & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_SUPER_MASK)) == 0;
    if (event->keyval != GDK_KEY_Left || ! altOnly)
        return FALSE;
    tellHub (static_cast<HelperView*> (data), "back");
    return TRUE;
}

/** Runs for keys the page did not use: WebKit hands those back to the
    plug once the page has seen them. */
gboolean onUnusedKey (GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != 0)
        return FALSE;

    if (event->keyval == GDK_KEY_Escape)
    {
        tellHub (view, "escape");
        return TRUE;
    }
    if (event->keyval == GDK_KEY_BackSpace)
    {
        tellHub (view, "back");
        return TRUE;
    }
    return FALSE;
}

/** Focuses the page's first element in Tab order (or its last): positive
    tab indexes first, lowest first, then those of 0 in document order. A
    script, not a Tab typed by the helper: the engine dropped typed
    Shift+Tabs and read typed Tabs by the last real modifiers. */
constexpr const char* focusEdgeScript = R"js((function (wantLast) {
  var all = document.querySelectorAll('a[href], area[href], button, input, select, textarea, iframe, summary,'
                                      + ' audio[controls], video[controls], [tabindex], [contenteditable]');
  var order = [];
  for (var i = 0; i < all.length; ++i) {
    var e = all[i];
    if (e.disabled || e.tabIndex < 0 || e.type === 'hidden' || e.getClientRects().length === 0
        || getComputedStyle(e).visibility === 'hidden')
      continue;
    order.push(e);
  }
  order.sort(function (a, b) {
    var ka = a.tabIndex > 0 ? a.tabIndex : Infinity, kb = b.tabIndex > 0 ? b.tabIndex : Infinity;
    return ka === kb ? 0 : (ka < kb ? -1 : 1);
  });
  var target = order.length === 0 ? null : order[wantLast ? order.length - 1 : 0];
  if (target) target.focus();
  else if (document.activeElement) document.activeElement.blur();
})(%s);)js";

/** The page's own scripts cannot change what these find. */
constexpr const char* focusWorld = "quorvelle-focus";

/** A modifier let go here may have been pressed while the Hub had the
    keyboard: the Hub takes the modifiers still held from here, or it would
    take the next Tab for Shift+Tab. */
gboolean onKeyRelease (GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (! event->is_modifier)
        return FALSE;

    auto held = event->state;
    switch (event->keyval)
    {
        case GDK_KEY_Shift_L:   case GDK_KEY_Shift_R:   held = (GdkModifierType) (held & ~GDK_SHIFT_MASK); break;
        case GDK_KEY_Control_L: case GDK_KEY_Control_R: held = (GdkModifierType) (held & ~GDK_CONTROL_MASK); break;
        case GDK_KEY_Alt_L:     case GDK_KEY_Alt_R:
        case GDK_KEY_Meta_L:    case GDK_KEY_Meta_R:    held = (GdkModifierType) (held & ~GDK_MOD1_MASK); break;
        default: break;
    }

    auto* b = helperevents::begin ("focus", static_cast<HelperView*> (data)->id);
    helperevents::addString (b, "to", "modifiers");
    helperevents::addBool (b, "shift", (held & GDK_SHIFT_MASK) != 0);
    helperevents::addBool (b, "ctrl", (held & GDK_CONTROL_MASK) != 0);
    helperevents::addBool (b, "alt", (held & GDK_MOD1_MASK) != 0);
    helperevents::send (b);
    return FALSE;
}
} // namespace

void enter (HelperView* view, bool last)
{
    gtk_widget_grab_focus (GTK_WIDGET (view->web));
    gchar* script = g_strdup_printf (focusEdgeScript, last ? "true" : "false");
    webkit_web_view_evaluate_javascript (view->web, script, -1, focusWorld, nullptr, nullptr, nullptr, nullptr);
    g_free (script);
}

void attach (HelperView* view)
{
    g_signal_connect_after (view->plug, "focus", G_CALLBACK (onPlugFocus), view);
    g_signal_connect (view->web, "key-press-event", G_CALLBACK (onKeyBeforePage), view);
    g_signal_connect_after (view->plug, "key-press-event", G_CALLBACK (onUnusedKey), view);
    g_signal_connect (view->plug, "key-release-event", G_CALLBACK (onKeyRelease), view);
}
} // namespace pagefocus
