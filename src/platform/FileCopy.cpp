#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FileOpsDetail.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// One file's copy, by open folders and names: used by FileOps::copyFile (full
// paths) and by the tree copy (names within open folders).

namespace platform
{
namespace fileops_detail
{
namespace
{
constexpr size_t copyBlockBytes = 8 * 1024 * 1024;   // per copy_file_range call
// Read/write fallback (across file systems): blocks that stay in the CPU's
// cache copy faster than larger ones, and no small file pays for a large
// buffer.
constexpr size_t bufferBytes = 256 * 1024;

/** One file copy from an open source to an open, empty target. */
class BlockCopier
{
public:
    BlockCopier (int in, int out, juce::int64 expected, bool injectedFailure,
                 const std::atomic<bool>* cancelFlag, const std::function<void (juce::int64)>& onProgress,
                 ContentHash* hashOfBytes)
        : source (in), target (out), expectedSize (expected), hash (hashOfBytes),
          // Bytes that must be hashed pass through the process.
          useKernelCopy (hashOfBytes == nullptr),
          // An injected failure strikes half-way (at once for an empty file).
          failAt (injectedFailure ? expected / 2 : -1),
          cancel (cancelFlag), progress (onProgress)
    {
    }

    /** Empty on success, else the reason. */
    juce::String run()
    {
        for (;;)
        {
            if (isCancelled (cancel))
                return "cancelled";
            if (failAt >= 0 && copied >= failAt)
                return failed ("injected copy failure", EIO);

            auto want = (juce::int64) (useKernelCopy ? copyBlockBytes : bufferBytes);
            if (failAt >= 0)
                want = juce::jmin (want, failAt - copied);
            const auto room = roomUnderWriteLimit (copied);
            if (room == 0)
                return failed ("write failed", ENOSPC);
            if (room > 0)
                want = juce::jmin (want, room);

            juce::int64 n = 0;
            int err = 0;
            if (useKernelCopy)
            {
                n = kernelCopy ((size_t) want, err);
                if (n < 0 && err == 0)
                    continue;   // switched to read/write
            }
            else
            {
                n = bufferCopy ((size_t) want, err);
            }

            if (n < 0)
                return failed ("copy failed", err);
            if (n == 0)
                break;

            copied += n;
            if (progress)
                progress (copied);
        }

        if (copied != expectedSize)
            return "source changed size while copying (" + juce::String (copied) + " of "
                   + juce::String (expectedSize) + " bytes)";
        return {};
    }

    juce::int64 getCopied() const noexcept { return copied; }

    /** The system's reason for a failed run (0: none). */
    int getError() const noexcept { return error; }

private:
    juce::String failed (const char* what, int err)
    {
        error = err;
        return errnoText (what, err);
    }

    /** Bytes copied, 0 at the end, -1 on failure (err 0: retry with buffers). */
    juce::int64 kernelCopy (size_t want, int& err)
    {
        for (;;)
        {
            const auto n = ::copy_file_range (source, nullptr, target, nullptr, want, 0);
            if (n >= 0)
            {
                // Some file systems answer 0 before the end; let read() decide.
                if (n == 0 && copied < expectedSize)
                    return switchToBuffers (err);
                return n;
            }
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
                return switchToBuffers (err);
            err = errno;
            return -1;
        }
    }

    juce::int64 switchToBuffers (int& err)
    {
        useKernelCopy = false;
        err = 0;
        return -1;
    }

    juce::int64 bufferCopy (size_t want, int& err)
    {
        if (buffer == nullptr)
        {
            // One byte more than the file so the end is seen in one read.
            bufferSize = (size_t) juce::jlimit ((juce::int64) 4096, (juce::int64) bufferBytes, expectedSize + 1);
            buffer.reset (new char[bufferSize]);
        }
        want = std::min (want, bufferSize);

        ssize_t n;
        do { n = ::read (source, buffer.get(), want); } while (n < 0 && errno == EINTR);
        if (n < 0)
        {
            err = errno;
            return -1;
        }
        if (n > 0 && ! writeAll (target, buffer.get(), (size_t) n, copied, err))
            return -1;
        if (n > 0 && hash != nullptr)
            hash->update (buffer.get(), (size_t) n);
        return n;
    }

    int source, target;
    juce::int64 expectedSize;
    ContentHash* hash;
    bool useKernelCopy;
    juce::int64 failAt;
    const std::atomic<bool>* cancel;
    const std::function<void (juce::int64)>& progress;
    juce::int64 copied = 0;
    int error = 0;
    std::unique_ptr<char[]> buffer;   // not zeroed: every byte used is read first
    size_t bufferSize = 0;
};

} // namespace

FileResult copyFileAt (int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                       const juce::File& source, const juce::File& target,
                       const std::atomic<bool>* cancel, const std::function<void (juce::int64)>& progress,
                       FileOps::CopiedFile* copied)
{
    const auto sourcePath = source.getFullPathName();
    const auto targetPath = target.getFullPathName();

    FaultInjection::beforeCopy (source);

    FileDescriptor in (::openat (sourceFolder, sourceName, O_RDONLY | O_CLOEXEC));
    if (! in.isOpen())
        return FileResult::failure (errnoText ("cannot open " + sourcePath, errno));

    struct stat sourceStat {};
    if (::fstat (in.get(), &sourceStat) != 0)
        return FileResult::failure (errnoText ("cannot read " + sourcePath, errno));
    if (! S_ISREG (sourceStat.st_mode))
        return FileResult::failure ("not a regular file: " + sourcePath);

    const auto folder = target.getParentDirectory();
    if (FaultInjection::isWriteAccessDenied (folder))
        return FileResult::failure ("no write access to " + folder.getFullPathName());

    // Replace a link itself, never write through it; leave devices, folders
    // and the like alone (a failed copy deletes its target).
    struct stat existing {};
    if (::fstatat (targetFolder, targetName, &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK (existing.st_mode))
        {
            if (::unlinkat (targetFolder, targetName, 0) != 0)
            {
                const int err = errno;
                return FileResult::failure (errnoText ("cannot replace " + targetPath, err), err);
            }
        }
        else if (! S_ISREG (existing.st_mode))
        {
            return FileResult::failure ("not a regular file: " + targetPath);
        }
    }

    FileDescriptor out (::openat (targetFolder, targetName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (! out.isOpen())
    {
        const int err = errno;
        return FileResult::failure (errnoText ("cannot create " + targetPath, err), err);
    }

    struct stat targetStat {};
    if (::fstat (out.get(), &targetStat) != 0 || ! S_ISREG (targetStat.st_mode))
        return FileResult::failure ("not a regular file: " + targetPath);
    if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
        return FileResult::failure ("source and target are the same file: " + targetPath);

    auto failAndDelete = [&] (const juce::String& why, int err = 0)
    {
        out.close();
        ::unlinkat (targetFolder, targetName, 0);
        return FileResult::failure (why + " (" + sourcePath + " to " + targetPath + ")", err);
    };
    const auto failWithErrno = [&] (const char* what)
    {
        const int err = errno;
        return failAndDelete (errnoText (what, err), err);
    };

    if (::ftruncate (out.get(), 0) != 0)
        return failWithErrno ("cannot truncate");

    std::unique_ptr<ContentHash> hash (copied != nullptr ? new ContentHash() : nullptr);
    BlockCopier copier (in.get(), out.get(), (juce::int64) sourceStat.st_size,
                        FaultInjection::consumeCopyFailure(), cancel, progress, hash.get());
    if (auto why = copier.run(); why.isNotEmpty())
        return failAndDelete (why, copier.getError());

    struct stat written {};
    if (::fstat (out.get(), &written) != 0)
        return failWithErrno ("cannot check");
    if ((juce::int64) written.st_size != (juce::int64) sourceStat.st_size)
        return failAndDelete ("size mismatch after copy (" + juce::String ((juce::int64) written.st_size)
                              + " of " + juce::String ((juce::int64) sourceStat.st_size) + " bytes)");

    if (::fchmod (out.get(), sourceStat.st_mode & 0777) != 0)
        return failWithErrno ("cannot set permissions");

    // A copy keeps its modification time (as cp -p, unzip and bsdtar do):
    // the time then tells a later rewrite from the bytes copied.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, sourceStat.st_mtim };
    if (::futimens (out.get(), times) != 0)
        return failWithErrno ("cannot set the modification time");
    if (copied != nullptr)
    {
        struct stat placed {};
        if (::fstat (out.get(), &placed) != 0)
            return failWithErrno ("cannot check");
        copied->size = (juce::int64) placed.st_size;
        copied->modified = { (juce::int64) placed.st_mtim.tv_sec, (int) placed.st_mtim.tv_nsec };
        copied->hash = hash->toHex();
    }
    if (const int err = out.close(); err != 0)
        return failAndDelete (errnoText ("cannot finish writing", err), err);

    return FileResult::success();
}
} // namespace fileops_detail

} // namespace platform
