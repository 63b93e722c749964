#pragma once

#include "platform/FileIdentity.h"

#include <juce_core/juce_core.h>

namespace ownership
{

/** The one check every automatic delete of a single item the Hub names goes
    through (a manifest's listed files go through OwnedTreeRemoval): start-up
    clean-up, install and uninstall journals, the library move's recovery,
    the self-update's swap. A journal, a record entry or a name pattern is
    never proof by itself that the Hub made an item; the gate asks for more:
    - the path is absolute and written out (no "." or ".." elements);
    - it lies strictly inside one of the Hub's folders for that kind of item
      (the caller's roots), both as written and with every link above it
      resolved, so a linked folder cannot lead the delete elsewhere;
    - it neither is nor holds one of the folders the Hub never deletes (the
      home, the data and standard install folders, the notation apps'
      support folders);
    - where the caller knows it, the item is the very one the Hub placed
      (its device and inode), and its name has the hidden prefix only the
      Hub gives.
    What fails is left where it is and logged as kept. The delete itself
    opens the item without following a link, checks it is the one judged,
    and stays on its file system: a drive mounted inside is left whole and
    logged as left. Any thread. */
class DeleteGate
{
public:
    struct Request
    {
        /** What is to go. A link is removed itself, never followed. */
        juce::File path;

        /** The Hub's folders for this kind of item; the path must lie
            strictly inside one of them. */
        juce::Array<juce::File> roots;

        /** When known, the item at the path must still be this one. */
        platform::FileIdentity placed;

        /** When set, the item's name must start with it. */
        juce::String namePrefix;
    };

    /** failed and leftOver (>= failed) both leave something that was to go. */
    enum class Result
    {
        deleted,   // it was there and is gone
        absent,    // nothing was there
        kept,      // the check refused it: left as it is, logged
        failed,    // allowed, but the file system refused (in use, read-only)
        leftOver   // allowed and deleted except folders where another file system is mounted (logged as left)
    };

    /** Why the Hub may not delete the item; empty when it may. Reads the
        disk (link resolution, the item's identity) but changes nothing. */
    static juce::String whyKept (const Request& request);

    /** Deletes the item when whyKept() allows, logging under the category
        one line: "deleted <path> (<what>)", or "kept <path> (not made by the
        Hub: <reason>)", or why the delete failed; a mounted file system left
        inside adds "left <folder> (another file system is mounted there)". */
    static Result remove (const Request& request, const juce::String& logCategory, const juce::String& what);

    /** True when the recorded device and inode cannot tell whether the item
        at the path is another one: it shows another device (a remount, a
        reboot), or its file system renumbers inodes (FAT, exFAT, FUSE,
        network shares). */
    static bool numbersMayHaveChanged (const juce::File& path, const platform::FileIdentity& recorded);

    /** True when the file is the folder or lies anywhere inside it, compared
        as written and with links resolved on both sides. */
    static bool liesWithin (const juce::File& file, const juce::File& folder);
};

} // namespace ownership
