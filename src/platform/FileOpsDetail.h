#pragma once

// Shared by the FileOps implementation files only; not an interface.

#include "platform/FileOps.h"

#include <unistd.h>
#include <utility>

namespace platform
{
namespace fileops_detail
{
juce::String errorText (int err);
juce::String errnoText (const juce::String& what, int err);
bool isCancelled (const std::atomic<bool>* cancel);

/** Bytes the injected write limit still allows in a file that holds
    `alreadyWritten` bytes; -1 when there is no limit. */
juce::int64 roomUnderWriteLimit (juce::int64 alreadyWritten);

/** Writes everything, retrying short writes; honours the injected write limit. */
bool writeAll (int fd, const char* data, size_t numBytes, juce::int64 alreadyWritten, int& err);

/** Closes the descriptor once; reports a failed close. */
class FileDescriptor
{
public:
    explicit FileDescriptor (int d = -1) noexcept : fd (d) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return fd; }

    /** Takes over another descriptor, closing the one held. */
    void reset (int d) noexcept
    {
        if (fd >= 0)
            ::close (fd);
        fd = d;
    }

    int release() noexcept { return std::exchange (fd, -1); }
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

/** Copies the regular file `sourceName` in the open folder `sourceFolder` to
    `targetName` in the open folder `targetFolder` (AT_FDCWD with full paths
    works as well), replacing a file or link there; checked as
    FileOps::copyFile. The two Files name the same for messages and the
    injected faults. */
FileResult copyFileAt (int sourceFolder, const char* sourceName, int targetFolder, const char* targetName,
                       const juce::File& source, const juce::File& target,
                       const std::atomic<bool>* cancel, const std::function<void (juce::int64)>& progress,
                       FileOps::CopiedFile* copied = nullptr);
} // namespace fileops_detail
} // namespace platform
