#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Why writing into a folder failed, told from the system's reason and a
    look at the folder itself: a full disk, a read-only file system, missing
    permission, a link at the folder's name that leads nowhere usable, or a
    drive that is not there. Any thread. */
class WriteFailureCause
{
public:
    enum class Cause
    {
        unknown,
        noSpace,       // ENOSPC, EDQUOT
        readOnly,      // EROFS, or the folder's file system is mounted read-only
        permissions,   // EACCES, EPERM
        linkAtRoot,    // the folder's own name is a link to something that is no folder
        driveMissing   // the folder (or what its link leads to) is not there, or its drive is gone
    };

    /** The cause of a failed write below root, errorCode the system's reason
        (0 when unknown). */
    static Cause of (int errorCode, const juce::File& root);
};

} // namespace platform
