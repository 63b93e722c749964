#include "platform/FileOpsDetail.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform
{

FileResult FileOps::renameNoReplace (int fromFolder, const juce::String& fromName, int toFolder, const juce::String& toName)
{
    const auto* from = fromName.toRawUTF8();
    const auto* to = toName.toRawUTF8();
    if (::renameat2 (fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return FileResult::success();
    int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return FileResult::failure (fileops_detail::errorText (err), err);

    // The flag refused (or a real EINVAL, such as a folder into itself, which
    // the plain rename reports again). A plain rename would replace a file,
    // and a folder onto an empty folder: the name must be free first.
    struct stat st {};
    if (::fstatat (toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return FileResult::failure (fileops_detail::errorText (EEXIST), EEXIST);
    if (errno != ENOENT)
    {
        err = errno;
        return FileResult::failure (fileops_detail::errorText (err), err);
    }
    if (::renameat (fromFolder, from, toFolder, to) != 0)
    {
        err = errno;
        return FileResult::failure (fileops_detail::errorText (err), err);
    }
    return FileResult::success();
}

} // namespace platform
