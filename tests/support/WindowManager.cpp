#include "support/WindowManager.h"

#include "support/TestEnvironment.h"

#include <csignal>

namespace hubtest
{
namespace
{
juce::String rootProperty (const char* name)
{
    juce::ChildProcess xprop;
    if (! xprop.start (juce::StringArray { "xprop", "-root", name }))
        return {};
    const auto output = xprop.readAllProcessOutput();
    xprop.waitForProcessToFinish (5000);   // reaps it
    return output;
}

/** The root window names a window manager (the EWMH check property), and
    openbox has listed the windows it manages, its last step before it
    handles what windows ask of it: a window mapped earlier is left unmapped
    until some later event reaches the manager. */
bool managerAnnounced()
{
    const auto root = rootProperty ("_NET_SUPPORTING_WM_CHECK") + rootProperty ("_NET_CLIENT_LIST");
    return root.contains ("_NET_SUPPORTING_WM_CHECK(WINDOW): window id #") && root.contains ("_NET_CLIENT_LIST(WINDOW)");
}
} // namespace

WindowManager::WindowManager()
{
    process = std::make_unique<juce::ChildProcess>();
    if (! process->start (juce::StringArray { "openbox", "--sm-disable" }, 0))
        return;
    announced = pumpUntil ([this] { return managerAnnounced() || ! process->isRunning(); })
                && process->isRunning();
    // The manager's own process, as it names it on the root window.
    if (announced)
        pid = (pid_t) rootProperty ("_OPENBOX_PID").fromFirstOccurrenceOf ("=", false, false).trim().getIntValue();
}

WindowManager::~WindowManager()
{
    if (process != nullptr && process->isRunning())
    {
        process->kill();
        process->waitForProcessToFinish (5000);   // reaps it
    }
}

bool WindowManager::isRunning() const
{
    return announced && process != nullptr && process->isRunning();
}

WindowManager::Held::Held (WindowManager& manager) : pid (manager.isRunning() ? manager.pid : -1)
{
    if (pid > 0)
        ::kill (pid, SIGSTOP);
}

WindowManager::Held::~Held()
{
    if (pid > 0)
        ::kill (pid, SIGCONT);
}

} // namespace hubtest
