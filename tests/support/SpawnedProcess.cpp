/*
 * Starts a child process through posix_spawn from an argument vector, with the parent's
 * environment plus extra variables, and tracks it by its pid and an optional exit outcome.
 * reapIfEnded polls waitpid without blocking and records the outcome once. waitForExit repeats
 * that poll until the process ends or the time runs out, and killAndReap signals the process and
 * then reaps it. The destructor kills any child that was never reaped, and selfTestArguments
 * builds the arguments that rerun one test of this same executable.
 */
#include "support/SpawnedProcess.h"
#include "support/Waits.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hubtest
{

SpawnedProcess::SpawnedProcess (const juce::StringArray& arguments, const juce::StringPairArray& extraEnvironment,
                                const juce::File& executable)
{
    // When no executable is given, arguments[0] serves as both the file run and argv[0]. Otherwise
    // argv[0] still comes from arguments[0].
    const auto path = (executable != juce::File() ? executable.getFullPathName() : arguments[0]).toStdString();
    std::vector<std::string> argStrings, envStrings;
    for (const auto& a : arguments)
        argStrings.push_back (a.toStdString());

    // Drops each inherited entry whose name, the text before the first '=', is a key in
    // extraEnvironment, so an extra variable replaces the inherited one. For example, inherited
    // PATH=/bin with extra PATH=x leaves only PATH=x.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const auto entry = juce::String::fromUTF8 (*e);
        if (! extraEnvironment.getAllKeys().contains (entry.upToFirstOccurrenceOf ("=", false, false)))
            envStrings.emplace_back (*e);
    }
    for (const auto& key : extraEnvironment.getAllKeys())
        envStrings.push_back ((key + "=" + extraEnvironment[key]).toStdString());

    // These pointers point into argStrings and envStrings, which must stay unchanged until
    // posix_spawn has run.
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back (s.data());
    for (auto& s : envStrings) envp.push_back (s.data());
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    // A size below 2 means the arguments were empty. In that case, as when posix_spawn fails, pid
    // stays -1 and started() reports false.
    if (argv.size() < 2 || ::posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
}

SpawnedProcess::~SpawnedProcess()
{
    // Only a child that started and was never reaped is killed.
    if (pid > 0 && ! outcome.has_value())
        killAndReap (SIGKILL);
}

bool SpawnedProcess::reapIfEnded()
{
    // Returns true when nothing is left to reap, so the wait loop in waitForExit ends.
    if (pid <= 0 || outcome.has_value())
        return true;

    int status = 0;
    const auto r = ::waitpid (pid, &status, WNOHANG);
    if (r == pid)
    {
        // A signal maps to 128 plus its number, so SIGKILL (9) gives 137.
        outcome = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        return true;
    }
    // A waitpid error other than EINTR, such as a child already reaped elsewhere, records -1 so
    // the wait loops do not spin. A result of 0 means the child still runs.
    if (r < 0 && errno != EINTR)
    {
        outcome = -1;
        return true;
    }
    return false;
}

std::optional<int> SpawnedProcess::waitForExit (int timeoutMs)
{
    // In a test's child, never past the time the child has left.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) withinTimeLeft (timeoutMs);
    while (! reapIfEnded())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return std::nullopt;
        juce::Thread::sleep (10);
    }
    return outcome;
}

void SpawnedProcess::killAndReap (int signal)
{
    if (pid <= 0 || outcome.has_value())
        return;
    ::kill (pid, signal);
    // A signal other than SIGKILL gets up to 5 s to end the child, also bounded by the time left,
    // before SIGKILL follows.
    if (signal != SIGKILL && waitForExit (5000).has_value())
        return;
    if (signal != SIGKILL)
        ::kill (pid, SIGKILL);
    int status = 0;
    // Blocks until the child is reaped, retrying when a signal interrupts the wait.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    outcome = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

juce::StringArray selfTestArguments (const juce::String& fullName)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Reruns only the named case, including DISABLED_ ones, with brief output.
    return { self, "--gtest_filter=" + fullName, "--gtest_also_run_disabled_tests", "--gtest_brief=1" };
}

} // namespace hubtest
