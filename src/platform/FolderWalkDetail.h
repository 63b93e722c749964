#pragma once

// Shared by the walks of a tree through opened folders that must stop at
// mounts (CheckedTreeCopy, CopiedTreeRemoval, FileTree); not an interface.

#include "platform/FileOps.h"
#include "platform/FileOpsDetail.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform
{
namespace fileops_detail
{
/** The system's text for an errno (defined with FileOps). */
juce::String errorText (int err);
} // namespace fileops_detail

namespace folderwalk_detail
{
using Kind = FileOps::TreeEntry::Kind;

/** What statx says of one item, read without following a link. */
struct ItemState
{
    bool readable = false;
    int error = 0;
    mode_t mode = 0;
    juce::int64 size = 0;
    juce::int64 mtimeSeconds = 0, ctimeSeconds = 0;
    int mtimeNanoseconds = 0, ctimeNanoseconds = 0;
    juce::uint64 device = 0, inode = 0, mountId = 0;

    bool isFolder() const noexcept { return S_ISDIR (mode); }
    bool isFile() const noexcept { return S_ISREG (mode); }
    bool isLink() const noexcept { return S_ISLNK (mode); }
};

/** The item named in the open folder (AT_FDCWD and a full path work too). */
ItemState stateAt (int folder, const char* name);

/** The open item itself. */
ItemState stateOf (int fd);


struct Child
{
    std::string name;
    Kind kind = Kind::other;
};

/** The open folder's entries sorted by name, without "." and ".."; the
    folder's own descriptor stays unread (a duplicate is read). */
bool readChildren (int folder, std::vector<Child>& children, int& err);

/** Opens a folder in the open folder, never through a link. -1 (err set)
    when it cannot be opened or is not a folder. */
int openFolderAt (int parent, const char* name, int& err);

/** Replaces the open folder by its parent, which must still be the folder
    of that device and inode (nothing moved it meanwhile). */
bool goUp (fileops_detail::FileDescriptor& opened, juce::uint64 device, juce::uint64 inode);

/** The relative path of a child, for listings and messages only: the walks
    themselves use the name's bytes. */
juce::String joined (const juce::String& relative, const std::string& name);

/** A path below the root, for messages and the injected faults only. */
juce::File below (const juce::File& root, const juce::String& relative);
} // namespace folderwalk_detail
} // namespace platform
