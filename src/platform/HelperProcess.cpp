#include "platform/HelperProcess.h"

#include "platform/SpawnDetail.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{

HelperProcess::HelperProcess (pid_t processId, int hubSocket)
    : pid (processId), socket (hubSocket)
{
}

namespace
{
/** True once the child exited and was reaped. */
bool reapIfEnded (pid_t pid)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid (pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    return r == pid || (r < 0 && errno == ECHILD);
}

/** A helper that stopped reading, or was stopped, would never see its input
    close: it gets a little time, then the kill. */
void endWithGrace (pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (HelperProcess::endGraceMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (reapIfEnded (pid))
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ::kill (pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
}
} // namespace

HelperProcess::~HelperProcess()
{
    if (socket >= 0)
        ::close (socket);
    if (pid <= 0)
        return;

    try
    {
        std::thread ([p = pid] { endWithGrace (p); }).detach();
    }
    catch (const std::system_error&)
    {
        ::kill (pid, SIGKILL);
        launcher_detail::reapInBackground (pid);
    }
}

int HelperProcess::hubProcessId() noexcept
{
    return (int) ::getpid();
}

int HelperProcess::takeSocket() noexcept
{
    const auto s = socket;
    socket = -1;
    return s;
}

void HelperProcess::kill()
{
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

std::unique_ptr<HelperProcess> HelperProcess::start (const juce::File& program, const juce::StringArray& arguments,
                                                     const juce::File& errorOutput, bool appendErrorOutput)
{
    if (! program.existsAsFile() || ::access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
        return nullptr;

    int pair[2] = { -1, -1 };
    // Close-on-exec on both ends: the child gets its end only as 0 and 1.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;

    std::vector<std::string> strings;
    strings.emplace_back (program.getFullPathName().toStdString());
    for (const auto& a : arguments)
        strings.emplace_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ok = ::posix_spawn_file_actions_init (&actions) == 0;
    ok = ok && ::posix_spawnattr_init (&attributes) == 0;

    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ok = ok && ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    ok = ok && ::posix_spawnattr_setsigmask (&attributes, &none) == 0;
    ok = ok && ::posix_spawnattr_setsigdefault (&attributes, &all) == 0;
    ok = ok && ::posix_spawn_file_actions_adddup2 (&actions, pair[1], 0) == 0;
    ok = ok && ::posix_spawn_file_actions_adddup2 (&actions, pair[1], 1) == 0;
    // Opened here rather than by the child: a file that cannot be opened
    // must not keep the helper from starting.
    const int errorFile = errorOutput == juce::File()
                              ? -1
                              : ::open (errorOutput.getFullPathName().toRawUTF8(),
                                        O_WRONLY | O_CREAT | O_CLOEXEC | (appendErrorOutput ? O_APPEND : O_TRUNC), 0600);
    if (errorFile >= 0)
        ok = ok && ::posix_spawn_file_actions_adddup2 (&actions, errorFile, 2) == 0;
    // Standard error is the file's or the Hub's; everything else is closed, or
    // a copy of the Hub's end of the socket would keep the child from seeing EOF.
    ok = ok && ::posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0;

    pid_t pid = -1;
    if (ok && ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;

    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    ::close (pair[1]);
    if (errorFile >= 0)
        ::close (errorFile);

    if (pid <= 0)
    {
        ::close (pair[0]);
        return nullptr;
    }

    return std::unique_ptr<HelperProcess> (new HelperProcess (pid, pair[0]));
}

} // namespace platform
