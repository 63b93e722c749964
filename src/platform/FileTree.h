#pragma once

#include "platform/FileOps.h"

#include <functional>

namespace platform
{

/** The walks of FileOps over whole folder trees: listing, copying and
    deleting. They work relative to open folders (openat, fdopendir,
    unlinkat, mkdirat), so no path they build ever reaches the system and
    depth is no limit: a tree far deeper than PATH_MAX is handled like any
    other. No recursion either: the walk keeps an explicit stack of entry
    names and one open folder per tree side, going back up through ".."
    (checked to be the folder it came from). Links are never followed.
    Any thread; see FileOps for each call's contract. */
class FileTree
{
public:
    static bool list (const juce::File& folder, std::vector<FileOps::TreeEntry>& entries);

    /** Called for every entry of a walk, in list()'s order, with the open
        folder that holds it and its name there (the bytes, for *at calls).
        Returning false ends the walk. */
    using Visitor = std::function<bool (const FileOps::TreeEntry& entry, int folderFd, const char* name)>;

    /** Walks the tree as list() does, handing each entry to the visitor.
        False when a folder cannot be read or the visitor ended the walk. */
    static bool visit (const juce::File& folder, const Visitor& visitor);

    static FileResult copy (const juce::File& source, const juce::File& target, const std::atomic<bool>* cancel);
    static juce::StringArray findMountPoints (const juce::File& folder);
    static FileOps::TreeDeletion remove (const juce::File& path, juce::uint64 expectedDevice, juce::uint64 expectedInode);
};

} // namespace platform
