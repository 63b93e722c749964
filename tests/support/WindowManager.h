#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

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

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

    bool isRunning() const;

    /** The manager held still (stopped) for this object's life, as a busy
        one: what programs ask of it meanwhile (to map a window, to move it)
        waits, and is done in order once it goes on. Hold it only while it is
        idle, with every window it was given managed: stopped in the middle of
        its work it might hold the whole server. */
    class Held
    {
    public:
        explicit Held (WindowManager& manager);
        ~Held();

        Held (const Held&) = delete;
        Held& operator= (const Held&) = delete;

    private:
        pid_t pid;
    };

private:
    std::unique_ptr<juce::ChildProcess> process;
    bool announced = false;
    pid_t pid = -1;
};

} // namespace hubtest
