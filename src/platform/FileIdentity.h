#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Which item a path names on disk: its file system and inode, read without
    following a link. Recorded when the Hub places an item, so that a later
    delete can tell the very item it placed from something that took its
    name since. Any thread. */
struct FileIdentity
{
    juce::uint64 device = 0;
    juce::uint64 inode = 0;

    /** The identity of what is at the path now; unknown (isKnown() false)
        when nothing is there or it cannot be read. */
    static FileIdentity of (const juce::File& path);

    bool isKnown() const noexcept { return inode != 0; }

    /** "device:inode" in decimal, for journals; empty when unknown. */
    juce::String toString() const;

    /** Reads toString()'s text; unknown for anything else. */
    static FileIdentity fromString (const juce::String& text);

    bool operator== (const FileIdentity& other) const noexcept
    {
        return device == other.device && inode == other.inode;
    }
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

} // namespace platform
