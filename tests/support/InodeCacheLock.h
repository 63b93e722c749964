#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hubtest
{

/** The kernel's inode cache is the whole machine's: a test that drops it
    renumbers the files of every exFAT disk mounted beside it, in any test
    program. Each loop disk holds this lock shared while it is mounted; a test
    that drops the cache holds it alone, so no disk of another test is
    renumbered under it. */
class InodeCacheLock
{
public:
    explicit InodeCacheLock (bool alone)
    {
        fd = ::open ("/tmp/quorvelle-tests-inode-cache.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (::flock (fd, alone ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
    }
    ~InodeCacheLock()
    {
        if (fd >= 0)
            ::close (fd);
    }
    InodeCacheLock (const InodeCacheLock&) = delete;
    InodeCacheLock& operator= (const InodeCacheLock&) = delete;

private:
    int fd = -1;
};

} // namespace hubtest
