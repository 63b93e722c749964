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
    it has the framework's reader handle them all. Message thread; one per
    window-owning object. */
class QueuedWindowEvents
{
public:
    QueuedWindowEvents();
    ~QueuedWindowEvents();

    /** Has the framework's reader handle the events waiting in the queue
        now; true when some waited. */
    static bool wakeIfEventsWait();

private:
    JUCE_DECLARE_NON_COPYABLE (QueuedWindowEvents)
};

} // namespace platform
