/*
 * Walks and copies a folder tree by holding one open folder descriptor per side and a stack of
 * frames, each with the folder's listed children, the index of the next one, its relative path,
 * and its device, inode and mount id. Descending opens the child relative to the current
 * descriptor and pushes a frame. When a frame's children run out, it is popped and goUp returns
 * the descriptor to the parent named by device and inode; a failure there ends the walk as a moved
 * folder. survey() and copy() share this traversal and its mount checks. copy() keeps a target
 * stack in step with the source stack and hands each regular file to Copier, which streams it once
 * through the hash into a newly created file and then checks the result.
 */
#include "platform/CheckedTreeCopy.h"

#include "platform/ContentHash.h"
#include "platform/FaultInjection.h"
#include "platform/FolderWalkDetail.h"
#include "platform/MountPoints.h"


#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform
{
namespace checkedtreecopy_detail
{
using fileops_detail::FileDescriptor;
using fileops_detail::errnoText;
using namespace folderwalk_detail;

// Blocks that stay in the CPU's cache copy faster than larger ones.
constexpr size_t bufferBytes = 256 * 1024;

// Keeps only size and modification and change times; copy() records these and FileState compares
// them.
CheckedTreeCopy::FileState fileStateFrom (const ItemState& s)
{
    return { s.size, s.mtimeSeconds, s.mtimeNanoseconds, s.ctimeSeconds, s.ctimeNanoseconds };
}

/** One folder on a walk's stack. */
struct CopyFrame
{
    // Filled once when the folder is entered; empty for target frames, which are never listed.
    std::vector<Child> children;
    // The frame is finished when next equals children.size().
    size_t next = 0;
    juce::String relative;
    // device and inode let goUp come back to this folder; mountId is compared with a child's to
    // catch a mount made between the look and the open.
    juce::uint64 device = 0, inode = 0, mountId = 0;
};

/** Opens the folder named in the open folder into a frame (its children
    read when wanted). */
bool enter (int parent, const char* name, const juce::String& relative, bool readThem,
            FileDescriptor& opened, CopyFrame& frame, int& err)
{
    // Opened relative to parent, so no full path is rebuilt; on failure err holds the reason and
    // opened is left as it was.
    FileDescriptor folder (openFolderAt (parent, name, err));
    if (! folder.isOpen())
        return false;
    const auto state = stateOf (folder.get());
    if (! state.readable)
    {
        err = state.error;
        return false;
    }
    // Target frames pass readThem false: the target's own entries are not walked, and its frame
    // only mirrors the source's depth.
    if (readThem && ! readChildren (folder.get(), frame.children, err))
        return false;
    frame.relative = relative;
    frame.device = state.device;
    frame.inode = state.inode;
    frame.mountId = state.mountId;
    // Only after every check is the caller's descriptor replaced, so a failed enter leaves the
    // walk in the folder it was in.
    opened.reset (folder.release());
    return true;
}

/** Reads a whole link's text relative to its folder. */
bool readLinkAt (int folder, const char* name, std::string& text)
{
    // readlinkat adds no terminator and truncates silently, so a result that fills the buffer is
    // read again in one four times larger: 256, then 1024, then 4096 bytes.
    std::vector<char> buffer (256);
    for (;;)
    {
        const auto n = ::readlinkat (folder, name, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if ((size_t) n < buffer.size())
        {
            text.assign (buffer.data(), (size_t) n);
            return true;
        }
        buffer.resize (buffer.size() * 4);
    }
}

class Copier
{
public:
    // One buffer and one hasher serve every file of a call; bytesDone keeps adding up across
    // files, so progress reports the whole call.
    Copier (const std::atomic<bool>* cancelFlag, const CheckedTreeCopy::Progress& onProgress)
        : cancel (cancelFlag), progress (onProgress), buffer (new char[bufferBytes])
    {
    }

    /** Copies the regular file `name` of the open folder `from` into the
        open folder `to` under the same name, which must be free. */
    FileResult copyFile (int from, int to, const char* name, const juce::File& source, const juce::File& target,
                         CheckedTreeCopy::CopiedFile& record)
    {
        const auto sourcePath = source.getFullPathName();
        FaultInjection::beforeCopy (source);

        // O_NOFOLLOW: a link put in place of the listed file fails the open instead of being
        // followed.
        FileDescriptor in (::openat (from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (! in.isOpen())
            return FileResult::failure (errnoText ("cannot open " + sourcePath, errno), errno);
        // Taken from the open descriptor before any byte is read, so size and times describe the
        // very file being read.
        const auto before = stateOf (in.get());
        if (! before.readable)
            return FileResult::failure (errnoText ("cannot read " + sourcePath, before.error), before.error);
        if (! before.isFile())
            return FileResult::failure ("not a regular file: " + sourcePath);

        if (FaultInjection::isWriteAccessDenied (target.getParentDirectory()))
            return FileResult::failure ("no write access to " + target.getParentDirectory().getFullPathName(), EACCES);

        // O_EXCL fails on any existing entry instead of overwriting it; 0600 holds until the
        // source's permissions are applied after the bytes.
        FileDescriptor out (::openat (to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! out.isOpen())
            return FileResult::failure (errnoText ("cannot create " + target.getFullPathName(), errno), errno);

        // Closes and unlinks the partial copy and names both paths in the message.
        auto failAndDelete = [&] (const juce::String& why, int code)
        {
            out.close();
            ::unlinkat (to, name, 0);
            return FileResult::failure (why + " (" + sourcePath + " to " + target.getFullPathName() + ")", code);
        };

        ::posix_fadvise (in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        hasher.reset();
        // An injected failure stops halfway: for a 10-byte file failAt is 5, reads are capped at 5
        // bytes, and the next turn fails with EIO.
        const auto failAt = FaultInjection::consumeCopyFailure() ? before.size / 2 : (juce::int64) -1;
        juce::int64 copied = 0;
        for (;;)
        {
            // Checked before each block, so a cancel takes effect between blocks.
            if (fileops_detail::isCancelled (cancel))
                return failAndDelete ("cancelled", ECANCELED);
            if (failAt >= 0 && copied >= failAt)
                return failAndDelete (errnoText ("injected copy failure", EIO), EIO);

            auto want = (juce::int64) bufferBytes;
            if (failAt >= 0)
                want = juce::jmin (want, failAt - copied);

            ssize_t n;
            do { n = ::read (in.get(), buffer.get(), (size_t) want); } while (n < 0 && errno == EINTR);
            if (n < 0)
                return failAndDelete (errnoText ("cannot read", errno), errno);
            if (n == 0)
                break;

            // The hash is fed exactly the bytes read, before they are written, so it describes the
            // source's content.
            hasher.update (buffer.get(), (size_t) n);
            int err = 0;
            if (! fileops_detail::writeAll (out.get(), buffer.get(), (size_t) n, copied, err))
                return failAndDelete (errnoText ("cannot write", err), err);
            copied += n;
            bytesDone += n;
            if (progress)
                progress (bytesDone);
        }

        // A total other than the size taken before means the source changed under the copy; it is
        // discarded and reported with EAGAIN.
        if (copied != before.size)
            return failAndDelete ("the file changed size while it was copied (" + juce::String (copied) + " of "
                                  + juce::String (before.size) + " bytes)", EAGAIN);

        // Its modification time as the original's: unzip, cp -a and the
        // Hub's own records see the same file.
        const struct timespec times[2] = { { 0, UTIME_OMIT },
                                           { (time_t) before.mtimeSeconds, (long) before.mtimeNanoseconds } };
        // mode & 0777 keeps the permission bits and drops setuid, setgid and sticky.
        if (::fchmod (out.get(), before.mode & 0777) != 0)
            return failAndDelete (errnoText ("cannot set permissions", errno), errno);
        if (::futimens (out.get(), times) != 0)
            return failAndDelete (errnoText ("cannot set the modification time", errno), errno);
        // The close's own error is checked, like every write.
        if (const int err = out.close(); err != 0)
            return failAndDelete (errnoText ("cannot finish writing", err), err);

        // As the file system keeps it (read after the close: some flush then).
        const auto after = stateAt (to, name);
        // The descriptor is already closed here, so the copy is removed by name.
        if (! after.readable || ! after.isFile() || after.size != before.size)
        {
            ::unlinkat (to, name, 0);
            return FileResult::failure ("the copy of " + sourcePath + " is not whole", EIO);
        }

        // source holds the state before reading, copy the state after the times were set and the
        // file closed.
        record.source = fileStateFrom (before);
        record.copy = fileStateFrom (after);
        record.hash = hasher.toHex();
        return FileResult::success();
    }

private:
    const std::atomic<bool>* cancel;
    const CheckedTreeCopy::Progress& progress;
    std::unique_ptr<char[]> buffer;   // not zeroed: every byte used is read first
    ContentHash hasher;
    juce::int64 bytesDone = 0;
};
} // namespace checkedtreecopy_detail


//==============================================================================
CheckedTreeCopy::Survey CheckedTreeCopy::survey (const juce::File& folder)
{
    using namespace checkedtreecopy_detail;
    using namespace folderwalk_detail;
    Survey survey;
    FileDescriptor current;
    // One frame for the root, whose relative path is empty.
    std::vector<CopyFrame> stack (1);
    int err = 0;
    if (! enter (AT_FDCWD, folder.getFullPathName().toRawUTF8(), {}, true, current, stack.back(), err))
    {
        survey.error = errnoText ("cannot read " + folder.getFullPathName(), err);
        return survey;
    }

    while (! stack.empty())
    {
        auto& top = stack.back();
        // A finished folder is popped and the walk climbs back to its parent, unless it was the
        // root.
        if (top.next == top.children.size())
        {
            stack.pop_back();
            if (! stack.empty() && ! goUp (current, stack.back().device, stack.back().inode))
            {
                survey.error = "a folder moved while it was read: " + folder.getFullPathName();
                return survey;
            }
            continue;
        }

        const auto child = top.children[top.next++];
        const auto relative = joined (top.relative, child.name);
        // A device, socket or pipe is only noted (the first one found); links are neither counted
        // nor entered.
        if (child.kind == Kind::other)
        {
            if (survey.firstOther.isEmpty())
                survey.firstOther = relative;
            continue;
        }
        if (child.kind == Kind::link)
            continue;

        const auto state = stateAt (current.get(), child.name.c_str());
        if (! state.readable)
        {
            survey.error = errnoText ("cannot read " + below (folder, relative).getFullPathName(), state.error);
            return survey;
        }
        if (child.kind == Kind::file)
        {
            // Sizes are read now; the copy may later meet different ones.
            survey.bytes += state.size;
            ++survey.files;
            continue;
        }
        // A mount root is reported and not entered.
        if (MountPoints::isMountRootAt (current.get(), child.name.c_str()))
        {
            survey.mounts.add (relative);
            continue;
        }

        const auto parentMount = top.mountId;
        CopyFrame frame;
        // On success current already points into the child.
        if (! enter (current.get(), child.name.c_str(), relative, true, current, frame, err))
        {
            survey.error = errnoText ("cannot read " + below (folder, relative).getFullPathName(), err);
            return survey;
        }
        // The child's mount id differs from its parent's, so current is taken back to the folder
        // on top of the stack before going on.
        if (frame.mountId != parentMount)
        {
            // Mounted between the look and the open.
            survey.mounts.add (relative);
            if (! goUp (current, stack.back().device, stack.back().inode))
            {
                survey.error = "a folder moved while it was read: " + folder.getFullPathName();
                return survey;
            }
            continue;
        }
        stack.push_back (std::move (frame));
    }
    // Set only when the whole tree was walked.
    survey.readable = true;
    return survey;
}

//==============================================================================
CheckedTreeCopy::Result CheckedTreeCopy::copy (const juce::File& source, const juce::File& target,
                                               const std::atomic<bool>* cancel, const Progress& progress)
{
    using namespace checkedtreecopy_detail;
    using namespace folderwalk_detail;
    Result result;
    result.outcome = FileResult::success();
    // Records the failure and the file it concerns and returns the lists so far, so the caller can
    // undo what was copied.
    auto fail = [&result] (const juce::String& why, int code = 0, const juce::String& name = {})
    {
        result.outcome = FileResult::failure (why, code);
        result.failedName = name;
        return result;
    };

    FileDescriptor from, to;
    // Pushed and popped together: targets.back() always mirrors sources.back().
    std::vector<CopyFrame> sources (1), targets (1);
    int err = 0;
    if (! enter (AT_FDCWD, source.getFullPathName().toRawUTF8(), {}, true, from, sources.back(), err))
        return fail (errnoText ("cannot read " + source.getFullPathName(), err), err);
    if (! enter (AT_FDCWD, target.getFullPathName().toRawUTF8(), {}, false, to, targets.back(), err))
        return fail (errnoText ("cannot open " + target.getFullPathName(), err), err);

    Copier copier (cancel, progress);
    while (! sources.empty())
    {
        if (sources.back().next == sources.back().children.size())
        {
            sources.pop_back();
            targets.pop_back();
            // Both sides climb back; either failing stops the copy.
            if (! sources.empty()
                && (! goUp (from, sources.back().device, sources.back().inode) || ! goUp (to, targets.back().device, targets.back().inode)))
                return fail ("a folder moved while it was copied: " + source.getFullPathName());
            continue;
        }

        // Checked per entry here and per block inside copyFile.
        if (fileops_detail::isCancelled (cancel))
            return fail ("cancelled", ECANCELED);

        auto& top = sources.back();
        const auto child = top.children[top.next++];
        const auto relative = joined (top.relative, child.name);
        const auto sourceFile = below (source, relative);
        const auto targetFile = below (target, relative);
        const auto* name = child.name.c_str();

        switch (child.kind)
        {
            case Kind::file:
            {
                CopiedFile record;
                record.relativePath = relative;
                if (auto copied = copier.copyFile (from.get(), to.get(), name, sourceFile, targetFile, record); ! copied)
                    return fail (copied.error, copied.errorCode, sourceFile.getFileName());
                result.files.push_back (std::move (record));
                break;
            }

            case Kind::link:
            {
                std::string text;
                // The link's text is copied as it stands, relative or absolute, and never
                // followed.
                if (! readLinkAt (from.get(), name, text))
                    return fail (errnoText ("cannot read the link " + sourceFile.getFullPathName(), errno), errno,
                                 sourceFile.getFileName());
                if (FaultInjection::isWriteAccessDenied (targetFile.getParentDirectory())
                    || ::symlinkat (text.c_str(), to.get(), name) != 0)
                    return fail (errnoText ("cannot make the link " + targetFile.getFullPathName(), errno), errno,
                                 sourceFile.getFileName());
                result.links.push_back ({ relative, juce::String::fromUTF8 (text.data(), (int) text.size()) });
                break;
            }

            case Kind::folder:
            {
                const auto state = stateAt (from.get(), name);
                if (! state.readable)
                    return fail (errnoText ("cannot read " + sourceFile.getFullPathName(), state.error), state.error,
                                 sourceFile.getFileName());
                // A mount root is reported and left uncopied, as survey() does.
                if (MountPoints::isMountRootAt (from.get(), name))
                {
                    result.mounts.add (relative);
                    break;
                }

                const auto parentMount = top.mountId;
                CopyFrame sourceFrame, targetFrame;
                // from now points into the source child; the target folder is made only after the
                // mount check below passes.
                if (! enter (from.get(), name, relative, true, from, sourceFrame, err))
                    return fail (errnoText ("cannot read " + sourceFile.getFullPathName(), err), err, sourceFile.getFileName());
                if (sourceFrame.mountId != parentMount)
                {
                    result.mounts.add (relative);   // mounted between the look and the open
                    // The child turned out to be another mount, so from returns to its parent and
                    // nothing is made in the target.
                    if (! goUp (from, sources.back().device, sources.back().inode))
                        return fail ("a folder moved while it was copied: " + source.getFullPathName());
                    break;
                }
                if (FaultInjection::isWriteAccessDenied (targetFile.getParentDirectory()) || ::mkdirat (to.get(), name, 0755) != 0)
                    return fail (errnoText ("cannot create " + targetFile.getFullPathName(), errno), errno, sourceFile.getFileName());
                // The new target folder is entered without listing it, keeping the two stacks at
                // the same depth.
                if (! enter (to.get(), name, relative, false, to, targetFrame, err))
                    return fail (errnoText ("cannot open " + targetFile.getFullPathName(), err), err, sourceFile.getFileName());
                sources.push_back (std::move (sourceFrame));
                targets.push_back (std::move (targetFrame));
                break;
            }

            case Kind::other:
                // Unlike survey(), which only notes such an entry, copy() fails on it.
                return fail ("neither a file, a folder nor a link: " + sourceFile.getFullPathName(), 0, sourceFile.getFileName());
        }
    }
    return result;
}

//==============================================================================
juce::String CheckedTreeCopy::hashOfFileAt (int folderFd, const char* name)
{
    // Uses the same ContentHash that Copier feeds, so a later check hashes a file the way copy()
    // did.
    return ContentHash::ofFileAt (folderFd, name);
}

bool CheckedTreeCopy::fileStateAt (int folderFd, const char* name, FileState& state)
{
    using namespace checkedtreecopy_detail;
    using namespace folderwalk_detail;
    // Only a readable regular file passes; its fields are the ones copy() records, so the result
    // can be compared with a CopiedFile's state through operator==.
    const auto item = stateAt (folderFd, name);
    if (! item.readable || ! item.isFile())
        return false;
    state = fileStateFrom (item);
    return true;
}

} // namespace platform
