#include "support/Waits.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace hubtest
{
namespace
{
bool pumpUntil (const std::function<bool()>& state, juce::uint32 ceilingMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
    {
        ADD_FAILURE() << "pumpUntil runs the message loop: call it on the message thread";
        return false;
    }

    const auto end = juce::Time::getMillisecondCounter() + ceilingMs;
    while (! state())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return state();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace

bool pumpUntil (const std::function<bool()>& state)
{
    return pumpUntil (state, (juce::uint32) hangCeilingMs);
}

bool pumpUntil (const std::function<bool()>& state, int timeoutMs)
{
    return pumpUntil (state, (juce::uint32) juce::jlimit (0, hangCeilingMs, timeoutMs));
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool waitWithoutMessageLoop (const std::function<bool()>& state)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangCeilingMs;
    while (! state())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return state();
        juce::Thread::sleep (5);
    }
    return true;
}

} // namespace hubtest
