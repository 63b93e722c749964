// Reads window manager hints from X11 properties through JUCE's X11 wrappers. displayOf finds the
// display and native window behind a component's peer, cardinals fetches a CARDINAL array, and
// frameExtents and workArea turn those arrays into JUCE shapes. extentsOf reads the frame first
// and, only when it is absent and a wait is allowed, checks _NET_SUPPORTED, sends the request to
// the root window and polls until the deadline. Without an X display both public methods return
// nullopt.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/WindowFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <thread>

namespace platform
{

namespace
{
::Display* displayOf (juce::Component& window, ::Window& windowId)
{
    auto* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || system == nullptr || system->getDisplay() == nullptr)
        return nullptr;
    // The peer's native handle is the X window id; a zero id means no window yet, so nullopt.
    windowId = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    return windowId != 0 ? system->getDisplay() : nullptr;
}

/** Up to count CARDINALs of the property, as long values. */
std::optional<std::vector<long>> cardinals (::Display* display, ::Window window, const char* name, long count)
{
    auto* x = juce::X11Symbols::getInstance();
    // With only_if_exists True an atom the server has never seen gives None, so a property that
    // cannot exist is not fetched and no atom is created.
    const auto atom = x->xInternAtom (display, name, True);
    if (atom == None)
        return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Asks for count 32-bit CARDINAL items; Xlib returns format-32 data as an array of long, which
    // is why it is read as long below.
    if (x->xGetWindowProperty (display, window, atom, 0, count, False, XA_CARDINAL, &type, &format, &items, &left, &data) != Success
        || data == nullptr)
        return std::nullopt;

    std::optional<std::vector<long>> values;
    // A property of another type or format gives nullopt, but the buffer is still freed.
    if (type == XA_CARDINAL && format == 32)
    {
        const auto* longs = reinterpret_cast<const long*> (data);
        values.emplace (longs, longs + items);
    }
    x->xFree (data);
    return values;
}

std::optional<juce::BorderSize<int>> frameExtents (::Display* display, ::Window window)
{
    // left, right, top, bottom
    const auto values = cardinals (display, window, "_NET_FRAME_EXTENTS", 4);
    if (! values.has_value() || values->size() != 4)
        return std::nullopt;
    const auto& v = *values;
    // The property order is left, right, top, bottom while BorderSize takes top, left, bottom,
    // right: 10 0 30 2 gives top 30, left 10, bottom 2, right 0.
    return juce::BorderSize<int> ((int) v[2], (int) v[0], (int) v[3], (int) v[1]);
}

/** Whether the window manager offers to tell a window's frame before the
    window is shown. */
bool answersFrameRequests (::Display* display, ::Window root)
{
    auto* x = juce::X11Symbols::getInstance();
    const auto request = x->xInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", True);
    const auto supported = x->xInternAtom (display, "_NET_SUPPORTED", True);
    if (request == None || supported == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xGetWindowProperty (display, root, supported, 0, 1024, False, XA_ATOM, &type, &format, &items, &left, &data) != Success
        || data == nullptr)
        return false;
    bool found = false;
    if (type == XA_ATOM && format == 32)
    {
        const auto* atoms = reinterpret_cast<const Atom*> (data);
        for (unsigned long i = 0; i < items && ! found; ++i)
            found = atoms[i] == request;
    }
    x->xFree (data);
    return found;
}
} // namespace

std::optional<juce::BorderSize<int>> WindowFrame::extentsOf (juce::Component& window, int waitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ::Window id = 0;
    auto* display = displayOf (window, id);
    if (display == nullptr)
        return std::nullopt;
    // A frame already set returns at once; with no wait allowed a missing frame returns nullopt
    // without asking.
    if (auto known = frameExtents (display, id); known.has_value() || waitMs <= 0)
        return known;

    auto* x = juce::X11Symbols::getInstance();
    const auto root = x->xDefaultRootWindow (display);
    if (! answersFrameRequests (display, root))
        return std::nullopt;

    // Asked as the desktop conventions say: a message to the root window.
    XClientMessageEvent message {};
    message.type = ClientMessage;
    message.display = display;
    message.window = id;
    message.message_type = x->xInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
    message.format = 32;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // Sent to the root with the redirect and notify masks, which the window manager listens
        // on, so the request reaches it.
        x->xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*) &message);
        x->xFlush (display);
    }

    // The answer is a property on the window: read until it is there (a
    // round trip each), for no longer than a start may wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
    // The do-while reads at least once even for a tiny wait; each pass sleeps 2 ms, so 100 ms
    // allows about 50 reads.
    do
    {
        if (auto answered = frameExtents (display, id))
            return answered;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

std::optional<juce::Rectangle<int>> WindowFrame::workArea()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return std::nullopt;

    auto* x = juce::X11Symbols::getInstance();
    const auto root = x->xDefaultRootWindow (display);
    long desktop = 0;
    // Without _NET_CURRENT_DESKTOP desktop 0 is used.
    if (const auto current = cardinals (display, root, "_NET_CURRENT_DESKTOP", 1); current.has_value() && current->size() == 1)
        desktop = (*current)[0];

    // Four numbers per desktop: x, y, width, height.
    const auto areas = cardinals (display, root, "_NET_WORKAREA", 4 * (desktop + 1));
    if (! areas.has_value() || (long) areas->size() < 4 * (desktop + 1))
        return std::nullopt;
    // Desktop 2 needs 12 values and takes entries 8..11 as its x, y, width and height.
    const auto* a = areas->data() + 4 * desktop;
    const juce::Rectangle<int> area ((int) a[0], (int) a[1], (int) a[2], (int) a[3]);
    // An empty area counts as no answer.
    if (area.isEmpty())
        return std::nullopt;
    return area;
}

} // namespace platform
