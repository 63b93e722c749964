#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Where another mount begins: told by the file system's own mark, never by
    device numbers. A folder (or a file) is a mount root when statx reports
    STATX_ATTR_MOUNT_ROOT, or when its mount id differs from the folder that
    holds it: so a bind mount from the same disk (same device number) counts
    as much as another drive. Links are never followed. Any thread. */
class MountPoints
{
public:
    /** True when the entry of that name in the open folder is a mount root. */
    static bool isMountRootAt (int folderFd, const char* name);

    /** True when the item at the path (not followed when it is a link) is a
        mount root. */
    static bool isMountRoot (const juce::File& path);

    /** The mount id of an open file or folder; false when unknown. */
    static bool mountIdOf (int fd, juce::uint64& id);

    /** What one statx of an open folder tells: its own mount mark (when the
        kernel gives one) and its mount id (when known). */
    struct Opened
    {
        int markedRoot = -1;   // -1: no mark; 0: not a mount root; 1: a mount root
        bool hasMountId = false;
        juce::uint64 mountId = 0;

        /** True when it starts another mount than the folder holding it
            (whose Opened is given). */
        bool beginsMountBelow (const Opened& parent) const noexcept
        {
            if (markedRoot >= 0)
                return markedRoot == 1;
            return hasMountId && parent.hasMountId && mountId != parent.mountId;
        }
    };

    /** One statx of the open file or folder; false when it failed. */
    static bool describe (int fd, Opened& out);

    /** The folders at and below this one that are mount roots, found without
        walking into them or following links; empty when there are none or
        the folder cannot be read. */
    static juce::StringArray findBelow (const juce::File& folder);
};

} // namespace platform
