#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{

namespace
{
/** The Hub's display connection; null for no window (id 0) or no connection. */
::Display* displayOf (unsigned long windowId)
{
    if (windowId == 0)
        return nullptr;
    auto* system = juce::XWindowSystem::getInstance();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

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
