#include "ownership/OwnedTreeRemoval.h"

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/FolderCursor.h"
#include "platform/MountPoints.h"
#include "ownership/KeptName.h"
#include "ownership/PlacedFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ownership
{
using namespace platform;

namespace ownedremoval_detail
{
juce::String reason (int err)
{
    return juce::String (std::strerror (err));
}

/** Notes a folder the cursor would not enter, once. */
void noteRefused (const FolderCursor& cursor, OwnedTreeRemoval::Outcome& outcome, std::set<juce::String>& noted)
{
    const auto where = cursor.getProblemPath();
    if (! noted.insert (where).second)
        return;
    switch (cursor.getProblem())
    {
        case FolderCursor::Problem::absent: break;
        case FolderCursor::Problem::mount: outcome.mounts.add (where); break;
        case FolderCursor::Problem::link: outcome.links.add (where); break;
        case FolderCursor::Problem::notFolder:
        case FolderCursor::Problem::other:
        case FolderCursor::Problem::none:
            outcome.failures.add (where + ": " + cursor.describeProblem());
            break;
    }
}

/** What is in a listed folder that could not be removed: the unlisted
    entries are the user's; mounts among them are said as mounts. */
void countUnlisted (int folderFd, const juce::String& folder, const std::set<juce::String>& listed,
                    const OwnedTreeRemoval::Request& request, OwnedTreeRemoval::Outcome& outcome)
{
    const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return;
    auto* dir = ::fdopendir (copy);
    if (dir == nullptr)
    {
        ::close (copy);
        return;
    }
    int files = 0, folders = 0;
    while (const auto* d = ::readdir (dir))
    {
        const std::string name (d->d_name);
        if (name == "." || name == "..")
            continue;
        const auto relative = folder.isEmpty() ? juce::String::fromUTF8 (name.c_str())
                                               : folder + "/" + juce::String::fromUTF8 (name.c_str());
        if (listed.count (relative) != 0 || (request.leave && request.leave (relative)))
            continue;
        struct stat st {};
        if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR (st.st_mode) && MountPoints::isMountRootAt (folderFd, name.c_str()))
            outcome.mounts.addIfNotAlreadyThere (relative);
        else if (S_ISREG (st.st_mode) && relative.fromLastOccurrenceOf ("/", false, false).contains (KeptName::marker))
            outcome.keptCopies.add (relative);
        else if (S_ISDIR (st.st_mode))
            ++folders;
        else
            ++files;
    }
    ::closedir (dir);
    if (files + folders > 0)
        outcome.added[folder] = { files, folders };
}
} // namespace ownedremoval_detail

bool OwnedTreeRemoval::Outcome::removedAllListed() const
{
    return rootProblem.isEmpty() && changed.isEmpty() && mounts.isEmpty() && links.isEmpty() && failures.isEmpty()
           && added.empty();
}

OwnedTreeRemoval::Outcome OwnedTreeRemoval::remove (const Request& request)
{
    using namespace ownedremoval_detail;
    Outcome outcome;

    FolderCursor cursor;
    if (! cursor.openRoot (request.root, request.rootDevice, request.rootInode, request.rootLink))
    {
        if (cursor.getProblem() == FolderCursor::Problem::absent)
        {
            outcome.absent = (int) request.files.size();
            return outcome;
        }
        outcome.rootProblem = cursor.describeProblem();
        return outcome;
    }

    auto files = request.files;
    std::sort (files.begin(), files.end(), [] (const PlacedManifest::Entry& a, const PlacedManifest::Entry& b)
               { return PlacedManifest::walksBefore (a.path, b.path); });

    std::set<juce::String> listed, refused;
    for (const auto& f : files)
        listed.insert (f.path);
    for (const auto& f : request.folders)
        listed.insert (f);

    const auto total = (juce::int64) files.size();
    juce::int64 done = 0;
    for (const auto& entry : files)
    {
        ++done;
        if (request.progress && (done % 256 == 0 || done == total))
            request.progress (done, total);
        if (request.leave && request.leave (entry.path))
            continue;

        juce::String folder, name;
        FolderCursor::split (entry.path, folder, name);
        const int fd = cursor.open (folder);
        if (fd < 0)
        {
            if (cursor.getProblem() == FolderCursor::Problem::absent)
                ++outcome.absent;
            else
                noteRefused (cursor, outcome, refused);
            continue;
        }

        switch (PlacedFileCheck::check (fd, name.toRawUTF8(), entry, request.recordedAt))
        {
            case PlacedFileCheck::Verdict::absent: ++outcome.absent; break;
            case PlacedFileCheck::Verdict::differs:
                if (MountPoints::isMountRootAt (fd, name.toRawUTF8()))
                    outcome.mounts.add (entry.path);
                else
                    outcome.changed.add (entry.path);
                break;
            case PlacedFileCheck::Verdict::matches:
                if (::unlinkat (fd, name.toRawUTF8(), 0) == 0)
                {
                    ++outcome.removedFiles;
                    FaultInjection::step ("removed listed file");
                }
                else if (errno == ENOENT)
                    ++outcome.absent;
                else if (errno == EBUSY)
                    outcome.mounts.add (entry.path);
                else
                    outcome.failures.add (entry.path + ": " + reason (errno));
                break;
        }
    }

    // Deepest first: in walking order, a folder's own entries come after it.
    auto folders = request.folders;
    std::sort (folders.begin(), folders.end(), [] (const juce::String& a, const juce::String& b)
               { return PlacedManifest::walksBefore (b, a); });
    folders.removeRange ((int) (std::unique (folders.begin(), folders.end()) - folders.begin()), folders.size());
    for (const auto& relative : folders)
    {
        if (request.leave && request.leave (relative))
            continue;
        juce::String parent, name;
        FolderCursor::split (relative, parent, name);
        const int fd = cursor.open (parent);
        if (fd < 0)
        {
            if (cursor.getProblem() != FolderCursor::Problem::absent)
                noteRefused (cursor, outcome, refused);
            continue;
        }

        struct stat st {};
        if (::fstatat (fd, name.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;   // gone already
        if (! S_ISDIR (st.st_mode))
        {
            if (refused.insert (relative).second)
                (S_ISLNK (st.st_mode) ? outcome.links : outcome.failures)
                    .add (S_ISLNK (st.st_mode) ? relative : relative + ": not a folder any more");
            continue;
        }
        if (MountPoints::isMountRootAt (fd, name.toRawUTF8()))
        {
            outcome.mounts.addIfNotAlreadyThere (relative);
            continue;
        }
        if (::unlinkat (fd, name.toRawUTF8(), AT_REMOVEDIR) == 0)
        {
            ++outcome.removedFolders;
            continue;
        }
        const int err = errno;
        if (err == ENOTEMPTY || err == EEXIST)
        {
            const int inside = cursor.open (relative);
            if (inside >= 0)
                countUnlisted (inside, relative, listed, request, outcome);
            else
                noteRefused (cursor, outcome, refused);
        }
        else if (err == EBUSY)
            outcome.mounts.addIfNotAlreadyThere (relative);
        else if (err != ENOENT)
            outcome.failures.add (relative + ": " + reason (err));
    }
    return outcome;
}

} // namespace ownership
