#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace platform
{

/** A helper program of the Hub's own, joined to the Hub by one socket pair:
    the child's standard input and output are its end. Started with
    posix_spawn and an argument vector; the child keeps none of the Hub's
    other descriptors, so it sees end-of-file as soon as the Hub closes its
    end (or dies), and it is reaped in the background. Message thread. */
class HelperProcess
{
public:
    /** Starts the program; nullptr when it is missing or could not start.
        With errorOutput given, the child's standard error (and so that of
        the libraries it loads) goes to that file, started afresh, instead
        of the Hub's; when it cannot be opened, the Hub's is kept. */
    static std::unique_ptr<HelperProcess> start (const juce::File& program, const juce::StringArray& arguments,
                                                 const juce::File& errorOutput = {});

    /** Closes the Hub's end if still held (the child then exits on its own)
        and leaves the child to the background reaper. */
    ~HelperProcess();

    /** Hands the Hub's end of the socket over (close-on-exec, blocking); the
        caller then owns it. -1 after it was taken. */
    int takeSocket() noexcept;

    pid_t getProcessId() const noexcept { return pid; }

    /** Ends the child at once (SIGKILL). */
    void kill();

    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

private:
    HelperProcess (pid_t pid, int socket);

    pid_t pid = -1;
    int socket = -1;
};

} // namespace platform
