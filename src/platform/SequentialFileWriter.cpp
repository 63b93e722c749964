/*
 * Writes a file sequentially through a fixed buffer and sends pieces that do not fit straight to
 * the descriptor. The first failure sets a sticky failed flag and keeps its error message, so
 * every later write and the close report false. writeDirect loops over partial writes, and when
 * FaultInjection sets a limit it stops at that many bytes with ENOSPC.
 */
#include "platform/SequentialFileWriter.h"

#include "platform/FaultInjection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{

// The buffer is at least 4096 bytes whatever is asked; a request of 0 gives 4096.
SequentialFileWriter::SequentialFileWriter (size_t bufferBytes)
    : bufferSize (juce::jmax ((size_t) 4096, bufferBytes))
{
    buffer.malloc (bufferSize);
}

SequentialFileWriter::~SequentialFileWriter()
{
    if (fd >= 0)
        ::close (fd);
}

bool SequentialFileWriter::open (const juce::File& file)
{
    // Reopening closes the previous file without flushing its buffer, and every counter and the
    // error are reset.
    if (fd >= 0)
        ::close (fd);

    buffered = 0;
    written = 0;
    onDisk = 0;
    failed = false;
    error = {};

    const auto path = file.getFullPathName();
    fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        fail ("cannot create " + path, errno);
        return false;
    }
    return true;
}

bool SequentialFileWriter::write (const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    // With bufferSize 65536 and 65000 buffered, 1000 more flushes the 65000 and copies the 1000
    // into the empty buffer; 70000 more would go out directly.
    if (buffered + numBytes <= bufferSize)
    {
        std::memcpy (buffer.get() + buffered, bytes, numBytes);
        buffered += numBytes;
        written += (juce::int64) numBytes;
        return true;
    }

    if (! flushBuffer())
        return false;

    // A piece at least as large as the buffer is written without copying.
    if (numBytes >= bufferSize)
    {
        if (! writeDirect (bytes, numBytes))
            return false;
    }
    else
    {
        std::memcpy (buffer.get(), bytes, numBytes);
        buffered = numBytes;
    }

    written += (juce::int64) numBytes;
    return true;
}

bool SequentialFileWriter::close()
{
    if (fd < 0)
        return false;

    const auto flushed = flushBuffer();
    const auto result = ::close (fd);
    // errno is saved before anything else can overwrite it.
    const auto closeErr = errno;
    fd = -1;

    if (result != 0 && ! failed)
        fail ("close failed", closeErr);

    return flushed && ! failed;
}

bool SequentialFileWriter::flushBuffer()
{
    if (failed)
        return false;
    if (buffered == 0)
        return true;

    const auto ok = writeDirect (buffer.get(), buffered);
    // The buffer is emptied even after a failed write; failed stays set, so nothing is retried.
    buffered = 0;
    return ok;
}

bool SequentialFileWriter::writeDirect (const char* data, size_t numBytes)
{
    const auto limit = FaultInjection::writeLimit();
    size_t done = 0;

    while (done < numBytes)
    {
        auto chunk = numBytes - done;
        if (limit >= 0)
        {
            // onDisk counts every byte since open, so the limit applies to the whole file, not to
            // each call.
            const auto room = limit - onDisk;
            if (room <= 0)
            {
                fail ("write failed", ENOSPC);
                return false;
            }
            chunk = (size_t) juce::jmin ((juce::int64) chunk, room);
        }

        const auto result = ::write (fd, data + done, chunk);
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            fail ("write failed", errno);
            return false;
        }
        // Zero bytes written while some are pending is treated as a full disk, so the loop cannot
        // spin.
        if (result == 0)
        {
            fail ("write failed", ENOSPC);
            return false;
        }

        done += (size_t) result;
        onDisk += (juce::int64) result;
    }
    return true;
}

void SequentialFileWriter::fail (const juce::String& what, int err)
{
    failed = true;
    // Only the first failure's message is kept.
    if (error.isEmpty())
        error = what + ": " + juce::String::fromUTF8 (std::strerror (err));
}

} // namespace platform
