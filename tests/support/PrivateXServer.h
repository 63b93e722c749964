#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace hubtest
{

/** An Xvfb server of the test's own, for GUI tests that send real input
    (pointer, keys): on the display that parallel tests share, another test's
    window or pointer movement would take the input. Started with -displayfd,
    so parallel servers never pick the same number. Run the GUI part in a
    child process (ChildTestProcess) with "DISPLAY" set to getDisplay(); the
    framework keeps its first display connection for the whole process.
    Terminated and reaped when destroyed. */
class PrivateXServer
{
public:
    explicit PrivateXServer (int width = 1280, int height = 1024);
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    /** ":N", or empty when the server could not be started. */
    const juce::String& getDisplay() const noexcept { return display; }

    /** What the server said on its error output, for a failure message. */
    juce::String getErrors() const;

private:
    bool start (int width, int height);
    void stop();

    pid_t pid = -1;
    juce::String display;
    juce::File errorFile;
};

} // namespace hubtest
