#include "HelperLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace helperlog
{
namespace
{
std::string logPath, previousPath;
std::mutex lock;
int file = -1;       // under the lock
bool started = false;

int openLog (bool truncate)
{
    return ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0), 0644);
}

void writeAll (int fd, const char* p, size_t left)
{
    while (left > 0)
    {
        const auto n = ::write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // a full disk loses the line, never the helper
        p += n;
        left -= (size_t) n;
    }
}

/** The file moves aside and a new one begins, saying why. */
int rotate (int fd)
{
    ::close (fd);
    ::rename (logPath.c_str(), previousPath.c_str());
    const int fresh = openLog (true);
    if (fresh >= 0)
    {
        char line[160];
        const int n = std::snprintf (line, sizeof line, "quorvelle-webhelper: webhelper.log reached %lld MiB; "
                                                        "the lines before are in webhelper-previous.log\n",
                                     maxBytes / (1024 * 1024));
        writeAll (fresh, line, (size_t) n);
    }
    return fresh;
}

long long sizeOf (int fd)
{
    struct stat info {};
    return fd >= 0 && ::fstat (fd, &info) == 0 ? (long long) info.st_size : 0;
}

void append (const char* text, size_t length)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (file < 0 || sizeOf (file) + (long long) length > maxBytes)
        file = rotate (file);
    if (file >= 0)
        writeAll (file, text, length);
}

/** Whole lines only: a process's output arrives in pieces, and a piece
    without its end must not have the helper's own line (written at once,
    from another thread) joined to it. A line longer than the buffer goes
    out in parts, each ended. */
void copyToFile (int input)
{
    constexpr size_t longestLine = 16384;
    std::string pending;
    char buffer[16384];
    for (;;)
    {
        const auto got = ::read (input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;   // every writer is gone
        pending.append (buffer, (size_t) got);
        const auto lastEnd = pending.rfind ('\n');
        if (lastEnd != std::string::npos)
        {
            append (pending.data(), lastEnd + 1);
            pending.erase (0, lastEnd + 1);
        }
        while (pending.size() >= longestLine)
        {
            std::string part = pending.substr (0, longestLine);
            part += '\n';
            append (part.data(), part.size());
            pending.erase (0, longestLine);
        }
    }
    if (! pending.empty())
    {
        pending += '\n';
        append (pending.data(), pending.size());
    }
    ::close (input);
}
} // namespace

bool start (const char* path)
{
    if (path == nullptr || *path == 0)
        return false;
    logPath = path;
    const auto slash = logPath.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string() : logPath.substr (0, slash + 1);
    previousPath = folder + "webhelper-previous.log";

    int fd = openLog (false);
    int fds[2];
    if (fd < 0 || ::pipe2 (fds, O_CLOEXEC) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        return false;
    }
    // A file already full (lines of an earlier helper of this Hub) moves first.
    if (sizeOf (fd) >= maxBytes)
        fd = rotate (fd);

    // The processes the engine starts inherit standard error: theirs come
    // through the pipe as well (dup2 leaves the copy open across exec).
    if (::dup2 (fds[1], STDERR_FILENO) < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        if (fd >= 0)
            ::close (fd);
        return false;
    }
    ::close (fds[1]);
    file = fd;
    started = true;
    std::thread (copyToFile, fds[0]).detach();
    return true;
}

bool write (const char* text, size_t length)
{
    if (! started)
        return false;
    append (text, length);
    return true;
}
} // namespace helperlog
