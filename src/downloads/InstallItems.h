#pragma once

#include "platform/FileOps.h"

/** File-system helpers of the install stages. File-name patterns ignore
    case (listed, then matched: the framework matches with case on Linux).
    Any thread. */
class InstallItems
{
public:
    /** Folders named like the pattern at any depth below root, depth first
        in name order; the search also descends into the folders it returns. */
    static juce::Array<juce::File> findFolders (const juce::File& root, const juce::String& pattern);

    /** Child folders named like the pattern, in name order. */
    static juce::Array<juce::File> findChildFolders (const juce::File& folder, const juce::String& pattern);

    /** Files named like the pattern, directly in the folder or at any depth;
        with sameMount, not inside mount roots (a drive, or a bind mount of
        any folder: platform::MountPoints). */
    static juce::Array<juce::File> findFiles (const juce::File& folder, const juce::String& pattern, bool recursive,
                                              bool sameMount = false);

    /** Number of files named like the pattern at any depth. */
    static int countFiles (const juce::File& folder, const juce::String& pattern);

    /** A child with this name compared ignoring case (archives made on
        Windows do not keep case); the exact child when none exists. */
    static juce::File childIgnoringCase (const juce::File& folder, const juce::String& name);

    /** The path below the folder, joined as written: the framework's
        getChildFile would read a name that begins with '~' as the home
        folder or as relative to the working folder, and names from archives
        may begin so. relativePath must not climb ("..") or be absolute. */
    static juce::File childOf (const juce::File& folder, const juce::String& relativePath);

    /** Deletes a file or a folder tree; true when nothing is left there. */
    static bool remove (const juce::File& item);
};
