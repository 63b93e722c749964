/*
 * Starts a private Xvfb server on a random free display number and reruns the current test in a
 * child process on it. The constructor tries numbers from 300 to 3299 with no socket or lock file,
 * starts Xvfb, and keeps it once its socket appears while the process is still running. The
 * destructor stops it with SIGTERM. runCurrentTestOnPrivateDisplay returns false only in the
 * child, which then carries on with the test.
 */
#include "support/PrivateDisplay.h"

#include "support/ChildTestProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace hubtest
{
namespace privatedisplay_detail
{
const char* const serverProgram = "/usr/bin/Xvfb";

// An existing socket or lock file means another server holds the number.
bool displayInUse (int n)
{
    return juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists()
        || juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists();
}
} // namespace privatedisplay_detail

PrivateDisplay::PrivateDisplay()
{
    using namespace privatedisplay_detail;
    // Without the program, number stays -1 and isRunning() is false.
    if (! juce::File (serverProgram).existsAsFile())
        return;

    // Mixing in the pid spreads parallel test processes over different numbers.
    juce::Random random ((juce::int64) ::getpid() * 7919 + juce::Time::getHighResolutionTicks());
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const int candidate = 300 + random.nextInt (3000);
        if (displayInUse (candidate))
            continue;

        auto process = std::make_unique<SpawnedProcess> (
            juce::StringArray { serverProgram, ":" + juce::String (candidate), "-screen", "0", "1280x800x24",
                                "-nolisten", "tcp", "-noreset" });
        // A server that cannot start at all ends the search, since another number would not help.
        if (! process->started())
            return;

        // Ready once its socket exists; a server that lost the race for the
        // number ends at once.
        const auto socket = juce::File ("/tmp/.X11-unix/X" + juce::String (candidate));
        // Each candidate gets up to 10 seconds; the wait also ends if the process exits.
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! socket.exists() && ! process->waitForExit (0).has_value() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (20);

        if (socket.exists() && ! process->waitForExit (0).has_value())
        {
            server = std::move (process);
            number = candidate;
            return;
        }
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // SIGTERM lets the server remove its socket and lock file.
    if (server != nullptr && ! server->waitForExit (0).has_value())
        server->killAndReap (SIGTERM);
}

bool runCurrentTestOnPrivateDisplay()
{
    if (isChildProcess())
        return false;

    PrivateDisplay display;
    if (! display.isRunning())
    {
        ADD_FAILURE() << "could not start a private X server";
        // Returns true even here, so the caller does not run the test body in this process.
        return true;
    }

    const auto run = runCurrentTestInChild ({ { "DISPLAY", display.getName() } });
    EXPECT_TRUE (run.passed()) << run.output;
    return true;
}

} // namespace hubtest
