#include "platform/FileOps.h"

#include "platform/FaultInjection.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform
{
namespace fileops_detail
{
constexpr size_t copyBlockBytes = 8 * 1024 * 1024;   // per copy_file_range call
// Read/write fallback (across file systems): blocks that stay in the CPU's
// cache copy faster than larger ones, and no small file pays for a large
// buffer.
constexpr size_t bufferBytes = 256 * 1024;

juce::String errorText (int err)
{
    const char* text = std::strerror (err);
    return Utf8Text::decodeLossy (text, std::strlen (text));
}

juce::String errnoText (const juce::String& what, int err)
{
    return what + ": " + errorText (err);
}

/** Closes the descriptor once; reports a failed close. */
class FileDescriptor
{
public:
    explicit FileDescriptor (int d = -1) noexcept : fd (d) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }

    /** 0 on success, else the errno of close. */
    int close() noexcept
    {
        if (fd < 0)
            return 0;
        const int r = ::close (std::exchange (fd, -1));
        return r == 0 ? 0 : errno;
    }

private:
    int fd = -1;
};

/** Bytes the injected write limit still allows in a file that holds
    `alreadyWritten` bytes; -1 when there is no limit. */
juce::int64 roomUnderWriteLimit (juce::int64 alreadyWritten)
{
    const auto limit = FaultInjection::writeLimit();
    return limit < 0 ? -1 : juce::jmax ((juce::int64) 0, limit - alreadyWritten);
}

/** Writes everything, retrying short writes; honours the injected write limit. */
bool writeAll (int fd, const char* data, size_t numBytes, juce::int64 alreadyWritten, int& err)
{
    size_t done = 0;
    while (done < numBytes)
    {
        auto chunk = numBytes - done;
        const auto room = roomUnderWriteLimit (alreadyWritten + (juce::int64) done);
        if (room == 0)
        {
            err = ENOSPC;
            return false;
        }
        if (room > 0)
            chunk = (size_t) juce::jmin ((juce::int64) chunk, room);

        const auto written = ::write (fd, data + done, chunk);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (written == 0)
        {
            err = EIO;
            return false;
        }
        done += (size_t) written;
    }
    return true;
}

/** A name for a temporary file beside the target that no other call (of this
    or another process) picks at the same time. */
juce::String temporaryNameFor (const juce::File& target)
{
    static std::atomic<juce::uint32> counter { 0 };
    const auto salt = (juce::uint64) juce::Time::getHighResolutionTicks() ^ ((juce::uint64) counter++ << 40);
    return "." + target.getFileName() + ".tmp-" + juce::String::toHexString ((int) ::getpid())
           + "-" + juce::String::toHexString ((juce::int64) salt);
}

/** The folder itself when it exists, else its nearest existing ancestor. */
juce::File nearestExistingFolder (const juce::File& folder)
{
    auto f = folder;
    for (;;)
    {
        struct stat st {};
        if (::stat (f.getFullPathName().toRawUTF8(), &st) == 0)
            return f;
        auto parent = f.getParentDirectory();
        if (parent == f)
            return {};
        f = parent;
    }
}

bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

/** One file copy from an open source to an open, empty target. */
class BlockCopier
{
public:
    BlockCopier (int in, int out, juce::int64 expected, bool injectedFailure,
                 const std::atomic<bool>* cancelFlag, const std::function<void (juce::int64)>& onProgress)
        : source (in), target (out), expectedSize (expected),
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
                return errnoText ("injected copy failure", EIO);

            auto want = (juce::int64) (useKernelCopy ? copyBlockBytes : bufferBytes);
            if (failAt >= 0)
                want = juce::jmin (want, failAt - copied);
            const auto room = roomUnderWriteLimit (copied);
            if (room == 0)
                return errnoText ("write failed", ENOSPC);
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
                return errnoText ("copy failed", err);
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

private:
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
        return n;
    }

    int source, target;
    juce::int64 expectedSize;
    juce::int64 failAt;
    const std::atomic<bool>* cancel;
    const std::function<void (juce::int64)>& progress;
    juce::int64 copied = 0;
    bool useKernelCopy = true;
    std::unique_ptr<char[]> buffer;   // not zeroed: every byte used is read first
    size_t bufferSize = 0;
};

/** A folder's child by its listed name, joined as written (getChildFile
    would read a name beginning with '~' as the home folder). */
juce::File childNamed (const juce::File& folder, const std::string& name)
{
    // A name that is not UTF-8 reads lossily: it then names nothing, and the
    // operation fails on it rather than reading the bytes loosely.
    return juce::File (folder.getFullPathName() + "/" + Utf8Text::decodeLossy (name.data(), name.size()));
}

/** Entry names of a folder, sorted, without "." and "..". */
bool listFolder (const juce::File& folder, std::vector<std::string>& names, int& err)
{
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
    {
        err = errno;
        return false;
    }
    errno = 0;
    while (auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        if (name != "." && name != "..")
            names.push_back (name);
        errno = 0;
    }
    err = errno;
    ::closedir (dir);
    std::sort (names.begin(), names.end());
    return err == 0;
}
} // namespace fileops_detail

//==============================================================================
FileResult FileOps::replaceFileAtomically (const juce::File& target, const juce::String& utf8Text, Mode mode)
{
    const auto* text = utf8Text.toRawUTF8();
    return replaceFileAtomically (target, text, std::strlen (text), mode);
}

FileResult FileOps::replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes, Mode mode)
{
    const auto folder = target.getParentDirectory();
    if (FaultInjection::isWriteAccessDenied (folder))
        return FileResult::failure ("no write access to " + folder.getFullPathName());
    if (! folder.isDirectory() && ! folder.createDirectory())
        return FileResult::failure ("cannot create " + folder.getFullPathName());

    const mode_t permissions = mode == Mode::privateToUser ? 0600 : 0644;

    juce::String tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        tempPath = folder.getChildFile (fileops_detail::temporaryNameFor (target)).getFullPathName();
        fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return FileResult::failure (fileops_detail::errnoText ("cannot create " + tempPath, errno));

    fileops_detail::FileDescriptor file (fd);
    int err = 0;
    bool ok = fileops_detail::writeAll (file.get(), static_cast<const char*> (data), numBytes, 0, err);
    if (ok && ::fsync (file.get()) != 0)
    {
        err = errno;
        ok = false;
    }
    if (ok && mode == Mode::privateToUser && ::fchmod (file.get(), 0600) != 0)
    {
        err = errno;
        ok = false;
    }
    if (const int closeErr = file.close(); closeErr != 0 && ok)
    {
        err = closeErr;
        ok = false;
    }

    if (ok && FaultInjection::renameShouldFail())
    {
        err = EXDEV;
        ok = false;
    }
    if (ok && ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        err = errno;
        ok = false;
    }

    if (! ok)
    {
        ::unlink (tempPath.toRawUTF8());
        return FileResult::failure (fileops_detail::errnoText ("cannot write " + target.getFullPathName(), err));
    }
    return FileResult::success();
}

//==============================================================================
FileResult FileOps::copyFile (const juce::File& source, const juce::File& target,
                              const std::atomic<bool>* cancel,
                              const std::function<void (juce::int64)>& progress)
{
    const auto sourcePath = source.getFullPathName();
    const auto targetPath = target.getFullPathName();

    FaultInjection::beforeCopy (source);

    fileops_detail::FileDescriptor in (::open (sourcePath.toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (! in.isOpen())
        return FileResult::failure (fileops_detail::errnoText ("cannot open " + sourcePath, errno));

    struct stat sourceStat {};
    if (::fstat (in.get(), &sourceStat) != 0)
        return FileResult::failure (fileops_detail::errnoText ("cannot read " + sourcePath, errno));
    if (! S_ISREG (sourceStat.st_mode))
        return FileResult::failure ("not a regular file: " + sourcePath);

    const auto folder = target.getParentDirectory();
    if (FaultInjection::isWriteAccessDenied (folder))
        return FileResult::failure ("no write access to " + folder.getFullPathName());
    if (! folder.isDirectory() && ! folder.createDirectory())
        return FileResult::failure ("cannot create " + folder.getFullPathName());

    // Replace a link itself, never write through it; leave devices, folders
    // and the like alone (a failed copy deletes its target).
    struct stat existing {};
    if (::lstat (targetPath.toRawUTF8(), &existing) == 0)
    {
        if (S_ISLNK (existing.st_mode))
        {
            if (::unlink (targetPath.toRawUTF8()) != 0)
                return FileResult::failure (fileops_detail::errnoText ("cannot replace " + targetPath, errno));
        }
        else if (! S_ISREG (existing.st_mode))
        {
            return FileResult::failure ("not a regular file: " + targetPath);
        }
    }

    fileops_detail::FileDescriptor out (::open (targetPath.toRawUTF8(),
                                                O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (! out.isOpen())
        return FileResult::failure (fileops_detail::errnoText ("cannot create " + targetPath, errno));

    struct stat targetStat {};
    if (::fstat (out.get(), &targetStat) != 0 || ! S_ISREG (targetStat.st_mode))
        return FileResult::failure ("not a regular file: " + targetPath);
    if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
        return FileResult::failure ("source and target are the same file: " + targetPath);

    auto failAndDelete = [&] (const juce::String& why)
    {
        out.close();
        ::unlink (targetPath.toRawUTF8());
        return FileResult::failure (why + " (" + sourcePath + " to " + targetPath + ")");
    };

    if (::ftruncate (out.get(), 0) != 0)
        return failAndDelete (fileops_detail::errnoText ("cannot truncate", errno));

    fileops_detail::BlockCopier copier (in.get(), out.get(), (juce::int64) sourceStat.st_size,
                        FaultInjection::consumeCopyFailure(), cancel, progress);
    if (auto why = copier.run(); why.isNotEmpty())
        return failAndDelete (why);

    struct stat written {};
    if (::fstat (out.get(), &written) != 0)
        return failAndDelete (fileops_detail::errnoText ("cannot check", errno));
    if ((juce::int64) written.st_size != (juce::int64) sourceStat.st_size)
        return failAndDelete ("size mismatch after copy (" + juce::String ((juce::int64) written.st_size)
                              + " of " + juce::String ((juce::int64) sourceStat.st_size) + " bytes)");

    if (::fchmod (out.get(), sourceStat.st_mode & 0777) != 0)
        return failAndDelete (fileops_detail::errnoText ("cannot set permissions", errno));
    if (const int err = out.close(); err != 0)
        return failAndDelete (fileops_detail::errnoText ("cannot finish writing", err));

    return FileResult::success();
}

//==============================================================================
FileResult FileOps::copyDirectory (const juce::File& source, const juce::File& target,
                                   const std::atomic<bool>* cancel)
{
    const auto sourcePath = source.getFullPathName();
    struct stat st {};
    if (::lstat (sourcePath.toRawUTF8(), &st) != 0)
        return FileResult::failure (fileops_detail::errnoText ("cannot read " + sourcePath, errno));
    if (! S_ISDIR (st.st_mode))
        return FileResult::failure ("not a folder: " + sourcePath);
    if (target == source || target.isAChildOf (source))
        return FileResult::failure ("cannot copy a folder into itself: " + target.getFullPathName());

    if (FaultInjection::isWriteAccessDenied (target))
        return FileResult::failure ("no write access to " + target.getFullPathName());
    if (! target.isDirectory() && ! target.createDirectory())
        return FileResult::failure ("cannot create " + target.getFullPathName());

    std::vector<std::string> names;
    int err = 0;
    if (! fileops_detail::listFolder (source, names, err))
        return FileResult::failure (fileops_detail::errnoText ("cannot list " + sourcePath, err));

    for (const auto& name : names)
    {
        if (fileops_detail::isCancelled (cancel))
            return FileResult::failure ("cancelled");

        const auto from = fileops_detail::childNamed (source, name);
        const auto to = fileops_detail::childNamed (target, name);

        struct stat entry {};
        if (::lstat (from.getFullPathName().toRawUTF8(), &entry) != 0)
            return FileResult::failure (fileops_detail::errnoText ("cannot read " + from.getFullPathName(), errno));

        FileResult result = FileResult::success();
        if (S_ISDIR (entry.st_mode))
            result = copyDirectory (from, to, cancel);
        else if (S_ISREG (entry.st_mode))
            result = copyFile (from, to, cancel);
        // Links, devices, sockets and pipes are not copied.

        if (! result)
            return result;
    }
    return FileResult::success();
}

//==============================================================================
FileResult FileOps::renameFile (const juce::File& from, const juce::File& to)
{
    for (const auto& folder : { from.getParentDirectory(), to.getParentDirectory() })
        if (FaultInjection::isWriteAccessDenied (folder))
            return FileResult::failure ("no write access to " + folder.getFullPathName());

    const auto what = "cannot rename " + from.getFullPathName() + " to " + to.getFullPathName();
    if (FaultInjection::renameShouldFailFrom (from))
        return FileResult::failure (fileops_detail::errnoText (what, EXDEV), EXDEV);
    if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText (what, err), err);
    }
    return FileResult::success();
}

FileResult FileOps::createFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) == 0)
        return S_ISDIR (st.st_mode) ? FileResult::success()
                                    : FileResult::failure (fileops_detail::errorText (ENOTDIR), ENOTDIR);

    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (auto made = createFolder (parent); ! made)
            return made;

    if (FaultInjection::isWriteAccessDenied (parent))
        return FileResult::failure (fileops_detail::errorText (EACCES), EACCES);
    if (::mkdir (path.toRawUTF8(), 0755) != 0 && errno != EEXIST)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errorText (err), err);
    }
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return FileResult::failure (fileops_detail::errorText (ENOTDIR), ENOTDIR);
    return FileResult::success();
}

FileResult FileOps::copyLink (const juce::File& link, const juce::File& target)
{
    const auto linkPath = link.getFullPathName();
    std::vector<char> buffer (4096);
    for (;;)
    {
        const auto n = ::readlink (linkPath.toRawUTF8(), buffer.data(), buffer.size());
        if (n < 0)
        {
            const int err = errno;
            return FileResult::failure (fileops_detail::errnoText ("cannot read the link " + linkPath, err), err);
        }
        if ((size_t) n < buffer.size())
        {
            buffer[(size_t) n] = 0;
            break;
        }
        buffer.resize (buffer.size() * 2);
    }

    if (FaultInjection::isWriteAccessDenied (target.getParentDirectory()))
        return FileResult::failure ("no write access to " + target.getParentDirectory().getFullPathName(), EACCES);
    if (::symlink (buffer.data(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot create the link " + target.getFullPathName(), err), err);
    }
    return FileResult::success();
}

FileResult FileOps::flushFileSystem (const juce::File& folder)
{
    const auto existing = fileops_detail::nearestExistingFolder (folder);
    fileops_detail::FileDescriptor fd (::open (existing.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (! fd.isOpen())
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot open " + existing.getFullPathName(), err), err);
    }
    if (::syncfs (fd.get()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot flush " + existing.getFullPathName(), err), err);
    }
    return FileResult::success();
}

bool FileOps::existsWithoutFollowing (const juce::File& path)
{
    struct stat st {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &st) == 0;
}

bool FileOps::isAbandonedSaveFile (const juce::String& fileName)
{
    // "." + target name + ".tmp-" + process id (hex) + "-" + salt (hex); see temporaryNameFor.
    const auto marker = fileName.lastIndexOf (".tmp-");
    if (! fileName.startsWithChar ('.') || marker <= 1)
        return false;

    const auto tail = fileName.substring (marker + 5);
    const auto pidText = tail.upToFirstOccurrenceOf ("-", false, false);
    const auto saltText = tail.fromFirstOccurrenceOf ("-", false, false);
    const juce::String hexDigits ("0123456789abcdef");
    if (pidText.isEmpty() || saltText.isEmpty() || pidText.length() > 8
        || ! pidText.containsOnly (hexDigits) || ! saltText.containsOnly (hexDigits))
        return false;

    const auto pid = (pid_t) pidText.getHexValue32();
    if (pid <= 0 || pid == ::getpid())
        return false;

    // A process that still runs (or one we may not signal) may still be saving.
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

juce::int64 FileOps::getFreeSpace (const juce::File& folder)
{
    if (const auto injected = FaultInjection::freeSpaceOverride(); injected >= 0)
        return injected;

    const auto existing = fileops_detail::nearestExistingFolder (folder);
    if (existing == juce::File())
        return -1;

    struct statvfs fs {};
    if (::statvfs (existing.getFullPathName().toRawUTF8(), &fs) != 0)
        return -1;
    return (juce::int64) fs.f_bavail * (juce::int64) fs.f_frsize;
}

bool FileOps::hasWriteAccess (const juce::File& folder)
{
    if (folder == juce::File() || FaultInjection::isWriteAccessDenied (folder))
        return false;

    // A missing folder is writable when its nearest existing ancestor is,
    // since it would be created there.
    const auto existing = fileops_detail::nearestExistingFolder (folder);
    if (existing == juce::File() || ! existing.isDirectory())
        return false;

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto probe = existing.getChildFile (".quorvelle-write-probe-" + fileops_detail::temporaryNameFor (existing))
                               .getFullPathName();
        const int fd = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            ::unlink (probe.toRawUTF8());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool FileOps::onSameFileSystem (const juce::File& a, const juce::File& b)
{
    const auto existingA = fileops_detail::nearestExistingFolder (a);
    const auto existingB = fileops_detail::nearestExistingFolder (b);
    if (existingA == juce::File() || existingB == juce::File())
        return false;

    struct stat sa {}, sb {};
    return ::stat (existingA.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (existingB.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev;
}

namespace fileops_detail
{
    bool listTreeInto (const std::string& path, const juce::String& prefix,
                       std::vector<FileOps::TreeEntry>& entries, int depth)
    {
        using Kind = FileOps::TreeEntry::Kind;

        if (depth > 256)
            return false;

        std::unique_ptr<DIR, int (*) (DIR*)> dir (::opendir (path.c_str()), ::closedir);
        if (dir == nullptr)
            return false;

        for (;;)
        {
            errno = 0;
            const auto* d = ::readdir (dir.get());
            if (d == nullptr)
                return errno == 0;

            const std::string name (d->d_name);
            if (name == "." || name == "..")
                continue;

            const auto childPath = path + "/" + name;
            struct stat st {};
            if (::lstat (childPath.c_str(), &st) != 0)
                return false;

            const auto relative = prefix + Utf8Text::decodeLossy (name.data(), name.size());
            const auto kind = S_ISREG (st.st_mode) ? Kind::file
                            : S_ISDIR (st.st_mode) ? Kind::folder
                            : S_ISLNK (st.st_mode) ? Kind::link
                                                   : Kind::other;
            entries.push_back ({ relative, kind });

            if (kind == Kind::folder && ! listTreeInto (childPath, relative + "/", entries, depth + 1))
                return false;
        }
    }
} // namespace fileops_detail

bool FileOps::listTree (const juce::File& folder, std::vector<TreeEntry>& entries)
{
    entries.clear();
    return fileops_detail::listTreeInto (folder.getFullPathName().toStdString(), {}, entries, 0);
}

juce::Array<juce::File> FileOps::listChildren (const juce::File& folder)
{
    std::vector<std::string> names;
    int err = 0;
    fileops_detail::listFolder (folder, names, err);

    juce::Array<juce::File> children;
    for (const auto& name : names)
        children.add (fileops_detail::childNamed (folder, name));
    return children;
}

bool FileOps::deleteTree (const juce::File& folder)
{
    const auto root = folder.getFullPathName().toStdString();
    struct stat st {};
    if (::lstat (root.c_str(), &st) != 0)
        return errno == ENOENT;
    if (! S_ISDIR (st.st_mode))
        return ::unlink (root.c_str()) == 0;

    std::vector<TreeEntry> entries;
    const auto listed = listTree (folder, entries);

    // Children before their folders: the listing is depth first, parents first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        const auto path = root + "/" + it->relativePath.toStdString();
        if (it->kind == TreeEntry::Kind::folder)
            ::rmdir (path.c_str());
        else
            ::unlink (path.c_str());
    }
    return ::rmdir (root.c_str()) == 0 && listed;
}

} // namespace platform
