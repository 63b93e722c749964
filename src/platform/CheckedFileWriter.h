#pragma once

#include "platform/FileOps.h"
#include "platform/FileTime.h"

namespace platform
{

/** Writes one new file in blocks, checking every write and the close; for
    producers that stream data (archive extraction). Refuses to write
    through a symbolic link at the target. Honours FaultInjection's write
    limit like FileOps. On any failure, or when destroyed without a
    successful finish(), the partial file is deleted. One thread at a time. */
class CheckedFileWriter
{
public:
    CheckedFileWriter() = default;
    ~CheckedFileWriter();

    CheckedFileWriter (const CheckedFileWriter&) = delete;
    CheckedFileWriter& operator= (const CheckedFileWriter&) = delete;

    /** Creates (or truncates) the file; its folder must exist. */
    FileResult open (const juce::File& target);
    FileResult write (const void* data, size_t numBytes);
    /** Sets the file's modification time (an archive entry's, as unzip and
        bsdtar do), then reads back its size and the time as its file system
        keeps it, and starts writing the file back to the disk (without
        waiting). Before finish(). */
    FileResult setModified (const FileTime& time, juce::int64& size, FileTime& reported);

    /** Closes the file; success only when every write and the close did. */
    FileResult finish();

private:
    void abandon();

    juce::File file;
    int fd = -1;
    juce::int64 written = 0;
};

} // namespace platform
