#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <sys/types.h>

namespace hubtest
{

/** How long a test waits for a child process (or for a sign of one) before
    it counts the child as hung. A ceiling for hangs only, never reached by a
    slow machine: about twenty times what the longest child takes on a quiet
    one, which a machine with three times as many busy processes as cores
    still stays far below. Each test's own ceiling (TIMEOUT in
    tests/CMakeLists.txt) stays above it, so a hung child is reported with
    its output. */
constexpr int childTimeoutMs = 600000;

/** A child process started with an argument vector (never a shell) and extra
    environment variables. Killed (SIGKILL) and reaped when destroyed, so a
    failing test leaves nothing running. Call from one thread. */
class SpawnedProcess
{
public:
    /** arguments[0] is the program's path and its argv[0]; pass `executable`
        to run another file under that argv[0] (as a PATH lookup does). */
    SpawnedProcess (const juce::StringArray& arguments, const juce::StringPairArray& extraEnvironment = {},
                    const juce::File& executable = {});
    ~SpawnedProcess();

    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;

    bool started() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

    /** The exit code once the process ended by itself within the time
        (a signal gives 128 + its number); empty while it still runs. */
    std::optional<int> waitForExit (int timeoutMs);

    /** Sends the signal and reaps the process (SIGKILL after 5 s when it
        does not end). */
    void killAndReap (int signal);

private:
    bool reapIfEnded();

    pid_t pid = -1;
    std::optional<int> outcome;
};

/** Runs one test case of this same test program in a child process, normally
    a DISABLED_ case that acts a role driven by the extra environment.
    fullName: "Suite.DISABLED_Case". */
juce::StringArray selfTestArguments (const juce::String& fullName);

} // namespace hubtest
