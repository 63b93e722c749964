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
    end (or dies). Message thread: a child that asks the kernel to end it
    with its parent is ended when the thread that started it ends. */
class HelperProcess
{
public:
    /** Starts the program; nullptr when it is missing or could not start.
        With errorOutput given, the child's standard error (and so that of
        the libraries it loads) goes to that file, started afresh, instead
        of the Hub's (appended to with appendErrorOutput); when it cannot be
        opened, the Hub's is kept. */
    static std::unique_ptr<HelperProcess> start (const juce::File& program, const juce::StringArray& arguments,
                                                 const juce::File& errorOutput = {}, bool appendErrorOutput = false);

    /** Closes the Hub's end if still held; in the background, waits up to
        endGraceMs for the child to exit on its own, then kills it, and
        reaps it either way. */
    ~HelperProcess();

    static constexpr int endGraceMs = 2000;

    /** The Hub's own process id (the helper checks it is still its parent). */
    static int hubProcessId() noexcept;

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
