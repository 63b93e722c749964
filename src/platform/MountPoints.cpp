/*
 * Tells mount roots apart with statx. describe and mountIdOf query an open descriptor itself
 * through an empty path. isMountRootAt queries a named entry of an open folder without following
 * links or triggering automounts, and isMountRoot opens the parent by path to call it. The
 * kernel's mount-root attribute decides when reported; otherwise differing mount ids decide.
 * Finding mount points below a folder is handed to FileTree.
 */
#include "platform/MountPoints.h"

#include "platform/FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform
{
namespace mountpoints_detail
{
// Only type and mount id are requested; the mount-root flag arrives in stx_attributes whatever
// this mask holds.
constexpr unsigned int wanted = STATX_TYPE | STATX_MNT_ID;

bool statxAt (int folderFd, const char* name, int flags, struct statx& out)
{
    return ::statx (folderFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wanted, &out) == 0;
}

/** -1: cannot tell; 0: no; 1: yes. */
int markedMountRoot (const struct statx& st)
{
    // The attributes mask tells which flags this kernel fills in; a clear bit means the flag's
    // value says nothing, hence -1.
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
        return -1;
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? 1 : 0;
}
} // namespace mountpoints_detail

bool MountPoints::mountIdOf (int fd, juce::uint64& id)
{
    struct statx st {};
    // AT_EMPTY_PATH with an empty name makes statx describe fd itself. The id counts only when the
    // kernel set STATX_MNT_ID in the returned mask.
    if (! mountpoints_detail::statxAt (fd, "", AT_EMPTY_PATH, st) || (st.stx_mask & STATX_MNT_ID) == 0)
        return false;
    id = st.stx_mnt_id;
    return true;
}

bool MountPoints::describe (int fd, Opened& out)
{
    using namespace mountpoints_detail;
    struct statx st {};
    if (! statxAt (fd, "", AT_EMPTY_PATH, st))
        return false;
    out.markedRoot = markedMountRoot (st);
    out.hasMountId = (st.stx_mask & STATX_MNT_ID) != 0;
    out.mountId = out.hasMountId ? st.stx_mnt_id : 0;
    return true;
}

bool MountPoints::isMountRootAt (int folderFd, const char* name)
{
    using namespace mountpoints_detail;
    struct statx item {};
    if (! statxAt (folderFd, name, 0, item))
        return false;
    // A link is not followed, so it is never reported as a mount root.
    if (S_ISLNK (item.stx_mode))
        return false;
    if (const int marked = markedMountRoot (item); marked >= 0)
        return marked == 1;

    // Kernels without the mark: the mount id, compared with the folder's.
    juce::uint64 above = 0;
    if ((item.stx_mask & STATX_MNT_ID) != 0 && mountIdOf (folderFd, above))
        return item.stx_mnt_id != above;
    // With neither mark nor both ids, the answer is no rather than unknown.
    return false;
}

bool MountPoints::isMountRoot (const juce::File& path)
{
    const auto full = path.getFullPathName();
    // The root has no parent to compare with, so it counts as a mount root by rule.
    if (full == "/")
        return true;
    // O_PATH opens the parent only for lookups, so no read permission on it is needed.
    const int parent = ::open (path.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool result = isMountRootAt (parent, path.getFileName().toRawUTF8());
    ::close (parent);
    return result;
}

juce::StringArray MountPoints::findBelow (const juce::File& folder)
{
    return FileTree::findMountPoints (folder);
}

} // namespace platform
