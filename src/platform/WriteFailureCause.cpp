#include "platform/WriteFailureCause.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform
{
namespace writefailure_detail
{
bool meansGone (int err)
{
    return err == ENOENT || err == ENODEV || err == EIO || err == ENXIO || err == ENOTCONN || err == ESTALE;
}
} // namespace writefailure_detail

WriteFailureCause::Cause WriteFailureCause::of (int errorCode, const juce::File& root)
{
    using namespace writefailure_detail;
    const auto path = root.getFullPathName();

    // The folder itself first: a reason met below it may only be the echo of
    // a drive pulled out or a link left pointing nowhere.
    struct stat own {}, reached {};
    const bool hasOwn = ::lstat (path.toRawUTF8(), &own) == 0;
    const bool reachable = ::stat (path.toRawUTF8(), &reached) == 0;
    const int reachErr = reachable ? 0 : errno;
    if (hasOwn && S_ISLNK (own.st_mode) && ((! reachable && reachErr != ENOENT) || (reachable && ! S_ISDIR (reached.st_mode))))
        return Cause::linkAtRoot;
    if (! reachable && meansGone (reachErr))
        return Cause::driveMissing;

    switch (errorCode)
    {
        case ENOSPC:
        case EDQUOT: return Cause::noSpace;
        case EROFS: return Cause::readOnly;
        case EACCES:
        case EPERM: return Cause::permissions;
        case ENOTCONN:
        case ENODEV:
        case ENXIO: return Cause::driveMissing;
        default: break;
    }

    struct statvfs fs {};
    if (reachable && ::statvfs (path.toRawUTF8(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
        return Cause::readOnly;
    return Cause::unknown;
}

} // namespace platform
