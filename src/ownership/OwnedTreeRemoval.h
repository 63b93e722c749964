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
    is absent, not removed. Steps the file system refuses are failures. A
    root that is not there is never "nothing to do": it is a problem, said.

    A copy the Hub kept under a visible name of one of the listed files, still
    holding the bytes the manifest lists for it, is the product's and goes
    with it; a file merely named like one is the user's.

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

        /** Whose a file named like a copy the Hub keeps ("<name> (changed,
            kept by Quorvelle Hub)<ext>", KeptName) is, when it holds none of
            this manifest's bytes: the product whose listed bytes at the
            original path it holds (the caller judges them in the open
            folder); empty when nobody's, which makes it the user's file. */
        std::function<juce::String (int folderFd, const char* name, const juce::String& originalPath)> keptCopyOwner;

        /** Copies the Hub kept under a visible name (path, size and time as
            kept): said as the Hub's while they are as kept, never removed. */
        std::vector<PlacedManifest::Entry> kept;

    };

    struct Outcome
    {
        int removedFiles = 0, removedFolders = 0;
        int absent = 0;                      // listed, not found
        juce::StringArray changed;           // listed files whose bytes are not the ones placed: left
        juce::StringArray mounts;            // folders where another file system is mounted: left whole
        juce::StringArray links;             // listed folders that are links now: left, not followed
        juce::StringArray failures;          // "<relative path>: <reason>": steps the file system refused
        int errorCode = 0;                   // the system's reason for the first of them
        /** Per listed folder left standing: how many unlisted files and
            folders are in it (the user's). */
        std::map<juce::String, std::pair<int, int>> added;
        /** Copies the Hub kept under a visible name (relative path, and
            the product whose file it is, empty when the bytes are nobody's
            placed ones): never the user's additions. Copies of this
            manifest's own bytes go with it. */
        std::vector<std::pair<juce::String, juce::String>> keptCopies;
        juce::String rootProblem;            // the root could not be opened as judged: nothing was done
        bool rootMissing = false;            // ... because it is not there (its drive is missing)

        /** True when nothing the manifest lists is left, other than absent files. */
        bool removedAllListed() const;
    };

    static Outcome remove (const Request& request);
};

} // namespace ownership
