#include "platform/FileTree.h"

#include "platform/FaultInjection.h"
#include "platform/FileOpsDetail.h"
#include "platform/FolderWalkDetail.h"
#include "platform/MountPoints.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform
{
namespace
{
using fileops_detail::FileDescriptor;
using fileops_detail::errnoText;
using Kind = FileOps::TreeEntry::Kind;
using folderwalk_detail::Child;
using folderwalk_detail::readChildren;
using folderwalk_detail::joined;

/** One folder on the walk's stack: its entries, how far the walk got, and
    who it is (to check the way back up). */
struct Frame
{
    std::vector<Child> children;
    size_t next = 0;
    std::string nameInParent;
    juce::String relative;   // '/'-separated from the walked folder; empty for it
    dev_t device = 0;
    ino_t inode = 0;
};

/** Opens a child folder of the open folder, never through a link, and
    reads it into a frame. */
bool enter (int parent, const std::string& name, const juce::String& relative, FileDescriptor& opened, Frame& frame, int& err,
            bool followLink = false)
{
    const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
    {
        err = errno;
        return false;
    }
    FileDescriptor folder (fd);
    struct stat st {};
    if (::fstat (folder.get(), &st) != 0 || ! readChildren (folder.get(), frame.children, err))
    {
        if (err == 0)
            err = errno;
        return false;
    }
    frame.nameInParent = name;
    frame.relative = relative;
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    opened.reset (folder.release());
    return true;
}

/** Opens the root of a walk (given by its path, which is the caller's; a
    link there is followed, as the caller named it). */
bool enterRoot (const juce::File& folder, FileDescriptor& opened, Frame& frame, int& err)
{
    return enter (AT_FDCWD, folder.getFullPathName().toStdString(), {}, opened, frame, err, true);
}

/** Replaces the open folder by its parent, which must be the folder the
    walk came down from (nothing moved it meanwhile). */
bool goUp (FileDescriptor& opened, const Frame& parent)
{
    return folderwalk_detail::goUp (opened, (juce::uint64) parent.device, (juce::uint64) parent.inode);
}

} // namespace

//==============================================================================
bool FileTree::list (const juce::File& folder, std::vector<FileOps::TreeEntry>& entries)
{
    entries.clear();
    return visit (folder, [&entries] (const FileOps::TreeEntry& entry, int, const char*)
    {
        entries.push_back (entry);
        return true;
    });
}

bool FileTree::visit (const juce::File& folder, const Visitor& visitor)
{
    FileDescriptor current;
    std::vector<Frame> stack (1);
    int err = 0;
    if (! enterRoot (folder, current, stack.back(), err))
        return false;

    while (! stack.empty())
    {
        if (stack.back().next == stack.back().children.size())
        {
            stack.pop_back();
            if (! stack.empty() && ! goUp (current, stack.back()))
                return false;
            continue;
        }

        const auto child = stack.back().children[stack.back().next++];
        const auto relative = joined (stack.back().relative, child.name);
        if (! visitor ({ relative, child.kind }, current.get(), child.name.c_str()))
            return false;

        if (child.kind == Kind::folder)
        {
            Frame frame;
            if (! enter (current.get(), child.name, relative, current, frame, err))
                return false;
            stack.push_back (std::move (frame));
        }
    }
    return true;
}

//==============================================================================
FileOps::TreeDeletion FileTree::remove (const juce::File& path, juce::uint64 expectedDevice, juce::uint64 expectedInode)
{
    FileOps::TreeDeletion result;
    const auto full = path.getFullPathName();
    const auto name = path.getFileName().toStdString();
    if (path == juce::File() || name.empty())
        return result;

    // The folder above is the caller's (links in it were judged); the item
    // itself is never reached through a link.
    FileDescriptor parent (::open (path.getParentDirectory().getFullPathName().toRawUTF8(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! parent.isOpen())
    {
        result.gone = errno == ENOENT;
        return result;
    }

    struct stat item {};
    if (::fstatat (parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
    {
        result.gone = errno == ENOENT;
        return result;
    }
    const auto isExpected = [&] (const struct stat& st)
    {
        return expectedInode == 0 || ((juce::uint64) st.st_dev == expectedDevice && (juce::uint64) st.st_ino == expectedInode);
    };
    if (! isExpected (item))
    {
        result.notTheItem = true;
        return result;
    }

    if (! S_ISDIR (item.st_mode))
    {
        result.gone = ::unlinkat (parent.get(), name.c_str(), 0) == 0 || errno == ENOENT;
        return result;
    }

    if (MountPoints::isMountRootAt (parent.get(), name.c_str()))
    {
        // The folder is itself where another file system is mounted.
        result.leftMounts.add (full);
        return result;
    }

    {
        FileDescriptor current;
        std::vector<Frame> stack (1);
        int err = 0;
        if (! enter (parent.get(), name, {}, current, stack.back(), err))
            return result;
        if (stack.back().device != item.st_dev || stack.back().inode != item.st_ino)
        {
            // Replaced between the look and the open: not the item judged.
            result.notTheItem = true;
            return result;
        }

        while (! stack.empty())
        {
            if (stack.back().next == stack.back().children.size())
            {
                // Its content is gone (as far as it could go): the folder next.
                const auto done = stack.back().nameInParent;
                stack.pop_back();
                if (stack.empty())
                    break;
                if (! goUp (current, stack.back()))
                    return result;
                ::unlinkat (current.get(), done.c_str(), AT_REMOVEDIR);
                continue;
            }

            const auto child = stack.back().children[stack.back().next++];
            if (child.kind != Kind::folder)
            {
                ::unlinkat (current.get(), child.name.c_str(), 0);
                continue;
            }

            // Another file system mounted here (a drive, a share, a bind
            // mount of any folder) is not part of the tree: it stays whole,
            // and so do the folders above.
            const auto relative = joined (stack.back().relative, child.name);
            if (MountPoints::isMountRootAt (current.get(), child.name.c_str()))
            {
                result.leftMounts.add (folderwalk_detail::below (path, relative).getFullPathName());
                continue;
            }

            Frame frame;
            juce::uint64 above = 0, below = 0;
            const bool knownAbove = MountPoints::mountIdOf (current.get(), above);
            if (! enter (current.get(), child.name, relative, current, frame, err))
                continue;   // a folder that cannot be opened stays, and so does the root
            if (knownAbove && MountPoints::mountIdOf (current.get(), below) && below != above)
            {
                // Mounted between the look and the open.
                result.leftMounts.add (folderwalk_detail::below (path, relative).getFullPathName());
                if (! goUp (current, stack.back()))
                    return result;
                continue;
            }
            stack.push_back (std::move (frame));
        }
    }

    // Still the same folder under that name: removed by name in its parent.
    struct stat now {};
    if (::fstatat (parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    {
        result.gone = errno == ENOENT && result.leftMounts.isEmpty();
        return result;
    }
    if (now.st_dev != item.st_dev || now.st_ino != item.st_ino)
        return result;
    result.gone = ::unlinkat (parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
    return result;
}

//==============================================================================
juce::StringArray FileTree::findMountPoints (const juce::File& folder)
{
    juce::StringArray found;
    struct stat item {};
    if (::lstat (folder.getFullPathName().toRawUTF8(), &item) != 0 || ! S_ISDIR (item.st_mode))
        return found;
    if (MountPoints::isMountRoot (folder))
        return { folder.getFullPathName() };

    FileDescriptor current;
    std::vector<Frame> stack (1);
    int err = 0;
    if (! enter (AT_FDCWD, folder.getFullPathName().toStdString(), {}, current, stack.back(), err))
        return found;

    while (! stack.empty())
    {
        if (stack.back().next == stack.back().children.size())
        {
            stack.pop_back();
            if (! stack.empty() && ! goUp (current, stack.back()))
                return found;
            continue;
        }

        const auto child = stack.back().children[stack.back().next++];
        if (child.kind != Kind::folder)
            continue;
        const auto relative = joined (stack.back().relative, child.name);
        if (MountPoints::isMountRootAt (current.get(), child.name.c_str()))
        {
            found.add (folderwalk_detail::below (folder, relative).getFullPathName());
            continue;
        }
        Frame frame;
        if (enter (current.get(), child.name, relative, current, frame, err))
            stack.push_back (std::move (frame));
    }
    return found;
}

//==============================================================================
FileResult FileTree::copy (const juce::File& source, const juce::File& target, const std::atomic<bool>* cancel)
{
    const auto sourcePath = source.getFullPathName();
    struct stat st {};
    if (::lstat (sourcePath.toRawUTF8(), &st) != 0)
        return FileResult::failure (errnoText ("cannot read " + sourcePath, errno));
    if (! S_ISDIR (st.st_mode))
        return FileResult::failure ("not a folder: " + sourcePath);
    if (target == source || target.isAChildOf (source))
        return FileResult::failure ("cannot copy a folder into itself: " + target.getFullPathName());

    if (FaultInjection::isWriteAccessDenied (target))
        return FileResult::failure ("no write access to " + target.getFullPathName());
    if (const auto made = FileOps::createFolder (target); ! made)
        return FileResult::failure ("cannot create " + target.getFullPathName() + ": " + made.error, made.errorCode);

    // Both sides walked in step: the source's frames carry the names, the
    // target's only who each folder is.
    FileDescriptor from, to;
    std::vector<Frame> sources (1), targets (1);
    int err = 0;
    if (! enterRoot (source, from, sources.back(), err))
        return FileResult::failure (errnoText ("cannot list " + sourcePath, err));
    if (! enterRoot (target, to, targets.back(), err))
        return FileResult::failure (errnoText ("cannot open " + target.getFullPathName(), err));
    targets.back().children.clear();   // the target's own entries are not walked

    while (! sources.empty())
    {
        if (sources.back().next == sources.back().children.size())
        {
            sources.pop_back();
            targets.pop_back();
            if (! sources.empty() && (! goUp (from, sources.back()) || ! goUp (to, targets.back())))
                return FileResult::failure ("a folder moved while it was copied: " + sourcePath);
            continue;
        }

        if (fileops_detail::isCancelled (cancel))
            return FileResult::failure ("cancelled");

        const auto child = sources.back().children[sources.back().next++];
        const auto relative = joined (sources.back().relative, child.name);
        const auto targetFile = folderwalk_detail::below (target, relative);

        if (child.kind == Kind::folder)
        {
            if (FaultInjection::isWriteAccessDenied (targetFile))
                return FileResult::failure ("no write access to " + targetFile.getFullPathName());
            if (::mkdirat (to.get(), child.name.c_str(), 0755) != 0 && errno != EEXIST)
                return FileResult::failure (errnoText ("cannot create " + targetFile.getFullPathName(), errno));

            Frame sourceFrame, targetFrame;
            if (! enter (from.get(), child.name, relative, from, sourceFrame, err))
                return FileResult::failure (errnoText ("cannot list " + folderwalk_detail::below (source, relative).getFullPathName(), err));
            if (! enter (to.get(), child.name, relative, to, targetFrame, err))
                return FileResult::failure (errnoText ("cannot create " + targetFile.getFullPathName(), err));
            targetFrame.children.clear();
            sources.push_back (std::move (sourceFrame));
            targets.push_back (std::move (targetFrame));
        }
        else if (child.kind == Kind::file)
        {
            auto copied = fileops_detail::copyFileAt (from.get(), child.name.c_str(), to.get(), child.name.c_str(),
                                                      folderwalk_detail::below (source, relative), targetFile, cancel, {});
            if (! copied)
                return copied;
        }
        // Links, devices, sockets and pipes are not copied.
    }
    return FileResult::success();
}

} // namespace platform
