#include "platform/FileOps.h"

#include "platform/FaultInjection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
juce::String errnoText (const juce::String& what, int err)
{
    return what + ": " + juce::String::fromUTF8 (std::strerror (err));
}

/** Writes everything, retrying short writes; honours the injected write limit. */
bool writeAll (int fd, const char* data, size_t numBytes, juce::int64 alreadyWritten, int& err)
{
    const auto limit = FaultInjection::writeLimit();
    size_t done = 0;
    while (done < numBytes)
    {
        auto chunk = numBytes - done;
        if (limit >= 0)
        {
            const auto room = limit - (alreadyWritten + (juce::int64) done);
            if (room <= 0)
            {
                err = ENOSPC;
                return false;
            }
            chunk = (size_t) juce::jmin ((juce::int64) chunk, room);
        }

        const auto written = ::write (fd, data + done, chunk);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        done += (size_t) written;
    }
    return true;
}
} // namespace

FileResult FileOps::replaceFileAtomically (const juce::File& target, const juce::String& utf8Text, Mode mode)
{
    const auto* text = utf8Text.toRawUTF8();
    return replaceFileAtomically (target, text, std::strlen (text), mode);
}

FileResult FileOps::replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes, Mode mode)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return FileResult::failure ("cannot create " + folder.getFullPathName());

    if (FaultInjection::isWriteAccessDenied (folder))
        return FileResult::failure ("no write access to " + folder.getFullPathName());

    // A hidden temporary name beside the target, unique per call.
    auto temp = folder.getChildFile ("." + target.getFileName() + ".tmp-"
                                     + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto tempPath = temp.getFullPathName();
    const mode_t permissions = mode == Mode::privateToUser ? 0600 : 0644;

    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return FileResult::failure (errnoText ("cannot create " + tempPath, errno));

    int err = 0;
    bool ok = writeAll (fd, static_cast<const char*> (data), numBytes, 0, err);
    if (ok && ::fsync (fd) != 0)
    {
        err = errno;
        ok = false;
    }
    if (ok && mode == Mode::privateToUser && ::fchmod (fd, 0600) != 0)
    {
        err = errno;
        ok = false;
    }
    if (::close (fd) != 0 && ok)
    {
        err = errno;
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
        return FileResult::failure (errnoText ("cannot write " + target.getFullPathName(), err));
    }
    return FileResult::success();
}

} // namespace platform
