/*
 * Decides whether a path the Hub asks to remove may really be removed, and removes it. whyKept
 * runs its checks in a fixed order and returns the first reason to keep the item, or an empty text
 * when the delete may go ahead. remove first checks that the item exists, then asks whyKept, logs
 * the outcome under the caller's category and deletes either a whole folder tree or a single
 * entry. Paths are judged both as written and with links resolved, so a link cannot carry a delete
 * out of the allowed roots.
 */
#include "downloads/DeleteGate.h"

#include "downloads/InstalledRecord.h"
#include "platform/FileOps.h"
#include "platform/PathResolver.h"
#include "services/HubLog.h"

namespace deletegate_detail
{
bool isWrittenOut (const juce::String& text)
{
    // Refuses relative paths, a leading '~' (home shorthand) and any "." or ".." element, as in
    // "/a/../b", so the text names exactly the item it points at.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text) || text.startsWithChar ('~'))
        return false;
    juce::StringArray elements;
    elements.addTokens (text, "/", {});
    return ! elements.contains (".") && ! elements.contains ("..");
}

bool strictlyInside (const juce::File& file, const juce::File& folder)
{
    // The folder itself never counts as inside it, and an empty File is never a root.
    return folder != juce::File() && file != folder && file.isAChildOf (folder);
}

bool isTopLevel (const juce::File& path)
{
    const auto parent = path.getParentDirectory();
    // True for "/" itself (its parent is itself) and for an item one step below it, such as
    // "/usr", whose parent's parent equals the parent.
    return parent == path || parent.getParentDirectory() == parent;
}
} // namespace deletegate_detail

bool DeleteGate::liesWithin (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;
    const auto realFile = platform::PathResolver::resolveLinks (file);
    const auto realFolder = platform::PathResolver::resolveLinks (folder);
    // All four pairings of written and resolved forms are tried, so a match through a link on
    // either side still counts.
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
    // Both forms are checked: a path written deep but resolving to near the top is still kept.
    if (isTopLevel (path) || isTopLevel (real))
        return "at the top of the file system";

    if (request.namePrefix.isNotEmpty() && ! path.getFileName().startsWith (request.namePrefix))
        return "not a name the Hub gives";

    bool inside = false;
    for (const auto& root : request.roots)
    {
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

    // A protected folder that is the candidate or lies below it keeps the whole delete.
    for (const auto& kept : InstalledRecord::getProtectedFolders())
        for (const auto& candidate : { path, real })
            if (liesWithin (kept, candidate))
                return "it is or holds " + kept.getFullPathName();

    if (request.placed.isKnown())
    {
        const auto now = platform::FileIdentity::of (path);
        // A current identity that cannot be read does not block the delete; only a known,
        // different one does.
        if (now.isKnown() && now != request.placed)
            return "not the item the Hub placed there";
    }
    if (request.shape.isNotEmpty() && platform::FileIdentity::shapeOf (path) != request.shape)
        return "its content changed since the Hub placed it";
    return {};
}

DeleteGate::Result DeleteGate::remove (const Request& request, const juce::String& logCategory,
                                       const juce::String& what)
{
    const auto& path = request.path;
    auto& log = HubLog::getInstance();
    const auto described = what.isEmpty() ? juce::String() : " (" + what + ")";

    // Tested without following links, so a dangling link still counts as present and can be
    // removed.
    if (! platform::FileOps::existsWithoutFollowing (path))
        return Result::absent;

    if (const auto why = whyKept (request); why.isNotEmpty())
    {
        log.write (logCategory, "kept " + path.getFullPathName() + described + " (not made by the Hub: " + why + ")");
        return Result::kept;
    }

    // A link to a folder is removed as a single entry by deleteFile; its target's tree is left
    // alone.
    const bool isFolder = path.isDirectory() && ! path.isSymbolicLink();
    const bool gone = isFolder ? platform::FileOps::deleteTree (path) : path.deleteFile();
    if (gone)
    {
        log.write (logCategory, "deleted " + path.getFullPathName() + described);
        return Result::deleted;
    }
    log.write (logCategory, "could not delete " + path.getFullPathName() + described);
    return Result::failed;
}
