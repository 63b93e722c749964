#include "platform/FileLock.h"

#include "platform/FileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

FileLock::FileLock (const juce::File& lockFile, Removal r) : file (lockFile), removal (r) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::take (bool wait)
{
    if (fd >= 0)
        return true;

    // Two processes may be the first to need the folder at the same moment:
    // the framework's folder creation fails for the one that loses that race
    // (and the lock would then not be taken at all).
    FileOps::createFolder (file.getParentDirectory());
    const auto path = file.getFullPathName().toRawUTF8();

    // A file removed by its holder may be the one another process opened
    // meanwhile: a few rounds until the locked file is the one at the path.
    for (int round = 0; round < 100; ++round)
    {
        // Read-only: the lock needs no write access, and an open file
        // written to would keep its file system from being made read-only.
        int d = ::open (path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (d < 0 && errno == EROFS)
            d = ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);   // a lock left on a file system that is read-only now
        if (d < 0)
            return false;

        int r;
        do { r = ::flock (d, LOCK_EX | (wait ? 0 : LOCK_NB)); } while (r != 0 && errno == EINTR);
        if (r != 0)
        {
            ::close (d);
            return false;
        }

        struct stat held {}, there {};
        if (removal == Removal::keepFile
            || (::fstat (d, &held) == 0 && ::lstat (path, &there) == 0
                && held.st_dev == there.st_dev && held.st_ino == there.st_ino))
        {
            fd = d;
            return true;
        }
        ::close (d);
    }
    return false;
}

bool FileLock::tryLock() { return take (false); }
bool FileLock::lock() { return take (true); }

void FileLock::unlock()
{
    if (fd >= 0)
    {
        // Removed while still held, so no one locks the name in between.
        if (removal == Removal::removeWhenUnlocked)
            ::unlink (file.getFullPathName().toRawUTF8());
        ::close (fd);   // closing the only descriptor releases the lock
        fd = -1;
    }
}

bool FileLock::isHeld (const juce::File& lockFile)
{
    const int d = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (d < 0)
        return false;
    const bool held = ::flock (d, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (d);
    return held;
}

} // namespace platform
