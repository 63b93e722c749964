/*
 * Waits for a test condition, bounded by the hang ceiling and, in a test's child process, by a
 * deadline the parent passes in through an environment variable. childDeadlineMs reads that
 * deadline once; timeLeftMs and withinTimeLeft turn it into a cap on each time-out. pumpUntil runs
 * the JUCE message loop in 5 ms slices until the state holds, and waitWithoutMessageLoop sleeps in
 * 5 ms steps instead. Both report a wait that gave up as a gtest failure at the caller's file and
 * line.
 */
#include "support/Waits.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

namespace hubtest
{
namespace
{
/** The deadline a parent handed down, or 0 when this process has none. */
juce::int64 childDeadlineMs()
{
    // The value is cached in a static on the first call, so a later change to the variable in this
    // process has no effect.
    static const juce::int64 deadline = []
    {
        const auto* text = std::getenv (childDeadlineVariable);
        return text == nullptr ? (juce::int64) 0 : juce::String (text).getLargeIntValue();
    }();
    return deadline;
}

/** The wait's place in the test's source, from the tests folder on. */
juce::String siteOf (const char* file, int line)
{
    const juce::String path (file);
    const auto from = path.lastIndexOf ("/tests/");
    return (from >= 0 ? path.substring (from + 1) : path) + ":" + juce::String (line);
}

/** A wait that ran out of time names itself: the test's own check says what
    was false, this says why it stopped waiting. */
void reportGivingUp (const char* what, const char* file, int line, juce::uint32 ceilingMs)
{
    // Reporting callers pass hangCeilingMs through withinTimeLeft, so a smaller ceiling can only
    // come from the child's time left. A ceiling of 120000 ms prints as "120.0 s".
    const bool child = ceilingMs < (juce::uint32) hangCeilingMs;
    ADD_FAILURE_AT (file, line) << what << " at " << siteOf (file, line) << " gave up after " << juce::String (ceilingMs / 1000.0, 1)
                                << " s, " << (child ? "the time this test's child had left" : "the hang ceiling")
                                << ": the state it waited for never held";
}

bool pumpUntil (const std::function<bool()>& state, juce::uint32 ceilingMs, const char* file, int line)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // runDispatchLoopUntil may only run on the message thread, so any other caller fails at once.
    if (mm == nullptr || ! mm->isThisTheMessageThread())
    {
        ADD_FAILURE() << "pumpUntil runs the message loop: call it on the message thread";
        return false;
    }

    const auto end = juce::Time::getMillisecondCounter() + ceilingMs;
    while (! state())
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            // Checks once more after the deadline, so a state that came true during the last
            // dispatch slice is not reported as a failure.
            if (state())
                return true;
            // The time-out overload passes a null file, so it returns false without reporting a
            // failure.
            if (file != nullptr)
                reportGivingUp ("pumpUntil", file, line, ceilingMs);
            return false;
        }
        mm->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace

juce::int64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

int timeLeftMs()
{
    const auto deadline = childDeadlineMs();
    // A missing variable, or a value of 0 or below, means this process has no deadline.
    if (deadline <= 0)
        return std::numeric_limits<int>::max();
    // A deadline already past gives 0, and a distance beyond the int range gives the largest int.
    return (int) juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), deadline - steadyNowMs());
}

int withinTimeLeft (int timeoutMs)
{
    // Negative time-outs become 0.
    return juce::jmax (0, juce::jmin (timeoutMs, timeLeftMs()));
}

bool pumpUntil (const std::function<bool()>& state, const char* file, int line)
{
    return pumpUntil (state, (juce::uint32) withinTimeLeft (hangCeilingMs), file, line);
}

bool pumpUntil (const std::function<bool()>& state, int timeoutMs)
{
    // The caller's time-out is first clamped to the range 0 to hangCeilingMs, then to the time
    // left.
    return pumpUntil (state, (juce::uint32) withinTimeLeft (juce::jlimit (0, hangCeilingMs, timeoutMs)), nullptr, 0);
}

bool pumpPostedMessages (const char* file, int line)
{
    // Shared: the message may run after a wait that gave up.
    auto handled = std::make_shared<bool> (false);
    // If posting fails, this returns false without recording a test failure.
    if (! juce::MessageManager::callAsync ([handled] { *handled = true; }))
        return false;
    // The marker is queued behind every message already posted. Because messages run in order,
    // once it has run all the earlier ones have too.
    return pumpUntil ([handled] { return *handled; }, file, line);
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (withinTimeLeft (milliseconds));
}

bool waitWithoutMessageLoop (const std::function<bool()>& state, const char* file, int line)
{
    // Uses the same ceiling and the same final re-check as pumpUntil, but sleeps instead of
    // dispatching messages.
    const auto ceilingMs = (juce::uint32) withinTimeLeft (hangCeilingMs);
    const auto end = juce::Time::getMillisecondCounter() + ceilingMs;
    while (! state())
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            if (state())
                return true;
            reportGivingUp ("waitWithoutMessageLoop", file, line, ceilingMs);
            return false;
        }
        juce::Thread::sleep (5);
    }
    return true;
}

} // namespace hubtest
