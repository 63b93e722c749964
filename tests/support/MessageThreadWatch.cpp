#include "support/MessageThreadWatch.h"

#include <juce_events/juce_events.h>

#include <atomic>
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

/** One probe: stamped by the prober when posted and by the message thread at
    its turn, which so takes no lock (a prober waiting for a CPU while holding
    one would count as the message thread's own wait). */
struct Probe
{
    juce::int64 postedNs = 0, waitedAtPostNs = 0;
    std::atomic<juce::int64> turnNs { 0 }, waitedAtTurnNs { 0 };
    std::atomic<bool> done { false };
};

struct MessageThreadWatch::State
{
    const int threadId = (int) ::gettid();
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::shared_ptr<Probe> inFlight;
    juce::int64 longestNs = 0, longestWallNs = 0;
    std::thread prober;

    /** A probe's turn came (or the watch ended with it in flight); under the lock. */
    void account (const Probe& probe, juce::int64 turnNs, juce::int64 waitedNs)
    {
        const auto wall = turnNs - probe.postedNs;
        const auto starved = (waitedNs >= 0 && probe.waitedAtPostNs >= 0) ? waitedNs - probe.waitedAtPostNs : 0;
        longestWallNs = juce::jmax (longestWallNs, wall);
        longestNs = juce::jmax (longestNs, wall - starved);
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
        for (;;)
        {
            auto probe = std::make_shared<Probe>();
            probe->waitedAtPostNs = runQueueWaitNs (s->threadId);
            probe->postedNs = nowNs();
            {
                const std::lock_guard<std::mutex> g (s->lock);
                if (s->stopping)
                    return;
                s->inFlight = probe;
            }
            juce::MessageManager::callAsync ([probe, id = s->threadId]
            {
                probe->turnNs = nowNs();
                probe->waitedAtTurnNs = runQueueWaitNs (id);
                probe->done = true;
            });

            std::unique_lock<std::mutex> l (s->lock);
            while (! s->stopping && ! probe->done.load())
                s->changed.wait_for (l, std::chrono::milliseconds (5));
            if (s->stopping)
                return;
            s->account (*probe, probe->turnNs.load(), probe->waitedAtTurnNs.load());
            s->inFlight.reset();
            if (s->changed.wait_for (l, std::chrono::milliseconds (20), [&] { return s->stopping; }))
                return;
        }
    });
}

MessageThreadWatch::~MessageThreadWatch()
{
    stop();
}

void MessageThreadWatch::stop()
{
    const auto turn = nowNs();
    const auto waited = runQueueWaitNs (state->threadId);
    {
        const std::lock_guard<std::mutex> g (state->lock);
        if (state->stopping)
            return;
        if (auto probe = state->inFlight)
        {
            if (probe->done.load())
                state->account (*probe, probe->turnNs.load(), probe->waitedAtTurnNs.load());
            else
                state->account (*probe, turn, waited);
        }
        state->stopping = true;
        state->changed.notify_all();
    }
    state->prober.join();
}

juce::uint32 MessageThreadWatch::longestGapMs() const
{
    const std::lock_guard<std::mutex> g (state->lock);
    return (juce::uint32) (state->longestNs / 1000000);
}

juce::uint32 MessageThreadWatch::longestWallGapMs() const
{
    const std::lock_guard<std::mutex> g (state->lock);
    return (juce::uint32) (state->longestWallNs / 1000000);
}

} // namespace hubtest
