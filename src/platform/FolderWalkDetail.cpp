#include "platform/FolderWalkDetail.h"

#include "platform/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace platform
{
namespace folderwalk_detail
{
namespace
{
ItemState fromStatx (const struct statx& s)
{
    ItemState state;
    state.readable = true;
    state.mode = s.stx_mode;
    state.size = (juce::int64) s.stx_size;
    state.mtimeSeconds = (juce::int64) s.stx_mtime.tv_sec;
    state.mtimeNanoseconds = (int) s.stx_mtime.tv_nsec;
    state.ctimeSeconds = (juce::int64) s.stx_ctime.tv_sec;
    state.ctimeNanoseconds = (int) s.stx_ctime.tv_nsec;
    state.device = (juce::uint64) makedev (s.stx_dev_major, s.stx_dev_minor);   // as stat reports it
    state.inode = s.stx_ino;
    state.mountId = (s.stx_mask & STATX_MNT_ID) != 0 ? s.stx_mnt_id : 0;
    return state;
}

ItemState statxOf (int folder, const char* name, int flags)
{
    struct statx s {};
    if (::statx (folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO | STATX_MNT_ID, &s) != 0)
    {
        ItemState failed;
        failed.error = errno;
        return failed;
    }
    return fromStatx (s);
}

Kind kindOf (mode_t mode)
{
    return S_ISREG (mode) ? Kind::file : S_ISDIR (mode) ? Kind::folder : S_ISLNK (mode) ? Kind::link : Kind::other;
}
} // namespace

ItemState stateAt (int folder, const char* name)
{
    return statxOf (folder, name, 0);
}

ItemState stateOf (int fd)
{
    return statxOf (fd, "", AT_EMPTY_PATH);
}

bool readChildren (int folder, std::vector<Child>& children, int& err)
{
    const int copy = ::fcntl (folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
    {
        err = errno;
        return false;
    }
    auto* dir = ::fdopendir (copy);
    if (dir == nullptr)
    {
        err = errno;
        ::close (copy);
        return false;
    }

    err = 0;
    for (;;)
    {
        errno = 0;
        const auto* d = ::readdir (dir);
        if (d == nullptr)
        {
            err = errno;
            break;
        }
        const std::string name (d->d_name);
        if (name == "." || name == "..")
            continue;

        Child child { name, Kind::other };
        switch (d->d_type)
        {
            case DT_REG: child.kind = Kind::file; break;
            case DT_DIR: child.kind = Kind::folder; break;
            case DT_LNK: child.kind = Kind::link; break;
            case DT_UNKNOWN:
            {
                const auto state = stateAt (folder, name.c_str());
                if (! state.readable)
                {
                    err = state.error;
                    ::closedir (dir);
                    return false;
                }
                child.kind = kindOf (state.mode);
                break;
            }
            default: break;
        }
        children.push_back (std::move (child));
    }
    ::closedir (dir);
    std::sort (children.begin(), children.end(), [] (const Child& a, const Child& b) { return a.name < b.name; });
    return err == 0;
}

int openFolderAt (int parent, const char* name, int& err)
{
    const int fd = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        err = errno;
    return fd;
}

bool goUp (fileops_detail::FileDescriptor& opened, juce::uint64 device, juce::uint64 inode)
{
    fileops_detail::FileDescriptor up (::openat (opened.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! up.isOpen())
        return false;
    const auto state = stateOf (up.get());
    if (! state.readable || state.device != device || state.inode != inode)
        return false;
    opened.reset (up.release());
    return true;
}

juce::String joined (const juce::String& relative, const std::string& name)
{
    const auto n = Utf8Text::decodeLossy (name.data(), name.size());
    return relative.isEmpty() ? n : relative + "/" + n;
}

juce::File below (const juce::File& root, const juce::String& relative)
{
    return relative.isEmpty() ? root : juce::File (root.getFullPathName() + "/" + relative);
}
} // namespace folderwalk_detail
} // namespace platform
