#pragma once

#include "platform/FileOps.h"

#include <atomic>
#include <functional>
#include <vector>

namespace platform
{

/** Copies a folder tree to another file system so that the original can
    later be deleted only where the copy holds the very same bytes.

    Each file is read once: its bytes are hashed (XXH3-128) on their way to
    the copy, its modification time is kept, and its state is recorded as
    read (size, modification and change time, taken before the first byte)
    and the copy's as written (after its times were set). Links are made
    again with the same target text, never followed; empty folders are
    kept. A folder where another file system is mounted, a bind mount of the
    same disk included, is neither entered nor copied: it is reported.
    Everything works relative to opened folders (no path is rebuilt, depth
    is no limit). Honours FaultInjection's copy seams. Any thread; one
    object of the results per call. */
class CheckedTreeCopy
{
public:
    /** A file's state as the file system reports it. */
    struct FileState
    {
        juce::int64 size = 0;
        juce::int64 mtimeSeconds = 0;
        int mtimeNanoseconds = 0;
        juce::int64 ctimeSeconds = 0;
        int ctimeNanoseconds = 0;

        bool operator== (const FileState& o) const noexcept
        {
            return size == o.size && mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds
                   && ctimeSeconds == o.ctimeSeconds && ctimeNanoseconds == o.ctimeNanoseconds;
        }
        bool operator!= (const FileState& o) const noexcept { return ! operator== (o); }
    };

    struct CopiedFile
    {
        juce::String relativePath;   // '/'-separated from the copied folder
        FileState source;            // as read
        FileState copy;              // as written
        juce::String hash;           // of the bytes read (32 hex digits)
    };

    struct CopiedLink
    {
        juce::String relativePath;
        juce::String target;         // the link's text, as read
    };

    /** What a copy will meet, read before it starts. */
    struct Survey
    {
        bool readable = false;           // false: a folder could not be read (error says which)
        juce::String error;
        juce::int64 bytes = 0;           // of the files to copy
        int files = 0;
        juce::StringArray mounts;        // relative paths of folders where a file system is mounted
        juce::String firstOther;         // relative path of a device, socket or pipe (not copyable)
    };

    /** Walks the folder as copy() will (mounts not entered). */
    static Survey survey (const juce::File& folder);

    struct Result
    {
        FileResult outcome;              // ok, or the first failure
        juce::String failedName;         // the file name a failure concerns, when one does
        std::vector<CopiedFile> files;   // in the order copied
        std::vector<CopiedLink> links;
        juce::StringArray mounts;        // left where they are, not copied
    };

    /** Bytes of file content copied so far in this call. */
    using Progress = std::function<void (juce::int64)>;

    /** Copies everything below source into target, which must be an
        existing, empty folder (its own entries are not walked). Stops at
        the first failure or when cancel becomes true (between blocks);
        what was copied stays for the caller to undo. A device, socket or
        pipe fails the copy. */
    static Result copy (const juce::File& source, const juce::File& target,
                        const std::atomic<bool>* cancel, const Progress& progress);

    /** The hash copy() records, of a regular file read in the open folder
        without following a link; empty when it cannot be read. */
    static juce::String hashOfFileAt (int folderFd, const char* name);

    /** The state of the regular file in the open folder (a link is not
        followed); false when it is not a readable regular file. */
    static bool fileStateAt (int folderFd, const char* name, FileState& state);
};

} // namespace platform
