/*
 * File-system walks used by the install stages. Every listing goes through sortedChildren, which
 * lists through the platform layer, keeps files or folders as asked, and sorts by name so results
 * come in a fixed order. The recursive walks skip symbolic links. Names are matched against the
 * pattern ignoring case.
 */
#include "downloads/InstallItems.h"

#include "platform/FileOps.h"
#include "platform/MountPoints.h"

namespace installitems_detail
{
/** Listed by the platform layer: the framework's listing skips names made
    only of dots ("..."), so their content would never be placed or found. */
juce::Array<juce::File> sortedChildren (const juce::File& folder, int whatToFind)
{
    juce::Array<juce::File> children;
    for (const auto& child : platform::FileOps::listChildren (folder))
    {
        const bool isFolder = child.isDirectory();
        if (isFolder ? (whatToFind & juce::File::findDirectories) != 0
                     : (whatToFind & juce::File::findFiles) != 0 && child.existsAsFile())
            children.add (child);
    }
    // String::compare orders by character code with case, so "Zeta" sorts before "alpha".
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compare (b.getFileName()) < 0; });
    return children;
}

void collectFolders (const juce::File& folder, const juce::String& pattern, juce::Array<juce::File>& found)
{
    for (const auto& child : sortedChildren (folder, juce::File::findDirectories))
    {
        // Links are skipped, so a walk never leaves the tree through one or loops back into it.
        if (child.isSymbolicLink())
            continue;
        if (child.getFileName().matchesWildcard (pattern, true))
            found.add (child);
        // The walk descends into a matching folder as well, so nested matches follow their parent
        // in the result.
        collectFolders (child, pattern, found);
    }
}

/** stayOnMount: never enter a mount root (another file system, a bind mount). */
void collectFiles (const juce::File& folder, const juce::String& pattern, bool recursive, bool stayOnMount,
                   juce::Array<juce::File>& found)
{
    for (const auto& child : sortedChildren (folder, juce::File::findFilesAndDirectories))
    {
        if (child.isSymbolicLink())
            continue;
        if (child.isDirectory())
        {
            // A non-recursive walk ignores subfolders entirely. With stayOnMount, a mount root is
            // not entered even when recursing.
            if (recursive && ! (stayOnMount && platform::MountPoints::isMountRoot (child)))
                collectFiles (child, pattern, recursive, stayOnMount, found);
        }
        else if (child.getFileName().matchesWildcard (pattern, true))
        {
            found.add (child);
        }
    }
}
} // namespace installitems_detail

juce::Array<juce::File> InstallItems::findFolders (const juce::File& root, const juce::String& pattern)
{
    juce::Array<juce::File> found;
    if (root.isDirectory())
        installitems_detail::collectFolders (root, pattern, found);
    return found;
}

juce::Array<juce::File> InstallItems::findChildFolders (const juce::File& folder, const juce::String& pattern)
{
    juce::Array<juce::File> found;
    if (folder.isDirectory())
        for (const auto& child : installitems_detail::sortedChildren (folder, juce::File::findDirectories))
            if (child.getFileName().matchesWildcard (pattern, true))
                found.add (child);
    return found;
}

juce::Array<juce::File> InstallItems::findFiles (const juce::File& folder, const juce::String& pattern, bool recursive,
                                                 bool sameMount)
{
    juce::Array<juce::File> found;
    if (folder.isDirectory())
        installitems_detail::collectFiles (folder, pattern, recursive, sameMount, found);
    return found;
}

int InstallItems::countFiles (const juce::File& folder, const juce::String& pattern)
{
    // Always recursive, and it crosses mount roots, since sameMount is left at false.
    return findFiles (folder, pattern, true).size();
}

juce::File InstallItems::childIgnoringCase (const juce::File& folder, const juce::String& name)
{
    const auto exact = folder.getChildFile (name);
    // The exact child is returned when it exists or when the folder cannot be listed. Otherwise
    // the first name matching without case, in sorted order, is taken.
    if (exact.exists() || ! folder.isDirectory())
        return exact;

    for (const auto& child : installitems_detail::sortedChildren (folder, juce::File::findFilesAndDirectories))
        if (child.getFileName().equalsIgnoreCase (name))
            return child;

    return exact;
}

juce::File InstallItems::childOf (const juce::File& folder, const juce::String& relativePath)
{
    // The text is joined as written: folder "/a" with "~x/y" gives "/a/~x/y".
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + relativePath);
}

bool InstallItems::remove (const juce::File& item)
{
    platform::FileOps::deleteTree (item);
    // exists() follows links, so a link left behind whose target is gone would go unseen;
    // isSymbolicLink catches that case.
    return ! item.exists() && ! item.isSymbolicLink();
}
