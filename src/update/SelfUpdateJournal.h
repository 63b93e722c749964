#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What the self-update has under way beside the install folder, saved
    whole before anything there changes (before its hidden folders are
    made), so that the next start of either version finishes or undoes it
    and removes only what this update made.

    Files are named by what they are: the hash of each new file's bytes,
    and once the swap begins, of the file each one replaces. A remount, a
    reboot or inode numbers given out anew leave these as they were, and a
    file rewritten in place or put there by the user does not match. Which
    build is where is read from these hashes, never from a folder's name or
    a file's device and inode. Any thread. */
struct SelfUpdateJournal
{
    enum class Phase
    {
        staging,    // the new build is being copied and checked beside the install
        swapping    // its files are being renamed into the install folder
    };

    struct Entry
    {
        juce::String path;       // relative to the build's folder, '/'-separated
        juce::String placed;     // hash of the new build's file
        juce::String previous;   // hash of the file it replaces (and of its kept twin); empty when there was none
    };

    Phase phase = Phase::staging;
    juce::String installFolder;   // full path, as the running Hub found it
    std::vector<Entry> entries;   // staging: every file of the new build; swapping: in placing order, the program last

    /** Swapping: the folders the new build's files need that the install
        folder did not have, relative, recorded before any is made; an undo
        removes them when empty. */
    juce::StringArray madeFolders;

    enum class ReadResult { none, ok, damaged };

    /** Reads the file; damaged (with the reason) when it cannot be read,
        is not such a journal, or names a path that is not a plain relative
        one. */
    static ReadResult read (const juce::File& file, SelfUpdateJournal& journal, juce::String& reason);

    /** A whole-file save. */
    bool write (const juce::File& file, juce::String& reason) const;

    const Entry* find (const juce::String& path) const;

    /** Not empty, not absolute, no empty, "." or ".." element. */
    static bool isPlainRelativePath (const juce::String& path);
};
