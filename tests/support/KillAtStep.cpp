/*
 * Passes a kill point from a parent test to its child through two environment variables. In the
 * child, turns them into a fault-injection step hook that SIGKILLs the process the n-th time the
 * named step is reached. The parent calls addKillAtStep on the child's environment, and the child
 * calls armKillAtStepFromEnvironment, which replaces any existing step hook.
 */
#include "support/KillAtStep.h"

#include "platform/FaultInjection.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace hubtest
{

namespace killatstep_detail
{
constexpr const char* stepVariable = "HUBTEST_KILL_STEP";
constexpr const char* occurrenceVariable = "HUBTEST_KILL_OCCURRENCE";
} // namespace killatstep_detail

void addKillAtStep (juce::StringPairArray& childEnvironment, const juce::String& stepName, int occurrence)
{
    childEnvironment.set (killatstep_detail::stepVariable, stepName);
    childEnvironment.set (killatstep_detail::occurrenceVariable, juce::String (occurrence));
}

bool armKillAtStepFromEnvironment()
{
    const auto* name = std::getenv (killatstep_detail::stepVariable);
    const auto* occurrence = std::getenv (killatstep_detail::occurrenceVariable);
    // A missing variable or an empty step name leaves nothing armed.
    if (name == nullptr || occurrence == nullptr || *name == 0)
        return false;

    const auto step = juce::String::fromUTF8 (name);
    const auto killAt = juce::String (occurrence).getIntValue();
    // A count below 1 arms nothing; text that is not a number parses as 0.
    if (killAt < 1)
        return false;

    // The counter is atomic and shared by all copies of the hook, so matches on any thread each
    // count once; with occurrence 3 the third match kills.
    auto seen = std::make_shared<std::atomic<int>> (0);
    platform::FaultInjection::setStepHook ([step, killAt, seen] (const juce::String& reached)
    {
        if (reached == step && ++*seen == killAt)
            ::kill (::getpid(), SIGKILL);
    });
    return true;
}

} // namespace hubtest
