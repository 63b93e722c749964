#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace platform
{

/** One running Hub per user. The first start takes a per-user lock (flock on
    a file in the runtime folder, released by the kernel when the holder dies)
    and listens on a Unix socket beside it; a later start finds the lock held,
    sends its command line over the socket and is told to quit. Only peers of
    the same user are accepted (SO_PEERCRED). The socket path is kept short
    (Unix socket paths end at 108 bytes). */
class SingleInstanceGuard
{
public:
    enum class Outcome
    {
        primary,     // this process holds the lock and listens
        handedOver,  // another instance runs and got our command line
        unreachable, // another instance holds the lock but did not answer
        failed       // no lock could be made at all: start anyway
    };

    explicit SingleInstanceGuard (const juce::String& applicationKey);
    ~SingleInstanceGuard();

    /** Takes the lock or hands the command line to the holder. */
    Outcome acquire (const juce::String& commandLine);

    /** Called on the message thread with the command line of each later
        start, while this instance is primary. */
    std::function<void (const juce::String& commandLine)> onAnotherInstance;

    /** The lock file and socket paths (for tests). */
    juce::File getLockFile() const;
    juce::String getSocketPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
