#pragma once

#include "platform/FileIdentity.h"

#include <juce_core/juce_core.h>

#include <vector>

/** What the self-update has under way beside the install folder, saved
    whole before anything there changes, so that the next start of either
    version finishes or undoes it and removes only what this update made.

    It names the folders and files by identity (device and inode, which a
    rename keeps): the new build's folder while it is copied and staged, the
    folder that keeps the replaced files, and for each file the new build
    places, the new file and the one it replaces. Which build is where is
    read from these identities, never from a folder's name. Any thread. */
struct SelfUpdateJournal
{
    enum class Phase
    {
        staging,    // the new build is being copied and checked beside the install
        swapping    // its files are being renamed into the install folder
    };

    struct Entry
    {
        juce::String path;                  // relative to the build's folder, '/'-separated
        platform::FileIdentity placed;      // the new build's file
        platform::FileIdentity previous;    // the file it replaces; unknown when there was none
        platform::FileIdentity kept;        // the replaced file's second name (or copy) in the aside folder
    };

    Phase phase = Phase::staging;
    juce::String installFolder;             // full path, as the running Hub found it
    platform::FileIdentity build;           // the new build's folder (incoming, then staged)
    platform::FileIdentity aside;           // the folder that keeps the replaced files
    std::vector<Entry> entries;             // in placing order; the program comes last

    enum class ReadResult { none, ok, damaged };

    /** Reads the file; damaged (with the reason) when it cannot be read,
        is not such a journal, or names a path that is not a plain relative
        one. */
    static ReadResult read (const juce::File& file, SelfUpdateJournal& journal, juce::String& reason);

    /** A whole-file save. */
    bool write (const juce::File& file, juce::String& reason) const;

    /** Not empty, not absolute, no empty, "." or ".." element. */
    static bool isPlainRelativePath (const juce::String& path);
};
