/*
 * Measures how long the message thread kept posted messages waiting. A prober thread posts one
 * callAsync probe at a time, recording the time and the thread's run-queue wait from /proc. It
 * waits for that probe to run, then 20 ms more. The probe, on the message thread, reads both again
 * and folds the differences into two maxima under the shared lock. Each pending probe holds the
 * State by shared_ptr, so a probe that runs after the watch ended finds stopping set and records
 * nothing.
 */
#include "support/MessageThreadWatch.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace hubtest
{
namespace
{
juce::int64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count();
}
} // namespace

struct MessageThreadWatch::State
{
    // Initialised when State is made in the constructor, which asserts it runs on the message
    // thread, so this is that thread's id.
    const int threadId = (int) ::gettid();
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;

    // The probe in flight: posted at, and the thread's wait for a CPU then.
    bool inFlight = false;
    juce::int64 postedNs = 0, waitedAtPostNs = 0;
    juce::int64 longestNs = 0, longestWallNs = 0;
    std::thread prober;

    /** A probe's turn came (or the watch ended with one in flight); on the
        message thread, under the lock. */
    void account (juce::int64 turnNs, juce::int64 waitedNs)
    {
        const auto wall = turnNs - postedNs;
        // Starvation is subtracted only when both readings exist; for example, posted at 0 ms with
        // 5 ms queued so far and run at 30 ms with 12 ms: wall 30, starved 7, gap 23.
        const auto starved = (waitedNs >= 0 && waitedAtPostNs >= 0) ? waitedNs - waitedAtPostNs : 0;
        longestWallNs = juce::jmax (longestWallNs, wall);
        longestNs = juce::jmax (longestNs, wall - starved);
        inFlight = false;
    }
};

juce::int64 MessageThreadWatch::runQueueWaitNs (int threadId)
{
    // schedstat: time on a CPU, time waiting on a run queue, time slices.
    std::ifstream in ("/proc/self/task/" + std::to_string (threadId) + "/schedstat");
    long long onCpu = 0, waiting = -1;
    if (! (in >> onCpu >> waiting))
        return -1;
    return (juce::int64) waiting;
}

MessageThreadWatch::MessageThreadWatch() : state (std::make_shared<State>())
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    state->prober = std::thread ([s = state]
    {
        std::unique_lock<std::mutex> l (s->lock);
        while (! s->stopping)
        {
            // The lock is held while posting, so the probe cannot account before postedNs and
            // waitedAtPostNs are set.
            s->inFlight = true;
            s->postedNs = nowNs();
            s->waitedAtPostNs = runQueueWaitNs (s->threadId);
            juce::MessageManager::callAsync ([s]
            {
                const auto turn = nowNs();
                const auto waited = runQueueWaitNs (s->threadId);
                const std::lock_guard<std::mutex> g (s->lock);
                // inFlight keeps a probe from counting again after stop() already counted it up to
                // its own moment.
                if (s->inFlight && ! s->stopping)
                    s->account (turn, waited);
                s->changed.notify_all();
            });
            // First waits for the probe's turn, then pauses 20 ms between probes; stopping ends
            // either wait.
            s->changed.wait (l, [&] { return s->stopping || ! s->inFlight; });
            s->changed.wait_for (l, std::chrono::milliseconds (20), [&] { return s->stopping; });
        }
    });
}

MessageThreadWatch::~MessageThreadWatch()
{
    stop();
}

void MessageThreadWatch::stop()
{
    {
        // Time and queue wait are read before locking; a probe still in flight is counted up to
        // now, as if its turn came.
        const auto turn = nowNs();
        const auto waited = runQueueWaitNs (state->threadId);
        const std::lock_guard<std::mutex> g (state->lock);
        // A second call, as from the destructor after stop(), returns without joining again.
        if (state->stopping)
            return;
        if (state->inFlight)
            state->account (turn, waited);
        state->stopping = true;
        state->changed.notify_all();
    }
    state->prober.join();
}

juce::uint32 MessageThreadWatch::longestGapMs() const
{
    const std::lock_guard<std::mutex> g (state->lock);
    // Integer division truncates, so 23.9 ms reports 23.
    return (juce::uint32) (state->longestNs / 1000000);
}

juce::uint32 MessageThreadWatch::longestWallGapMs() const
{
    const std::lock_guard<std::mutex> g (state->lock);
    return (juce::uint32) (state->longestWallNs / 1000000);
}

} // namespace hubtest
