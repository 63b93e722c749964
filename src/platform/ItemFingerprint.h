#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** What an item on disk is, told by its content rather than by where the
    file system keeps it. Device and inode numbers change across a reboot
    (btrfs subvolumes, LVM, removable drives) and inode numbers are not
    stable on exFAT/FAT or network shares even while mounted, so a recovery
    that must tell "the item the Hub placed" from anything else after a
    power cut records this fingerprint instead:
    - a file: its size, its modification time and a hash of its bytes;
    - a folder: every entry below it, each with its relative path and kind,
      files with size and modification time, links with their target, and
      a hash of each file's bytes for files up to smallFileLimit (or for
      every file with Hashing::allFiles, as for plug-in bundles);
    - a link: its target;
    - and where the file system keeps one, the item's birth time, so a copy
      that kept the bytes and times (cp -a) onto a reused inode is still
      another item.
    Modification times are compared at two-second steps (what FAT keeps),
    so a remount that renders them coarser still matches, while a rewrite
    in place or a copy made later does not. The same fingerprint on another
    device is the same item; another fingerprint on the same inode is not.
    Walks and reads work relative to open folders (deep trees), links are
    never followed. Any thread; reads the whole item, so not for the
    message thread on large items. */
class ItemFingerprint
{
public:
    enum class Hashing
    {
        smallFiles,   // files inside a folder up to smallFileLimit bytes
        allFiles      // every file: small trees such as plug-in bundles
    };

    static constexpr juce::int64 smallFileLimit = 1024 * 1024;

    /** The fingerprint of what is at the path now, as a short text for a
        journal; empty when nothing is there or something in it cannot be
        read (an empty fingerprint never matches). A single file is always
        hashed whole. */
    static juce::String of (const juce::File& path, Hashing hashing = Hashing::smallFiles);

    /** True when the item at the path now has the recorded fingerprint,
        taken again the way it was taken (the text says how). False for an
        empty or unreadable record. */
    static bool matches (const juce::File& path, const juce::String& recorded);

    /** Hex BLAKE2b-256 of a file's bytes (the link itself is not
        followed); empty when it cannot be read or is not a regular file. */
    static juce::String contentHashOf (const juce::File& file);
};

} // namespace platform
