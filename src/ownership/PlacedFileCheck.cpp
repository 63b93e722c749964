/*
 * look takes one statx of the name through its open folder, without following a link or triggering
 * an automount. judge turns that snapshot and the manifest entry into a verdict, hashing only when
 * times cannot decide. check joins the two; its path form first opens the parent folder.
 */
#include "ownership/PlacedFileCheck.h"

#include "platform/ContentHash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ownership
{
using namespace platform;


PlacedFileCheck::Seen PlacedFileCheck::look (int folderFd, const char* name)
{
    Seen seen;
    struct statx st {};
    // Any statx failure, not only ENOENT, is seen as nothing there.
    if (::statx (folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0)
        return seen;
    seen.exists = true;
    seen.regular = S_ISREG (st.stx_mode);
    // A mount root counts only when statx reports both that it knows the attribute and that it is
    // set.
    seen.mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    seen.size = (juce::int64) st.stx_size;
    seen.modified = { (juce::int64) st.stx_mtime.tv_sec, (int) st.stx_mtime.tv_nsec };
    return seen;
}

PlacedFileCheck::Verdict PlacedFileCheck::judge (int folderFd, const char* name, const Seen& seen,
                                                 const PlacedManifest::Entry& entry, const FileTime& recordedAt)
{
    if (! seen.exists)
        return Verdict::absent;
    if (! seen.regular || seen.mountRoot || seen.size != entry.size)
        return Verdict::differs;

    const auto apart = entry.modified.nanosUntil (seen.modified);
    // Example: mtime 100.0 s, recorded at 103.0 s and seen at 100.0 s gives apart 0 with 3 s
    // between, so it matches unread. Recorded at 101.0 s, it falls to the hash.
    if (apart == 0 && entry.modified.nanosUntil (recordedAt) >= timeStepNanos)
        return Verdict::matches;
    // The window is open at both ends: seen at 101.5 s against 100.0 s hashes, while 102.0 s
    // differs. An empty recorded hash differs.
    if (apart > -timeStepNanos && apart < timeStepNanos)
        return entry.hash.isNotEmpty() && ContentHash::ofFileAt (folderFd, name) == entry.hash ? Verdict::matches
                                                                                                 : Verdict::differs;
    return Verdict::differs;
}

PlacedFileCheck::Verdict PlacedFileCheck::check (int folderFd, const char* name, const PlacedManifest::Entry& entry,
                                                 const FileTime& recordedAt)
{
    return judge (folderFd, name, look (folderFd, name), entry, recordedAt);
}

PlacedFileCheck::Verdict PlacedFileCheck::check (const juce::File& file, const PlacedManifest::Entry& entry,
                                                 const FileTime& recordedAt)
{
    const int folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A missing parent means absent. Any other open error gives differs, so the file is not taken
    // for the placed one.
    if (folder < 0)
        return errno == ENOENT || errno == ENOTDIR ? Verdict::absent : Verdict::differs;
    const auto verdict = check (folder, file.getFileName().toRawUTF8(), entry, recordedAt);
    ::close (folder);
    return verdict;
}

} // namespace ownership
