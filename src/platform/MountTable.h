#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace platform
{

/** The process's mount table (/proc/self/mountinfo): where file systems are
    mounted, bind mounts included, found without walking any folder. Any
    thread; read afresh on every call.

    Mount points are bytes (the table escapes only space, tab, line feed and
    backslash; any other byte, one that is no UTF-8 included, stands as it
    is): they are compared as bytes, and become text only for messages. One
    pass over the table. */
class MountTable
{
public:
    /** The mount points at or below the folder (links in its path resolved
        first), as the table names them; empty when there are none or the
        table cannot be read. A name that is no UTF-8 is given with U+FFFD
        in place of its stray bytes. */
    static juce::StringArray mountPointsWithin (const juce::File& folder);

    /** True when a file system (or a bind mount) is mounted at the folder
        itself (links in its path resolved first). */
    static bool isMountPoint (const juce::File& folder);

    /** The deepest mount point at or above the folder (links in its path
        resolved first; for a folder not there yet, the one it would be made
        on): what a chosen folder remembers, so a later start can tell that
        its drive is not mounted. An empty File when the table cannot be read. */
    static juce::File mountPointHolding (const juce::File& folder);

    /** mountPointHolding, of a given table's text and a resolved folder. */
    static juce::File mountPointHolding (const std::string& tableText, const juce::File& realFolder);

    /** The mount points of a table's text, decoded, once each, in the
        table's order: for the functions above and for tests. */
    static std::vector<std::string> mountPointsOf (const std::string& tableText);

    /** mountPointsWithin, of a given table's text; realFolder is the folder
        with its links resolved. */
    static juce::StringArray mountPointsWithin (const std::string& tableText, const juce::File& realFolder);

private:
    static std::string readTable();
};

} // namespace platform
