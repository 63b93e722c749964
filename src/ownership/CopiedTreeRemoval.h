#pragma once

#include "platform/CheckedTreeCopy.h"

#include <functional>

namespace ownership
{

/** Removes from a folder tree what a copy of it elsewhere (its twin) makes
    redundant, asking the caller about every file and link: after a move the
    old copy goes where the new one holds the same bytes, and nothing else.

    The folder is opened without following a link and refused when it is
    where another file system is mounted; the walk goes through opened
    folders (openat with O_NOFOLLOW), never enters a mount (a bind mount of
    the same disk included) or a link, and walks the twin in step (opened
    the same way; missing parts give the judge no twin). Each file or link
    the judge allows is unlinked relative to its opened folder; folders left
    empty are removed on the way back up, the folder itself last. Whatever
    stays is reported. Any thread. */
class CopiedTreeRemoval
{
public:
    struct Item
    {
        juce::String relativePath;
        bool isLink = false;
        int folderFd = -1;           // the open folder holding it, and its name there
        const char* name = nullptr;
        platform::CheckedTreeCopy::FileState state;   // a file's state now
        juce::String linkTarget;     // a link's text now
        int twinFolderFd = -1;       // the twin's folder at the same place, -1 when missing
    };

    /** True to remove the item; otherwise it stays, with whyKept said. */
    using Judge = std::function<bool (const Item& item, juce::String& whyKept)>;

    struct Kept
    {
        juce::String relativePath;
        juce::String why;
    };

    struct Outcome
    {
        bool absent = false;             // nothing was at the path
        bool gone = false;               // nothing of it is left
        int removed = 0;                 // files and links removed
        std::vector<Kept> kept;          // files and links the judge kept (and others: devices, pipes)
        juce::StringArray mounts;        // relative paths ("" for the folder itself) left: a file system is mounted there
        juce::StringArray failures;      // "<path>: <reason>" for what could not be removed or read
    };

    static Outcome run (const juce::File& folder, const juce::File& twin, const Judge& judge);
};

} // namespace ownership
