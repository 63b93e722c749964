#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/QueuedWindowEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// The framework's hidden message window: its reader drops events sent there.
extern ::Window juce_messageWindowHandle;
}

namespace platform
{

QueuedWindowEvents::QueuedWindowEvents()
{
    startTimer (checkIntervalMs);
}

QueuedWindowEvents::~QueuedWindowEvents()
{
    stopTimer();
}

void QueuedWindowEvents::timerCallback()
{
    wakeIfEventsWait();
}

bool QueuedWindowEvents::wakeIfEventsWait()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Only what is already queued: no request, no reading from the socket.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = XA_INTEGER;
    wake.xclient.format = 32;
    x->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    x->xFlush (display);
    return true;
}

} // namespace platform
