#include "platform/HelperProcess.h"

#include "platform/SpawnDetail.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{

HelperProcess::HelperProcess (pid_t processId, int hubSocket)
    : pid (processId), socket (hubSocket)
{
}

HelperProcess::~HelperProcess()
{
    if (socket >= 0)
        ::close (socket);
    if (pid > 0)
        launcher_detail::reapInBackground (pid);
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
                                                     const juce::File& errorOutput)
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
                                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
