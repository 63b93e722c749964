#pragma once

// What a start meets after a Hub was killed in the middle of an update, and a
// way to hold the start's recovery at a step of its own.

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace hubtest
{

/** Installs the archive as version 1.0.0 of the product in this process,
    then lets a child process of this test program install it again as
    2.0.0 and kill itself (SIGKILL) at the first fault-injection step named
    killStep: "recording" is the record's write, after everything was placed.
    Works in the current folder root; false (with a test failure saying why)
    when the child did not die there. */
bool makeInterruptedUpdate (const juce::String& productId, const juce::File& archive,
                            const juce::String& killStep = "recording");

/** Holds the first fault-injection step made on a thread other than the one
    that made this object (the start's recovery, in a test whose own thread
    installs nothing) until release() or destruction, and notes the steps
    other threads make while it holds. Make it before what it is to hold
    starts, and let it go before that is waited for. */
class HeldStep
{
public:
    HeldStep();
    ~HeldStep();

    HeldStep (const HeldStep&) = delete;
    HeldStep& operator= (const HeldStep&) = delete;

    bool isHolding() const;
    juce::String getHeldStep() const;
    /** Steps of other threads than the held one, made while it held. */
    juce::StringArray getStepsWhileHeld() const;
    void release();

private:
    /** Shared with the hook, which a thread may still be leaving when this
        object goes. */
    struct State
    {
        std::thread::id ownThread;
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false, released = false;
        std::thread::id heldThread;
        juce::String heldStep;
        juce::StringArray others;

        void onStep (const juce::String& what);
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace hubtest
