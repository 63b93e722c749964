#pragma once

// Waiting for a state in a test. A wait is for a state and runs what makes
// it: after an action, the message loop runs until the state holds. The
// only limit is the hang ceiling; a loaded machine is slow, never hung.
#include <juce_core/juce_core.h>

#include <functional>

namespace hubtest
{

/** How long one wait waits for its state before it counts what it waits for
    as hung. A ceiling for hangs only, never reached by a slow machine: below
    the ceiling of a test's child process (childTimeoutMs), so a child that
    hangs in a wait reports it itself, and below each test's own ceiling
    (TIMEOUT in tests/CMakeLists.txt). In a test's child, a wait also ends
    with the time the child has left (timeLeftMs). */
constexpr int hangCeilingMs = 480000;

/** The environment variable through which a parent tells the test's child
    when its time is up: the steady clock's milliseconds (CLOCK_MONOTONIC,
    the same in every process), a margin before the parent kills it, so the
    child can still say which wait gave up. */
constexpr const char* childDeadlineVariable = "HUB_TEST_DEADLINE_MS";

/** The steady clock's milliseconds, as childDeadlineVariable counts them. */
juce::int64 steadyNowMs();

/** What this process has left before whoever started it counts it as hung:
    the time to its deadline in a test's child (never below 0); without a
    deadline, the largest int. */
int timeLeftMs();

/** The time-out given, no longer than the time this process has left. */
int withinTimeLeft (int timeoutMs);

/** Runs the message loop until the state holds; false when the hang ceiling
    (or, in a test's child, its time left) passed first, which is a failure
    of the test that names the wait. The one wait for a state a test makes:
    whatever produces the state (a reply posted to the message thread, an X
    event, a timer, another process) gets its turn meanwhile. Message thread
    only. */
bool pumpUntil (const std::function<bool()>& state, const char* file = __builtin_FILE(), int line = __builtin_LINE());

/** The same with a time-out of the caller's (at most the hang ceiling).
    Deprecated: a time-out guesses the machine's speed. */
[[deprecated ("a wait's only ceiling is the hang ceiling: drop the time-out")]]
bool pumpUntil (const std::function<bool()>& state, int timeoutMs);

/** Runs the message loop until every message posted before the call has
    been handled: a message posted now has run, and posted messages run in
    the order they were posted. For showing that something posted did not
    happen (a second close, a call after a reset). Message thread only. */
bool pumpPostedMessages (const char* file = __builtin_FILE(), int line = __builtin_LINE());

/** Runs the message loop for the given time: only where a test shows that
    nothing more happens after the state it waited for held. */
void pumpFor (int milliseconds);

/** Waits without running the message loop until the state holds; false when
    the hang ceiling (or the child's time left) passed first, a failure of the
    test that names the wait. Only where the message loop must not run:
    on a thread other than the message thread, or inside a hook the code under
    test calls in the middle of its work. What it waits for must need nothing
    from the message thread. */
bool waitWithoutMessageLoop (const std::function<bool()>& state, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

/** Deprecated: the sleeping wait with a time-out of the caller's. After an
    action use pumpUntil; where the message loop must not run,
    waitWithoutMessageLoop. */
template <typename Condition>
[[deprecated ("use pumpUntil, or waitWithoutMessageLoop where the message loop must not run")]]
bool waitUntil (Condition condition, int timeoutMs = hangCeilingMs, int pollMs = 10)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) withinTimeLeft (juce::jmin (timeoutMs, hangCeilingMs));
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::Thread::sleep (pollMs);
    }
    return true;
}

} // namespace hubtest
