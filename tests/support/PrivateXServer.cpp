/*
 * Runs an Xvfb server of a given size and learns its display name through -displayfd. start spawns
 * Xvfb with posix_spawnp, passing the write end of a pipe as its display fd and appending its
 * output to an error file. It then reads the number from the pipe one byte at a time until a
 * newline, end of file or the deadline. stop sends SIGTERM, waits up to 5 seconds, then sends
 * SIGKILL. The constructor calls stop when start yields no display, and the destructor also
 * deletes the error file.
 */
#include "support/PrivateXServer.h"

#include "support/TestEnvironment.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hubtest
{

PrivateXServer::PrivateXServer (int width, int height)
{
    // -displayfd: the server itself takes the first display number no other
    // server holds, and says which once it accepts connections.
    if (! start (width, height))
        stop();
}

PrivateXServer::~PrivateXServer()
{
    stop();
    errorFile.deleteFile();
}

juce::String PrivateXServer::getErrors() const
{
    return errorFile.loadFileAsString();
}

bool PrivateXServer::start (int width, int height)
{
    // The error file is picked only once, so getErrors reads whatever the server wrote there.
    if (errorFile == juce::File())
        errorFile = TestEnvironment::getRoot().getNonexistentChildFile ("xvfb-errors", ".txt", false);

    int fds[2];
    if (::pipe (fds) != 0)
        return false;
    ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);   // the server keeps only the write end

    // The write end stays open across exec, so its descriptor number is the one the server is told
    // to write to.
    const auto fdText = std::to_string (fds[1]);
    const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    std::string args[] = { "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp" };
    char* argv[] = { args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                     args[5].data(), args[6].data(), args[7].data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // If the file cannot be opened, the server inherits this process's output.
    const int errors = ::open (errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (errors >= 0)
    {
        posix_spawn_file_actions_adddup2 (&actions, errors, 1);
        posix_spawn_file_actions_adddup2 (&actions, errors, 2);
    }

    const auto spawned = ::posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's copy of the write end is closed below, so a read sees end of file once the
    // server closes its own, as when it fails to start.
    if (errors >= 0)
        ::close (errors);
    ::close (fds[1]);

    if (spawned != 0)
    {
        pid = -1;
        ::close (fds[0]);
        return false;
    }

    // The server writes its display number once it accepts connections; it
    // closes the pipe without one when it cannot start.
    std::string number;
    // The wait is capped by the hang ceiling and the test's remaining time.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) withinTimeLeft (hangCeilingMs);
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        pollfd p { fds[0], POLLIN, 0 };
        const auto ready = ::poll (&p, 1, 200);
        // An interrupted poll or a 200 ms timeout retries until the deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;

        char c = 0;
        const auto got = ::read (fds[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file, a read error or the newline ends the read; the bytes '1', '2', '\n' give
        // the display ":12".
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close (fds[0]);

    if (! number.empty())
        display = ":" + juce::String (number);
    return display.isNotEmpty();
}

void PrivateXServer::stop()
{
    display.clear();
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);
    int status = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // waitpid returns 0 while the server runs; once it is reaped or waitpid fails, the loop ends.
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }
        juce::Thread::sleep (10);
    }
    pid = -1;
}

} // namespace hubtest
