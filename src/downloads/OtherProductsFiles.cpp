/*
 * Gathers, once per uninstall, what the other installed products claim: the files and folders
 * their manifests list, each keyed by full path with its owner, and the paths their record entries
 * name. Lookups compare exact path strings, so callers must build full paths the same way.
 * keptCopyOwner matches a file's size and content hash against another product's listing.
 * passOnFolders writes folders that still hold another product's files into that owner's manifest
 * after a removal.
 */
#include "downloads/OtherProductsFiles.h"

#include "platform/ContentHash.h"
#include "platform/FileOps.h"
#include "services/HubLog.h"

#include <sys/stat.h>

OtherProductsFiles::OtherProductsFiles (const juce::String& productId, const juce::Array<juce::File>& othersRecorded)
{
    // The manifest scan fills listed directly and folders through the out pointer. The recorded
    // Files become full-path strings so that holds and records compare plain strings.
    listed = InstalledManifest::entriesListedByOthers (productId, &folders);
    for (const auto& path : othersRecorded)
        recorded.insert (path.getFullPathName());
}

bool OtherProductsFiles::holds (const juce::String& path) const
{
    return listed.count (path) != 0 || folders.count (path) != 0 || recorded.count (path) != 0;
}

const InstalledManifest::Listing* OtherProductsFiles::listingOf (const juce::String& path) const
{
    const auto found = listed.find (path);
    return found != listed.end() ? &found->second : nullptr;
}

// Size is compared before the hash, so a file of another length is rejected without reading it.
// AT_SYMLINK_NOFOLLOW means a symlink is judged by its own size, not its target's. A missing
// listing or any failed check returns empty.
juce::String OtherProductsFiles::keptCopyOwner (int folderFd, const char* name, const juce::String& originalPath) const
{
    const auto* theirs = listingOf (originalPath);
    struct stat st {};
    if (theirs == nullptr || ::fstatat (folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || (juce::int64) st.st_size != theirs->entry.size
        || platform::ContentHash::ofFileAt (folderFd, name) != theirs->entry.hash)
        return {};
    return theirs->product;
}

juce::String OtherProductsFiles::listingBelow (const juce::String& folder) const
{
    // The trailing slash keeps a sibling such as "/a/bc" from matching the folder "/a/b".
    // lower_bound lands on the first key at or after the prefix, so that key starts with the
    // prefix whenever anything lies below. Example: with the keys "/a/b/x" and "/a/c", "/a/b"
    // finds "/a/b/x". Files are searched before folders.
    const auto prefix = folder + "/";
    if (const auto f = listed.lower_bound (prefix); f != listed.end() && f->first.startsWith (prefix))
        return f->second.product;
    if (const auto d = folders.lower_bound (prefix); d != folders.end() && d->first.startsWith (prefix))
        return d->second;
    return {};
}

void OtherProductsFiles::passOnFolders (const ownership::PlacedManifest::Root& root,
                                        const ownership::OwnedTreeRemoval::Outcome& outcome) const
{
    // Grouping by owner means each owner's manifest is loaded and saved only once.
    std::map<juce::String, juce::StringArray> gained;   // owner -> folders
    for (const auto& folder : root.folders)
    {
        const auto full = root.folder.getFullPathName() + "/" + folder;
        // Skips folders the removal left as mounts or links, folders another product already
        // lists, and folders that no longer exist.
        if (outcome.mounts.contains (folder) || outcome.links.contains (folder) || folders.count (full) != 0
            || ! platform::FileOps::existsWithoutFollowing (juce::File (full)))
            continue;
        if (const auto owner = listingBelow (full); owner.isNotEmpty())
            gained[owner].add (folder);
    }
    for (const auto& [owner, theirFolders] : gained)
    {
        ownership::PlacedManifest theirs;
        // An owner whose manifest cannot be read, or that has no root of the same kind and folder,
        // gets nothing; those folders stay unlisted.
        if (InstalledManifest::load (owner, theirs) != InstalledManifest::Read::ok)
            continue;
        auto* theirRoot = theirs.findRoot (root.kind, root.folder);
        if (theirRoot == nullptr)
            continue;
        theirRoot->folders.addArray (theirFolders);
        theirRoot->sort();
        if (InstalledManifest::save (theirs))
            HubLog::getInstance().write ("install", owner + " now lists " + juce::String (theirFolders.size())
                                                        + (theirFolders.size() == 1 ? " folder" : " folders") + " in "
                                                        + root.folder.getFullPathName() + " that hold its files");
    }
}
