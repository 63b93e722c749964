#pragma once

#include "ownership/PlacedManifest.h"
#include "platform/FolderCursor.h"

#include <functional>
#include <map>

namespace ownership
{

/** Removes what a manifest lists below one root, and nothing else: the
    listed files that still match what was placed (PlacedFileCheck), then
    the listed folders left empty, deepest first. Never a recursive delete.

    The root is opened without following a link at its name, unless the
    request says it is an install folder the user chose (a link the user
    left there after moving the folder to another disk is then resolved
    once), and may be checked to be the folder judged; every folder below is opened relative
    to the one above (FolderCursor): a link or a mount root on the way is
    never entered, and a folder swapped for a link while this runs makes
    that step fail, never act elsewhere. Files are unlinked relative to
    their opened folder.

    What is not listed stays and is counted for the user: files and folders
    added inside listed folders, mounts, links. A listed file that differs
    from what was placed stays where it is. A listed file that is not there
    is absent, not removed. Steps the file system refuses are failures.

    Each file removed passes the fault-injection step "removed listed file".
    Any thread; O(N) opens and stats for N entries, reads a file only where
    its time cannot prove it unchanged. */
class OwnedTreeRemoval
{
public:
    struct Request
    {
        juce::File root;
        juce::uint64 rootDevice = 0, rootInode = 0;   // the folder judged (0: not checked)
        /** resolved for an install folder the user chose: a link at its own name is followed. */
        platform::FolderCursor::RootLink rootLink = platform::FolderCursor::RootLink::refused;
        std::vector<PlacedManifest::Entry> files;     // relative to root
        juce::StringArray folders;                    // relative; removed when empty
        platform::FileTime recordedAt;
        /** Paths to leave in place, listed or not (another product lists
            them): never removed, and never counted as the user's. */
        std::function<bool (const juce::String& relativePath)> leave;
        /** Called as files are settled (done of total), on this thread. */
        std::function<void (juce::int64 done, juce::int64 total)> progress;

    };

    struct Outcome
    {
        int removedFiles = 0, removedFolders = 0;
        int absent = 0;                      // listed, not found
        juce::StringArray changed;           // listed files whose bytes are not the ones placed: left
        juce::StringArray mounts;            // folders where another file system is mounted: left whole
        juce::StringArray links;             // listed folders that are links now: left, not followed
        juce::StringArray failures;          // "<relative path>: <reason>": steps the file system refused
        /** Per listed folder left standing: how many unlisted files and
            folders are in it (the user's). */
        std::map<juce::String, std::pair<int, int>> added;
        juce::StringArray keptCopies;        // unlisted copies the Hub kept under a visible name: never the user's additions
        juce::String rootProblem;            // the root could not be opened as judged: nothing was done

        /** True when nothing the manifest lists is left, other than absent files. */
        bool removedAllListed() const;
    };

    static Outcome remove (const Request& request);
};

} // namespace ownership
