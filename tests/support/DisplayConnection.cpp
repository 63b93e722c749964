/*
 * Opens a second Xlib connection of the test's own to a display and uses it to create plain
 * windows and to read what the server and the window manager record about any window there:
 * process id, title, EWMH lists, WM_STATE, frame extents and normal hints. Every connection is
 * registered in a process-wide set guarded by a mutex, and one shared error handler swallows X
 * errors on those connections while passing errors on other connections to the handler installed
 * before it. Property watching works in three steps: watchProperties selects PropertyNotify on a
 * window, forgetPropertyChanges drains what has been queued, and propertyChanged looks for a
 * change of one property.
 */
#include "support/DisplayConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <set>

namespace hubtest
{
namespace
{
// Errors on the test's own connections (a window destroyed while the test
// reads it) are answers, not the end of the process; errors on any other
// connection of the process (the framework's) go to the handler it set.
std::mutex errorLock;
// The connections whose errors are ignored; the handler stays installed even after the set
// empties.
std::set<Display*> ownConnections;
XErrorHandler previousHandler = nullptr;

int onError (Display* display, XErrorEvent* error)
{
    {
        std::lock_guard<std::mutex> lock (errorLock);
        if (ownConnections.count (display) != 0)
            return 0;
    }
    // Errors of connections outside the set go to the handler that was replaced, or are dropped
    // when there was none.
    return previousHandler != nullptr ? previousHandler (display, error) : 0;
}

Atom atom (Display* display, const char* name)
{
    return XInternAtom (display, name, False);
}

/** The 32-bit items of a property (empty when missing or of another form). */
juce::Array<long> longsOf (Display* display, Window window, const char* property, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    juce::Array<long> values;
    // Asks for up to 1024 32-bit units of the property and accepts it only when the server reports
    // 32-bit format and the exact requested type.
    if (XGetWindowProperty (display, window, atom (display, property), 0, 1024, False, type, &actualType, &format,
                            &count, &after, &data) == Success
        && data != nullptr && format == 32 && actualType == type)
    {
        // Xlib hands back format-32 items as C longs, even where long is 64 bits wide, so they are
        // read as longs.
        const auto* items = reinterpret_cast<const long*> (data);
        for (unsigned long i = 0; i < count; ++i)
            values.add (items[i]);
    }
    if (data != nullptr)
        XFree (data);
    return values;
}

/** WM_NAME as the bytes say it, in whatever text type it was written
    (the framework writes UTF8_STRING). */
juce::String titleOf (Display* display, Window window)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    juce::String title;
    // Takes WM_NAME of any text type as long as it has 8-bit format, and decodes its bytes as
    // UTF-8.
    if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &actualType, &format,
                            &count, &after, &data) == Success
        && data != nullptr && format == 8)
        title = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
    if (data != nullptr)
        XFree (data);
    return title;
}

juce::Array<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    juce::Array<Window> result;
    // A failed query leaves the result empty; the children list is freed either way.
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count; ++i)
            result.add (children[i]);
    if (children != nullptr)
        XFree (children);
    return result;
}
} // namespace

DisplayConnection::DisplayConnection (const juce::String& name)
{
    display = XOpenDisplay (name.toRawUTF8());
    if (display == nullptr)
        return;
    std::lock_guard<std::mutex> lock (errorLock);
    // The handler is set only when the first connection of the set opens. When onError is already
    // installed from an earlier round, previousHandler keeps the first handler rather than
    // pointing to onError itself.
    if (ownConnections.empty())
    {
        const auto previous = XSetErrorHandler (onError);
        if (previous != onError)
            previousHandler = previous;
    }
    ownConnections.insert (display);
}

DisplayConnection::~DisplayConnection()
{
    if (display == nullptr)
        return;
    // Removed from the set only after closing, so an error reported while this connection closes
    // is still swallowed.
    XCloseDisplay (display);
    std::lock_guard<std::mutex> lock (errorLock);
    ownConnections.erase (display);
}

DisplayConnection::WindowId DisplayConnection::openWindow (const juce::String& title, int width, int height,
                                                           juce::Colour colour)
{
    if (display == nullptr)
        return 0;
    const auto root = DefaultRootWindow (display);
    // Uses the colour's RGB bits without alpha as both the border and the background pixel:
    // 0xff336699 gives 0x336699.
    const auto pixel = (unsigned long) (colour.getARGB() & 0xffffffu);
    const auto window = XCreateSimpleWindow (display, root, 0, 0, (unsigned int) width, (unsigned int) height, 0,
                                             pixel, pixel);
    XStoreName (display, window, title.toRawUTF8());
    XMapWindow (display, window);
    // The round trip makes the server create and map the window before its id is returned, so
    // other connections can find it.
    XSync (display, False);
    return window;
}

DisplayConnection::WindowId DisplayConnection::findWindow (pid_t pid, const juce::String& title)
{
    if (display == nullptr)
        return 0;
    // Below the root before the window manager frames it, one level deeper
    // (in its frame) after.
    const auto matches = [&] (Window w)
    {
        const auto pids = longsOf (display, w, "_NET_WM_PID", XA_CARDINAL);
        // A window matches only with exactly one _NET_WM_PID item equal to the pid and a title
        // equal byte for byte after decoding.
        return pids.size() == 1 && pids[0] == (long) pid && titleOf (display, w) == title;
    };
    for (auto top : childrenOf (display, DefaultRootWindow (display)))
    {
        if (matches (top))
            return top;
        for (auto inner : childrenOf (display, top))
            if (matches (inner))
                return inner;
    }
    return 0;
}

bool DisplayConnection::isShownByManager (WindowId window)
{
    if (display == nullptr)
        return false;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    const auto state = longsOf (display, window, "WM_STATE", atom (display, "WM_STATE"));
    // The first WM_STATE item must be NormalState, not iconic or withdrawn, and _NET_FRAME_EXTENTS
    // must already be set.
    return ! state.isEmpty() && state[0] == NormalState && ! frameOf (window).isEmpty();
}

juce::Rectangle<int> DisplayConnection::frameOf (WindowId window)
{
    if (display == nullptr)
        return {};
    // Example: a client at root (100, 80), 640 by 480, with extents 2, 2, 24, 2 gives the frame at
    // (98, 56), 644 by 506.
    const auto extents = longsOf (display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);   // left, right, top, bottom
    XWindowAttributes attributes {};
    if (extents.size() != 4 || XGetWindowAttributes (display, window, &attributes) == 0)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // Gives the client's top-left corner in root coordinates, whatever frame it has been
    // reparented into.
    if (! XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child))
        return {};
    return { x - (int) extents[0], y - (int) extents[2], attributes.width + (int) (extents[0] + extents[1]),
             attributes.height + (int) (extents[2] + extents[3]) };
}

bool DisplayConnection::SizeHints::askForPosition() const noexcept
{
    // Either the program's or the user's position flag counts.
    return (flags & (PPosition | USPosition)) != 0;
}

bool DisplayConnection::SizeHints::hasMinimum() const noexcept
{
    return (flags & PMinSize) != 0;
}

std::optional<DisplayConnection::SizeHints> DisplayConnection::sizeHintsOf (WindowId window)
{
    if (display == nullptr)
        return std::nullopt;
    XSizeHints read {};
    long supplied = 0;
    // Zero means the window has no WM_NORMAL_HINTS property; only the flags and the minimum and
    // maximum sizes are copied.
    if (XGetWMNormalHints (display, window, &read, &supplied) == 0)
        return std::nullopt;
    SizeHints hints;
    hints.flags = read.flags;
    hints.minWidth = read.min_width;
    hints.minHeight = read.min_height;
    hints.maxWidth = read.max_width;
    hints.maxHeight = read.max_height;
    return hints;
}

DisplayConnection::WindowId DisplayConnection::activeWindow()
{
    if (display == nullptr)
        return 0;
    const auto active = longsOf (display, DefaultRootWindow (display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // None is reported unless the root property holds exactly one window.
    return active.size() == 1 ? (WindowId) active[0] : 0;
}

juce::Array<DisplayConnection::WindowId> DisplayConnection::managedWindows()
{
    juce::Array<WindowId> windows;
    if (display != nullptr)
        for (auto w : longsOf (display, DefaultRootWindow (display), "_NET_CLIENT_LIST", XA_WINDOW))
            windows.add ((WindowId) w);
    return windows;
}

void DisplayConnection::watchProperties (WindowId window)
{
    if (display == nullptr)
        return;
    // This replaces the event mask this connection holds on the window with property changes
    // alone; the round trip makes the server apply it before any later change.
    XSelectInput (display, window, PropertyChangeMask);
    XSync (display, False);
}

void DisplayConnection::forgetPropertyChanges()
{
    if (display == nullptr)
        return;
    // The round trip first brings in every event the server has already generated, so the drain
    // below covers changes made before the call.
    XSync (display, False);
    XEvent event;
    while (XCheckTypedEvent (display, PropertyNotify, &event))
    {
    }
}

bool DisplayConnection::propertyChanged (WindowId window, const char* property)
{
    if (display == nullptr)
        return false;
    XSync (display, False);
    const auto wanted = atom (display, property);
    XEvent event;
    // Each check removes one of the window's PropertyNotify events from the queue, so changes of
    // other properties are dropped; the search stops at the first match and leaves later events
    // queued.
    while (XCheckTypedWindowEvent (display, window, PropertyNotify, &event))
        if (event.xproperty.atom == wanted)
            return true;
    return false;
}

void DisplayConnection::sendConfigureNotice (WindowId window)
{
    if (display == nullptr)
        return;
    XWindowAttributes attributes {};
    // The result of the query is not checked; on failure the notice carries the zeroed attributes.
    XGetWindowAttributes (display, window, &attributes);
    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = attributes.x;
    event.xconfigure.y = attributes.y;
    event.xconfigure.width = attributes.width;
    event.xconfigure.height = attributes.height;
    event.xconfigure.border_width = attributes.border_width;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    // Propagation off, with the structure mask: delivered to clients that selected StructureNotify
    // on the window, and marked as sent by a client.
    XSendEvent (display, window, False, StructureNotifyMask, &event);
    XSync (display, False);
}

} // namespace hubtest
