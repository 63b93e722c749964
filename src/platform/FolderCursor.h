#pragma once

#include "platform/MountPoints.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace platform
{

/** The folders below one root, opened one element at a time relative to
    the folder above (openat with O_NOFOLLOW | O_DIRECTORY), so a path the
    Hub acts on can never lead through a link or into another mount, and a
    folder swapped for a link while the Hub works makes the step fail
    instead of acting elsewhere. The folders opened for one call stay open
    for the next: paths walked in PlacedManifest order open each folder
    once (O(N) opens for N entries). At most maxOpenLevels folders stay open:
    in a deeper tree the folders far above are opened again from the root.

    The root itself is opened without following a link at its own name (the
    path above it is the caller's, judged before), unless the caller says the
    root is a folder the user chose (an install folder the user may have
    moved to another disk and left a link in its place): then a link there is
    resolved once, and everything below is opened from the folder it leads
    to. It may be checked to be an expected folder. One thread at a time; descriptors close with the
    object. */
class FolderCursor
{
public:
    enum class Problem
    {
        none,
        absent,      // an element is not there
        link,        // an element is a link (never followed)
        mount,       // an element is a mount root (left whole)
        notFolder,   // an element is a file or another kind of item
        other        // the system refused (errorCode says why)
    };

    FolderCursor() = default;
    ~FolderCursor();

    FolderCursor (const FolderCursor&) = delete;
    FolderCursor& operator= (const FolderCursor&) = delete;

    enum class RootLink
    {
        refused,    // a link at the root's name is a problem
        resolved    // the user's own folder: a link at its name is followed, once
    };

    /** Opens the root; false (problem set) when it is missing, a link (unless
        resolved) or no folder, or not the expected folder (device and inode,
        when not 0). */
    bool openRoot (const juce::File& root, juce::uint64 expectedDevice = 0, juce::uint64 expectedInode = 0,
                   RootLink link = RootLink::refused);

    /** The user's chosen folder as root: a link at its own name is followed. */
    bool openChosenRoot (const juce::File& chosen) { return openRoot (chosen, 0, 0, RootLink::resolved); }

    const juce::File& getRoot() const noexcept { return root; }
    int rootFd() const noexcept { return rootDescriptor; }

    /** The open folder at the relative path ('/'-separated; empty: the root),
        or -1 with the problem and the element where it was met. With create,
        missing folders are made (mode 0755) and their relative paths added
        to made. */
    int open (const juce::String& relativeFolder, bool create = false, juce::StringArray* made = nullptr);

    /** Closes every folder below the root, so the next open() starts afresh
        from the root (after something may have changed above). */
    void reset();

    Problem getProblem() const noexcept { return problem; }
    /** The relative path of the element where the problem was met. */
    const juce::String& getProblemPath() const noexcept { return problemPath; }
    int getErrorCode() const noexcept { return errorCode; }
    /** The problem, as a few words for the log and the user. */
    juce::String describeProblem() const;

    /** The folder part and the name of a relative path ("a/b/c" -> "a/b", "c"). */
    static void split (const juce::String& relativePath, juce::String& folder, juce::String& name);

private:
    static constexpr size_t maxOpenLevels = 128;

    struct Level
    {
        std::string name;
        int fd = -1;
        MountPoints::Opened mount;   // kept when fd is closed: what its children are judged against
    };

    void popTo (size_t depth);
    bool fail (Problem p, const juce::String& where, int code = 0);

    juce::File root;
    int rootDescriptor = -1;
    MountPoints::Opened rootMount;
    std::vector<Level> levels;
    Problem problem = Problem::none;
    juce::String problemPath;
    int errorCode = 0;
};

} // namespace platform
