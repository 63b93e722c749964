/*
 * Counts outstanding opener requests on the message thread and calls the watcher only when that
 * count crosses between zero and nonzero. begin raises the count there and arms a timer that
 * answers the ticket after answerCeilingMs; Ticket::answered lowers it once per ticket, whichever
 * of the opener or the timer answers first.
 */
#include "platform/OpenerWait.h"

#include <juce_events/juce_events.h>

namespace platform
{
namespace openerwait_detail
{
/** Message-thread state; kept to process exit (deliberately leaked): posted
    answers may arrive while the program shuts down. */
struct State
{
    int pending = 0;
    std::function<void()> watcher;
};

State& state()
{
    static auto* s = new State();
    return *s;
}

void change (int delta)
{
    auto& s = state();
    // Two requests go 0→1 (watcher called), 1→2 (not called), 2→1 (not called), 1→0 (called).
    const bool wasWaiting = s.pending > 0;
    // Clamped at zero, so an extra decrement never makes the count negative.
    s.pending = juce::jmax (0, s.pending + delta);
    if (wasWaiting != (s.pending > 0) && s.watcher)
        s.watcher();
}

void onMessageThread (std::function<void()> f)
{
    // On the message thread f runs inline, so the count is already raised when begin returns.
    if (juce::MessageManager::existsAndIsCurrentThread())
        f();
    else
        juce::MessageManager::callAsync (std::move (f));
}
} // namespace openerwait_detail

void OpenerWait::Ticket::answered()
{
    // Only the first call posts the decrement; the timer's later call, or a second answer, does
    // nothing.
    if (done.exchange (true))
        return;
    juce::MessageManager::callAsync ([] { openerwait_detail::change (-1); });
}

std::shared_ptr<OpenerWait::Ticket> OpenerWait::begin()
{
    auto ticket = std::make_shared<Ticket>();
    openerwait_detail::onMessageThread ([ticket]
    {
        openerwait_detail::change (+1);
        // The timer's lambda holds a reference to the ticket, which keeps it alive until the timer
        // fires.
        juce::Timer::callAfterDelay (answerCeilingMs, [ticket] { ticket->answered(); });
    });
    return ticket;
}

bool OpenerWait::isWaiting()
{
    return openerwait_detail::state().pending > 0;
}

void OpenerWait::setWatcher (std::function<void()> onChange)
{
    openerwait_detail::state().watcher = std::move (onChange);
}

} // namespace platform
