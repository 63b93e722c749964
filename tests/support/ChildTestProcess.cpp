/*
 * Reruns the current gtest test in a fresh copy of this executable, filtered to that one test, and
 * collects its combined stdout and stderr. The parent builds the child's environment from its own,
 * adding the child marker, its current folder override root and a deadline that ends a reporting
 * margin before the parent's own timeout. It then spawns the child, optionally behind launcher
 * words, and reads a pipe until end of file or that timeout. On timeout the child is killed,
 * reaped and the output annotated. In the child, isChildProcess and adoptParentFolderRoot read
 * back the variables the parent set.
 */
#include "support/ChildTestProcess.h"

#include "platform/KnownFolders.h"
#include "support/Waits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hubtest
{
namespace childtest_detail
{
constexpr const char* childMarker = "HUB_TEST_CHILD";
constexpr const char* parentRoot = "HUB_TEST_PARENT_ROOT";

juce::String currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Gives "Suite.Name", the form --gtest_filter takes; empty when no test is running.
    return info == nullptr ? juce::String() : juce::String (info->test_suite_name()) + "." + info->name();
}

/** The time a child keeps, of the time it is given, to report after its own
    waits gave up (tear its test down, print its failures). */
int reportingMarginMs (int timeoutMs)
{
    // Takes a fifth of the time, capped at 30 s: 60000 ms keeps 12000 ms, while 300000 ms keeps
    // 30000 rather than 60000.
    return juce::jmin (30000, timeoutMs / 5);
}

std::vector<std::string> buildEnvironment (const std::map<juce::String, juce::String>& extra, juce::int64 deadlineMs)
{
    std::map<std::string, std::string> values;
    // Copies the parent's environment into a map keyed by name, so the entries set below replace
    // any inherited value of the same name.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');
        if (eq != std::string::npos)
            values[entry.substr (0, eq)] = entry.substr (eq + 1);
    }

    // The variables set here come after the inherited ones and before the caller's extras, so an
    // extra of the same name, such as the folder root variable, wins.
    values[childMarker] = "1";
    values[parentRoot] = platform::KnownFolders::getOverrideRoot().getFullPathName().toStdString();
    values[childDeadlineVariable] = std::to_string (deadlineMs);
    for (const auto& [key, value] : extra)
        values[key.toStdString()] = value.toStdString();

    std::vector<std::string> result;
    // The map yields the entries sorted by name, each as "NAME=value" for the spawned process's
    // envp.
    for (const auto& [key, value] : values)
        result.push_back (key + "=" + value);
    return result;
}
} // namespace childtest_detail

bool isChildProcess()
{
    return std::getenv (childtest_detail::childMarker) != nullptr;
}

void adoptParentFolderRoot()
{
    // Only a set, non-empty root is adopted; otherwise the child keeps whatever root its
    // environment already gives.
    if (const auto* root = std::getenv (childtest_detail::parentRoot); root != nullptr && *root != 0)
        ::setenv (platform::KnownFolders::rootOverrideVariable, root, 1);
}

ChildRun runCurrentTestInChild (const std::map<juce::String, juce::String>& extraEnvironment, int timeoutMs,
                                const juce::StringArray& launcher)
{
    ChildRun run;
    // A child of a child gets no more than its parent has left; its waits end
    // a margin before it is killed, so a hang is reported by the wait itself.
    timeoutMs = withinTimeLeft (timeoutMs);
    const auto startedMs = steadyNowMs();
    // The child's own waits end at this point: with 60000 ms given, they end 48000 ms after the
    // start, leaving 12000 ms to report before the kill below.
    const auto childDeadlineMs = startedMs + timeoutMs - childtest_detail::reportingMarginMs (timeoutMs);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto filter = ("--gtest_filter=" + childtest_detail::currentTestName()).toStdString();

    auto envStrings = childtest_detail::buildEnvironment (extraEnvironment, childDeadlineMs);
    // The char pointers refer into envStrings and words, so those vectors must live until
    // posix_spawnp has returned.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    // The launcher's words (found on PATH), then this program and its filter.
    std::vector<std::string> words;
    for (const auto& word : launcher)
        words.push_back (word.toStdString());
    words.push_back (self);
    words.push_back (filter);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    int fds[2];
    // Close-on-exec keeps the original pipe descriptors out of the child; only the dup2 copies on
    // descriptors 1 and 2 stay open there. A failure here returns exit code -1 and no output.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);

    pid_t pid = 0;
    // argv[0] is the first launcher word, or this executable when there is no launcher, and
    // posix_spawnp searches PATH for it.
    const auto spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (spawned != 0)
    {
        ::close (fds[0]);
        run.output = "posix_spawn failed";
        return run;
    }

    juce::MemoryOutputStream collected;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    bool timedOut = false;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
        {
            timedOut = true;
            break;
        }

        pollfd p { fds[0], POLLIN, 0 };
        // Waits at most a second per turn, so the deadline check above runs at least that often; a
        // poll that times out returns 0 and loops back to that check.
        const auto ready = ::poll (&p, 1, (int) juce::jmin<juce::uint32> (deadline - now, 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;

        char buffer[4096];
        const auto got = ::read (fds[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means every writer closed the pipe, normally because the child has exited.
        if (got <= 0)
            break;
        collected.write (buffer, (size_t) got);
    }
    ::close (fds[0]);

    if (timedOut)
        ::kill (pid, SIGKILL);

    int status = 0;
    // Reaps the child even after SIGKILL, retrying only when a signal interrupts the wait.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    run.output = collected.toString();
    if (timedOut)
        run.output << "\n[child timed out: still running " << (steadyNowMs() - startedMs) / 1000
                   << " s after it started, past the " << timeoutMs / 1000 << " s it was given; killed]";
    // A signalled child maps to 128 plus the signal, as shells report it: one killed above by
    // SIGKILL gives 137.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    return run;
}

} // namespace hubtest
