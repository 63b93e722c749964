#pragma once

#include "platform/FileTime.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <cerrno>
#include <functional>

#include <vector>

namespace platform
{

/** Result of a file operation: ok, or a short reason for the log. */
struct FileResult
{
    bool ok = false;
    juce::String error;
    int errorCode = 0;   // the system's errno when one caused the failure

    static FileResult success() { return { true, {}, 0 }; }
    static FileResult failure (const juce::String& why, int code = 0) { return { false, why, code }; }
    explicit operator bool() const noexcept { return ok; }
    /** The failure was a rename across file systems (the data must be copied). */
    bool isCrossDevice() const noexcept { return ! ok && errorCode == EXDEV; }
};

/** Checked file operations. Every write, flush and size is checked; none of
    these falls back to a silent copy or ignores a failed write.
    Callable from any thread. Honour the seams of FaultInjection. */
class FileOps
{
public:
    enum class Mode { normal, privateToUser };   // privateToUser: 0600

    /** Writes the bytes to a hidden temporary file beside the target, checks
        every write and the flush (fsync), then renames it over the target and
        syncs the folder, so a power loss cannot lose the new name. On
        any failure the temporary file is deleted, the old target is left as it
        was, and failure is returned. Creates missing parent folders. */
    static FileResult replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes,
                                             Mode mode = Mode::normal);
    static FileResult replaceFileAtomically (const juce::File& target, const juce::String& utf8Text,
                                             Mode mode = Mode::normal);

    /** Appends the text (UTF-8) to the file, creating it; each call is one
        write at the file's end (O_APPEND), so lines of several processes
        never overwrite each other. */
    static FileResult appendText (const juce::File& file, const juce::String& utf8Text);

    /** What a copy wrote: its size, its modification time as the target's
        file system reports it once set, and the XXH3-128 of the bytes as
        they passed (platform::ContentHash). */
    struct CopiedFile
    {
        juce::int64 size = 0;
        FileTime modified;
        juce::String hash;
    };

    /** Copies one file, replacing the target, keeping the source's
        modification time. Large buffers or copy_file_range; the copied size
        is verified. Stops between blocks when cancel becomes true (the
        partial target is deleted). Progress, when given, receives bytes
        copied so far. With copied, the bytes are hashed as they pass (read
        and written through the process) and copied describes the result. */
    static FileResult copyFile (const juce::File& source, const juce::File& target,
                                const std::atomic<bool>* cancel = nullptr,
                                const std::function<void (juce::int64)>& progress = {},
                                CopiedFile* copied = nullptr);

    /** The same between open folders (AT_FDCWD with full paths works as
        well): the source is read and the target written without following
        a link at their names. The two Files name the same for messages and
        the injected faults. */
    static FileResult copyFileAt (int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                                  const juce::File& source, const juce::File& target,
                                  const std::atomic<bool>* cancel = nullptr, CopiedFile* copied = nullptr);

    /** Copies a folder tree (files and folders; links are not followed and
        not copied), keeping the files' modification times. Stops at the
        first failure, reporting it. */
    static FileResult copyDirectory (const juce::File& source, const juce::File& target,
                                     const std::atomic<bool>* cancel = nullptr);

    /** rename(2): never a copy. Fails (EXDEV) across file systems; the
        result's errorCode tells that apart from other failures. */
    static FileResult renameFile (const juce::File& from, const juce::File& to);

    /** link(2): a second name for the same file (same inode), on one file
        system. Fails when the target exists or the file system has no links. */
    static FileResult linkFile (const juce::File& existing, const juce::File& newName);

    /** Renames the entry of one open folder to a name in another (AT_FDCWD
        with full paths works as well) without ever replacing what has that
        name: renameat2 with RENAME_NOREPLACE. Where the file system refuses
        the flag (file systems through FUSE, such as exFAT, NTFS-3G and many
        network mounts, answer EINVAL or ENOSYS), the name is checked free in
        the open folder and a plain rename follows: still one atomic rename,
        so a kill leaves the entry under one of its two names, never both.
        Between the check and the rename only another writer of that folder
        could take the name; the caller holds its operation's lock against
        the Hub's own. errorCode: EEXIST when the name is taken, EXDEV across
        file systems, else the system's reason. */
    static FileResult renameNoReplace (int fromFolder, const juce::String& fromName,
                                       int toFolder, const juce::String& toName);

    /** Creates the folder and its missing parents (mkdir -p): a folder that
        is already there, or that another thread or process makes at the same
        moment, is success. Fails with the system's reason (errorCode), also
        when something other than a folder is in the way (ENOTDIR). */
    static FileResult createFolder (const juce::File& folder);

    /** Recreates a symbolic link as a link with the same target text (the
        target is never followed or read). The target path must not exist. */
    static FileResult copyLink (const juce::File& link, const juce::File& target);

    /** Makes the folder's own entries (names created, renamed or removed in
        it) reach the disk: fsync of the folder. */
    static FileResult syncFolder (const juce::File& folder);

    /** Writes everything cached for the file system holding the folder to
        the disk (syncfs), and reports a write-back error it returns. */
    static FileResult flushFileSystem (const juce::File& folder);

    /** True when something, a dangling link included, is at the path. */
    static bool existsWithoutFollowing (const juce::File& path);

    /** True when the name is that of the hidden temporary file a whole-file
        save (replaceFileAtomically) writes beside its target, and the process
        that made it is no longer running: a save that was cut short. */
    static bool isAbandonedSaveFile (const juce::String& fileName);

    /** Bytes available to this user on the file system holding the folder
        (the nearest existing ancestor is used); -1 when unknown. */
    static juce::int64 getFreeSpace (const juce::File& folder);

    /** True when this user may create files in the folder: probed with a
        file that never has a name (O_TMPFILE; permission bits lie for root),
        else, where the file system makes no such file, by its read-only flag
        and the folder's permissions. Nothing is ever left in the folder. */
    static bool hasWriteAccess (const juce::File& folder);

    /** True when both paths lie on the same file system (rename can work). */
    static bool onSameFileSystem (const juce::File& a, const juce::File& b);

    /** One entry of a folder tree as the file system holds it. */
    struct TreeEntry
    {
        enum class Kind { file, folder, link, other };
        juce::String relativePath;   // '/'-separated, from the listed folder
        Kind kind = Kind::other;
    };

    /** Every entry below the folder, depth first, links not followed and no
        name skipped (the framework's listing skips names made only of dots,
        which are ordinary names to every other program). False when the
        folder or one below it cannot be read. */
    static bool listTree (const juce::File& folder, std::vector<TreeEntry>& entries);

    /** The folder's own entries (not recursive), sorted by name, links
        included and no name skipped (see listTree). Empty when the folder
        cannot be read. */
    static juce::Array<juce::File> listChildren (const juce::File& folder);

    /** Removes the folder and everything below it, links themselves never
        followed, no name skipped. True when nothing of it is left. */
    static bool deleteTree (const juce::File& folder);

    /** What a tree delete did (deleteTreeOf). */
    struct TreeDeletion
    {
        bool gone = false;            // nothing of it is left
        bool notTheItem = false;      // the path held another item than expected: nothing removed
        juce::StringArray leftMounts; // folders where another file system is mounted: left whole
    };

    /** The folders below this one (itself included) that are mount roots
        (another file system, or a bind mount: platform::MountPoints), found
        without walking into them; empty when there are none or the folder
        cannot be read. */
    static juce::StringArray findMountPoints (const juce::File& folder);

    /** Removes the item at the path (a file, a link or a folder tree) while
        it is the expected one (device and inode, read without following a
        link when the caller judged it; unknown: whatever is there). A folder
        is opened without following a link and checked to be that item. The
        delete never enters a mount root (platform::MountPoints: bind mounts
        count): such a folder is left with everything in it, and so are the
        folders above it. */
    static TreeDeletion deleteTreeOf (const juce::File& path, juce::uint64 expectedDevice, juce::uint64 expectedInode);
};

} // namespace platform
