#pragma once

// How long the message thread kept a message waiting through work of its
// own: the longest time from posting a probe to its turn, less the time the
// thread was ready to run but had no CPU (a loaded machine starves it; that
// is no block). A block by the code on the message thread, by work or by a
// wait for something, counts in full.

#include <juce_core/juce_core.h>

#include <memory>

namespace hubtest
{

class MessageThreadWatch
{
public:
    /** Starts probing the message thread; construct on the message thread. */
    MessageThreadWatch();
    ~MessageThreadWatch();

    MessageThreadWatch (const MessageThreadWatch&) = delete;
    MessageThreadWatch& operator= (const MessageThreadWatch&) = delete;

    /** Ends the watch (a probe still waiting counts until now): call right
        after the waits it judges, before a test's own slow work on the
        message thread (screenshots), which is not the code's. Message
        thread only. */
    void stop();

    /** The longest time a probe waited for its turn while the message thread
        had a CPU. */
    juce::uint32 longestGapMs() const;

    /** The same, with the time it waited for a CPU: what a clock on the
        message thread would see. */
    juce::uint32 longestWallGapMs() const;

    /** The time the message thread so far waited, ready, for a CPU (from the
        scheduler's own count); -1 where the system does not count it. */
    static juce::int64 runQueueWaitNs (int threadId);

    struct State;

private:
    std::shared_ptr<State> state;
};

} // namespace hubtest
