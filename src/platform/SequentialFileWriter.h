#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Writes one file from start to end, straight into place (downloaded
    archives): the file is created or truncated, every write is checked, short
    writes are retried, and close() reports a failed final write or close.
    Honours FaultInjection's write limit. Not thread-safe; one owner. */
class SequentialFileWriter
{
public:
    explicit SequentialFileWriter (size_t bufferBytes = 65536);
    ~SequentialFileWriter();   // closes without reporting; the caller decides what to keep

    SequentialFileWriter (const SequentialFileWriter&) = delete;
    SequentialFileWriter& operator= (const SequentialFileWriter&) = delete;

    /** Creates (or truncates) the file; false with a reason in getError(). */
    bool open (const juce::File& file);
    /** False once any write has failed (later writes fail too). */
    bool write (const void* data, size_t numBytes);
    /** Writes what is buffered and closes; false when any write or the close
        failed. Does not force the data to disk. */
    bool close();

    bool isOpen() const noexcept { return fd >= 0; }
    juce::int64 getBytesWritten() const noexcept { return written; }
    const juce::String& getError() const noexcept { return error; }

private:
    bool flushBuffer();
    bool writeDirect (const char* data, size_t numBytes);
    void fail (const juce::String& what, int err);

    int fd = -1;
    juce::HeapBlock<char> buffer;
    size_t bufferSize = 0;
    size_t buffered = 0;
    juce::int64 written = 0;    // accepted by write(), buffered or not
    juce::int64 onDisk = 0;     // handed to the kernel
    bool failed = false;
    juce::String error;
};

} // namespace platform
