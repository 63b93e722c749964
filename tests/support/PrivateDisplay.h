#pragma once

#include "support/SpawnedProcess.h"

#include <juce_core/juce_core.h>
#include <memory>

namespace hubtest
{

/** An X server (Xvfb) of this test alone. Tests that depend on the keyboard
    focus run in a child process on it: on the display that parallel tests
    share, any other test's window can take the focus at any moment. */
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    bool isRunning() const noexcept { return number >= 0; }
    /** ":N", for the DISPLAY variable. */
    juce::String getName() const { return ":" + juce::String (number); }

private:
    std::unique_ptr<SpawnedProcess> server;
    int number = -1;
};

/** In the parent: runs the current test again in a child process on a
    display of its own and reports the child's failures here; returns true.
    In that child: returns false, and the test goes on. */
bool runCurrentTestOnPrivateDisplay();

} // namespace hubtest
