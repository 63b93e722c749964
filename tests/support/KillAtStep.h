#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** Kills at a chosen point instead of a chosen moment: a child test process
    told through its environment to SIGKILL itself at the n-th time a named
    fault-injection step (platform::FaultInjection::step) is reached. Every
    run then meets the same state on every machine, fast or loaded.

    The parent adds the values to the child's environment; the child arms
    the kill first thing (it replaces any step hook). */
void addKillAtStep (juce::StringPairArray& childEnvironment, const juce::String& stepName, int occurrence);

/** In the child: when the environment names a step, the process kills itself
    (SIGKILL, nothing after the step runs) at that occurrence. True when armed. */
bool armKillAtStepFromEnvironment();

} // namespace hubtest
