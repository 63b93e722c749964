/*
 * Implements the checked file operations over POSIX calls: whole-file saves, appends, copies,
 * renames, links, folder creation, syncs, and free-space and write-access probes. Many operations
 * first consult FaultInjection seams (denied write access, failing rename or link, a write limit,
 * a free-space override) so tests can force failures, then call the system and turn errno into a
 * FileResult carrying a message and the code. A save goes through a uniquely named hidden file
 * beside the target: it is written with writeAll, fsynced, closed, renamed over the target, and
 * then the folder is synced. isAbandonedSaveFile parses that same name format back. File copies
 * are handed to fileops_detail::copyFileAt and tree walks to FileTree; apart from the counter in
 * temporaryNameFor the helpers keep no state.
 */
#include "platform/FileOps.h"

#include "platform/FaultInjection.h"
#include "platform/FileOpsDetail.h"
#include "platform/FileTree.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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
// Turns strerror's text into a juce::String through Utf8Text::decodeLossy, so a locale message
// that is not valid UTF-8 still yields a string; it is read at once, before any later call can
// change the text.
juce::String errorText (int err)
{
    const char* text = std::strerror (err);
    return Utf8Text::decodeLossy (text, std::strlen (text));
}

// Builds messages in the form "what: reason", which most failures here use.
juce::String errnoText (const juce::String& what, int err)
{
    return what + ": " + errorText (err);
}

/** Bytes the injected write limit still allows in a file that holds
    `alreadyWritten` bytes; -1 when there is no limit. */
juce::int64 roomUnderWriteLimit (juce::int64 alreadyWritten)
{
    // Example: with a limit of 100 and 40 bytes already written the room is 60; with 150 already
    // written it is 0, never negative, and writeAll treats that 0 as a full disk.
    const auto limit = FaultInjection::writeLimit();
    return limit < 0 ? -1 : juce::jmax ((juce::int64) 0, limit - alreadyWritten);
}

/** Writes everything, retrying short writes; honours the injected write limit. */
bool writeAll (int fd, const char* data, size_t numBytes, juce::int64 alreadyWritten, int& err)
{
    // done counts the bytes the kernel has accepted. Each round asks for room at the file offset
    // alreadyWritten + done, so the limit caps the file's total size rather than each write.
    size_t done = 0;
    while (done < numBytes)
    {
        auto chunk = numBytes - done;
        const auto room = roomUnderWriteLimit (alreadyWritten + (juce::int64) done);
        // No room left is reported as ENOSPC, just as a really full disk would be.
        if (room == 0)
        {
            err = ENOSPC;
            return false;
        }
        // A room of -1 means no limit, and the chunk stays whole. Example: with 10 bytes left and
        // a room of 4, 4 bytes are written; the next round finds room 0 and fails with ENOSPC.
        if (room > 0)
            chunk = (size_t) juce::jmin ((juce::int64) chunk, room);

        const auto written = ::write (fd, data + done, chunk);
        if (written < 0)
        {
            // A signal arrived before anything was written, so the same chunk is tried again.
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        // A write that accepts nothing for a nonempty chunk would otherwise loop forever, so it is
        // reported as EIO.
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
    // The counter is shared by all threads. Its value, shifted above the tick bits, keeps two
    // calls in the same tick apart, and the hex pid keeps processes apart. For a target "a.txt"
    // and pid 0x1f4 the name is ".a.txt.tmp-1f4-" followed by the salt. isAbandonedSaveFile parses
    // this exact form, so the two must change together.
    static std::atomic<juce::uint32> counter { 0 };
    const auto salt = (juce::uint64) juce::Time::getHighResolutionTicks() ^ ((juce::uint64) counter++ << 40);
    return "." + target.getFileName() + ".tmp-" + juce::String::toHexString ((int) ::getpid())
           + "-" + juce::String::toHexString ((juce::int64) salt);
}

/** The folder itself when it exists, else its nearest existing ancestor. */
juce::File nearestExistingFolder (const juce::File& folder)
{
    // Walks up with getParentDirectory until stat succeeds, whatever the type of the path found.
    // stat follows links, so a link counts where it leads. When even the root fails (its parent is
    // itself), the empty File is returned.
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

// A null pointer means that no cancellation was asked for.
bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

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
    // When it cannot open the folder, it returns false with errno and leaves names untouched.
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
    {
        err = errno;
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells the two apart, so
    // errno is cleared before every call.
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
    // The raw bytes are sorted, so the order is stable. After a read error, the names read so far
    // stay in the vector and false is returned.
    std::sort (names.begin(), names.end());
    return err == 0;
}
} // namespace fileops_detail

//==============================================================================
FileResult FileOps::replaceFileAtomically (const juce::File& target, const juce::String& utf8Text, Mode mode)
{
    // The length is taken in UTF-8 bytes, not characters.
    const auto* text = utf8Text.toRawUTF8();
    return replaceFileAtomically (target, text, std::strlen (text), mode);
}

FileResult FileOps::replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes, Mode mode)
{
    // The steps run in order: fault check, folder creation, temporary file, write, fsync, chmod,
    // close, rename, folder sync. Each later step runs only while ok holds, so err keeps the first
    // failure.
    const auto folder = target.getParentDirectory();
    if (FaultInjection::isWriteAccessDenied (folder))
        return FileResult::failure ("no write access to " + folder.getFullPathName());
    if (const auto made = createFolder (folder); ! made)
        return FileResult::failure ("cannot create " + folder.getFullPathName() + ": " + made.error, made.errorCode);

    // open masks this mode with the umask. For private mode the fchmod below sets exactly 0600
    // whatever the umask was.
    const mode_t permissions = mode == Mode::privateToUser ? 0600 : 0644;

    juce::String tempPath;
    int fd = -1;
    // O_EXCL fails instead of reusing a name another writer picked, and O_NOFOLLOW refuses a link
    // at that name. Up to 8 names are tried, and only while the error is EEXIST; any other error
    // stops at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        tempPath = folder.getChildFile (fileops_detail::temporaryNameFor (target)).getFullPathName();
        fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // errno still comes from the last failed open, because nothing runs in between.
    if (fd < 0)
        return FileResult::failure (fileops_detail::errnoText ("cannot create " + tempPath, errno));

    // The wrapper closes the file on an early return. The explicit close below is there to see its
    // error.
    fileops_detail::FileDescriptor file (fd);
    int err = 0;
    bool ok = fileops_detail::writeAll (file.get(), static_cast<const char*> (data), numBytes, 0, err);
    // fsync runs before the rename so the content reaches the disk before the name points to it. A
    // crash then leaves either the old content or the complete new content.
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
    // A failed close can report a deferred write error, so it counts as a failed write. The && ok
    // keeps an earlier error code.
    if (const int closeErr = file.close(); closeErr != 0 && ok)
    {
        err = closeErr;
        ok = false;
    }

    // Marks the moment when the temporary file is complete but not yet renamed, so tests can stop
    // there.
    if (ok)
        FaultInjection::step ("save: temporary written");
    // An injected rename failure uses EXDEV, which FileResult::isCrossDevice recognises.
    if (ok && FaultInjection::renameShouldFail())
    {
        err = EXDEV;
        ok = false;
    }
    // Within one file system rename replaces the target in one step: readers see the old file or
    // the new one, never a mix.
    if (ok && ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        err = errno;
        ok = false;
    }

    // Removes the temporary file on every failure after it was created. The target is untouched
    // because the rename did not happen.
    if (! ok)
    {
        ::unlink (tempPath.toRawUTF8());
        return FileResult::failure (fileops_detail::errnoText ("cannot write " + target.getFullPathName(), err));
    }

    // The new content is on the disk; without this the new name may not be.
    // (Some file systems cannot sync a folder at all: EINVAL.)
    if (auto synced = syncFolder (folder); ! synced && synced.errorCode != EINVAL)
        return FileResult::failure ("cannot write " + target.getFullPathName() + ": " + synced.error, synced.errorCode);
    return FileResult::success();
}

FileResult FileOps::appendText (const juce::File& file, const juce::String& utf8Text)
{
    // writeAll is given 0 as the bytes already there, so an injected write limit caps the text of
    // each call, not the size of the file.
    const auto path = file.getFullPathName();
    fileops_detail::FileDescriptor fd (::open (path.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (! fd.isOpen())
        return FileResult::failure (fileops_detail::errnoText ("cannot open " + path, errno), errno);

    const auto* text = utf8Text.toRawUTF8();
    int err = 0;
    if (! fileops_detail::writeAll (fd.get(), text, std::strlen (text), 0, err))
        return FileResult::failure (fileops_detail::errnoText ("cannot write " + path, err), err);
    if (const int closeErr = fd.close(); closeErr != 0)
        return FileResult::failure (fileops_detail::errnoText ("cannot write " + path, closeErr), closeErr);
    return FileResult::success();
}

//==============================================================================
FileResult FileOps::copyFile (const juce::File& source, const juce::File& target,
                              const std::atomic<bool>* cancel,
                              const std::function<void (juce::int64)>& progress, CopiedFile* copied)
{
    const auto sourcePath = source.getFullPathName();
    const auto targetPath = target.getFullPathName();

    // When injection denies write access, the folder is not made here. The copy goes on to
    // copyFileAt, which receives the Files for the injected faults.
    const auto folder = target.getParentDirectory();
    if (! FaultInjection::isWriteAccessDenied (folder))
        if (const auto made = createFolder (folder); ! made)
            return FileResult::failure ("cannot create " + folder.getFullPathName() + ": " + made.error, made.errorCode);

    // With AT_FDCWD the full paths resolve as plain paths.
    return fileops_detail::copyFileAt (AT_FDCWD, sourcePath.toRawUTF8(), AT_FDCWD, targetPath.toRawUTF8(),
                                       source, target, cancel, progress, copied);
}

FileResult FileOps::copyFileAt (int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                                const juce::File& source, const juce::File& target, const std::atomic<bool>* cancel,
                                CopiedFile* copied)
{
    // The public form passes no progress callback.
    return fileops_detail::copyFileAt (sourceFolder, sourceName, targetFolder, targetName, source, target, cancel, {}, copied);
}

//==============================================================================
FileResult FileOps::renameFile (const juce::File& from, const juce::File& to)
{
    // A rename changes the entries of both folders, so both are checked.
    for (const auto& folder : { from.getParentDirectory(), to.getParentDirectory() })
        if (FaultInjection::isWriteAccessDenied (folder))
            return FileResult::failure ("no write access to " + folder.getFullPathName());

    const auto what = "cannot rename " + from.getFullPathName() + " to " + to.getFullPathName();
    // The injected failure looks like a rename across file systems, so a caller's copy fallback
    // can be tested.
    if (FaultInjection::renameShouldFailFrom (from))
        return FileResult::failure (fileops_detail::errnoText (what, EXDEV), EXDEV);
    if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText (what, err), err);
    }
    return FileResult::success();
}

FileResult FileOps::linkFile (const juce::File& existing, const juce::File& newName)
{
    if (FaultInjection::isWriteAccessDenied (newName.getParentDirectory()))
        return FileResult::failure ("no write access to " + newName.getParentDirectory().getFullPathName());

    // While the injected fault is on, link is never called, and the code is EPERM, as on a file
    // system without links.
    if (FaultInjection::linkShouldFail()
        || ::link (existing.getFullPathName().toRawUTF8(), newName.getFullPathName().toRawUTF8()) != 0)
    {
        const int err = FaultInjection::linkShouldFail() ? EPERM : errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot link " + existing.getFullPathName() + " as "
                                                               + newName.getFullPathName(), err), err);
    }
    return FileResult::success();
}

// Example: making /a/b/c when only /a exists. The stat of c fails, the recursion makes b (its own
// stat fails and its parent /a exists), then c is made. The recursion ends at the root, where the
// parent is the folder itself.
FileResult FileOps::createFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) == 0)
        return S_ISDIR (st.st_mode) ? FileResult::success()
                                    : FileResult::failure (fileops_detail::errorText (ENOTDIR), ENOTDIR);

    // Messages here carry no path; callers such as replaceFileAtomically add it.
    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (auto made = createFolder (parent); ! made)
            return made;

    if (FaultInjection::isWriteAccessDenied (parent))
        return FileResult::failure (fileops_detail::errorText (EACCES), EACCES);
    // EEXIST is accepted because another thread or process may create the folder between the stat
    // and the mkdir. The stat after it confirms what is really there. The 0755 is masked by the
    // umask.
    if (::mkdir (path.toRawUTF8(), 0755) != 0 && errno != EEXIST)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errorText (err), err);
    }
    // Made here or by another thread meanwhile: either is success. A link
    // leading nowhere is in the way too, and says why.
    if (::stat (path.toRawUTF8(), &st) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errorText (err), err);
    }
    if (! S_ISDIR (st.st_mode))
        return FileResult::failure (fileops_detail::errorText (ENOTDIR), ENOTDIR);
    return FileResult::success();
}

FileResult FileOps::copyLink (const juce::File& link, const juce::File& target)
{
    const auto linkPath = link.getFullPathName();
    // readlink neither adds a NUL nor reports truncation. A result that fills the buffer may be
    // cut, so the buffer doubles and the read repeats. Example: a 5000-byte target returns 4096 at
    // first; with 8192 it returns 5000, leaving room for the NUL.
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

    // Checked after reading, so an unreadable link is reported first.
    if (FaultInjection::isWriteAccessDenied (target.getParentDirectory()))
        return FileResult::failure ("no write access to " + target.getParentDirectory().getFullPathName(), EACCES);
    // symlink fails with EEXIST when something is at the target path; nothing is replaced.
    if (::symlink (buffer.data(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot create the link " + target.getFullPathName(), err), err);
    }
    return FileResult::success();
}

FileResult FileOps::syncFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    // O_DIRECTORY makes the open fail with ENOTDIR when the path is not a folder.
    fileops_detail::FileDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! fd.isOpen())
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot open " + path, err), err);
    }
    if (::fsync (fd.get()) != 0)
    {
        const int err = errno;
        return FileResult::failure (fileops_detail::errnoText ("cannot sync " + path, err), err);
    }
    return FileResult::success();
}

FileResult FileOps::flushFileSystem (const juce::File& folder)
{
    // syncfs needs only a descriptor on the file system, so the nearest existing path serves. When
    // none exists the path is empty, and open fails on it.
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
    // lstat does not follow a link, so a dangling link counts as present.
    return ::lstat (path.getFullPathName().toRawUTF8(), &st) == 0;
}

bool FileOps::isAbandonedSaveFile (const juce::String& fileName)
{
    // "." + target name + ".tmp-" + process id (hex) + "-" + salt (hex); see temporaryNameFor.
    const auto marker = fileName.lastIndexOf (".tmp-");
    // lastIndexOf finds the final marker, even when the target name itself contains ".tmp-". A
    // marker at 0 or 1 would leave an empty target name.
    if (! fileName.startsWithChar ('.') || marker <= 1)
        return false;

    const auto tail = fileName.substring (marker + 5);
    const auto pidText = tail.upToFirstOccurrenceOf ("-", false, false);
    const auto saltText = tail.fromFirstOccurrenceOf ("-", false, false);
    const juce::String hexDigits ("0123456789abcdef");
    // The pid must fit in 32 bits (8 hex digits). Only lowercase digits are accepted. Example:
    // ".notes.txt.tmp-1f4-9a3c" gives pid 0x1f4, which is 500.
    if (pidText.isEmpty() || saltText.isEmpty() || pidText.length() > 8
        || ! pidText.containsOnly (hexDigits) || ! saltText.containsOnly (hexDigits))
        return false;

    const auto pid = (pid_t) pidText.getHexValue32();
    // This process's own files are never abandoned, since one of its saves may be running.
    if (pid <= 0 || pid == ::getpid())
        return false;

    // A process that still runs (or one we may not signal) may still be saving.
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

juce::int64 FileOps::getFreeSpace (const juce::File& folder)
{
    // An override of 0 or more from injection wins over the real value.
    if (const auto injected = FaultInjection::freeSpaceOverride(); injected >= 0)
        return injected;

    const auto existing = fileops_detail::nearestExistingFolder (folder);
    if (existing == juce::File())
        return -1;

    struct statvfs fs {};
    if (::statvfs (existing.getFullPathName().toRawUTF8(), &fs) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize. Example:
    // 1000 blocks of 4096 bytes give 4096000.
    return (juce::int64) fs.f_bavail * (juce::int64) fs.f_frsize;
}

bool FileOps::hasWriteAccess (const juce::File& folder)
{
    // The empty File names no folder.
    if (folder == juce::File() || FaultInjection::isWriteAccessDenied (folder))
        return false;

    // A missing folder is writable when its nearest existing ancestor is,
    // since it would be created there.
    const auto existing = fileops_detail::nearestExistingFolder (folder);
    if (existing == juce::File() || ! existing.isDirectory())
        return false;
    const auto* path = existing.getFullPathName().toRawUTF8();

    // A file that has no name at any moment: whatever happens to the Hub
    // meanwhile, nothing is left in the user's folder.
    const int fd = ::open (path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        FaultInjection::step ("write access: probing");
        ::close (fd);
        return true;
    }
    const int err = errno;
    // These errors are a definite no. Others, such as an unsupported flag or a full disk, fall
    // through to the checks below.
    if (err == EROFS || err == EACCES || err == EPERM)
        return false;

    // A file system that makes no nameless files (FUSE, some network
    // shares), or one that is full: its read-only flag and the folder's
    // permissions tell, and nothing is made.
    FaultInjection::step ("write access: probing");
    struct statvfs fs {};
    if (::statvfs (path, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
        return false;
    // The permission bits themselves too: the system lets root past them.
    struct stat st {};
    // Creating a name needs search permission as well as write permission. AT_EACCESS checks with
    // the effective ids, and the bit test refuses a folder that nobody may write, even for root.
    return ::stat (path, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
           && ::faccessat (AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

bool FileOps::onSameFileSystem (const juce::File& a, const juce::File& b)
{
    // A missing path is judged by the ancestor it would be created in; stat follows links.
    // Comparing st_dev tells whether the two paths share a file system.
    const auto existingA = fileops_detail::nearestExistingFolder (a);
    const auto existingB = fileops_detail::nearestExistingFolder (b);
    if (existingA == juce::File() || existingB == juce::File())
        return false;

    struct stat sa {}, sb {};
    return ::stat (existingA.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (existingB.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev;
}

juce::Array<juce::File> FileOps::listChildren (const juce::File& folder)
{
    std::vector<std::string> names;
    int err = 0;
    // The result is ignored: an unreadable folder gives an empty array, and a read error partway
    // gives the names read so far.
    fileops_detail::listFolder (folder, names, err);

    juce::Array<juce::File> children;
    for (const auto& name : names)
        children.add (fileops_detail::childNamed (folder, name));
    return children;
}

//==============================================================================
// The tree walks live in FileTree.
FileResult FileOps::copyDirectory (const juce::File& source, const juce::File& target, const std::atomic<bool>* cancel)
{
    return FileTree::copy (source, target, cancel);
}

bool FileOps::listTree (const juce::File& folder, std::vector<TreeEntry>& entries)
{
    return FileTree::list (folder, entries);
}

bool FileOps::deleteTree (const juce::File& folder)
{
    // Passes 0 for device and inode, and keeps only gone; notTheItem and leftMounts are dropped.
    return FileTree::remove (folder, 0, 0).gone;
}

juce::StringArray FileOps::findMountPoints (const juce::File& folder)
{
    return FileTree::findMountPoints (folder);
}

FileOps::TreeDeletion FileOps::deleteTreeOf (const juce::File& path, juce::uint64 expectedDevice, juce::uint64 expectedInode)
{
    return FileTree::remove (path, expectedDevice, expectedInode);
}
} // namespace platform
