#include "PageFocus.h"

#include "HelperEvents.h"

#include <gdk/gdkkeysyms.h>

#include <string>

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

bool isTab (guint keyval)
{
    return keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
}

/** Runs before the plug's own focus handling. The engine hands the focus on
    past the page's last or first element through the plug's focus chain:
    the Hub takes it from there, and the plug keeps the web view as its focus
    widget (its own handling would drop it and tell the embedder once more). */
gboolean onPlugFocus (GtkWidget*, GtkDirectionType direction, gpointer data)
{
    auto* view = static_cast<HelperView*> (data);
    if ((direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        || view->web == nullptr || ! gtk_widget_is_focus (GTK_WIDGET (view->web)))
        return FALSE;

    tellHub (view, direction == GTK_DIR_TAB_FORWARD ? "next" : "previous");
    return TRUE;
}

/** A Tab the engine gave back unused (it handed the focus on with it) goes
    no further: GTK would move its own focus with it. */
gboolean onTabLeftAlone (GtkWidget*, GdkEventKey* event, gpointer)
{
    return isTab (event->keyval) ? TRUE : FALSE;
}

/** From the Hub's word to enter the page until the key that enters it has
    gone in: Tabs typed meanwhile wait (as 'f' forwards, 'b' backwards) and
    follow it, or the engine would take them first and the entry would undo
    them. */
constexpr const char* entryInFlight = "quorvelle-entry-in-flight";
constexpr const char* heldTabs = "quorvelle-held-tabs";
/** Set while the helper itself gives the page its keys. */
constexpr const char* givingKeys = "quorvelle-giving-keys";

void endEntry (GObject* web)
{
    g_object_set_data (web, entryInFlight, nullptr);
    g_object_set_data (web, heldTabs, nullptr);
}

/** Holds the Tabs typed during an entry. Alt+Left goes back before the page
    sees it, as a browser's own keys do (the page would scroll with it). */
gboolean onKeyBeforePage (GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    if (isTab (event->keyval) && g_object_get_data (G_OBJECT (widget), entryInFlight) != nullptr
        && g_object_get_data (G_OBJECT (widget), givingKeys) == nullptr)
    {
        auto* held = static_cast<std::string*> (g_object_get_data (G_OBJECT (widget), heldTabs));
        if (held == nullptr)
        {
            held = new std::string();
            g_object_set_data_full (G_OBJECT (widget), heldTabs, held, [] (gpointer p) { delete static_cast<std::string*> (p); });
        }
        const bool backwards = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
        held->push_back (backwards ? 'b' : 'f');
        return TRUE;
    }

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

/** Blurs the page's focused element (a focused element, not the place a
    click left, decides where Tab goes on). The page's own scripts cannot
    change what this finds. */
constexpr const char* blurScript = "if (document.activeElement && document.activeElement !== document.body)"
                                   " document.activeElement.blur();";
constexpr const char* focusWorld = "quorvelle-focus";

/** An entry the Hub asked for before the page had the keyboard: the page
    had no focus for the engine yet, and would have taken the key as one
    for a page out of focus. */
constexpr const char* pendingEntry = "quorvelle-pending-entry";

/** Gives the web view Tab (Shift+Tab) as the keyboard would, with the
    modifiers in the event: the engine reads them there. A page that has
    lost the keyboard meanwhile takes the key when it has it again, unless
    it is no longer the plug's focus (the Hub moved on). */
void pressTab (WebKitWebView* web, bool backwards)
{
    auto* window = gtk_widget_get_window (GTK_WIDGET (web));
    if (window == nullptr || ! gtk_widget_is_focus (GTK_WIDGET (web)))
    {
        endEntry (G_OBJECT (web));
        return;
    }
    if (! gtk_widget_has_focus (GTK_WIDGET (web)))
    {
        g_object_set_data (G_OBJECT (web), pendingEntry, GINT_TO_POINTER (backwards ? 2 : 1));
        return;
    }

    auto* display = gdk_window_get_display (window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval (gdk_keymap_get_for_display (display), GDK_KEY_Tab, &keys, &count) && count > 0)
        keycode = (guint16) keys[0].keycode;
    g_free (keys);

    auto give = [&] (bool back)
    {
        for (const auto type : { GDK_KEY_PRESS, GDK_KEY_RELEASE })
        {
            auto* event = gdk_event_new (type);
            event->key.window = GDK_WINDOW (g_object_ref (window));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.state = back ? GDK_SHIFT_MASK : 0;
            event->key.keyval = back ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
            event->key.hardware_keycode = keycode;
            gdk_event_set_device (event, gdk_seat_get_keyboard (gdk_display_get_default_seat (display)));
            gtk_main_do_event (event);
            gdk_event_free (event);
        }
    };

    // The engine takes keys in the order given: the entry, then what was
    // typed while it was on its way.
    g_object_ref (web);
    g_object_set_data (G_OBJECT (web), givingKeys, GINT_TO_POINTER (1));
    give (backwards);
    if (auto* held = static_cast<std::string*> (g_object_get_data (G_OBJECT (web), heldTabs)))
        for (const auto direction : std::string (*held))
            give (direction == 'b');
    g_object_set_data (G_OBJECT (web), givingKeys, nullptr);
    endEntry (G_OBJECT (web));
    g_object_unref (web);
}

/** The page's focused element is let go: the key goes in. The view may have
    gone meanwhile; only the web view (kept alive for this call) is used. */
template <bool backwards>
void onBlurred (GObject* source, GAsyncResult* result, gpointer)
{
    auto* web = WEBKIT_WEB_VIEW (source);
    if (auto* value = webkit_web_view_evaluate_javascript_finish (web, result, nullptr))
        g_object_unref (value);
    pressTab (web, backwards);
}

/** Blurs the page's focused element, then gives it the key. */
void beginEntry (WebKitWebView* web, bool last)
{
    webkit_web_view_evaluate_javascript (web, blurScript, -1, focusWorld, nullptr, nullptr,
                                         last ? onBlurred<true> : onBlurred<false>, nullptr);
}

gboolean onPageFocusIn (GtkWidget* widget, GdkEventFocus*, gpointer)
{
    if (const auto pending = GPOINTER_TO_INT (g_object_steal_data (G_OBJECT (widget), pendingEntry)); pending != 0)
        beginEntry (WEBKIT_WEB_VIEW (widget), pending == 2);
    return FALSE;
}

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
    if (view->web == nullptr)
        return;
    auto* widget = GTK_WIDGET (view->web);
    g_object_steal_data (G_OBJECT (widget), pendingEntry);
    endEntry (G_OBJECT (widget));
    g_object_set_data (G_OBJECT (widget), entryInFlight, GINT_TO_POINTER (1));
    gtk_widget_grab_focus (widget);

    // The Hub's word that the plug has the keyboard (XEmbed) may arrive
    // after this line: the key then waits for the page to have the focus.
    if (gtk_widget_has_focus (widget))
        beginEntry (view->web, last);
    else
        g_object_set_data (G_OBJECT (widget), pendingEntry, GINT_TO_POINTER (last ? 2 : 1));
}

void attach (HelperView* view)
{
    g_signal_connect (view->plug, "focus", G_CALLBACK (onPlugFocus), view);
    g_signal_connect_after (view->plug, "key-press-event", G_CALLBACK (onUnusedKey), view);
    g_signal_connect (view->plug, "key-release-event", G_CALLBACK (onKeyRelease), view);
}

void attachToPage (HelperView* view)
{
    g_signal_connect (view->web, "key-press-event", G_CALLBACK (onKeyBeforePage), view);
    g_signal_connect_after (view->web, "key-press-event", G_CALLBACK (onTabLeftAlone), view);
    g_signal_connect (view->web, "focus-in-event", G_CALLBACK (onPageFocusIn), view);
}
} // namespace pagefocus
