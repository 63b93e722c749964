/*
 * Keeps one instance per user and folder root running and forwards the command lines of later
 * starts to it. The first start takes an exclusive flock on a lock file in the runtime folder and
 * listens on a Unix socket beside it. A listener thread accepts same-user clients, reads the whole
 * command line, acknowledges with one byte and posts the text to onAnotherInstance on the message
 * thread. An optional data folder lock catches an instance of another session with a different
 * runtime folder, reached through the socket path its holder notes in a sibling file.
 */
#include "platform/SingleInstanceGuard.h"

#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "platform/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <system_error>
#include <cstring>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform
{
namespace
{
// A command line longer than this is dropped without acknowledgement.
constexpr size_t maxCommandLineBytes = 64 * 1024;
// Bounds each poll during a send or receive, and the whole retry loop of one hand-over.
constexpr int handOverTimeoutMs = 5000;
constexpr char ackByte = 'K';

/** A folder for the socket whose path fits sockaddr_un: the runtime folder,
    or a per-user 0700 folder under /tmp when that path would be too long. */
juce::File socketFolderFor (const juce::String& fileName)
{
    auto runtime = KnownFolders::getRuntimeFolder();
    // The path must be strictly shorter than sun_path's size minus one, so it fits with its
    // terminating NUL.
    if (runtime.getChildFile (fileName).getFullPathName().getNumBytesAsUTF8() < sizeof (sockaddr_un::sun_path) - 1)
        return runtime;

    auto folder = juce::File ("/tmp").getChildFile ("quorvelle-" + juce::String ((int) ::getuid()));
    const auto* path = folder.getFullPathName().toRawUTF8();
    ::mkdir (path, 0700);
    // mkdir's result is not checked: an existing folder is fine, and lstat below examines whatever
    // is actually there.
    struct stat st {};
    // lstat does not follow links, so a link, a non-folder or another user's entry at that name
    // falls back to the runtime folder.
    if (::lstat (path, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::getuid())
        return runtime;
    // In the shared /tmp only this user may add or replace entries.
    if ((st.st_mode & 0777) != 0700 && ::chmod (path, 0700) != 0)
        return runtime;
    return folder;
}

bool fillAddress (sockaddr_un& address, const juce::String& path)
{
    address = {};
    address.sun_family = AF_UNIX;
    const auto* raw = path.toRawUTF8();
    // A path that does not fit makes the function return false instead of being cut short.
    if (std::strlen (raw) >= sizeof (address.sun_path))
        return false;
    std::strncpy (address.sun_path, raw, sizeof (address.sun_path) - 1);
    return true;
}

bool peerIsSameUser (int fd)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    // SO_PEERCRED gives the credentials of the process at the other end; only the same uid is
    // served.
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
           && credentials.uid == ::getuid();
}

bool waitFor (int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };
    int r;
    do { r = ::poll (&p, 1, timeoutMs); } while (r < 0 && errno == EINTR);
    // False on timeout, on a poll error, or when only error or hang-up flags came back.
    return r > 0 && (p.revents & events) != 0;
}

bool sendAll (int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        if (! waitFor (fd, POLLOUT, handOverTimeoutMs))
            return false;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails instead.
        auto n = ::send (fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

/** Reads until the peer closes its side, within the size and time limits. */
bool receiveAll (int fd, juce::MemoryBlock& out)
{
    char buffer[4096];
    for (;;)
    {
        if (! waitFor (fd, POLLIN, handOverTimeoutMs))
            return false;
        auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Zero bytes means the peer has shut down its side: the command line is complete.
        if (n == 0)
            return true;
        // The limit is 65536 bytes: with 63000 already received, another 4096 would exceed it and
        // fails the whole receive.
        if (out.getSize() + (size_t) n > maxCommandLineBytes)
            return false;
        out.append (buffer, (size_t) n);
    }
}
} // namespace

struct SingleInstanceGuard::Impl
{
    juce::String key;
    juce::File lockFile;
    juce::String socketPath;
    std::unique_ptr<FileLock> folderLock;   // none when no data folder lock is asked for
    int lockFd = -1;
    int listenFd = -1;
    int stopPipe[2] { -1, -1 };
    std::thread listener;
    // Shared with the posted callbacks, so one that runs after stop sees false and never touches
    // the destroyed guard.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    SingleInstanceGuard* owner = nullptr;

    bool takeLock()
    {
        lockFile.getParentDirectory().createDirectory();
        // O_NOFOLLOW refuses a symbolic link placed at the lock path; the file is created with
        // mode 0600.
        lockFd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0)
            return false;
        // Non-blocking, so a held lock fails at once instead of waiting.
        if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        ::close (lockFd);
        lockFd = -1;
        return false;
    }

    bool lockIsHeld() const
    {
        const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        // A shared lock is refused only while another process holds the exclusive one; success
        // (released at close) or any other error counts as not held.
        const bool held = ::flock (fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close (fd);
        return held;
    }

    bool listen()
    {
        sockaddr_un address;
        if (! fillAddress (address, socketPath))
            return false;

        ::unlink (socketPath.toRawUTF8());   // a stale socket of a dead holder
        listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0)
            return false;

        // umask 0077 makes the socket file that bind creates reachable by this user only; the old
        // mask is restored right after.
        const auto oldMask = ::umask (0077);
        const bool bound = ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::umask (oldMask);

        // The backlog is 8; the pipe created here is what stop writes to in order to wake the
        // listener.
        if (! bound || ::listen (listenFd, 8) != 0 || ::pipe2 (stopPipe, O_CLOEXEC) != 0)
        {
            ::close (listenFd);
            listenFd = -1;
            return false;
        }

        try
        {
            listener = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            // No thread to answer later starts: not listening at all is the honest state.
            ::close (std::exchange (listenFd, -1));
            ::unlink (socketPath.toRawUTF8());
            // Both pipe ends are closed and reset, so a later stop finds nothing left to close.
            for (auto& fd : stopPipe)
                ::close (std::exchange (fd, -1));
            return false;
        }
        return true;
    }

    void run()
    {
        for (;;)
        {
            pollfd fds[2] { { listenFd, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
            // Blocks with no timeout until a client connects or stop writes to the pipe.
            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Any event on the stop pipe, including hang-up, ends the thread.
            if (fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;

            const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                // Clients are served one at a time on this thread, each bounded by the hand-over
                // timeouts.
                handleClient (client);
                ::close (client);
            }
        }
    }

    void handleClient (int client)
    {
        if (! peerIsSameUser (client))
            return;

        juce::MemoryBlock received;
        if (! receiveAll (client, received))
            return;

        const char ack = ackByte;
        // The acknowledgement goes out before the text is handed on, and the result of its send is
        // not checked.
        sendAll (client, &ack, 1);

        // Another process's bytes: never read loosely.
        auto commandLine = Utf8Text::decodeLossy (received.getData(), received.getSize());
        auto flag = alive;
        auto* guard = owner;
        // flag and guard are copied, so the callback needs nothing from Impl, and flag is checked
        // before guard is touched.
        juce::MessageManager::callAsync ([flag, guard, commandLine]
        {
            if (flag->load() && guard->onAnotherInstance)
                guard->onAnotherInstance (commandLine);
        });
    }

    enum class FolderLock { taken, heldByAnother, unusable };

    FolderLock takeFolderLock()
    {
        // Without a folder lock file the answer is unusable, which acquire treats as no other
        // holder.
        if (folderLock == nullptr)
            return FolderLock::unusable;
        // After the lock is taken, this instance's socket path is written to the note file,
        // private to the user.
        if (folderLock->tryLock())
        {
            // Where a start with another runtime folder can reach this one.
            FileOps::replaceFileAtomically (socketNoteFile(), socketPath, FileOps::Mode::privateToUser);
            return FolderLock::taken;
        }
        // Tells a lock held by another process apart from one that cannot be taken at all.
        return FileLock::isHeld (folderLock->getFile()) ? FolderLock::heldByAnother : FolderLock::unusable;
    }

    juce::File socketNoteFile() const
    {
        return folderLock->getFile().getSiblingFile (folderLock->getFile().getFileName() + ".socket");
    }

    /** The holder of the data folder's lock: handed the command line through
        the socket it noted, else there is no way to reach it. */
    Outcome handOverToFolderHolder (const juce::String& commandLine) const
    {
        const auto noted = socketNoteFile().loadFileAsString();
        // Only an absolute path on a single line is tried; otherwise, or when nobody answers, the
        // result is alreadyRunning.
        if (noted.startsWithChar ('/') && ! noted.containsAnyOf ("\r\n") && handOver (commandLine, noted))
            return Outcome::handedOver;
        return Outcome::alreadyRunning;
    }

    bool handOver (const juce::String& commandLine) const { return handOver (commandLine, socketPath); }

    bool handOver (const juce::String& commandLine, const juce::String& path) const
    {
        sockaddr_un address;
        if (! fillAddress (address, path))
            return false;

        // Attempts repeat every 100 ms until handOverTimeoutMs has passed on the millisecond
        // counter.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) handOverTimeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;

            // A listener run by another user is sent nothing; that attempt is retried like a
            // failed connect.
            if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
                && peerIsSameUser (fd))
            {
                const auto* raw = commandLine.toRawUTF8();
                char ack = 0;
                // The write side is shut down so the holder's receiveAll sees the end of the data,
                // and then exactly one acknowledgement byte must arrive.
                const bool ok = sendAll (fd, raw, std::strlen (raw))
                                && ::shutdown (fd, SHUT_WR) == 0
                                && waitFor (fd, POLLIN, handOverTimeoutMs)
                                && ::recv (fd, &ack, 1, 0) == 1 && ack == ackByte;
                ::close (fd);
                if (ok)
                    return true;
            }
            else
            {
                ::close (fd);
            }

            // The holder may still be starting up and not yet listening.
            juce::Thread::sleep (100);
        }
        return false;
    }

    void stop()
    {
        // Set first, so callbacks already posted stop acting before the teardown.
        alive->store (false);
        if (listener.joinable())
        {
            const char byte = 0;
            // One byte on the pipe wakes the listener's poll so that join can return.
            [[maybe_unused]] auto r = ::write (stopPipe[1], &byte, 1);
            listener.join();
        }
        // listenFd is set only after a successful listen, so only the instance that listened
        // removes the socket file.
        if (listenFd >= 0)
        {
            ::close (listenFd);
            ::unlink (socketPath.toRawUTF8());
            listenFd = -1;
        }
        for (auto& fd : stopPipe)
            if (fd >= 0)
                ::close (std::exchange (fd, -1));
        // Closing the descriptor releases the flock.
        if (lockFd >= 0)
            ::close (std::exchange (lockFd, -1));
        if (folderLock != nullptr)
            folderLock->unlock();
    }

    // Closing the descriptor drops the runtime flock, so a later start in this runtime folder can
    // take it.
    void releaseRuntimeLock()
    {
        if (lockFd >= 0)
            ::close (std::exchange (lockFd, -1));
    }
};

SingleInstanceGuard::SingleInstanceGuard (const juce::String& applicationKey, const juce::File& folderLockFile)
    : impl (std::make_unique<Impl>())
{
    impl->owner = this;
    impl->key = applicationKey;
    // A default File means no data folder lock is used.
    if (folderLockFile != juce::File())
        impl->folderLock = std::make_unique<FileLock> (folderLockFile);

    // One guard per user and per folder root, so a demo or test run under a
    // moved root never meets the user's real Hub.
    const auto identity = applicationKey + "|" + KnownFolders::getOverrideRoot().getFullPathName();
    // The 64-bit hash is printed as hex, padded to 16 digits and cut to its first 12, so the name
    // is the fixed prefix plus 12 hex digits.
    const auto name = "quorvelle-" + juce::String::toHexString ((juce::int64) identity.hashCode64()).paddedLeft ('0', 16).substring (0, 12);

    // The folder is chosen for the socket's name because that path must fit sockaddr_un; the lock
    // file goes beside it.
    auto folder = socketFolderFor (name + ".sock");
    impl->lockFile = folder.getChildFile (name + ".lock");
    impl->socketPath = folder.getChildFile (name + ".sock").getFullPathName();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    impl->stop();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire (const juce::String& commandLine)
{
    using FolderLock = Impl::FolderLock;

    // At most two rounds: a second comes only when the lock was busy, no holder answered and the
    // lock then looks free; two such rounds, or a lock file that cannot be opened, fall through to
    // the data folder check.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (impl->takeLock())
        {
            // First in this runtime folder; a Hub of another session may still
            // run on the same folders.
            if (impl->takeFolderLock() == FolderLock::heldByAnother)
            {
                // Another session's instance owns the data folders, so the runtime lock is given
                // up and the command line goes to that instance.
                impl->releaseRuntimeLock();
                return impl->handOverToFolderHolder (commandLine);
            }
            // Primary only once the socket listens; failed when the socket or its thread cannot be
            // set up.
            return impl->listen() ? Outcome::primary : Outcome::failed;
        }

        if (impl->handOver (commandLine))
            return Outcome::handedOver;

        // No answer: the holder may have died in the meantime; try the lock once more.
        if (! impl->lockIsHeld())
            continue;

        // The lock is held by a process that does not take the command line.
        return Outcome::unreachable;
    }

    // No runtime lock at all: the data folder's lock still decides.
    if (impl->takeFolderLock() == FolderLock::heldByAnother)
        return impl->handOverToFolderHolder (commandLine);
    return Outcome::failed;
}

juce::File SingleInstanceGuard::getLockFile() const { return impl->lockFile; }
juce::File SingleInstanceGuard::getFolderLockFile() const
{
    // An empty File when no folder lock was asked for.
    return impl->folderLock != nullptr ? impl->folderLock->getFile() : juce::File();
}
juce::String SingleInstanceGuard::getSocketPath() const { return impl->socketPath; }

} // namespace platform
