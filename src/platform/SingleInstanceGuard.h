#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace platform
{

/** One running Hub per user and per set of folders. The first start takes a
    per-user lock (flock on a file in the runtime folder, released by the
    kernel when the holder dies) and listens on a Unix socket beside it; a
    later start finds the lock held, sends its command line over the socket
    and is told to quit. Only peers of the same user are accepted
    (SO_PEERCRED). The socket path is kept short (Unix socket paths end at
    108 bytes).

    The runtime folder differs between sessions (or is missing: su, sudo -u,
    ssh, cron), so the holder also locks a file in its own data folder and
    notes its socket's path beside it: a start with another runtime folder
    hands over through that socket where it can reach it, and otherwise is
    told that a Hub already runs on these folders. */
class SingleInstanceGuard
{
public:
    enum class Outcome
    {
        primary,     // this process holds the lock and listens
        handedOver,  // another instance runs and got our command line
        unreachable, // another instance holds the lock but did not answer
        alreadyRunning, // another instance holds the data folder's lock and could not be reached
        failed       // no lock could be made at all: start anyway
    };

    /** folderLockFile: the lock file in the data folder (none: the runtime
        lock alone). Its socket note is "<lock file>.socket" beside it. */
    explicit SingleInstanceGuard (const juce::String& applicationKey, const juce::File& folderLockFile = {});
    ~SingleInstanceGuard();

    /** Takes the lock or hands the command line to the holder. */
    Outcome acquire (const juce::String& commandLine);

    /** Called on the message thread with the command line of each later
        start, while this instance is primary. */
    std::function<void (const juce::String& commandLine)> onAnotherInstance;

    /** The lock file and socket paths (for tests). */
    juce::File getLockFile() const;
    juce::File getFolderLockFile() const;
    juce::String getSocketPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
