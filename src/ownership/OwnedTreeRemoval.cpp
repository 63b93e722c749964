/*
 * Carries out one removal request: remove opens the root through a FolderCursor, sorts a copy of
 * the files into walking order and unlinks each one PlacedFileCheck calls a match, then tries
 * rmdir on the listed folders, deepest first. A folder refused as not empty is read by
 * countUnlisted. It sorts the unlisted entries into mounts, kept copies and user additions, and
 * deletes kept copies of this manifest's own bytes, after which rmdir is tried once more.
 * Everything lands in one Outcome; the refused set reports each refused path once.
 */
#include "ownership/OwnedTreeRemoval.h"

#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/FolderCursor.h"
#include "platform/MountPoints.h"
#include "ownership/KeptName.h"
#include "platform/ContentHash.h"
#include "ownership/PlacedFileCheck.h"
#include "ownership/RootPresence.h"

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
    // An absent folder adds nothing here. A problem of none or other still lands in failures, with
    // the cursor's own description.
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

/** The listed entry of the path in files sorted in walking order; nullptr when none. */
const PlacedManifest::Entry* findListed (const std::vector<PlacedManifest::Entry>& files, const juce::String& path)
{
    // Binary search: files must already be sorted by walksBefore, as remove sorts its copy before
    // any call reaches here.
    const auto at = std::lower_bound (files.begin(), files.end(), path,
                                      [] (const PlacedManifest::Entry& e, const juce::String& p) { return PlacedManifest::walksBefore (e.path, p); });
    return at != files.end() && at->path == path ? &*at : nullptr;
}

/** What is in a listed folder that could not be removed: the unlisted
    entries are the user's; mounts among them are said as mounts, copies the
    Hub kept as whose they are. A kept copy of this manifest's own bytes goes
    (true when one went: the folder may be empty now). */
bool countUnlisted (int folderFd, const juce::String& folder, const std::set<juce::String>& listed,
                    const std::vector<PlacedManifest::Entry>& files, const OwnedTreeRemoval::Request& request,
                    OwnedTreeRemoval::Outcome& outcome)
{
    // A second descriptor is opened for the listing because closedir closes the one fdopendir
    // takes; folderFd stays open for the fstatat and unlinkat calls.
    const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return false;
    auto* dir = ::fdopendir (copy);
    if (dir == nullptr)
    {
        ::close (copy);
        return false;
    }
    int filesAdded = 0, foldersAdded = 0;
    std::vector<std::string> ownCopies;
    while (const auto* d = ::readdir (dir))
    {
        const std::string name (d->d_name);
        if (name == "." || name == "..")
            continue;
        const auto child = juce::String::fromUTF8 (name.c_str());
        const auto relative = folder.isEmpty() ? child : folder + "/" + child;
        // Listed entries, and those the request leaves, are neither the user's nor counted.
        if (listed.count (relative) != 0 || (request.leave && request.leave (relative)))
            continue;
        struct stat st {};
        if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR (st.st_mode) && MountPoints::isMountRootAt (folderFd, name.c_str()))
        {
            outcome.mounts.addIfNotAlreadyThere (relative);
            continue;
        }
        // Only a regular file whose name originalOf accepts is tried as a kept copy, in three
        // steps. First, this manifest's bytes at the original path (same size and hash). Then
        // another product's, as keptCopyOwner says. Then a copy in request.kept still at its
        // recorded size and exact time. Anything else falls through to the counts.
        if (S_ISREG (st.st_mode))
            if (const auto original = KeptName::originalOf (child); original.isNotEmpty())
            {
                const auto originalPath = folder.isEmpty() ? original : folder + "/" + original;
                const auto* own = findListed (files, originalPath);
                if (own != nullptr && (juce::int64) st.st_size == own->size
                    && ContentHash::ofFileAt (folderFd, name.c_str()) == own->hash)
                {
                    // Deleted only after the listing is closed, so no unlink happens while readdir
                    // walks the folder.
                    ownCopies.push_back (name);
                    continue;
                }
                if (const auto owner = request.keptCopyOwner ? request.keptCopyOwner (folderFd, name.c_str(), originalPath)
                                                             : juce::String();
                    owner.isNotEmpty())
                {
                    outcome.keptCopies.push_back ({ relative, owner });
                    continue;
                }
                const auto kept = std::find_if (request.kept.begin(), request.kept.end(),
                                                [&] (const PlacedManifest::Entry& e) { return e.path == relative; });
                if (kept != request.kept.end() && (juce::int64) st.st_size == kept->size
                    && FileTime { (juce::int64) st.st_mtim.tv_sec, (int) st.st_mtim.tv_nsec } == kept->modified)
                {
                    outcome.keptCopies.push_back ({ relative, {} });
                    continue;
                }
            }
        if (S_ISDIR (st.st_mode))
            ++foldersAdded;
        else
            ++filesAdded;
    }
    ::closedir (dir);

    // The product's own bytes, kept when something else was placed over
    // them: nobody lists them once it goes.
    bool removedOwn = false;
    for (const auto& name : ownCopies)
        if (::unlinkat (folderFd, name.c_str(), 0) == 0)
            removedOwn = true;
        else
            ++filesAdded;   // left: said as what stays
    if (filesAdded + foldersAdded > 0)
        outcome.added[folder] = { filesAdded, foldersAdded };
    // The caller retries the folder's rmdir only on true, and only when no entry was recorded in
    // added for it.
    return removedOwn;
}
} // namespace ownedremoval_detail

bool OwnedTreeRemoval::Outcome::removedAllListed() const
{
    // Absent files and keptCopies do not count against the result; every other list, the root
    // problem and any added entry do.
    return rootProblem.isEmpty() && changed.isEmpty() && mounts.isEmpty() && links.isEmpty() && failures.isEmpty()
           && added.empty();
}

OwnedTreeRemoval::Outcome OwnedTreeRemoval::remove (const Request& request)
{
    using namespace ownedremoval_detail;
    Outcome outcome;

    FolderCursor cursor;
    // When this fails, nothing below the root is touched and the outcome carries only the root
    // problem.
    if (! cursor.openRoot (request.root, request.rootDevice, request.rootInode, request.rootLink))
    {
        // A root that is not there is a drive that is missing: what it
        // holds is still there to remove once it is back.
        const auto presence = RootPresence::of (request.root);
        // A missing root gets RootPresence's wording and sets rootMissing; otherwise the cursor's
        // own problem is reported.
        outcome.rootProblem = presence.isMissing() ? presence.describe() : cursor.describeProblem();
        outcome.rootMissing = presence.isMissing();
        return outcome;
    }

    auto files = request.files;
    std::sort (files.begin(), files.end(), [] (const PlacedManifest::Entry& a, const PlacedManifest::Entry& b)
               { return PlacedManifest::walksBefore (a.path, b.path); });

    // listed holds file and folder paths together: the set countUnlisted consults to tell the
    // manifest's entries from the user's.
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
        // Progress comes every 256 files and at the last: for 600 files, calls come at 256, 512
        // and 600. done counts left-alone files too, so the last call reports done equal to total.
        if (request.progress && (done % 256 == 0 || done == total))
            request.progress (done, total);
        if (request.leave && request.leave (entry.path))
            continue;

        juce::String folder, name;
        FolderCursor::split (entry.path, folder, name);
        const int fd = cursor.open (folder);
        if (fd < 0)
        {
            // A missing folder counts the file absent. Any other refusal is noted once per folder,
            // so files sharing one refused folder give one entry.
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
                // A differing entry that is a mount root is reported as a mount, not as a changed
                // file.
                if (MountPoints::isMountRootAt (fd, name.toRawUTF8()))
                    outcome.mounts.add (entry.path);
                else
                    outcome.changed.add (entry.path);
                break;
            case PlacedFileCheck::Verdict::matches:
                // Removed without reading again, since the check just before decided. ENOENT here
                // means the file went in between and counts as absent; EBUSY counts as a mount.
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
                {
                    // errorCode keeps the first system error only; later ones just add to
                    // failures.
                    outcome.errorCode = outcome.errorCode != 0 ? outcome.errorCode : errno;
                    outcome.failures.add (entry.path + ": " + reason (errno));
                }
                break;
        }
    }

    // Deepest first: in walking order, a folder's own entries come after it.
    auto folders = request.folders;
    // Reversed walking order puts a folder's contents before it: "a", "a/b", "a/b/c" become
    // "a/b/c", "a/b", "a", so each folder is tried after its subfolders.
    std::sort (folders.begin(), folders.end(), [] (const juce::String& a, const juce::String& b)
               { return PlacedManifest::walksBefore (b, a); });
    folders.removeRange ((int) (std::unique (folders.begin(), folders.end()) - folders.begin()), folders.size());
    for (const auto& relative : folders)
    {
        if (request.leave && request.leave (relative))
            continue;
        juce::String parent, name;
        FolderCursor::split (relative, parent, name);
        int fd = cursor.open (parent);
        if (fd < 0)
        {
            if (cursor.getProblem() != FolderCursor::Problem::absent)
                noteRefused (cursor, outcome, refused);
            continue;
        }

        struct stat st {};
        if (::fstatat (fd, name.toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;   // gone already
        // Something other than a folder at a listed folder path is left alone: a link goes to
        // links, anything else to failures, each once through refused.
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
        // POSIX allows either errno for a folder that is not empty.
        if (err == ENOTEMPTY || err == EEXIST)
        {
            // The cursor is pointed into the folder for countUnlisted, so the parent is opened
            // again before the second rmdir. That retry happens only when own copies were deleted
            // and nothing unlisted remains.
            const int inside = cursor.open (relative);
            if (inside < 0)
                noteRefused (cursor, outcome, refused);
            else if (countUnlisted (inside, relative, listed, files, request, outcome) && outcome.added.count (relative) == 0
                     && (fd = cursor.open (parent)) >= 0 && ::unlinkat (fd, name.toRawUTF8(), AT_REMOVEDIR) == 0)
                ++outcome.removedFolders;   // emptied of the product's own kept copies
        }
        else if (err == EBUSY)
            outcome.mounts.addIfNotAlreadyThere (relative);
        else if (err != ENOENT)
        {
            // ENOENT means the folder went already and is not a failure.
            outcome.errorCode = outcome.errorCode != 0 ? outcome.errorCode : err;
            outcome.failures.add (relative + ": " + reason (err));
        }
    }
    return outcome;
}

} // namespace ownership
