#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{

FileLock::FileLock (const juce::File& lockFile) : file (lockFile) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::take (bool wait)
{
    if (fd >= 0)
        return true;

    file.getParentDirectory().createDirectory();
    const int d = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d < 0)
        return false;

    int r;
    do { r = ::flock (d, LOCK_EX | (wait ? 0 : LOCK_NB)); } while (r != 0 && errno == EINTR);
    if (r != 0)
    {
        ::close (d);
        return false;
    }
    fd = d;
    return true;
}

bool FileLock::tryLock() { return take (false); }
bool FileLock::lock() { return take (true); }

void FileLock::unlock()
{
    if (fd >= 0)
    {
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
