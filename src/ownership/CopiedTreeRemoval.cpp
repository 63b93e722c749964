/*
 * Walks the tree depth first through opened folder descriptors, keeping one for the folder being
 * read, one for the twin folder at the same place, and a stack of frames holding each folder's
 * listing and identity. Files and links go to the judge and are unlinked when allowed; folders are
 * removed on the way back up when empty, the starting folder last. Each opened folder is checked
 * against the device and inode seen before opening, so a swap is reported instead of entered.
 */
#include "ownership/CopiedTreeRemoval.h"

#include "platform/FolderWalkDetail.h"
#include "platform/MountPoints.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ownership
{
using namespace platform;

namespace copiedtreeremoval_detail
{
using fileops_detail::FileDescriptor;
using fileops_detail::errorText;
using namespace folderwalk_detail;

// One entered folder: its listing, the next child's index, its name in the parent (to remove it
// there later), and the identities checked when the walk returns to it or to its twin.
struct RemovalFrame
{
    std::vector<Child> children;
    size_t next = 0;
    std::string nameInParent;
    juce::String relative;
    juce::uint64 device = 0, inode = 0, mountId = 0;
    bool twinEntered = false;   // the twin was entered along with it
    juce::uint64 twinDevice = 0, twinInode = 0;
};

// readlinkat adds no NUL and does not report truncation, so text that fills the buffer may be cut
// short; the buffer then grows fourfold (256, 1024, 4096 ...) until the text fits.
bool readLinkTextAt (int folder, const char* name, juce::String& text)
{
    std::vector<char> buffer (256);
    for (;;)
    {
        const auto n = ::readlinkat (folder, name, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if ((size_t) n < buffer.size())
        {
            text = juce::String::fromUTF8 (buffer.data(), (int) n);
            return true;
        }
        buffer.resize (buffer.size() * 4);
    }
}

CheckedTreeCopy::FileState removalStateFrom (const ItemState& s)
{
    return { s.size, s.mtimeSeconds, s.mtimeNanoseconds, s.ctimeSeconds, s.ctimeNanoseconds };
}
} // namespace copiedtreeremoval_detail


CopiedTreeRemoval::Outcome CopiedTreeRemoval::run (const juce::File& folder, const juce::File& twin, const Judge& judge)
{
    using namespace copiedtreeremoval_detail;
    using namespace folderwalk_detail;
    Outcome outcome;
    const auto path = folder.getFullPathName();
    auto failed = [&outcome] (const juce::String& where, int err)
    {
        outcome.failures.add (where + ": " + errorText (err));
    };

    // The folder above is the caller's; the folder itself is never reached
    // through a link.
    FileDescriptor parent (::open (folder.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! parent.isOpen())
    {
        if (errno == ENOENT)
            outcome.absent = true;
        else
            failed (path, errno);
        return outcome;
    }
    const auto name = folder.getFileName().toStdString();
    // Examined through the parent without following it, so a link there is kept, not entered.
    const auto item = stateAt (parent.get(), name.c_str());
    if (! item.readable)
    {
        if (item.error == ENOENT)
            outcome.absent = true;
        else
            failed (path, item.error);
        return outcome;
    }
    if (! item.isFolder())
    {
        // An empty relative path stands for the folder itself.
        outcome.kept.push_back ({ {}, item.isLink() ? "it is a link" : "it is not a folder" });
        return outcome;
    }
    if (MountPoints::isMountRootAt (parent.get(), name.c_str()))
    {
        outcome.mounts.add ({});
        return outcome;
    }

    FileDescriptor current, twinFolder;
    std::vector<RemovalFrame> stack (1);
    {
        int err = 0;
        current.reset (openFolderAt (parent.get(), name.c_str(), err));
        const auto opened = current.isOpen() ? stateOf (current.get()) : ItemState {};
        // The opened folder must be the one just examined; a mismatch sets no err, so EAGAIN is
        // reported.
        if (! opened.readable || opened.device != item.device || opened.inode != item.inode
            || ! readChildren (current.get(), stack.back().children, err))
        {
            failed (path, err != 0 ? err : EAGAIN);
            return outcome;
        }
        stack.back().device = opened.device;
        stack.back().inode = opened.inode;
        stack.back().mountId = opened.mountId;

        twinFolder.reset (::open (twin.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (twinFolder.isOpen())
        {
            const auto t = stateOf (twinFolder.get());
            stack.back().twinEntered = t.readable;
            stack.back().twinDevice = t.device;
            stack.back().twinInode = t.inode;
        }
    }

    // Below a folder the twin lacks, nothing has a twin.
    int twinlessDepth = stack.back().twinEntered ? 0 : 1;
    // twinlessDepth is 0 while twinFolder matches current; entering a folder the twin lacks makes
    // it 1, a folder below that 2, and each return decrements it, back to 0 at the folder the twin
    // had.
    auto twinFd = [&] { return twinlessDepth == 0 ? twinFolder.get() : -1; };

    while (! stack.empty())
    {
        if (stack.back().next == stack.back().children.size())
        {
            // Moved out before pop_back so its name and path outlive the pop.
            const auto done = std::move (stack.back());
            stack.pop_back();
            if (stack.empty())
                break;
            // current must return to the parent frame's recorded identity; otherwise the walk
            // stops, since current no longer matches the stack.
            if (! goUp (current, stack.back().device, stack.back().inode))
            {
                outcome.failures.add (path + ": a folder in it was moved meanwhile");
                return outcome;
            }
            // The twin moves up only if it entered this folder; 1 << 30 is beyond any later
            // decrements, so no later item gets a twin.
            if (done.twinEntered && twinlessDepth == 0)
            {
                if (! goUp (twinFolder, stack.back().twinDevice, stack.back().twinInode))
                    twinlessDepth = 1 << 30;   // the twin moved: nothing has one from here on
            }
            else if (twinlessDepth > 0)
            {
                --twinlessDepth;
            }

            // Removes an empty folder only: whatever stayed in it keeps it.
            if (::unlinkat (current.get(), done.nameInParent.c_str(), AT_REMOVEDIR) != 0
                && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            {
                // EBUSY is taken as a mount on the folder.
                if (errno == EBUSY)
                    outcome.mounts.add (done.relative);
                else
                    failed (below (folder, done.relative).getFullPathName(), errno);
            }
            continue;
        }

        // Copied because push_back below may move the children vector; childName points into this
        // copy.
        const auto child = stack.back().children[stack.back().next++];
        const auto relative = joined (stack.back().relative, child.name);
        const auto* childName = child.name.c_str();

        if (child.kind == Kind::other)
        {
            outcome.kept.push_back ({ relative, "it is neither a file, a folder nor a link" });
            continue;
        }

        // Examined afresh, since the listing's kind may be stale; an entry gone meanwhile (ENOENT)
        // is skipped silently.
        const auto state = stateAt (current.get(), childName);
        if (! state.readable)
        {
            if (state.error != ENOENT)
                failed (below (folder, relative).getFullPathName(), state.error);
            continue;
        }

        if (state.isFolder())
        {
            if (MountPoints::isMountRootAt (current.get(), childName))
            {
                outcome.mounts.add (relative);
                continue;
            }
            const auto parentMount = stack.back().mountId;
            RemovalFrame frame;
            int err = 0;
            FileDescriptor opened (openFolderAt (current.get(), childName, err));
            const auto now = opened.isOpen() ? stateOf (opened.get()) : ItemState {};
            if (! opened.isOpen() || ! now.readable || now.device != state.device || now.inode != state.inode)
            {
                // Swapped for a link or another folder meanwhile: left alone.
                outcome.failures.add (below (folder, relative).getFullPathName() + ": it changed while it was removed");
                continue;
            }
            // A mount ID differing from the parent's also marks a mount, even where isMountRootAt
            // did not report one.
            if (now.mountId != parentMount)
            {
                outcome.mounts.add (relative);
                continue;
            }
            if (! readChildren (opened.get(), frame.children, err))
            {
                failed (below (folder, relative).getFullPathName(), err);
                continue;
            }
            frame.nameInParent = child.name;
            frame.relative = relative;
            frame.device = now.device;
            frame.inode = now.inode;
            frame.mountId = now.mountId;

            // The twin's same-named child is opened and, if it can be examined, becomes
            // twinFolder; otherwise this folder is twinless level 1.
            if (twinlessDepth == 0)
            {
                FileDescriptor twinChild (openFolderAt (twinFolder.get(), childName, err));
                const auto t = twinChild.isOpen() ? stateOf (twinChild.get()) : ItemState {};
                if (t.readable)
                {
                    frame.twinEntered = true;
                    frame.twinDevice = t.device;
                    frame.twinInode = t.inode;
                    twinFolder.reset (twinChild.release());
                }
                else
                {
                    twinlessDepth = 1;
                }
            }
            else
            {
                ++twinlessDepth;
            }

            // current changes only after every check passed, so a skipped folder leaves the walk
            // on its parent.
            current.reset (opened.release());
            stack.push_back (std::move (frame));
            continue;
        }

        // folderFd and name are only good during the judge call: current and child change as the
        // walk goes on.
        Item candidate;
        candidate.relativePath = relative;
        candidate.folderFd = current.get();
        candidate.name = childName;
        candidate.twinFolderFd = twinFd();
        if (state.isLink())
        {
            candidate.isLink = true;
            // A link is judged by its text and never followed; unreadable text is a failure and
            // the link stays.
            if (! readLinkTextAt (current.get(), childName, candidate.linkTarget))
            {
                failed (below (folder, relative).getFullPathName(), errno);
                continue;
            }
        }
        else if (state.isFile())
        {
            candidate.state = removalStateFrom (state);
        }
        else
        {
            outcome.kept.push_back ({ relative, "it is neither a file, a folder nor a link" });
            continue;
        }

        juce::String why;
        if (! judge (candidate, why))
        {
            outcome.kept.push_back ({ relative, why });
            continue;
        }
        // An entry already gone (ENOENT) is neither counted nor a failure.
        if (::unlinkat (current.get(), childName, 0) == 0)
            ++outcome.removed;
        else if (errno != ENOENT)
            failed (below (folder, relative).getFullPathName(), errno);
    }

    // Still the folder judged under that name: removed when empty.
    const auto now = stateAt (parent.get(), name.c_str());
    if (! now.readable)
    {
        // A name gone by now counts as gone only when the walk left nothing behind.
        outcome.gone = now.error == ENOENT && outcome.kept.empty() && outcome.mounts.isEmpty() && outcome.failures.isEmpty();
        return outcome;
    }
    // Another item under the name is left alone.
    if (now.device != item.device || now.inode != item.inode)
        return outcome;
    // ENOTEMPTY or EEXIST just means something stayed inside and is no failure.
    if (::unlinkat (parent.get(), name.c_str(), AT_REMOVEDIR) == 0)
        outcome.gone = true;
    else if (errno != ENOTEMPTY && errno != EEXIST)
        failed (path, errno);
    return outcome;
}

} // namespace ownership
