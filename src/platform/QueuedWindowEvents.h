#pragma once

#include <juce_events/juce_events.h>

namespace platform
{

/** Gets window-system events handled that would otherwise wait for the next
    one. The framework reads its display connection only when the connection's
    socket wakes the message loop; any round trip made on the message thread
    in between (asking where the pointer is, which window has the focus) reads
    the events that have arrived into the client library's queue, where they
    wait without waking anything: a region uncovered by a closed box stays
    unpainted, a click or a pointer leaving the window is seen only when the
    pointer next moves.

    While one exists, the client library tells it each event it puts in its
    queue (a hook on its event conversion, no polling: an idle window costs
    nothing); a moment later, on the message thread, when events still wait,
    it sends the connection an event of its own so the framework reads them
    all. Message thread; one per window-owning object. */
class QueuedWindowEvents
{
public:
    QueuedWindowEvents();
    ~QueuedWindowEvents();

    /** Wakes the framework's reader now when events wait; true when it did. */
    static bool wakeIfEventsWait();

private:
    JUCE_DECLARE_NON_COPYABLE (QueuedWindowEvents)
};

} // namespace platform
