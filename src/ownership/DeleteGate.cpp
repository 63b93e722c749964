/*
 * Decides whether one named item may be deleted and then deletes it: whyKept runs the checks in a
 * fixed order and returns the first refusal, and remove wraps it between two identity readings
 * before handing the device and inode to the tree delete. The helpers compare paths both as
 * written and with links resolved, and read file system types and identities from the disk.
 */
#include "ownership/DeleteGate.h"

#include "ownership/ProtectedFolders.h"
#include "platform/FileOps.h"
#include "platform/PathResolver.h"
#include "services/HubLog.h"

#include <sys/vfs.h>

namespace deletegate_detail
{
// Refuses an empty or relative path, one starting with a tilde, and any with a "." or ".."
// element, as in "/a/../b"; only a path naming its folders literally passes.
bool isWrittenOut (const juce::String& text)
{
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text) || text.startsWithChar ('~'))
        return false;
    juce::StringArray elements;
    elements.addTokens (text, "/", {});
    return ! elements.contains (".") && ! elements.contains ("..");
}

// The folder itself is not inside it; an empty folder holds nothing.
bool strictlyInside (const juce::File& file, const juce::File& folder)
{
    return folder != juce::File() && file != folder && file.isAChildOf (folder);
}

/** True where inode numbers name one item for as long as it is mounted
    (ext2/3/4, XFS, btrfs, tmpfs); not on FAT, exFAT, FUSE or network
    shares, which renumber them. */
bool keepsInodeNumbers (const juce::File& path)
{
    struct statfs info {};
    // A failing statfs counts as not keeping the numbers, so callers treat them as possibly
    // changed.
    if (::statfs (path.getParentDirectory().getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    switch ((unsigned long) info.f_type)
    {
        case 0xEF53ul:       // ext2, ext3, ext4
        case 0x58465342ul:   // XFS
        case 0x9123683Eul:   // btrfs
        case 0x01021994ul:   // tmpfs
            return true;
        default:
            return false;
    }
}

// True for the root itself (its own parent) and anything directly under it: "/home" has parent
// "/", whose parent is "/".
bool isTopLevel (const juce::File& path)
{
    const auto parent = path.getParentDirectory();
    return parent == path || parent.getParentDirectory() == parent;
}
} // namespace deletegate_detail

namespace ownership
{

// Any unknown identity, a changed device or a file system outside the list makes the recorded
// numbers unusable.
bool DeleteGate::numbersMayHaveChanged (const juce::File& path, const platform::FileIdentity& recorded)
{
    const auto now = platform::FileIdentity::of (path);
    return ! recorded.isKnown() || ! now.isKnown() || now.device != recorded.device
           || ! deletegate_detail::keepsInodeNumbers (path);
}

bool DeleteGate::liesWithin (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;
    const auto realFile = platform::PathResolver::resolveLinks (file);
    const auto realFolder = platform::PathResolver::resolveLinks (folder);
    // All four pairings of written and resolved paths are tried and one match is enough, so a link
    // on either side cannot hide containment.
    for (const auto& f : { file, realFile })
        for (const auto& d : { folder, realFolder })
            if (f == d || f.isAChildOf (d))
                return true;
    return false;
}

juce::String DeleteGate::whyKept (const Request& request)
{
    using namespace deletegate_detail;
    const auto& path = request.path;

    if (! isWrittenOut (path.getFullPathName()))
        return "not a plain absolute path";

    // The item as a delete would meet it: the folders above it resolved,
    // the item itself (a link, say) not followed.
    const auto real = platform::PathResolver::resolveForDeletion (path);
    // Checked on both forms, so a path resolving to a top-level folder is refused too.
    if (isTopLevel (path) || isTopLevel (real))
        return "at the top of the file system";

    if (request.namePrefix.isNotEmpty() && ! path.getFileName().startsWith (request.namePrefix))
        return "not a name the Hub gives";

    bool inside = false;
    for (const auto& root : request.roots)
    {
        // Empty roots and roots not written out are skipped, never matched.
        if (root == juce::File() || ! isWrittenOut (root.getFullPathName()))
            continue;
        const auto realRoot = platform::PathResolver::resolveLinks (root);
        // Both as written and as the file system leads: a linked folder
        // inside a root must not carry the delete out of it.
        if (strictlyInside (path, root) && strictlyInside (real, realRoot))
        {
            inside = true;
            break;
        }
    }
    if (! inside)
        return "outside the Hub's folders for it";

    // Containment reversed: a protected folder lying within the path or its resolved form refuses
    // it, so a path holding one is refused, not only the folder itself.
    for (const auto& kept : ProtectedFolders::all())
        for (const auto& candidate : { path, real })
            if (liesWithin (kept, candidate))
                return "it is or holds " + kept.getFullPathName();

    const auto now = platform::FileIdentity::of (path);
    // Only when both identities are known is a mismatch a refusal.
    if (request.placed.isKnown() && now.isKnown() && now != request.placed)
        return "not the item the Hub placed there";
    return {};
}

DeleteGate::Result DeleteGate::remove (const Request& request, const juce::String& logCategory,
                                       const juce::String& what)
{
    const auto& path = request.path;
    auto& log = HubLog::getInstance();
    const auto described = what.isEmpty() ? juce::String() : " (" + what + ")";

    if (! platform::FileOps::existsWithoutFollowing (path))
        return Result::absent;

    // The item judged is the item deleted: its identity is taken before the
    // judgement and must still be at the path after it.
    const auto judged = platform::FileIdentity::of (path);
    // An empty reason with a changed identity still refuses: something else took the path while it
    // was checked.
    if (auto why = whyKept (request); why.isNotEmpty() || platform::FileIdentity::of (path) != judged)
    {
        if (why.isEmpty())
            why = "it was replaced while it was checked";
        log.write (logCategory, "kept " + path.getFullPathName() + described + " (not made by the Hub: " + why + ")");
        return Result::kept;
    }

    // The judged device and inode go to the delete so it can refuse a different item at the path.
    const auto deletion = platform::FileOps::deleteTreeOf (path, judged.device, judged.inode);
    for (const auto& mount : deletion.leftMounts)
        log.write (logCategory, "left " + mount + " (another file system is mounted there)");

    // Order decides the result: gone first, then a replaced item, then mounts left, and only
    // otherwise a failure.
    if (deletion.gone)
    {
        log.write (logCategory, "deleted " + path.getFullPathName() + described);
        return Result::deleted;
    }
    if (deletion.notTheItem)
    {
        log.write (logCategory, "kept " + path.getFullPathName() + described
                                    + " (not made by the Hub: it was replaced while it was checked)");
        return Result::kept;
    }
    if (! deletion.leftMounts.isEmpty())
    {
        log.write (logCategory, "deleted " + path.getFullPathName() + described + " except "
                                    + juce::String (deletion.leftMounts.size())
                                    + (deletion.leftMounts.size() == 1 ? " folder" : " folders")
                                    + " where another file system is mounted");
        return Result::leftOver;
    }
    log.write (logCategory, "could not delete " + path.getFullPathName() + described);
    return Result::failed;
}

} // namespace ownership
