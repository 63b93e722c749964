#include "support/WindowManager.h"

#include "support/TestEnvironment.h"

namespace hubtest
{
namespace
{
/** The root window names a window manager (the EWMH check property). */
bool managerAnnounced()
{
    juce::ChildProcess xprop;
    if (! xprop.start (juce::StringArray { "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }))
        return false;
    const auto output = xprop.readAllProcessOutput();
    xprop.waitForProcessToFinish (5000);   // reaps it
    return output.contains ("window id #");
}
} // namespace

WindowManager::WindowManager()
{
    process = std::make_unique<juce::ChildProcess>();
    if (! process->start (juce::StringArray { "openbox", "--sm-disable" }, 0))
        return;
    announced = pumpUntil ([this] { return managerAnnounced() || ! process->isRunning(); })
                && process->isRunning();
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

} // namespace hubtest
