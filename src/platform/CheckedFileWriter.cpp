/*
 * Implements the streaming writer over one raw POSIX descriptor, where an fd of -1 marks that no
 * file is open. open() creates or empties the target, write() pushes each block through as many
 * ::write calls as it takes, and setModified() stamps the modification time and reads back the
 * size and time. finish() closes the file. Every failure path, and destruction while a file is
 * still open, goes through abandon(), which closes the descriptor and unlinks the partial file.
 */
#include "platform/CheckedFileWriter.h"

#include "platform/FaultInjection.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace checkedwriter_detail
{
// Builds "what: reason" from the system message for err, decoded lossily so any bytes strerror
// returns still make a String.
juce::String errnoText (const juce::String& what, int err)
{
    const char* text = std::strerror (err);
    return what + ": " + Utf8Text::decodeLossy (text, std::strlen (text));
}
} // namespace checkedwriter_detail

CheckedFileWriter::~CheckedFileWriter()
{
    abandon();
}

FileResult CheckedFileWriter::open (const juce::File& target)
{
    // Any file left open by an earlier open() is deleted before the object is reused.
    abandon();
    file = target;
    written = 0;

    if (FaultInjection::isWriteAccessDenied (target.getParentDirectory()))
        return FileResult::failure ("no write access to " + target.getParentDirectory().getFullPathName());

    // O_NOFOLLOW fails the open when the target is a symbolic link, and O_TRUNC empties an
    // existing regular file; the 0644 mode is still reduced by the process umask.
    fd = ::open (target.getFullPathName().toRawUTF8(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return FileResult::failure (checkedwriter_detail::errnoText ("cannot create " + target.getFullPathName(), errno));

    return FileResult::success();
}

FileResult CheckedFileWriter::write (const void* data, size_t numBytes)
{
    if (fd < 0)
        return FileResult::failure ("file not open: " + file.getFullPathName());

    const auto* bytes = static_cast<const char*> (data);
    // A negative limit means no limit; otherwise it caps the bytes this file may hold across all
    // write() calls.
    const auto limit = FaultInjection::writeLimit();
    size_t done = 0;

    while (done < numBytes)
    {
        auto chunk = numBytes - done;
        if (limit >= 0)
        {
            // Example: limit 100, 90 already written, 20 asked: the first turn writes 10, the next
            // finds room 0 and fails with ENOSPC.
            const auto room = limit - (written + (juce::int64) done);
            if (room <= 0)
            {
                abandon();
                return FileResult::failure (checkedwriter_detail::errnoText ("cannot write " + file.getFullPathName(), ENOSPC));
            }
            chunk = (size_t) juce::jmin ((juce::int64) chunk, room);
        }

        // A short write loops on from where it stopped; EINTR retries the same chunk.
        const auto n = ::write (fd, bytes + done, chunk);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            const int err = errno;
            abandon();
            return FileResult::failure (checkedwriter_detail::errnoText ("cannot write " + file.getFullPathName(), err));
        }
        done += (size_t) n;
    }

    written += (juce::int64) numBytes;
    return FileResult::success();
}

FileResult CheckedFileWriter::setModified (const FileTime& time, juce::int64& size, FileTime& reported)
{
    if (fd < 0)
        return FileResult::failure ("file not open: " + file.getFullPathName());

    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) time.seconds, (long) time.nanos } };
    struct stat st {};
    if (::futimens (fd, times) != 0 || ::fstat (fd, &st) != 0)
    {
        const int err = errno;
        abandon();
        return FileResult::failure (checkedwriter_detail::errnoText ("cannot set the time of " + file.getFullPathName(), err));
    }
    size = (juce::int64) st.st_size;
    reported = { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec };

    // Its bytes start on their way to the disk now, so the flush an install
    // makes once everything is placed has little left to wait for.
    ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return FileResult::success();
}

FileResult CheckedFileWriter::finish()
{
    if (fd < 0)
        return FileResult::failure ("file not open: " + file.getFullPathName());

    const int result = ::close (fd);
    // errno is saved at once, before unlink and string building can change it.
    const int err = errno;
    fd = -1;

    // A failed close counts as a failed write: the file is removed.
    if (result != 0)
    {
        ::unlink (file.getFullPathName().toRawUTF8());
        return FileResult::failure (checkedwriter_detail::errnoText ("cannot write " + file.getFullPathName(), err));
    }
    file = juce::File();
    return FileResult::success();
}

// Does nothing once fd is -1, so calling it after finish() or after an earlier failure leaves the
// file alone.
void CheckedFileWriter::abandon()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
        ::unlink (file.getFullPathName().toRawUTF8());
    }
}

} // namespace platform
