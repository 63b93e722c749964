#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace hubtest
{

/** Openbox on the current display for the test's life, as on a desktop:
    windows get frames, the focus moves as the manager decides, and what a
    closed window covered is exposed to the windows beneath. Waits until the
    manager announced itself on the root window. Use on a private display
    only (handedToPrivateDisplay). */
class WindowManager
{
public:
    WindowManager();
    ~WindowManager();

    bool isRunning() const;

private:
    std::unique_ptr<juce::ChildProcess> process;
    bool announced = false;
};

} // namespace hubtest
