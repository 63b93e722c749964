#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/QueuedWindowEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>
// The framework's own way to run the reader of one of its loop's sockets.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <array>
#include <atomic>
#include <dlfcn.h>

namespace platform
{
namespace
{
// The client library converts each event it reads from the wire through a
// procedure per event type before it queues it; extensions chain their own
// the same way. The wire event is opaque here: its first byte is the type.
using WireToEvent = Bool (*) (Display*, XEvent*, void*);
using SetWireToEvent = WireToEvent (*) (Display*, int, WireToEvent);

// 0 and 1 are errors and replies; types go up to 127 (bit 7 marks events
// sent by a client).
constexpr int firstEventType = 2;
constexpr int eventTypes = 128;

/** Message thread only, except `original`, which the conversion reads with
    the display locked (as it is written). */
struct Hook
{
    Display* display = nullptr;
    SetWireToEvent setWireToEvent = nullptr;
    std::array<WireToEvent, eventTypes> original {};
    int users = 0;
};

Hook hook;
std::atomic<bool> checkPosted { false };

/** Any thread: a check of the queue on the message thread, one at a time
    (a batch of events costs one message). */
void postCheck()
{
    if (checkPosted.exchange (true))
        return;
    const auto posted = juce::MessageManager::callAsync ([]
    {
        checkPosted = false;
        QueuedWindowEvents::wakeIfEventsWait();
    });
    if (! posted)
        checkPosted = false;
}

/** Any thread that reads the display, with the display locked: nothing here
    may call the client library. */
Bool convertAndNote (Display* display, XEvent* event, void* wire)
{
    const auto type = *static_cast<const unsigned char*> (wire) & 0x7f;
    const auto queued = hook.original[(size_t) type] (display, event, wire);

    if (queued)
        postCheck();
    return queued;
}

SetWireToEvent findSetWireToEvent()
{
    // The library the framework loaded; never a second copy.
    auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return library != nullptr ? reinterpret_cast<SetWireToEvent> (::dlsym (library, "XESetWireToEvent")) : nullptr;
}

void install()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    if (hook.setWireToEvent == nullptr)
        hook.setWireToEvent = findSetWireToEvent();
    if (hook.setWireToEvent == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    hook.display = display;
    for (int type = firstEventType; type < eventTypes; ++type)
        hook.original[(size_t) type] = hook.setWireToEvent (display, type, convertAndNote);
}

void uninstall()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (hook.display == nullptr || system == nullptr || system->getDisplay() != hook.display)
    {
        hook.display = nullptr;   // that connection is gone, and the hook with it
        return;
    }

    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (int type = firstEventType; type < eventTypes; ++type)
    {
        // An extension that set its own procedure since keeps it.
        const auto current = hook.setWireToEvent (hook.display, type, hook.original[(size_t) type]);
        if (current != convertAndNote)
            hook.setWireToEvent (hook.display, type, current);
    }
    hook.display = nullptr;
}
} // namespace

QueuedWindowEvents::QueuedWindowEvents()
{
    if (hook.users++ == 0)
        install();
    // What waits already was queued before the hook saw it; handled from the
    // message loop, not in the middle of its owner's construction.
    postCheck();
}

QueuedWindowEvents::~QueuedWindowEvents()
{
    if (--hook.users == 0)
        uninstall();
}

bool QueuedWindowEvents::wakeIfEventsWait()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what is already queued: no request, no reading from the socket.
        if (x->xEventsQueued (display, QueuedAlready) == 0)
            return false;
    }

    // The framework's reader handles everything queued, here and now: no
    // event of our own through the server (which a loaded machine delays,
    // and whose arrival would post one more check).
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (display));
    return true;
}

} // namespace platform
