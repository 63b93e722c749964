#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform
{

namespace
{
/** A window whose size hints are kept whole, and the place the framework
    last asked for it (for the system window it asked it of). */
struct KeptWindow
{
    juce::Component::SafePointer<juce::ResizableWindow> window;
    ::Window asked = 0;
    long placeFlags = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Message thread only: the framework writes hints there.
std::vector<KeptWindow> keptWindows;
juce::X11Symbols::XSetWMNormalHints frameworkWrite = nullptr;

void forgetDeletedWindows()
{
    keptWindows.erase (std::remove_if (keptWindows.begin(), keptWindows.end(),
                                       [] (const KeptWindow& k) { return k.window == nullptr; }),
                       keptWindows.end());
}

KeptWindow* keptWindowOf (::Window windowId)
{
    forgetDeletedWindows();
    for (auto& kept : keptWindows)
        if (auto* peer = kept.window->getPeer())
            if ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle() == windowId)
                return &kept;
    return nullptr;
}

int toScreenPixels (int size, double scale)
{
    // X sizes are 16-bit; the framework's "no limit" is far beyond.
    return (int) std::min (32767.0, std::max (1.0, std::round (size * scale)));
}

/** The limits of the window's inside, in screen pixels: the framework's
    sizes times the window scale and the system's. */
void setSizeLimits (XSizeHints& hints, juce::ResizableWindow& window)
{
    hints.flags &= ~(long) (PMinSize | PMaxSize);
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    // The window scale, whether or not the window is on the desktop yet.
    const double scale = (double) window.getDesktopScaleFactor() * peer->getPlatformScaleFactor();

    if (! window.isResizable())
    {
        hints.min_width = hints.max_width = toScreenPixels (window.getWidth(), scale);
        hints.min_height = hints.max_height = toScreenPixels (window.getHeight(), scale);
    }
    else if (auto* limits = window.getConstrainer())
    {
        hints.min_width = toScreenPixels (limits->getMinimumWidth(), scale);
        hints.min_height = toScreenPixels (limits->getMinimumHeight(), scale);
        hints.max_width = toScreenPixels (limits->getMaximumWidth(), scale);
        hints.max_height = toScreenPixels (limits->getMaximumHeight(), scale);
    }
    else
    {
        return;
    }
    hints.flags |= PMinSize | PMaxSize;
}

/** Takes the framework's place of every write of size hints. */
void writeSizeHints (::Display* display, ::Window windowId, XSizeHints* hints)
{
    auto* kept = hints != nullptr ? keptWindowOf (windowId) : nullptr;
    if (kept == nullptr)
    {
        frameworkWrite (display, windowId, hints);
        return;
    }

    XSizeHints whole = *hints;
    constexpr long placeFlags = USPosition | USSize | PPosition | PSize;
    if ((hints->flags & (USPosition | PPosition)) != 0)
    {
        kept->asked = windowId;
        kept->placeFlags = hints->flags & placeFlags;
        kept->x = hints->x;
        kept->y = hints->y;
        kept->width = hints->width;
        kept->height = hints->height;
    }
    else if (kept->asked == windowId)
    {
        whole.flags |= kept->placeFlags;
        whole.x = kept->x;
        whole.y = kept->y;
        whole.width = kept->width;
        whole.height = kept->height;
    }
    setSizeLimits (whole, *kept->window);
    frameworkWrite (display, windowId, &whole);
}

/** The Hub's display connection; null for no window (id 0) or no connection. */
::Display* displayOf (unsigned long windowId)
{
    if (windowId == 0)
        return nullptr;
    auto* system = juce::XWindowSystem::getInstance();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

void keepPlacementInSizeHints (juce::ResizableWindow& window)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* x = juce::X11Symbols::getInstance();
    if (x == nullptr)
        return;
    // The framework writes every window's hints through its table of the
    // client library's functions: that entry becomes ours, which hands every
    // write on (a table made anew with the window system is taken over at the
    // next call).
    if (x->xSetWMNormalHints != writeSizeHints)
    {
        frameworkWrite = x->xSetWMNormalHints;
        x->xSetWMNormalHints = writeSizeHints;
    }
    forgetDeletedWindows();
    if (std::none_of (keptWindows.begin(), keptWindows.end(), [&] (const KeptWindow& k) { return k.window == &window; }))
        keptWindows.push_back ({ &window });
}

void setNativeWindowMapped (unsigned long windowId, bool shouldBeMapped)
{
    auto* display = displayOf (windowId);
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    if (shouldBeMapped)
        x->xMapWindow (display, (::Window) windowId);
    else
        x->xUnmapWindow (display, (::Window) windowId);
    x->xFlush (display);
}

void unmapChildWindows (unsigned long windowId)
{
    auto* display = displayOf (windowId);
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (x->xQueryTree (display, (::Window) windowId, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
        x->xUnmapWindow (display, children[i]);
    if (children != nullptr)
        x->xFree (children);
    x->xFlush (display);
}

} // namespace platform
