#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{

void setNativeWindowMapped (unsigned long windowId, bool shouldBeMapped)
{
    if (windowId == 0)
        return;

    auto* system = juce::XWindowSystem::getInstance();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    if (shouldBeMapped)
        x->xMapWindow (display, (::Window) windowId);
    else
        x->xUnmapWindow (display, (::Window) windowId);
    x->xFlush (display);
}

} // namespace platform
