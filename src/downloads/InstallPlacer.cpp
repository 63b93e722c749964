/*
 * Moves an InstallPlan's items from the extraction folder into their root folders, working through
 * folder descriptors from FolderCursor and renames that never replace. For each root with anything
 * to place, whole items (a bundle folder or a single file) go first, then the remaining files.
 * Whatever the plan found at a target is renamed aside under a tag-derived name, then the new item
 * is renamed in; when moving is not allowed or the rename crosses devices, it is copied to a
 * staging name, checked against the entry's hash and size, and renamed in. failedRoot reports the
 * index of the root in progress when a step fails, and -1 on success. flush then syncs each file
 * system once.
 */
#include "downloads/InstallPlacer.h"

#include "platform/FaultInjection.h"
#include "platform/FolderCursor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace installplacer_detail
{
using platform::FileResult;
using platform::FolderCursor;

// Keeps errno as the result's code and appends its system text to the message.
FileResult failure (const juce::String& what, int err)
{
    return FileResult::failure (what + ": " + juce::String (std::strerror (err)), err);
}

// Builds a path used only in messages and copy reports; an empty relative path shows the root
// itself.
juce::File shown (const juce::File& root, const juce::String& relative)
{
    return relative.isEmpty() ? root : juce::File (root.getFullPathName() + "/" + relative);
}

// errorCode is copied even on success, so callers read err only after a failed rename.
bool renameNoReplace (int fromFd, const juce::String& from, int toFd, const juce::String& to, int& err)
{
    const auto renamed = platform::FileOps::renameNoReplace (fromFd, from, toFd, to);
    err = renamed.errorCode;
    return renamed.ok;
}

/** One side of the placement: a folder opened below a root. */
struct Side
{
    FolderCursor cursor;
    // Holds the description and code of the last failed open, for failed() to report.
    juce::String problem;
    int problemCode = 0;

    int open (const juce::String& folder, bool create = false)
    {
        const int fd = cursor.open (folder, create);
        if (fd < 0)
        {
            problem = cursor.describeProblem();
            problemCode = cursor.getErrorCode();
        }
        return fd;
    }

    FileResult failed() const { return FileResult::failure (problem, problemCode); }
};

/** Copies the extracted file (whole item or single file) to the hidden
    staging name in the open target folder; the entry gets what the copy
    reported. */
FileResult copyIntoPlace (Side& source, const juce::String& sourcePath, const juce::File& extraction, int targetFd,
                       const juce::String& stagingName, const juce::File& shownTarget, InstallPlan::Entry& entry)
{
    // Splits the source path into folder and name, so the source is opened through its folder
    // below the extraction root.
    juce::String folder, name;
    FolderCursor::split (sourcePath, folder, name);
    const int from = source.open (folder);
    if (from < 0)
        return source.failed();
    platform::FileOps::CopiedFile copied;
    auto result = platform::FileOps::copyFileAt (from, name.toRawUTF8(), targetFd, stagingName.toRawUTF8(),
                                                 shown (extraction, sourcePath), shownTarget, nullptr, &copied);
    if (! result)
        return result;
    // A copy whose hash or size differs from the entry's is refused, so no file other than the one
    // the plan recorded is placed.
    if (copied.hash != entry.hash || copied.size != entry.size)
        return FileResult::failure ("the copy of " + sourcePath + " does not hold the bytes extracted");
    // The entry takes the modification time of the copy, so it describes the file as placed.
    entry.modified = copied.modified;
    return result;
}
} // namespace installplacer_detail

platform::FileResult InstallPlacer::place (InstallPlan& plan, const InstallPlanMaker::Sources& sources,
                                           const juce::File& extraction, int* failedRoot)
{
    // Lets the caller pass null for failedRoot while the code below always writes through one
    // reference.
    int ignored = -1;
    auto& failedIn = failedRoot != nullptr ? *failedRoot : ignored;
    failedIn = -1;
    using namespace installplacer_detail;
    using platform::FaultInjection;

    Side from;
    // Every source is opened below this root, never by a free path.
    if (! from.cursor.openRoot (extraction))
        return FileResult::failure (from.cursor.describeProblem());

    for (size_t r = 0; r < plan.roots.size(); ++r)
    {
        auto& root = plan.roots[r];
        // Roots with nothing to place are not opened, and they leave failedIn unchanged.
        if (root.files.empty() && root.wholes.empty())
            continue;
        // Set before the root is opened, so any return below names this root.
        failedIn = (int) r;
        Side to;
        if (! root.open (to.cursor))
            return FileResult::failure (to.cursor.describeProblem(), to.cursor.getErrorCode());
        // FaultInjection can make a root behave as if write access were denied.
        if (FaultInjection::isWriteAccessDenied (root.folder))
            return FileResult::failure ("no write access to " + root.folder.getFullPathName(), EACCES);

        // wholeOfFile gives each file's whole item index, or a negative value when it belongs to
        // none; members lists, for each whole, the indices of its files and folders.
        const auto wholeOfFile = root.wholeOfFiles();
        const auto members = root.membersOfWholes();

        // Whole items: one rename each, or a staged copy then one rename.
        for (size_t k = 0; k < root.wholes.size(); ++k)
        {
            const auto& whole = root.wholes[k];
            const auto& source = sources.wholes[r][k];
            const auto target = shown (root.folder, whole.path);
            int err = 0;
            if (whole.hadOther)
            {
                // What stood at the whole item's path is renamed aside in the same root; a
                // no-replace rename fails rather than overwrite an earlier aside.
                if (! renameNoReplace (to.cursor.rootFd(), whole.path, to.cursor.rootFd(), InstallPlan::wholeAsideName (plan.tag, k), err))
                    return failure ("could not set " + target.getFullPathName() + " aside", err);
                FaultInjection::step ("set aside");
            }

            juce::String sourceFolder, sourceName;
            FolderCursor::split (source.path, sourceFolder, sourceName);
            bool moved = false;
            if (source.mayMove && ! FaultInjection::renameShouldFailFrom (shown (extraction, source.path)))
            {
                const int fromFd = from.open (sourceFolder);
                if (fromFd < 0)
                    return from.failed();
                moved = renameNoReplace (fromFd, sourceName, to.cursor.rootFd(), whole.path, err);
                // Only EXDEV, a move across file systems, falls through to copying; any other
                // rename error stops the placement.
                if (! moved && err != EXDEV)
                    return failure ("could not place " + target.getFullPathName(), err);
            }

            if (! moved)
            {
                const auto staging = InstallPlan::wholeStagingName (plan.tag, k);
                // A single-file whole item is copied from its one member file, the entry whose
                // path equals the whole's path.
                if (! whole.isFolder)
                {
                    // The single file of this whole item: its entry is the one named like it.
                    for (const auto n : members.files[k])
                        if (root.files[n].entry.path == whole.path)
                            if (auto copied = copyIntoPlace (from, source.path, extraction, to.cursor.rootFd(), staging,
                                                          shown (root.folder, staging), root.files[n].entry); ! copied)
                                return copied;
                }
                else
                {
                    // A folder item is built under a staging folder. For whole "Synth.vst3", file
                    // "Synth.vst3/Contents/x" is copied to staging + "/Contents/x".
                    if (::mkdirat (to.cursor.rootFd(), staging.toRawUTF8(), 0755) != 0)
                        return failure ("could not create " + shown (root.folder, staging).getFullPathName(), errno);
                    // Its folders first (empty ones too), then its files.
                    const auto prefix = whole.path + "/";
                    // Folders are created first, so empty folders of the item also exist in the
                    // copy.
                    for (const auto i : members.folders[k])
                        if (root.folders[(int) i].startsWith (prefix)
                            && to.open (staging + "/" + root.folders[(int) i].substring (prefix.length()), true) < 0)
                            return to.failed();
                    for (const auto n : members.files[k])
                    {
                        auto& file = root.files[n];
                        if (! file.entry.path.startsWith (prefix))
                            continue;
                        juce::String folder, name;
                        FolderCursor::split (staging + "/" + file.entry.path.substring (prefix.length()), folder, name);
                        const int fd = to.open (folder, true);
                        if (fd < 0)
                            return to.failed();
                        if (auto copied = copyIntoPlace (from, sources.files[r][n].path, extraction, fd, name,
                                                      shown (root.folder, folder + "/" + name), file.entry); ! copied)
                            return copied;
                    }
                    to.cursor.reset();
                }
                FaultInjection::step ("copied");
                // One rename brings the fully copied folder in, so the target never appears
                // half-copied.
                if (! renameNoReplace (to.cursor.rootFd(), staging, to.cursor.rootFd(), whole.path, err))
                    return failure ("could not place " + target.getFullPathName(), err);
            }
            FaultInjection::step ("placed");
        }

        // Every other file: what stands there set aside, the new one renamed in.
        for (size_t n = 0; n < root.files.size(); ++n)
        {
            auto& file = root.files[n];
            // Files that belong to a whole item were already placed with it.
            if (wholeOfFile[n] >= 0)
                continue;
            const auto& source = sources.files[r][n];
            juce::String folder, name;
            FolderCursor::split (file.entry.path, folder, name);
            const auto target = shown (root.folder, file.entry.path);
            if (FaultInjection::isWriteAccessDenied (target.getParentDirectory()))
                return FileResult::failure ("no write access to " + target.getParentDirectory().getFullPathName(), EACCES);
            // Opens the file's folder below the root, creating missing folders on the way.
            const int fd = to.open (folder, true);
            if (fd < 0)
                return to.failed();

            // What the plan found there is set aside; had it gone since, or
            // had something come where nothing was, a rename below refuses.
            int err = 0;
            if (file.old != InstallPlan::Old::none)
            {
                // ENOENT means the file the plan saw there has since gone, which is reported as a
                // change rather than a rename error.
                if (! renameNoReplace (fd, name, fd, InstallPlan::asideName (plan.tag, n), err))
                    return err == ENOENT ? FileResult::failure (target.getFullPathName() + " changed while it was being installed")
                                         : failure ("could not set " + target.getFullPathName() + " aside", err);
                FaultInjection::step ("set aside");
            }

            bool moved = false;
            juce::String sourceFolder, sourceName;
            FolderCursor::split (source.path, sourceFolder, sourceName);
            if (source.mayMove && ! FaultInjection::renameShouldFailFrom (shown (extraction, source.path)))
            {
                const int fromFd = from.open (sourceFolder);
                if (fromFd < 0)
                    return from.failed();
                moved = renameNoReplace (fromFd, sourceName, fd, name, err);
                // EEXIST means something appeared at the target after the plan was made; the
                // no-replace rename keeps it untouched.
                if (! moved && err == EEXIST)
                    return FileResult::failure (target.getFullPathName() + " changed while it was being installed");
                if (! moved && err != EXDEV)
                    return failure ("could not place " + target.getFullPathName(), err);
            }
            if (! moved)
            {
                // The copy goes to a staging name in the same folder, so the final rename stays on
                // one file system.
                const auto staging = InstallPlan::stagingName (plan.tag, n);
                if (auto copied = copyIntoPlace (from, source.path, extraction, fd, staging,
                                              target.getSiblingFile (staging), file.entry); ! copied)
                    return copied;
                FaultInjection::step ("copied");
                if (! renameNoReplace (fd, staging, fd, name, err))
                    return failure ("could not place " + target.getFullPathName(), err);
            }
            FaultInjection::step ("placed");
        }
    }
    // Reset only here, so a failure at any earlier point leaves the index of its root.
    failedIn = -1;
    return FileResult::success();
}

platform::FileResult InstallPlacer::flush (const InstallPlan& plan)
{
    // Remembers device ids, so each file system is flushed once; two roots on the same disk give
    // one flush.
    std::set<dev_t> flushed;
    for (const auto& root : plan.roots)
    {
        struct stat st {};
        // Roots with nothing placed, or whose folder cannot be stat'ed, are skipped.
        if ((root.files.empty() && root.wholes.empty()) || ::stat (root.folder.getFullPathName().toRawUTF8(), &st) != 0
            || ! flushed.insert (st.st_dev).second)
            continue;
        // The first flush that fails is returned, and later roots are not flushed.
        if (auto flushedHere = platform::FileOps::flushFileSystem (root.folder); ! flushedHere)
            return flushedHere;
    }
    return platform::FileResult::success();
}
